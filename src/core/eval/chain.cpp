/*
 * Builds a chain of float64 elementwise operations over same-shape contiguous arrays and plain
 * numbers, then evaluates it block by block. apply and call append nodes and return the new node's
 * index as a Term, or -1 when the operation cannot join; record appends leaf nodes for operands
 * before the operation that uses them, so an operand's index is always lower than its user's. Run
 * walks the nodes reachable from one root in index order. materialize fills a new float64 array
 * from that walk, and pairwise sums it; both release the host lock while computing.
 */
#include "eval/chain.hpp"

#include "common/host_lock.hpp"
#include "eval/elementwise.hpp"
#include "value/reduce.hpp"

namespace expr::eval {

using value::Kind;

namespace {

// What an operand is to the chain.
enum class Seen : std::uint8_t { None, FloatArray, IntArray, FloatNumber, IntNumber, Term };

// A term is already a float64 array of the chain's shape, so it counts both as an array and as
// float.
bool is_array_like(Seen s) { return s == Seen::FloatArray || s == Seen::IntArray || s == Seen::Term; }
bool is_float(Seen s) { return s == Seen::FloatArray || s == Seen::FloatNumber || s == Seen::Term; }

// A non-negative t means v is already a node of this chain; otherwise the value's kind decides,
// and None makes the caller refuse the operation.
Seen seen(Chain::Term t, const Value& v) {
  if (t >= 0) return Seen::Term;
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
    case Kind::NpInt64:
      return Seen::IntNumber;
    case Kind::Int:
      // A big int returns None, so the chain refuses that operation.
      return v.is_big_int() ? Seen::None : Seen::IntNumber;
    case Kind::Float:
    case Kind::NpFloat64:
      return Seen::FloatNumber;
    case Kind::Array: {
      const Array& a = v.as_array();
      // Small arrays return None, and so do strided ones: Run reads every array at stride 1 from
      // its offset.
      if (a.size() < Chain::kMinElements || !a.is_contiguous()) return Seen::None;
      if (a.dtype() == DType::Float64) return Seen::FloatArray;
      return a.dtype() == DType::Int64 ? Seen::IntArray : Seen::None;
    }
    default:
      return Seen::None;
  }
}

}  // namespace

Chain::Term Chain::apply(ChainOp op, Term ta, const Value& a, Term tb, const Value& b) {
  const bool unary = op == ChainOp::Neg || op == ChainOp::Pos;
  const Seen x = seen(ta, a);
  const Seen y = unary ? Seen::None : seen(tb, b);
  if (unary) {
    // numpy's negative and positive keep the operand's type.
    if (x != Seen::FloatArray && x != Seen::Term) return -1;
  } else {
    // At least one side must be an array or term, so two numbers alone never make a node.
    if (x == Seen::None || y == Seen::None || !(is_array_like(x) || is_array_like(y))) return -1;
    // true_divide is float64 for any numbers; + - * only with a float among them.
    if (op != ChainOp::Div && !is_float(x) && !is_float(y)) return -1;
  }
  // Only arrays not yet recorded bring a shape to check; terms already have shape_.
  const auto array = [](Seen s, const Value& v) { return s == Seen::FloatArray || s == Seen::IntArray ? &v : nullptr; };
  // adopt runs before any node is appended, so a refused shape leaves nodes_ unchanged.
  if (!adopt(array(x, a), array(y, b))) return -1;
  Node node{};
  node.kind = Node::Operation;
  node.op = op;
  // The operands are recorded first and so get lower indices than the operation; Run relies on
  // this order.
  node.a = record(ta, a);
  if (!unary) node.b = record(tb, b);
  nodes_.push_back(std::move(node));
  return static_cast<Term>(nodes_.size() - 1);
}

Chain::Term Chain::call(const ElementKernel& kernel, Term t, const Value& v) {
  const Seen x = seen(t, v);
  // An int64 array is accepted only when the kernel is not floats_only.
  if (x != Seen::Term && x != Seen::FloatArray && (x != Seen::IntArray || kernel.floats_only)) return -1;
  const Value* array = x == Seen::Term ? nullptr : &v;
  // Only one-dimensional inputs are accepted, read from the array itself or from shape_ for a
  // term; this is checked before adopt can change state.
  if ((array != nullptr ? array->as_array().ndim() : shape_.ndim()) != 1 || !adopt(array, nullptr)) return -1;
  Node node{};
  node.kind = Node::Call;
  node.kernel = &kernel;
  node.a = record(t, v);
  nodes_.push_back(std::move(node));
  calls_ = true;
  return static_cast<Term>(nodes_.size() - 1);
}

// Every array of the chain has one shape: no broadcasting inside it.
bool Chain::adopt(const Value* a, const Value* b) {
  // A negative size_ means no shape is adopted yet; the first array then fixes it, e.g. (1000,)
  // sets size_ to 1000, and a later (999,) is refused.
  const Shape* first = size_ >= 0 ? &shape_ : nullptr;
  for (const Value* v : {a, b}) {
    if (v == nullptr) continue;
    const Shape& shape = v->as_array().shape();
    if (first != nullptr && !(shape == *first)) return false;
    first = &shape;
  }
  if (size_ < 0 && first != nullptr) {
    shape_ = *first;
    size_ = shape_.size();
  }
  return true;
}

Chain::Term Chain::record(Term t, const Value& v) {
  const Seen s = seen(t, v);
  if (s == Seen::Term) return t;
  Node node{};
  // The Value is kept with the node, next to the raw data pointer taken from it.
  node.keep = v;
  if (s == Seen::FloatArray || s == Seen::IntArray) {
    const Array& array = v.as_array();
    node.kind = s == Seen::FloatArray ? Node::FloatArray : Node::IntArray;
    node.data = s == Seen::FloatArray ? static_cast<const void*>(array.data<double>() + array.offset())
                                      : static_cast<const void*>(array.data<std::int64_t>() + array.offset());
  } else {
    node.kind = Node::Number;
    // Numbers, including ints and bools, are stored as one double and read with stride 0.
    node.number = scalar_as<double>(v);
  }
  nodes_.push_back(std::move(node));
  return static_cast<Term>(nodes_.size() - 1);
}

// The terms one root needs, computed block by block into scratch buffers of
// kBlock elements (operations, and int64 inputs converted to float64).
class Chain::Run {
 public:
  // A single pass from the root downward marks every operand needed, since each operand has a
  // lower index; e.g. nodes x, 2, x*2, y with root 2 give order 0, 1, 2, and y is skipped.
  Run(const Chain& chain, Term root) : chain_(chain), root_(root) {
    // Operands are recorded before their operations, so the terms reachable
    // from the root, in ascending order, are an order to compute them in.
    std::vector<bool> needed(static_cast<std::size_t>(root) + 1, false);
    needed[static_cast<std::size_t>(root)] = true;
    for (Term t = root; t >= 0; --t) {
      if (!needed[static_cast<std::size_t>(t)]) continue;
      const Node& node = chain.nodes_[static_cast<std::size_t>(t)];
      if (node.kind != Node::Operation && node.kind != Node::Call) continue;
      needed[static_cast<std::size_t>(node.a)] = true;
      if (node.b >= 0) needed[static_cast<std::size_t>(node.b)] = true;
    }
    slot_.assign(static_cast<std::size_t>(root) + 1, -1);
    std::size_t buffers = 0;
    for (Term t = 0; t <= root; ++t) {
      if (!needed[static_cast<std::size_t>(t)]) continue;
      order_.push_back(t);
      const auto kind = chain.nodes_[static_cast<std::size_t>(t)].kind;
      // Scratch slots go only to operations, calls and int64 arrays, which are converted per
      // block; float arrays and numbers are read in place.
      if (kind == Node::Operation || kind == Node::Call || kind == Node::IntArray) slot_[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(buffers++);
    }
    scratch_.resize(buffers * static_cast<std::size_t>(kBlock));
  }

  // Computes elements [lo, lo + n) of the root (n <= kBlock) into `out`.
  void block(std::int64_t lo, std::int64_t n, double* out) {
    // Ascending order means each operand's block is computed before any node reads it.
    for (Term t : order_) {
      const Node& node = chain_.nodes_[static_cast<std::size_t>(t)];
      if (node.kind == Node::IntArray) {
        const std::int64_t* in = static_cast<const std::int64_t*>(node.data) + lo;
        double* to = buffer(t);
        for (std::int64_t j = 0; j < n; ++j) to[j] = static_cast<double>(in[j]);
        continue;
      }
      if (node.kind != Node::Operation && node.kind != Node::Call) continue;
      // The root writes straight into the caller's buffer rather than into scratch.
      double* to = t == root_ ? out : buffer(t);
      auto [pa, sa] = operand(node.a, lo);
      if (node.kind == Node::Call) {
        // A kernel that refuses the block aborts the whole run with Refused.
        if (!node.kernel->run(pa, to, n)) throw Refused{};
        continue;
      }
      if (node.op == ChainOp::Neg || node.op == ChainOp::Pos) {
        if (node.op == ChainOp::Neg) {
          auto f = [](double p) { return -p; };
          unary_run(n, pa, sa, to, f);
        } else {
          auto f = [](double p) { return p; };
          unary_run(n, pa, sa, to, f);
        }
        continue;
      }
      auto [pb, sb] = operand(node.b, lo);
      switch (node.op) {
        case ChainOp::Add: {
          auto f = [](double p, double q) { return p + q; };
          binary_run(n, pa, sa, pb, sb, to, f);
          break;
        }
        case ChainOp::Sub: {
          auto f = [](double p, double q) { return p - q; };
          binary_run(n, pa, sa, pb, sb, to, f);
          break;
        }
        case ChainOp::Mul: {
          auto f = [](double p, double q) { return p * q; };
          binary_run(n, pa, sa, pb, sb, to, f);
          break;
        }
        // Only division remains here, and it uses true_quotient.
        default: {
          auto f = [](double p, double q) { return true_quotient(p, q); };
          binary_run(n, pa, sa, pb, sb, to, f);
          break;
        }
      }
    }
  }

  // Valid only for terms that were given a slot; each slot is kBlock doubles wide.
  double* buffer(Term t) {
    return scratch_.data() + static_cast<std::size_t>(slot_[static_cast<std::size_t>(t)]) * kBlock;
  }

 private:
  // Where a term's values of this block lie, and their stride (0: a number).
  std::pair<const double*, std::int64_t> operand(Term t, std::int64_t lo) {
    const Node& node = chain_.nodes_[static_cast<std::size_t>(t)];
    switch (node.kind) {
      case Node::FloatArray:
        return {static_cast<const double*>(node.data) + lo, 1};
      case Node::Number:
        return {&node.number, 0};
      // Operations, calls and converted int64 arrays are read from this block's scratch.
      default:
        return {buffer(t), 1};
    }
  }

  const Chain& chain_;
  Term root_;
  std::vector<Term> order_;
  std::vector<std::int32_t> slot_;
  std::vector<double> scratch_;
};

Array Chain::materialize(Term root) const {
  Array out = Array::unset(value::ElementType::float64(), shape_);
  double* to = out.mutable_data<double>();
  Run run(*this, root);
  // The output and scratch are allocated before the host lock is released for the computation.
  const HostUnlocked unlocked(size_);
  // The last block is shorter: min(kBlock, size_ - lo) elements.
  for (std::int64_t lo = 0; lo < size_; lo += kBlock) run.block(lo, std::min(kBlock, size_ - lo), to + lo);
  return out;
}

// Sums the root's values pairwise; with mean given, it sums the squared deviations from *mean
// instead.
double Chain::pairwise(Term root, const double* mean) const {
  Run run(*this, root);
  // One buffer is reused for every block; its pointer is handed back to the summing routine.
  std::vector<double> values(static_cast<std::size_t>(kBlock));
  const HostUnlocked unlocked(size_);
  return value::pairwise_sum_blocked(size_, kBlock, [&](std::int64_t lo, std::int64_t n) {
    double* v = values.data();
    run.block(lo, n, v);
    if (mean != nullptr) {
      const double m = *mean;
      for (std::int64_t j = 0; j < n; ++j) {
        const double d = v[j] - m;
        v[j] = d * d;
      }
    }
    return static_cast<const double*>(v);
  });
}

}  // namespace expr::eval
