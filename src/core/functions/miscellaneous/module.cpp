#include "functions/modules.hpp"

namespace expr::functions {

// The module's registration table; its functions are added here as they land.
void register_miscellaneous(Registry&) {}

}  // namespace expr::functions
