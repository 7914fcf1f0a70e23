#include "functions/coerce.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "common/host_lock.hpp"
#include "functions/host_sequence.hpp"
#include "functions/string/gathered_texts.hpp"
#include "host/number.hpp"
#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"
#include "value/packed.hpp"
#include "value/format.hpp"

namespace expr::functions {

using value::Array;
using value::Buffer;
using value::DType;
using value::ElementType;
using value::Kind;
using value::ListItem;
using value::Shape;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- reading texts ---------------------------------------------------------

// The C library's isspace in the C locale: pandas skips exactly these.
bool is_blank(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); }

// "inf", "infinity", "nan" with an optional sign, any case; pandas accepts
// them only without surrounding blanks.
std::optional<double> special_word(TextView t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.size() != 3 && t.size() != 8) return std::nullopt;
  std::string word;
  for (char32_t c : t) {
    if (c > 0x7F) return std::nullopt;
    word += lower_ascii(c);
  }
  if (word == "nan") return kNaN;
  if (word == "inf" || word == "infinity") return negative ? -kInf : kInf;
  return std::nullopt;
}

// The value of a decimal text that std::from_chars found out of range: the
// sign and the position of the first significant digit decide between
// infinity and zero, since only magnitudes beyond 1e308 or below 1e-324 get here.
double out_of_range(const std::string& s, std::size_t int_begin, std::size_t int_end, std::size_t frac_begin,
                    std::size_t frac_end, long long exponent) {
  bool negative = s[0] == '-';
  long long position = 0;
  bool found = false;
  for (std::size_t k = int_begin; k < int_end && !found; ++k)
    if (s[k] != '0') {
      position = static_cast<long long>(int_end - k) - 1;
      found = true;
    }
  for (std::size_t k = frac_begin; k < frac_end && !found; ++k)
    if (s[k] != '0') {
      position = -static_cast<long long>(k - frac_begin) - 1;
      found = true;
    }
  double magnitude = found && position + exponent > 0 ? kInf : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<Value> read_number(TextView text) {
  if (auto special = special_word(text)) return Value::np_float64(*special);
  std::size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  if (b == e) return std::nullopt;
  std::string s;
  s.reserve(e - b);
  for (std::size_t k = b; k < e; ++k) {
    if (text[k] > 0x7F) return std::nullopt;  // pandas reads ASCII digits only
    s += static_cast<char>(text[k]);
  }
  // [+-] digits [. digits] [(e|E) [+-] digits], with a digit before or after the point.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::size_t int_end = i, frac_begin = i, frac_end = i;
  bool point = false, has_exponent = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_end = i;
  }
  if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    has_exponent = true;
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t digits = i;
    while (i < s.size() && is_digit(s[i])) {
      exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000'000LL);  // saturates: only its sign matters then
      ++i;
    }
    if (i == digits) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no '+'.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  if (!point && !has_exponent) {
    std::int64_t n = 0;
    auto r = std::from_chars(first, last, n);
    if (r.ec == std::errc() && r.ptr == last) return Value::np_int64(n);
    // Past int64, pandas reads a non-negative integer as uint64 up to 2**64 - 1.
    std::uint64_t u = 0;
    if (*first != '-') {
      r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) return Value::np_uint64(u);
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) return Value::np_float64(out_of_range(s, int_begin, int_end, frac_begin, frac_end, exponent));
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return Value::np_float64(d);
}

namespace {

// ---- to_numeric --------------------------------------------------------------

// One element as pandas' element-wise conversion classifies it.
struct Number {
  enum Class : std::uint8_t { Bool, Int, UInt, Float } cls;  // UInt: in [2**63, 2**64)
  std::int64_t i = 0;
  double f = 0;
  std::uint64_t u = 0;
};

Number uint_number(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Number{Number::Int, static_cast<std::int64_t>(u), 0, 0};
  return Number{Number::UInt, 0, 0, u};
}

Number float_number(double f) { return Number{Number::Float, 0, f}; }

// A text as pandas reads it: its number, else NaN.
Number text_number(TextView text) {
  const std::optional<Value> n = read_number(text);
  if (!n) return float_number(kNaN);
  if (n->is(Kind::NpInt64)) return Number{Number::Int, n->as_int64(), 0};
  if (n->is(Kind::NpUInt64)) return uint_number(n->as_uint64());
  return float_number(n->as_double());
}

Number element_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return Number{Number::Bool, v.as_bool() ? 1 : 0, 0};
    case Kind::Int:
      // Beyond int64: uint64 up to 2**64 - 1, as pandas reads it, then float64.
      if (v.is_big_int()) {
        if (v.as_big_int().fits_uint64()) return uint_number(v.as_big_int().to_uint64());
        return float_number(v.as_big_int().to_double().value_or(v.as_big_int().sign() < 0 ? -kInf : kInf));
      }
      return Number{Number::Int, v.as_int64(), 0};
    case Kind::NpInt64:
      return Number{Number::Int, v.as_int64(), 0};
    case Kind::NpUInt64:
      return uint_number(v.as_uint64());
    case Kind::Float:
    case Kind::NpFloat64:
      return float_number(v.as_double());
    case Kind::Str:
    case Kind::NpStr:
      return text_number(v.as_text());
    case Kind::Object: {
      // A Decimal reads as its float, bytes as a text; other objects as no number.
      const Value reading = v.as_object().numeric_element();
      if (reading.is(Kind::Object)) throw std::logic_error("an object's numeric reading is an object");
      return element_number(reading);
    }
    case Kind::None:
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time:
    case Kind::Array:  // a nested sequence
      return float_number(kNaN);
  }
  throw std::logic_error("to_numeric: unknown kind of element");
}

Array numeric_array(const std::vector<Number>& numbers) {
  bool any_float = false, any_int = false, any_uint = false, any_negative = false;
  for (const auto& n : numbers) {
    any_float |= n.cls == Number::Float;
    any_int |= n.cls == Number::Int;
    any_uint |= n.cls == Number::UInt;
    any_negative |= n.cls == Number::Int && n.i < 0;
  }
  auto count = static_cast<std::int64_t>(numbers.size());
  // Integers past int64 make uint64 when none is negative; pandas keeps
  // objects where one is, which the numeric reading takes as float64.
  if (any_uint && !any_float && !any_negative) {
    Array out = Array::zeros(ElementType::uint64(), Shape::vector(count));
    for (std::int64_t k = 0; k < count; ++k) {
      const Number& n = numbers[static_cast<std::size_t>(k)];
      out.mutable_data<std::uint64_t>()[k] = n.cls == Number::UInt ? n.u : static_cast<std::uint64_t>(n.i);
    }
    return out;
  }
  any_float |= any_uint;
  // pandas gives int64 for an empty text or object input.
  if (numbers.empty() || (!any_float && any_int)) {
    Array out = Array::zeros(ElementType::int64(), Shape::vector(count));
    for (std::int64_t k = 0; k < count; ++k) out.mutable_data<std::int64_t>()[k] = numbers[static_cast<std::size_t>(k)].i;
    return out;
  }
  if (any_float) {
    Array out = Array::zeros(ElementType::float64(), Shape::vector(count));
    for (std::int64_t k = 0; k < count; ++k) {
      const Number& n = numbers[static_cast<std::size_t>(k)];
      out.mutable_data<double>()[k] = n.cls == Number::Float  ? n.f
                                      : n.cls == Number::UInt ? static_cast<double>(n.u)
                                                              : static_cast<double>(n.i);
    }
    return out;
  }
  Array out = Array::zeros(ElementType::boolean(), Shape::vector(count));
  for (std::int64_t k = 0; k < count; ++k)
    out.mutable_data<std::uint8_t>()[k] = static_cast<std::uint8_t>(numbers[static_cast<std::size_t>(k)].i);
  return out;
}

// numeric_array of an object array held packed (numbers of one kind with
// None marks), read where the numbers lie, of the type the elements read one
// by one give: float64 with NaN at a None; where no element is None, the
// numbers' own kind, uint64 giving int64 unless one is past int64 (they are
// host ints). nullopt for texts and any other array.
std::optional<Array> packed_numeric(const Array& a) {
  const std::shared_ptr<const Buffer::Packed> packed = a.buffer()->packed();
  if (!packed || a.size() == 0) return std::nullopt;
  const value::Positions position(a);
  const std::int64_t n = a.size();
  const std::uint8_t* none = packed->none.data();
  std::uint8_t any_none = 0;
  for (std::int64_t k = 0; k < n; ++k) any_none |= none[position(k)];
  return value::read_packed(*packed, [&](const auto& column) -> std::optional<Array> {
    if constexpr (!value::kNumbers<decltype(column)>) {
      return std::nullopt;
    } else {
      using T = decltype(column.at(0));
      // Element k as Out, `missing` at a None.
      auto read = [&](ElementType type, auto missing) {
        using Out = decltype(missing);
        Array out = Array::empty(type, Shape::vector(n));
        Out* o = out.mutable_data<Out>();
        for (std::int64_t k = 0; k < n; ++k) {
          const auto p = static_cast<std::size_t>(position(k));
          o[k] = none[p] != 0 ? missing : static_cast<Out>(column.at(p));
        }
        return out;
      };
      if (any_none != 0 || std::is_same_v<T, double>) return read(ElementType::float64(), kNaN);
      if constexpr (std::is_same_v<T, bool>) {
        return read(ElementType::boolean(), std::uint8_t{0});
      } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        for (std::int64_t k = 0; k < n; ++k)
          if (column.at(static_cast<std::size_t>(position(k))) > static_cast<std::uint64_t>(INT64_MAX))
            return read(ElementType::uint64(), std::uint64_t{0});
      }
      return read(ElementType::int64(), std::int64_t{0});
    }
  });
}

[[noreturn]] void wrong_dimensions(int got) {
  throw Error(ErrorKind::Value, "Buffer has wrong number of dimensions (expected 1, got " + std::to_string(got) + ")");
}

// One node of numpy.array(value, dtype=object)'s shape discovery: an item
// of a host list, or an element or row of an array.
struct ObjectNode {
  const ListItem* item = nullptr;
  Value value;  // when item is null

  const Value& scalar() const { return item ? item->value : value; }
  const std::vector<ListItem>* list() const {
    if (item && item->is_list) return &item->items;
    if (const HostSequence* s = as_sequence(scalar())) return &s->items();
    return nullptr;
  }
  // -1 for a node that is no sequence.
  std::int64_t length() const {
    if (const auto* l = list()) return static_cast<std::int64_t>(l->size());
    if (scalar().is_array()) return scalar().as_array().length();
    return -1;
  }
  void children(std::vector<ObjectNode>& out) const {
    if (const auto* l = list()) {
      for (const auto& child : *l) out.push_back(ObjectNode{&child, Value()});
      return;
    }
    const Array& a = scalar().as_array();
    for (std::int64_t i = 0; i < a.length(); ++i)
      out.push_back(ObjectNode{nullptr, a.ndim() == 1 ? to_host(a.item(i)) : Value::array(a.row(i))});
  }
  // The element an object array keeps for a node below its last dimension.
  Value element() const { return item && item->is_list ? make_list(item->items) : scalar(); }
};

// numpy's discovery for dtype=object: one dimension per level at which every
// node is a sequence of the same length; a ragged level or a scalar stops it
// and what lies below stays as objects. Returns the nodes of the last level.
std::vector<ObjectNode> discover_objects(std::vector<ObjectNode> level, std::vector<std::int64_t>& dims) {
  while (!level.empty() && dims.size() < static_cast<std::size_t>(value::kMaxDims)) {
    const std::int64_t len = level.front().length();
    if (len < 0) break;
    for (const auto& n : level)
      if (n.length() != len) return level;
    dims.push_back(len);
    if (len == 0) {
      // Empty arrays of one shape keep their further axes.
      const auto is_array = [](const ObjectNode& n) { return n.list() == nullptr; };
      if (std::all_of(level.begin(), level.end(), is_array)) {
        const Shape& first = level.front().scalar().as_array().shape();
        const bool same = std::all_of(level.begin(), level.end(),
                                      [&](const ObjectNode& n) { return n.scalar().as_array().shape() == first; });
        if (same && dims.size() + static_cast<std::size_t>(first.ndim()) <= static_cast<std::size_t>(value::kMaxDims) + 1)
          dims.insert(dims.end(), first.dims.begin() + 1, first.dims.end());
      }
      return {};
    }
    std::vector<ObjectNode> next;
    next.reserve(level.size() * static_cast<std::size_t>(len));
    for (const auto& n : level) n.children(next);
    level = std::move(next);
  }
  return level;
}

std::vector<ObjectNode> top_nodes(const std::vector<ListItem>& items) {
  std::vector<ObjectNode> level;
  level.reserve(items.size());
  for (const auto& item : items) level.push_back(ObjectNode{&item, Value()});
  return level;
}

std::int64_t nested_length(const ListItem& item) { return ObjectNode{&item, Value()}.length(); }

Array numeric_from_items(const std::vector<ListItem>& items) {
  // Equal-length nested sequences make numpy build more dimensions, which pandas refuses.
  if (!items.empty()) {
    std::int64_t first = nested_length(items[0]);
    bool rectangular = first >= 0;
    for (const auto& item : items) rectangular = rectangular && nested_length(item) == first;
    if (rectangular) {
      std::vector<std::int64_t> dims{static_cast<std::int64_t>(items.size())};
      discover_objects(top_nodes(items), dims);
      wrong_dimensions(static_cast<int>(dims.size()));
    }
  }
  std::vector<Number> numbers;
  numbers.reserve(items.size());
  for (const auto& item : items) numbers.push_back(item.is_list ? float_number(kNaN) : element_number(item.value));
  return numeric_array(numbers);
}

}  // namespace

Value to_numeric(const Value& v) {
  if (host::is_number(v)) return v;
  switch (v.kind()) {
    case Kind::None:
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time:
      return Value::np_float64(kNaN);
    case Kind::Str:
    case Kind::NpStr:
      return read_number(v.as_text()).value_or(Value::np_float64(kNaN));
    case Kind::Object:
      if (const HostSequence* s = as_sequence(v)) return Value::array(numeric_from_items(s->items()));
      if (std::optional<Value> alone = v.as_object().numeric_scalar())
        return alone->is(Kind::Object) ? *std::move(alone) : to_numeric(*alone);
      wrong_dimensions(0);
    case Kind::Array: {
      const Array& a = v.as_array();
      const bool numeric = a.dtype() != DType::Str && a.dtype() != DType::Object;
      // pandas passes a numeric array without dimensions through and reads
      // any other one as a one-dimensional buffer.
      if (a.ndim() == 0) {
        if (numeric) return v;
        wrong_dimensions(0);
      }
      if (a.ndim() != 1) throw Error(ErrorKind::Type, "arg must be a list, tuple, 1-d array, or Series");
      if (numeric) return v;
      if (std::optional<Array> packed = packed_numeric(a)) return Value::array(*std::move(packed));
      std::vector<Number> numbers;
      numbers.reserve(static_cast<std::size_t>(a.size()));
      // A caller's column read a block at a time where its str lie: no value
      // per element; another object among them, every element's value.
      if (const std::shared_ptr<const value::HostObjects> objects = a.buffer()->host_objects()) {
        std::vector<char32_t> scratch;
        const bool read = value::for_each_object_text(
            a, *objects,
            [&](std::size_t, const value::HostText& t) { numbers.push_back(text_number(value::host_text_view(t, scratch))); },
            [&](std::size_t, const Value& item) { numbers.push_back(element_number(item)); });
        if (read) return Value::array(numeric_array(numbers));
        numbers.clear();
      }
      for (std::int64_t k = 0; k < a.size(); ++k) numbers.push_back(element_number(a.item(k)));
      return Value::array(numeric_array(numbers));
    }
    default:  // numbers, returned above
      break;
  }
  return Value::np_float64(kNaN);
}

namespace {

// ---- shared by the wrappers ---------------------------------------------------

// numpy.array(a, dtype=object): typed elements as host values; an object
// array's items as they are (an np.float32 item stays one).
Array object_copy(const Array& a) {
  Array out = Array::zeros(ElementType::object(), a.shape());
  for (std::int64_t k = 0; k < a.size(); ++k) {
    Value item = a.item(k);
    out.mutable_data<Value>()[k] = item.narrow() != value::Narrow::None ? std::move(item) : to_host(item);
  }
  return out;
}

[[noreturn]] void isnan_unsupported() {
  throw Error(ErrorKind::Type,
              "ufunc 'isnan' not supported for the input types, and the inputs could not be safely coerced "
              "to any supported types according to the casting rule ''safe''");
}

// numpy.isnan(default) succeeds for numbers (a float result) and raises a
// TypeError for anything else (an object result).
bool default_is_number(const Value& d) {
  switch (d.kind()) {
    case Kind::Bool:
    case Kind::Float:
    case Kind::NpBool:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::NpFloat64:
      return true;
    case Kind::Int:
      return !d.is_big_int();
    case Kind::Array:
      return d.as_array().dtype() != DType::Str && d.as_array().dtype() != DType::Object;
    default:
      return false;
  }
}

// numpy's `out[mask] = d`: a scalar goes everywhere, an array of as many
// values as there are masked elements goes in order, a one-element array
// everywhere. An object result takes a zero-dimensional array's element (as
// numpy does) and any other array whole (the caller's own object comes back
// where the default is the whole result).
void put_default(Array& out, const std::vector<std::int64_t>& masked, const Value& d) {
  if (d.is_array() && (out.dtype() != DType::Object || d.as_array().ndim() == 0)) {
    const Array& values = d.as_array();
    auto m = static_cast<std::int64_t>(masked.size());
    if (values.size() != 1 && values.size() != m)
      throw Error(ErrorKind::Value, "NumPy boolean array indexing assignment cannot assign " +
                                        std::to_string(values.size()) + " input values to the " + std::to_string(m) +
                                        " output values where the mask is true");
    for (std::int64_t k = 0; k < m; ++k)
      out.store_cast(masked[static_cast<std::size_t>(k)], out.assigned_item(values, values.size() == 1 ? 0 : k));
    return;
  }
  for (std::int64_t k : masked) out.set_item(k, d);
}

}  // namespace

Value float_vectorize(Routine func, bool coerce_inf, const Value& default_value, std::span<const Value> args) {
  if (args.empty()) throw Error(ErrorKind::Index, "tuple index out of range");
  std::vector<Value> call(args.begin(), args.end());
  call[0] = to_numeric(args[0]);
  Value result = func(call);
  // A result without dimensions is handled, and returned, as its one element;
  // one of objects has no NaN test.
  if (result.is_array() && result.as_array().ndim() == 0) {
    if (result.as_array().dtype() == DType::Object) isnan_unsupported();
    result = result.as_array().item(0);
  }

  // A scalar result stands for numpy's zero-dimensional array of it.
  switch (result.kind()) {
    case Kind::Float:
      result = Value::np_float64(result.as_double());
      break;
    case Kind::Bool:
      result = Value::np_bool(result.as_bool());
      break;
    case Kind::Int:
      if (result.is_big_int()) isnan_unsupported();
      result = Value::np_int64(result.as_int64());
      break;
    case Kind::NpBool:
    case Kind::NpInt64:
    case Kind::NpUInt64:
    case Kind::NpFloat64:
      break;
    case Kind::Array:
      if (result.as_array().dtype() == DType::Str || result.as_array().dtype() == DType::Object) isnan_unsupported();
      break;
    case Kind::NpStr:
      isnan_unsupported();
    default:
      throw Error(ErrorKind::Attribute, "'" + value::type_name(result) + "' object has no attribute 'ndim'");
  }
  auto unusable = [&](double x) { return std::isnan(x) || (coerce_inf && std::isinf(x)); };

  if (!result.is_array()) {
    if (!result.is(Kind::NpFloat64) || !unusable(result.as_double())) return result;
    Array one = Array::zeros(default_is_number(default_value) ? ElementType::float64() : ElementType::object(),
                             Shape::vector(1));
    put_default(one, {0}, default_value);
    return one.item(0);
  }
  // A caller's column (the routine gave its argument back) is copied before
  // it is looked at: it is checked, marked and copied in passes of its own,
  // and another thread may write it between them (numpy's copies run
  // without the host lock), leaving a number the reading would have replaced.
  if (result.as_array().dtype() == DType::Float64 && result.as_array().buffer()->borrowed())
    result = Value::array(result.as_array().copy());
  const Array& a = result.as_array();
  std::vector<std::int64_t> masked;
  if (a.dtype() == DType::Float64) {
    const double* d = a.data<double>();
    const bool contiguous = a.is_contiguous();
    const double limit = coerce_inf ? std::numeric_limits<double>::max() : kInf;
    // Mostly nothing is replaced: a test without branches (it vectorises)
    // clears contiguous numbers before any position is listed.
    if (contiguous) {
      const double* v = d + a.offset();
      double outside = 0.0;  // a flag kept as a double: the selection vectorises
      for (std::int64_t k = 0, n = a.size(); k < n; ++k) outside = std::fabs(v[k]) <= limit ? outside : 1.0;
      if (outside == 0.0) return result;
      if (default_value.is_none()) {
        // Numbers with None where they were unusable: kept packed, without a
        // value per element; the marks come from one pass without branches,
        // and a new result of the routine's own is taken over as it is.
        const auto n = static_cast<std::size_t>(a.size());
        std::vector<std::uint8_t> none(n);
        for (std::size_t k = 0; k < n; ++k) none[k] = std::fabs(v[k]) <= limit ? 0 : 1;
        const bool own = a.offset() == 0 && a.buffer()->count() == a.size() && !a.buffer()->borrowed() &&
                         !a.buffer()->copy_on_write() && a.buffer().use_count() == 1;
        return Value::array(Array::packed_objects(own ? a : a.copy(), std::move(none)));
      }
    }
    const value::Positions position(a);
    for (std::int64_t k = 0, n = a.size(); k < n; ++k)
      if (unusable(d[position(k)])) masked.push_back(k);
  }
  if (masked.empty()) return result;
  if (default_value.is_none()) {
    // Numbers with None where they were unusable: kept packed, without a value per element.
    std::vector<std::uint8_t> none(static_cast<std::size_t>(a.size()), 0);
    for (std::int64_t k : masked) none[static_cast<std::size_t>(k)] = 1;
    return Value::array(Array::packed_objects(a.copy(), std::move(none)));
  }
  Array out = default_is_number(default_value) ? a.astype(ElementType::float64()) : object_copy(a);
  put_default(out, masked, default_value);
  return Value::array(std::move(out));
}

namespace {

// ---- string_vectorize's input -------------------------------------------------

// numpy.array(value, dtype=object): sequences and object arrays keep their
// elements as they are (a numpy number stays one: its text's width is its
// type's), a typed array's become host values.
Array object_input(const Value& v) {
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.dtype() != DType::Object) return object_copy(a);
    Array out = Array::zeros(ElementType::object(), a.shape());
    for (std::int64_t k = 0; k < a.size(); ++k) out.mutable_data<Value>()[k] = a.item(k);
    return out;
  }
  const HostSequence* seq = as_sequence(v);
  if (seq == nullptr) {
    Array out = Array::zeros(ElementType::object(), Shape::vector(1));
    out.mutable_data<Value>()[0] = v;
    return out;
  }
  const auto& items = seq->items();
  std::vector<std::int64_t> dims{static_cast<std::int64_t>(items.size())};
  const std::vector<ObjectNode> leaves = discover_objects(top_nodes(items), dims);
  Shape shape{value::Extents(static_cast<int>(dims.size()))};
  std::copy(dims.begin(), dims.end(), shape.dims.data());
  Array out = Array::zeros(ElementType::object(), shape);
  Value* slots = out.mutable_data<Value>();
  for (std::size_t k = 0; k < leaves.size(); ++k) slots[k] = leaves[k].element();
  return out;
}

Value date_string(const Value& v) {
  if (v.is(Kind::Date))
    return Value::str(utf8_to_text(platform::compact(platform::Date::from_days_since_epoch(v.as_date().days))));
  return Value::str(
      utf8_to_text(platform::compact(platform::DateTime::from_micros_since_epoch(v.as_datetime().micros))));
}

// str() of each element as a host value, in C order, gathered as the texts
// are made under the evaluation's claim.
std::shared_ptr<strings::GatheredTexts> element_texts(const Array& elements) {
  auto texts = std::make_shared<strings::GatheredTexts>(elements.size());
  for (std::int64_t k = 0; k < elements.size(); ++k) {
    texts->text() += value::item_text(elements.item(k));
    texts->end();
  }
  return texts;
}

// numpy's astype(str) of the elements: each one's str(), the width of the longest.
Array text_array(const Array& elements) { return element_texts(elements)->laid_out(elements.shape()); }

// text_array of an array over host texts (a missing element's record holds
// its str()), laid out from the records: no value per element.
Array host_text_array(const Array& a, const value::HostTexts& host) {
  const value::Positions position(a);
  std::size_t longest = 1;
  for (std::int64_t k = 0; k < a.size(); ++k)
    longest = std::max(longest, host.texts[static_cast<std::size_t>(position(k))].size());
  value::check_text_width(static_cast<std::int64_t>(longest));
  value::check_built(a.size(), static_cast<std::int64_t>(longest));
  Array out = Array::unset(ElementType::str(static_cast<std::int32_t>(longest)), a.shape());
  char32_t* data = out.mutable_data<char32_t>();
  const HostUnlocked unlocked(a.size());
  for (std::int64_t k = 0; k < a.size(); ++k) {
    const value::HostText& t = host.texts[static_cast<std::size_t>(position(k))];
    char32_t* slot = data + static_cast<std::size_t>(k) * longest;
    value::widen_host_text(t, slot);
    std::fill(slot + t.size(), slot + longest, U'\0');
  }
  return out;
}

// text_array of an array over host objects, laid out from their records as
// they are read where they lie (a missing element as its str()): no value
// per element. `longest` is the census's.
Array object_text_array(const Array& a, const value::HostObjects& objects, std::size_t longest) {
  const std::size_t width = std::max<std::size_t>(longest, 1);
  value::check_built(a.size(), static_cast<std::int64_t>(width));
  Array out = Array::unset(ElementType::str(static_cast<std::int32_t>(width)), a.shape());
  char32_t* data = out.mutable_data<char32_t>();
  const bool read = value::for_each_object_text(
      a, objects,
      [&](std::size_t k, const value::HostText& t) {
        char32_t* slot = data + k * width;
        const std::size_t n = std::min(t.size(), width);
        value::detail::with_units(t.data, t.unit(), [&](const auto* u) { std::copy(u, u + n, slot); });
        std::fill(slot + n, slot + width, U'\0');
      },
      [&](std::size_t k, const Value& v) {
        char32_t* slot = data + k * width;
        const Text t = value::item_text(v);
        const std::size_t n = std::min(t.size(), width);
        std::copy_n(t.data(), n, slot);
        std::fill(slot + n, slot + width, U'\0');
      });
  if (!read) throw std::logic_error("host objects laid out as texts hold another object");
  return out;
}

// The packed texts of an object array (Buffer::Packed over text elements), else null.
std::shared_ptr<const Buffer::Packed> packed_texts(const Value& v) {
  if (!v.is_array() || v.as_array().dtype() != DType::Object) return nullptr;
  std::shared_ptr<const Buffer::Packed> packed = v.as_array().buffer()->packed();
  return packed && value::packed_texts(*packed) ? packed : nullptr;
}

// A routine's typed result with None at the masked elements, held packed
// (the numbers or texts as they are, a None mark per element): the object
// array the default would make, without a value per element. nullopt where
// the result is no new array of the input's shape.
std::optional<Array> packed_with_none(const Value& result, const Shape& input_shape,
                                      const std::vector<std::int64_t>& masked) {
  if (!result.is_array()) return std::nullopt;
  const Array& r = result.as_array();
  if (r.dtype() == DType::Object || !(r.shape() == input_shape) || !r.is_contiguous() || r.offset() != 0 ||
      r.buffer()->count() != r.size() || r.buffer()->borrowed())
    return std::nullopt;
  std::vector<std::uint8_t> none(static_cast<std::size_t>(r.size()), 0);
  for (std::int64_t k : masked) none[static_cast<std::size_t>(k)] = 1;
  return Array::packed_objects(r, std::move(none));
}

[[noreturn]] void mask_mismatch(const Shape& result, const Shape& mask) {
  if (result.ndim() != mask.ndim())
    value::too_many_indices(result.ndim(), mask.ndim());
  int axis = 0;
  while (axis + 1 < result.ndim() && result.dims[axis] == mask.dims[axis]) ++axis;
  throw Error(ErrorKind::Index, "boolean index did not match indexed array along axis " + std::to_string(axis) +
                                    "; size of axis is " + std::to_string(result.dims[axis]) +
                                    " but size of corresponding boolean axis is " + std::to_string(mask.dims[axis]));
}

}  // namespace

Value string_vectorize(Routine func, const Value& default_value, std::span<const Value> args, PaddedText padded) {
  if (args.empty()) throw Error(ErrorKind::Index, "tuple index out of range");
  if (args[0].is_array() && args[0].as_array().ndim() == 0) {
    // An array without dimensions is read as its one element, as a scalar is.
    std::vector<Value> call(args.begin(), args.end());
    call[0] = to_host(args[0].as_array().item(0));
    return string_vectorize(func, default_value, call);
  }
  // Text needs no conversion: a text scalar goes in as numpy's text scalar, a
  // text array as it is when its width is that of its longest element (the
  // width str() of the elements would give) or the routine reads it as such
  // (PaddedText::AsIs), else as a narrower copy.
  if (args[0].is_text() || (args[0].is_array() && args[0].as_array().dtype() == DType::Str)) {
    std::vector<Value> call(args.begin(), args.end());
    if (args[0].is_text()) {
      // As a one-element text array would hand it back: trailing NULs dropped.
      call[0] = Value::np_str(args[0].as_text());
    } else if (padded == PaddedText::Narrowed) {
      const Array& a = args[0].as_array();
      const std::int32_t longest = std::max<std::int32_t>(value::longest_text(a), 1);
      if (longest != a.type().width) call[0] = Value::array(a.astype(ElementType::str(longest)));
    }
    return func(call);
  }
  std::vector<std::int64_t> masked;  // the None elements, in C order
  Value result;
  Shape input_shape;
  const std::shared_ptr<const value::HostObjects> objects =
      args[0].is_array() && args[0].as_array().dtype() == DType::Object ? args[0].as_array().buffer()->host_objects()
                                                                         : nullptr;
  if (objects && padded == PaddedText::AsIs && default_value.is_none()) {
    // A text routine reads host objects where they lie (TextElements) and
    // gives None at the None elements itself; where it meets another
    // object, nothing is made of what it read and every element's value is
    // read below.
    try {
      return func(args);
    } catch (const value::OtherObjects&) {
    }
  }
  if (std::shared_ptr<const Buffer::Packed> packed = padded == PaddedText::AsIs ? packed_texts(args[0]) : nullptr) {
    // An earlier routine's texts with its None marks: the routine reads a
    // None element as its str(), and the default goes there again.
    const Array& a = args[0].as_array();
    const value::Positions position(a);
    for (std::int64_t k = 0; k < a.size(); ++k)
      if (packed->none[static_cast<std::size_t>(position(k))] != 0) masked.push_back(k);
    input_shape = a.shape();
    result = func(args);
  } else if (std::optional<value::ObjectCensus> census =
                 objects && padded != PaddedText::AsIs ? value::census(args[0].as_array(), *objects) : std::nullopt) {
    // Host objects read where they lie, for a routine that reads the text
    // array narrowed: laid out from them, None where the census (taken just
    // before) says.
    const Array& a = args[0].as_array();
    masked = census->none;
    input_shape = a.shape();
    std::vector<Value> call(args.begin(), args.end());
    call[0] = Value::array(object_text_array(a, *objects, census->longest));
    result = func(call);
  } else if (const std::shared_ptr<const value::HostTexts> host =
          args[0].is_array() && !objects ? args[0].as_array().buffer()->host_texts(value::Buffer::Missing::Read)
                                         : nullptr) {
    // Host texts read in place: the text array str() would make of them
    // holds the same texts, a missing element's str() among them. A routine
    // that reads the text array narrowed gets it laid out from the records.
    const Array& a = args[0].as_array();
    if (a.is_contiguous() && a.offset() == 0 && static_cast<std::size_t>(a.size()) == host->texts.size()) {
      for (const auto& [position, value] : host->missing)
        if (value.is_none()) masked.push_back(static_cast<std::int64_t>(position));
    } else if (!host->missing.empty()) {
      const value::Positions position(a);
      for (std::int64_t k = 0; k < a.size(); ++k) {
        const auto p = static_cast<std::size_t>(position(k));
        if (host->texts[p].missing() && host->missing_at(p).is_none()) masked.push_back(k);
      }
    }
    input_shape = a.shape();
    if (padded == PaddedText::AsIs) {
      result = func(args);
    } else {
      std::vector<Value> call(args.begin(), args.end());
      call[0] = Value::array(host_text_array(a, *host));
      result = func(call);
    }
  } else {
    bool scalar_input = !args[0].is_array() && as_sequence(args[0]) == nullptr;
    // A typed array holds neither None nor dates: its elements are read in
    // place, not copied to a value each.
    const bool typed = args[0].is_array() && args[0].as_array().dtype() != DType::Object;
    Array objects = typed ? args[0].as_array() : object_input(args[0]);
    // Dates become their compact date strings, but only items along the first
    // axis: a date inside a row of two dimensions stays as it is.
    if (!typed && objects.ndim() == 1)
      for (std::int64_t k = 0; k < objects.size(); ++k) {
        Value& item = objects.mutable_data<Value>()[k];
        if (item.is(Kind::Date) || item.is(Kind::DateTime)) item = date_string(item);
      }
    // The None mask is taken on the input, after the dates.
    if (!typed)
      for (std::int64_t k = 0; k < objects.size(); ++k)
        if (objects.data<Value>()[k].is_none()) masked.push_back(k);
    std::vector<Value> call(args.begin(), args.end());
    if (typed) {
      // Numbers' texts hold no trailing NULs: the array as wide as the
      // longest serves either reading.
      call[0] = Value::array(value::number_texts(objects));
    } else if (padded == PaddedText::AsIs && !scalar_input) {
      // Each element's str() read as a host text: its trailing NULs count in
      // the width, as in the text array numpy makes, but no such array is made.
      // The texts stay where they were gathered.
      std::shared_ptr<strings::GatheredTexts> made = element_texts(objects);
      auto host = std::make_shared<value::HostTexts>();
      host->texts.reserve(static_cast<std::size_t>(objects.size()));
      for (std::int64_t k = 0; k < objects.size(); ++k)
        if (const Value& item = objects.data<Value>()[k]; value::typed_text_width(item))
          host->width = std::max(host->width, value::item_text_width(item));
      made->each([&](std::size_t, const TextView* t) {
        host->texts.push_back(value::make_host_text(t->data(), t->size(), 2));
      });
      host->owner = std::move(made);
      call[0] = Value::array(Array::of_host_texts(std::move(host), objects.shape()));
    } else {
      Array texts = text_array(objects);
      call[0] = scalar_input ? texts.item(0) : Value::array(texts);
    }
    input_shape = objects.shape();
    result = func(call);
  }
  if (masked.empty()) return result;
  if (default_value.is_none())
    if (std::optional<Array> kept = packed_with_none(result, input_shape, masked)) return Value::array(*std::move(kept));

  bool scalar_result = !result.is_array();
  Array out = scalar_result ? Array::zeros(ElementType::object(), Shape::vector(1)) : object_copy(result.as_array());
  if (scalar_result) out.mutable_data<Value>()[0] = result;
  if (!(out.shape() == input_shape)) mask_mismatch(out.shape(), input_shape);
  put_default(out, masked, default_value);
  if (default_value.is_text()) {
    // The default fills every missing place and widens every other text to
    // its width: refused before anything is laid out when the copies pass
    // the bound on the texts of a result.
    const Value* items = out.data<Value>();
    std::int64_t longest = 0;
    for (std::int64_t k = 0, m = 0; k < out.size(); ++k) {
      if (m < static_cast<std::int64_t>(masked.size()) && masked[static_cast<std::size_t>(m)] == k) {
        ++m;
        continue;
      }
      const auto size = items[k].is_text() ? items[k].as_text().size() : value::str(items[k]).size();
      longest = std::max(longest, static_cast<std::int64_t>(size));
    }
    strings::check_repeated(out.size(), static_cast<std::int64_t>(default_value.as_text().size()) - longest);
    out = text_array(out);
  }
  return scalar_result ? out.item(0) : Value::array(std::move(out));
}

}  // namespace expr::functions
