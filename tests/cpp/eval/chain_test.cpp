/*
 * Checks that Chain records float64 operations and function calls as numbered terms over large
 * one-dimensional arrays and gives the same bits as the eval operators run one at a time. It also
 * checks that Chain refuses, by returning -1, anything whose result is not float64 or that needs
 * broadcasting. A kernel that reports NaN makes materializing or summing throw Chain::Refused.
 * Each apply or call names each operand either as an earlier term or as -1 with a Value in its
 * place. The last term is then materialized to an Array or summed pairwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "eval/chain.hpp"
#include "eval/operators.hpp"
#include "value/reduce.hpp"

namespace expr::eval {
namespace {

using value::DType;
using value::ElementType;

// More than kMinElements, with a last block that is not full.
constexpr std::int64_t kSize = Chain::kMinElements + Chain::kBlock / 2 + 77;

// Fills the array with sin(k) * scale, then puts NaN, infinity, -0.0 and 0.0 at positions 5 to 8,
// so the bit-for-bit comparison also covers NaN bits and the sign of zero; n must exceed 8.
Value floats(std::int64_t n, double scale) {
  Array a = Array::unset(ElementType::float64(), Shape::vector(n));
  double* p = a.mutable_data<double>();
  for (std::int64_t k = 0; k < n; ++k) p[k] = std::sin(static_cast<double>(k)) * scale;
  p[5] = std::numeric_limits<double>::quiet_NaN();
  p[6] = std::numeric_limits<double>::infinity();
  p[7] = -0.0;
  p[8] = 0.0;
  return Value::array(std::move(a));
}

// Values cycle through -3 to 3, so k = 3, 10, 17 and so on hold 0, and i / i there divides 0 by 0,
// which the operators answer with 0.0.
Value ints(std::int64_t n) {
  Array a = Array::unset(ElementType::int64(), Shape::vector(n));
  std::int64_t* p = a.mutable_data<std::int64_t>();
  for (std::int64_t k = 0; k < n; ++k) p[k] = k % 7 - 3;  // zeros among them: divisions by zero
  return Value::array(std::move(a));
}

// The same bits, element by element.
void expect_same(const Value& chained, const Value& operators) {
  const Array& a = chained.as_array();
  const Array& b = operators.as_array();
  ASSERT_EQ(a.dtype(), DType::Float64);
  ASSERT_EQ(b.dtype(), DType::Float64);
  ASSERT_EQ(a.size(), b.size());
  // memcmp rather than ==, because == never finds NaN equal to itself and finds -0.0 equal to 0.0;
  // only identical bits pass.
  EXPECT_EQ(std::memcmp(a.data<double>(), b.data<double>(), sizeof(double) * static_cast<std::size_t>(a.size())), 0);
}

TEST(Chain, ComputesWhatTheOperatorsComputeOneAtATime) {
  const Value x = floats(kSize, 3.0), y = floats(kSize, 1e300), i = ints(kSize);
  // ((x * 2 + y) - i / i) * -x, recorded, against the operators themselves.
  Chain chain;
  // The returned term is -1 when the chain refuses; otherwise it can be passed as an operand to
  // later steps.
  Chain::Term t = chain.apply(ChainOp::Mul, -1, x, -1, Value::integer(2));
  t = chain.apply(ChainOp::Add, t, Value(), -1, y);
  const Chain::Term q = chain.apply(ChainOp::Div, -1, i, -1, i);
  // Both operands are earlier terms here, so both Values are left empty.
  t = chain.apply(ChainOp::Sub, t, Value(), q, Value());
  const Chain::Term n = chain.apply(ChainOp::Neg, -1, x);
  t = chain.apply(ChainOp::Mul, t, Value(), n, Value());
  // Checked before use, since materialize and pairwise_sum take a recorded term.
  ASSERT_GE(t, 0);
  const Value expected =
      multiply(subtract(add(multiply(x, Value::integer(2)), y), true_divide(i, i)), negative(x));
  expect_same(Value::array(chain.materialize(t)), expected);

  const Array& whole = expected.as_array();
  const double sum = value::pairwise_sum(whole.data<double>(), whole.size());
  const double chained = chain.pairwise_sum(t);
  // x holds a NaN at element 5, and NaN never equals itself, so either equality or both sums being
  // NaN counts as agreement.
  EXPECT_TRUE(chained == sum || (std::isnan(chained) && std::isnan(sum)));
}

// In each row the result would not be float64, or the operands have no array, too few elements,
// unequal shapes or a non-contiguous layout, so apply returns -1.
TEST(Chain, TakesOnlyWhatGivesFloat64WithoutBroadcasting) {
  const Value x = floats(kSize, 1.0), i = ints(kSize);
  // Every second element of an array twice as long: the right length, but not contiguous.
  Array strided = floats(2 * kSize, 1.0).as_array().slice(0, 2 * kSize, 2);
  struct Row {
    const char* what;
    ChainOp op;
    Value a, b;
  };
  const Row rows[] = {
      {"int64 + int64", ChainOp::Add, i, i},
      {"int64 * host int", ChainOp::Mul, i, Value::integer(3)},
      {"no array", ChainOp::Add, Value::real(1.0), Value::real(2.0)},
      {"small array", ChainOp::Add, floats(Chain::kMinElements - 1, 1.0), Value::real(1.0)},
      {"other shape", ChainOp::Add, x, floats(kSize + 1, 1.0)},
      {"strided view", ChainOp::Add, Value::array(strided), Value::real(1.0)},
      {"int beyond int64", ChainOp::Add, x, Value::integer(*value::BigInt::from_decimal("100000000000000000000"))},
      {"text", ChainOp::Add, x, Value::str(utf8_to_text("a"))},
      {"None", ChainOp::Add, x, Value::none()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Chain chain;
    EXPECT_EQ(chain.apply(r.op, -1, r.a, -1, r.b), -1);
  }
  // Outcomes follow the result's type, not the operands': int64 negated stays int64 and is
  // refused, while true division and a product with 0.5 give float64 and are taken.
  Chain chain;
  EXPECT_EQ(chain.apply(ChainOp::Neg, -1, i), -1);  // negative keeps int64
  EXPECT_GE(chain.apply(ChainOp::Div, -1, i, -1, Value::integer(3)), 0);  // true_divide is float64
  EXPECT_GE(chain.apply(ChainOp::Mul, -1, i, -1, Value::real(0.5)), 0);
}

// Writes the square root of each element and returns false when any result is NaN; the chain then
// refuses, as the block below shows.
bool square_root(const double* in, double* out, std::int64_t n) {
  bool numbers = true;
  for (std::int64_t j = 0; j < n; ++j) {
    out[j] = std::sqrt(in[j]);
    numbers = numbers && !std::isnan(out[j]);
  }
  return numbers;
}
const ElementKernel kSquareRoot{square_root};
// With the second field set to true, calls on int64 arrays are refused; kSquareRoot leaves it
// unset and accepts them.
const ElementKernel kSquareRootOfFloats{square_root, true};

TEST(Chain, RecordsCallsOverOneDimensionAndRefusesWhereOneGivesNaN) {
  const Value i = ints(kSize);
  Array positive = Array::unset(ElementType::float64(), Shape::vector(kSize));
  for (std::int64_t k = 0; k < kSize; ++k) positive.mutable_data<double>()[k] = 1.0 + static_cast<double>(k);
  const Value x = Value::array(positive);
  {
    // sqrt(x * 2) + 1: the call between two operations.
    Chain chain;
    Chain::Term t = chain.apply(ChainOp::Mul, -1, x, -1, Value::integer(2));
    t = chain.call(kSquareRoot, t, Value());
    t = chain.apply(ChainOp::Add, t, Value(), -1, Value::real(1.0));
    ASSERT_GE(t, 0);
    EXPECT_TRUE(chain.has_calls());
    const Array result = chain.materialize(t);
    for (std::int64_t k = 0; k < kSize; ++k)
      ASSERT_EQ(result.data<double>()[k], std::sqrt(positive.data<double>()[k] * 2) + 1.0);
  }
  {
    // A NaN anywhere, here in the last block, refuses every computation.
    Array negative = positive.copy();
    // Only the last element is made negative, so its NaN turns up in the final, partial block.
    negative.mutable_data<double>()[kSize - 1] = -1.0;
    Chain chain;
    const Chain::Term t = chain.call(kSquareRoot, -1, Value::array(negative));
    ASSERT_GE(t, 0);
    // Both materialize and the sum throw rather than return a partial result.
    EXPECT_THROW(chain.materialize(t), Chain::Refused);
    EXPECT_THROW(chain.pairwise_sum(t), Chain::Refused);
  }
  Chain chain;
  EXPECT_EQ(chain.call(kSquareRootOfFloats, -1, i), -1);  // the function keeps integers integer
  EXPECT_GE(chain.call(kSquareRoot, -1, i), 0);
  Chain two;
  // A 2 x kSize matrix is refused, since calls are taken over one dimension only, and the refusal
  // leaves no call recorded.
  EXPECT_EQ(two.call(kSquareRoot, -1, Value::array(Array::zeros(ElementType::float64(), Shape::matrix(2, kSize)))), -1);
  EXPECT_FALSE(two.has_calls());
}

}  // namespace
}  // namespace expr::eval
