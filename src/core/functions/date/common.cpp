#include "functions/date/common.hpp"

#include <climits>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "platform/date_format.hpp"
#include "value/array.hpp"
#include "value/infer.hpp"
#include "value/padded_text.hpp"

namespace expr::functions::date {

pf::Date day_of(const Value& v) {
  if (v.kind() == value::Kind::DateTime) return moment_of(v).date();
  return pf::Date::from_days_since_epoch(v.as_date().days);
}

pf::DateTime moment_of(const Value& v) {
  if (v.kind() == value::Kind::Date) return pf::DateTime(day_of(v));
  // A moment shown in a zone has the parts of its wall clock there, as the
  // date component's zoned DateTime has.
  const value::ShownZone* zone = v.shown_zone();
  const std::int64_t shift = zone == nullptr ? 0 : zone->offset_seconds * pf::DateTime::kMicrosPerSecond;
  return pf::DateTime::from_micros_since_epoch(v.as_datetime().micros + shift);
}

const pf::Calendar& CalendarArg::get() const {
  if (!calendar_) {
    if (code_.is_none()) {
      calendar_ = std::make_unique<pf::Calendar>();
    } else if (code_.is_text()) {
      calendar_ = std::make_unique<pf::Calendar>(pf::current_holiday_provider(), text_to_utf8(code_.as_text()));
    } else {
      throw Error(ErrorKind::Type, "calendar must be a str or None, not " + value::type_name(code_));
    }
  }
  return *calendar_;
}

std::string periodicity_code(const Value& v) { return v.is_text() ? text_to_utf8(v.as_text()) : std::string(); }

std::int64_t int64_of(const Value& v, const char* what) {
  if (v.is_big_int()) throw Error(ErrorKind::Overflow, std::string(what) + " is out of range");
  return v.as_int64();
}

int int_of(const Value& v, const char* what) {
  const std::int64_t n = int64_of(v, what);
  if (n > INT_MAX) throw Error(ErrorKind::Overflow, "signed integer is greater than maximum");
  if (n < INT_MIN) throw Error(ErrorKind::Overflow, "signed integer is less than minimum");
  return static_cast<int>(n);
}

bool is_sequence(const Value& v) { return v.is_array() || is_list(v); }

std::int64_t sequence_length(const Value& v) {
  if (const HostSequence* s = as_sequence(v)) return static_cast<std::int64_t>(s->items().size());
  const value::Array& a = v.as_array();
  if (a.ndim() == 0) throw Error(ErrorKind::Type, "len() of unsized object");
  return a.length();
}

Value sequence_item(const Value& v, std::int64_t i) {
  if (const HostSequence* s = as_sequence(v)) {
    const value::ListItem& item = s->items()[static_cast<std::size_t>(i)];
    return item.is_list ? make_list(item.items) : item.value;
  }
  return v.as_array().at(i);
}

std::optional<std::vector<pf::Date>> compact_dates(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  const value::Array& a = v.as_array();
  if (a.ndim() != 1 || a.size() == 0) return std::nullopt;
  // Host texts (an object array of str) are read in place, as the text
  // array's elements are; a str keeps any trailing NUL, which no date has.
  const std::shared_ptr<const value::HostTexts> host =
      a.dtype() == value::DType::Object ? a.buffer()->host_texts() : nullptr;
  if (a.dtype() != value::DType::Str && !host) return std::nullopt;
  const auto width = static_cast<std::size_t>(a.type().width);
  const char32_t* data = host ? nullptr : a.data<char32_t>();
  std::vector<char32_t> scratch;
  std::vector<pf::Date> out;
  out.reserve(static_cast<std::size_t>(a.size()));
  for (std::int64_t i = 0, count = a.size(); i < count; ++i) {
    const auto at = static_cast<std::size_t>(a.position(i));
    const TextView text = host ? value::host_text_view(host->texts[at], scratch)
                               : value::padded_view(data + at * width, width);
    if (text.size() != pf::kDefaultDateFormatLen) return std::nullopt;
    try {
      out.push_back(pf::strptime_date(text));
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<pf::Date> compact_date(const Value& v) {
  if (v.kind() == value::Kind::Date) return day_of(v);
  if (!v.is_text() || v.as_text().size() != pf::kDefaultDateFormatLen) return std::nullopt;
  try {
    return pf::strptime_date(v.as_text());
  } catch (const Error&) {
    return std::nullopt;
  }
}

Value results_array(const std::vector<Value>& results) { return Value::array(value::array_from_values(results)); }

void check_nesting(int depth) {
  if (depth > static_cast<int>(kMaxTreeDepth)) {
    throw Error(ErrorKind::Recursion, "maximum recursion depth exceeded");
  }
}

}  // namespace expr::functions::date
