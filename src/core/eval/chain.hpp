#pragma once

#include <cstdint>
#include <vector>

#include "value/array.hpp"

// Operator chains over large float arrays, computed without their
// temporaries. While the evaluator walks a chain of + - * / and signs, each
// operation whose numpy result is float64 over same-shaped contiguous arrays
// is recorded instead of run; the recorded terms are then computed in blocks
// that stay in cache, writing one result, or feeding a reduction that takes
// them block by block. Recorded operations never raise, so deferring them
// changes neither results (the same element operations in the same order)
// nor the order of errors.
//
// Calls of element-wise functions (sqrt, log ...) over one-dimensional
// operands are recorded too. Their result is float64 only while no element
// gives NaN (the function puts none there, and what follows then behaves
// otherwise): each computed block is checked, and a NaN makes the
// computation throw Chain::Refused, after which the evaluator runs the chain
// again with those calls made as they come.
namespace expr::eval {

// A function's loop over float64 numbers: out[j] = f(in[j]) for j < n (the
// two may be the same buffer), telling in the same pass whether every result
// is a number (no NaN). The function's result over a one-dimensional int64
// or float64 array is these numbers, as float64, whenever none is NaN.
struct ElementKernel {
  bool (*run)(const double* in, double* out, std::int64_t n);
  // numpy keeps integer input integer here (sign, square, floor ...): the
  // kernel then stands for the function over float64 operands only.
  bool floats_only = false;
};

using value::Array;
using value::Shape;
using value::Value;

enum class ChainOp : std::uint8_t { Add, Sub, Mul, Div, Neg, Pos };

class Chain {
 public:
  // Arrays smaller than this are computed as they come: their temporaries
  // are small and the recording would cost more than it saves.
  static constexpr std::int64_t kMinElements = std::int64_t{1} << 12;
  // Elements computed at a time; a few blocks of this stay in the first
  // levels of cache.
  static constexpr std::int64_t kBlock = 1024;

  // A recorded term: an input array, a number, or an operation on terms.
  using Term = std::int32_t;

  // The term of `op` over two operands (one for the signs), each a term
  // (>= 0) or, where its term is -1, a value: an int64 or float64 contiguous
  // array of at least kMinElements elements and of the chain's shape (the
  // first array sets it), or a number (host or numpy bool, int within int64,
  // float). -1, with nothing recorded, for any other operand, when no operand
  // is an array or a term, or when numpy's result would not be float64
  // (int64 + int64, -int64, ...).
  Term apply(ChainOp op, Term ta, const Value& a, Term tb, const Value& b);
  Term apply(ChainOp op, Term ta, const Value& a) { return apply(op, ta, a, -1, Value()); }
  // The term of a function's call over one operand, a term or a value as
  // above, recorded when the chain's shape has one dimension (the functions
  // refuse others); -1, with nothing recorded, otherwise.
  Term call(const ElementKernel& kernel, Term t, const Value& v);
  // Whether a function's call has been recorded: a computation may refuse.
  bool has_calls() const { return calls_; }

  // What the computations throw where a recorded call gave NaN.
  struct Refused {};

  const Shape& shape() const { return shape_; }
  std::int64_t size() const { return size_; }

  // The elements of `root` as a new float64 array.
  Array materialize(Term root) const;
  // numpy's pairwise sum of the elements of `root` in C order (without the
  // reduction's starting 0.0), bit for bit what pairwise_sum gives over the
  // materialized array.
  double pairwise_sum(Term root) const { return pairwise(root, nullptr); }
  // pairwise_sum of the squares of the elements' deviations from `mean`.
  double squared_deviations(Term root, double mean) const { return pairwise(root, &mean); }

 private:
  struct Node {
    enum Kind : std::uint8_t { FloatArray, IntArray, Number, Operation, Call } kind;
    ChainOp op = ChainOp::Add;
    Term a = -1, b = -1;
    const void* data = nullptr;  // arrays: the first element
    const ElementKernel* kernel = nullptr;  // calls
    double number = 0;
    Value keep;  // the input, kept alive while the chain is
  };
  class Run;
  double pairwise(Term root, const double* mean) const;
  // An operand's term: `t` itself, or a node made for the value `v`.
  Term record(Term t, const Value& v);
  // Whether the given arrays (null: no array) all have the chain's shape,
  // which the first array sets.
  bool adopt(const Value* a, const Value* b);

  std::vector<Node> nodes_;
  Shape shape_ = Shape::scalar();
  std::int64_t size_ = -1;  // -1 until an array has set the shape
  bool calls_ = false;
};

// A chain's result handed to a function that may take it block by block
// (see Callable::call_deferred).
class Deferred {
 public:
  Deferred(const Chain& chain, Chain::Term root) : chain_(chain), root_(root) {}
  const Shape& shape() const { return chain_.shape(); }
  std::int64_t size() const { return chain_.size(); }
  double pairwise_sum() const { return chain_.pairwise_sum(root_); }
  double squared_deviations(double mean) const { return chain_.squared_deviations(root_, mean); }

 private:
  const Chain& chain_;
  Chain::Term root_;
};

}  // namespace expr::eval
