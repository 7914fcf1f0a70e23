/*
 * Turns library function arguments into the values the function bodies compute with: numpy arrays,
 * values for indexed assignment, dates, host ints and host strings. Each cast that can fail has a
 * helper returning nullopt, and its public form swaps in the caller's default with value_or. Date
 * casts choose a parser by the text's length alone. Every fallback to a default logs one warning
 * built by forced_text, which passes both values through loggable and class_text. DateCasts keeps
 * a logger and the None warning text across successive calls on the same object.
 */
#include "functions/casts.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value/pyparse.hpp"

namespace expr::functions {

using value::Array;
using value::Kind;

Value cast_np_array(const Value& value) {
  // None becomes a default-constructed Array, which the header describes as an empty float64
  // array.
  if (value.is_none()) return Value::array(Array());
  if (value.is_array()) return value;
  if (const HostSequence* s = as_sequence(value)) {
    // numpy unpacks a tuple given as the one element of a list: one row.
    if (s->sequence_type() == HostSequence::Type::Tuple)
      return Value::array(value::array_from_list(std::vector<value::ListItem>{value::ListItem::list(s->items())}));
    return Value::array(value::array_from_list(s->items()));
  }
  // Any other scalar becomes a one-element array, built from a one-item array of values.
  Value one[] = {value};
  return Value::array(value::array_from_values(one));
}

Value assignment_value(const Value& value, const Array& target) {
  const HostSequence* s = as_sequence(value);
  // Values that are not lists or tuples are returned unchanged.
  if (s == nullptr) return value;
  const auto& items = s->items();
  // If even one item is itself a list, the whole value becomes numpy's array of the nested list,
  // and the per-item casts below are skipped.
  if (std::any_of(items.begin(), items.end(), [](const value::ListItem& item) { return item.is_list; }))
    return Value::array(value::array_from_list(items));
  // A flat sequence becomes an object vector whose items are each cast by target.assignment_cast,
  // so an out-of-range item raises at that item, before any shape is compared.
  Array out = Array::zeros(value::ElementType::object(), value::Shape::vector(static_cast<std::int64_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i)
    out.set_item(static_cast<std::int64_t>(i), target.assignment_cast(items[i].value));
  return Value::array(std::move(out));
}

void boolean_assignment_dimensions(int ndim) {
  throw Error(ErrorKind::Type, "NumPy boolean array indexing assignment requires a 0 or 1-dimensional input, "
                               "input has " + std::to_string(ndim) + " dimensions");
}

void boolean_assignment_count(std::int64_t values, std::int64_t count) {
  throw Error(ErrorKind::Value, "NumPy boolean array indexing assignment cannot assign " + std::to_string(values) +
                                    " input values to the " + std::to_string(count) +
                                    " output values where the mask is true");
}

std::string class_text(const Value& v) {
  // Holds the qualified name for numpy and date kinds. Other kinds take value::type_name, and all
  // of them are wrapped as "<class '...'>" at the end.
  std::string name;
  switch (v.kind()) {
    case Kind::NpBool:
      name = "numpy.bool";
      break;
    case Kind::NpInt64:
      name = "numpy.int64";
      break;
    case Kind::NpUInt64:
      name = "numpy.uint64";
      break;
    case Kind::NpFloat64:
      name = "numpy.float64";
      break;
    case Kind::NpStr:
      name = "numpy.str_";
      break;
    case Kind::Array:
      name = "numpy.ndarray";
      break;
    case Kind::Date:
      name = "quorvel.core.datetime.Date";
      break;
    case Kind::DateTime:
      name = "quorvel.core.datetime.DateTime";
      break;
    case Kind::Time:
      name = "datetime.time";
      break;
    case Kind::Object:
      // Host objects return their own type_repr text directly, without the wrapping below.
      return text_to_utf8(v.as_object().type_repr());
    default:
      name = value::type_name(v);
  }
  return "<class '" + name + "'>";
}

namespace {

// A value's text for the log: cut to a bound, control characters written as
// Python's escapes, so that a formula value can neither flood the log nor
// forge its lines.
std::string loggable(const Text& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Whether to cut is decided on the full length, so "..." is added only to texts longer than the
  // bound; with a bound of 5, "abcdefg" logs as "abcde...".
  bool cut = text.size() > kMaxLoggedValueLength;
  TextView shown = TextView(text).substr(0, kMaxLoggedValueLength);
  Text out;
  out.reserve(shown.size());
  for (char32_t c : shown) {
    if (c == '\n') {
      out += U"\\n";
    } else if (c == '\r') {
      out += U"\\r";
    } else if (c == '\t') {
      out += U"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += U"\\x";
      out += static_cast<char32_t>(kHex[c >> 4]);
      out += static_cast<char32_t>(kHex[c & 0xF]);
    } else if (c == 0x2028 || c == 0x2029) {  // line and paragraph separators split lines too
      out += c == 0x2028 ? U"\\u2028" : U"\\u2029";
    } else {
      out += c;
    }
  }
  if (cut) out += U"...";
  return text_to_utf8(out);
}

Value from_date(const platform::Date& d) { return Value::date(value::Date{d.days_since_epoch()}); }
Value from_date_time(const platform::DateTime& d) { return Value::datetime(value::DateTime{d.micros_since_epoch()}); }
Value date_of(const Value& date_time) {
  // The DateTime's microseconds go through the platform type, which yields the calendar date that
  // becomes the Date value.
  return from_date(platform::DateTime::from_micros_since_epoch(date_time.as_datetime().micros).date());
}

std::optional<Value> try_cast_date(const Value& value, bool only_date) {
  if (value.is_text()) {
    const Text& text = value.as_text();
    try {
      // Only the lengths of the two compact formats are parsed; a text of any other length gives
      // nullopt without any parse attempt.
      if (text.size() == platform::kDefaultDateFormatLen) return from_date(platform::strptime_date(text));
      if (text.size() == platform::kDefaultDateTimeFormatLen) {
        Value dt = from_date_time(platform::strptime_date_time(text));
        return only_date ? date_of(dt) : dt;
      }
    } catch (const Error&) {
      // An unreadable text falls back to the default like any other value.
    }
    return std::nullopt;
  }
  // A Date is returned as it is even when only_date is set, since it has no time part to drop.
  if (value.is(Kind::Date)) return value;
  if (value.is(Kind::DateTime)) return only_date ? date_of(value) : value;
  return std::nullopt;
}

// The warning of a value cast_date gives the default for.
std::string forced_text(const Value& value, const Value& default_value) {
  return "Datetime to_date forced to default: " + loggable(value::str(value)) + ", " + class_text(value) + " -> " +
         loggable(value::str(default_value)) + ", " + class_text(default_value);
}

}  // namespace

std::optional<Value> cast_date_or_default(const Value& value, const Value& default_value, bool only_date,
                                          const Logger& logger) {
  // A successful cast logs nothing; only the fallback path writes a warning.
  if (auto cast = try_cast_date(value, only_date)) return cast;
  logger.warning(forced_text(value, default_value));
  return std::nullopt;
}

Value cast_date(const Value& value, const Value& default_value, bool only_date, const Logger& logger) {
  return cast_date_or_default(value, default_value, only_date, logger).value_or(default_value);
}

Value DateCasts::operator()(const Value& value) {
  if (auto cast = try_cast_date(value, only_date_)) return *cast;
  // The logger is fetched on the first value that needs a warning and then kept for later
  // elements.
  if (!logger_) logger_ = module_logger(kBaseModule);
  // Values other than None take the general path, which builds a new warning text for each value.
  if (!value.is_none()) return cast_date(value, Value(), only_date_, *logger_);
  // The None warning is identical every time, so it is built once and reused; an empty string
  // means it has not been built yet.
  if (none_text_.empty()) none_text_ = forced_text(value, Value());
  logger_->warning(none_text_);
  return Value();
}

Value cast_date(const Value& value, const Value& default_value, bool only_date) {
  if (auto cast = try_cast_date(value, only_date)) return *cast;
  // The logger is looked up only when there is something to log.
  auto logger = module_logger(kBaseModule);
  return cast_date(value, default_value, only_date, *logger);
}

namespace {

std::optional<Value> to_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return Value::integer(std::int64_t{v.as_bool() ? 1 : 0});
    case Kind::Int:
      return v;
    case Kind::NpInt64:
      return Value::integer(v.as_int64());
    case Kind::NpUInt64:
      return value::to_host(v);
    case Kind::Float:
    case Kind::NpFloat64: {
      double f = v.as_double();
      if (!std::isfinite(f)) return std::nullopt;  // Python: ValueError for NaN, OverflowError for infinities
      double t = std::trunc(f);
      // The truncated value is converted directly only while it fits in int64; otherwise a BigInt
      // is built. For example, 3.9 gives 3, -3.9 gives -3, and 1e20 gives a BigInt.
      if (t >= -9.2233720368547758e18 && t < 9.2233720368547758e18) return Value::integer(static_cast<std::int64_t>(t));
      return Value::integer(value::BigInt::from_double(t));
    }
    case Kind::Str:
    case Kind::NpStr:
      try {
        // A text that parse_python_int cannot read gives no value and falls through to nullopt.
        if (auto n = value::parse_python_int(v.as_text())) return Value::integer(*n);
      } catch (const Error&) {
        // Past Python's digit limit: no integer, like any other unreadable text.
      }
      return std::nullopt;
    default:  // None, np.bool_ (not a numbers.Real), dates, objects
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> cast_int_or_default(const Value& value) {
  if (value.is_array()) {
    const Array& a = value.as_array();
    // Only arrays with exactly one element are cast; an element that is itself an array, as an
    // object array can hold, gives nullopt.
    if (a.size() != 1) return std::nullopt;
    Value element = a.item(0);
    if (element.is_array()) return std::nullopt;
    return to_int(element);
  }
  return to_int(value);
}

Value cast_int(const Value& value, const Value& default_value) {
  return cast_int_or_default(value).value_or(default_value);
}

std::optional<Value> cast_string_or_default(const Value& value) {
  // None is the only value refused here, so casting None always yields the caller's default. Every
  // other value gets its value::str text.
  if (value.is_none()) return std::nullopt;
  return Value::str(value::str(value));
}

Value cast_string(const Value& value, const Value& default_value) {
  return cast_string_or_default(value).value_or(default_value);
}

}  // namespace expr::functions
