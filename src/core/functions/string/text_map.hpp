#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "common/text.hpp"
#include "functions/string/gathered_texts.hpp"
#include "host/external.hpp"
#include "value/array.hpp"
#include "value/format.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"
#include "value/packed.hpp"
#include "value/padded_blocks.hpp"
#include "value/padded_text.hpp"
#include "value/value.hpp"

// The numpy.char routines' loop: one text function applied to every element
// of a text array (or to a numpy text scalar), the results laid out as numpy
// lays them out.
namespace expr::functions::strings {

using value::Array;
using value::ElementType;
using value::Kind;
using value::Value;

// The width of a text result: the longest result (at least 1), the width of
// the input array (results cut to it, as numpy's case routines do), or a
// fixed width (results cut to it).
struct Width {
  enum class Rule { Longest, Input, Fixed } rule = Rule::Longest;
  std::int32_t fixed = 0;
  static Width longest() { return {}; }
  static Width input() { return {Rule::Input, 0}; }
  static Width exactly(std::int32_t w) { return {Rule::Fixed, w}; }
};

// What a routine's results over host objects with None among them are: the
// elements of the text array numpy's routine makes, whose trailing NULs are
// dropped as they read back, or Python's own texts made of each element's
// numpy text (a slice, a normal form: the NULs were dropped before), which
// keep theirs. Such a routine reads each element's str(), not its text in
// numpy's astype(str): an element where the two part (bytes, a host object
// read alone) sends it element by element (value::OtherObjects).
enum class Results { ArrayElements, Texts };

// The input of a routine: the elements of a text array in place, a column
// of host objects where its items lie (a block at a time, the host's lock
// kept throughout: from_host), the host texts of an object array in place
// (Buffer::host_texts), or one numpy text scalar. Read once per call, so the
// loop over the elements neither asks the value for its array nor walks the
// shape per element. Views are valid while the input lives (an element
// widened from host text until the next one is read). An array reads as the
// text array str() makes of it: its width that of its longest element
// (measured only when asked for; padding past it is never scanned again),
// trailing NULs no part of an element.
class TextElements {
 public:
  explicit TextElements(const Value& in, Results results_are = Results::ArrayElements) {
    if (!in.is_array()) {
      const Text& text = in.as_text();
      base_ = text.data();
      width_ = text.size();
      pitch_ = width_;
      return;
    }
    const Array& a = in.as_array();
    array_ = &a;
    size_ = a.size();
    width_ = kUnmeasured;
    if (a.dtype() == value::DType::Object) {
      if (std::shared_ptr<const value::HostObjects> objects = a.buffer()->host_objects()) {
        object_ = std::make_unique<ObjectRead>(a, std::move(objects), results_are);
        return;
      }
      host_ = a.buffer()->host_texts(value::Buffer::Missing::Read);
      if (host_) {
        const auto object = [](const auto& missing) { return missing.second.is(Kind::Object); };
        if (results_are == Results::Texts && std::any_of(host_->missing.begin(), host_->missing.end(), object))
          throw value::OtherObjects{};
        texts_ = host_->texts.data();
      } else {
        // Texts held packed with None marks (an earlier routine's results):
        // a None element reads as its str(), as it would element by element.
        packed_ = a.buffer()->packed();
        const std::optional<value::TextColumn> texts = packed_ ? value::packed_texts(*packed_) : std::nullopt;
        // string_vectorize hands over no other object array.
        if (!texts) throw std::logic_error("text routine given an object array that holds no texts");
        pitch_ = texts->width;
        data_ = texts->data;
        none_ = packed_->none.data();
      }
    } else {
      pitch_ = static_cast<std::size_t>(a.type().width);
      data_ = a.data<char32_t>();
      copies_ = true;
    }
    positions_.emplace(a);
  }

  std::int64_t size() const { return size_; }
  // The longest element's length (at least 1) for an array, the scalar's length.
  std::int32_t width() const {
    if (width_ == kUnmeasured) width_ = static_cast<std::size_t>(std::max<std::int32_t>(measure(), 1));
    return static_cast<std::int32_t>(width_);
  }

  // Whether the elements are host objects read where they lie: a loop over
  // them keeps the host's lock.
  bool from_host() const { return object_ != nullptr; }
  // Whether the elements are host objects some of which are None.
  bool host_with_none() const { return object_ && !object_->census().none.empty(); }
  // Whether element k is None (of host objects; a text array holds none),
  // and its host object (host objects only).
  bool is_none(std::int64_t k) const { return object_ && object_->is_none(k); }
  // The code points of element k's own text, trailing NULs counted (host objects only).
  std::size_t record_size(std::int64_t k) const { return object_->record(k).size(); }
  void* item(std::int64_t k) const {
    object_->record(k);
    return object_->blocks.item(static_cast<std::size_t>(k - object_->blocks.first()));
  }

  // The length of element k, as the size of its view; of a text array's,
  // found where it lies in one scan (for a routine that reads nothing else
  // of the element: operator[] reads it from a copy).
  [[gnu::always_inline]] std::size_t length(std::int64_t k) const {
    if (array_ == nullptr) return width_;
    if (object_) return value::host_text_length(object_->record(k));
    const std::size_t p = position(k);
    if (!host_) {
      if (none_ != nullptr && none_[p] != 0) return kNone.size();
      return value::padded_length(data_ + p * pitch_, std::min(width_, pitch_));
    }
    return value::host_text_length(texts_[p]);
  }

  // Element k of a text array with its padding (NULs past its end, which no
  // needle without a NUL can match); a host text as operator[] gives it.
  [[gnu::always_inline]] TextView padded(std::int64_t k) const {
    if (array_ == nullptr || host_ || object_ || none_ != nullptr) return (*this)[k];
    return TextView(data_ + position(k) * pitch_, std::min(width_, pitch_));
  }

  [[gnu::always_inline]] TextView operator[](std::int64_t k) const {
    if (array_ == nullptr) return TextView(base_, width_);
    if (object_) {
      const value::HostText& t = object_->record(k);
      return value::host_text_view(t, scratch_).substr(0, value::host_text_length(t));
    }
    if (copies_) return value::padded_view(copied(k), std::min(width_, pitch_));
    const std::size_t p = position(k);
    if (!host_) {
      if (none_ != nullptr && none_[p] != 0) return kNone;
      return value::padded_view(data_ + p * pitch_, std::min(width_, pitch_));
    }
    return value::host_text_view(texts_[p], scratch_).substr(0, value::host_text_length(texts_[p]));
  }

  // Whether the elements are a text array's, which another thread may write
  // meanwhile (a caller's, lock or no lock): operator[] reads each element
  // from a copy of a block of them (one state of it however often a loop in
  // order reads it), and a width is checked against those same readings.
  bool copies() const { return copies_; }
  // The widest the elements can be: the text array's element width.
  std::size_t pitch() const { return pitch_; }

 private:
  static constexpr std::size_t kUnmeasured = ~std::size_t{0};

  // Host objects read a block at a time: each element's record, a missing
  // one's as its text in numpy's astype(str), made as its block is read.
  // Another object among them throws value::OtherObjects (string_vectorize
  // then reads every element's value), and so does bytes for a routine of
  // Results::Texts.
  struct ObjectRead {
    ObjectRead(const Array& a, std::shared_ptr<const value::HostObjects> from, Results results_are)
        : array(a), objects(std::move(from)), blocks(a, *objects), str_of_objects(results_are == Results::Texts) {
      made.resize(value::kHostTextBlock);
    }
    // Taken on the first need (a width, whether None is among them).
    const value::ObjectCensus& census() {
      if (!taken) {
        taken = value::census(array, *objects);
        if (!taken) throw value::OtherObjects{};
      }
      return *taken;
    }
    [[gnu::always_inline]] const value::HostText& record(std::int64_t k) {
      if (!blocks.holds(k)) read(k);
      return blocks.record(static_cast<std::size_t>(k - blocks.first()));
    }
    // A None element's record points at kNoneText: told by where it points.
    bool is_none(std::int64_t k) { return record(k).data == kNoneText; }
    // Once a block: kept out of line, so that record() stays small enough
    // for every loop over the elements to take in whole.
    [[gnu::noinline]] void read(std::int64_t k) {
      if (!blocks.read(k)) throw value::OtherObjects{};
      for (std::size_t j = 0; j < blocks.count(); ++j) {
        value::HostText& t = blocks.record(j);
        if (!t.missing()) continue;
        const Value v = blocks.missing(j);
        if (str_of_objects && v.is(Kind::Object)) throw value::OtherObjects{};
        const TextView text = v.is_none() ? TextView(kNoneText, 4) : TextView(made[j] = value::item_text(v));
        t = value::make_host_text(text.data(), text.size(), 2, value::HostText::kMissing);
      }
    }
    const Array& array;
    std::shared_ptr<const value::HostObjects> objects;
    std::optional<value::ObjectCensus> taken;
    value::ObjectBlocks blocks;
    std::vector<Text> made;  // the block's missing elements' texts
    bool str_of_objects;
  };

  // Element k's slot in the copy of the block that holds it: a block read
  // (value::PaddedBlocks) where k lies outside the last one.
  [[gnu::always_inline]] const char32_t* copied(std::int64_t k) const {
    if (k < first_ || k >= end_) [[unlikely]]
      read_block(k);
    blocks_->ahead(k + blocks_->per());
    return block_ + static_cast<std::size_t>(k - first_) * pitch_;
  }
  [[gnu::noinline]] void read_block(std::int64_t k) const {
    if (!blocks_) blocks_.emplace(*array_);
    first_ = k;
    end_ = std::min(size_, k + blocks_->per());
    block_ = blocks_->read(k, static_cast<std::size_t>(end_ - k));
  }

  // Where element k lies in the buffer, in elements.
  [[gnu::always_inline]] std::size_t position(std::int64_t k) const {
    return static_cast<std::size_t>((*positions_)(k));
  }

  // str() of a host text keeps its trailing NULs: they count in the width.
  std::int32_t measure() const {
    if (object_)
      return static_cast<std::int32_t>(std::min<std::size_t>(object_->census().width, std::numeric_limits<std::int32_t>::max()));
    if (packed_) return measure_packed();
    if (!host_) return value::longest_text(*array_);
    // A missing element's width is numpy's for its value's type, past its str().
    std::size_t longest = host_->width;
    for (std::int64_t k = 0; k < size_; ++k) {
      const std::size_t p = position(k);
      longest = std::max(longest, texts_[p].missing() ? value::item_text_width(host_->missing_at(p)) : texts_[p].size());
    }
    return static_cast<std::int32_t>(std::min<std::size_t>(longest, std::numeric_limits<std::int32_t>::max()));
  }

  // As value::longest_text, a None element counting as its str().
  std::int32_t measure_packed() const {
    std::size_t longest = 0;
    for (std::int64_t k = 0; k < size_ && longest < pitch_; ++k) {
      const std::size_t p = position(k);
      if (none_[p] != 0) longest = std::max(longest, kNone.size());
      else longest += value::padded_length(data_ + p * pitch_ + longest, pitch_ - longest);
    }
    // Past kNone's width a None changes nothing: the marks are read again only below it.
    if (longest < kNone.size() && any_none()) longest = kNone.size();
    return static_cast<std::int32_t>(longest);
  }
  bool any_none() const {
    for (std::int64_t k = 0; k < size_; ++k)
      if (none_[position(k)] != 0) return true;
    return false;
  }

  // A None element's record points here: one array for the whole program
  // (an inline variable), so that every translation unit tells None apart
  // by the same address, where copies of a string literal might differ
  // (AddressSanitizer keeps each copy apart).
  static constexpr char32_t kNoneText[] = U"None";
  static constexpr TextView kNone{kNoneText, 4};

  const Array* array_ = nullptr;  // null for a scalar
  std::unique_ptr<ObjectRead> object_;
  const char32_t* data_ = nullptr;
  const char32_t* base_ = nullptr;  // the scalar's text
  std::shared_ptr<const value::HostTexts> host_;
  const value::HostText* texts_ = nullptr;
  std::shared_ptr<const value::Buffer::Packed> packed_;
  const std::uint8_t* none_ = nullptr;  // a packed element's None mark, by position
  mutable std::vector<char32_t> scratch_;
  bool copies_ = false;  // a text array's elements, read from blocks' copies
  mutable std::optional<value::PaddedBlocks> blocks_;
  mutable const char32_t* block_ = nullptr;
  mutable std::int64_t first_ = 0, end_ = 0;  // the elements the block holds
  std::optional<value::Positions> positions_;  // an array's
  std::size_t pitch_ = 0;          // code points from one text element to the next
  mutable std::size_t width_ = 0;  // kUnmeasured until width() is asked
  std::int64_t size_ = 1;
};

// Whether `in` is a column a routine may read element by element where it
// lies, None told apart (TextElements::is_none): a text array of one
// dimension, or host objects (which throw value::OtherObjects where one is
// another object). Not empty: a routine's empty result keeps its own type.
inline bool column_in_place(const Value& in) {
  if (!in.is_array() || in.as_array().ndim() != 1 || in.as_array().size() == 0) return false;
  const Array& a = in.as_array();
  return a.dtype() == value::DType::Str || (a.dtype() == value::DType::Object && a.buffer()->host_objects());
}

inline std::int64_t input_count(const Value& in) { return in.is_array() ? in.as_array().size() : 1; }
// The width TextElements reads `in` as.
inline std::int32_t input_width(const Value& in) { return TextElements(in).width(); }

// The element width of a text result under `width`, given the longest result
// when the rule asks for it.
inline std::int64_t result_width(Width width, const TextElements& in, std::int64_t longest = 0) {
  if (width.rule == Width::Rule::Fixed) return std::max<std::int32_t>(width.fixed, 0);
  if (width.rule == Width::Rule::Input) return in.width();
  return std::max<std::int64_t>(longest, 1);
}

// One result element: `r` cut to `width`, then NUL padding up to `slot`.
inline void write_element(char32_t* out, TextView r, std::size_t width, std::size_t slot) {
  const std::size_t n = std::min(r.size(), width);
  std::copy_n(r.data(), n, out);
  std::fill(out + n, out + slot, U'\0');
}

// A new text array of `in`'s shape with elements of `width` (at least 1).
inline Array text_array_like(const Value& in, std::int64_t width) {
  return Array::unset(value::ElementType::str(static_cast<std::int32_t>(std::max<std::int64_t>(width, 1))),
                      in.as_array().shape());
}

// Whether f(TextView, limit) makes a Text of at most `limit` code points,
// making none past it: the rules that cut their results tell it where.
template <class F>
inline constexpr bool kCutsItself = std::is_invocable_r_v<Text, F&, TextView, std::size_t>;
// Whether f(TextView, limit, Text& out) appends such a text to `out`: the
// loops then reuse one buffer instead of a new text per element.
template <class F>
inline constexpr bool kCutsInto = std::is_invocable_v<F&, TextView, std::size_t, Text&>;
// Whether f.into(s, out) may write the result of s, of s's length, straight
// into the room at out, answering false (nothing written) where it cannot:
// the loops then skip the buffer and its copy for such elements.
template <class F>
concept TextWriter = requires(const std::remove_cvref_t<F>& f, TextView s, char32_t* out) {
  { f.into(s, out) } -> std::same_as<bool>;
};

// The result of f for one element, as a view: f(TextView, Text& out) appends
// to `scratch` (cleared first); a Text result is kept in `scratch`; a view
// is returned as it is. `limit`: the width it is cut to.
template <class F>
TextView element_result(F& f, TextView s, Text& scratch, std::size_t limit = SIZE_MAX) {
  if constexpr (kCutsInto<F>) {
    scratch.clear();
    f(s, limit, scratch);
    return scratch;
  } else if constexpr (kCutsItself<F>) {
    scratch = f(s, limit);
    return scratch;
  } else if constexpr (std::is_invocable_v<F&, TextView, Text&>) {
    scratch.clear();
    f(s, scratch);
    return scratch;
  } else if constexpr (std::is_invocable_v<F&, TextView>) {
    using R = std::invoke_result_t<F&, TextView>;
    if constexpr (std::is_same_v<R, TextView>) {
      return f(s);
    } else {
      scratch = f(s);
      return scratch;
    }
  } else {
    scratch = f(Text(s));
    return scratch;
  }
}

template <class F, bool View = std::is_invocable_v<F&, TextView>>
struct ElementResultOf {
  using type = std::invoke_result_t<F&, TextView>;
};
template <class F>
struct ElementResultOf<F, false> {
  using type = std::invoke_result_t<F&, const Text&>;
};
template <class F>
using ElementResult = typename ElementResultOf<F>::type;

// The loops below give up the host's lock over large arrays (the routines
// work on code points only and touch no host object), but not over host
// objects, which are read where they lie.

// f for every element of host objects among which some are None, as
// string_vectorize with the default None lays the results out: None there,
// each other element's result (cut to `width`; for ArrayElements its
// trailing NULs dropped, as the text array's element reads back) a host
// text, the element's own
// object where the result is exactly its text (strip with nothing to strip,
// the normal form of an ASCII text), so no new object is made for it.
template <class F>
Value map_text_objects(const Value& in, const TextElements& elements, F& f, Width width, Results results_are) {
  constexpr std::size_t kGatheredUnits = std::size_t{1} << 20;
  const std::int64_t n = elements.size();
  const std::size_t limit =
      width.rule == Width::Rule::Longest ? SIZE_MAX : static_cast<std::size_t>(result_width(width, elements));
  value::MadeObjects out(static_cast<std::size_t>(n));
  const std::size_t block = value::kHostTextBlock;
  std::vector<void*> items(block);
  std::vector<std::uint8_t> marks(block);
  std::vector<char32_t> bits(block);
  std::vector<std::size_t> ends(block);
  std::vector<TextView> views(block);
  Text results, scratch;
  auto census = std::make_shared<value::ObjectCensus>();
  for (std::int64_t at = 0; at < n;) {
    // A block of elements, or fewer where their results pass a few MiB: the
    // texts are made, and taken from the claim, before more are gathered.
    const auto most = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), n - at));
    std::size_t count = 0;
    results.clear();
    std::int64_t bytes = 0;  // of the texts made anew, taken from the claim before they are made
    for (std::size_t j = 0; j < most && results.size() < kGatheredUnits; ++j, ++count) {
      const std::int64_t k = at + static_cast<std::int64_t>(j);
      items[j] = elements.item(k);
      marks[j] = value::kNoneItem;
      if (elements.is_none(k)) {
        census->none.push_back(k);
      } else {
        const TextView s = elements[k];
        TextView r = element_result(f, s, scratch, limit).substr(0, limit);
        if (results_are == Results::ArrayElements)
          while (!r.empty() && r.back() == U'\0') r.remove_suffix(1);
        // The element's own text, whole: the item itself, where it is a str.
        marks[j] = r == s && elements.length(k) == elements.record_size(k) ? value::kOwnItem : value::kNewText;
        if (marks[j] == value::kNewText) {
          bits[j] = value::text_bits(r);
          bytes += host::text_object(r.size(), bits[j]);
        }
        census->longest = std::max(census->longest, r.size());
        results.append(r);
      }
      ends[j] = results.size();
    }
    for (std::size_t j = 0, start = 0; j < count; start = ends[j++])
      views[j] = TextView(results).substr(start, ends[j] - start);
    value::host_objects_hooks().text_objects(items.data(), views.data(), bits.data(), marks.data(), count,
                                             out.room(count, bytes));
    out.made(count);
    at += static_cast<std::int64_t>(count);
  }
  census->count_none_text();
  return Value::array(out.finish(in.as_array().shape(), std::move(census)));
}

// f for every element, each result a text: f(TextView, Text& out) appending
// its result, or f(TextView) / f(const Text&) returning a Text or a view of
// the element. A known width (the input's or a fixed one) writes each result
// straight into the result array; the longest-result width gathers them
// first (GatheredTexts, under the bound on all the texts of a result).
template <class F>
  requires kCutsInto<F> || kCutsItself<F> || std::is_invocable_v<F&, TextView, Text&> ||
           std::is_same_v<ElementResult<F>, Text> ||
           std::is_same_v<ElementResult<F>, TextView>
Value map_text(const Value& in, F&& f, Width width = Width::longest(), Results results_are = Results::ArrayElements) {
  const TextElements elements(in, results_are);
  const std::int64_t n = elements.size();
  Text scratch;
  if (!in.is_array()) {
    // One text: numpy's text scalar, cut as the rule says; a result made
    // here is handed over, not copied.
    const std::size_t limit =
        width.rule == Width::Rule::Longest ? SIZE_MAX : static_cast<std::size_t>(result_width(width, elements));
    TextView r = element_result(f, elements[0], scratch, limit);
    const auto w = static_cast<std::size_t>(result_width(width, elements, static_cast<std::int64_t>(r.size())));
    if (r.data() == scratch.data()) {
      scratch.resize(std::min(w, r.size()));
      return Value::np_str(std::move(scratch));
    }
    return Value::np_str(Text(r.substr(0, w)));
  }
  // None among host objects makes the results host texts. Where the width
  // is known first, the census that measures it tells; the longest-result
  // width is told by the loop as it reads, which starts over on a None.
  const bool host = elements.from_host();
  const std::int64_t unlocked_over = host ? 0 : n;
  if (width.rule == Width::Rule::Input && elements.copies()) {
    // The input's width measured first where the elements lie, then the
    // results made from one reading of them (operator[]: blocks' copies)
    // and written at that width. Where that reading's longest element is
    // not the width measured (another thread wrote the caller's array
    // meanwhile, lock or no lock), the answer is made again from one
    // reading alone: the results gathered, their width that reading's.
    {
      const std::int64_t w = std::max<std::int32_t>(value::longest_text(in.as_array()), 1);
      check_built(n, w);
      Array out = text_array_like(in, w);
      const auto slot = static_cast<std::size_t>(w);
      char32_t* data = out.mutable_data<char32_t>();
      std::size_t longest = 1;
      {
        const HostUnlocked unlocked(n);
        for (std::int64_t k = 0; k < n; ++k) {
          const TextView s = elements[k];
          longest = std::max(longest, s.size());
          char32_t* at = data + static_cast<std::size_t>(k) * slot;
          if constexpr (TextWriter<F>) {
            if (s.size() <= slot && f.into(s, at)) {
              std::fill(at + s.size(), at + slot, U'\0');
              continue;
            }
          }
          write_element(at, element_result(f, s, scratch, slot), slot, slot);
        }
      }
      if (longest == slot) return Value::array(std::move(out));
    }
    GatheredTexts gathered(n);
    std::size_t longest = 1;
    {
      const HostUnlocked unlocked(n);
      for (std::int64_t k = 0; k < n; ++k) {
        const TextView s = elements[k];
        longest = std::max(longest, s.size());
        gathered.text() += element_result(f, s, scratch, elements.pitch()).substr(0, elements.pitch());
        gathered.end();
      }
    }
    return Value::array(gathered.laid_out(in.as_array().shape(), longest));
  }
  if (width.rule != Width::Rule::Longest) {
    if (elements.host_with_none()) return map_text_objects(in, elements, f, width, results_are);
    const std::int64_t w = result_width(width, elements);
    check_built(n, w);
    Array out = text_array_like(in, w);
    const auto slot = static_cast<std::size_t>(out.type().width);
    char32_t* data = out.mutable_data<char32_t>();
    const HostUnlocked unlocked(unlocked_over);
    for (std::int64_t k = 0; k < n; ++k)
      write_element(data + static_cast<std::size_t>(k) * slot,
                    element_result(f, elements[k], scratch, static_cast<std::size_t>(w)), static_cast<std::size_t>(w),
                    slot);
    return Value::array(std::move(out));
  }
  {
    GatheredTexts gathered(n);
    const HostUnlocked unlocked(unlocked_over);
    std::int64_t k = 0;
    for (; k < n && !(host && elements.is_none(k)); ++k) {
      const TextView s = elements[k];
      if constexpr (kCutsInto<F>) f(s, SIZE_MAX, gathered.text());
      else if constexpr (std::is_invocable_v<F&, TextView, Text&> && !kCutsItself<F>) f(s, gathered.text());
      else gathered.text() += element_result(f, s, scratch);
      gathered.end();
    }
    if (k == n) return Value::array(gathered.laid_out(in.as_array().shape()));
  }
  // A None met: what was gathered is let go before the results are made again.
  return map_text_objects(in, elements, f, width, results_are);
}

// out[k] = f(elements, k) for every element; `none` (host objects only)
// marks the None elements, left empty where there are none. Flattened: f
// and the element reads are taken into the loop whole, where a call per
// element costs more than most routines' work on one.
template <class T, class F>
[[gnu::flatten]] void each_element(T* __restrict out, const TextElements& elements, F& f, std::vector<std::uint8_t>* none) {
  const std::int64_t n = elements.size();
  for (std::int64_t k = 0; k < n; ++k) {
    out[k] = static_cast<T>(f(elements, k));
    if (none != nullptr && elements.is_none(k)) {
      if (none->empty()) none->resize(static_cast<std::size_t>(n), 0);
      (*none)[static_cast<std::size_t>(k)] = 1;
    }
  }
}

// f(in, k) -> bool or std::int64_t for every element k of `in`: a boolean or
// int64 array of the input's shape, or one numpy scalar.
template <class F>
  requires std::is_same_v<std::invoke_result_t<F&, const TextElements&, std::int64_t>, bool> ||
           std::is_same_v<std::invoke_result_t<F&, const TextElements&, std::int64_t>, std::int64_t>
Value map_elements(const Value& in, F&& f) {
  using R = std::invoke_result_t<F&, const TextElements&, std::int64_t>;
  const TextElements elements(in);
  if (!in.is_array()) {
    if constexpr (std::is_same_v<R, bool>) return Value::np_bool(f(elements, 0));
    else return Value::np_int64(f(elements, 0));
  }
  constexpr ElementType type = std::is_same_v<R, bool> ? ElementType::boolean() : ElementType::int64();
  Array out = Array::empty(type, in.as_array().shape());
  using T = std::conditional_t<std::is_same_v<R, bool>, std::uint8_t, std::int64_t>;
  T* data = out.mutable_data<T>();
  if (elements.from_host()) {
    // Host objects: under the host's lock, None marked where it is met, as
    // string_vectorize with the default None marks it.
    std::vector<std::uint8_t> none;
    each_element(data, elements, f, &none);
    if (none.empty()) return Value::array(std::move(out));
    return Value::array(Array::packed_objects(std::move(out), std::move(none)));
  }
  const HostUnlocked unlocked(elements.size());
  each_element(data, elements, f, nullptr);
  return Value::array(std::move(out));
}

// f(TextView) -> bool or std::int64_t for every element, as map_elements.
template <class F>
  requires std::is_same_v<std::invoke_result_t<F&, TextView>, bool> ||
           std::is_same_v<std::invoke_result_t<F&, TextView>, std::int64_t>
Value map_text(const Value& in, F&& f) {
  return map_elements(in, [&f](const TextElements& elements, std::int64_t k) { return f(elements[k]); });
}

}  // namespace expr::functions::strings
