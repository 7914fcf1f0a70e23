#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/claim.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

// Texts ordered and deduplicated where they lie: a `<U` array's elements in
// its buffer, or the records of host texts (value::HostTexts) that point at
// the caller's own str data. Python's order of str: code point by code
// point, a text before any longer text it begins.
namespace expr::functions::list_detail {

// A `<U` buffer: element p at data + p * width, padded with NUL (trailing
// NULs are no part of an element, so the padding compares as the end).
struct PaddedTexts {
  const char32_t* data;
  std::size_t width;
  // Where set, the None marks of a packed object array's texts: a marked
  // element is None, equal only to another None (never sorted).
  const std::uint8_t* none = nullptr;
};

// Host text records by position; a missing one is never asked for.
struct HostTextRecords {
  const value::HostText* texts;
};

// A caller's column of texts (value::HostObjects), read where it lies
// under the host's lock, which the caller holds throughout: each pass reads
// the records it needs a block at a time and keeps none. Every element
// sorted is a text; `unit` is the widest one's.
struct ObjectTexts {
  const value::HostObjects* objects;
  unsigned unit;
};

// Whether the `count` elements from buffer position `first` on are in order
// already (equal neighbours are): a sort would leave them as they lie.
bool texts_in_order(const PaddedTexts& texts, std::uint32_t first, std::size_t count, bool descending);

// Copies the elements at `positions` one after another to `out` (each read
// once, with memcpy) and answers whether the copies are in order: a sort
// over a caller's buffer, which another thread may write meanwhile, is
// checked against the one reading the result is made of.
bool gather_in_order(const PaddedTexts& texts, std::span<const std::uint32_t> positions, char32_t* out,
                     bool descending);

// Sorts buffer positions stably by their elements' texts, ascending or
// descending (equal texts keep their order either way).
void sort_texts(const PaddedTexts& texts, std::span<std::uint32_t> positions, bool descending);
void sort_texts(const HostTextRecords& texts, std::span<std::uint32_t> positions, bool descending);
void sort_texts(const ObjectTexts& texts, std::span<std::uint32_t> positions, bool descending);

// Which of `positions` hold a text not held at an earlier one of them, in
// their order.
std::vector<std::uint32_t> first_texts(const PaddedTexts& texts, std::span<const std::uint32_t> positions);
std::vector<std::uint32_t> first_texts(const HostTextRecords& texts, std::span<const std::uint32_t> positions);

// first_texts for `<U` elements that come one at a time (a caller's
// buffer, which another thread may write meanwhile): an element is hashed
// and compared where it lies with the first of each text kept so far, and
// one found new is copied, hashed as it is copied, and looked for again as
// copied. Every kept text is a copy compared as it is kept: an element
// dropped equals one kept when it was compared, and one kept is, as kept,
// none before it.
class FirstPadded {
 public:
  // For at most n elements of `type`.
  FirstPadded(value::ElementType type, std::int64_t n);
  // Whether the element at `e` (width code points) was not added before:
  // then its copy is kept.
  bool add(const char32_t* e);
  // add of `count` elements one after another from `first`.
  void add_run(const char32_t* first, std::size_t count);
  // The first of each text, in the order added.
  value::Array result() &&;

 private:
  bool add_one(const char32_t* e);
  // The kept text equal to `e` (whose hash has that tag), or null and the
  // free slot for it in `free`.
  const char32_t* find(const char32_t* e, std::uint64_t tag, std::size_t& free) const;
  char32_t* at(std::size_t k) const { return kept_ + k * width_; }

  value::ElementType type_;
  std::int64_t n_;
  std::size_t width_;
  // The kept texts, in a result with room for all n elements, whose pages
  // are taken only as they are written.
  value::Array room_;
  char32_t* kept_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(64, 0);  // hash's high half, 1 + index
  const char32_t* previous_ = nullptr;  // the kept text the last one added equals
  std::uint64_t previous_tag_ = 0;
};

// first_texts for texts that come one at a time (a caller's column read a
// block at a time): only the records of the texts kept are kept.
class FirstTexts {
 public:
  // Whether `t` (a text, not missing) was not added before; its record is
  // kept then, so its text must outlive this.
  bool add(const value::HostText& t);

 private:
  // The kept records in blocks, which never move: no copy of all of them
  // (and twice their memory) as they grow.
  static constexpr std::size_t kBlock = 4096;
  const value::HostText& kept(std::size_t k) const { return blocks_[k / kBlock][k % kBlock]; }

  std::vector<std::vector<value::HostText>> blocks_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(64, 0);  // hash's high half, 1 + index
  std::size_t previous_ = 0;  // 1 + index of the text the last one asked about equals, else 0
};

}  // namespace expr::functions::list_detail
