#pragma once

#include "functions/registry.hpp"

// The function modules: each hands its rows to the registry. The formula
// names and their order come from here (modules by name, names ascending).
namespace expr::functions {

void register_date(Registry& registry);
void register_list(Registry& registry);
void register_logic(Registry& registry);
void register_math(Registry& registry);
void register_miscellaneous(Registry& registry);
void register_string(Registry& registry);

}  // namespace expr::functions
