#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/compare.hpp"
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/host_sequence.hpp"
#include "functions/logger.hpp"
#include "platform/business_days.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/format.hpp"

namespace expr::functions::date {

namespace {

bool is_date(const Value& v) { return v.kind() == value::Kind::Date; }

// `single` once per element of `sequence`: the pairing of one value with an array.
Value repeated(const Value& single, std::int64_t count) {
  return make_list(std::vector<value::ListItem>(static_cast<std::size_t>(count), value::ListItem(single)));
}

// An array of compact dates moved by one count, in one pass; nullopt for any
// other pairing.
std::optional<Value> moved_compact_dates(const Value& string_date, const Value& period,
                                         const Value& periodicity, const CalendarArg& calendar) {
  if (!periodicity.is_text()) return std::nullopt;
  const Value count = is_sequence(period) || period.is_none() ? Value() : cast_int(period);
  if (count.kind() != value::Kind::Int) return std::nullopt;
  std::optional<std::vector<pf::Date>> dates = compact_dates(string_date);
  if (!dates) return std::nullopt;
  const std::int64_t steps = int64_of(count, "period");
  const std::string code = periodicity_code(periodicity);
  const pf::Calendar& days = calendar.get();
  // The object array numpy.array makes of dates, written in place.
  value::Array out =
      value::Array::empty(value::ElementType::object(), value::Shape::vector(static_cast<std::int64_t>(dates->size())));
  Value* moved = out.mutable_data<Value>();
  for (std::size_t i = 0; i < dates->size(); ++i) moved[i] = date_value(pf::delta((*dates)[i], steps, code, days));
  return Value::array(std::move(out));
}

// A text or a date-time as its day, read the one way for both; a text that
// reads as no date is None (after cast_date's warning). Other values as they are.
Value as_day(const Value& v) {
  return v.is_text() || v.kind() == value::Kind::DateTime ? cast_date(v, Value(), true) : v;
}

// A side of a difference as dates_diff reads it: only a text is cast (to its
// day); a date-time object stays one, and counts nothing.
Value diff_side(const Value& v) { return v.is_text() ? cast_date(v, Value(), true) : v; }

// A single date on one side of a difference (a compact date text or a date),
// read once for every element of the other side.
std::optional<pf::Date> single_day(const Value& v) {
  if (v.is_text()) {
    const std::int64_t day = CompactDates::day_of_text(v.as_text());
    if (day == CompactDates::kNoDay) return std::nullopt;
    return pf::Date::from_days_since_epoch(day);
  }
  if (is_date(v)) return day_of(v);
  return std::nullopt;
}

// Arrays of compact dates differenced in one pass, two of one length or one
// against a single date; nullopt otherwise. A missing element of a column
// (None, a float) is no date and no sequence: its difference is None, as
// element by element.
std::optional<Value> compact_dates_diff(const Value& start, const Value& end,
                                        const Value& periodicity, const CalendarArg& calendar) {
  if (!periodicity.is_text()) return std::nullopt;
  const std::optional<CompactDates> starts = CompactDates::of(start, value::Buffer::Missing::Read);
  const std::optional<CompactDates> ends = CompactDates::of(end, value::Buffer::Missing::Read);
  const std::optional<pf::Date> start_day = starts ? std::nullopt : single_day(start);
  const std::optional<pf::Date> end_day = ends ? std::nullopt : single_day(end);
  if (!(starts && (ends || end_day)) && !(ends && start_day)) return std::nullopt;
  if (starts && ends && starts->size() != ends->size()) return std::nullopt;
  const std::int64_t n = starts ? starts->size() : ends->size();
  const std::string code = periodicity_code(periodicity);
  const pf::Calendar& days = calendar.get();
  value::Array out = value::Array::empty(value::ElementType::int64(), value::Shape::vector(n));
  std::int64_t* counts = out.mutable_data<std::int64_t>();
  const std::int64_t start_days = start_day ? start_day->days_since_epoch() : CompactDates::kNoDay;
  const std::int64_t end_days = end_day ? end_day->days_since_epoch() : CompactDates::kNoDay;
  std::vector<std::uint8_t> none;  // at the missing elements, once there is one
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t from = starts ? starts->day_at(i) : start_days;
    const std::int64_t to = ends ? ends->day_at(i) : end_days;
    if (from == CompactDates::kNoDay || to == CompactDates::kNoDay) return std::nullopt;
    if (from == CompactDates::kMissing || to == CompactDates::kMissing) {
      none.resize(static_cast<std::size_t>(n));
      none[static_cast<std::size_t>(i)] = 1;
      counts[i] = 0;
      continue;
    }
    counts[i] = pf::diff(pf::Date::from_days_since_epoch(from), pf::Date::from_days_since_epoch(to), code, days);
  }
  if (none.empty()) return Value::array(std::move(out));
  // The counts, and None where one is missing: kept packed, without a value per element.
  return Value::array(value::Array::packed_objects(std::move(out), std::move(none)));
}

Value delta_of(const Value& string_date, Value period, const Value& periodicity, const CalendarArg& calendar,
               int depth) {
  check_nesting(depth);
  if (string_date.is_none() || period.is_none()) return Value();
  Value date = as_day(string_date);
  if (!is_date(date) && !is_sequence(date)) date = Value();
  if (!is_sequence(period)) period = cast_int(period);
  const bool int_period = period.kind() == value::Kind::Int;
  if (is_date(date) && int_period) {
    const std::int64_t count = int64_of(period, "period");
    const std::string code = periodicity_code(periodicity);
    return date_value(pf::delta(day_of(date), count, code, calendar.get()));
  }
  // The first argument itself is repeated (and read again per element).
  if (is_date(date) && is_sequence(period)) date = repeated(string_date, sequence_length(period));
  if (int_period && is_sequence(date)) period = repeated(period, sequence_length(date));
  if (!is_sequence(date) || !is_sequence(period)) return Value();
  const std::int64_t n = sequence_length(date);
  if (n != sequence_length(period)) throw Error(ErrorKind::Value, "`date` and `period` must have the same length");
  if (n == 0) return Value::array(value::Array());
  if (cast_np_array(period).as_array().dtype() == value::DType::Str) {
    throw Error(ErrorKind::Value, "`period` array cannot have string type");
  }
  std::vector<Value> results;
  results.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    results.push_back(delta_of(sequence_item(date, i), sequence_item(period, i), periodicity, calendar, depth + 1));
  }
  return results_array(results);
}

Value diff_of(Value start, Value end, const Value& periodicity, const CalendarArg& calendar, int depth) {
  check_nesting(depth);
  if (start.is_none() || end.is_none()) return Value();
  start = diff_side(start);
  end = diff_side(end);
  if (is_date(start) && is_date(end)) {
    const std::string code = periodicity_code(periodicity);
    return Value::integer(pf::diff(day_of(start), day_of(end), code, calendar.get()));
  }
  if (is_date(start) && is_sequence(end)) start = repeated(start, sequence_length(end));
  if (is_date(end) && is_sequence(start)) end = repeated(end, sequence_length(start));
  if (!is_sequence(start) || !is_sequence(end)) return Value();
  const std::int64_t n = sequence_length(start);
  if (n != sequence_length(end)) {
    throw Error(ErrorKind::Value, "`start_date` and `end_date` must have the same length");
  }
  std::vector<Value> results;
  results.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    results.push_back(diff_of(sequence_item(start, i), sequence_item(end, i), periodicity, calendar, depth + 1));
  }
  return results_array(results);
}

// --- The retired day-range count ----------------------------------------------

const Text kDotZero = U".0";

bool is_dot_zero(const Value& v) { return v.is_text() && v.as_text() == kDotZero; }

// Python's `".0" in value`: a substring of a text, an element of an array or
// of a host sequence; anything else is no container.
bool holds_dot_zero(const Value& v) {
  if (v.is_text()) return v.as_text().find(kDotZero) != Text::npos;
  if (v.is_array()) {
    const value::Array& a = v.as_array();
    if (a.dtype() != value::DType::Str && a.dtype() != value::DType::Object) return false;
    for (std::int64_t i = 0; i < a.size(); ++i) {
      if (is_dot_zero(a.item(i))) return true;
    }
    return false;
  }
  if (const HostSequence* s = as_sequence(v)) {
    for (const value::ListItem& item : s->items()) {
      if (!item.is_list && is_dot_zero(item.value)) return true;
    }
    return false;
  }
  throw Error(ErrorKind::Type, "argument of type '" + value::type_name(v) + "' is not a container or iterable");
}

bool is_nan(const Value& v) {
  return (v.kind() == value::Kind::Float || v.kind() == value::Kind::NpFloat64) && std::isnan(v.as_double());
}

// numpy's `a.any()` and the truth of `np.unique(a)[0]`, the smallest element
// (NaN sorts last).
bool array_is_readable(const value::Array& a) {
  if (a.size() == 0) return false;
  bool any = false;
  std::optional<Value> smallest;
  for (std::int64_t i = 0; i < a.size(); ++i) {
    const Value item = value::to_host(a.item(i));
    any = any || item.truth();
    if (is_nan(item)) continue;
    if (!smallest || host::host_compare(host::CmpOp::Lt, item, *smallest)) smallest = item;
  }
  return any && smallest && smallest->truth();
}

}  // namespace

std::optional<Text> sanitize_value(Value v) {
  // Each round removes at least one ".0" or ends.
  while (true) {
    if (v.is_text() && pf::is_string_date(v.as_text())) return v.as_text();
    if (v.is_none()) return std::nullopt;
    const bool is_float = v.kind() == value::Kind::Float || v.kind() == value::Kind::NpFloat64;
    if (is_float || holds_dot_zero(v)) {
      Text text = value::str(v);
      for (std::size_t at = text.find(kDotZero); at != Text::npos; at = text.find(kDotZero, at)) text.erase(at, 2);
      v = Value::str(std::move(text));
      continue;
    }
    if (v.is_array() && array_is_readable(v.as_array())) {
      const value::Array& a = v.as_array();
      v = Value::str(value::str(a.at(0)));
      continue;
    }
    return std::nullopt;
  }
}

const Signature k_date_delta("func_date_delta", {"string_date", "period", {"periodicity", Value::str(U"D")}, {"calendar", Value()}});
Value func_date_delta(const Arguments& arguments) {
  const CalendarArg calendar(arguments[3]);
  if (std::optional<Value> moved = moved_compact_dates(arguments[0], arguments[1], arguments[2], calendar)) return *moved;
  return delta_of(arguments[0], arguments[1], arguments[2], calendar, 0);
}

const Signature k_dates_diff("func_dates_diff", {"start_date", "end_date", {"periodicity", Value::str(U"D")}, {"calendar", Value()}});
Value func_dates_diff(const Arguments& arguments) {
  const CalendarArg calendar(arguments[3]);
  if (std::optional<Value> counted = compact_dates_diff(arguments[0], arguments[1], arguments[2], calendar)) {
    return *counted;
  }
  return diff_of(arguments[0], arguments[1], arguments[2], calendar, 0);
}

// Retired in favour of dates_diff; still counts. A periodicity other than
// "D" and "B" has no count: Python's own failure there is an unbound local,
// here a ValueError that names the codes.
const Signature k_days_range("func_days_range", {"string_start_date", {"string_end_date", Value()}, {"periodicity", Value::str(U"D")}, {"calendar", Value()}});
Value func_days_range(const Arguments& arguments) {
  module_logger(kDateModule)->deprecated("Expression Engine 'days_range' is deprecated use 'dates_diff' instead.");
  const std::optional<Text> start_text = sanitize_value(arguments[0]);
  const std::optional<Text> end_text = sanitize_value(arguments[1]);
  if (!start_text || !end_text) return Value::integer(std::int64_t{0});
  pf::DateTime start = pf::date_time_fromisoformat(*start_text);
  pf::DateTime end = pf::date_time_fromisoformat(*end_text);
  double sign = 1.0;
  if (start > end) {
    std::swap(start, end);
    sign = -1.0;
  }
  const Value& periodicity = arguments[2];
  const std::string code = periodicity_code(periodicity);
  std::int64_t count = 0;
  if (periodicity.is_text() && code == "D") {
    count = pf::count_days_range(start.date(), end.date());
  } else if (periodicity.is_text() && code == "B") {
    const CalendarArg calendar(arguments[3]);
    count = pf::count_bizdays_range(start.date(), end.date(), calendar.get());
  } else {
    throw Error(ErrorKind::Value, "days_range counts only the periodicities 'D' and 'B'");
  }
  return Value::real(sign * static_cast<double>(count));
}

}  // namespace expr::functions::date
