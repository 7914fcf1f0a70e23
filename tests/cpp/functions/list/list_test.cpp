/*
 * Tests the list module's functions through their Python-like behaviour: the integer conversion
 * helper, the element type that shift keeps, the registry entries, and the result or error text of
 * several calls. The helpers `call` and `text` route calls through the global function registry
 * and turn results into repr text, so each case compares as one string. Failures are checked by
 * both error kind and exact message.
 */
#include <gtest/gtest.h>

#include "common/claim.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/list/common.hpp"
#include "functions/list/shift.hpp"
#include "functions/registry.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::ElementType;
using value::Value;

// Looks the function up by name in the global registry and calls it; an unregistered name gives a
// null pointer that is then dereferenced, so every name used must be registered.
Value call(const char* name, std::vector<Value> args) {
  return get_functions().function(name)->call(args);
}

// Renders the value with repr and converts it to UTF-8, so results compare as std::string.
std::string text(const Value& v) { return text_to_utf8(value::repr(v)); }

TEST(ListHostInt, ConvertsAsPythonInt) {
  struct Row {
    Value in;
    std::int64_t out;
  };
  // Floats truncate toward zero (2.9 gives 2, -2.9 gives -2), true reads as 1, and a string is
  // parsed after its surrounding spaces (" -7 " gives -7).
  const Row rows[] = {{Value::real(2.9), 2},        {Value::real(-2.9), -2}, {Value::boolean(true), 1},
                      {Value::str(U" -7 "), -7},    {Value::np_int64(4), 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(text(row.in));
    EXPECT_EQ(list_detail::host_int(row.in), row.out);
  }
  struct Failure {
    Value in;
    ErrorKind kind;
    const char* message;
  };
  // NaN raises a Value error while infinity raises an Overflow error; a one-element array that is
  // not 0-dimensional is refused as a Type error rather than unwrapped.
  const Failure failures[] = {
      {Value::str(U"a"), ErrorKind::Value, "invalid literal for int() with base 10: 'a'"},
      {Value::real(NAN), ErrorKind::Value, "cannot convert float NaN to integer"},
      {Value::real(INFINITY), ErrorKind::Overflow, "cannot convert float infinity to integer"},
      {Value(), ErrorKind::Type, "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {Value::array(Array::of_float64({3.5})), ErrorKind::Type,
       "only 0-dimensional arrays can be converted to Python scalars"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message);
    try {
      list_detail::host_int(f.in);
      // Reached only when host_int returns normally; the failure is recorded and the loop goes on
      // to the next case.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), f.kind);
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
}

TEST(ListShift, KeepsTheElementTypeOnlyForASafeFill) {
  struct Row {
    Array arr;
    Value fill;
    std::string type;
  };
  // None, 0.5 or any fill into bools or text turns the result into object; true into int64, 0 into
  // float64 and "xyz" into <U2 keep the element type, the longer text leaving the width at two.
  const Row rows[] = {
      {Array::of_int64({1, 2, 3}), Value(), "object"},
      {Array::of_int64({1, 2, 3}), Value::boolean(true), "int64"},
      {Array::of_int64({1, 2, 3}), Value::real(0.5), "object"},
      {Array::of_float64({1, 2}), Value::integer(std::int64_t{0}), "float64"},
      {Array::of_bools({true}), Value::integer(std::int64_t{0}), "object"},
      {Array::of_text({"ab", "cd"}), Value::str(U"xyz"), "<U2"},
      {Array::of_text({"a"}), Value::integer(std::int64_t{1}), "object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    // Array, shift count 1 and fill, so exactly one position takes the fill value.
    Value args[] = {Value::array(row.arr), Value::integer(std::int64_t{1}), row.fill};
    // Calls func_shift directly with Arguments built on k_shift, not through the registry.
    Value out = func_shift(Arguments(k_shift, args));
    EXPECT_EQ(value::element_type_name(out.as_array().type()), row.type);
  }
}

TEST(ListTable, RegistersEveryFunctionOfTheModule) {
  const char* names[] = {"slice", "where_np", "map",    "filter", "shift",  "len",    "count",       "unique",
                         "sort",  "top",      "bottom", "at",     "apply",  "first",  "last",        "concatenate",
                         "all",   "any",      "tile",   "repeat", "delete", "insert", "append",      "resize",
                         "trim",  "flip",     "roll",   "group_by"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Function* f = get_functions().function(name);
    // ASSERT ends the test at the first missing name, since the checks after it would dereference
    // null.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->module(), "list");
    EXPECT_EQ(f->signature().name(), std::string("func_") + name);
  }
}

TEST(ListCalls, ResultsAndFailures) {
  // Held for the whole test; the calls below run while it exists.
  const claim::Evaluation evaluation;
  struct Row {
    const char* name;
    std::vector<Value> args;
    std::string result;  // repr, or the error message
  };
  const Value ints = Value::array(Array::of_int64({1, 2, 3, 4, 5}));
  const Value mixed = Value::array(Array::of_objects({Value::integer(std::int64_t{1}), Value::str(U"b"),
                                                      Value::boolean(true), Value()}));
  // Index 7 past a five-element array gives None, the count "2" is read as a number, roll by -2
  // moves the first two to the end, and tile by 2^40 is refused on size.
  const Row rows[] = {
      {"at", {ints, Value::integer(std::int64_t{7})}, "None"},
      {"top", {ints, Value::str(U"2")}, "[5 4]"},
      {"roll", {ints, Value::integer(std::int64_t{-2})}, "[3 4 5 1 2]"},
      {"sort", {mixed}, "'<' not supported between instances of 'int' and 'str'"},
      {"resize", {ints, Value::integer(std::int64_t{-2})}, "all elements of `new_shape` must be non-negative"},
      {"tile", {ints, Value::integer(std::int64_t{1} << 40)}, "the formula would hold more than 536870912 bytes beyond its inputs"},
      {"apply", {ints, Value::str(U"nope")}, "Function not found: 'nope'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string got;
    try {
      got = text(call(row.name, row.args));
    } catch (const Error& e) {
      // Both error types are reduced to their message, so one column holds results and failures
      // alike.
      got = e.what();
    } catch (const claim::Refused& e) {
      got = e.what();
    }
    EXPECT_EQ(got, row.result);
  }
}

}  // namespace
}  // namespace expr::functions
