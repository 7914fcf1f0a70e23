#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "value/array.hpp"

namespace expr::value {

// A `<U` array's elements (in C order) read once, a block at a time: each
// block copied out of the buffer with memcpy before anything of it is
// looked at. Another thread may write a caller's buffer meanwhile (numpy's
// copies run without the host lock): a routine that hashed an element
// where it lies and compared or copied it there again could answer what no
// state of the array holds, and element reads of the buffer itself leave
// the compiler free to load one twice. A block is about 16 KiB, which
// stays in the nearest cache.
class PaddedBlocks {
 public:
  explicit PaddedBlocks(const Array& a)
      : data_(a.data<char32_t>()), width_(static_cast<std::size_t>(a.type().width)), position_(a),
        run_(a.is_contiguous()),
        per_(static_cast<std::int64_t>(std::max<std::size_t>(1, 4096 / std::max<std::size_t>(width_, 1)))),
        block_(static_cast<std::size_t>(std::min(per_, a.size())) * width_),
        start_(reinterpret_cast<std::uintptr_t>(data_) +
               static_cast<std::uintptr_t>(a.size() > 0 ? position_(0) : 0) * width_ * sizeof(char32_t)) {}

  // Elements per block.
  std::int64_t per() const { return per_; }
  std::size_t width() const { return width_; }
  // The copy of elements [at, at + count), count at most per(): element k
  // of them at k * width().
  const char32_t* read(std::int64_t at, std::size_t count) {
    const std::size_t bytes = width_ * sizeof(char32_t);
    if (run_) {
      std::memcpy(block_.data(), data_ + static_cast<std::size_t>(position_(at)) * width_, count * bytes);
    } else {
      for (std::size_t k = 0; k < count; ++k)
        std::memcpy(block_.data() + k * width_,
                    data_ + static_cast<std::size_t>(position_(at + static_cast<std::int64_t>(k))) * width_, bytes);
    }
    return block_.data();
  }

  // A hint, no read: element k of a run is soon to be copied. A loop over a
  // block's copy asks for the next block's elements as it goes, so that
  // their memory comes in while it works, as it would had it read them in
  // place.
  // Every cache line of the element is asked for: one line an element left
  // wide elements' other lines to the copy, which then waited on memory.
  void ahead(std::int64_t k) const {
    if (!run_) return;
    const std::uintptr_t bytes = width_ * sizeof(char32_t);
    const std::uintptr_t at = start_ + static_cast<std::uintptr_t>(k) * bytes;
    for (std::uintptr_t line = at & ~std::uintptr_t{63}; line < at + bytes; line += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
  }

 private:
  const char32_t* data_;
  std::size_t width_;
  Positions position_;
  bool run_;
  std::int64_t per_;
  std::vector<char32_t> block_;
  std::uintptr_t start_;  // where a run's first element lies
};

}  // namespace expr::value
