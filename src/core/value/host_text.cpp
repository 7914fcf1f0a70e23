/*
 * Builds object columns of host texts by copying records out of other such columns and adding new
 * texts, and also hashes, compares and reads back single elements. A HostTextsBuilder is made for
 * an exact count and filled by take, take_run, put and join, in element order, then finished once
 * with exactly that many elements. Each element's origin (source column and position) is noted
 * either as runs or as one value per element, so the caller's own objects can be handed back. The
 * Keep, passed to the column's owner, holds the source columns, the made texts and the joined code
 * units that the records point into.
 */
#include "value/host_text.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "value/array.hpp"
#include "value/format.hpp"
#include "value/host_objects.hpp"

namespace expr::value {

// What a built column's records point into: the columns its elements came
// from, and the texts of its new elements (a deque: they never move).
struct HostTextsBuilder::Keep {
  // Records taken from these columns may point into their storage, so the columns stay alive as
  // long as the result does.
  std::vector<std::shared_ptr<const HostTexts>> sources;
  std::deque<Text> texts;
  UnitBlocks joined;  // code units of joined texts
};

// Opens a new block of 4 MiB, or of exactly `bytes` when that is larger, and hands out its start.
// Whatever was left in the previous block is not used again. Example: asking for 10 bytes when the
// current block is full opens a 4 MiB block and sets used_ to 10.
unsigned char* UnitBlocks::grow(std::size_t bytes) {
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  const std::size_t room = std::max(bytes, kBlock);
  blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(room));
  advise_huge_pages(blocks_.back().get(), room);
  room_ = room;
  used_ = bytes;
  return blocks_.back().get();
}

namespace {

// The code points of `from` written at `to` as units of 2^wide bytes (as
// wide as from's or wider, or narrower where every code point fits).
void widen(const HostText& from, unsigned wide, unsigned char* to) {
  const std::size_t n = from.size();
  // Same width: the bytes are copied as they lie, a short text's possibly from its own head.
  if (from.unit() == wide) {
    std::memcpy(to, from.data, n << wide);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = host_text_at(from, i);
    // The casts keep only the low bytes. The callers choose a width that holds every code point:
    // join only widens, and kept picks the narrowest unit that holds all of them.
    if (wide == 0) {
      to[i] = static_cast<unsigned char>(c);
    } else if (wide == 1) {
      const auto u = static_cast<std::uint16_t>(c);
      std::memcpy(to + 2 * i, &u, 2);
    } else {
      const auto u = static_cast<std::uint32_t>(c);
      std::memcpy(to + 4 * i, &u, 4);
    }
  }
}

}  // namespace

// Example: one-byte "ab" joined with a three-unit two-byte text gives 5 units of 2 bytes (10
// bytes), with b written 2<<1 = 4 bytes in. The origin -1 marks a text made here.
void HostTextsBuilder::join(const HostText& a, const HostText& b) {
  const unsigned unit = std::max(a.unit(), b.unit());
  const std::size_t n = a.size() + b.size();
  unsigned char* to = keep_->joined.allocate(std::max<std::size_t>(n << unit, 1), unit);
  widen(a, unit, to);
  widen(b, unit, to + (a.size() << unit));
  push(make_host_text(to, n, unit), nullptr, -1);
}

// Example: a widest code point of 0x3B1 gives unit 1. `t` is wrapped as a four-byte host text so
// that widen can narrow it.
HostText HostTextsBuilder::kept(TextView t) {
  char32_t widest = 0;
  for (char32_t c : t) widest = std::max(widest, c);
  const unsigned unit = widest < 0x100 ? 0 : widest < 0x10000 ? 1 : 2;
  const HostText wide = make_host_text(t.data(), t.size(), 2);
  unsigned char* to = keep_->joined.allocate(std::max<std::size_t>(t.size() << unit, 1), unit);
  widen(wide, unit, to);
  return make_host_text(to, t.size(), unit);
}

HostTextsBuilder::HostTextsBuilder(std::size_t count)
    : count_(count), out_(std::make_shared<HostTexts>()), keep_(std::make_shared<Keep>()) {
  out_->texts.reserve(count);
}

bool HostTextsBuilder::holds(const Value& v) { return v.is(Kind::Str) || v.is_none() || v.is(Kind::Float); }

std::size_t HostTextsBuilder::made(const Value& v) {
  if (!holds(v)) throw std::logic_error("a host text column given an element that is no text nor missing");
  // None or a float is a missing element. Its record carries its str() text flagged kMissing, and
  // its value is kept for put.
  const bool missing = !v.is(Kind::Str);
  // A deque never moves earlier texts, so records already in made_ stay valid.
  const Text& text = keep_->texts.emplace_back(missing ? str(v) : v.as_text());
  made_.push_back({make_host_text(text.data(), text.size(), 2, missing ? HostText::kMissing : 0), missing, v});
  return made_.size() - 1;
}

void HostTextsBuilder::push(const HostText& record, const HostText* own_head, std::int64_t origin) {
  // texts was reserved to count_. Growing past it would reallocate the vector and move records
  // that point at their own heads.
  if (out_->texts.size() == count_) throw std::logic_error("a host text column built past its count");
  HostText& r = out_->texts.emplace_back(record);
  // The source record read from its own head, so the copy is pointed at its own head instead of
  // the source's.
  if (own_head != nullptr && record.data == &own_head->head) r.data = &r.head;  // read from its own head: from the copy's now
  note_origin(origin);
}

void HostTextsBuilder::note_origin(std::int64_t origin) {
  auto& runs = out_->runs;
  const std::size_t p = out_->texts.size() - 1;
  if (!out_->origins.empty()) {
    out_->origins.push_back(origin);
    return;
  }
  // The first element always starts a run. After that, an element continues the run when it is
  // made here after another made text, or when it comes from the next position of the same source.
  const bool follows = !runs.empty() && (origin < 0 ? last_origin_ < 0 : last_origin_ >= 0 && origin == last_origin_ + 1 &&
                                         HostTexts::origin_source(origin) == HostTexts::origin_source(last_origin_));
  last_origin_ = origin;
  if (follows) return;
  // Runs while they are few (a column moved whole or in pieces); one origin
  // per element once they are not.
  if (runs.size() < 16 + count_ / 64) {
    runs.push_back({p, origin});
    return;
  }
  std::vector<std::int64_t> origins;
  origins.reserve(count_);
  // These are read from the runs while they still cover every earlier element, which is why the
  // runs are cleared only afterwards.
  for (std::size_t q = 0; q < p; ++q) origins.push_back(out_->origin_at(q));  // from the runs
  origins.push_back(origin);
  out_->origins = std::move(origins);
  runs.clear();
  runs.shrink_to_fit();
}

void HostTextsBuilder::take(const std::shared_ptr<const HostTexts>& column, std::size_t position) {
  // Per-column lookups are redone only when the column differs from the last one, so take_run
  // skips them.
  if (column.get() != last_) {
    last_ = column.get();
    out_->subclassed = out_->subclassed || column->subclassed;
    if (std::find(keep_->sources.begin(), keep_->sources.end(), column) == keep_->sources.end())
      keep_->sources.push_back(column);
    // The caller's columns whose objects the elements are: the column
    // itself, or those its own elements came from.
    auto place = [&](const std::shared_ptr<const HostTexts>& caller) -> std::int64_t {
      if (caller->objects == nullptr) return -1;
      auto& sources = out_->sources;
      const auto at = std::find(sources.begin(), sources.end(), caller);
      if (at != sources.end()) return at - sources.begin();
      // A source index must fit above the 40 position bits of a signed 64-bit origin. Past that
      // limit the element gets no origin.
      if (sources.size() >= (std::size_t{1} << (63 - HostTexts::kSourceShift))) return -1;
      sources.push_back(caller);
      return static_cast<std::int64_t>(sources.size() - 1);
    };
    last_sources_.clear();
    // A moved column's sources are mapped in its own order, so an origin's source index from it
    // translates by indexing last_sources_.
    if (!column->moved()) last_sources_.push_back(place(column));
    else for (const auto& caller : column->sources) last_sources_.push_back(place(caller));
  }
  const HostText& record = column->texts[position];
  std::int64_t origin = -1;
  if (!column->moved()) {
    // Positions of 2^40 or more cannot be encoded and get no origin.
    if (last_sources_[0] >= 0 && position < (std::size_t{1} << HostTexts::kSourceShift))
      origin = HostTexts::origin(static_cast<std::size_t>(last_sources_[0]), position);
  } else if (const std::int64_t from = column->origin_at(position); from >= 0) {
    const std::int64_t source = last_sources_[HostTexts::origin_source(from)];
    if (source >= 0) origin = HostTexts::origin(static_cast<std::size_t>(source), HostTexts::origin_position(from));
  }
  push(record, &record, origin);
  // Positions only grow, so missing stays in ascending order, which missing_at's lower_bound
  // needs.
  if (record.missing()) out_->missing.emplace_back(out_->texts.size() - 1, column->missing_at(position));
}

void HostTextsBuilder::take_run(const std::shared_ptr<const HostTexts>& column, std::size_t first, std::size_t last) {
  for (std::size_t p = first; p < last; ++p) take(column, p);
}

void HostTextsBuilder::put(std::size_t made) {
  // at() throws on an index that made never returned.
  const Made& m = made_.at(made);
  push(m.record, nullptr, -1);
  if (m.missing) out_->missing.emplace_back(out_->texts.size() - 1, m.value);
}

std::shared_ptr<const HostTexts> HostTextsBuilder::finish() {
  // Call this once. The column's owner keeps the Keep, and with it every storage its records point
  // into.
  if (out_->texts.size() != count_) throw std::logic_error("a host text column built short of its count");
  out_->owner = keep_;
  return std::move(out_);
}

namespace detail {

int compare_across_widths(const HostText& a, const HostText& b) {
  return with_units(a.data, a.unit(), [&](const auto* p) {
    return with_units(b.data, b.unit(), [&](const auto* q) { return compare_units(p, a.size(), q, b.size()); });
  });
}

namespace {

// The code points at u, each narrowed to 2^Narrow bytes (which hold them),
// fed a word at a time as the bytes of a host text of that width would be.
template <unsigned Narrow, class Unit>
void add_narrowed(BytesHash& h, const Unit* u, std::size_t n) {
  // One word holds 8 one-byte units or 4 two-byte units.
  constexpr std::size_t per = 8 >> Narrow;
  auto word_of = [&](std::size_t at, std::size_t m) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < m; ++k) {
      if constexpr (Narrow == 0) {
        word |= std::uint64_t{static_cast<std::uint8_t>(u[at + k])} << 8 * k;
      } else {
        auto v = static_cast<std::uint16_t>(u[at + k]);
        // The swap makes the word equal to what load_low_first reads from two-byte units kept in
        // native order.
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
        word |= std::uint64_t{v} << 16 * k;
      }
    }
    return word;
  };
  std::size_t at = 0;
  for (; at + per <= n; at += per) h.word(word_of(at, per));
  // The last partial word is zero past the end, as head_of gives it.
  if (at < n) h.word(word_of(at, n - at));
}

}  // namespace

// The seed is the narrowest unit and the length is counted in bytes at that unit, so the hash
// matches that text stored narrowest. Example: a two-byte "ab" hashes like a one-byte "ab", with
// seed 0 and 2 bytes.
std::uint64_t wide_code_point_hash(const HostText& t) {
  const std::size_t n = t.size();
  const char32_t bits = host_text_bits(t);
  const unsigned unit = bits < 0x100 ? 0 : bits < 0x10000 ? 1 : 2;
  BytesHash h(unit, n << unit);
  if (unit == t.unit()) h.add(t);
  else if (t.unit() == 1) {
    add_narrowed<0>(h, static_cast<const std::uint16_t*>(t.data), n);
  } else if (unit == 0) {
    add_narrowed<0>(h, static_cast<const char32_t*>(t.data), n);
  } else {
    add_narrowed<1>(h, static_cast<const char32_t*>(t.data), n);
  }
  return h.finish();
}

}  // namespace detail

// Not missing and without a hook result: the code points are widened to four bytes through scratch
// and copied into a new Text.
Value host_text_value(const HostTexts& texts, std::size_t p) {
  const HostText& t = texts.texts[p];
  if (t.missing()) return texts.missing_at(p);
  if (texts.subclassed && host_objects_hooks().text_value != nullptr)
    if (std::optional<Value> kept = host_objects_hooks().text_value(texts, p)) return *std::move(kept);
  std::vector<char32_t> scratch;
  return Value::str(Text(host_text_view(t, scratch)));
}

}  // namespace expr::value
