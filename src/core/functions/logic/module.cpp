#include "functions/logic/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

void register_logic(Registry& registry) {
  using namespace logic;  // NOLINT: the table names the module's own functions
  static const Row rows[] = {
      {"exists", &k_exists, func_exists, Check::Vectorize},
      {"is_empty", &k_is_empty, func_is_empty, Check::Vectorize},
      {"is_in", &k_is_in, func_is_in, Check::Vectorize},
      {"contains", &k_contains, func_contains, Check::Python},
  };
  registry.add(rows);
}

}  // namespace expr::functions
