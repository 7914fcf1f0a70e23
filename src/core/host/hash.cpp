#include "host/hash.hpp"

#include "value/host_objects.hpp"
#include "value/host_text.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "host/compare.hpp"
#include "value/padded_blocks.hpp"
#include "value/padded_text.hpp"

namespace expr::host {

using value::BigInt;
using value::Kind;
using value::Value;

// ---- Hash ---------------------------------------------------------------------

namespace {

constexpr int kHashBits = 61;
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << kHashBits) - 1;

std::int64_t hash_int64(std::int64_t i) {
  if (i == std::numeric_limits<std::int64_t>::min()) return BigInt(i).python_hash();
  std::uint64_t m = static_cast<std::uint64_t>(i < 0 ? -i : i) % kHashModulus;
  auto h = static_cast<std::int64_t>(m);
  if (i < 0) h = -h;
  return h == -1 ? -2 : h;
}

// Python's hash of a finite float: its exact value reduced modulo 2**61 - 1,
// so that a float equal to an int hashes like it.
std::int64_t hash_double(double d) {
  if (std::isinf(d)) return d > 0 ? 314159 : -314159;
  int e = 0;
  double m = std::frexp(d, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  std::uint64_t x = 0;
  while (m != 0.0) {
    x = ((x << 28) & kHashModulus) | x >> (kHashBits - 28);
    m *= 268435456.0;
    e -= 28;
    auto y = static_cast<std::uint64_t>(m);
    m -= static_cast<double>(y);
    x += y;
    if (x >= kHashModulus) x -= kHashModulus;
  }
  e = e >= 0 ? e % kHashBits : kHashBits - 1 - ((-1 - e) % kHashBits);
  x = ((x << e) & kHashModulus) | x >> (kHashBits - e);
  auto h = static_cast<std::int64_t>(x) * sign;
  return h == -1 ? -2 : h;
}

// The integer a float equals, when it has one within int64.
bool integral_int64(double d, std::int64_t& out) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

}  // namespace

[[gnu::always_inline]] inline std::size_t HostSet::KeySet::slot_of(std::uint64_t key) const {
  const std::size_t mask = keys_.size() - 1;
  std::size_t i = home_of(key);
  while (keys_[i] != kFree && keys_[i] != key) i = (i + 1) & mask;
  return i;
}

void HostSet::KeySet::reserve(std::size_t keys) {
  // At most half full, so that probes stay short.
  if (2 * keys <= keys_.size()) return;
  std::size_t capacity = 16;
  while (capacity < 2 * keys) capacity *= 2;
  std::vector<std::uint64_t> old = std::move(keys_);
  keys_.assign(capacity, kFree);
  shift_ = 64 - std::countr_zero(capacity);
  for (std::uint64_t key : old)
    if (key != kFree) keys_[slot_of(key)] = key;
}

[[gnu::always_inline]] inline bool HostSet::KeySet::insert(std::uint64_t key) {
  if (key == kFree) {
    if (holds_free_key_) return false;
    holds_free_key_ = true;
    ++count_;
    return true;
  }
  if (2 * (count_ + 1) > keys_.size()) reserve(std::max<std::size_t>(count_ + 1, 2 * count_));
  const std::size_t i = slot_of(key);
  if (keys_[i] == key) return false;
  keys_[i] = key;
  ++count_;
  return true;
}

[[gnu::always_inline]] inline bool HostSet::KeySet::contains(std::uint64_t key) const {
  if (key == kFree) return holds_free_key_;
  return !keys_.empty() && keys_[slot_of(key)] == key;
}

namespace {

// The tag of a text of n code points longer than HostSet::kLongText, from
// its first kLongText (`prefix`): what one read a block at a time gives.
std::uint64_t long_tag(const value::HostText& prefix, std::size_t n) {
  return value::detail::mix64(value::code_point_hash(prefix) ^ (n * 0x9E3779B97F4A7C15ULL)) >> 32;
}

// A text read a piece at a time as code points into copies: one that lies
// in a caller's buffer (`live`) its whole slot, hashed as its first reading
// was; any other its own code points.
class PieceReader {
 public:
  PieceReader(const value::HostText& t, const LiveText* live)
      : t_(t), live_(live), hash_(0, live ? live->width * sizeof(char32_t) : 0) {}
  std::size_t end() const { return live_ ? live_->width : t_.size(); }
  // Code points [at, at + n) of the first end() into `out`.
  void read(std::size_t at, std::size_t n, char32_t* out) {
    if (live_) {
      std::memcpy(out, static_cast<const char32_t*>(t_.data) + at, n * sizeof(char32_t));
      hash_.add(reinterpret_cast<const unsigned char*>(out), n * sizeof(char32_t));
    } else {
      value::detail::with_units(t_.data, t_.unit(), [&](const auto* p) { std::copy(p + at, p + at + n, out); });
    }
  }
  // Whether what was read is what the first reading hashed.
  bool as_first() const { return live_ == nullptr || hash_.finish() == live_->fingerprint; }

 private:
  const value::HostText& t_;
  const LiveText* live_;
  value::BytesHash hash_;
};

// Python's == of two texts of one length, at least one of them lying in a
// caller's buffer: each read once more, a piece's copy at a time, compared
// there, and a live one's reading checked against its first (the set's
// answers all come from that one). Raises where another thread wrote it
// between the two: neither reading alone is at hand to answer from.
bool equal_as_read(const value::HostText& a, const LiveText* a_live, const value::HostText& b, const LiveText* b_live) {
  constexpr std::size_t kPiece = 1024;  // an even count, as BytesHash's pieces need
  char32_t pa[kPiece], pb[kPiece];
  PieceReader ra(a, a_live), rb(b, b_live);
  const std::size_t n = a.size(), end = std::max(ra.end(), rb.end());
  bool equal = true;
  for (std::size_t at = 0; at < end; at += kPiece) {
    ra.read(at, std::min(kPiece, ra.end() - std::min(at, ra.end())), pa);
    rb.read(at, std::min(kPiece, rb.end() - std::min(at, rb.end())), pb);
    if (at < n) equal = equal && std::memcmp(pa, pb, std::min(kPiece, n - at) * sizeof(char32_t)) == 0;
  }
  if (!ra.as_first() || !rb.as_first())
    throw Error(ErrorKind::Value, "a text column changed while it was read (another thread wrote it)");
  return equal;
}

}  // namespace

std::uint64_t HostSet::TextTable::long_tag_of(const value::HostText& t) {
  return long_tag(value::make_host_text(t.data, kLongText, t.unit()), t.size());
}

bool HostSet::TextTable::same_long(std::size_t k, const value::HostText& t, const LiveText* live) const {
  const value::HostText& m = member(k);
  const auto found = live_.find(k);
  const LiveText* member_live = found == live_.end() ? nullptr : &found->second;
  if (member_live == nullptr && live == nullptr) return value::host_texts_equal(m, t);
  // Unequal tags tell long texts apart from their first blocks alone.
  if ((member_live ? member_live->tag : tag_of(m)) != (live ? live->tag : tag_of(t))) return false;
  return equal_as_read(m, member_live, t, live);
}

std::size_t HostSet::TextTable::slot_of(const value::HostText& t, std::uint64_t tag, const LiveText* live) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home_of(tag);; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0 || ((slot >> 32) == tag && same((slot & 0xffffffffULL) - 1, t, live))) return i;
  }
}

bool HostSet::TextTable::add(const value::HostText& t, const LiveText* live) {
  if (count_ == 0xffffffffULL - 1) throw Error(ErrorKind::Memory, "a set of more than 4294967294 texts");
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::uint64_t tag = live ? live->tag : tag_of(t);
  const std::size_t i = slot_of(t, tag, live);
  if (slots_[i] != 0) return false;
  if (count_ % kBlock == 0) {
    blocks_.push_back(std::make_unique_for_overwrite<value::HostText[]>(kBlock));
  }
  value::HostText& kept = blocks_.back()[count_ % kBlock];
  kept = t;
  if (t.data == &t.head) kept.data = &kept.head;  // read from its own head: from the copy's now
  if (live) live_.emplace(count_, *live);
  slots_[i] = tag << 32 | (count_ + 1);
  ++count_;
  shortest_ = std::min(shortest_, t.size());
  longest_ = std::max(longest_, t.size());
  lengths_ |= std::uint64_t{1} << (t.size() % 64);
  return true;
}

void HostSet::TextTable::grow() {
  // At most half full, so that probes stay short.
  const std::size_t capacity = std::max<std::size_t>(16, 2 * slots_.size());
  std::vector<std::uint64_t> old = std::exchange(slots_, std::vector<std::uint64_t>(capacity, 0));
  shift_ = 64 - std::countr_zero(capacity);
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = home_of(slot >> 32);
    while (slots_[i] != 0) i = (i + 1) & (capacity - 1);
    slots_[i] = slot;
  }
}

namespace {

// The place and key of each element of a typed numeric vector, read from its
// buffer: `f(index, integer, key)`, the key empty for NaN. False for other
// arrays. The keys come a block at a time, each block's first offered to
// `prefetch(integer, key)`: a large set's probes then wait for memory
// together rather than one after another.
template <typename Prefetch, typename F>
bool for_each_number(const value::Array& a, Prefetch prefetch, F f) {
  if (a.ndim() != 1) return false;
  const std::int64_t n = a.length(), stride = a.strides()[0], offset = a.offset();
  enum : std::uint8_t { kInteger, kFloat, kNaN };
  struct Key {
    std::uint64_t key;
    std::uint8_t place;
  };
  auto run = [&](auto key_of) {
    constexpr std::int64_t kBlock = 32;
    Key keys[kBlock];
    for (std::int64_t first = 0; first < n; first += kBlock) {
      const std::int64_t count = std::min(kBlock, n - first);
      for (std::int64_t k = 0; k < count; ++k) {
        keys[k] = key_of((first + k) * stride);
        if (keys[k].place != kNaN) prefetch(keys[k].place == kInteger, keys[k].key);
      }
      for (std::int64_t k = 0; k < count; ++k) {
        f(first + k, keys[k].place == kInteger,
          keys[k].place == kNaN ? std::nullopt : std::optional<std::uint64_t>(keys[k].key));
      }
    }
  };
  switch (a.dtype()) {
    case value::DType::Int64: {
      const std::int64_t* p = a.data<std::int64_t>() + offset;
      run([p](std::int64_t at) { return Key{static_cast<std::uint64_t>(p[at]), kInteger}; });
      return true;
    }
    case value::DType::Bool: {
      const std::uint8_t* p = a.data<std::uint8_t>() + offset;
      run([p](std::int64_t at) { return Key{p[at] != 0 ? 1u : 0u, kInteger}; });
      return true;
    }
    case value::DType::Float64: {
      const double* p = a.data<double>() + offset;
      run([p](std::int64_t at) {
        const double d = p[at];
        std::int64_t k = 0;
        if (integral_int64(d, k)) return Key{static_cast<std::uint64_t>(k), kInteger};
        if (std::isnan(d)) return Key{0, kNaN};
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return Key{bits, kFloat};
      });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

namespace {

// An element's slot of `width` code points read once, kLongText at a time
// into `first` (the first block, kept) and `piece` (each later one): its
// length (trailing NULs are no part of a numpy text) and the hash of the
// whole slot as read.
struct SlotRead {
  std::size_t length;
  std::uint64_t fingerprint;
};
SlotRead read_slot(const char32_t* slot, std::size_t width, char32_t* first, char32_t* piece) {
  constexpr std::size_t kBlock = HostSet::kLongText;
  value::BytesHash hash(0, width * sizeof(char32_t));
  std::size_t length = 0;
  for (std::size_t at = 0; at < width; at += kBlock) {
    const std::size_t count = std::min(kBlock, width - at);
    char32_t* to = at == 0 ? first : piece;
    std::memcpy(to, slot + at, count * sizeof(char32_t));
    hash.add(reinterpret_cast<const unsigned char*>(to), count * sizeof(char32_t));
    if (const std::size_t used = value::padded_length(to, count); used > 0) length = at + used;
  }
  return {length, hash.finish()};
}

// Each element of a one-dimensional text array as a record of its code
// points, read once: f(i, record, live). Elements of at most kLongText code
// points are read a block's copy at a time (value::PaddedBlocks), and so is
// the text of a wider one that fits in its first block: the record points
// into the copy, valid until f returns, and `live` is null. A longer text
// is left where it lies (a copy would double the caller's data): its record
// points there, with its length and head from the one reading, and `live`
// holds that reading's hash, which a comparison checks its own against.
template <typename F>
void for_each_text(const value::Array& a, F f) {
  const auto width = static_cast<std::size_t>(a.type().width);
  const std::int64_t n = a.length();
  if (width <= HostSet::kLongText) {
    value::PaddedBlocks blocks(a);
    for (std::int64_t at = 0; at < n; at += blocks.per()) {
      const auto count = static_cast<std::size_t>(std::min(blocks.per(), n - at));
      const char32_t* block = blocks.read(at, count);
      for (std::size_t k = 0; k < count; ++k) {
        const TextView text = value::padded_view(block + k * width, width);
        f(at + static_cast<std::int64_t>(k), value::make_host_text(text.data(), text.size(), 2), nullptr);
      }
    }
    return;
  }
  std::vector<char32_t> first(HostSet::kLongText), piece(HostSet::kLongText);
  const char32_t* base = a.data<char32_t>();
  const value::Positions position(a);
  for (std::int64_t i = 0; i < n; ++i) {
    const char32_t* slot = base + static_cast<std::size_t>(position(i)) * width;
    const SlotRead read = read_slot(slot, width, first.data(), piece.data());
    if (read.length <= HostSet::kLongText) {
      f(i, value::make_host_text(first.data(), read.length, 2), nullptr);
      continue;
    }
    const LiveText live{read.fingerprint, width,
                        long_tag(value::make_host_text(first.data(), HostSet::kLongText, 2), read.length)};
    const value::HostText text{
        slot, std::uint64_t{read.length} << 4 | 2,
        value::detail::head_of(reinterpret_cast<const unsigned char*>(first.data()), sizeof(std::uint64_t))};
    f(i, text, &live);
  }
}

// A text of the engine's as a record of its code points.
value::HostText record_of(TextView text) { return value::make_host_text(text.data(), text.size(), 2); }

bool is_text_vector(const value::Array& a) { return a.ndim() == 1 && a.dtype() == value::DType::Str; }

// The host texts of a one-dimensional object array (a caller's column of
// str, missing values among them), else null.
std::shared_ptr<const value::HostTexts> host_text_vector(const value::Array& a) {
  if (a.ndim() != 1 || a.dtype() != value::DType::Object) return nullptr;
  return a.buffer()->host_texts(value::Buffer::Missing::Read);
}

// f(i, record) for each text of a column of host texts, missing(i, value)
// for each missing one.
template <class F, class Missing>
void for_each_host_text(const value::Array& a, const value::HostTexts& texts, F f, Missing missing) {
  const value::Positions position(a);
  for (std::int64_t i = 0, n = a.length(); i < n; ++i) {
    const auto p = static_cast<std::size_t>(position(i));
    const value::HostText& t = texts.texts[p];
    if (t.missing()) missing(i, texts.missing_at(p));
    else f(i, t);
  }
}

// The text's value, for the index by Python hash.
Value text_value(const value::HostText& t) {
  std::vector<char32_t> scratch;
  return Value::str(Text(value::host_text_view(t, scratch)));
}

}  // namespace

void HostSet::insert_items(const value::Array& a) {
  const std::int64_t n = a.length();
  if (!holds_objects_ && is_text_vector(a)) {
    bool kept = false;
    for_each_text(a, [&](std::int64_t, const value::HostText& t, const LiveText* live) {
      if (!texts_.insert(t, live)) return;
      if (live == nullptr) texts_.move_last(copies_.keep(static_cast<const char32_t*>(t.data), t.size()));
      else if (!std::exchange(kept, true)) text_arrays_.push_back(a);
      if (hashed_) hash_member(text_value(t));
    });
    return;
  }
  // A column of host objects read a block at a time: each new member's
  // record points where its str lies, and the str is held.
  if (const std::shared_ptr<const value::HostObjects> objects =
          holds_objects_ || a.ndim() != 1 || a.dtype() != value::DType::Object ? nullptr : a.buffer()->host_objects()) {
    if (!held_) held_ = std::make_shared<value::HeldItems>();
    value::ObjectBlocks blocks(a, *objects);
    std::vector<void*> kept;
    bool read = true;
    for (std::int64_t at = 0; read && at < blocks.size(); at += static_cast<std::int64_t>(value::kHostTextBlock)) {
      read = blocks.read(at);
      kept.clear();
      for (std::size_t j = 0; read && j < blocks.count(); ++j) {
        const value::HostText& t = blocks.record(j);
        if (t.missing()) {
          insert(blocks.missing(j));
        } else if (texts_.insert(t)) {
          kept.push_back(blocks.item(j));
          if (hashed_) hash_member(text_value(t));
        }
      }
      held_->hold(kept.data(), kept.size());
    }
    if (read) return;
  }
  if (const std::shared_ptr<const value::HostTexts> texts = holds_objects_ ? nullptr : host_text_vector(a)) {
    // The records of the new texts kept, pointing where the column's texts lie.
    text_columns_.push_back(texts);
    for_each_host_text(
        a, *texts,
        [&](std::int64_t, const value::HostText& t) {
          if (texts_.insert(t) && hashed_) hash_member(text_value(t));
        },
        [&](std::int64_t, const Value& v) { insert(v); });
    return;
  }
  if (!holds_objects_) {
    const bool typed = for_each_number(a, prefetcher(), [&](std::int64_t i, bool integer, std::optional<std::uint64_t> key) {
      if (key && (integer ? integers_ : floats_).insert(*key) && hashed_) hash_member(a.at(i));
    });
    if (typed) {
      number_sources_.push_back(Value::array(a));
      return;
    }
  }
  for (std::int64_t i = 0; i < n; ++i) insert(a.at(i));
}

bool HostSet::contains_items(const value::Array& a, std::uint8_t* out, bool arrays_decline) const {
  if (!holds_objects_ && is_text_vector(a)) {
    for_each_text(a, [&](std::int64_t i, const value::HostText& t, const LiveText* live) {
      out[i] = texts_.contains(t, live) ? 1 : 0;
    });
    return true;
  }
  // A caller's column, its texts read a block at a time where they lie.
  if (const std::shared_ptr<const value::HostObjects> objects = holds_objects_ ? nullptr : value::objects_in_order(a)) {
    const bool texts = value::for_each_object_text(
        a, *objects, [&](std::size_t i, const value::HostText& t) { out[i] = texts_.contains(t) ? 1 : 0; },
        [&](std::size_t i, const Value& v) { out[i] = contains(v) ? 1 : 0; });
    if (texts) return true;
  }
  if (const std::shared_ptr<const value::HostTexts> texts = holds_objects_ ? nullptr : host_text_vector(a)) {
    for_each_host_text(
        a, *texts, [&](std::int64_t i, const value::HostText& t) { out[i] = texts_.contains(t) ? 1 : 0; },
        [&](std::int64_t i, const Value& v) { out[i] = contains(v) ? 1 : 0; });
    return true;
  }
  if (!holds_objects_) {
    const bool typed = for_each_number(a, prefetcher(), [&](std::int64_t i, bool integer, std::optional<std::uint64_t> key) {
      out[i] = key && (integer ? integers_ : floats_).contains(*key) ? 1 : 0;
    });
    if (typed) return true;
  }
  const std::int64_t n = a.length();
  if (arrays_decline && a.dtype() == value::DType::Object) {
    for (std::int64_t i = 0; i < n; ++i)
      if (a.at(i).is_array()) return false;
  }
  for (std::int64_t i = 0; i < n; ++i) out[i] = contains(a.at(i)) ? 1 : 0;
  return true;
}

HostSet::Place HostSet::place_of(const Value& v, std::uint64_t& key) {
  std::int64_t i = 0;
  double d = 0.0;
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      key = v.as_bool() ? 1 : 0;
      return Place::Integer;
    case Kind::NpInt64:
      key = static_cast<std::uint64_t>(v.as_int64());
      return Place::Integer;
    case Kind::NpUInt64:
      return place_of(value::to_host(v), key);  // beyond int64, as the host int it equals
    case Kind::Int:
      if (!v.is_big_int()) {
        key = static_cast<std::uint64_t>(v.as_int64());
        return Place::Integer;
      } else {
        // A big int equals a float only when the float holds it exactly.
        auto exact = v.as_big_int().to_double();
        if (!exact || value::BigInt::from_double(*exact).compare(v.as_big_int()) != 0) return Place::Other;
        d = *exact;
      }
      break;
    case Kind::Float:
    case Kind::NpFloat64:
      d = v.as_double();
      if (std::isnan(d)) return Place::Nowhere;
      break;
    case Kind::Str:
    case Kind::NpStr:
      return Place::Text;
    default:
      return Place::Other;
  }
  if (integral_int64(d, i)) {
    key = static_cast<std::uint64_t>(i);
    return Place::Integer;
  }
  std::memcpy(&key, &d, sizeof key);
  return Place::Float;
}

bool HostSet::in_others(const Value& v, std::int64_t hash) const {
  auto [first, last] = others_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (host_equal(it->second, v)) return true;
  return false;
}

void HostSet::hash_member(const Value& member) const {
  const Value host = value::to_host(member);
  const std::int64_t hash = host.is_text() ? host_text_hash(host.as_text()) : host_hash(host);
  hashed_->emplace(hash, host);
}

const std::unordered_multimap<std::int64_t, Value>& HostSet::hashed_members() const {
  if (hashed_) return *hashed_;
  hashed_.emplace();
  KeySet integers;
  KeySet floats;
  auto add = [&](const Value& v) {
    std::uint64_t key = 0;
    const Place place = place_of(v, key);
    if (place == Place::Integer ? integers.insert(key) : place == Place::Float && floats.insert(key)) hash_member(v);
  };
  for (const Value& source : number_sources_) {
    if (!source.is_array()) {
      add(source);
      continue;
    }
    const value::Array& a = source.as_array();
    for (std::int64_t i = 0, n = a.length(); i < n; ++i) add(a.at(i));
  }
  for (std::size_t k = 0; k < texts_.size(); ++k) hash_member(text_value(texts_.member(k)));
  return *hashed_;
}

bool HostSet::contains(const Value& v) const {
  std::uint64_t key = 0;
  switch (place_of(v, key)) {
    case Place::Integer:
      return integers_.contains(key) || (holds_objects_ && in_others(v, host_hash(v)));
    case Place::Float:
      return floats_.contains(key) || (holds_objects_ && in_others(v, host_hash(v)));
    case Place::Text:
      return texts_.contains(record_of(v.as_text())) || (holds_objects_ && in_others(v, host_text_hash(v.as_text())));
    case Place::Nowhere:
      return false;
    case Place::Other:
      break;
  }
  if (v.is(Kind::Object)) {
    if (std::optional<Value> frozen = v.as_object().set_lookup_key()) return contains(*frozen);
  }
  // Python's set hashes the key before any comparison: an unhashable key
  // or a failing __hash__ raises even where nothing could match.
  const std::int64_t hash = host_hash(v);
  if (in_others(v, hash)) return true;
  if (!v.is(Kind::Object)) return false;
  // A host object (a Decimal, say) may equal a number or a text held.
  const value::HostObject& object = v.as_object();
  auto [first, last] = hashed_members().equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (object.equals(it->second)) return true;
  return false;
}

bool HostSet::insert(const Value& v) {
  if (contains(v)) return false;
  std::uint64_t key = 0;
  const Place place = place_of(v, key);
  switch (place) {
    case Place::Integer:
    case Place::Float:
      (place == Place::Integer ? integers_ : floats_).insert(key);
      number_sources_.push_back(v);
      if (hashed_) hash_member(v);
      return true;
    case Place::Text:
      texts_.insert(record_of(own_texts_.emplace_back(v.as_text())));
      if (hashed_) hash_member(v);
      return true;
    case Place::Nowhere:
      // NaN equals nothing, not even itself: a new member each time, which
      // no test can find.
      return true;
    case Place::Other:
      break;
  }
  if (v.is(Kind::Object)) holds_objects_ = true;
  const std::int64_t hash = host_hash(v);
  others_.emplace(hash, v);
  return true;
}

namespace {

std::atomic<TextHashHook> text_hash_hook{nullptr};

}  // namespace

void set_text_hash_hook(TextHashHook hook) { text_hash_hook.store(hook); }

std::int64_t host_text_hash(std::u32string_view text) {
  if (TextHashHook hook = text_hash_hook.load()) return hook(text);
  return static_cast<std::int64_t>(std::hash<std::u32string_view>{}(text));
}

std::int64_t host_hash(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return 0x5bd1e995;
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1 : 0;
    case Kind::Int:
      return v.is_big_int() ? v.as_big_int().python_hash() : hash_int64(v.as_int64());
    case Kind::NpInt64:
      return hash_int64(v.as_int64());
    case Kind::NpUInt64:
      return host_hash(value::to_host(v));
    case Kind::Float:
    case Kind::NpFloat64:
      // NaN never equals anything, so any hash will do.
      return std::isnan(v.as_double()) ? 0 : hash_double(v.as_double());
    case Kind::Str:
    case Kind::NpStr:
      return static_cast<std::int64_t>(std::hash<Text>{}(v.as_text()));
    case Kind::Date:
    case Kind::DateTime:
      // By the moment, as they compare: a date and the date-time at its
      // midnight are one key.
      return *date_moment(v) * 31 + 1;
    case Kind::Time:
      return v.as_time().micros * 31 + 3;
    case Kind::Object:
      return v.as_object().hash();
    case Kind::Array:
      throw Error(ErrorKind::Type, "unhashable type: 'numpy.ndarray'");
  }
  return 0;
}

}  // namespace expr::host
