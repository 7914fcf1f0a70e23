/*
 * Helpers shared by the date functions: conversions from the value model's Date and DateTime to
 * the platform's, a calendar that is built lazily and kept, range-checked integer reads, and
 * indexing over host lists and arrays. CompactDates reads a one-dimensional text or host-text
 * column as compact dates in place, trying the compact reading first and the general strptime
 * matcher second. compact_dates turns such a column into a vector, or gives nullopt so that
 * callers fall back to element-by-element handling.
 */
#include "functions/date/common.hpp"

#include <climits>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/infer.hpp"
#include "value/padded_text.hpp"

namespace expr::functions::date {

pf::Date day_of(const Value& v) {
  // Routed through moment_of, so a zoned moment gives the day on its wall clock in that zone, not
  // in UTC.
  if (v.kind() == value::Kind::DateTime) return moment_of(v).date();
  return pf::Date::from_days_since_epoch(v.as_date().days);
}

pf::DateTime moment_of(const Value& v) {
  // A Date becomes the moment at midnight of that day.
  if (v.kind() == value::Kind::Date) return pf::DateTime(day_of(v));
  // A moment shown in a zone has the parts of its wall clock there, as the
  // date component's zoned DateTime has.
  const value::ShownZone* zone = v.shown_zone();
  // Offset seconds become microseconds: an offset of 3600 shifts the moment by 3,600,000,000.
  const std::int64_t shift = zone == nullptr ? 0 : zone->offset_seconds * pf::DateTime::kMicrosPerSecond;
  return pf::DateTime::from_micros_since_epoch(v.as_datetime().micros + shift);
}

const pf::Calendar& CalendarArg::get() const {
  // The calendar is built on the first get only; it is mutable so that a const get can fill it,
  // and later calls return the same object.
  if (!calendar_) {
    if (code_.is_none()) {
      calendar_ = std::make_unique<pf::Calendar>();
    } else if (code_.is_text()) {
      calendar_ = std::make_unique<pf::Calendar>(pf::current_holiday_provider(), text_to_utf8(code_.as_text()));
    } else {
      // Raised only at first use, so a call with no dates never fails on a bad calendar type.
      throw Error(ErrorKind::Type, "calendar must be a str or None, not " + value::type_name(code_));
    }
  }
  return *calendar_;
}

// A non-text value gives an empty code.
std::string periodicity_code(const Value& v) { return v.is_text() ? text_to_utf8(v.as_text()) : std::string(); }

std::int64_t int64_of(const Value& v, const char* what) {
  // Checked before as_int64, since a big int has no int64 reading.
  if (v.is_big_int()) throw Error(ErrorKind::Overflow, std::string(what) + " is out of range");
  return v.as_int64();
}

int int_of(const Value& v, const char* what) {
  const std::int64_t n = int64_of(v, what);
  // A value of 2**31 exceeds INT_MAX and raises the greater-than-maximum message.
  if (n > INT_MAX) throw Error(ErrorKind::Overflow, "signed integer is greater than maximum");
  if (n < INT_MIN) throw Error(ErrorKind::Overflow, "signed integer is less than minimum");
  return static_cast<int>(n);
}

bool is_sequence(const Value& v) { return v.is_array() || is_list(v); }

std::int64_t sequence_length(const Value& v) {
  // A host list's length is its item count; anything else is read as an array.
  if (const HostSequence* s = as_sequence(v)) return static_cast<std::int64_t>(s->items().size());
  const value::Array& a = v.as_array();
  if (a.ndim() == 0) throw Error(ErrorKind::Type, "len() of unsized object");
  return a.length();
}

Value sequence_item(const Value& v, std::int64_t i) {
  if (const HostSequence* s = as_sequence(v)) {
    const value::ListItem& item = s->items()[static_cast<std::size_t>(i)];
    // A nested list is rebuilt as a list value, not flattened.
    return item.is_list ? make_list(item.items) : item.value;
  }
  return v.as_array().at(i);
}

CompactDates::CompactDates(const value::Array& a, std::shared_ptr<const value::HostTexts> host)
    : owner_(std::move(host)),
      size_(a.size()),
      stride_(a.strides()[0]),
      width_(static_cast<std::size_t>(a.type().width)) {
  // With host texts, the stride stays in HostText elements, starting at the array's offset.
  if (owner_) {
    host_ = owner_->texts.data() + a.offset();
  } else {
    data_ = a.data<char32_t>() + static_cast<std::ptrdiff_t>(a.offset()) * a.type().width;
    // Raw text data is addressed in code points: with width 8 and element stride 1, one step is 8
    // code points.
    stride_ *= a.type().width;
  }
}

std::optional<CompactDates> CompactDates::of(const Value& v, value::Buffer::Missing missing) {
  if (!v.is_array()) return std::nullopt;
  const value::Array& a = v.as_array();
  // Only non-empty one-dimensional arrays qualify.
  if (a.ndim() != 1 || a.size() == 0) return std::nullopt;
  if (a.dtype() == value::DType::Str) return CompactDates(a, nullptr);
  if (a.dtype() != value::DType::Object) return std::nullopt;
  // host_texts may give nothing, depending on `missing`, and then the fast path is declined.
  std::shared_ptr<const value::HostTexts> host = a.buffer()->host_texts(missing);
  if (!host) return std::nullopt;
  // A missing element reads as no date: None and a float are none, as
  // element by element; any other value (a numpy text, a number) is read
  // element by element.
  for (const auto& [position, value] : host->missing)
    if (!value.is_none() && !value.is(value::Kind::Float)) return std::nullopt;
  return CompactDates(a, std::move(host));
}

std::int64_t CompactDates::parsed(TextView text) {
  // Only texts of the default date length reach strptime, and a parse error becomes kNoDay instead
  // of propagating.
  if (text.size() != pf::kDefaultDateFormatLen) return kNoDay;
  try {
    return pf::strptime_date(text).days_since_epoch();
  } catch (const Error&) {
    return kNoDay;
  }
}

std::optional<std::vector<pf::Date>> compact_dates(const Value& v) {
  // The default Missing::Refused applies here.
  const std::optional<CompactDates> dates = CompactDates::of(v);
  if (!dates) return std::nullopt;
  std::vector<pf::Date> out;
  out.reserve(static_cast<std::size_t>(dates->size()));
  for (std::int64_t i = 0; i < dates->size(); ++i) {
    const std::int64_t day = dates->day_at(i);
    // A single unreadable element abandons the whole vector.
    if (day == CompactDates::kNoDay) return std::nullopt;
    out.push_back(pf::Date::from_days_since_epoch(day));
  }
  return out;
}

Value results_array(const std::vector<Value>& results) { return Value::array(value::array_from_values(results)); }

void check_nesting(int depth) {
  // A depth equal to kMaxTreeDepth is still allowed; only a deeper call raises.
  if (depth > static_cast<int>(kMaxTreeDepth)) {
    throw Error(ErrorKind::Recursion, "maximum recursion depth exceeded");
  }
}

}  // namespace expr::functions::date
