/*
 * Tests number coercion. read_number parses text as pandas to_numeric does, and to_numeric
 * converts scalars, lists, tuples and one-dimensional arrays. float_vectorize and string_vectorize
 * coerce a routine's first argument, call the routine with it, and put the default where the input
 * was None or unreadable. The describe helper prints arrays as an element type name followed by
 * element reprs; numpy scalar kinds are mapped back to host kinds so the expected strings stay
 * short. The local cast_float and cast_string pass an identity routine, so their tables show the
 * coercion alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/coerce.hpp"
#include "functions/host_sequence.hpp"
#include "functions/vectorize.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "float64: 1.5 nan" for arrays (element reprs, host kinds for object
// arrays), the repr for scalars.
std::string describe(const Value& v) {
  // Scalars keep their full repr, so numpy scalars print as np.float64(...) or np.int64(...).
  if (!v.is_array()) return text_to_utf8(value::repr(v));
  const Array& a = v.as_array();
  std::string out = value::element_type_name(a.type()) + ":";
  for (std::int64_t k = 0; k < a.size(); ++k) {
    Value item = a.item(k);
    // Items read from an array come back as numpy scalar kinds; converting them makes a float64
    // element print as 1.5 rather than np.float64(1.5).
    if (item.is(Kind::NpFloat64)) item = Value::real(item.as_double());
    if (item.is(Kind::NpInt64)) item = Value::integer(item.as_int64());
    if (item.is(Kind::NpBool)) item = Value::boolean(item.as_bool());
    if (item.is(Kind::NpStr)) item = Value::str(item.as_text());
    out += " " + text_to_utf8(value::repr(item));
  }
  return out;
}

Value text(const char* s) { return Value::str(utf8_to_text(s)); }

TEST(ReadNumber, FollowsPandasToNumeric) {
  struct R {
    const char* text;
    std::string expected;  // "" when no number
  };
  // Whitespace such as space, tab, newline, \x0b and \x0c may surround numbers, but not the inf
  // and nan words, which match in any case. Integers fitting int64 stay int64, those up to the
  // uint64 maximum become uint64, and larger or smaller ones become float64. Results past the
  // double range become inf, and tiny values underflow to 0. 2.4e-324 lies below half the smallest
  // subnormal (about 4.9e-324), so it rounds to 0, while 2.5e-324 rounds up.
  std::vector<R> rows = {
      {" 1", "np.int64(1)"},
      {"\t1\n", "np.int64(1)"},
      {"\x0b" "1\x0c", "np.int64(1)"},
      {"+12", "np.int64(12)"},
      {"-0", "np.int64(0)"},
      {"00012", "np.int64(12)"},
      {"9223372036854775807", "np.int64(9223372036854775807)"},
      {"-9223372036854775808", "np.int64(-9223372036854775808)"},
      {"9223372036854775808", "np.uint64(9223372036854775808)"},
      {"18446744073709551615", "np.uint64(18446744073709551615)"},
      {"18446744073709551616", "np.float64(1.8446744073709552e+19)"},
      {"-9223372036854775809", "np.float64(-9.223372036854776e+18)"},
      {"99999999999999999999999", "np.float64(1e+23)"},
      {"1e3", "np.float64(1000.0)"},
      {"1E+03", "np.float64(1000.0)"},
      {"  1.5  ", "np.float64(1.5)"},
      {"+.5", "np.float64(0.5)"},
      {"5.", "np.float64(5.0)"},
      {"5.e1", "np.float64(50.0)"},
      {"-0.0", "np.float64(-0.0)"},
      {"1.7976931348623157e308", "np.float64(1.7976931348623157e+308)"},
      {"1.7976931348623159e308", "np.float64(inf)"},
      {"1e309", "np.float64(inf)"},
      {"-1e99999999999999999999", "np.float64(-inf)"},
      {"1e-400", "np.float64(0.0)"},
      {"2.4e-324", "np.float64(0.0)"},
      {"2.5e-324", "np.float64(5e-324)"},
      {"inf", "np.float64(inf)"},
      {"-Infinity", "np.float64(-inf)"},
      {"iNfInItY", "np.float64(inf)"},
      {"+NaN", "np.float64(nan)"},
      {" inf", ""},
      {"inf ", ""},
      {"infinit", ""},
      {"1_000", ""},
      {"0x10", ""},
      {"1,5", ""},
      {"", ""},
      {"  ", ""},
      {".", ""},
      {"1e", ""},
      {"e3", ""},
      {".e1", ""},
      {"--1", ""},
      {"+ 1", ""},
      {"1 2", ""},
      {"1e1_0", ""},
      {"True", ""},
      {"None", ""},
      {"\xd9\xa1\xd9\xa2", ""},  // Arabic-Indic digits
      {"\xef\xbc\x91", ""},      // fullwidth 1
      {"\xc2\xa0" "1", ""},      // no-break space
      {"\x1c" "1", ""},
      {"1j", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto n = read_number(utf8_to_text(r.text));
    // An absent result is compared as "", matching the rows that expect no number.
    EXPECT_EQ(n ? describe(*n) : "", r.expected);
  }
}

TEST(ReadNumber, LongDigitStringsAreCorrectlyRounded) {
  std::string ones(5000, '1');
  // 5000 ones overflow a double and give inf rather than failing.
  EXPECT_EQ(describe(*read_number(utf8_to_text(ones))), "np.float64(inf)");
  // 400 zeros after the point followed by e400 cancel back to 0.1, which needs the exponent
  // applied to the exact digits rather than to an underflowed partial value.
  std::string tiny = "0." + std::string(400, '0') + "1e400";
  EXPECT_EQ(describe(*read_number(utf8_to_text(tiny))), "np.float64(0.1)");
  // Halfway between two doubles, decided by the last of many digits.
  EXPECT_EQ(describe(*read_number(U"9007199254740993.00000000000000000000000001")),
            "np.float64(9007199254740994.0)");
  // Without a fraction the same digits are an integer, kept exactly as int64.
  EXPECT_EQ(describe(*read_number(U"9007199254740993")), "np.int64(9007199254740993)");
}

TEST(ToNumeric, ScalarsAndArrays) {
  struct R {
    Value input;
    std::string expected;
  };
  // Host numbers and booleans pass through unchanged, while None, unreadable texts and dates
  // become NaN scalars. An array whose texts are all integers becomes int64. An object array with
  // a None, a float or an unreadable text becomes float64 with NaN in those places. All booleans
  // stay bool, and booleans mixed with integer texts give int64. A nested list counts as
  // unreadable.
  std::vector<R> rows = {
      {Value::integer(10), "10"},
      {Value::boolean(true), "True"},
      {Value::real(kNaN), "nan"},
      {Value(), "np.float64(nan)"},
      {text("10"), "np.int64(10)"},
      {Value::np_str(U"abc"), "np.float64(nan)"},
      {Value::date(value::Date{0}), "np.float64(nan)"},
      {Value::array(Array::of_bools({true})), "bool: True"},
      {Value::array(Array::of_text({"1", " 2"})), "int64: 1 2"},
      {Value::array(Array::of_text({})), "int64:"},
      {Value::array(Array::of_objects({Value(), Value::integer(10), Value::real(10.5), Value::boolean(true),
                                        text("10.5"), text("abc")})),
       "float64: nan 10.0 10.5 1.0 10.5 nan"},
      {Value::array(Array::of_objects({Value::boolean(true), text("1")})), "int64: 1 1"},
      {Value::array(Array::of_objects({Value::boolean(true), Value::boolean(false)})), "bool: True False"},
      {make_list({text("1"), Value::real(2.5)}), "float64: 1.0 2.5"},
      {make_list({Value::integer(1), value::ListItem::list({Value::integer(2)})}), "float64: 1.0 nan"},
      {make_list({}), "int64:"},
      {make_tuple({Value::integer(1), Value::integer(2)}), "int64: 1 2"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(describe(to_numeric(rows[i].input)), rows[i].expected);
  }
  Value same = Value::array(Array::of_float64({1.5}));
  // A float64 array is already numeric and is returned without a copy.
  EXPECT_TRUE(to_numeric(same).as_array().shares_buffer(same.as_array()));
}

TEST(ToNumeric, RefusesWhatPandasRefuses) {
  // A 2-by-2 array is refused as a type error, while a list of equal one-element lists builds a
  // two-dimensional buffer and is refused as a value error.
  Array m = Array::zeros(value::ElementType::int64(), value::Shape::matrix(2, 2));
  Value square = make_list({value::ListItem::list({Value::integer(1)}), value::ListItem::list({Value::integer(2)})});
  struct R {
    Value input;
    ErrorKind kind;
    const char* message;
  };
  std::vector<R> rows = {
      {Value::array(m), ErrorKind::Type, "arg must be a list, tuple, 1-d array, or Series"},
      {square, ErrorKind::Value, "Buffer has wrong number of dimensions (expected 1, got 2)"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      to_numeric(rows[i].input);
      // Reached only when no exception was thrown, which fails the row.
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), rows[i].kind);
      EXPECT_STREQ(e.what(), rows[i].message);
    }
  }
}

// Returns its first argument unchanged, so a vectorizer's result shows only its own coercion and
// default handling.
Value identity(std::span<const Value> args) { return args[0]; }

// coerce_inf is true here, so infinite values are treated like unreadable ones.
Value cast_float(const Value& value, const Value& default_value) {
  Value args[] = {value};
  return float_vectorize(identity, true, default_value, args);
}

TEST(FloatVectorize, CastFloatTable) {
  Value mixed = Value::array(Array::of_objects(
      {text("1.1"), text("2.0"), Value::integer(6), Value(), Value::boolean(false), Value::real(kNaN), Value::real(kInf)}));
  Value nones = Value::array(Array::of_objects({Value(), Value(), Value(), Value(), Value()}));
  Value four = Value::array(Array::of_objects({Value(), Value::integer(5), Value::boolean(false), Value::real(kNaN)}));
  Value six = Value::array(Array::of_objects({Value(), Value::integer(10), Value::real(10.5), Value::boolean(true),
                                              text("10.5"), text("abc")}));
  struct R {
    Value value;
    Value default_value;
    std::string expected;
  };
  // Scalars come back as numpy scalars, and an int default becomes a float (2 gives 2.0). The text
  // "True" is unreadable, and infinity counts as missing. With a None default, an array with gaps
  // stays object with None in the gaps; with a number default it becomes float64 with the default
  // there.
  std::vector<R> rows = {
      {Value(), Value(), "None"},
      {Value(), Value::real(0.0), "np.float64(0.0)"},
      {Value(), Value::integer(2), "np.float64(2.0)"},
      {Value::integer(10), Value(), "np.int64(10)"},
      {Value::real(10.5), Value(), "np.float64(10.5)"},
      {Value::boolean(true), Value(), "np.True_"},
      {text("10.5"), Value(), "np.float64(10.5)"},
      {text("True"), Value(), "None"},
      {text("abc"), Value::real(0.0), "np.float64(0.0)"},
      {text("None"), Value::integer(3), "np.float64(3.0)"},
      {Value::real(kInf), Value(), "None"},
      {Value::real(kNaN), Value::integer(5), "np.float64(5.0)"},
      {Value::real(kInf), Value::real(kNaN), "np.float64(nan)"},
      {Value::array(Array()), Value(), "float64:"},
      {Value::array(Array::of_objects({Value()})), Value(), "object: None"},
      {Value::array(Array::of_objects({Value()})), Value::real(0.0), "float64: 0.0"},
      {nones, Value::real(0.0), "float64: 0.0 0.0 0.0 0.0 0.0"},
      {mixed, Value(), "object: 1.1 2.0 6.0 None 0.0 None None"},
      {mixed, Value::integer(5), "float64: 1.1 2.0 6.0 5.0 0.0 5.0 5.0"},
      {four, Value(), "object: None 5.0 0.0 None"},
      {four, Value::integer(7), "float64: 7.0 5.0 0.0 7.0"},
      {six, Value(), "object: None 10.0 10.5 1.0 10.5 None"},
      {six, Value::integer(8), "float64: 8.0 10.0 10.5 1.0 10.5 8.0"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(describe(cast_float(rows[i].value, rows[i].default_value)), rows[i].expected);
  }
}

TEST(FloatVectorize, RoutinesSeeTheCoercedValueOnce) {
  int calls = 0;
  // Counts calls to show that float_vectorize calls the routine once even for an array, leaving
  // element work to vectorize.
  auto square = [&](std::span<const Value> args) {
    ++calls;
    const Value& v = args[0];
    // Integer input reaches the routine as an integer, so 2 gives np.int64(4) and [1, 2, 3] gives
    // int64 1 4 9.
    if (v.is(Kind::NpInt64) || v.is(Kind::Int)) return Value::np_int64(v.as_int64() * v.as_int64());
    if (!v.is_array()) return Value::np_float64(v.as_double() * v.as_double());
    return vectorize(v, [](const Value& e) {
      return e.is(Kind::NpInt64) ? Value::np_int64(e.as_int64() * e.as_int64())
                                 : Value::np_float64(e.as_double() * e.as_double());
    });
  };
  Value two[] = {Value::integer(2)};
  EXPECT_EQ(describe(float_vectorize(square, false, Value(), two)), "np.int64(4)");
  Value ints[] = {Value::array(Array::of_int64({1, 2, 3}))};
  EXPECT_EQ(describe(float_vectorize(square, false, Value(), ints)), "int64: 1 4 9");
  Value empty[] = {Value::array(Array())};
  EXPECT_EQ(describe(float_vectorize(square, false, Value(), empty)), "float64:");
  EXPECT_EQ(calls, 3);
  // Without coerce_inf an infinite result stays; further arguments are not coerced.
  auto scale = [](std::span<const Value> args) {
    // The second argument is passed through as the host Str it was, uncoerced.
    EXPECT_TRUE(args[1].is(Kind::Str));
    return Value::np_float64(args[0].as_double() * kInf);
  };
  Value with_extra[] = {Value::real(1.0), text("x")};
  EXPECT_EQ(describe(float_vectorize(scale, false, Value(), with_extra)), "np.float64(inf)");
  // With coerce_inf set, the infinite result is replaced by the None default.
  EXPECT_EQ(describe(float_vectorize(scale, true, Value(), with_extra)), "None");
}

TEST(FloatVectorize, NeedsANumericResult) {
  Value one[] = {Value::integer(1)};
  // Returning a text array gives a Type error, and returning None gives an Attribute error about
  // ndim.
  auto to_text = [](std::span<const Value>) { return Value::array(Array::of_text({"a"})); };
  auto to_none = [](std::span<const Value>) { return Value(); };
  try {
    float_vectorize(to_text, false, Value(), one);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Type);
  }
  try {
    float_vectorize(to_none, false, Value(), one);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Attribute);
    EXPECT_STREQ(e.what(), "'NoneType' object has no attribute 'ndim'");
  }
}

// Same pattern as cast_float, through string_vectorize.
Value cast_string(const Value& value, const Value& default_value) {
  Value args[] = {value};
  return string_vectorize(identity, default_value, args);
}

TEST(StringVectorize, CastStringTable) {
  Value date = Value::date(value::Date{19694});                                      // 2023-12-03
  // 55800000000 microseconds is 55800 seconds, 15.5 hours after midnight.
  Value date_time = Value::datetime(value::DateTime{19694 * 86400000000LL + 55800000000LL});  // 15:30
  Value all = Value::array(Array::of_objects({Value::integer(1), Value::integer(2), Value(), text("abc"),
                                              Value::boolean(false), Value::boolean(true), date, date_time}));
  struct R {
    Value value;
    Value default_value;
    std::string expected;
  };
  // Dates become YYYYMMDD texts and datetimes YYYYMMDD HH:MM:SS. NaN is not None, so it becomes
  // 'nan' rather than the default. An object array holding None stays object without a default.
  // With a text default it becomes a text array as wide as its longest element, <U17 for the
  // datetime text. A non-text default of 0 leaves the list's result object.
  std::vector<R> rows = {
      {Value(), Value(), "None"},
      {Value(), text("default"), "np.str_('default')"},
      {Value::integer(123), Value(), "np.str_('123')"},
      {Value::real(123.45), Value(), "np.str_('123.45')"},
      {Value::boolean(false), Value(), "np.str_('False')"},
      {text("abc"), Value(), "np.str_('abc')"},
      {date, Value(), "np.str_('20231203')"},
      {date_time, Value(), "np.str_('20231203 15:30:00')"},
      {Value::real(kNaN), text("d"), "np.str_('nan')"},
      {Value::array(Array::of_text({})), text("default"), "<U1:"},
      {Value::array(Array::of_objects({Value()})), Value(), "object: None"},
      {Value::array(Array::of_objects({Value()})), text("default"), "<U7: 'default'"},
      {all, text("default"), "<U17: '1' '2' 'default' 'abc' 'False' 'True' '20231203' '20231203 15:30:00'"},
      {make_list({Value::integer(1), Value()}), Value::integer(0), "object: '1' 0"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(describe(cast_string(rows[i].value, rows[i].default_value)), rows[i].expected);
  }
}

TEST(StringVectorize, RoutineSeesTextsAndExtraArguments) {
  // An element-by-element routine through vectorize, echoing what it received.
  auto echo = [](std::span<const Value> args) {
    // Each element is wrapped with the second argument. Elements arrive as numpy texts, so
    // "[np.str_('1') x]" has 16 characters and the result type is <U16.
    return vectorize(args[0], [&](const Value& v) {
      Text seen = v.is_array() ? utf8_to_text(value::element_type_name(v.as_array().type())) + value::str(v)
                               : value::repr(v);
      return Value::str(U"[" + seen + U" " + value::str(args[1]) + U"]");
    });
  };
  Value float_row = Value::array(Array::of_float64({0.0}));
  struct R {
    Value value;
    std::string expected;
  };
  std::vector<R> rows = {
      {make_list({Value::integer(1)}), "<U16: \"[np.str_('1') x]\""},
      {float_row, "<U18: \"[np.str_('0.0') x]\""},
      // A list holding an array is one row of two dimensions: the routine gets the row.
      {make_list({float_row}), "<U14: \"[<U3['0.0'] x]\""},
      {make_list({Value::date(value::Date{19542})}), "<U23: \"[np.str_('20230704') x]\""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    Value args[] = {rows[i].value, text("x")};
    EXPECT_EQ(describe(string_vectorize(echo, Value(), args)), rows[i].expected);
  }
}

TEST(StringVectorize, DefaultGoesWhereTheInputWasNone) {
  auto upper = [](std::span<const Value> args) {
    return vectorize(args[0], [](const Value& v) {
      Text t = v.as_text();
      // ASCII lowercase letters are shifted by 32 to uppercase; every other character is left
      // alone.
      for (auto& c : t) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
      return Value::np_str(t);
    });
  };
  Value input[] = {Value::array(Array::of_objects({Value(), text("hello"), text(" hello "), text("123hello")}))};
  // The None element stays None in an object array because no default was given.
  EXPECT_EQ(describe(string_vectorize(upper, Value(), input)), "object: None 'HELLO' ' HELLO ' '123HELLO'");
  Value no_none[] = {Value::array(Array::of_objects({text(""), Value::integer(12345), Value::boolean(false)}))};
  // Integers and booleans reach the routine already as texts, so false becomes 'FALSE'.
  EXPECT_EQ(describe(string_vectorize(upper, Value(), no_none)), "<U5: '' '12345' 'FALSE'");
  // A routine that changes the shape cannot take the None mask.
  auto reduce = [](std::span<const Value>) { return Value::array(Array::of_text({"a", "b"})); };
  Value three[] = {Value::array(Array::of_objects({Value(), text("a"), text("b")}))};
  try {
    // The routine returns 2 elements for 3 inputs, so the 3-long None mask cannot index the result
    // and an Index error is raised.
    string_vectorize(reduce, Value(), three);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Index);
    EXPECT_STREQ(e.what(),
                 "boolean index did not match indexed array along axis 0; size of axis is 2 but size of "
                 "corresponding boolean axis is 3");
  }
}

}  // namespace
}  // namespace expr::functions
