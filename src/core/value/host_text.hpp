#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "value/value.hpp"

// Texts read in place from the host's own storage: a column of host texts
// (each a run of code points of one, two or four bytes, as the host keeps
// them) is read at the speed of a fixed-width text array, without a text of
// the engine's own per element.
namespace expr::value {

struct HostText {
  const void* data;
  std::uint64_t bits;  // length << 4 | missing << 3 | nul_tail << 2 | unit
  // The first eight bytes of the text, byte j in bits 8j up, zero past its
  // end: most equality tests are told from these, without a visit to the
  // text itself.
  std::uint64_t head;

  // Code points.
  std::size_t size() const { return static_cast<std::size_t>(bits >> 4); }
  // log2 of the bytes per code point: 0, 1 or 2.
  unsigned unit() const { return static_cast<unsigned>(bits & 3); }
  // Whether the last code point is NUL, told while the text is at hand, so
  // that a text's length as an array element needs no second visit.
  bool nul_tail() const { return (bits & 4) != 0; }
  // An element that is no text (None, a number: a column's missing value),
  // read here as its str(); HostTexts::missing holds its value.
  bool missing() const { return (bits & kMissing) != 0; }
  static constexpr std::uint64_t kMissing = 8;
  // Whether the head holds all of the text.
  bool whole_in_head() const { return (size() << unit()) <= sizeof head; }
};

// The texts of an object array's elements, in C order, and what keeps their
// storage alive (the host's references to them).
struct HostTexts {
  HostTexts() = default;
  // Records may point at their own heads (read_from_head): never copied.
  HostTexts(const HostTexts&) = delete;
  HostTexts& operator=(const HostTexts&) = delete;

  std::vector<HostText> texts;
  // The elements that are no text, by position, ascending, with their values.
  std::vector<std::pair<std::size_t, Value>> missing;
  std::shared_ptr<const void> owner;
  // For texts made of the elements' values: the width numpy's astype(str)
  // gives a numpy number among them (item_text_width), where that passes
  // its text's length; else 0.
  std::size_t width = 0;
  // The host's objects by position, where the texts are theirs (the items
  // they were read from): the host gives a result that is such an element
  // back as the same object, while that item still holds its text.
  void* const* objects = nullptr;
  // A column made by moving elements of others (HostTextsBuilder): element
  // p is element origin_position(origins[p]) of sources[origin_source(
  // origins[p])], a caller's column whose objects these are, or of none
  // where origins[p] is negative (a text made here). Both empty for a
  // caller's column itself.
  // The origins are kept one per element, or as runs where elements were
  // moved in runs (append, shift, roll: a few runs for a whole column).
  struct Run {
    std::size_t first;     // elements from here to the next run's first
    std::int64_t origin;   // the first one's; the others follow it (none where negative)
  };
  std::vector<std::shared_ptr<const HostTexts>> sources;
  std::vector<std::int64_t> origins;
  std::vector<Run> runs;
  // Whether the column was made by moving elements (else it is itself a caller's, or texts made here).
  bool moved() const { return !origins.empty() || !runs.empty(); }
  // Whether a text was read from an object that is not its own value (a str
  // subclass), here or in a source: its value keeps the object
  // (HostObjectsHooks::text_value), asked for only where this is set.
  bool subclassed = false;
  std::int64_t origin_at(std::size_t p) const {
    if (!origins.empty()) return origins[p];
    const auto run = std::upper_bound(runs.begin(), runs.end(), p, [](std::size_t q, const Run& r) { return q < r.first; }) - 1;
    return run->origin < 0 ? -1 : run->origin + static_cast<std::int64_t>(p - run->first);
  }
  static constexpr int kSourceShift = 40;  // positions below 2^40, sources above
  static std::int64_t origin(std::size_t source, std::size_t position) {
    return static_cast<std::int64_t>(source << kSourceShift | position);
  }
  static std::size_t origin_source(std::int64_t origin) { return static_cast<std::size_t>(origin) >> kSourceShift; }
  static std::size_t origin_position(std::int64_t origin) {
    return static_cast<std::size_t>(origin) & ((std::size_t{1} << kSourceShift) - 1);
  }

  // The value of the missing element at `position`.
  const Value& missing_at(std::size_t position) const {
    const auto at = std::lower_bound(missing.begin(), missing.end(), position,
                                     [](const auto& m, std::size_t p) { return m.first < p; });
    return at->second;
  }
};

namespace detail {

// Code point order of n units at p against m at q, each read in its own width.
template <class P, class Q>
int compare_units(const P* p, std::size_t n, const Q* q, std::size_t m) {
  const std::size_t common = std::min(n, m);
  for (std::size_t i = 0; i < common; ++i) {
    const auto a = static_cast<char32_t>(p[i]), b = static_cast<char32_t>(q[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return n < m ? -1 : n > m ? 1 : 0;
}

// f(units) with the text's units as pointers of their own type.
template <class F>
decltype(auto) with_units(const void* data, unsigned unit, F f) {
  switch (unit) {
    case 0: return f(static_cast<const std::uint8_t*>(data));
    case 1: return f(static_cast<const std::uint16_t*>(data));
    case 2: return f(static_cast<const char32_t*>(data));
    default: throw std::logic_error("a host text of no unit width");
  }
}

}  // namespace detail

// The text's code points written at out (t.size() of them).
inline void widen_host_text(const HostText& t, char32_t* out) {
  detail::with_units(t.data, t.unit(), [&](const auto* p) { std::copy(p, p + t.size(), out); });
}

// The text's code points, as a view: in place when they are four bytes
// each, else widened into `scratch` (grown as needed, never shrunk).
inline TextView host_text_view(const HostText& t, std::vector<char32_t>& scratch) {
  const std::size_t n = t.size();
  if (t.unit() == 2) return TextView(static_cast<const char32_t*>(t.data), n);
  if (scratch.size() < n) scratch.resize(n);
  widen_host_text(t, scratch.data());
  return TextView(scratch.data(), n);
}

namespace detail {

inline char32_t unit_at(const void* units, unsigned unit, std::size_t i) {
  switch (unit) {
    case 0: return static_cast<const std::uint8_t*>(units)[i];
    case 1: return static_cast<const std::uint16_t*>(units)[i];
    default: return static_cast<const char32_t*>(units)[i];
  }
}

// The unsigned number of the bytes at p, the first byte lowest.
template <class U>
U load_low_first(const unsigned char* p) {
  U u;
  std::memcpy(&u, p, sizeof u);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof u == 8) u = __builtin_bswap64(u);
    if constexpr (sizeof u == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof u == 2) u = __builtin_bswap16(u);
  }
  return u;
}

// The first min(n, 8) bytes at p as a head: byte j in bits 8j up, zero past
// n. Two loads that overlap cover any n without a loop per byte.
inline std::uint64_t head_of(const unsigned char* p, std::size_t n) {
  if (n >= 8) return load_low_first<std::uint64_t>(p);
  if (n >= 4)
    return load_low_first<std::uint32_t>(p) | std::uint64_t{load_low_first<std::uint32_t>(p + n - 4)} << 8 * (n - 4);
  if (n >= 2)
    return load_low_first<std::uint16_t>(p) | std::uint64_t{load_low_first<std::uint16_t>(p + n - 2)} << 8 * (n - 2);
  return n == 1 ? p[0] : 0;
}

inline std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

// Unit i of the head: its bytes, read as the host's units are.
template <class Unit>
char32_t head_unit(const HostText& t, std::size_t i) {
  auto u = static_cast<Unit>(t.head >> 8 * (i * sizeof(Unit)));
  if constexpr (std::endian::native == std::endian::big && sizeof u == 4) u = __builtin_bswap32(u);
  if constexpr (std::endian::native == std::endian::big && sizeof u == 2) u = __builtin_bswap16(u);
  return u;
}

}  // namespace detail

// The code point at i: from the head where it lies there.
inline char32_t host_text_at(const HostText& t, std::size_t i) {
  if (((i + 1) << t.unit()) > sizeof t.head) return detail::unit_at(t.data, t.unit(), i);
  switch (t.unit()) {
    case 0: return detail::head_unit<std::uint8_t>(t, i);
    case 1: return detail::head_unit<std::uint16_t>(t, i);
    default: return detail::head_unit<char32_t>(t, i);
  }
}

// Copies of texts that never move (chunks, kept until this goes): what a
// routine keeps of the texts it read from a buffer another thread may write
// afterwards, so that it compares them with what it read, never with the
// buffer again.
class CodePointCopies {
 public:
  // A copy of the n code points at p.
  const char32_t* keep(const char32_t* p, std::size_t n) {
    if (n > room_) {
      room_ = std::max<std::size_t>(n, kChunk);
      chunks_.push_back(std::make_unique_for_overwrite<char32_t[]>(room_));
      next_ = chunks_.back().get();
    }
    char32_t* to = next_;
    std::copy(p, p + n, to);
    next_ += n;
    room_ -= n;
    return to;
  }

 private:
  static constexpr std::size_t kChunk = 16384;
  std::vector<std::unique_ptr<char32_t[]>> chunks_;
  char32_t* next_ = nullptr;
  std::size_t room_ = 0;  // free code points from next_ on
};

// The text of `length` code points of 2^unit bytes each at `data`; `flags`
// HostText::kMissing for a missing element's str().
inline HostText make_host_text(const void* data, std::size_t length, unsigned unit, std::uint64_t flags = 0) {
  HostText t{data, std::uint64_t{length} << 4 | flags | unit, 0};
  if (length > 0 && detail::unit_at(data, unit, length - 1) == U'\0') t.bits |= 4;
  t.head = detail::head_of(static_cast<const unsigned char*>(data), length << unit);
  return t;
}

// Points a text that its head holds whole at the head, where the head's
// bytes lie as the text's do (bytes kept lowest first): the text is then
// read without its owner's storage, which need not be kept. The record must
// not move afterwards.
inline bool read_from_head(HostText& t) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (!t.whole_in_head()) return false;
  t.data = &t.head;
  return true;
}

// The OR of n code points of 2^unit bytes each at `data`: what tells the
// narrowest width that holds them.
inline char32_t units_bits(const void* data, std::size_t n, unsigned unit) {
  return detail::with_units(data, unit, [&](const auto* u) {
    std::remove_cvref_t<decltype(*u)> out = 0;
    for (std::size_t k = 0; k < n; ++k) out |= u[k];
    return static_cast<char32_t>(out);
  });
}
inline char32_t text_bits(TextView t) { return units_bits(t.data(), t.size(), 2); }

// The same over a text's units as they lie (a record's data is its head
// where that holds it whole).
inline char32_t host_text_bits(const HostText& t) { return units_bits(t.data, t.size(), t.unit()); }

using expr::check_code_points;

// check_code_points over a host text: only one of four bytes a code point
// can pass kMaxCodePoint.
inline void check_code_points(const HostText& t) {
  if (t.unit() == 2) check_code_points(TextView(static_cast<const char32_t*>(t.data), t.size()), host_text_bits(t));
}

// A hash of bytes, eight at a time, the last partial word read without
// reading past the end. Fed in pieces whose sizes, all but the last's, are
// multiples of eight, it gives what the bytes whole give.
class BytesHash {
 public:
  BytesHash(std::uint64_t seed, std::size_t bytes) : h_(seed ^ (bytes * 0x9e3779b97f4a7c15ULL)) {}
  void add(const unsigned char* p, std::size_t n) {
    for (; n >= 8; p += 8, n -= 8) word(detail::load_low_first<std::uint64_t>(p));
    if (n > 0) word(detail::head_of(p, n));
  }
  // add(p, n) reading each byte of p once, and writing what it read at
  // `to`: the copy then holds what was hashed, whatever another thread
  // writes at p meanwhile.
  void add_copying(const unsigned char* p, unsigned char* to, std::size_t n) {
    for (; n >= 8; p += 8, to += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::memcpy(to, &w, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      word(w);
    }
    if (n == 0) return;
    std::uint64_t w = 0;
    std::size_t j = 0;
    if (n >= 4) {
      std::uint32_t four;
      std::memcpy(&four, p, 4);
      std::memcpy(to, &four, 4);
      if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
      w = four;
      j = 4;
    }
    for (; j < n; ++j) {
      const unsigned char b = p[j];
      to[j] = b;
      w |= std::uint64_t{b} << 8 * j;
    }
    word(w);
  }
  // The text's bytes as they lie: a short one's from its head.
  void add(const HostText& t) {
    const std::size_t bytes = t.size() << t.unit();
    if (bytes > sizeof t.head) add(static_cast<const unsigned char*>(t.data), bytes);
    else if (bytes > 0) word(t.head);
  }
  // The next eight bytes, or the last few, as a head holds them.
  void word(std::uint64_t w) { h_ = (h_ ^ w) * 0xff51afd7ed558ccdULL; }
  std::uint64_t finish() const { return detail::mix64(h_); }

 private:
  std::uint64_t h_;
};

inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n, std::uint64_t seed) {
  BytesHash h(seed, n);
  h.add(p, n);
  return h.finish();
}

namespace detail {
// code_point_hash of a text of two or four bytes a code point.
std::uint64_t wide_code_point_hash(const HostText& t);
}  // namespace detail

// A hash of the text's code points, whatever width holds them: that of
// their bytes in the narrowest width that holds them all, where the host
// keeps its own texts, so a host text's is the hash of its bytes as they lie.
inline std::uint64_t code_point_hash(const HostText& t) {
  if (t.unit() != 0) return detail::wide_code_point_hash(t);
  BytesHash h(0, t.size());
  h.add(t);
  return h.finish();
}

// The length of the text without its trailing NULs, as an element of a text
// array holds it.
inline std::size_t host_text_length(const HostText& t) {
  std::size_t n = t.size();
  if (!t.nul_tail()) return n;
  while (n > 0 && host_text_at(t, n - 1) == U'\0') --n;
  return n;
}

// Python's order of the text against `q`, code point by code point:
// negative, zero or positive.
inline int compare_host_text(const HostText& t, TextView q) {
  return detail::with_units(t.data, t.unit(), [&](const auto* p) { return detail::compare_units(p, t.size(), q.data(), q.size()); });
}

namespace detail {
// Two texts of one length compared code point by code point, each in its own width.
int compare_across_widths(const HostText& a, const HostText& b);
}  // namespace detail

// Python's == of two texts, each read in its own width: equal code points,
// whatever widths hold them.
inline bool host_texts_equal(const HostText& a, const HostText& b) {
  // One length and unit (equal texts of one unit end alike too): their bytes.
  if (a.bits == b.bits)
    return a.head == b.head && (a.whole_in_head() || std::memcmp(a.data, b.data, a.size() << a.unit()) == 0);
  // One length in other units: code point by code point.
  if (((a.bits ^ b.bits) & ~std::uint64_t{7}) != 0 || a.unit() == b.unit()) return false;
  return detail::compare_across_widths(a, b) == 0;
}

// One text tested for equality against many host texts: Python's ==.
class HostTextEquals {
 public:
  explicit HostTextEquals(TextView q) : q_(q) {
    for (unsigned unit = 0; unit < 3; ++unit) {
      // q's first code points as a text of this width holds them; none where
      // one does not fit, as no text of that width can then equal q.
      const char32_t widest = unit == 0 ? 0xFF : unit == 1 ? 0xFFFF : 0x10FFFF;
      std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
      for (std::size_t i = 0; i < q.size() && ((i + 1) << unit) <= bytes.size(); ++i) {
        fits_[unit] = fits_[unit] && q[i] <= widest;
        unsigned char* at = bytes.data() + (i << unit);
        if (unit == 0) *at = static_cast<unsigned char>(q[i]);
        if (unit == 1) store_as<std::uint16_t>(at, q[i]);
        if (unit == 2) store_as<std::uint32_t>(at, q[i]);
      }
      head_[unit] = detail::head_of(bytes.data(), bytes.size());
      whole_[unit] = (q.size() << unit) <= sizeof(std::uint64_t);
    }
  }

  // A missing element equals no text. Told without a branch where the head
  // holds all of q: over a column of mixed texts, branches would mispredict.
  bool operator()(const HostText& t) const {
    const unsigned unit = t.unit();
    const bool head_equal = ((t.bits >> 3) == q_.size() << 1) & fits_[unit] & (t.head == head_[unit]);
    if (whole_[unit]) return head_equal;
    return head_equal && compare_host_text(t, q_) == 0;
  }

 private:
  template <class Unit>
  static void store_as(unsigned char* at, char32_t c) {
    const auto unit = static_cast<Unit>(c);
    std::memcpy(at, &unit, sizeof unit);
  }

  TextView q_;
  std::array<std::uint64_t, 3> head_{};
  std::array<bool, 3> fits_{true, true, true};
  std::array<bool, 3> whole_{};  // the head holds all of q at this width
};

// Code units kept in blocks that never move.
class UnitBlocks {
 public:
  // Room for `bytes` more, aligned for units of 2^unit bytes (texts of two
  // or four bytes a code point are read as such).
  unsigned char* allocate(std::size_t bytes, unsigned unit) {
    const std::size_t at = (used_ + (std::size_t{1} << unit) - 1) >> unit << unit;
    if (blocks_.empty() || bytes > room_ - std::min(at, room_)) return grow(bytes);
    used_ = at + bytes;
    return blocks_.back().get() + at;
  }

 private:
  unsigned char* grow(std::size_t bytes);
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t used_ = 0, room_ = 0;
};

// An object column of host texts made by moving elements of other such
// columns (filter, delete, roll, shift, concatenate, where_np) and adding new
// ones: its records are copies, so every reader of host texts reads it as it
// reads a caller's column, no value of the engine's own is made per element,
// and the caller's own objects go back out wherever an element is theirs.
class HostTextsBuilder {
 public:
  // Room for exactly `count` elements: records must not move once written.
  explicit HostTextsBuilder(std::size_t count);
  // Whether `v` can be an element: a text, or None or a float (a missing element).
  static bool holds(const Value& v);
  // A new element's value, made once and written by put as often as needed.
  std::size_t made(const Value& v);
  // Element `position` (a buffer position) of `column`.
  void take(const std::shared_ptr<const HostTexts>& column, std::size_t position);
  // Elements [first, last) of `column`, in order.
  void take_run(const std::shared_ptr<const HostTexts>& column, std::size_t first, std::size_t last);
  void put(std::size_t made);
  // A new element: text a, then text b (Python's str +), at the wider of
  // their units.
  void join(const HostText& a, const HostText& b);
  // `t` as a host text of the narrowest unit that holds it, kept with the
  // column: an operand for join.
  HostText kept(TextView t);
  std::size_t size() const { return out_->texts.size(); }
  std::shared_ptr<const HostTexts> finish();

 private:
  struct Keep;
  struct Made {
    HostText record;
    bool missing;
    Value value;
  };
  void push(const HostText& record, const HostText* own_head, std::int64_t origin);
  void note_origin(std::int64_t origin);

  std::size_t count_;
  std::shared_ptr<HostTexts> out_;
  std::shared_ptr<Keep> keep_;
  std::vector<Made> made_;
  // The column taken from last, and its caller's columns' places in the
  // result's sources (-1: none), by its own sources' order.
  const HostTexts* last_ = nullptr;
  std::vector<std::int64_t> last_sources_;
  std::int64_t last_origin_ = -1;
};

// The value of a host-text element at buffer position p: its missing value,
// or a host text of its own.
Value host_text_value(const HostTexts& texts, std::size_t p);

}  // namespace expr::value
