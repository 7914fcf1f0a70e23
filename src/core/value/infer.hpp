#pragma once

#include <cstdint>
#include <span>
#include <string>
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

// array_from_values of values given one at a time (a routine's result for
// each element of its input), without a value held per element while they
// allow it: scalars of one kind (host or numpy bool, int, float, text) are
// written as they come into a typed array, or for texts into one store of
// their code points, and typed arrays of one shape and type into the rows of
// the result. None among numbers of one kind is marked beside them: the
// result is then the object array numpy makes of them, held packed
// (Buffer::Packed, numpy's scalars where the numbers are numpy's). The
// first value that breaks the run turns what came before back into values
// (the rows as views of their stack), and array_from_values decides.
class ValuesToArray {
 public:
  // `count`: how many values add() will be given.
  explicit ValuesToArray(std::int64_t count) : count_(count) {}
  void add(Value v);
  Array finish();

 private:
  enum class Run : std::uint8_t { Empty, Numbers, Texts, Rows, Values };
  bool extends(const Value& v) const;
  void start(const Value& v);
  void put(const Value& v);
  void to_values();
  // Each gathered text in order written at slot(size), then done(slot,
  // size); with `release`, each block's memory goes back once its texts are
  // read.
  template <class Slot, class Done>
  void each_text(bool release, Slot&& slot, Done&& done);

  std::int64_t count_;
  std::int64_t added_ = 0;
  Run run_ = Run::Empty;
  Kind kind_ = Kind::None;  // of the numbers or texts
  Array typed_;             // Numbers: one element per value; Rows: the stack
  std::vector<std::uint8_t> none_;  // Empty or Numbers: the None values met, by place (none met: empty)
  // Texts: their code points one after another, in blocks that each hold
  // whole texts, one byte a code point while all are below 256 (unit_ 1),
  // else four; and each text's length.
  std::vector<std::string> blocks_;
  int unit_ = 1;
  std::vector<std::uint32_t> lengths_;
  std::int32_t width_ = 1;
  std::vector<Value> values_;
};

}  // namespace expr::value
