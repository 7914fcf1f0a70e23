/*
 * Lists the six function modules with their registration entries. Registry::build drops private
 * names and sorts the modules by name, so the order written here does not decide the table's
 * order.
 */
#include "functions/modules.hpp"

#include <array>

namespace expr::functions {

std::span<const Registry::Module> library_modules() {
  static constexpr std::array<Registry::Module, 6> kModules = {{
      {"date", &register_date},
      {"list", &register_list},
      {"logic", &register_logic},
      {"math", &register_math},
      {"miscellaneous", &register_miscellaneous},
      {"string", &register_string},
  }};
  return kModules;
}

}  // namespace expr::functions
