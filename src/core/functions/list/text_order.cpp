#include "functions/list/text_order.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "value/padded_text.hpp"

namespace expr::functions::list_detail {

namespace {

// Below this a comparison sort beats a radix pass's fixed cost (its counters).
constexpr std::size_t kCompareBelow = 64;

using value::detail::mix64;
using value::hash_bytes;

// How a chunk of code points lies in a sort key: `per` code points of
// `bits` bits each, the first highest; then, for texts of their own lengths
// (not padded to one width), `code_bits` bits that tell how many of the
// chunk's code points are the text's (0 to per), or per + 1 where it goes
// on past the chunk. Texts whose keys agree and end them are equal; a text
// that ends within a chunk goes before those that agree with it and go on.
struct Chunking {
  unsigned bits, per, code_bits;
  std::uint64_t goes_on() const { return per + 1; }
};

Chunking chunking(unsigned bits, bool ends) {
  if (!ends) return {bits, 64 / bits, 0};
  unsigned per = 64 / bits;
  while (per * bits + static_cast<unsigned>(std::bit_width(per + 1u)) > 64) --per;
  return {bits, per, static_cast<unsigned>(std::bit_width(per + 1u))};
}

template <class Unit>
std::uint64_t chunk_of(const Unit* u, std::size_t n, std::size_t start, unsigned bits, unsigned per) {
  std::uint64_t key = 0;
  for (unsigned j = 0; j < per; ++j) key = key << bits | (start + j < n ? static_cast<std::uint64_t>(u[start + j]) : 0);
  return key;
}

// The key of a host text's chunk from code point `start` (at most its length).
std::uint64_t record_key(const value::HostText& t, std::size_t start, const Chunking& c) {
  std::uint64_t key = 0;
  switch (t.unit()) {
    case 0: key = chunk_of(static_cast<const std::uint8_t*>(t.data), t.size(), start, c.bits, c.per); break;
    case 1: key = chunk_of(static_cast<const std::uint16_t*>(t.data), t.size(), start, c.bits, c.per); break;
    default: key = chunk_of(static_cast<const char32_t*>(t.data), t.size(), start, c.bits, c.per); break;
  }
  return key << c.code_bits | std::min<std::uint64_t>(t.size() - start, c.goes_on());
}

// Python's order of two host texts from code point `from` on.
int compare_records(const value::HostText& a, const value::HostText& b, std::size_t from) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = from; k < n; ++k) {
    const char32_t x = value::detail::unit_at(a.data, a.unit(), k), y = value::detail::unit_at(b.data, b.unit(), k);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::uint64_t hash_record(const value::HostText& t) {
  return hash_bytes(static_cast<const unsigned char*>(t.data), t.size() << t.unit(), t.bits & 0xb);
}

// Equal texts are stored alike (same units, same length), and a missing
// element's str() equals only another missing element's.
bool equal_records(const value::HostText& a, const value::HostText& b) {
  if ((a.bits | 4) != (b.bits | 4) || a.head != b.head) return false;
  return a.whole_in_head() || std::memcmp(a.data, b.data, a.size() << a.unit()) == 0;
}

// A host text is stored in the narrowest units that hold it: the widest
// unit tells the widest code point's class.
unsigned unit_bits(unsigned unit) { return unit == 0 ? 8 : unit == 1 ? 16 : 21; }

// Whether `c` (a comparison of an element with the one after it) keeps them in order.
bool kept_in_order(int c, bool descending) { return descending ? c >= 0 : c <= 0; }

// What sort_by_text asks of a reader of elements by buffer position, from
// the reader's own element reads: whether they are in order, the keys of a
// chunk, and a comparison sort of a few.
template <class Reader>
class ByPosition {
 public:
  bool in_order(std::span<const std::uint32_t> positions, bool descending) const {
    for (std::size_t i = 1; i < positions.size(); ++i)
      if (!kept_in_order(self().compare(positions[i - 1], positions[i], 0), descending)) return false;
    return true;
  }
  void keys(std::span<const std::uint32_t> positions, std::size_t start, const Chunking& c, std::uint64_t* out) const {
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = self().key(positions[i], start, c);
  }
  // A stable sort of a run under kCompareBelow: insertion sorts of eight,
  // then merges through a buffer on the stack. A caller's texts may change
  // while they are sorted (another thread writing its array while the lock
  // is given up), and with comparisons that disagree the standard sorts'
  // unguarded insertion runs past the run: every loop here is bounded by it.
  void sort_small(std::span<std::uint32_t> positions, std::size_t from, bool descending) const {
    auto before = [&](std::uint32_t p, std::uint32_t q) {
      const int c = self().compare(p, q, from);
      return descending ? c > 0 : c < 0;
    };
    const std::size_t n = positions.size();
    if (n >= kCompareBelow) throw std::logic_error("a run too long for the small sort");
    constexpr std::size_t kChunk = 8;
    std::uint32_t* const run = positions.data();
    for (std::size_t lo = 0; lo < n; lo += kChunk) {
      for (std::size_t i = lo + 1, hi = std::min(lo + kChunk, n); i < hi; ++i) {
        const std::uint32_t p = run[i];
        std::size_t j = i;
        for (; j > lo && before(p, run[j - 1]); --j) run[j] = run[j - 1];
        run[j] = p;
      }
    }
    std::array<std::uint32_t, kCompareBelow> buffer;
    std::uint32_t* merged_from = run;
    std::uint32_t* merged_to = buffer.data();
    for (std::size_t width = kChunk; width < n; width *= 2) {
      for (std::size_t lo = 0; lo < n; lo += 2 * width) {
        const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
        std::merge(merged_from + lo, merged_from + mid, merged_from + mid, merged_from + hi, merged_to + lo, before);
      }
      std::swap(merged_from, merged_to);
    }
    if (merged_from != run) std::copy(merged_from, merged_from + n, run);
  }

 private:
  const Reader& self() const { return static_cast<const Reader&>(*this); }
};

// Each reader below gives what the algorithms ask of an element at buffer
// position p: a chunk's key, a comparison from code point `from` on, a
// hash, and equality; and the padded texts' length, the same for all.
class PaddedReader : public ByPosition<PaddedReader> {
 public:
  explicit PaddedReader(const PaddedTexts& t) : data_(t.data), width_(t.width), none_(t.none) {}

  std::size_t length(std::uint32_t) const { return width_; }
  // Padding is NUL, the end itself: texts of one width need no length in their keys.
  static constexpr bool kEnds = false;

  std::uint64_t key(std::uint32_t p, std::size_t start, const Chunking& c) const {
    return chunk_of(data_ + std::size_t{p} * width_, width_, start, c.bits, c.per);
  }

  int compare(std::uint32_t p, std::uint32_t q, std::size_t from) const {
    const char32_t* a = data_ + std::size_t{p} * width_;
    const char32_t* b = data_ + std::size_t{q} * width_;
    for (std::size_t k = from; k < width_; ++k)
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
  }

  // Code points of 8, 16 or 21 bits, as the widest element needs.
  unsigned digit_bits(std::span<const std::uint32_t> positions) const {
    char32_t bits = 0;
    for (std::uint32_t p : positions) {
      const char32_t* e = data_ + std::size_t{p} * width_;
      for (std::size_t k = 0; k < width_; ++k) bits |= e[k];
    }
    return bits <= 0xFF ? 8 : bits <= 0xFFFF ? 16 : 21;
  }

  std::uint64_t hash(std::uint32_t p) const {
    if (none_ != nullptr && none_[p] != 0) return 0;
    return hash_bytes(reinterpret_cast<const unsigned char*>(data_ + std::size_t{p} * width_), width_ * 4, 0);
  }
  bool equal(std::uint32_t p, std::uint32_t q) const {
    if (none_ != nullptr && (none_[p] | none_[q]) != 0) return none_[p] == none_[q];
    return std::memcmp(data_ + std::size_t{p} * width_, data_ + std::size_t{q} * width_, width_ * 4) == 0;
  }

 private:
  const char32_t* data_;
  std::size_t width_;
  const std::uint8_t* none_;
};

class HostReader : public ByPosition<HostReader> {
 public:
  explicit HostReader(const HostTextRecords& t) : texts_(t.texts) {}

  // "a" and "a\0" read alike in chunks; where each ends tells them apart.
  static constexpr bool kEnds = true;

  std::uint64_t key(std::uint32_t p, std::size_t start, const Chunking& c) const {
    return record_key(texts_[p], start, c);
  }
  int compare(std::uint32_t p, std::uint32_t q, std::size_t from) const {
    return compare_records(texts_[p], texts_[q], from);
  }
  unsigned digit_bits(std::span<const std::uint32_t> positions) const {
    unsigned unit = 0;
    for (std::uint32_t p : positions) unit = std::max(unit, texts_[p].unit());
    return unit_bits(unit);
  }

  std::uint64_t hash(std::uint32_t p) const { return hash_record(texts_[p]); }
  bool equal(std::uint32_t p, std::uint32_t q) const { return equal_records(texts_[p], texts_[q]); }

 private:
  const value::HostText* texts_;
};

// A caller's column of texts read where it lies: each pass reads the
// records of the elements it visits a block at a time, and keeps none.
class ObjectReader {
 public:
  explicit ObjectReader(const ObjectTexts& t) : objects_(*t.objects), unit_(t.unit) {}
  static constexpr bool kEnds = true;

  unsigned digit_bits(std::span<const std::uint32_t>) const { return unit_bits(unit_); }

  bool in_order(std::span<const std::uint32_t> positions, bool descending) const {
    value::HostText last{};
    bool first = true;
    return each_block(positions, [&](std::size_t, std::span<const value::HostText> block) {
      for (const value::HostText& t : block) {
        if (!first && !kept_in_order(compare_records(last, t, 0), descending)) return false;
        last = t;
        first = false;
      }
      return true;
    });
  }
  void keys(std::span<const std::uint32_t> positions, std::size_t start, const Chunking& c, std::uint64_t* out) const {
    each_block(positions, [&](std::size_t at, std::span<const value::HostText> block) {
      for (std::size_t k = 0; k < block.size(); ++k) out[at + k] = record_key(block[k], start, c);
      return true;
    });
  }
  void sort_small(std::span<std::uint32_t> positions, std::size_t from, bool descending) const {
    std::vector<std::pair<value::HostText, std::uint32_t>>& texts = small_;
    texts.resize(positions.size());
    each_block(positions, [&](std::size_t at, std::span<const value::HostText> block) {
      for (std::size_t k = 0; k < block.size(); ++k) texts[at + k] = {block[k], positions[at + k]};
      return true;
    });
    std::stable_sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
      const int c = compare_records(a.first, b.first, from);
      return descending ? c > 0 : c < 0;
    });
    for (std::size_t k = 0; k < texts.size(); ++k) positions[k] = texts[k].second;
  }

 private:
  // each(at, records of positions[at, at + block size)) for each block,
  // until it returns false; whether none did.
  template <class Each>
  bool each_block(std::span<const std::uint32_t> positions, Each each) const {
    const value::HostObjectsHooks& hooks = value::host_objects_hooks();
    for (std::size_t at = 0; at < positions.size(); at += value::kHostTextBlock) {
      const std::size_t n = std::min(value::kHostTextBlock, positions.size() - at);
      block_.resize(n);
      if (!hooks.read_at(objects_, positions.data() + at, n, block_.data()))
        throw std::logic_error("a column of texts holds another object while it is sorted");
      if (!each(at, std::span<const value::HostText>(block_.data(), n))) return false;
    }
    return true;
  }

  const value::HostObjects& objects_;
  unsigned unit_;
  mutable std::vector<value::HostText> block_;
  mutable std::vector<std::pair<value::HostText, std::uint32_t>> small_;  // a small run's records, kept for the next
};

// A stable sort of (key, position) pairs by key, least significant byte
// first; a byte the same in every key costs no pass. The spare arrays are
// made on the first pass that needs them, and kept for the next call.
void radix_pairs(std::uint64_t* keys, std::uint32_t* positions, std::size_t n, std::vector<std::uint64_t>& spare_keys,
                 std::vector<std::uint32_t>& spare_positions) {
  // Keys already in order (equal texts, a sorted column) stay: counting
  // them would add to one counter per byte at a time, a chain of dependent
  // increments.
  bool ordered = true;
  for (std::size_t i = 1; i < n; ++i) ordered &= keys[i - 1] <= keys[i];
  if (ordered) return;
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = keys[i];
    for (int b = 0; b < 8; ++b) ++counts[static_cast<std::size_t>(b)][(k >> (8 * b)) & 0xff];
  }
  std::uint64_t* from_keys = keys;
  std::uint32_t* from_positions = positions;
  for (int b = 0; b < 8; ++b) {
    auto& starts = counts[static_cast<std::size_t>(b)];
    if (starts[(from_keys[0] >> (8 * b)) & 0xff] == n) continue;
    if (spare_keys.size() < n) {
      spare_keys.resize(n);
      spare_positions.resize(n);
    }
    std::uint64_t* to_keys = from_keys == keys ? spare_keys.data() : keys;
    std::uint32_t* to_positions = from_positions == positions ? spare_positions.data() : positions;
    std::uint32_t total = 0;
    for (std::uint32_t& c : starts) total += std::exchange(c, total);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = starts[(from_keys[i] >> (8 * b)) & 0xff]++;
      to_keys[at] = from_keys[i];
      to_positions[at] = from_positions[i];
    }
    from_keys = to_keys;
    from_positions = to_positions;
  }
  if (from_keys != keys) {
    std::copy(from_keys, from_keys + n, keys);
    std::copy(from_positions, from_positions + n, positions);
  }
}

// Most significant chunk first: each chunk of code points sorted by a radix
// sort, then each run of elements whose chunks agree and go on sorted by
// the next chunk; small runs by comparison. An explicit stack of runs, as
// long texts that agree far in would nest deep.
template <class Reader>
void sort_by_text(const Reader& r, std::span<std::uint32_t> positions, bool descending) {
  const std::size_t n = positions.size();
  if (n < 2) return;
  if (n < kCompareBelow) return r.sort_small(positions, 0, descending);
  // Texts already in order (all alike, a sorted column) stay, without the
  // keys' memory; the scan stops at the first pair out of order.
  if (r.in_order(positions, descending)) return;
  const Chunking c = chunking(r.digit_bits(positions), Reader::kEnds);
  const std::uint64_t flip = descending ? ~std::uint64_t{0} : 0;
  const std::uint64_t ends = (std::uint64_t{1} << c.code_bits) - 1;
  std::vector<std::uint64_t> keys(n), spare_keys;
  std::vector<std::uint32_t> spare_positions;
  struct Run {
    std::size_t lo, hi, start;
  };
  std::vector<Run> runs{{0, n, 0}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    const std::span<std::uint32_t> at = positions.subspan(run.lo, run.hi - run.lo);
    if (at.size() < kCompareBelow) {
      r.sort_small(at, run.start, descending);
      continue;
    }
    std::uint64_t* key = keys.data() + run.lo;
    const std::size_t m = at.size();
    r.keys(at, run.start, c, key);
    for (std::size_t i = 0; i < m; ++i) key[i] ^= flip;
    radix_pairs(key, at.data(), m, spare_keys, spare_positions);
    const std::size_t next = run.start + c.per;
    for (std::size_t a = 0; a < m;) {
      std::size_t b = a + 1;
      while (b < m && key[b] == key[a]) ++b;
      bool goes_on = false;
      if constexpr (Reader::kEnds) goes_on = ((key[a] ^ flip) & ends) == c.goes_on();
      else goes_on = r.length(at[a]) > next;
      if (b - a > 1 && goes_on) runs.push_back({run.lo + a, run.lo + b, next});
      a = b;
    }
  }
}

// Open addressing tables of slots (the high half of a hash, one plus an
// index; 0 empty) doubled, each slot placed again by its hash; the new mask.
std::size_t grow_slots(std::vector<std::uint64_t>& slots) {
  std::vector<std::uint64_t> old(slots.size() * 2, 0);
  std::swap(old, slots);
  const std::size_t mask = slots.size() - 1;
  for (std::uint64_t s : old) {
    if (s == 0) continue;
    std::size_t j = static_cast<std::size_t>(mix64(s >> 32)) & mask;
    while (slots[j] != 0) j = (j + 1) & mask;
    slots[j] = s;
  }
  return mask;
}

// Open addressing over the elements seen: each slot the high half of a hash
// and one plus the index of the element, 0 for an empty slot.
template <class Reader, class Positions>
std::vector<std::uint32_t> first_by_text(const Reader& r, const Positions& positions) {
  std::vector<std::uint32_t> kept;
  std::vector<std::uint64_t> slots(64, 0);
  std::size_t mask = slots.size() - 1, count = 0;
  auto slot_of = [&](std::uint64_t tag) { return static_cast<std::size_t>(mix64(tag)) & mask; };
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::uint32_t p = positions[k];
    const std::uint64_t h = r.hash(p);
    // A repeat of the element before: no visit to the table.
    if (k > 0 && h == previous && r.equal(p, positions[k - 1])) continue;
    previous = h;
    const std::uint64_t tag = h >> 32;
    for (std::size_t i = slot_of(tag);; i = (i + 1) & mask) {
      const std::uint64_t slot = slots[i];
      if (slot == 0) {
        slots[i] = tag << 32 | (k + 1);
        kept.push_back(p);
        if (2 * ++count > slots.size()) mask = grow_slots(slots);
        break;
      }
      if ((slot >> 32) == tag && r.equal(positions[(slot & 0xffffffffULL) - 1], p)) break;
    }
  }
  return kept;
}

}  // namespace

bool texts_in_order(const PaddedTexts& texts, std::uint32_t first, std::size_t count, bool descending) {
  if (count < 2) return true;
  // Each element equal to the next (a constant column): the run against
  // itself one element on, a comparison of bytes that vectorises.
  const char32_t* run = texts.data + std::size_t{first} * texts.width;
  if (std::memcmp(run, run + texts.width, (count - 1) * texts.width * sizeof(char32_t)) == 0) return true;
  const PaddedReader r(texts);
  for (std::uint32_t p = first + 1, last = first + static_cast<std::uint32_t>(count); p < last; ++p)
    if (!kept_in_order(r.compare(p - 1, p, 0), descending)) return false;
  return true;
}

namespace {

// Whether the padded text at b may follow the one at a. The code points are
// compared eight at a time, without a branch on each: neighbours of a sorted
// column share prefixes of any length, and a loop that left at the first
// difference would guess its way out of most of them. The last four are
// compared where they end, overlapping the eight before: nothing past the
// texts is read, and an overlap finds no difference before the first.
bool follows(const char32_t* a, const char32_t* b, std::size_t width, bool descending) {
  auto ordered = [&](std::size_t k) { return descending ? a[k] > b[k] : a[k] < b[k]; };
#if defined(__SSE2__)
  auto differ4 = [&](std::size_t from) { return value::detail::differ_bits(a + from, b + from); };
  if (width >= 4) {
    std::size_t from = 0;
    for (; from + 8 <= width; from += 8)
      if (const unsigned differ = differ4(from) | differ4(from + 4) << 4)
        return ordered(from + static_cast<std::size_t>(std::countr_zero(differ)));
    for (; from < width; from += 4) {
      from = std::min(from, width - 4);
      if (const unsigned differ = differ4(from)) return ordered(from + static_cast<std::size_t>(std::countr_zero(differ)));
    }
    return true;
  }
#endif
  for (std::size_t k = 0; k < width; ++k)
    if (a[k] != b[k]) return ordered(k);
  return true;
}

// Copies one element's slot (a multiple of four bytes); a short one in
// pieces of 16 bytes, the last one ending where the slot ends: a call of
// memcpy cost more than the copy of a short text.
[[gnu::always_inline]] inline void copy_slot(char32_t* to, const char32_t* from, std::size_t bytes) {
  auto* out = reinterpret_cast<unsigned char*>(to);
  const auto* in = reinterpret_cast<const unsigned char*>(from);
  if (bytes > 64) {
    std::memcpy(out, in, bytes);
    return;
  }
  if (bytes < 16) {
    for (std::size_t at = 0; at < bytes; at += 4) std::memcpy(out + at, in + at, 4);
    return;
  }
  for (std::size_t at = 0; at + 16 < bytes; at += 16) std::memcpy(out + at, in + at, 16);
  std::memcpy(out + bytes - 16, in + bytes - 16, 16);
}

}  // namespace

bool gather_in_order(const PaddedTexts& texts, std::span<const std::uint32_t> positions, char32_t* out,
                     bool descending) {
  const std::size_t width = texts.width, bytes = width * sizeof(char32_t);
  const auto n = static_cast<std::uint32_t>(positions.size());
  // A block's copies made before they are compared: the copies' loads wait
  // on no comparison, and go to memory together.
  constexpr std::uint32_t kBlock = 256;
  bool in_order = true;
  for (std::uint32_t at = 0; at < n; at += kBlock) {
    const std::uint32_t end = std::min(n, at + kBlock);
    for (std::uint32_t i = at; i < end; ++i)
      copy_slot(out + std::size_t{i} * width, texts.data + std::size_t{positions[i]} * width, bytes);
    for (std::uint32_t i = std::max<std::uint32_t>(at, 1); i < end; ++i)
      in_order &= follows(out + std::size_t{i - 1} * width, out + std::size_t{i} * width, width, descending);
  }
  return in_order;
}

void sort_texts(const PaddedTexts& texts, std::span<std::uint32_t> positions, bool descending) {
  sort_by_text(PaddedReader(texts), positions, descending);
}
void sort_texts(const HostTextRecords& texts, std::span<std::uint32_t> positions, bool descending) {
  sort_by_text(HostReader(texts), positions, descending);
}
void sort_texts(const ObjectTexts& texts, std::span<std::uint32_t> positions, bool descending) {
  sort_by_text(ObjectReader(texts), positions, descending);
}

std::vector<std::uint32_t> first_texts(const PaddedTexts& texts, std::span<const std::uint32_t> positions) {
  return first_by_text(PaddedReader(texts), positions);
}
std::vector<std::uint32_t> first_texts(const HostTextRecords& texts, std::span<const std::uint32_t> positions) {
  return first_by_text(HostReader(texts), positions);
}

bool FirstTexts::add(const value::HostText& t) {
  // A repeat of the text just before: no visit to the table.
  if (previous_ != 0 && equal_records(kept(previous_ - 1), t)) return false;
  const std::uint64_t tag = hash_record(t) >> 32;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(mix64(tag)) & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) {
      slots_[i] = tag << 32 | (count_ + 1);
      break;
    }
    if ((slot >> 32) == tag && equal_records(kept((slot & 0xffffffffULL) - 1), t)) {
      previous_ = slot & 0xffffffffULL;
      return false;
    }
  }
  if (count_ % kBlock == 0) blocks_.emplace_back().resize(kBlock);
  blocks_.back()[count_ % kBlock] = t;
  previous_ = ++count_;
  if (2 * count_ > slots_.size()) grow_slots(slots_);
  return true;
}

FirstPadded::FirstPadded(value::ElementType type, std::int64_t n)
    : type_(type), n_(n), width_(static_cast<std::size_t>(type.width)),
      room_(value::Array::unset(type, value::Shape::vector(n))), kept_(room_.mutable_data<char32_t>()) {}

value::Array FirstPadded::result() && {
  const auto kept = static_cast<std::int64_t>(count_);
  // Texts that fill much of the room are given in it (the rest never written).
  if (4 * kept > n_) return room_.slice(0, kept, 1);
  value::Array out = value::Array::unset(type_, value::Shape::vector(kept));
  if (count_ > 0) std::memcpy(out.mutable_data<char32_t>(), kept_, count_ * width_ * sizeof(char32_t));
  return out;
}

[[gnu::always_inline]] inline const char32_t* FirstPadded::find(const char32_t* e, std::uint64_t tag,
                                                                  std::size_t& free) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(mix64(tag)) & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) {
      free = i;
      return nullptr;
    }
    if ((slot >> 32) == tag) {
      const char32_t* kept = at((slot & 0xffffffffULL) - 1);
      if (std::memcmp(kept, e, width_ * sizeof(char32_t)) == 0) return kept;
    }
  }
}

[[gnu::always_inline]] inline bool FirstPadded::add_one(const char32_t* e) {
  const std::size_t bytes = width_ * sizeof(char32_t);
  const std::uint64_t tag = hash_bytes(reinterpret_cast<const unsigned char*>(e), bytes, 0) >> 32;
  // A repeat of the text just before: no visit to the table.
  if (previous_ != nullptr && tag == previous_tag_ && std::memcmp(previous_, e, bytes) == 0) return false;
  std::size_t free = 0;
  if (const char32_t* kept = find(e, tag, free)) {
    previous_ = kept;
    previous_tag_ = tag;
    return false;
  }
  // New as far as those reads of it tell: copied into its place, hashed as
  // it is copied, and looked for again as copied. Another thread may have
  // written it between the reads; what is kept is what was compared.
  char32_t* const copy = at(count_);
  value::BytesHash hash(0, bytes);
  hash.add_copying(reinterpret_cast<const unsigned char*>(e), reinterpret_cast<unsigned char*>(copy), bytes);
  // The copy is read through a pointer the compiler cannot see through: no
  // compiler takes what it stored from its loads of e, nor loads e again.
  const char32_t* copied = copy;
#if defined(__GNUC__)
  __asm__("" : "+r"(copied));
#endif
  previous_tag_ = hash.finish() >> 32;
  if (const char32_t* kept = find(copied, previous_tag_, free)) {
    previous_ = kept;
    return false;
  }
  slots_[free] = previous_tag_ << 32 | (count_ + 1);
  previous_ = copied;
  ++count_;
  if (2 * count_ > slots_.size()) grow_slots(slots_);
  return true;
}

void FirstPadded::add_run(const char32_t* first, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) add_one(first + k * width_);
}

bool FirstPadded::add(const char32_t* e) { return add_one(e); }

}  // namespace expr::functions::list_detail
