#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace expr::value {

// A text made whole by the engine and held at the narrowest unit its code
// points fit (1 or 2 bytes each, as the host keeps a str): `join` of a
// column, whose text at 4 bytes a code point took four times the str it
// becomes. The binding makes the str from the units; a reader that asks
// for code points (Value::as_text) gets them widened once, on its first ask.
class CompactText {
 public:
  // Room for `size` code points whose OR is `bits` (below 0x10000), unwritten.
  CompactText(std::size_t size, char32_t bits);
  CompactText(const CompactText&) = delete;
  CompactText& operator=(const CompactText&) = delete;

  std::size_t size() const { return size_; }
  // The OR of the code points: below 0x80 ASCII, below 0x100 one byte each.
  char32_t bits() const { return bits_; }
  // log2 of the bytes per code point: 0 or 1.
  unsigned unit() const { return bits_ < 0x100 ? 0 : 1; }
  const void* data() const { return units_.get(); }
  void* mutable_data() { return units_.get(); }

  const Text& wide() const;

  // The OR of the code points written into the room, which the str's kind
  // is made from; false (nothing changed) where they need another unit than
  // the room was made at.
  bool written(char32_t bits) {
    if ((bits < 0x100) != (bits_ < 0x100) || bits >= 0x10000) return false;
    bits_ = bits;
    return true;
  }

 private:
  std::size_t size_;
  char32_t bits_;
  std::unique_ptr<unsigned char[]> units_;
  mutable std::once_flag widened_;
  mutable Text wide_;
};

}  // namespace expr::value
