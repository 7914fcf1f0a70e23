/*
 * Checks the value layer against Python and numpy behaviour: the compact Value handle and its
 * kinds, a value's link to a host object, truth, the BigInt integer, overflow-checked int64
 * arithmetic, Python's parsing of int and float text, and numpy's type promotion and safe casts.
 * Most tests build a table of inputs with expected results and check each row in a loop, with
 * SCOPED_TRACE naming the failing row. Error cases catch Error and compare both its kind and its
 * exact message text. The tests share no state apart from the static release counter in the origin
 * test, which is reset at that test's start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/checked.hpp"
#include "value/promote.hpp"
#include "value/pyparse.hpp"

namespace expr::value {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Dereferences from_decimal's optional without a check, so it must only be given well-formed
// decimal text.
BigInt big(const char* s) { return *BigInt::from_decimal(s); }

TEST(Value, CopiesAreCheapAndKindsStayApart) {
  // Holding Value to 32 bytes keeps a copy a small fixed cost; a larger layout fails to compile
  // here.
  static_assert(sizeof(Value) <= 32);
  Value host = Value::integer(1), np = Value::np_int64(1);
  EXPECT_EQ(host.kind(), Kind::Int);
  EXPECT_EQ(np.kind(), Kind::NpInt64);
  Value text = Value::str(U"abc");
  Value copy = text;
  // Comparing addresses rather than contents shows the copy refers to the original's text storage.
  EXPECT_EQ(&copy.as_text(), &text.as_text());  // shared, not copied
  // 5 fits in int64, so it is stored as a small integer even when given as a BigInt;
  // 9223372036854775808 is 2**63, one past int64's maximum, so it stays big.
  EXPECT_FALSE(Value::integer(BigInt(5)).is_big_int());  // small values take the fast path
  EXPECT_TRUE(Value::integer(big("9223372036854775808")).is_big_int());
}

// A value kept with the host object it was read from reads as before, hands
// the object out while any copy lives, lets it go once, and a value made
// from it by a rule keeps nothing.
TEST(Value, KeepsItsHostObjectAcrossCopiesAndLetsItGoOnce) {
  // Static so the lambda can count releases without capturing anything.
  static int released = 0;
  int host = 0;
  auto release = [](void*) noexcept { ++released; };
  // Resetting keeps the final count right if the test body runs more than once in one process.
  released = 0;
  // One value of each storage form (small int, big int, text, none, float), so keeping the origin
  // is checked across representations.
  for (const Value& plain : {Value::integer(7), Value::integer(big("100000000000000000000000")),
                             Value::str(U"w5"), Value::none(), Value::real(2.5)}) {
    const int before = released;
    // An optional, so that kept can be destroyed mid-iteration while copy still holds the origin.
    std::optional<Value> kept = plain.with_origin(&host, release);
    EXPECT_EQ(kept->origin(), &host);
    EXPECT_EQ(kept->kind(), plain.kind());
    EXPECT_EQ(kept->is_big_int(), plain.is_big_int());
    if (plain.is(Kind::Int)) {
      EXPECT_EQ(kept->as_big_int(), plain.as_big_int());
    }
    if (plain.is_text()) {
      EXPECT_EQ(kept->as_text(), plain.as_text());
    }
    const Value copy = *kept;
    const Value made = copy.without_origin();
    EXPECT_EQ(made.origin(), nullptr);
    if (plain.is_text()) {
      EXPECT_EQ(&made.as_text(), &plain.as_text());
    }
    // Destroying kept must not release while copy still holds the origin; the release comes when
    // copy leaves scope at the iteration's end.
    kept.reset();
    EXPECT_EQ(released, before);
    EXPECT_EQ(copy.origin(), &host);
  }
  // Five values, each released exactly once by its last holder; made holds no origin, so it adds
  // none.
  EXPECT_EQ(released, 5);
}

TEST(Value, TruthIsPythons) {
  struct Row {
    Value v;
    bool truth;
  };
  // NaN is nonzero and so true, while -0.0 equals zero and is false; date and time values are true
  // even at zero, and a one-element array takes its element's truth, here 3.
  std::vector<Row> rows = {
      {Value(), false},           {Value::boolean(false), false}, {Value::integer(0), false},
      {Value::integer(big("-99999999999999999999")), true}, {Value::real(0.0), false},
      {Value::real(-0.0), false}, {Value::real(NAN), true},     {Value::str(U""), false},
      {Value::str(U" "), true},   {Value::np_str(U""), false},  {Value::np_float64(0.5), true},
      {Value::date(Date{0}), true}, {Value::time(TimeOfDay{0}), true},
      {Value::array(Array::of_int64({3})), true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].v.truth(), rows[i].truth);
  }
}

TEST(BigInt, ExactArithmeticAndConversions) {
  BigInt a = big("9223372036854775807");
  // a is 2**63 - 1, so a + 1 = 2**63 leaves int64, while subtracting 1 again brings it back into
  // range.
  EXPECT_EQ((a + BigInt(1)).to_decimal(), "9223372036854775808");
  EXPECT_FALSE((a + BigInt(1)).fits_int64());
  EXPECT_TRUE((a + BigInt(1) - BigInt(1)).fits_int64());
  EXPECT_EQ((a * a).to_decimal(), "85070591730234615847396907784232501249");
  // Division rounds toward negative infinity: -7 / 2 = -3.5 gives -4, and the remainder takes the
  // divisor's sign, -7 - (-4 * 2) = 1 and 7 - (-4 * -2) = -1.
  EXPECT_EQ(BigInt::floor_div(BigInt(-7), BigInt(2)).to_decimal(), "-4");
  EXPECT_EQ(BigInt::floor_mod(BigInt(-7), BigInt(2)).to_decimal(), "1");
  EXPECT_EQ(BigInt::floor_mod(BigInt(7), BigInt(-2)).to_decimal(), "-1");
  // Correct rounding, ties to even: 2**53 + 1 rounds down, 2**53 + 3 up.
  EXPECT_EQ(*big("9007199254740993").to_double(), 9007199254740992.0);
  EXPECT_EQ(*big("9007199254740995").to_double(), 9007199254740996.0);
  EXPECT_EQ(*big("-1180591620717411303424").to_double(), -1180591620717411303424.0);
  // 10**400 is past float64's largest finite value, about 1.8e308, so no value is returned instead
  // of infinity.
  EXPECT_FALSE(big(("1" + std::string(400, '0')).c_str()).to_double().has_value());
  EXPECT_EQ(BigInt::from_double(1e20).to_decimal(), "100000000000000000000");
  // from_double truncates toward zero: -2.5 gives -2, not -3.
  EXPECT_EQ(BigInt::from_double(-2.5).to_decimal(), "-2");
  // Values from Python: hash(2**70), hash(-1).
  EXPECT_EQ(big("1180591620717411303424").python_hash(), 512);
  // In Python hash(-1) is -2, because -1 is kept for signalling errors.
  EXPECT_EQ(BigInt(-1).python_hash(), -2);
  // Text with a non-digit gives no value rather than the digits read before it.
  EXPECT_FALSE(BigInt::from_decimal("12a").has_value());
}

TEST(Checked, Int64OverflowRaisesInsteadOfWrapping) {
  EXPECT_EQ(checked_add(kMax - 1, 1), kMax);
  EXPECT_EQ(checked_mul(-3, 4), -12);
  EXPECT_EQ(checked_floor_div(-7, 2), -4);
  EXPECT_EQ(floor_mod(-7, 2), 1);
  // kMin mod -1 is 0 and succeeds, even though kMin floor-divided by -1 overflows (listed below).
  EXPECT_EQ(floor_mod(kMin, -1), 0);
  // (-2)**63 is exactly kMin, while 2**63 is one past kMax and must raise.
  EXPECT_EQ(checked_pow(-2, 63), kMin);
  EXPECT_EQ(checked_pow(7, 0), 1);
  // 2**62 * 4 is 2**64, and 3**40, about 1.2e19, is above kMax, about 9.2e18; each call must raise
  // Overflow.
  std::vector<std::function<void()>> overflows = {
      [] { checked_add(kMax, 1); },     [] { checked_sub(kMin, 1); },  [] { checked_mul(std::int64_t{1} << 62, 4); },
      [] { checked_neg(kMin); },        [] { checked_abs(kMin); },     [] { checked_floor_div(kMin, -1); },
      [] { checked_pow(2, 63); },       [] { checked_pow(3, 40); },
  };
  for (std::size_t i = 0; i < overflows.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      overflows[i]();
      // Reached only when the call returned without throwing.
      ADD_FAILURE() << "no overflow";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Overflow);
    }
  }
  // No failure branch here: the loop above already requires the throw; this checks the message
  // names both operands and the operator.
  try {
    checked_add(kMax, 1);
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "int64 overflow: 9223372036854775807 + 1 does not fit in 64 bits");
  }
}

TEST(PythonParse, IntAndFloatFromText) {
  // Surrounding whitespace, a sign, underscores between digits and leading zeros are all accepted.
  EXPECT_EQ(parse_python_int(U" -1_000 ")->to_decimal(), "-1000");
  EXPECT_EQ(parse_python_int(U"+007")->to_decimal(), "7");
  EXPECT_EQ(parse_python_int(U"\u00a012\u3000")->to_decimal(), "12");
  // Any Unicode decimal digits, up to Unicode 16.0 (Garay, Ol Onal, outlined).
  EXPECT_EQ(parse_python_int(U"\u0661_\u0662\uff13")->to_decimal(), "123");
  EXPECT_EQ(parse_python_int(U"\U00010D41\U0001E5F9\U0001CCF0")->to_decimal(), "180");
  // Rejected: empty or sign-only text, underscores that are doubled or not between digits, decimal
  // points, base prefixes, exponents, control characters next to digits, and numeric characters
  // that are not decimal digits.
  for (const char32_t* bad : {U"", U"-", U"1__0", U"_1", U"1_", U"1.0", U"0x10", U"1e3", U"\x1c1", U"1\x1f",
                              U"\u00b2", U"\u2155", U"\U0001E5F0"})
    EXPECT_FALSE(parse_python_int(bad).has_value()) << text_to_utf8(bad);
  // Too many digits is an error of kind Value, not an empty result as for malformed text; 5000
  // nines pass the 4300-digit limit.
  try {
    parse_python_int(Text(5000, U'9'));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Value);
    EXPECT_STREQ(e.what(),
                 "Exceeds the limit (4300 digits) for integer string conversion: value has 5000 digits; use "
                 "sys.set_int_max_str_digits() to increase the limit");
  }
  // Underscores are allowed in both mantissa and exponent: 10.5 times 10**10.
  EXPECT_EQ(*parse_python_float(U" 1_0.5e1_0 "), 10.5e10);
  EXPECT_EQ(*parse_python_float(U".5"), 0.5);
  EXPECT_EQ(*parse_python_float(U"5."), 5.0);
  EXPECT_EQ(*parse_python_float(U"-InFiNiTy"), -INFINITY);
  EXPECT_TRUE(std::isnan(*parse_python_float(U"+nan")));
  // Overflow to infinity and underflow to zero are results, not failures.
  EXPECT_EQ(*parse_python_float(U"1e400"), INFINITY);
  EXPECT_EQ(*parse_python_float(U"1e-400"), 0.0);
  EXPECT_EQ(*parse_python_float(U"0.1"), 0.1);
  // Unicode spaces around the text and non-ASCII decimal digits in mantissa and exponent are read
  // like their ASCII forms.
  EXPECT_EQ(*parse_python_float(U"\u2003-\u0663e\u0662\u0085"), -300.0);
  // Hex floats, an underscore next to the point, spaces inside a word and control characters
  // beside digits are rejected.
  for (const char32_t* bad : {U"", U".", U"e5", U"1e", U"1_.5", U"in f", U"0x1p3", U"1.5.2", U"nanx", U"\x1c1.5", U"1.5\x1d"})
    EXPECT_FALSE(parse_python_float(bad).has_value()) << text_to_utf8(bad);
}

TEST(Promote, ResultTypeOfTwoElementTypes) {
  // Expected values read from numpy 2.4: numpy.result_type(a, b).
  const auto b = ElementType::boolean(), i = ElementType::int64(), f = ElementType::float64(),
             o = ElementType::object();
  struct Row {
    ElementType a, b, result;
  };
  // str widths fit the longest text of the other type: int64 needs 21 (sign plus 19 digits),
  // uint64 20, float64 32, bool 5 for "False"; uint64 with int64 goes to float64, as no integer
  // type holds both ranges.
  std::vector<Row> rows = {
      {b, b, b}, {b, i, i}, {i, f, f}, {b, f, f}, {i, o, o}, {ElementType::str(3), o, o},
      {ElementType::str(3), ElementType::str(5), ElementType::str(5)},
      {ElementType::str(3), i, ElementType::str(21)}, {f, ElementType::str(3), ElementType::str(32)},
      {b, ElementType::str(3), ElementType::str(5)}, {ElementType::str(40), f, ElementType::str(40)},
      {ElementType::uint64(), b, ElementType::uint64()}, {ElementType::uint64(), i, f},
      {ElementType::uint64(), f, f}, {ElementType::uint64(), o, o},
      {ElementType::uint64(), ElementType::str(3), ElementType::str(20)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(element_type_name(row.a) + " " + element_type_name(row.b));
    EXPECT_EQ(promote_types(row.a, row.b), row.result);
    // Both orders are checked, so promote_types must be symmetric.
    EXPECT_EQ(promote_types(row.b, row.a), row.result);
  }
}

TEST(Promote, HostScalarsAreWeak) {
  // Expected values read from numpy 2.4: (array of the type + scalar).dtype.
  const auto b = ElementType::boolean(), i = ElementType::int64(), f = ElementType::float64(),
             o = ElementType::object();
  struct Row {
    ElementType strong;
    Value weak;
    std::optional<ElementType> result;
  };
  // A Python scalar is weak: its kind counts, not its size, so float64 takes 2**70 unchanged; a
  // numpy scalar such as np_float64 behaves as a type; str with a number has no common type.
  std::vector<Row> rows = {
      {b, Value::integer(1), i},     {b, Value::real(1.5), f},     {i, Value::real(1.5), f},
      {f, Value::boolean(true), f},  {b, Value::boolean(true), b}, {i, Value::boolean(true), i},
      {f, Value::integer(big("1180591620717411303424")), f},      {o, Value::real(1.0), o},
      {i, Value::np_float64(1.0), f}, {ElementType::str(2), Value::str(U"abc"), ElementType::str(3)},
      {ElementType::str(2), Value::integer(1), std::nullopt},     {ElementType::str(2), Value::real(1.0), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(element_type_name(row.strong));
    EXPECT_EQ(promote_with_host_scalar(row.strong, row.weak), row.result);
  }
  // 2**70 cannot be held by bool or int64 arrays, so they raise numpy's overflow text instead of
  // promoting.
  for (auto strong : {b, i}) {
    try {
      promote_with_host_scalar(strong, Value::integer(big("1180591620717411303424")));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Overflow);
      EXPECT_STREQ(e.what(), "Python int too large to convert to C long");
    }
  }
  // uint64 keeps its type for any int it holds and raises numpy's texts for the others.
  const auto u = ElementType::uint64();
  // uint64 holds 0 to 2**64 - 1, so its maximum keeps the type; bool stays uint64 too.
  EXPECT_EQ(promote_with_host_scalar(u, Value::integer(big("18446744073709551615"))), u);
  EXPECT_EQ(promote_with_host_scalar(u, Value::integer(0)), u);
  EXPECT_EQ(promote_with_host_scalar(u, Value::real(1.0)), f);
  EXPECT_EQ(promote_with_host_scalar(u, Value::boolean(true)), u);
  // A numpy uint64 scalar is strong, so a bool array promotes to its type.
  EXPECT_EQ(promote_with_host_scalar(b, Value::np_uint64(1)), u);
  for (const auto& [weak, text] : std::vector<std::pair<Value, std::string>>{
           {Value::integer(-1), "Python integer -1 out of bounds for uint64"},
           {Value::integer(big("-9223372036854775809")), "Python int too large to convert to C long"},
           {Value::integer(big("18446744073709551616")), "Python int too large to convert to C long"}}) {
    try {
      promote_with_host_scalar(u, weak);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Overflow);
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // 2**63 is too big for int64 but fits uint64; 2**64 fits neither and becomes object.
  EXPECT_EQ(element_type_of(Value::integer(big("9223372036854775808"))), u);
  EXPECT_EQ(element_type_of(Value::integer(big("18446744073709551616"))), o);
  EXPECT_EQ(no_common_type_message(ElementType::str(2), Value::integer(1)),
            "The DType <class 'numpy.dtypes.StrDType'> could not be promoted by <class "
            "'numpy.dtypes._PyLongDType'>. This means that no common DType exists for the given inputs. For example "
            "they cannot be stored in a single array unless the dtype is `object`. The full list of DTypes is: "
            "(<class 'numpy.dtypes.StrDType'>, <class 'numpy.dtypes._PyLongDType'>)");
}

TEST(Promote, SafeCasts) {
  // Expected values read from numpy 2.4: numpy.can_cast(a, b, "safe").
  const auto b = ElementType::boolean(), i = ElementType::int64(), f = ElementType::float64(),
             o = ElementType::object();
  struct Row {
    ElementType from, to;
    bool safe;
  };
  // int64 needs str(21) to cast safely and uint64 str(20), one fewer, for its unsigned digits;
  // bool needs 5; uint64 and int64 cannot cast safely either way.
  std::vector<Row> rows = {
      {i, f, true},  {f, i, false}, {b, i, true},  {f, b, false}, {i, ElementType::str(21), true},
      {i, ElementType::str(20), false}, {f, ElementType::str(32), true}, {b, ElementType::str(5), true},
      {b, ElementType::str(4), false}, {ElementType::str(3), ElementType::str(2), false},
      {ElementType::str(3), o, true}, {o, ElementType::str(3), false}, {ElementType::str(3), i, false},
      {o, o, true}, {ElementType::uint64(), i, false}, {i, ElementType::uint64(), false},
      {b, ElementType::uint64(), true}, {ElementType::uint64(), f, true},
      {ElementType::uint64(), ElementType::str(20), true}, {ElementType::uint64(), ElementType::str(19), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(element_type_name(row.from) + " -> " + element_type_name(row.to));
    EXPECT_EQ(can_cast_safe(row.from, row.to), row.safe);
  }
}

}  // namespace
}  // namespace expr::value
