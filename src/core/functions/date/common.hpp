#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/signature.hpp"
#include "platform/calendar.hpp"
#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/padded_text.hpp"
#include "value/value.hpp"

// What the date module's bodies share: conversions between the value model's
// dates and the date component's, the calendar argument, and the reading of
// host sequences and arrays by the functions that pair arrays themselves.
namespace expr::functions::date {

namespace pf = platform;

inline constexpr std::string_view kDateModule = "quorvel.sdk.engines.expression.functions.date";

inline Value date_value(pf::Date d) { return Value::date(value::Date{d.days_since_epoch()}); }
inline Value date_time_value(pf::DateTime d) { return Value::datetime(value::DateTime{d.micros_since_epoch()}); }

// A non-empty one-dimensional text array, or object array of host texts (a
// column of str), read as compact dates ("%Y%m%d"), in place, one element at
// a time: a loop that reads and uses each date in one pass keeps no copy of
// them all.
class CompactDates {
 public:
  // nullopt for any other value, and for a column with missing elements
  // unless `missing` reads them (as kMissing).
  static std::optional<CompactDates> of(const Value& v,
                                        value::Buffer::Missing missing = value::Buffer::Missing::Refused);
  std::int64_t size() const { return size_; }
  // Element i as days since 1970-01-01; kNoDay when it is no compact date,
  // kMissing when it is a missing element of a column (None, a float). A
  // plain number, not an optional: the loops over columns keep it in a
  // register.
  static constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t kMissing = kNoDay + 1;
  std::int64_t day_at(std::int64_t i) const {
    if (host_) return host_day(host_[i * stride_]);
    const char32_t* p = data_ + i * stride_;
    return day_of_text(TextView(p, value::padded_length(p, width_)));
  }
  // One text read as an element is: its day, or kNoDay.
  static std::int64_t day_of_text(TextView text) {
    if (std::optional<pf::Date> date = pf::compact_date(text)) return date->days_since_epoch();
    return parsed(text);
  }

 private:
  CompactDates(const value::Array& a, std::shared_ptr<const value::HostTexts> host);
  // A str keeps any trailing NUL, which no compact date has.
  static std::int64_t host_day(const value::HostText& t) {
    if (t.missing()) return kMissing;
    if (t.size() != pf::kDefaultDateFormatLen) return kNoDay;
    char32_t units[pf::kDefaultDateFormatLen];
    for (std::size_t k = 0; k < pf::kDefaultDateFormatLen; ++k) units[k] = value::host_text_at(t, k);
    return day_of_text(TextView(units, pf::kDefaultDateFormatLen));
  }
  // The general matcher, for what the compact reading leaves.
  static std::int64_t parsed(TextView text);
  std::shared_ptr<const value::HostTexts> owner_;
  const value::HostText* host_ = nullptr;  // the column's texts; else data_
  const char32_t* data_ = nullptr;
  std::int64_t size_;
  std::int64_t stride_;  // in elements of host_, or code points of data_
  std::size_t width_;
};

// The elements of a one-dimensional text array as compact dates, read in
// place; nullopt when any element is something else, which the
// element-by-element road then handles with its defaults and messages.
std::optional<std::vector<pf::Date>> compact_dates(const Value& v);

// The calendar day of a Date or DateTime value (a DateTime's day in UTC).
pf::Date day_of(const Value& v);
pf::DateTime moment_of(const Value& v);

// A calendar code as the date component takes it: None (no holidays) or a
// text, read at first use so that nothing asks for holidays, and no error is
// raised, before a date reaches the component. One object serves one call
// (array elements included), so the holidays are loaded once per call.
class CalendarArg {
 public:
  explicit CalendarArg(const Value& code) : code_(code) {}
  // TypeError "calendar must be a str or None, not int"; an unknown code is
  // the provider's ValueError.
  const pf::Calendar& get() const;

 private:
  Value code_;
  mutable std::unique_ptr<pf::Calendar> calendar_;
};

// A periodicity code; a value that is not text becomes one the component refuses.
std::string periodicity_code(const Value& v);

// A host int as the component's count; OverflowError "<what> is out of range"
// beyond int64, and for int fields "signed integer is greater than maximum".
std::int64_t int64_of(const Value& v, const char* what);
int int_of(const Value& v, const char* what);

// A list or a numpy array: the sequences that the pairing functions read
// element by element (a tuple is not one of them).
bool is_sequence(const Value& v);
// len(): the first axis of an array (TypeError for zero dimensions).
std::int64_t sequence_length(const Value& v);
// Element i: a list's item (a nested list as a list), an array's element
// along the first axis.
Value sequence_item(const Value& v, std::int64_t i);
// numpy.array(results) as cast_np_array of the list of results makes it.
Value results_array(const std::vector<Value>& results);

// The bound on self-calls over nested lists, which a direct caller controls.
void check_nesting(int depth);

}  // namespace expr::functions::date
