/*
 * Tests vectorize, which applies a callback to each element of a numpy-style array and builds a
 * result array, while scalars and tuples are handed to the callback whole. The result's element
 * type is inferred from the values the callback returns, and an empty input gives float64. A 2-D
 * array is mapped row by row, and the first thrown error stops the walk. An overload also taking a
 * typed double kernel must print and type its output exactly as the Value-only path does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/host_sequence.hpp"
#include "functions/vectorize.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::DType;
using value::Kind;
using value::Value;

// shown renders like Python's str (an array prints as [3 6 9]) and show like repr
// (np.float64(1.5)); both convert to UTF-8 so results compare with plain literals.
std::string shown(const Value& v) { return text_to_utf8(value::str(v)); }
std::string show(const Value& v) { return text_to_utf8(value::repr(v)); }

// times(x, factor=2): x * factor for host and numpy integers.
Value times(const Value& x, std::int64_t factor) {
  // A numpy int64 stays numpy int64; anything else is read with as_int64 and becomes a host
  // integer, so 3 with factor 2 gives 6.
  if (x.is(Kind::NpInt64)) return Value::np_int64(x.as_int64() * factor);
  return Value::integer(x.as_int64() * factor);
}

TEST(Vectorize, ScalarsPassThroughAndArraysMapElementByElement) {
  EXPECT_EQ(show(vectorize(Value::integer(3), [](const Value& v) { return times(v, 2); })), "6");
  // Elements 1, 2 and 3 are each tripled, and the result keeps int64 as its element type rather
  // than falling back to object.
  Value out = vectorize(Value::array(Array::of_int64({1, 2, 3})), [](const Value& v) { return times(v, 3); });
  EXPECT_EQ(out.as_array().type(), value::ElementType::int64());
  EXPECT_EQ(shown(out), "[3 6 9]");
  // A numpy scalar and a tuple are values like any other.
  EXPECT_EQ(show(vectorize(Value::np_float64(1.5), [](const Value& v) { return v; })), "np.float64(1.5)");
  // The tuple is not split into its members: f receives it whole, and its str '(1, 2)' becomes the
  // single result, shown with repr quotes.
  Value pair = make_tuple({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(show(vectorize(pair, [](const Value& v) { return Value::str(value::str(v)); })), "'(1, 2)'");
}

TEST(Vectorize, RefusesAPlainList) {
  // Both an empty and a non-empty list must be refused with ErrorKind::Value and exactly this
  // message.
  for (const Value& list : {make_list({}), make_list({Value::integer(1)})}) {
    try {
      vectorize(list, [](const Value& v) { return v; });
      // Reached only when vectorize returns instead of throwing; FAIL ends the test there.
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_STREQ(e.what(), "Input value must be a a NumPy array.");
    }
  }
}

TEST(Vectorize, ResultTypeIsNumpysInferenceOfTheResults) {
  // Each row pairs an input array and a function with the dtype name and printed form expected of
  // the result; the lambdas capture nothing, so they convert to the plain pointer f.
  struct R {
    Value input;
    Value (*f)(const Value&);
    std::string dtype;
    std::string printed;
  };
  // The dtype follows the mix of returned values: None with a float gives object, and bools give
  // bool. Texts give <U sized by the longest result, so 'bcd!' of 4 code points makes <U4 and
  // 'NoneType' makes <U8.
  std::vector<R> rows = {
      // Empty input: never calls f, gives float64.
      {Value::array(Array::of_text({})), [](const Value&) -> Value { throw Error(ErrorKind::Value, "called"); },
       "float64", "[]"},
      {Value::array(Array::of_int64({1, 2})),
       [](const Value& v) { return v.as_int64() == 1 ? Value() : Value::real(2.5); }, "object", "[None 2.5]"},
      {Value::array(Array::of_float64({1.5, -2})), [](const Value& v) { return Value::boolean(v.as_double() > 0); },
       "bool", "[ True False]"},
      {Value::array(Array::of_text({"a", "bcd"})), [](const Value& v) { return Value::str(v.as_text() + U"!"); },
       "<U4", "['a!' 'bcd!']"},
      // Object arrays hand out their stored values.
      {Value::array(Array::of_objects({Value(), Value::integer(2)})),
       [](const Value& v) { return Value::str(utf8_to_text(value::type_name(v))); }, "<U8", "['NoneType' 'int']"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Failures are tagged with the row index.
    SCOPED_TRACE(i);
    Value out = vectorize(rows[i].input, rows[i].f);
    EXPECT_EQ(value::element_type_name(out.as_array().type()), rows[i].dtype);
    EXPECT_EQ(shown(out), rows[i].printed);
  }
}

TEST(Vectorize, TwoDimensionsMapRows) {
  // zeros gives contiguous int64 storage, so mutable_data fills the six cells 0..5 in row order.
  Array m = Array::zeros(value::ElementType::int64(), value::Shape::matrix(2, 3));
  for (std::int64_t k = 0; k < 6; ++k) m.mutable_data<std::int64_t>()[k] = k;
  // f receives each row as an array of 3, so the result has one element per row.
  Value out = vectorize(Value::array(m), [](const Value& row) {
    EXPECT_TRUE(row.is_array());
    return Value::integer(row.as_array().size());
  });
  EXPECT_EQ(shown(out), "[3 3]");
}

TEST(Vectorize, StopsAtTheFirstFailure) {
  int calls = 0;
  // calls is captured by reference: the throw on element 2 must end the walk before element 3,
  // leaving calls at 2.
  auto f = [&](const Value& v) {
    ++calls;
    if (v.as_int64() == 2) throw Error(ErrorKind::Value, "bad element");
    return v;
  };
  EXPECT_THROW(vectorize(Value::array(Array::of_int64({1, 2, 3})), f), Error);
  EXPECT_EQ(calls, 2);
}

TEST(Vectorize, TypedKernelAgreesWithTheScalarPath) {
  // scalar and kernel compute the same square root, one on Values returning np.float64 and one on
  // doubles; -1 gives NaN in both, so the printed forms still match.
  auto scalar = [](const Value& v) { return Value::np_float64(std::sqrt(v.as_double())); };
  auto kernel = [](double x) { return std::sqrt(x); };
  Array a = Array::of_float64({4, 2, -1, 0});
  Value fast = vectorize(Value::array(a), scalar, kernel);
  Value slow = vectorize(Value::array(a), scalar);
  EXPECT_EQ(shown(fast), shown(slow));
  EXPECT_EQ(fast.as_array().type(), slow.as_array().type());
  // A strided view, and a bool kernel.
  Value flipped = vectorize(Value::array(a.flip()), scalar, [](double x) { return x > 1; });
  EXPECT_EQ(shown(flipped), "[False False  True  True]");
  // Empty input is numpy's empty float64 whatever the kernel returns.
  Value empty = vectorize(Value::array(Array()), scalar, [](double) { return std::int64_t{1}; });
  EXPECT_EQ(empty.as_array().dtype(), DType::Float64);
  // Other inputs take the scalar path.
  EXPECT_EQ(show(vectorize(Value::np_float64(9), scalar, kernel)), "np.float64(3.0)");
  EXPECT_THROW(vectorize(make_list({}), scalar, kernel), Error);
}

}  // namespace
}  // namespace expr::functions
