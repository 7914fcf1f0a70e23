/*
 * Raises the core's Recursion error for a formula tree nested too deeply.
 */
#include "common/error.hpp"

namespace expr {

void throw_too_deep() {
  // The message names the bound itself, kMaxTreeDepth (4000 levels).
  throw Error(ErrorKind::Recursion,
              "formula is nested too deeply (more than " + std::to_string(kMaxTreeDepth) +
                  " levels)");
}

}  // namespace expr
