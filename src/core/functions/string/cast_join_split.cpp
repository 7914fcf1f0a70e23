// Casting to text, dropping what is no text, joining and splitting.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "functions/string/arguments.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "common/host_lock.hpp"
#include "value/built.hpp"
#include "value/compact_text.hpp"
#include "value/format.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"
#include "value/infer.hpp"
#include "value/padded_blocks.hpp"
#include "value/padded_text.hpp"
#include "value/piece_arrays.hpp"

namespace expr::functions::strings {

namespace {

// numpy.array(list of texts): a text array as wide as the longest; the empty
// list gives float64.
Value text_list_array(const std::vector<Text>& texts) {
  std::vector<Value> values;
  values.reserve(texts.size());
  for (const Text& t : texts) values.push_back(Value::str(t));
  return Value::array(value::array_from_values(values));
}

[[noreturn]] void not_iterable(const Value& v) {
  throw Error(ErrorKind::Type, "'" + value::type_name(v) + "' object is not iterable");
}

// Python's str.split(separator, max_split): piece(view) for each piece of
// `s` in order. No separator cuts at runs of whitespace, and gives no piece
// of a text that is all whitespace.
template <class Piece>
void cut_text(TextView s, const Text* separator, std::int64_t max_split, Piece&& piece) {
  std::int64_t remaining = max_split < 0 ? std::numeric_limits<std::int64_t>::max() : max_split;
  const std::size_t n = s.size();
  if (separator == nullptr) {
    std::size_t i = 0;
    while (remaining-- > 0) {
      while (i < n && is_space_char(s[i])) ++i;
      if (i == n) break;
      const std::size_t j = i++;
      while (i < n && !is_space_char(s[i])) ++i;
      piece(s.substr(j, i - j));
    }
    while (i < n && is_space_char(s[i])) ++i;
    if (i < n) piece(s.substr(i));
    return;
  }
  const TextView sep(*separator);
  std::size_t from = 0;
  for (std::size_t at; remaining > 0 && (at = value::find_text(s, sep, from)) != TextView::npos; --remaining) {
    piece(s.substr(from, at - from));
    from = at + sep.size();
  }
  piece(s.substr(from));
}

// The pieces of one text: their count and numpy's width for them (the
// longest, at least 1).
struct Cut {
  std::int64_t count = 0;
  std::int64_t width = 0;
};

Cut measure_cut(TextView s, const Text* separator, std::int64_t max_split) {
  Cut cut;
  cut_text(s, separator, max_split, [&](TextView piece) {
    ++cut.count;
    cut.width = std::max(cut.width, static_cast<std::int64_t>(piece.size()));
  });
  if (cut.count > 0) cut.width = std::max<std::int64_t>(cut.width, 1);
  value::check_text_width(cut.width);
  return cut;
}

// Writes the pieces of `s` into the room `cut` measured for them at `out`,
// `cut.width` code points each, NUL padded, and answers whether they are the
// pieces measured: a caller's text may have changed since it was measured
// (another thread writing its array while the lock was given up), so no
// piece is written past the room, and what the pieces no longer fill is NUL.
bool lay_out_cut(TextView s, const Text* separator, std::int64_t max_split, const Cut& cut, char32_t* out) {
  const auto width = static_cast<std::size_t>(cut.width);
  char32_t* const end = out + static_cast<std::size_t>(cut.count) * width;
  Cut met;
  cut_text(s, separator, max_split, [&](TextView piece) {
    ++met.count;
    met.width = std::max(met.width, static_cast<std::int64_t>(piece.size()));
    if (out == end) return;
    const std::size_t n = std::min(piece.size(), width);
    std::copy_n(piece.begin(), n, out);
    std::fill(out + n, out + width, U'\0');
    out += width;
  });
  std::fill(out, end, U'\0');
  return met.count == cut.count && (met.count == 0 || std::max<std::int64_t>(met.width, 1) == cut.width);
}

// The piece array of one text: numpy.array of its pieces (float64 where
// there are none).
Array cut_array(TextView s, const Text* separator, std::int64_t max_split) {
  const Cut cut = measure_cut(s, separator, max_split);
  if (cut.count == 0) return Array();
  check_built(cut.count, cut.width);
  Array out = Array::unset(ElementType::str(static_cast<std::int32_t>(cut.width)), value::Shape::vector(cut.count));
  // One reading of our own text, or of a caller's str, which never changes.
  lay_out_cut(s, separator, max_split, cut, out.mutable_data<char32_t>());
  return out;
}

// The texts of a one-dimensional array as cast_string with the empty
// default makes them (None the empty text, a number its str()), read where
// they lie: a text array's elements, a caller's column of texts (None and
// numbers among them) a block at a time, a column of host texts.
class SourceTexts {
 public:
  explicit SourceTexts(const Array& a) : array_(&a) {
    if (a.dtype() != value::DType::Object) return;
    objects_ = value::objects_in_order(a);
    if (!objects_) texts_ = a.buffer()->host_texts(value::Buffer::Missing::Read);
  }

  // Whether the texts are read in place: else the array must be cast first.
  bool readable() const { return array_->dtype() == value::DType::Str || objects_ || texts_; }
  // Whether the host's lock may be given up while they are read: a text
  // array, which another thread may write meanwhile in any case.
  bool without_host() const { return array_->dtype() == value::DType::Str; }
  const Array& array() const { return *array_; }

  // f(k, text) for each element k in order; false, part of them read, where
  // an element of a caller's column is neither a text nor a missing value.
  // `guess`: as each_units'.
  template <class F>
  bool each(F&& f, bool guess = false) {
    return each_units(
        [&](std::int64_t k, const void* data, std::size_t size, std::size_t, unsigned unit) {
          if (unit == 2) {
            f(k, TextView(static_cast<const char32_t*>(data), size));
            return;
          }
          if (scratch_.size() < size) scratch_.resize(size);
          value::detail::with_units(data, unit, [&](const auto* p) { std::copy(p, p + size, scratch_.data()); });
          f(k, TextView(scratch_.data(), size));
        },
        guess);
  }

  // The same, each text as its units: f(k, data, size, slot, unit), unit the
  // log2 of the bytes per code point (a host text's own: 0, 1 or 2), slot
  // the units that may be read at data, NUL past size (a text array's width:
  // a loop over it has no branch on each length). A text array's elements
  // are read from a copy of a block of them (value::PaddedBlocks), its
  // length found in the copy: f reads one state of each, whatever another
  // thread writes; a host text where it lies (a str does not change).
  // `guess`: where they lie, for a measure that a later reading checks.
  template <class F>
  bool each_units(F&& f, bool guess = false) {
    const value::Positions position(*array_);
    const std::int64_t n = array_->size();
    if (array_->dtype() == value::DType::Str && guess) {
      const auto width = static_cast<std::size_t>(array_->type().width);
      const char32_t* data = array_->data<char32_t>();
      for (std::int64_t k = 0; k < n; ++k) {
        const char32_t* p = data + static_cast<std::size_t>(position(k)) * width;
        f(k, p, value::padded_length(p, width), width, 2u);
      }
      return true;
    }
    if (array_->dtype() == value::DType::Str) {
      value::PaddedBlocks blocks(*array_);
      const std::size_t width = blocks.width();
      for (std::int64_t at = 0; at < n; at += blocks.per()) {
        const auto count = static_cast<std::size_t>(std::min(blocks.per(), n - at));
        const char32_t* block = blocks.read(at, count);
        for (std::size_t j = 0; j < count; ++j) {
          blocks.ahead(at + blocks.per() + static_cast<std::int64_t>(j));
          const char32_t* p = block + j * width;
          f(at + static_cast<std::int64_t>(j), p, value::padded_length(p, width), width, 2u);
        }
      }
      return true;
    }
    if (objects_)
      return value::for_each_object_text(
          *array_, *objects_,
          [&](std::size_t k, const value::HostText& t) { record(static_cast<std::int64_t>(k), t, f); },
          [&](std::size_t k, const Value& missing) {
            const TextView text = missing_text(missing);
            f(static_cast<std::int64_t>(k), text.data(), text.size(), text.size(), 2u);
          });
    for (std::int64_t k = 0; k < n; ++k) {
      const auto p = static_cast<std::size_t>(position(k));
      const value::HostText& t = texts_->texts[p];
      if (t.missing() && texts_->missing_at(p).is_none()) f(k, nullptr, 0, 0, 2u);
      else record(k, t, f);
    }
    return true;
  }

 private:
  // A host text's units, trailing NULs no part of it (as in the text array
  // numpy makes).
  template <class F>
  static void record(std::int64_t k, const value::HostText& t, F& f) {
    const std::size_t size = value::host_text_length(t);
    f(k, t.data, size, size, t.unit());
  }

  // A missing value's text as the text array makes it (value::item_text).
  TextView missing_text(const Value& missing) {
    if (missing.is_none()) return {};
    made_ = value::item_text(missing);
    return made_;
  }

  const Array* array_;
  std::shared_ptr<const value::HostObjects> objects_;
  std::shared_ptr<const value::HostTexts> texts_;
  std::vector<char32_t> scratch_;
  Text made_;
};

// The split of every text of `source`: each element's pieces measured (a
// text array's where they lie: a guess), the store for all of them taken
// from the claim at its exact size, then the pieces written into it from one
// reading of each element, checked against the measure as they are written.
// Null where an element of a caller's column is no text: the column must be
// cast first.
std::shared_ptr<value::PieceArrays> cut_column(SourceTexts& source, std::int64_t n, const Text* separator,
                                               std::int64_t max_split) {
  auto pieces = std::make_shared<value::PieceArrays>();
  pieces->entries.resize(static_cast<std::size_t>(n));
  value::PieceArrays::Entry* entries = pieces->entries.data();
  std::int64_t total = 0;
  {
    const HostUnlocked unlocked(source.without_host() ? n : 0);
    const bool read = source.each(
        [&](std::int64_t k, TextView s) {
          const Cut cut = measure_cut(s, separator, max_split);
          total = value::add_bytes(total, value::multiply_bytes(cut.count, cut.width));
          entries[k] = {total, cut.count};
        },
        true);
    if (!read) return nullptr;
  }
  value::check_built(total, sizeof(char32_t));
  pieces->store = value::Buffer::allocate(ElementType::str(1), total, false);
  char32_t* store = static_cast<char32_t*>(pieces->store->mutable_data());
  const HostUnlocked unlocked(source.without_host() ? n : 0);
  // A text measured otherwise than it reads now (another thread wrote the
  // caller's text array meanwhile) is cut from no state of the column: the
  // whole is cut again from a copy.
  bool same = true;
  source.each([&](std::int64_t k, TextView s) {
    const auto i = static_cast<std::size_t>(k);
    if (same)
      same = lay_out_cut(s, separator, max_split, {entries[i].count, pieces->width(i)}, store + pieces->begin(i));
  });
  if (same) return pieces;
  pieces.reset();
  const Array copy = source.array().copy();
  SourceTexts again(copy);
  return cut_column(again, n, separator, max_split);
}

// A separator or limit whose cast runs no host code, and so cannot fail
// where the source's cast would fail first.
bool plain_argument(const Value& v) { return !v.is_array() && !v.is(Kind::Object); }

std::int64_t split_limit(const Value& max_split) {
  Value n = cast_int(max_split, Value::integer(std::int64_t{-1}));
  if (!n.is_big_int()) return n.as_int64();
  return n.as_big_int().sign() < 0 ? -1 : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

const Signature k_cast_string("func_cast_string", {"value", {"default", Value()}});
Value func_cast_string(const Arguments& a) {
  // numpy's text scalar of a text.
  if (a[0].is_text()) return Value::np_str(a[0].as_text());
  return cast_to_text(a[0], a[1]);
}

Value cast_to_text(const Value& value, const Value& default_value) {
  // A text is its own text form where the module cuts or searches it: unlike
  // numpy's text scalar, it keeps trailing NULs.
  if (value.is_text()) return value;
  const Value args[] = {value};
  // The routine is numpy.array: the text array itself.
  return string_vectorize([](std::span<const Value> in) { return in[0]; }, default_value, args);
}

namespace {

// drop_nas of a column of host objects, read where they lie: the texts
// counted and measured in one pass, laid out in a second, the host's lock
// held throughout. nullopt where an element is another object.
std::optional<Value> kept_object_texts(const value::Array& x, const value::HostObjects& objects) {
  std::size_t count = 0, longest = 1;
  const bool read = value::for_each_object_text(
      x, objects,
      [&](std::size_t, const value::HostText& t) {
        ++count;
        longest = std::max(longest, t.size());
      },
      [](std::size_t, const Value&) {});
  if (!read) return std::nullopt;
  if (count == 0) return Value::array(Array());
  check_built(static_cast<std::int64_t>(count), static_cast<std::int64_t>(longest));
  Array out = Array::unset(ElementType::str(static_cast<std::int32_t>(longest)),
                           value::Shape::vector(static_cast<std::int64_t>(count)));
  char32_t* slot = out.mutable_data<char32_t>();
  std::size_t made = 0;
  value::for_each_object_text(
      x, objects,
      [&](std::size_t, const value::HostText& t) {
        if (made++ == count || t.size() > longest) throw std::logic_error("a column changed while the lock was held");
        value::widen_host_text(t, slot);
        std::fill(slot + t.size(), slot + longest, U'\0');
        slot += longest;
      },
      [](std::size_t, const Value&) {});
  return Value::array(std::move(out));
}

}  // namespace

const Signature k_drop_nas("func_drop_nas", {"arr"});
Value func_drop_nas(const Arguments& a) {
  const Value& arr = a[0];
  std::vector<Text> kept;
  if (arr.is_array() && arr.as_array().ndim() == 1 && arr.as_array().dtype() == value::DType::Object)
    if (const std::shared_ptr<const value::HostObjects> objects = arr.as_array().buffer()->host_objects())
      if (std::optional<Value> texts = kept_object_texts(arr.as_array(), *objects)) return *std::move(texts);
  if (arr.is_array()) {
    const value::Array& x = arr.as_array();
    if (x.ndim() == 1)
      for (std::int64_t i = 0; i < x.length(); ++i) {
        Value item = x.at(i);
        if (item.is_text()) kept.push_back(item.as_text());
      }
  } else if (const HostSequence* seq = as_sequence(arr)) {
    for (const auto& item : seq->items())
      if (!item.is_list && item.value.is_text()) kept.push_back(item.value.as_text());
  } else if (arr.is_text()) {
    for (char32_t c : arr.as_text()) kept.emplace_back(1, c);
  } else {
    not_iterable(arr);
  }
  return text_list_array(kept);
}

namespace {

// What one pass writing the joined texts read: the code points it wrote,
// their OR, and whether all of them fitted the room.
struct Joined {
  std::size_t size = 0;
  char32_t bits = 0;
  bool fits = true;
};

// Host texts (strs, which never change, read under the lock) joined by `d`
// at out as Units: they are what was measured, so copied alone, the kind
// that of the measure's OR. Whether they filled the room exactly.
template <class Unit>
[[gnu::noinline]] bool copy_joined(SourceTexts& source, TextView d, Unit* out, std::size_t room) {
  const auto unit = [](auto c) { return static_cast<Unit>(c); };
  std::size_t at = 0;
  source.each_units([&](std::int64_t k, const void* data, std::size_t size, std::size_t, unsigned width) {
    if (at + size + (k > 0 ? d.size() : 0) > room) throw std::logic_error("a str changed while the lock was held");
    if (k > 0) at = static_cast<std::size_t>(std::transform(d.begin(), d.end(), out + at, unit) - out);
    value::detail::with_units(data, width, [&](const auto* p) { std::transform(p, p + size, out + at, unit); });
    at += size;
  });
  return at == room;
}

// The texts of a text array joined by `d`, written at out as Units (at most
// `room` of them). A caller's text array may have changed since it was
// measured (another thread writes it, lock or no lock): each text is read
// once here (SourceTexts::each_units), copied and ORed in one loop, so the
// caller decides from what this pass read whether the room was the text's.
// A text's whole slot is copied where there is room for it: what follows it
// is written over by the next.
template <class Unit>
[[gnu::noinline]] Joined write_joined(SourceTexts& source, TextView d, Unit* out, std::size_t room) {
  const auto unit = [](auto c) { return static_cast<Unit>(c); };
  const char32_t between = value::text_bits(d);
  Joined w;
  source.each_units([&](std::int64_t k, const void* data, std::size_t size, std::size_t slot, unsigned width) {
    if (!w.fits) return;
    if (k > 0) {
      if (d.size() > room - w.size) {
        w.fits = false;
        return;
      }
      w.size = static_cast<std::size_t>(std::transform(d.begin(), d.end(), out + w.size, unit) - out);
      w.bits |= between;
    }
    const std::size_t copied = std::min(slot, room - w.size);
    if (size > copied) {
      w.fits = false;
      return;
    }
    Unit* const at = out + w.size;
    value::detail::with_units(data, width, [&](const auto* p) {
      std::remove_cvref_t<decltype(*p)> read = 0;
      for (std::size_t i = 0; i < copied; ++i) {
        read |= p[i];
        at[i] = unit(p[i]);
      }
      w.bits |= read;
      w.fits = sizeof(Unit) == 4 || read <= std::numeric_limits<Unit>::max();
    });
    w.size += size;
  });
  w.fits = w.fits && w.size == room;
  return w;
}

// The joined texts read once into a text that grows: where a caller's
// column changed between the measure and the writing.
Text joined_once(SourceTexts& source, TextView d) {
  Text out;
  source.each([&](std::int64_t k, TextView s) {
    if (k > 0) out += d;
    check_grown(static_cast<std::int64_t>(out.size() + s.size()));
    out += s;
  });
  return out;
}

// join of a column read where it lies: the joined text measured first (its
// length and the OR of its code points), then made once at the narrowest
// unit they fit, as the str it becomes (at 4 bytes a code point it took four
// times that str), its kind that of what was written. Where the writing read
// other texts than the measure (another thread wrote the column), they are
// joined again from one reading. nullopt where an element is neither a text
// nor missing.
std::optional<Value> joined_column(SourceTexts& source, TextView d) {
  std::int64_t total = 0;
  char32_t bits = 0;
  const char32_t between = value::text_bits(d);
  if (!source.each_units([&](std::int64_t k, const void* data, std::size_t size, std::size_t slot, unsigned unit) {
        total = value::add_bytes(total, static_cast<std::int64_t>(size + (k > 0 ? d.size() : 0)));
        bits |= value::units_bits(data, slot, unit) | (k > 0 ? between : 0);
      }, true))
    return std::nullopt;
  const auto room = static_cast<std::size_t>(total);
  // A text array's writing tells what it read; host texts are what was measured.
  const auto write = [&](auto* out) {
    if (source.without_host()) return write_joined(source, d, out, room);
    return Joined{room, bits, copy_joined(source, d, out, room)};
  };
  if (bits >= 0x10000) {
    check_grown(total);
    Text out(room, U'\0');
    if (write(out.data()).fits) return Value::str(std::move(out));
  } else {
    auto out = std::make_shared<value::CompactText>(room, bits);
    const Joined w = out->unit() == 0 ? write(static_cast<std::uint8_t*>(out->mutable_data()))
                                      : write(static_cast<std::uint16_t*>(out->mutable_data()));
    if (w.fits && out->written(w.bits)) return Value::str(std::shared_ptr<const value::CompactText>(std::move(out)));
  }
  return Value::str(joined_once(source, d));
}

}  // namespace

const Signature k_join("func_join", {"arr", {"delimiter", Value::str(U" ")}});
Value func_join(const Arguments& a) {
  // A column read where it lies (as the cast with the empty default makes
  // its texts).
  if (a[0].is_array() && a[0].as_array().ndim() == 1 && plain_argument(a[1])) {
    SourceTexts source(a[0].as_array());
    const Value delimiter = source.readable() ? cast_to_text(a[1], Value::str(Text())) : Value();
    if (delimiter.is_text())
      if (std::optional<Value> joined = joined_column(source, delimiter.as_text())) return *std::move(joined);
  }
  const Value items = cast_to_text(a[0], Value::str(Text()));
  const Value delimiter = cast_to_text(a[1], Value::str(Text()));
  if (delimiter.is_array()) throw Error(ErrorKind::Attribute, "'numpy.ndarray' object has no attribute 'join'");
  const Text& d = delimiter.as_text();
  Text out;
  if (items.is_text()) {
    const Text& s = items.as_text();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i > 0) out += d;
      out.push_back(s[i]);
    }
    return Value::str(std::move(out));
  }
  const value::Array& x = items.as_array();
  if (x.ndim() != 1 && x.length() > 0)
    throw Error(ErrorKind::Type, "sequence item 0: expected str instance, numpy.ndarray found");
  for (std::int64_t i = 0; i < x.size(); ++i) {
    if (i > 0) out += d;
    out += x.text_at(x.position(i));
    check_grown(static_cast<std::int64_t>(out.size()));
  }
  return Value::str(std::move(out));
}

const Signature k_split("func_split", {"source_string", {"separator", Value()},
                                      {"max_split", Value::integer(std::int64_t{-1})}});
Value func_split(const Arguments& a) {
  // The texts of a column are cut where they lie: cast_string's text array
  // of them is made only where they are other objects, or where the cast of
  // a later argument may fail (the source's cast comes first).
  std::optional<SourceTexts> in_place;
  if (a[0].is_array() && a[0].as_array().ndim() == 1 && plain_argument(a[1]) && plain_argument(a[2])) {
    in_place.emplace(a[0].as_array());
    if (!in_place->readable()) in_place.reset();
  }
  const Value source = in_place ? a[0] : cast_to_text(a[0], Value::str(Text()));
  const Value separator = cast_string(a[1]);
  const std::int64_t limit = split_limit(a[2]);
  const Text* sep = separator.is_none() ? nullptr : &separator.as_text();
  const bool refused = sep != nullptr && sep->empty();
  if (!source.is_array()) {
    if (refused) throw Error(ErrorKind::Value, "empty separator");
    return Value::array(cut_array(source.as_text(), sep, limit));
  }
  const value::Array& x = source.as_array();
  if (x.ndim() != 1 && x.length() > 0)
    throw Error(ErrorKind::Attribute, "'numpy.ndarray' object has no attribute 'split'");
  if (x.length() == 0) return Value::array(value::Array::zeros(ElementType::object(), value::Shape::vector(0)));
  Value cast;
  if (!in_place) in_place.emplace(x);
  std::shared_ptr<value::PieceArrays> pieces;
  // The first cut refuses an empty separator, after every cast.
  if (!refused) pieces = cut_column(*in_place, x.size(), sep, limit);
  else if (in_place->each([](std::int64_t, TextView) {})) throw Error(ErrorKind::Value, "empty separator");
  if (!pieces) {
    // A caller's column of other objects than texts: their text array.
    cast = cast_to_text(source, Value::str(Text()));
    if (refused) throw Error(ErrorKind::Value, "empty separator");
    in_place.emplace(cast.as_array());
    pieces = cut_column(*in_place, x.size(), sep, limit);
  }
  return Value::array(Array::of_piece_arrays(std::move(pieces)));
}

}  // namespace expr::functions::strings
