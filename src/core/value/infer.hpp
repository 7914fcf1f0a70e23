#pragma once

#include <span>
#include <vector>

#include "value/array.hpp"

namespace expr::value {

// A host list as numpy's array constructor sees it: each item is either a
// value (an array value counts as a nested sequence) or a nested list.
struct ListItem {
  Value value;
  std::vector<ListItem> items;
  bool is_list = false;

  ListItem(Value v) : value(std::move(v)) {}  // NOLINT: a value is an item
  static ListItem list(std::vector<ListItem> items) {
    ListItem it{Value()};
    it.items = std::move(items);
    it.is_list = true;
    return it;
  }
};

// numpy.array(list) with no element type given: numpy's shape discovery
// (ragged input is numpy's ValueError text) and element-type inference, with
// the values cast into the chosen type as numpy casts them. More than two
// dimensions is a ValueError. Host ints in [2**63, 2**64) are uint64, as
// numpy discovers them (float64 beside int64 values); beyond, object.
// What the bound on built arrays (value/built.hpp) counts, checked before
// the array is allocated: for an array literal of a formula, the whole array
// (Literal), as for the list functions; for results a formula made one by one
// (ByFormula), what laying them out takes beyond their own bytes (texts padded
// to the widest, types promoted); a caller's own list is laid out whatever it
// takes (ByCaller).
enum class Made : std::uint8_t { Literal, ByFormula, ByCaller };
Array array_from_list(std::span<const ListItem> items, Made made = Made::ByCaller);
Array array_from_values(std::span<const Value> values, Made made = Made::ByFormula);

}  // namespace expr::value
