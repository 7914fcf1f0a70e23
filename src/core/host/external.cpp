#include "host/external.hpp"

#include <algorithm>

#include "platform/date.hpp"
#include "platform/date_format.hpp"
#include "value/padded_text.hpp"

namespace expr::host {

using value::Kind;
using value::Value;

void external_date(const Value& date, char (&out)[kExternalDateLength]) {
  char digits[platform::kMaxDateDigits];
  platform::write_date_digits(platform::Date::from_days_since_epoch(date.as_date().days), '\0', digits);
  std::copy(digits, digits + kExternalDateLength, out);
}

std::optional<Value> external_scalar(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return Value();
    case Kind::Bool:
    case Kind::NpBool: return Value::boolean(v.as_bool());
    case Kind::Int: return v;
    case Kind::NpInt64: return Value::integer(v.as_int64());
    case Kind::NpUInt64: return value::to_host(v);
    case Kind::Float:
    case Kind::NpFloat64: {
      const std::optional<double> d = external_float(v.as_double());
      return d ? Value::real(*d) : Value();
    }
    case Kind::Str: return v;
    case Kind::NpStr: return Value::str(Text(value::numpy_text(v.as_text())));  // numpy's item()
    case Kind::Date: {
      char digits[kExternalDateLength];
      external_date(v, digits);
      return Value::str(Text(digits, digits + kExternalDateLength));
    }
    case Kind::DateTime:
      if (v.shown_zone() != nullptr) return std::nullopt;  // the host shows the zone's wall clock
      return Value::str(
          utf8_to_text(platform::compact(platform::DateTime::from_micros_since_epoch(v.as_datetime().micros))));
    default: return std::nullopt;
  }
}

}  // namespace expr::host
