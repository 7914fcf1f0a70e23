#include "functions/logic/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

void register_logic(Registry& registry) {
  using namespace logic;  // NOLINT: the table names the module's own functions
  static const Row rows[] = {
      {"exists", &kExists, func_exists, Check::Vectorize},
      {"is_empty", &kIsEmpty, func_is_empty, Check::Vectorize},
      {"is_in", &kIsIn, func_is_in, Check::Vectorize},
      {"contains", &kContains, func_contains, Check::Python},
  };
  registry.add(rows);
}

}  // namespace expr::functions
