/*
 * Implements Python's comparison of two single values. Equality asks host objects first, then
 * handles None and date moments, then uses a three-way order within one kind. Ordering comparisons
 * use that order, or else ask host objects, and raise TypeError when none answers. Mixed int and
 * float pairs compare exactly, by the float's integer part and then its fraction, and a NaN makes
 * them unordered.
 */
#include "host/compare.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "host/number.hpp"
#include "host/type_name.hpp"
#include "platform/date.hpp"

namespace expr::host {

using value::BigInt;
using value::Kind;
using value::Value;

const char* op_symbol(CmpOp op) {
  switch (op) {
    case CmpOp::Eq:
      return "==";
    case CmpOp::Ne:
      return "!=";
    case CmpOp::Le:
      return "<=";
    case CmpOp::Lt:
      return "<";
    case CmpOp::Ge:
      return ">=";
    case CmpOp::Gt:
      return ">";
  }
  // Reached only for a value outside the enum's six.
  return "?";
}

// Swapping sides turns < into > and <= into >=; == and != are symmetric and stay as they are.
CmpOp mirrored(CmpOp op) {
  switch (op) {
    case CmpOp::Le:
      return CmpOp::Ge;
    case CmpOp::Lt:
      return CmpOp::Gt;
    case CmpOp::Ge:
      return CmpOp::Le;
    case CmpOp::Gt:
      return CmpOp::Lt;
    default:
      return op;
  }
}

// ---- Comparison -------------------------------------------------------------

namespace {

// -1, 0, 1; nullopt when unordered (NaN).
std::optional<int> compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return std::nullopt;
  // A double at 2**63 or above exceeds every int64, so the int is smaller; below -2**63 it is
  // larger. -2**63 itself converts exactly, hence >= on one side and < on the other.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  // Integer parts decide first, then the fraction: for i = 3 and d = 3.5, t = 3 equals i and d >
  // t, so the result is -1.
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  return d > t ? -1 : d < t ? 1 : 0;
}

std::optional<int> compare_big_double(const BigInt& b, double d) {
  if (std::isnan(d)) return std::nullopt;
  // Infinities have no integer part to compare, so they are settled first.
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  double t = std::trunc(d);
  int c = b.compare(BigInt::from_double(t));
  if (c != 0) return c;
  return d > t ? -1 : d < t ? 1 : 0;
}

std::optional<int> compare_numbers(const Num& x, const Num& y) {
  if (x.tag == Num::Float && y.tag == Num::Float) {
    if (std::isnan(x.f) || std::isnan(y.f)) return std::nullopt;
    return x.f < y.f ? -1 : x.f > y.f ? 1 : 0;
  }
  // With the float on the left, compare the other way round and negate; an unordered result stays
  // nullopt.
  if (x.tag == Num::Float) {
    auto c = y.tag == Num::Small ? compare_int_double(y.i, x.f) : compare_big_double(y.big, x.f);
    if (c) return -*c;
    return std::nullopt;
  }
  if (y.tag == Num::Float) return x.tag == Num::Small ? compare_int_double(x.i, y.f) : compare_big_double(x.big, y.f);
  if (x.tag == Num::Small && y.tag == Num::Small) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  // The remaining pairs hold at least one big integer and compare as big integers.
  return big_of(x).compare(big_of(y));
}

bool decide(CmpOp op, std::optional<int> c) {
  // Unordered (NaN) makes every comparison false except !=.
  if (!c) return op == CmpOp::Ne;
  // Reads c against zero: c = -1 with Lt evaluates -1 < 0, true.
  return compare_as(op, *c, 0);
}

// The three-way order of two values of one orderable kind; nullopt when the
// kinds have no order between them (then only == and != answer).
std::optional<std::optional<int>> ordered(const Value& a, const Value& b) {
  // An outer nullopt means the kinds have no order between them; an engaged inner nullopt means
  // two numbers unordered through NaN.
  if (is_number(a) && is_number(b)) return compare_numbers(num_of(a), num_of(b));
  if (a.is_text() && b.is_text()) {
    // The result is folded to -1, 0 or 1 so every kind answers alike.
    int c = a.as_text().compare(b.as_text());
    return std::optional<int>(c < 0 ? -1 : c > 0 ? 1 : 0);
  }
  auto three_way = [](std::int64_t x, std::int64_t y) { return std::optional<int>(x < y ? -1 : x > y ? 1 : 0); };
  // Dates, date-times and times each order only against their own kind, by their day or
  // microsecond counts.
  if (a.is(Kind::Date) && b.is(Kind::Date)) return three_way(a.as_date().days, b.as_date().days);
  if (a.is(Kind::DateTime) && b.is(Kind::DateTime)) return three_way(a.as_datetime().micros, b.as_datetime().micros);
  if (a.is(Kind::Time) && b.is(Kind::Time)) return three_way(a.as_time().micros, b.as_time().micros);
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> date_moment(const Value& v) {
  // A date is the moment of its midnight: day 1 gives 86,400,000,000 microseconds.
  if (v.is(Kind::Date)) return v.as_date().days * platform::DateTime::kMicrosPerDay;
  if (v.is(Kind::DateTime)) return v.as_datetime().micros;
  return std::nullopt;
}

bool host_equal(const Value& a, const Value& b) {
  // A host object decides equality, the left one asked first; after that None equals only None.
  if (a.is(Kind::Object)) return a.as_object().equals(b);
  if (b.is(Kind::Object)) return b.as_object().equals(a);
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  // A date or date-time on the left equals only a value with the same moment, so a Date equals the
  // DateTime at its midnight; a non-date on the right gives nullopt and compares unequal.
  if (const std::optional<std::int64_t> moment = date_moment(a)) return moment == date_moment(b);
  auto c = ordered(a, b);
  // False both for kinds without an order and for NaN: c must hold a three-way result of zero.
  return c && *c && **c == 0;
}

std::optional<Value> host_object_operate(value::HostOperator op, const Value& left, const Value& right) {
  if (left.is(Kind::Object)) {
    // A nullopt from the left object means it does not answer, so the right operand gets its turn.
    if (auto result = left.as_object().operate(op, left, right)) return result;
  }
  if (right.is(Kind::Object)) return right.as_object().operate(op, left, right);
  return std::nullopt;
}

bool host_compare(CmpOp op, const Value& a, const Value& b) {
  if (op == CmpOp::Eq) return host_equal(a, b);
  if (op == CmpOp::Ne) return !host_equal(a, b);
  auto c = ordered(a, b);
  // An order between the kinds decides at once, NaN included (false for every ordering).
  if (c) return decide(op, *c);
  // A host object orders itself, the left one asked first.
  if (a.is(Kind::Object))
    if (std::optional<bool> answer = a.as_object().compare(host_operator(op), a, b)) return *answer;
  if (b.is(Kind::Object))
    if (std::optional<bool> answer = b.as_object().compare(host_operator(op), a, b)) return *answer;
  // Neither the kinds nor a host object ordered the pair.
  throw Error(ErrorKind::Type, std::string("'") + op_symbol(op) + "' not supported between instances of '" +
                                     py_type_name(a) + "' and '" + py_type_name(b) + "'");
}

}  // namespace expr::host
