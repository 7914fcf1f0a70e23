/*
 * Checks the engine's binary and unary operators against Python and numpy by writing each result
 * as text: element type and str() for arrays, repr for scalars, and "!Kind: message" for errors. A
 * large table covers host scalars, numpy scalars, typed arrays and object arrays. Each successful
 * elementwise array result from the table is then rebuilt element by element through the scalar
 * path and compared. Further tests cover strided, flipped and transposed views with
 * two-dimensional broadcasting, dates, a host object given through value::HostObject, and the
 * memory bound. A last test checks collapse_axes, which merges neighbouring axes that can run as
 * one.
 */
#include <gtest/gtest.h>

#include "common/claim.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "eval/elementwise.hpp"
#include "eval/operators.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::eval {
namespace {

using value::Array;
using value::BigInt;
using value::DType;
using value::Kind;
using value::Shape;

// Shorthands for operands: host I/F/B/S/N/BIG, numpy scalars NI/NF/NB/NS,
// arrays AI/AF/AB/AS and object arrays AO.
Value I(std::int64_t v) { return Value::integer(v); }
Value F(double v) { return Value::real(v); }
Value B(bool v) { return Value::boolean(v); }
Value S(const char* v) { return Value::str(utf8_to_text(v)); }
Value N() { return Value::none(); }
// The optional returned by from_decimal is dereferenced, so every string passed here must be a
// valid decimal integer.
Value BIG(const char* v) { return Value::integer(*BigInt::from_decimal(v)); }
// Numpy scalars change results: NI(1) + I(1) prints np.int64(2) while I(1) + I(1) stays a host
// int, and NI overflow raises while host ints grow.
Value NI(std::int64_t v) { return Value::np_int64(v); }
Value NF(double v) { return Value::np_float64(v); }
Value NB(bool v) { return Value::np_bool(v); }
Value NS(const char* v) { return Value::np_str(utf8_to_text(v)); }
// Arrays from literal lists; AF({}) gives an empty float64 vector, used by the containment rows.
Value AI(std::initializer_list<std::int64_t> v) { return Value::array(Array::of_int64(v)); }
Value AF(std::initializer_list<double> v) { return Value::array(Array::of_float64(v)); }
Value AB(std::initializer_list<bool> v) { return Value::array(Array::of_bools(v)); }
Value AS(std::initializer_list<const char*> v) { return Value::array(Array::of_text(v)); }
Value AO(std::initializer_list<Value> v) { return Value::array(Array::of_objects(v)); }

using Binary = Value (*)(const Value&, const Value&);

// Unary operators take an ignored second operand so they fit Binary and share the tables; their
// rows pass an empty Value on the right.
Value unary_negative(const Value& v, const Value&) { return negative(v); }
Value unary_positive(const Value& v, const Value&) { return positive(v); }
Value unary_logical_not(const Value& v, const Value&) { return logical_not(v); }

// Names written after the "!" of an outcome; any kind not listed falls to "Other", which no row
// expects.
const char* kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Type:
      return "Type";
    case ErrorKind::Value:
      return "Value";
    case ErrorKind::Overflow:
      return "Overflow";
    case ErrorKind::ZeroDivision:
      return "ZeroDivision";
    case ErrorKind::Memory:
      return "Memory";
    default:
      return "Other";
  }
}

// A result as the tables write it: numpy's element type and str() for
// arrays, Python's repr for scalars, "!Kind: message" for an error.
std::string describe(const Value& v) {
  // An array prints as element_type_name then array_str, so AI({1, 2}) + AI({3, 4}) gives "int64
  // [4 6]"; anything else is its repr, so a host 5 is "5" and a numpy one "np.int64(5)".
  if (v.is_array()) {
    const Array& a = v.as_array();
    return value::element_type_name(a.type()) + " " + text_to_utf8(value::array_str(a));
  }
  return text_to_utf8(value::repr(v));
}

// Turns a call into the text the tables hold. Engine errors keep their kind. claim::Refused, which
// the memory row expects when a result would pass the byte bound, is written as Memory. Any other
// exception escapes and fails the test.
std::string outcome(Binary op, const Value& l, const Value& r) {
  try {
    return describe(op(l, r));
  } catch (const Error& e) {
    return std::string("!") + kind_name(e.kind()) + ": " + e.what();
  } catch (const claim::Refused& e) {
    return std::string("!Memory: ") + e.what();
  }
}

// On the scalar path these three give host floats even for integer operands (6 / 3 is 2.0, 5 // 2
// is 2.0, 5 % 2 is 1.0), while the array path can keep int64, so their elements are compared as
// numbers.
bool is_division(Binary op) { return op == true_divide || op == floor_divide || op == remainder; }
// Containment and the two logical operators are left out of the element-by-element re-check in the
// table test.
bool is_elementwise(Binary op) {
  return op != within_in && op != within_not_in && op != logical_or && op != logical_and;
}

// Bools count as 0 or 1 and ints convert to double, so a host float 3.0 and an int64 element 3
// compare equal; any other kind must answer as_double.
double number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1.0 : 0.0;
    case Kind::Int:
    case Kind::NpInt64:
      return static_cast<double>(v.as_int64());
    default:
      return v.as_double();
  }
}

// True when either operand is a numpy bool, int64 or float64. For such a pair a comparison answers
// with a numpy bool, such as np.True_ for NI(1) < I(2), so it is compared by its full description.
bool is_numpy_scalar_result(const Value& x, const Value& y) {
  auto numpy_number = [](const Value& v) { return v.is(Kind::NpBool) || v.is(Kind::NpInt64) || v.is(Kind::NpFloat64); };
  return numpy_number(x) || numpy_number(y);
}

// The array result again, element by element, through the scalar path: each
// pair of elements (numpy scalars from typed arrays) must give the element
// the array holds. Division's scalar path gives host floats.
void expect_scalar_path_agrees(Binary op, const Value& l, const Value& r, const Value& result) {
  const Array& out = result.as_array();
  // Object arrays are skipped here; their elements are checked only through the table strings.
  if (out.dtype() == DType::Object) return;
  for (std::int64_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE("element " + std::to_string(k));
    // An array operand is broadcast to the result's shape and item(k) reads element k in C order.
    // A scalar operand passes unchanged, so for AS({"a", "bb"}) + S("cd"), element 1 computes item
    // 1 of the array plus the host "cd".
    Value x = l.is_array() ? l.as_array().broadcast_to(out.shape()).item(k) : l;
    Value y = r.is_array() ? r.as_array().broadcast_to(out.shape()).item(k) : r;
    Value e = op(x, y), want = out.item(k);
    // E.g. AI({7, 8}) // AI({2, 0}) holds int64 [3 0]; the scalar path gives host floats 3.0 and
    // 0.0, which are equal as numbers.
    if (is_division(op)) {
      EXPECT_TRUE(e.is(Kind::Float));
      EXPECT_EQ(number(e), number(want));
    } else if (out.dtype() == DType::Bool && !is_numpy_scalar_result(x, y)) {
      // Python answers for text elements (np.str_ is a str): a host bool.
      EXPECT_EQ(number(e), number(want));
    } else if (out.dtype() == DType::Str) {
      // Str results compare by text alone, leaving aside which string kind each side is.
      EXPECT_EQ(text_to_utf8(value::str(e)), text_to_utf8(value::str(want)));
    } else {
      // Otherwise kind and value must match exactly, e.g. np.int64(4) from item 0 of each side of
      // AI({1, 2}) + AI({3, 4}) against item 0 of int64 [4 6].
      EXPECT_EQ(describe(e), describe(want));
    }
  }
}

// One table row: the operator, its operands, and the outcome text as outcome() writes it.
struct Row {
  Binary op;
  Value left, right;
  const char* expect;
};

// Expected values are numpy 2.4's and Python's for the same operands, except
// where the engine deliberately differs: int64 overflow raises, division
// never yields a non-finite number, bool // bool is int64 (numpy: int8).
const std::vector<Row>& rows() {
  // Built on the first call and kept for the rest of the process. Host ints grow past int64, so
  // I(9223372036854775807) + 1 prints 9223372036854775808, while numpy scalars and int64 arrays
  // raise Overflow. Error messages are matched character for character, including the trailing
  // space after the shapes in broadcast errors.
  static const std::vector<Row> table = {
      {add, I(2), I(3), "5"},
      {add, I(-2), F(3.5), "1.5"},
      {add, B(true), B(true), "2"},
      {add, BIG("9223372036854775807"), I(1), "9223372036854775808"},
      {add, I(9223372036854775807), I(1), "9223372036854775808"},
      {add, F(1.2), F(3.5), "4.7"},
      {add, S("Hello"), S(" World"), "'Hello World'"},
      {add, S("a"), I(1), "!Type: can only concatenate str (not \"int\") to str"},
      {add, I(1), S("a"), "!Type: unsupported operand type(s) for +: 'int' and 'str'"},
      {add, N(), I(1), "!Type: unsupported operand type(s) for +: 'NoneType' and 'int'"},
      {add, NS("a"), S("b"), "'ab'"},
      {add, S("a"), NI(1), "!Type: can only concatenate str (not \"numpy.int64\") to str"},
      {add, NI(1), S("a"), "!Type: ufunc 'add' did not contain a loop with signature matching types (dtype('int64'), dtype('<U1')) -> None"},
      {add, NI(1), I(1), "np.int64(2)"},
      {add, NI(1), F(1.5), "np.float64(2.5)"},
      {add, NB(true), NB(true), "np.True_"},
      {add, NB(true), I(1), "np.int64(2)"},
      {add, NI(9223372036854775807), I(1), "!Overflow: int64 overflow: 9223372036854775807 + 1 does not fit in 64 bits"},
      {add, NI(1), BIG("1180591620717411303424"), "!Overflow: Python int too large to convert to C long"},
      {add, NF(1.5), BIG("1180591620717411303424"), "np.float64(1.1805916207174113e+21)"},
      {add, NI(1), N(), "!Type: unsupported operand type(s) for +: 'int' and 'NoneType'"},
      {add, AI({1, 2}), AI({3, 4}), "int64 [4 6]"},
      {add, AI({1, -2}), AF({-3.5, 4}), "float64 [-2.5  2. ]"},
      {add, I(1), AF({1.1, -2.2, -3.3}), "float64 [ 2.1 -1.2 -2.3]"},
      {add, AB({true, false}), AB({false, false}), "bool [ True False]"},
      {add, AB({true, false}), I(1), "int64 [2 1]"},
      {add, AI({1, 2}), BIG("1180591620717411303424"), "!Overflow: Python int too large to convert to C long"},
      {add, AI({9223372036854775807, 1}), I(1), "!Overflow: int64 overflow: 9223372036854775807 + 1 does not fit in 64 bits"},
      {add, AI({1, 2, 3}), AI({1, 2}), "!Value: operands could not be broadcast together with shapes (3,) (2,) "},
      {add, AS({"a", "bb"}), S("cd"), "<U4 ['acd' 'bbcd']"},
      {add, S("x"), AS({"a", "bb"}), "<U3 ['xa' 'xbb']"},
      {add, AS({"a"}), I(1), "!Type: ufunc 'add' did not contain a loop with signature matching types (dtype('<U1'), dtype('int64')) -> None"},
      {add, I(1), AS({"a"}), "!Type: ufunc 'add' did not contain a loop with signature matching types (dtype('int64'), dtype('<U1')) -> None"},
      {add, AO({I(1), N()}), I(1), "!Type: unsupported operand type(s) for +: 'NoneType' and 'int'"},
      {add, AO({I(1), S("a")}), AI({2, 3}), "!Type: can only concatenate str (not \"int\") to str"},
      {add, AO({I(1), F(2.5)}), NF(1.5), "object [2.5 4.0]"},
      {add, AI({1, 2}), N(), "!Type: unsupported operand type(s) for +: 'int' and 'NoneType'"},
      {subtract, I(2), I(3), "-1"},
      {subtract, S("a"), S("b"), "!Type: unsupported operand type(s) for -: 'str' and 'str'"},
      {subtract, NB(true), NB(true), "!Type: numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` operator, or the logical_xor function instead."},
      {subtract, AB({true}), AB({true}), "!Type: numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` operator, or the logical_xor function instead."},
      {subtract, AI({1, 2}), AI({3, 4}), "int64 [-2 -2]"},
      {subtract, AI({-9223372036854775807, 0}), I(2), "!Overflow: int64 overflow: -9223372036854775807 - 2 does not fit in 64 bits"},
      {subtract, AS({"a"}), S("b"), "!Type: ufunc 'subtract' did not contain a loop with signature matching types (dtype('<U1'), dtype('<U1')) -> None"},
      {subtract, AF({0.5}), B(true), "float64 [-0.5]"},
      {multiply, I(2), I(-3), "-6"},
      {multiply, S("ab"), I(3), "'ababab'"},
      {multiply, I(2), S("ab"), "'abab'"},
      {multiply, S("ab"), I(-1), "''"},
      {multiply, S("ab"), B(true), "'ab'"},
      {multiply, S("ab"), F(1.5), "!Type: can't multiply sequence by non-int of type 'float'"},
      {multiply, S("ab"), S("c"), "!Type: can't multiply sequence by non-int of type 'str'"},
      {multiply, S("ab"), NI(2), "'abab'"},
      {multiply, S("ab"), NB(true), "!Type: can't multiply sequence by non-int of type 'numpy.bool'"},
      {multiply, NS("ab"), NI(2), "!Type: The 'out' kwarg is necessary when using the string multiply ufunc directly. Use numpy.strings.multiply to multiply strings without specifying 'out'."},
      {multiply, S("ab"), BIG("1180591620717411303424"), "!Overflow: cannot fit 'int' into an index-sized integer"},
      {multiply, N(), I(2), "!Type: unsupported operand type(s) for *: 'NoneType' and 'int'"},
      {multiply, AI({1, 2}), AI({3, 4}), "int64 [3 8]"},
      {multiply, AB({true, true}), AB({false, true}), "bool [False  True]"},
      {multiply, AI({4611686018427387904}), I(2), "!Overflow: int64 overflow: 4611686018427387904 * 2 does not fit in 64 bits"},
      {multiply, AS({"a"}), I(2), "!Type: The 'out' kwarg is necessary when using the string multiply ufunc directly. Use numpy.strings.multiply to multiply strings without specifying 'out'."},
      {multiply, AS({"a"}), F(2), "!Type: ufunc 'multiply' did not contain a loop with signature matching types (dtype('<U1'), dtype('float64')) -> None"},
      {true_divide, I(6), I(3), "2.0"},
      {true_divide, I(5), I(0), "0.0"},
      {true_divide, I(-5), I(0), "0.0"},
      {true_divide, I(0), I(0), "0.0"},
      {true_divide, F(1.2), F(3.4), "0.35294117647058826"},
      {true_divide, BIG("1180591620717411303424"), I(3), "3.935305402391371e+20"},
      {true_divide, BIG("1180591620717411303424"), I(0), "0.0"},
      {true_divide, NI(1), NI(0), "0.0"},
      {true_divide, NB(true), NB(false), "0.0"},
      {true_divide, AF({1.0, 2.0, 0.0}), AF({3.0, 0.0, 4.0}), "float64 [0.33333333 0.         0.        ]"},
      {true_divide, AI({7, 8}), AI({2, 0}), "float64 [3.5 0. ]"},
      {true_divide, AF({NAN, 1}), I(1), "float64 [0. 1.]"},
      {true_divide, AI({7}), BIG("1180591620717411303424"), "float64 [5.92923063e-21]"},
      {true_divide, S("a"), I(1), "!Type: ufunc 'divide' not supported for the input types, and the inputs could not be safely coerced to any supported types according to the casting rule ''safe''"},
      {true_divide, N(), I(1), "!Type: unsupported operand type(s) for /: 'NoneType' and 'int'"},
      {true_divide, AS({"a"}), I(1), "!Type: ufunc 'divide' not supported for the input types, and the inputs could not be safely coerced to any supported types according to the casting rule ''safe''"},
      {true_divide, AO({I(1), N()}), I(1), "!Type: unsupported operand type(s) for /: 'NoneType' and 'int'"},
      {floor_divide, I(6), I(3), "2.0"},
      {floor_divide, I(5), I(2), "2.0"},
      {floor_divide, I(5), I(0), "0.0"},
      {floor_divide, I(-6), I(4), "-2.0"},
      {floor_divide, F(1.2), F(3.4), "0.0"},
      {floor_divide, F(-1), F(0), "0.0"},
      {floor_divide, NI(7), I(2), "3.0"},
      {floor_divide, AI({7, 8}), AI({2, 0}), "int64 [3 0]"},
      {floor_divide, AF({1.0, 2.0, 0.0}), AF({3.0, 0.0, 4.0}), "float64 [0. 0. 0.]"},
      {floor_divide, AI({-7, 7}), F(2), "float64 [-4.  3.]"},
      {floor_divide, AB({true, false}), AB({true, true}), "int64 [1 0]"},
      {remainder, I(5), I(2), "1.0"},
      {remainder, I(5), I(0), "0.0"},
      {remainder, I(-6), I(4), "2.0"},
      {remainder, F(1.2), F(3.4), "1.2"},
      {remainder, F(-1), F(3), "2.0"},
      {remainder, AI({7, 8, -7}), AI({2, 0, 3}), "int64 [1 0 2]"},
      {remainder, AF({1.0, 2.0, 0.0}), AF({3.0, 0.0, 4.0}), "float64 [1. 0. 0.]"},
      {remainder, AO({I(7), BIG("1180591620717411303424")}), I(5), "object [2 4]"},
      {equal, I(3), I(3), "True"},
      {equal, I(1), F(1), "True"},
      {equal, I(1), B(true), "True"},
      {equal, BIG("9007199254740993"), F(9007199254740992), "False"},
      {less_than, BIG("9007199254740993"), F(9007199254740992), "False"},
      {less_than, I(9007199254740993), F(9007199254740992), "False"},
      {equal, S("test"), S("Test"), "False"},
      {less_than, S("B"), S("a"), "True"},
      {equal, N(), N(), "True"},
      {equal, N(), I(1), "False"},
      {not_equal, N(), I(1), "True"},
      {less_than, N(), I(1), "!Type: '<' not supported between instances of 'NoneType' and 'int'"},
      {less_than, I(1), S("a"), "!Type: '<' not supported between instances of 'int' and 'str'"},
      {greater_equal, S("a"), I(1), "!Type: '>=' not supported between instances of 'str' and 'int'"},
      {equal, NS("a"), S("a"), "True"},
      {less_than, NS("a"), I(1), "!Type: '<' not supported between instances of 'numpy.str_' and 'int'"},
      {less_than, NI(1), I(2), "np.True_"},
      {equal, NF(NAN), NF(NAN), "np.False_"},
      {less_than, I(1), NI(1), "np.False_"},
      {less_than, NI(1), BIG("1180591620717411303424"), "np.True_"},
      {equal, NI(1), S("a"), "np.False_"},
      {less_than, NI(1), S("a"), "!Type: ufunc 'less' did not contain a loop with signature matching types (<class 'numpy.dtypes.Int64DType'>, <class 'numpy.dtypes.StrDType'>) -> None"},
      {less_than, S("a"), NI(1), "!Type: ufunc 'greater' did not contain a loop with signature matching types (<class 'numpy.dtypes.Int64DType'>, <class 'numpy.dtypes.StrDType'>) -> None"},
      {equal, NI(1), N(), "False"},
      {less_than, NI(1), N(), "!Type: '<' not supported between instances of 'int' and 'NoneType'"},
      {less_than, AI({1, 2, 3, 4}), AI({2, 2, 2, 2}), "bool [ True False False False]"},
      {greater_equal, AI({1, 2, 3, 4}), I(3), "bool [False False  True  True]"},
      {less_than, I(3), AI({1, 2, 3, 4}), "bool [False False False  True]"},
      {equal, I(3), AI({1, 2, 3, 4}), "bool [False False  True False]"},
      {less_than, AI({1, 2}), BIG("1180591620717411303424"), "bool [ True  True]"},
      {greater_than, AI({1, 2}), BIG("-1180591620717411303424"), "bool [ True  True]"},
      {equal, AI({1, 2, 3}), AI({1, 2}), "!Value: operands could not be broadcast together with shapes (3,) (2,) "},
      {equal, AS({"a", "b"}), S("a"), "bool [ True False]"},
      {less_than, AS({"ab", "b"}), AS({"b"}), "bool [ True False]"},
      {equal, AI({1}), S("a"), "bool [False]"},
      {not_equal, AS({"a"}), AI({1}), "bool [ True]"},
      {less_than, AS({"a"}), I(1), "!Type: ufunc 'less' did not contain a loop with signature matching types (<class 'numpy.dtypes.StrDType'>, <class 'numpy.dtypes._PyLongDType'>) -> None"},
      {less_than, I(1), AS({"a"}), "!Type: ufunc 'greater' did not contain a loop with signature matching types (<class 'numpy.dtypes.StrDType'>, <class 'numpy.dtypes._PyLongDType'>) -> None"},
      {less_than, AI({1}), AS({"a"}), "!Type: ufunc 'less' did not contain a loop with signature matching types (<class 'numpy.dtypes.Int64DType'>, <class 'numpy.dtypes.StrDType'>) -> None"},
      {equal, AO({S("a"), N()}), S("a"), "bool [ True False]"},
      {less_than, AO({I(1), N()}), I(1), "!Type: '<' not supported between instances of 'NoneType' and 'int'"},
      {less_than, I(1), AO({I(1), N()}), "!Type: '>' not supported between instances of 'NoneType' and 'int'"},
      {less_than, AF({NAN, 1.5}), I(2), "bool [False  True]"},
      {equal, AB({true, false}), I(1), "bool [ True False]"},
      {within_in, I(2), AI({1, 2, 3}), "True"},
      {within_in, I(4), AI({1, 2, 3}), "False"},
      {within_not_in, I(4), AI({1, 2, 3}), "True"},
      {within_in, F(2), AI({1, 2, 3}), "True"},
      {within_in, B(true), AI({1, 2, 3}), "True"},
      {within_in, S("a"), S("cat"), "True"},
      {within_not_in, S("x"), S("text"), "False"},
      {within_in, S("b"), AS({"a", "b", "c"}), "True"},
      {within_in, AS({"x", "a", "b"}), AS({"a", "b", "c"}), "bool [False  True  True]"},
      {within_not_in, AS({"x", "a", "b"}), AS({"a", "b", "c"}), "bool [ True False False]"},
      {within_in, AS({"ca", "x", "at"}), S("cat"), "bool [ True False  True]"},
      {within_in, I(1), AF({}), "False"},
      {within_not_in, I(1), AF({}), "True"},
      {within_in, AF({}), AI({1}), "float64 []"},
      {within_not_in, AF({}), N(), "float64 []"},
      {within_in, AF({NAN}), AF({NAN}), "bool [False]"},
      {within_in, N(), AO({I(1), N()}), "True"},
      {within_in, I(1), N(), "!Type: argument of type 'NoneType' is not a container or iterable"},
      {within_in, S("a"), N(), "!Type: argument of type 'NoneType' is not a container or iterable"},
      {within_in, N(), S("a"), "!Type: 'in <string>' requires string as left operand, not NoneType"},
      {within_in, I(1), S("a"), "!Type: 'in <string>' requires string as left operand, not int"},
      {within_in, AI({1}), N(), "!Type: argument of type 'NoneType' is not a container or iterable"},
      {within_in, AI({1}), S("a"), "!Type: 'in <string>' requires string as left operand, not numpy.int64"},
      {within_in, I(1), I(1), "!Type: argument of type 'int' is not a container or iterable"},
      {logical_or, B(true), S("batata"), "True"},
      {logical_or, B(false), S("batata"), "'batata'"},
      {logical_and, B(true), S("batata"), "'batata'"},
      {logical_and, B(false), S("batata"), "False"},
      {logical_or, I(0), S(""), "''"},
      {logical_and, N(), I(5), "None"},
      {logical_or, B(false), I(7), "7"},
      {logical_or, B(true), AB({false, true}), "bool [ True  True]"},
      {logical_and, B(false), AB({false, true}), "bool [False False]"},
      {logical_and, AB({true, false, true, false}), AB({true, true, false, false}), "bool [ True False False False]"},
      {logical_or, AB({true, false, true, false}), B(false), "bool [ True False  True False]"},
      {logical_and, AB({true, false}), I(1), "bool [ True False]"},
      {logical_or, AF({0, NAN, 2}), I(0), "bool [False  True  True]"},
      {logical_or, AS({"a", ""}), AI({0, 0}), "bool [ True False]"},
      {logical_or, AO({I(1), N()}), I(5), "object [1 5]"},
      {logical_and, AO({I(1), N()}), I(5), "object [5 None]"},
      {logical_or, AB({true}), N(), "object [True]"},
      {logical_or, AB({true, false, true}), AB({true, false}), "!Value: operands could not be broadcast together with shapes (3,) (2,) "},
      {unary_negative, I(5), Value(), "-5"},
      {unary_negative, I(0), Value(), "0"},
      {unary_negative, F(0.0), Value(), "-0.0"},
      {unary_negative, B(true), Value(), "-1"},
      {unary_negative, I(-9223372036854775807 - 1), Value(), "9223372036854775808"},
      {unary_negative, S("a"), Value(), "!Type: bad operand type for unary -: 'str'"},
      {unary_negative, N(), Value(), "!Type: bad operand type for unary -: 'NoneType'"},
      {unary_positive, B(true), Value(), "1"},
      {unary_positive, S("a"), Value(), "!Type: bad operand type for unary +: 'str'"},
      {unary_negative, NB(true), Value(), "!Type: The numpy boolean negative, the `-` operator, is not supported, use the `~` operator or the logical_not function instead."},
      {unary_positive, NB(true), Value(), "!Type: ufunc 'positive' did not contain a loop with signature matching types <class 'numpy.dtypes.BoolDType'> -> None"},
      {unary_negative, NI(3), Value(), "np.int64(-3)"},
      {unary_negative, AI({1, -2, 3, -4, 0}), Value(), "int64 [-1  2 -3  4  0]"},
      {unary_positive, AI({1, -2, 3, -4, 0}), Value(), "int64 [ 1 -2  3 -4  0]"},
      {unary_negative, AB({true}), Value(), "!Type: The numpy boolean negative, the `-` operator, is not supported, use the `~` operator or the logical_not function instead."},
      {unary_positive, AB({true}), Value(), "!Type: ufunc 'positive' did not contain a loop with signature matching types <class 'numpy.dtypes.BoolDType'> -> None"},
      {unary_negative, AS({"a"}), Value(), "!Type: ufunc 'negative' did not contain a loop with signature matching types <class 'numpy.dtypes.StrDType'> -> None"},
      {unary_negative, AO({I(1), F(2.5)}), Value(), "object [-1 -2.5]"},
      {unary_negative, AO({I(1), N()}), Value(), "!Type: bad operand type for unary -: 'NoneType'"},
      {unary_negative, AI({-9223372036854775807 - 1}), Value(), "!Overflow: int64 overflow: -(-9223372036854775808) does not fit in 64 bits"},
      {unary_logical_not, B(false), Value(), "True"},
      {unary_logical_not, N(), Value(), "True"},
      {unary_logical_not, S(""), Value(), "True"},
      {unary_logical_not, S("x"), Value(), "False"},
      {unary_logical_not, I(5), Value(), "False"},
      {unary_logical_not, AI({0, 1, 5}), Value(), "bool [ True False False]"},
      {unary_logical_not, AF({0, NAN}), Value(), "bool [ True False]"},
      {unary_logical_not, AO({B(false), B(true), N(), S(""), S("x"), I(0), I(1), I(5)}), Value(), "object [True False True True False True False False]"},
      {unary_logical_not, AS({"a"}), Value(), "!Type: ufunc 'logical_not' not supported for the input types, and the inputs could not be safely coerced to any supported types according to the casting rule ''safe''"},
  };
  return table;
}

TEST(Operators, TableAgainstPythonAndNumpy) {
  const auto& table = rows();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    // The trace names the row's index and its operands, so a failing row can be found in the
    // table.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + describe(row.left) + " , " + describe(row.right));
    EXPECT_EQ(outcome(row.op, row.left, row.right), row.expect);
    // Only rows that succeed go on to the scalar re-check; errors, containment, the logical
    // operators and logical_not stop at the string.
    if (row.expect[0] == '!' || !is_elementwise(row.op) || row.op == unary_logical_not) continue;
    // The unary sign operators are also checked by their string alone.
    if (row.op == unary_negative || row.op == unary_positive) continue;
    // Called a second time to get the Value itself rather than its text.
    Value result = row.op(row.left, row.right);
    // A scalar result has nothing to re-check element by element.
    if (result.is_array()) expect_scalar_path_agrees(row.op, row.left, row.right, result);
  }
}

// Views (strides of 0, negative or across rows) and two-dimensional
// broadcasting go through the same loops as contiguous vectors.
TEST(Operators, ViewsAndTwoDimensionalBroadcasting) {
  // A 2 x 3 matrix with rows [1 2 3] and [4 5 6]; col below is 2 x 1 and is broadcast across the
  // columns.
  Array m = Array::of_int64({1, 2, 3, 4, 5, 6}).reshape(Shape::matrix(2, 3));
  Array col = Array::of_int64({100, 200}).reshape(Shape::matrix(2, 1));
  struct Case {
    Binary op;
    Value left, right;
    const char* expect;
  };
  // Traces: m + col adds 100 to row 0 and 200 to row 1. row(1) is [4 5 6] and row(0).flip() is [3
  // 2 1], so < is all False. m.slice(0, 2, 1) holds both rows, and [1 2 3] / [0 1 2] gives 0, 2
  // and 1.5. Shapes (1,2) and (3,) fail because 2 and 3 differ and neither is 1.
  const std::vector<Case> cases = {
      {add, Value::array(m), AI({10, 20, 30}), "int64 [[11 22 33]\n [14 25 36]]"},
      {add, Value::array(m), Value::array(col), "int64 [[101 102 103]\n [204 205 206]]"},
      {multiply, Value::array(m.transpose()), F(0.5), "float64 [[0.5 2. ]\n [1.  2.5]\n [1.5 3. ]]"},
      {subtract, Value::array(Array::of_int64({1, 2, 3}).flip()), I(1), "int64 [2 1 0]"},
      {less_than, Value::array(m.row(1)), Value::array(m.row(0).flip()), "bool [False False False]"},
      {greater_than, Value::array(col), Value::array(m), "bool [[ True  True  True]\n [ True  True  True]]"},
      {true_divide, Value::array(m.slice(0, 2, 1)), AI({0, 1, 2}), "float64 [[0.  2.  1.5]\n [0.  5.  3. ]]"},
      {add, Value::array(Array::of_int64({1, 2}).reshape(Shape::matrix(1, 2))), AI({1, 2, 3}),
       "!Value: operands could not be broadcast together with shapes (1,2) (3,) "},
      {within_in, Value::array(m), AI({1}), "!Type: unhashable type: 'numpy.ndarray'"},
      {within_in, I(1), Value::array(m), "!Type: unhashable type: 'numpy.ndarray'"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome(cases[i].op, cases[i].left, cases[i].right), cases[i].expect);
  }
  // Operands are never written: the result is a new buffer.
  EXPECT_EQ(describe(Value::array(m)), "int64 [[1 2 3]\n [4 5 6]]");
}

// A host object as the binding hands it over: equality and hash through the
// interface; its own arithmetic cannot be asked for.
class Decimal1 : public value::HostObject {
 public:
  // Equal only to a host Int of value 1. The cases expect equal(I(1), obj) to be True as well, so
  // the object is asked on either side.
  bool equals(const Value& other) const override { return other.is(Kind::Int) && other.as_int64() == 1; }
  // A constant hash, consistent with equals since Python's hash of 1 is 1.
  std::int64_t hash() const override { return 1; }
  Text str() const override { return U"1"; }
  Text repr() const override { return U"Decimal('1')"; }
  // Truthy, so logical_and(obj, "x") returns the right operand 'x'.
  bool truth() const override { return true; }
  // The name the engine puts in error messages, as in "unsupported operand type(s) for +:
  // 'decimal.Decimal' and 'int'".
  Text type_name() const override { return U"decimal.Decimal"; }
  Text type_repr() const override { return U"<class 'decimal.Decimal'>"; }
};

TEST(Operators, DatesHostObjectsAndBounds) {
  // Kept alive across every case, including the one expecting claim::Refused for "ab" repeated 1
  // << 30 times.
  const claim::Evaluation evaluation;
  // Date{1} < Date{2} holds, while a Date never equals a DateTime and cannot be ordered against
  // one.
  Value d1 = Value::date(value::Date{1}), d2 = Value::date(value::Date{2});
  Value dt = Value::datetime(value::DateTime{0});
  Value obj = Value::object(std::make_shared<Decimal1>());
  struct Case {
    Binary op;
    Value left, right;
    const char* expect;
  };
  // S("") times 1 << 60 passes because an empty string repeated stays empty; the bound goes by the
  // result, not the repeat count. 9007199254740993 / 1 gives 9007199254740992.0, the nearest
  // double. Host INT64_MIN // -1 gives a float, while the numpy scalar raises Overflow.
  const std::vector<Case> cases = {
      {less_than, d1, d2, "True"},
      {equal, d1, Value::date(value::Date{1}), "True"},
      {equal, d1, dt, "False"},
      {less_than, d1, dt, "!Type: '<' not supported between instances of 'Date' and 'DateTime'"},
      {add, d1, I(1), "!Type: unsupported operand type(s) for +: 'Date' and 'int'"},
      {within_in, d2, AO({d1, d2}), "True"},
      {equal, obj, I(1), "True"},
      {equal, I(1), obj, "True"},
      {within_in, I(1), AO({obj}), "True"},
      {logical_and, obj, S("x"), "'x'"},
      {add, obj, I(1), "!Type: unsupported operand type(s) for +: 'decimal.Decimal' and 'int'"},
      {less_than, obj, I(2), "!Type: '<' not supported between instances of 'decimal.Decimal' and 'int'"},
      {within_in, I(1), obj, "!Type: argument of type 'decimal.Decimal' is not a container or iterable"},
      {multiply, S("ab"), I(std::int64_t{1} << 30), "!Memory: the formula would hold more than 536870912 bytes beyond its inputs"},
      {multiply, S(""), I(std::int64_t{1} << 60), "''"},
      // Host ints stay exact; their division never raises for a zero divisor.
      {multiply, BIG("1180591620717411303424"), I(3), "3541774862152233910272"},
      {floor_divide, BIG("-1180591620717411303424"), I(7), "-1.6865594581677303e+20"},
      {floor_divide, BIG("1180591620717411303424"), I(0), "0.0"},
      {remainder, BIG("1180591620717411303424"), F(0.0), "0.0"},
      {true_divide, BIG("9007199254740993"), I(1), "9007199254740992.0"},
      {floor_divide, I(-9223372036854775807 - 1), I(-1), "9.223372036854776e+18"},
      {floor_divide, NI(-9223372036854775807 - 1), I(-1),
       "!Overflow: int64 overflow: -9223372036854775808 // -1 does not fit in 64 bits"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome(cases[i].op, cases[i].left, cases[i].right), cases[i].expect);
  }
}

// Coalescing keeps the order of elements and the steps of both operands:
// the runs it gives visit the same positions as the uncollapsed loop.
TEST(Elementwise, CollapsedAxesVisitTheSamePositions) {
  // Each row gives the dimensions and per-axis strides of two operands and the shape collapse_axes
  // should reduce them to. In every row, neighbouring axes merge just when an axis has length 1,
  // or when for both operands the outer stride equals the inner stride times the inner length.
  // (2,3,4) with b strides 4,0,1 merges nothing. In (3,1,2) the length-1 axis drops, and a could
  // merge (2 = 1 x 2) but b cannot (0 is not 1 x 2), leaving (3, 2).
  struct Row {
    std::vector<std::int64_t> dims, a, b;  // per-axis strides
    std::string collapsed;                 // shape text of the runs
  };
  std::vector<Row> rows = {
      {{1000, 1}, {1, 1}, {0, 0}, "(1000,)"},
      {{2, 3, 4}, {12, 4, 1}, {12, 4, 1}, "(24,)"},
      {{2, 3, 4}, {12, 4, 1}, {4, 0, 1}, "(2, 3, 4)"},
      {{2, 3, 4}, {0, 4, 1}, {0, 0, 0}, "(2, 12)"},
      {{1, 1, 1}, {5, 5, 5}, {0, 0, 0}, "(1,)"},
      {{3, 1, 2}, {2, 9, 1}, {0, 9, 1}, "(3, 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.collapsed);
    const int nd = static_cast<int>(row.dims.size());
    // The outer extents hold every axis but the last, whose stride goes to collapse_axes on its
    // own.
    value::Extents dims(nd), a_outer(nd - 1), b_outer(nd - 1);
    for (int d = 0; d < nd; ++d) dims[d] = row.dims[static_cast<std::size_t>(d)];
    for (int d = 0; d + 1 < nd; ++d) {
      a_outer[d] = row.a[static_cast<std::size_t>(d)];
      b_outer[d] = row.b[static_cast<std::size_t>(d)];
    }
    const Shape shape{dims};
    // r.shape is the collapsed shape, and r.a and r.b are each operand's strides for its axes, as
    // visit reads them below.
    const Runs r = collapse_axes(shape, a_outer, row.a.back(), b_outer, row.b.back());
    EXPECT_EQ(value::shape_text(r.shape), row.collapsed);
    // Positions of both operands in C order, before and after.
    auto visit = [](const Shape& s, const value::Extents& sa, const value::Extents& sb) {
      std::vector<std::pair<std::int64_t, std::int64_t>> out;
      for (std::int64_t k = 0; k < s.size(); ++k) {
        std::int64_t rest = k, pa = 0, pb = 0;
        for (int d = s.ndim() - 1; d >= 0; --d) {
          pa += rest % s.dims[d] * sa[d];
          pb += rest % s.dims[d] * sb[d];
          rest /= s.dims[d];
        }
        out.emplace_back(pa, pb);
      }
      return out;
    };
    value::Extents sa(nd), sb(nd);
    for (int d = 0; d < nd; ++d) {
      sa[d] = row.a[static_cast<std::size_t>(d)];
      sb[d] = row.b[static_cast<std::size_t>(d)];
    }
    // Equal lists mean the runs visit the same offsets of both operands in the same order.
    EXPECT_EQ(visit(r.shape, r.a, r.b), visit(shape, sa, sb));
  }
}

}  // namespace
}  // namespace expr::eval
