#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/text.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/value.hpp"

// The one place where the texts of an array result are gathered, and the
// checks text routines ask before they build.
namespace expr::functions::strings {

// A text of `built` characters is being made: MemoryError unless it fits
// the claim, so that one text stops as it grows.
inline void check_grown(std::int64_t built) { value::check_built(built, sizeof(char32_t)); }

// `count` texts of `width` characters each are to be laid out.
inline void check_built(std::int64_t count, std::int64_t width) {
  value::check_built(count, value::text_bytes(width));
}

// `size` characters given once (a scalar of the formula) that a result
// repeats in `count` places: the copies after the first are made.
inline void check_repeated(std::int64_t count, std::int64_t size) {
  if (count > 1) value::check_built(count - 1, value::text_bytes(size));
}

// The texts of one array result, as they are made.
//
// Texts appended here (text(), end()) are kept in blocks of a few MiB rather
// than in one growing buffer, whose doubling would copy, and hold twice,
// the texts gathered so far just when they near the bound; they are then
// laid out as numpy.array lays them out.
class GatheredTexts {
 public:
  explicit GatheredTexts(std::int64_t n) {
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    ends_.reserve(count);
    blocks_.emplace_back();
  }

  // Where the next text is appended.
  Text& text() { return blocks_.back(); }

  // The text appended since the previous end is complete.
  void end() {
    longest_ = std::max(longest_, blocks_.back().size() - start_);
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


  std::int64_t size() const { return static_cast<std::int64_t>(ends_.size()); }
  bool any_missing() const { return !missing_.empty(); }

  // `n` texts laid out `width` characters each: refused before anything is
  // allocated when the slots would pass the claim.
  void check_layout(std::int64_t n, std::int64_t width) const {
    value::check_text_width(width);
    check_built(n, width);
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
  // The same at `width` code points each (at least 1), each text cut to it.
  value::Array laid_out(const value::Shape& shape, std::size_t width) const;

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
  std::size_t longest_ = 0;
};

}  // namespace expr::functions::strings
