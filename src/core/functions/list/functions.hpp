#pragma once

#include "functions/list/shift.hpp"
#include "functions/signature.hpp"

// The list module's signatures and bodies, defined by topic in this folder and
// registered in module.cpp.
namespace expr::functions::list_detail {

// Element access and applying named functions.
EXPR_LIBRARY_FUNCTION(at)
EXPR_LIBRARY_FUNCTION(first)
EXPR_LIBRARY_FUNCTION(last)
EXPR_LIBRARY_FUNCTION(apply)
// Slicing, selection, masks and mapping.
EXPR_LIBRARY_FUNCTION(slice)
EXPR_LIBRARY_FUNCTION(where_np)
EXPR_LIBRARY_FUNCTION(filter)
EXPR_LIBRARY_FUNCTION(map)
// Counting, uniqueness and ordering.
EXPR_LIBRARY_FUNCTION(len)
EXPR_LIBRARY_FUNCTION(count)
EXPR_LIBRARY_FUNCTION(unique)
EXPR_LIBRARY_FUNCTION(sort)
EXPR_LIBRARY_FUNCTION(top)
EXPR_LIBRARY_FUNCTION(bottom)
// Joining, editing and truth tests.
EXPR_LIBRARY_FUNCTION(concatenate)
EXPR_LIBRARY_FUNCTION(all)
EXPR_LIBRARY_FUNCTION(any)
EXPR_LIBRARY_FUNCTION(delete)
EXPR_LIBRARY_FUNCTION(insert)
EXPR_LIBRARY_FUNCTION(append)
// Reshaping and reordering.
EXPR_LIBRARY_FUNCTION(tile)
EXPR_LIBRARY_FUNCTION(repeat)
EXPR_LIBRARY_FUNCTION(resize)
EXPR_LIBRARY_FUNCTION(trim)
EXPR_LIBRARY_FUNCTION(flip)
EXPR_LIBRARY_FUNCTION(roll)
// Grouped aggregation.
EXPR_LIBRARY_FUNCTION(group_by)


}  // namespace expr::functions::list_detail
