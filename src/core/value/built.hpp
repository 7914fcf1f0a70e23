#pragma once

#include <cstdint>

#include "common/limits.hpp"
#include "value/array.hpp"

// The bound on the arrays a formula builds (limits::kMaxBuiltBytes), counted
// in bytes: every builder (the list functions, array literals, the operators'
// broadcasting, text conversions) asks check_built before it allocates.
namespace expr::value {

// Bytes one element of `type` takes in an array (an object element, its slot).
std::int64_t element_bytes(ElementType type);
// Bytes of `count` elements of `type` (saturating at the largest count).
std::int64_t elements_bytes(std::int64_t count, ElementType type);
// Bytes of `code_points` UTF-32 code points.
std::int64_t text_bytes(std::int64_t code_points);

// Bytes the elements of `a` take once cast to `as`: typed, the elements'
// slots; objects, their slots plus the code points of each text they hold
// (UTF-32), as every text element goes out to Python as a text of its own.
std::int64_t held_bytes(const Array& a, ElementType as);
inline std::int64_t held_bytes(const Array& a) { return held_bytes(a, a.type()); }

// `a + b`, saturating at the largest count: sizes to compare with the bound.
std::int64_t add_bytes(std::int64_t a, std::int64_t b);

// MemoryError, before anything is allocated, when `count` pieces of `each`
// bytes take more than kMaxBuiltBytes beyond the `from` bytes of the arrays
// they are built from.
void check_built(std::int64_t count, std::int64_t each, std::int64_t from = 0);

// MemoryError: the texts of a result would grow by more than `limit` code
// points beyond their input.
[[noreturn]] void too_much_text(std::int64_t limit);

// The texts of one result, counted as each is made: together they may hold
// limits::kMaxBuiltTexts code points more than the input they are made from,
// so a result that would pass the bound stops there, before more memory is
// spent.
class TextGrowth {
 public:
  // A text of `built` code points made from `from` code points of input.
  void count(std::int64_t built, std::int64_t from) {
    built_ += built;
    from_ += from;
    if (built_ - from_ > limits::kMaxBuiltTexts) too_much_text(limits::kMaxBuiltTexts);
  }

 private:
  std::int64_t built_ = 0, from_ = 0;
};

}  // namespace expr::value
