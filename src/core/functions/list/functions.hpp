#pragma once

#include "functions/list/shift.hpp"
#include "functions/signature.hpp"

// The list module's signatures and bodies, defined by topic in this folder and
// registered in module.cpp.
namespace expr::functions::list_detail {

#define EXPR_LIST_FUNCTION(name)      \
  extern const Signature k_##name;    \
  Value func_##name(const Arguments& args);

// Element access and applying named functions.
EXPR_LIST_FUNCTION(at)
EXPR_LIST_FUNCTION(first)
EXPR_LIST_FUNCTION(last)
EXPR_LIST_FUNCTION(apply)
// Slicing, selection, masks and mapping.
EXPR_LIST_FUNCTION(slice)
EXPR_LIST_FUNCTION(where_np)
EXPR_LIST_FUNCTION(filter)
EXPR_LIST_FUNCTION(map)
// Counting, uniqueness and ordering.
EXPR_LIST_FUNCTION(len)
EXPR_LIST_FUNCTION(count)
EXPR_LIST_FUNCTION(unique)
EXPR_LIST_FUNCTION(sort)
EXPR_LIST_FUNCTION(top)
EXPR_LIST_FUNCTION(bottom)
// Joining, editing and truth tests.
EXPR_LIST_FUNCTION(concatenate)
EXPR_LIST_FUNCTION(all)
EXPR_LIST_FUNCTION(any)
EXPR_LIST_FUNCTION(delete)
EXPR_LIST_FUNCTION(insert)
EXPR_LIST_FUNCTION(append)
// Reshaping and reordering.
EXPR_LIST_FUNCTION(tile)
EXPR_LIST_FUNCTION(repeat)
EXPR_LIST_FUNCTION(resize)
EXPR_LIST_FUNCTION(trim)
EXPR_LIST_FUNCTION(flip)
EXPR_LIST_FUNCTION(roll)
// Grouped aggregation.
EXPR_LIST_FUNCTION(group_by)

#undef EXPR_LIST_FUNCTION

}  // namespace expr::functions::list_detail
