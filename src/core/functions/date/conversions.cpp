/*
 * Converts single values or whole columns between dates or date-times and ISO texts, POSIX
 * timestamps, ordinal day counts and strftime/strptime texts, one element at a time through
 * vectorize. The reading functions run their parse inside guarded, so any core Error turns that
 * element into None rather than failing the call. The parsed helper then keeps either the full
 * moment or only its day, depending on with_time. The writing functions read each element through
 * cast_date first, and an element that does not read as a date gives None. to_iso_format also has
 * a one-pass path for columns of compact date texts.
 */
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "functions/casts.hpp"
#include "functions/date/common.hpp"
#include "functions/date/functions.hpp"
#include "functions/vectorize.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"

namespace expr::functions::date {

namespace {

// The reading conversions give None for whatever the component refuses
// (Python's guarded step catches the Exception family: every core Error).
template <class Parse>
std::optional<pf::DateTime> guarded(Parse parse) {
  // Only the core Error type is caught here; any other exception thrown by parse still leaves the
  // function.
  try {
    return parse();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// with_time is judged by its truth, so any truthy value keeps the time. For example, 2024-03-05
// 10:30 with with_time false becomes the date 2024-03-05.
Value parsed(const std::optional<pf::DateTime>& moment, const Value& with_time) {
  if (!moment) return Value();
  if (with_time.truth()) return date_time_value(*moment);
  return date_value(moment->date());
}

// DateTime.fromtimestamp's argument: a float, or an integer through __index__.
pf::DateTime from_timestamp(const Value& v) {
  switch (v.kind()) {
    case value::Kind::Float:
    case value::Kind::NpFloat64: return pf::DateTime::from_timestamp(v.as_double());
    case value::Kind::Bool:
    // Bool and NpInt64 share this branch: a numpy scalar reads as int64, and a bool reads as 0 or
    // 1, so True is the timestamp 1.0.
    case value::Kind::NpInt64: return pf::DateTime::from_timestamp(static_cast<double>(v.is_numpy_scalar() ? v.as_int64() : v.as_bool()));
    case value::Kind::Int:
      // An integer too large for int64 is refused before any conversion. Inside guarded, this
      // makes the element None.
      if (v.is_big_int()) throw Error(ErrorKind::Overflow, "timestamp out of range for platform time_t");
      return pf::DateTime::from_timestamp(static_cast<double>(v.as_int64()));
    // Any other kind is a TypeError, and the reading functions turn it into None through guarded.
    default: throw Error(ErrorKind::Type, "'" + value::type_name(v) + "' object cannot be interpreted as an integer");
  }
}

// timedelta's limit on days.
constexpr double kMaxTimedeltaDays = 999999999;

// The base date plus `value - 1` days, as Python's host subtraction and
// timedelta(days=...) make it: integers exactly, floats to the microsecond
// (half to even); anything else is refused.
pf::DateTime after_base_date(const Value& v) {
  const pf::DateTime base(pf::Date(1, 1, 1));
  std::int64_t days = 0;
  switch (v.kind()) {
    case value::Kind::Bool:
    // True gives 0 extra days, so the base date itself; False gives -1, one day before it.
    case value::Kind::NpBool: days = v.as_bool() ? 0 : -1; break;
    case value::Kind::Int:
    case value::Kind::NpInt64:
      // The range test uses the value before the minus one. For example, 999999999 passes and
      // becomes 999999998 days after the base date.
      if (v.is_big_int() || v.as_int64() < -kMaxTimedeltaDays || v.as_int64() > kMaxTimedeltaDays) {
        throw Error(ErrorKind::Overflow, "days out of range");
      }
      days = v.as_int64() - 1;
      break;
    case value::Kind::Float:
    case value::Kind::NpFloat64: {
      const double d = v.as_double() - 1;
      // NaN and infinities are rejected before the multiply, because casting a non-finite double
      // to int64 is undefined.
      if (!std::isfinite(d) || std::fabs(d) > kMaxTimedeltaDays) throw Error(ErrorKind::Overflow, "days out of range");
      // Float days are turned into whole microseconds. For example, 1.5 gives d = 0.5, half a day
      // of microseconds, which is noon of 0001-01-01.
      return base.add_micros(static_cast<std::int64_t>(std::nearbyint(d * pf::DateTime::kMicrosPerDay)));
    }
    default: throw Error(ErrorKind::Type, "unsupported operand type(s) for -: '" + value::type_name(v) + "' and 'int'");
  }
  return base.add_days(days);
}

// In from_date_format this runs inside guarded, so a bad format makes each element None. In
// to_date_format it is unguarded, so the TypeError leaves the whole call.
Text format_of(const Value& format, const char* function) {
  if (!format.is_text()) {
    throw Error(ErrorKind::Type, std::string(function) + " argument 1 must be str, not " + value::type_name(format));
  }
  return format.as_text();
}

}  // namespace

const Signature k_from_iso_format("func_from_iso_format", {"input_date", {"with_time", Value::boolean(false)}});
Value func_from_iso_format(const Arguments& arguments) {
  // One with_time, captured by reference, applies to every element of the input.
  const Value& with_time = arguments[1];
  return vectorize(arguments[0], [&](const Value& v) {
    return parsed(guarded([&] {
                    // A non-text element raises here, and guarded turns it into None instead of an
                    // error for the column.
                    if (!v.is_text()) throw Error(ErrorKind::Type, "fromisoformat: argument must be str");
                    return pf::date_time_fromisoformat(v.as_text());
                  }),
                  with_time);
  });
}

namespace {

// Python's isoformat of a zone's offset: "+09:00", "-03:00", "+05:30:15".
std::string offset_text(std::int64_t seconds) {
  // Only the sign comes from the input; hours, minutes and seconds are split from the magnitude.
  const char sign = seconds < 0 ? '-' : '+';
  const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
  char text[64];  // room for any int64 hours, which the compiler cannot rule out
  // For example, -10800 gives h=3, m=0, s=0, written as "-03:00". 19815 gives h=5, m=30, s=15,
  // written as "+05:30:15".
  const std::int64_t h = magnitude / 3600, m = magnitude / 60 % 60, s = magnitude % 60;
  // The seconds field is written only when it is nonzero.
  if (s != 0) {
    std::snprintf(text, sizeof text, "%c%02lld:%02lld:%02lld", sign, static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", sign, static_cast<long long>(h), static_cast<long long>(m));
  }
  return text;
}

}  // namespace

const Signature k_to_iso_format("func_to_iso_format", {"input_date"});
Value func_to_iso_format(const Arguments& arguments) {
  // Compact date texts: their ISO forms written straight into a text array.
  if (std::optional<std::vector<pf::Date>> dates = compact_dates(arguments[0])) {
    constexpr std::size_t kWidth = pf::kMaxDateDigits;  // "YYYY-MM-DD"
    // Each element is a fixed-width text of kWidth code points, so element i starts at o + i *
    // kWidth.
    value::Array out = value::Array::unset(value::ElementType::str(kWidth),
                                           value::Shape::vector(static_cast<std::int64_t>(dates->size())));
    char32_t* o = out.mutable_data<char32_t>();
    for (std::size_t i = 0; i < dates->size(); ++i) {
      // No terminator is kept: exactly kWidth characters are copied from this buffer.
      char iso[kWidth];
      pf::write_date_digits((*dates)[i], '-', iso);
      // Copying char into char32_t widens each digit or dash to one code point.
      std::copy(iso, iso + kWidth, o + i * kWidth);
    }
    return Value::array(std::move(out));
  }
  return vectorize(arguments[0], [](const Value& v) {
    const Value cast = cast_date(v);
    if (cast.is_none()) return Value();
    // A plain Date writes only its date part, with no time or offset.
    if (cast.kind() == value::Kind::Date) return Value::str(utf8_to_text(pf::isoformat(day_of(cast))));
    // A moment shown in a zone writes its wall clock and that zone's offset
    // in place of UTC's "+00:00".
    std::string text = pf::isoformat(moment_of(cast));
    if (const value::ShownZone* zone = cast.shown_zone()) {
      constexpr std::string_view kUtc = "+00:00";
      // The suffix is stripped only when present, and the zone's offset is appended either way.
      // For example, a zone of 32400 seconds ends the text with "+09:00".
      if (text.ends_with(kUtc)) text.resize(text.size() - kUtc.size());
      text += offset_text(zone->offset_seconds);
    }
    return Value::str(utf8_to_text(text));
  });
}

const Signature k_from_timestamp("func_from_timestamp", {"input_date", {"with_time", Value::boolean(false)}});
Value func_from_timestamp(const Arguments& arguments) {
  const Value& with_time = arguments[1];
  return vectorize(arguments[0], [&](const Value& v) {
    // Overflow and TypeError from from_timestamp both come back as None for that element.
    return parsed(guarded([&] { return from_timestamp(v); }), with_time);
  });
}

// A Date counts from 00:00 UTC of its day; a DateTime keeps its time.
const Signature k_to_timestamp("func_to_timestamp", {"input_date"});
Value func_to_timestamp(const Arguments& arguments) {
  // A DateTime is read from its stored microseconds since the epoch, so a shown zone does not
  // change the result. A Date goes through moment_of.
  return vectorize(arguments[0], [](const Value& v) {
    const Value cast = cast_date(v);
    if (cast.is_none()) return Value();
    // The moment itself, whatever zone shows it.
    return Value::real(cast.kind() == value::Kind::DateTime
                           ? pf::DateTime::from_micros_since_epoch(cast.as_datetime().micros).timestamp()
                           : moment_of(cast).timestamp());
  });
}

// Day 1 is 0001-01-01; the text is the compact date string (zero-filled year).
const Signature k_from_ordinal_days("func_from_ordinal_days", {"input_date"});
// The result is a compact date text, not a date value. For example, 1 gives 0001-01-01, 2 gives
// 0001-01-02, and out-of-range or non-numeric input gives None.
Value func_from_ordinal_days(const Arguments& arguments) {
  return vectorize(arguments[0], [](const Value& v) {
    const std::optional<pf::DateTime> moment = guarded([&] { return after_base_date(v); });
    if (!moment) return Value();
    return Value::str(utf8_to_text(pf::compact(moment->date())));
  });
}

const Signature k_to_ordinal_days("func_to_ordinal_days", {"input_date"});
Value func_to_ordinal_days(const Arguments& arguments) {
  return vectorize(arguments[0], [](const Value& v) {
    const Value cast = cast_date(v, Value(), true);
    if (cast.is_none()) return Value();
    // Only the day counts, through day_of, so a time of day does not change the ordinal.
    return Value::integer(day_of(cast).ordinal());
  });
}

// A format of None reads the compact date-time form.
const Signature k_from_date_format("func_from_date_format",
                                                {"input_date", "input_format", {"with_time", Value::boolean(false)}});
Value func_from_date_format(const Arguments& arguments) {
  const Value& format = arguments[1];
  const Value& with_time = arguments[2];
  return vectorize(arguments[0], [&](const Value& v) {
    return parsed(guarded([&] {
                    if (!v.is_text()) {
                      throw Error(ErrorKind::Type, "strptime() argument 1 must be str, not " + value::type_name(v));
                    }
                    // The None check comes before format_of, which would otherwise reject None as
                    // not being a str.
                    if (format.is_none()) return pf::strptime_date_time(v.as_text());
                    return pf::strptime(v.as_text(), format_of(format, "strptime()"));
                  }),
                  with_time);
  });
}

// A format of None writes the compact form.
const Signature k_to_date_format("func_to_date_format",
                                              {"input_date", {"output_format", Value::str(pf::kDefaultDateFormat)}});
// When no format is passed, the default is kDefaultDateFormat. Only an explicit None writes the
// compact form.
Value func_to_date_format(const Arguments& arguments) {
  const Value& format = arguments[1];
  return vectorize(arguments[0], [&](const Value& v) {
    const Value cast = cast_date(v);
    if (cast.is_none()) return Value();
    // Dates and date-times each use their own compact and strftime overloads, so a Date never
    // gains a time part.
    if (cast.kind() == value::Kind::Date) {
      const pf::Date day = day_of(cast);
      if (format.is_none()) return Value::str(utf8_to_text(pf::compact(day)));
      return Value::str(pf::strftime(day, format_of(format, "strftime()")));
    }
    const pf::DateTime moment = moment_of(cast);
    if (format.is_none()) return Value::str(utf8_to_text(pf::compact(moment)));
    return Value::str(pf::strftime(moment, format_of(format, "strftime()")));
  });
}

}  // namespace expr::functions::date
