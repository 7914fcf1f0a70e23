#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/limits.hpp"
#include "common/text.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/value.hpp"

// The bounds on the texts a formula makes a text routine build
// (common/limits.hpp), and the one place where the texts of an array result
// are gathered under them.
namespace expr::functions::strings {

using limits::kMaxBuiltText;
using limits::kMaxBuiltTexts;
using value::too_much_text;

// A text of `built` characters made from `from` characters of input.
inline void check_grown(std::int64_t built, std::int64_t from) {
  if (built - from > kMaxBuiltText) too_much_text(kMaxBuiltText);
}

// `count` texts of `width` characters each, made from texts of `from_width`.
inline void check_built(std::int64_t count, std::int64_t width, std::int64_t from_width) {
  // Compared before subtracting: a width of -2**63 must not overflow.
  if (width <= from_width || count <= 0) return;
  if (width - from_width > kMaxBuiltText) too_much_text(kMaxBuiltText);
  if (width - from_width > kMaxBuiltTexts / count) too_much_text(kMaxBuiltTexts);
}

// `size` characters given once (a scalar of the formula) that a result
// repeats in `count` places: the copies after the first are made.
inline void check_repeated(std::int64_t count, std::int64_t size) {
  if (count > 1 && size > kMaxBuiltTexts / (count - 1)) too_much_text(kMaxBuiltTexts);
}

// The texts of one array result, as they are made: all of them together may
// hold kMaxBuiltTexts characters more than the input they are made from,
// counted as each text ends, so a result that would pass the bound stops
// there, before more memory is spent (a text alone is bounded as it grows by
// its routine, check_grown, so at most kMaxBuiltText passes the bound).
//
// Texts appended here (text(), end()) are kept in blocks of a few MiB rather
// than in one growing buffer, whose doubling would copy, and hold twice,
// the texts gathered so far just when they near the bound; they are then
// laid out as numpy.array lays them out. Texts a caller keeps itself (the
// elements of an object result) are only counted (count()).
class GatheredTexts {
 public:
  explicit GatheredTexts(std::int64_t n) {
    ends_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    blocks_.emplace_back();
  }

  // Where the next text is appended.
  Text& text() { return blocks_.back(); }

  // The text appended since the previous end is complete, made from `from`
  // characters of input.
  void end(std::size_t from) {
    const std::size_t size = blocks_.back().size() - start_;
    longest_ = std::max(longest_, size);
    count(size, from);
    ends_.push_back(blocks_.back().size());
    next_block();
  }

  // None in the place of a text: what was appended since the previous end
  // is dropped.
  void end_missing() {
    blocks_.back().resize(start_);
    missing_.resize(ends_.size() + 1, 0);
    missing_.back() = 1;
    ends_.push_back(start_);
  }

  // A text of `built` characters made from `from`, held elsewhere.
  void count(std::size_t built, std::size_t from) {
    longest_from_ = std::max(longest_from_, from);
    growth_.count(static_cast<std::int64_t>(built), static_cast<std::int64_t>(from));
  }

  std::int64_t size() const { return static_cast<std::int64_t>(ends_.size()); }
  bool any_missing() const { return !missing_.empty(); }

  // `n` texts laid out `width` characters each: refused before anything is
  // allocated when the slots pass the bound beyond the longest input.
  void check_layout(std::int64_t n, std::int64_t width) const {
    check_built(n, width, static_cast<std::int64_t>(longest_from_));
  }

  // f(k, text) for each text in order, text null where one is missing.
  template <class F>
  void each(F&& f) const {
    std::size_t block = 0, start = 0;
    for (std::size_t k = 0; k < ends_.size(); ++k) {
      if (block + 1 < blocks_.size() && k == first_[block + 1]) {
        ++block;
        start = 0;
      }
      if (k < missing_.size() && missing_[k]) {
        f(k, static_cast<const TextView*>(nullptr));
        continue;
      }
      const TextView text = TextView(blocks_[block]).substr(start, ends_[k] - start);
      f(k, &text);
      start = ends_[k];
    }
  }

  // numpy.array of the texts, in `shape` (of size() elements): texts of
  // the longest one's width (at least 1), or objects where one is missing
  // (None there, and equal texts in a row of the column share one value).
  value::Array laid_out(const value::Shape& shape) const;

 private:
  // Characters per block: 4 MiB.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void next_block() {
    if (blocks_.back().size() < kBlock) {
      start_ = blocks_.back().size();
      return;
    }
    if (first_.empty()) first_.push_back(0);
    first_.push_back(ends_.size());
    blocks_.emplace_back().reserve(kBlock);
    start_ = 0;
  }

  std::vector<Text> blocks_;
  std::vector<std::size_t> first_;  // the first text of each block, once there are two
  std::vector<std::size_t> ends_;   // where each text ends in its block
  std::vector<std::uint8_t> missing_;
  std::size_t start_ = 0;  // where the text being appended begins in the last block
  std::size_t longest_ = 0, longest_from_ = 0;
  value::TextGrowth growth_;
};

}  // namespace expr::functions::strings
