/*
 * Tests the logic module's exists, is_empty, is_in and contains, written as rows that run checks
 * one by one. Each row expects either the result's repr, with numpy's element type appended for
 * arrays, or "!<kind>: <message>" for an Error thrown by the call. Calls go through the global
 * registry by name, so the rows also cover argument-count and missing-argument errors raised
 * before the function body runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "functions/registry.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds a string value from UTF-8 text.
Value text(const char* s) { return Value::str(utf8_to_text(s)); }
Value call(const char* name, std::vector<Value> args) {
  // Passes the arguments as a span of values; a name without a registry entry gives a null
  // pointer.
  return get_functions().function(name)->call(std::span<const Value>(args));
}
// repr plus numpy's element type for arrays: what a caller can tell apart.
std::string shown(const Value& v) {
  std::string out = text_to_utf8(value::repr(v));
  // Appending the element type tells apart arrays whose repr alone matches, such as the empty int
  // and float arrays.
  if (v.is_array()) out += " " + value::element_type_name(v.as_array().type());
  return out;
}

struct Row {
  const char* function;
  std::vector<Value> args;
  std::string expected;  // shown() of the result, or "!<kind>: <message>"
};

// A row that expects a result but gets an Error, or the reverse, fails on the string comparison
// rather than escaping the loop; other exception types do escape.
void run(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.function) + " -> " + row.expected);
    try {
      EXPECT_EQ(shown(call(row.function, row.args)), row.expected);
    } catch (const Error& e) {
      // Kinds other than Type and Value are all written as "Other", so rows can only name those
      // two exactly.
      std::string kind = e.kind() == ErrorKind::Type ? "Type" : e.kind() == ErrorKind::Value ? "Value" : "Other";
      EXPECT_EQ("!" + kind + ": " + e.what(), row.expected);
    }
  }
}

Value objects(std::initializer_list<Value> v) { return Value::array(Array::of_objects(v)); }
Value texts(std::initializer_list<const char*> v) { return Value::array(Array::of_text(v)); }

TEST(LogicFunctions, ExistenceAndEmptiness) {
  // None, text, a bool, zero, a float, an empty list and an empty tuple: one element of each kind
  // the rows tell apart.
  Value mixed = objects({Value(), text("a"), Value::boolean(true), Value::integer(0), Value::real(3.14),
                         make_list({}), make_tuple({})});
  // Zero, NaN, both infinities and a finite number, where exists and is_empty disagree.
  Value floats = Value::array(Array::of_float64({0.0, kNaN, kInf, -kInf, 1.5}));
  // exists is False only for None, NaN included, while is_empty holds for None, "", NaN and both
  // infinities; an empty list is empty but an empty tuple is not, and a plain list where an array
  // is needed raises a Value error.
  run({
      {"exists", {Value()}, "False"},
      {"exists", {Value::real(kNaN)}, "True"},
      {"exists", {mixed}, "[False  True  True  True  True  True  True] bool"},
      {"exists", {floats}, "[ True  True  True  True  True] bool"},
      {"exists", {Value::array(Array())}, "[] float64"},
      {"exists", {make_list({})}, "!Value: Input value must be a a NumPy array."},
      {"exists", {Value(), Value()}, "!Type: func_exists takes 1 arguments but 2 was given."},
      {"is_empty", {Value()}, "True"},
      {"is_empty", {text("")}, "True"},
      {"is_empty", {text(" ")}, "False"},
      {"is_empty", {Value::real(-kInf)}, "True"},
      {"is_empty", {Value::real(0.0)}, "False"},
      {"is_empty", {Value::boolean(false)}, "False"},
      {"is_empty", {make_tuple({})}, "False"},
      {"is_empty", {mixed}, "[ True False False False False  True False] bool"},
      {"is_empty", {floats}, "[False  True  True  True False] bool"},
      {"is_empty", {Value::array(Array::of_int64({0, 1}))}, "[False False] bool"},
      {"is_empty", {texts({"", "a"})}, "[ True False] bool"},
  });
}

TEST(LogicFunctions, Membership) {
  Value abc = texts({"a", "b", "c"});
  Value none_b = objects({Value(), text("b")});
  // A text container makes is_in a substring test ("y" in "Any"); an array source is tested
  // element by element, true matches 1 in an int array, "1" does not, NaN never equals itself, and
  // contains takes its arguments in the other order.
  run({
      {"is_in", {text("y"), text("Any")}, "True"},
      {"is_in", {text("Any"), text("o")}, "False"},
      {"is_in", {abc, text("bc")}, "[False  True  True] bool"},
      {"is_in", {abc, texts({"b", "c"})}, "[False  True  True] bool"},
      {"is_in", {text("b"), none_b}, "True"},
      {"is_in", {none_b, texts({"b"})}, "[False  True] bool"},
      {"is_in", {none_b, objects({text("b"), Value()})}, "[ True  True] bool"},
      {"is_in", {none_b, text("b")}, "!Type: 'in <string>' requires string as left operand, not NoneType"},
      {"is_in", {Value::boolean(true), Value::array(Array::of_int64({0, 1}))}, "True"},
      {"is_in", {text("1"), Value::array(Array::of_int64({1}))}, "False"},
      {"is_in", {Value::real(kNaN), Value::array(Array::of_float64({kNaN}))}, "False"},
      {"is_in", {Value::integer(1), make_list({})}, "False"},
      {"is_in", {text("1.5"), make_list({text("1"), text("1.5")})}, "True"},
      {"is_in", {Value::array(Array()), Value()}, "[] float64"},
      {"is_in", {Value(), Value()}, "!Type: argument of type 'NoneType' is not a container or iterable"},
      {"is_in", {make_list({}), Value()}, "!Value: Input value must be a a NumPy array."},
      {"contains", {text("Any"), text("y")}, "True"},
      {"contains", {abc, text("bc")}, "False"},
      {"contains", {text("1.5"), texts({"1", "1.5", "2"})}, "[ True  True False] bool"},
      {"contains", {texts({"b", "c"}), abc}, "[False  True  True] bool"},
      {"contains", {Value::integer(1), Value::array(Array())}, "[] float64"},
      {"contains", {Value::integer(1)}, "!Type: func_contains() missing 1 required positional argument: 'target'"},
  });
}

TEST(LogicFunctions, TwoDimensionalSourceIsTestedRowByRow) {
  // Four ints reshaped into a 2x2 grid; the result below keeps that shape, one truth per element.
  Value grid = Value::array(Array::of_int64({1, 2, 3, 4}).reshape(value::Shape::matrix(2, 2)));
  run({{"is_in", {grid, Value::array(Array::of_int64({2, 3}))}, "[[False  True]\n [ True False]] bool"}});
}

}  // namespace
}  // namespace expr::functions
