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
// What it makes is taken from the evaluation's claim (a caller's own list
// read at the boundary is the caller's data): the items of each level of a
// nested input are checked before they are listed, and arrays of one shape
// are laid out straight from their storage, without an item per element.
Array array_from_list(std::span<const ListItem> items);
Array array_from_values(std::span<const Value> values);

}  // namespace expr::value
