// Random texts from the operating system's source, and concatenation.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "functions/casts.hpp"
#include "functions/string/arguments.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"

namespace expr::functions::strings {

namespace {

void fill_random(std::uint32_t* out, std::size_t count) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  std::size_t need = count * sizeof(std::uint32_t);
  while (need > 0) {
    ssize_t got = getrandom(bytes, need, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(ErrorKind::Value, "the operating system's random source failed");
    }
    bytes += got;
    need -= static_cast<std::size_t>(got);
  }
}

// Uniform index below `n` by rejection: the draws at or above the largest
// multiple of n are thrown away, so that no index is favoured.
class Draws {
 public:
  explicit Draws(std::uint32_t n) : n_(n), limit_(std::uint32_t(0) - (std::uint32_t(0) - n) % n) {}
  std::uint32_t next() {
    for (;;) {
      if (pos_ == buffer_.size()) {
        fill_random(buffer_.data(), buffer_.size());
        pos_ = 0;
      }
      std::uint32_t r = buffer_[pos_++];
      // limit_ is 0 when n divides 2**32: every draw is usable.
      if (limit_ == 0 || r < limit_) return r % n_;
    }
  }

 private:
  std::uint32_t n_;
  std::uint32_t limit_;
  std::vector<std::uint32_t> buffer_ = std::vector<std::uint32_t>(256);
  std::size_t pos_ = 256;
};

Text concat_text(const Value& v) { return v.is_none() ? Text() : python_str(v); }

// One value given to str_concat: a scalar's text, a text array read in place,
// or another array whose elements are turned into text one by one.
struct ConcatPart {
  Text constant;
  std::optional<TextElements> elements;
  const value::Array* other = nullptr;

  // Row i's text, of a piece that is a scalar or a text array.
  [[gnu::always_inline]] TextView text(std::int64_t i) const {
    return elements ? (*elements)[i] : TextView(constant);
  }
  // Row i's text, of any piece; `scratch` holds it when it had to be made.
  [[gnu::always_inline]] TextView text(std::int64_t i, Text& scratch) const {
    if (other == nullptr) return text(i);
    scratch = concat_text(other->at(i));
    return scratch;
  }
};

// re.sub("(?:" + re.escape(d) + ")+", d, text): each run of delimiters, taken
// from the left without overlap, becomes one.
void merge_runs(TextView s, TextView d, Text& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i).starts_with(d)) {
      while (s.substr(i).starts_with(d)) i += d.size();
      out += d;
    } else {
      out.push_back(s[i++]);
    }
  }
}

Text merge_runs(TextView s, TextView d) {
  Text out;
  merge_runs(s, d, out);
  return out;
}

// re.sub(r"\s+", " ", text).strip()
Text tidy_whitespace(TextView s) {
  Text out;
  bool in_space = false;
  for (char32_t c : s) {
    if (is_space_char(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(U' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

Text join_parts(const std::vector<Text>& parts, TextView delimiter) {
  Text out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += delimiter;
    out += parts[i];
    check_grown(static_cast<std::int64_t>(out.size()));
  }
  return out;
}

}  // namespace

// ---- random strings ----

// The default length: the settings key SIMPLE_UNIQUE_ID_LENGTH, read when the
// module is loaded; the settings' own default until the binding supplies it.
const Value kDefaultRandomLength = Value::integer(std::int64_t{16});
const Value kAlphanumeric = Value::str(U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

Signature k_str_random("func_str_random", {{"length", kDefaultRandomLength}, {"characters", kAlphanumeric}});
Value func_str_random(const Arguments& a) { return Value::str(random_id(a[0], a[1])); }

void set_random_length_default(Value length) {
  k_str_random = Signature("func_str_random", {{"length", std::move(length)}, {"characters", kAlphanumeric}});
}

Text random_id(const Value& length_value, const Value& characters) {
  using value::Kind;
  if (!(length_value.is(Kind::Int) || length_value.is(Kind::NpInt64)))
    throw Error(ErrorKind::Type, "length must be an integer, not " + value::type_name(length_value));
  if (length_value.is_big_int() ? length_value.as_big_int().sign() < 0 : length_value.as_int64() < 0)
    throw Error(ErrorKind::Value, "length must not be negative, got " + text_to_utf8(python_str(length_value)));
  if (length_value.is_big_int() || length_value.as_int64() > kMaxRandomLength)
    throw Error(ErrorKind::Value, "length must be at most " + std::to_string(kMaxRandomLength) + ", got " +
                                      text_to_utf8(python_str(length_value)));
  const Text alphabet = python_str(characters);
  if (alphabet.empty()) throw Error(ErrorKind::Value, "characters must not be empty");
  const std::int64_t n = length_value.as_int64();
  Draws draws(static_cast<std::uint32_t>(alphabet.size()));
  Text out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(alphabet[draws.next()]);
  return out;
}

// ---- concatenation ----

const Signature k_str_concat("func_str_concat", {}, "args", "kwargs");
Value func_str_concat(const Arguments& a) {
  Value delimiter_value = Value::str(Text());
  Value sanitize = Value::boolean(false);
  for (const Keyword& k : a.keywords()) {
    if (k.name == "delimiter") delimiter_value = k.value;
    else if (k.name == "sanitize_whitespace") sanitize = k.value;
    else throw Error(ErrorKind::Type, "func_str_concat() got an unexpected keyword argument '" + k.name + "'");
  }
  const std::span<const Value> parts = a.rest();
  std::set<std::int64_t> lengths;
  for (const Value& p : parts)
    if (p.is_array()) lengths.insert(p.as_array().length());
  if (lengths.size() > 1)
    throw Error(ErrorKind::Value, "All array arguments must have the same length for concatenation.");
  // The joining is the delimiter's own str.join.
  if (!delimiter_value.is_text())
    throw Error(ErrorKind::Attribute, "'" + value::type_name(delimiter_value) + "' object has no attribute 'join'");
  const Text delimiter = delimiter_value.as_text();
  const bool tidy = sanitize.truth();

  if (lengths.empty()) {
    std::vector<Text> texts;
    for (const Value& p : parts) texts.push_back(concat_text(p));
    Text out = join_parts(texts, delimiter);
    if (!delimiter.empty()) out = merge_runs(out, delimiter);
    if (tidy) out = tidy_whitespace(out);
    return Value::str(std::move(out));
  }
  const std::int64_t n = *lengths.begin();
  if (n == 0) return Value::array(value::array_from_values(std::vector<Value>{}));
  // Scalars are read once and grow the result in every row; text arrays of
  // one dimension are read in place, other arrays element by element.
  std::vector<ConcatPart> pieces(parts.size());
  std::int64_t constants = 0;
  bool all_text = true;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Value& p = parts[k];
    if (!p.is_array()) {
      pieces[k].constant = concat_text(p);
      constants += static_cast<std::int64_t>(pieces[k].constant.size());
    } else if (p.as_array().dtype() == value::DType::Str && p.as_array().ndim() == 1) {
      pieces[k].elements.emplace(p);
    } else {
      pieces[k].other = &p.as_array();
      all_text = false;
    }
  }
  // Scalars repeat in every row after the first: refused before building.
  check_repeated(n, constants);
  GatheredTexts rows(n);
  if (delimiter.empty() && !tidy && all_text) {
    // Each row is its parts one after another: their lengths give the width,
    // then every row is written straight into the result. Code points only:
    // the host's lock is given up over large arrays, so another thread may
    // change a caller's texts between the two passes: a row is cut to the
    // width measured, and NUL where its parts no longer fill it.
    const HostUnlocked unlocked(n);
    std::size_t width = 1;
    for (std::int64_t i = 0; i < n; ++i) {
      std::size_t row = 0;
      for (const ConcatPart& piece : pieces) row += piece.text(i).size();
      width = std::max(width, row);
    }
    rows.check_layout(n, static_cast<std::int64_t>(width));
    value::Array out = value::Array::unset(value::ElementType::str(static_cast<std::int32_t>(width)),
                                           value::Shape::vector(n));
    char32_t* data = out.mutable_data<char32_t>();
    for (std::int64_t i = 0; i < n; ++i) {
      char32_t* row = data + static_cast<std::size_t>(i) * width;
      char32_t* const row_end = row + width;
      char32_t* at = row;
      for (const ConcatPart& piece : pieces) {
        const TextView t = piece.text(i);
        at = std::copy_n(t.begin(), std::min(t.size(), static_cast<std::size_t>(row_end - at)), at);
      }
      std::fill(at, row_end, U'\0');
    }
    return Value::array(std::move(out));
  }
  Text joined, merged, scratch;
  for (std::int64_t i = 0; i < n; ++i) {
    joined.clear();
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) joined += delimiter;
      joined += pieces[k].text(i, scratch);
      check_grown(static_cast<std::int64_t>(joined.size()));
    }
    TextView out = joined;
    if (!delimiter.empty()) {
      merge_runs(joined, delimiter, merged);
      out = merged;
      if (out.starts_with(delimiter)) out.remove_prefix(delimiter.size());
      if (out.ends_with(delimiter)) out.remove_suffix(delimiter.size());
    }
    if (tidy) rows.text() += tidy_whitespace(out);
    else rows.text() += out;
    rows.end();
  }
  return Value::array(rows.laid_out(value::Shape::vector(n)));
}

}  // namespace expr::functions::strings
