#include "functions/registry.hpp"

namespace expr::functions {

// One entry per function module, each with the register_<module> its header
// declares. The registry sorts them by name; the order here is free.
std::span<const Registry::Module> library_modules() { return {}; }

}  // namespace expr::functions
