#include "eval/evaluator.hpp"

#include <array>

#include "common/claim.hpp"
#include "eval/chain.hpp"
#include "eval/host_ops.hpp"
#include "eval/operators.hpp"
#include "value/array.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value/pyparse.hpp"

namespace expr::eval {
namespace {

using syntax::Node;
using syntax::Rule;
using syntax::Tree;

bool is_ascii_digits(TextView text) {
  if (text.empty()) return false;
  for (char32_t c : text) {
    if (c < U'0' || c > U'9') return false;
  }
  return true;
}

// Python's `text[1:-1]`: the inside of a quoted token.
TextView unquoted(TextView text) {
  return text.size() < 2 ? TextView() : text.substr(1, text.size() - 2);
}

// The failed unpacking of a node's children into a fixed number of operands.
[[noreturn, gnu::noinline]] void unpacking_failed(const Node& node, std::uint32_t expected) {
  std::string message =
      node.child_count > expected
          ? "too many values to unpack (expected " + std::to_string(expected) + ")"
          : "not enough values to unpack (expected " + std::to_string(expected) + ", got " +
                std::to_string(node.child_count) + ")";
  throw Error(ErrorKind::Value, std::move(message));
}

inline void expect_children(const Node& node, std::uint32_t expected) {
  if (node.child_count != expected) unpacking_failed(node, expected);
}

Value (*binary_operator(Rule rule))(const Value&, const Value&) {
  switch (rule) {
    case Rule::logical_or: return &logical_or;
    case Rule::logical_and: return &logical_and;
    case Rule::comparison_equal: return &equal;
    case Rule::comparison_not_equal: return &not_equal;
    case Rule::comparison_less_equal: return &less_equal;
    case Rule::comparison_less_than: return &less_than;
    case Rule::comparison_greater_equal: return &greater_equal;
    case Rule::comparison_greater_than: return &greater_than;
    case Rule::within_in: return &within_in;
    case Rule::within_not_in: return &within_not_in;
    case Rule::add: return &add;
    case Rule::sub: return &subtract;
    case Rule::mul: return &multiply;
    case Rule::div: return &true_divide;
    case Rule::floor_div: return &floor_divide;
    case Rule::mod: return &remainder;
    default: return nullptr;
  }
}

Value (*unary_operator(Rule rule))(const Value&) {
  switch (rule) {
    case Rule::atom_not: return &logical_not;
    case Rule::atom_neg: return &negative;
    case Rule::atom_pos: return &positive;
    default: return nullptr;
  }
}

bool is_list_rule(Rule rule) { return rule == Rule::arguments_list || rule == Rule::arguments; }

// What `run` does for each rule, read from one table rather than decided by
// switches at every step. Arithmetic and comparisons also name their
// operation: two plain numbers are answered without the operator's call.
struct Operation {
  enum Shape : std::uint8_t { Other, Binary, Unary, Leaf };
  enum Plain : std::uint8_t { None, Arith, Compare };
  Shape shape = Other;
  Value (*binary)(const Value&, const Value&) = nullptr;
  Value (*unary)(const Value&) = nullptr;
  Plain plain = None;
  BinOp arith = BinOp::Add;
  CmpOp compare = CmpOp::Eq;
};

Operation plain_of(Rule rule, Operation operation) {
  switch (rule) {
    case Rule::add: operation.arith = BinOp::Add; break;
    case Rule::sub: operation.arith = BinOp::Sub; break;
    case Rule::mul: operation.arith = BinOp::Mul; break;
    case Rule::div: operation.arith = BinOp::TrueDiv; break;
    case Rule::comparison_equal: operation.compare = CmpOp::Eq; break;
    case Rule::comparison_not_equal: operation.compare = CmpOp::Ne; break;
    case Rule::comparison_less_equal: operation.compare = CmpOp::Le; break;
    case Rule::comparison_less_than: operation.compare = CmpOp::Lt; break;
    case Rule::comparison_greater_equal: operation.compare = CmpOp::Ge; break;
    case Rule::comparison_greater_than: operation.compare = CmpOp::Gt; break;
    default: return operation;
  }
  const bool arithmetic = rule == Rule::add || rule == Rule::sub || rule == Rule::mul || rule == Rule::div;
  operation.plain = arithmetic ? Operation::Arith : Operation::Compare;
  return operation;
}

// Built when the library loads (a function's address is no constant
// expression in every build), read without a guard afterwards.
const std::array<Operation, syntax::kRuleCount> kOperations = [] {
  std::array<Operation, syntax::kRuleCount> t{};
  for (std::size_t r = 0; r < syntax::kRuleCount; ++r) {
    const auto rule = static_cast<Rule>(r);
    if (auto op = binary_operator(rule)) t[r] = plain_of(rule, Operation{Operation::Binary, op, nullptr});
    else if (auto op = unary_operator(rule)) t[r] = Operation{Operation::Unary, nullptr, op};
    else if (syntax::is_leaf(rule)) t[r].shape = Operation::Leaf;
  }
  return t;
}();
const Operation kNoOperation{};

inline const Operation& operation_of(Rule rule) {
  const auto r = static_cast<std::size_t>(rule);
  return r < syntax::kRuleCount ? kOperations[r] : kNoOperation;
}

// ---- The rules of each node, written once ----
// The frame loop (run), the chain loop (run_chain) and the scalar walk (walk)
// differ only in when a child is evaluated and where its value waits; what a
// node reads of its children and what it makes of their values is decided
// here, for all three.

// A leaf (number, text, variable, constant) is answered where its parent
// asks for it, without a frame or a call of its own.
inline bool answered_in_place(const Node& node) { return operation_of(node.rule).shape == Operation::Leaf; }

// The children an operator evaluates, in order: Python's `left, right =
// children` for a binary operator (ValueError on any other count),
// `children[0]` for a unary one (IndexError without children).
[[gnu::always_inline]] inline std::span<const std::uint32_t> operator_operands(const Tree& tree, const Node& node,
                                                                              const Operation& operation) {
  if (operation.shape == Operation::Binary) {
    expect_children(node, 2);
    return {tree.child_begin(node), 2};
  }
  if (node.child_count == 0) throw Error(ErrorKind::Index, "list index out of range");
  return {tree.child_begin(node), 1};
}

// A binary operator: plain numbers answered inline, anything else by the operator.
[[gnu::always_inline]] inline Value applied(const Operation& operation, const Value& left, const Value& right) {
  Value out;
  if ((operation.plain == Operation::Arith && plain_arith(operation.arith, left, right, out)) ||
      (operation.plain == Operation::Compare && plain_compare(operation.compare, left, right, out))) {
    return out;
  }
  return operation.binary(left, right);
}
// An operator over the values of its operator_operands.
[[gnu::always_inline]] inline Value applied(const Operation& operation, const Value* operands) {
  return operation.shape == Operation::Binary ? applied(operation, operands[0], operands[1])
                                              : operation.unary(operands[0]);
}

// The conditional `then if condition else otherwise`, whose children are in
// that order: the condition is evaluated first, then only the chosen branch.
struct Conditional {
  std::uint32_t then, condition, otherwise;
  std::uint32_t chosen(const Value& condition_value) const { return condition_value.truth() ? then : otherwise; }
};
inline Conditional conditional_of(const Tree& tree, const Node& node) {
  expect_children(node, 3);
  const std::uint32_t* children = tree.child_begin(node);
  return {children[0], children[1], children[2]};
}

}  // namespace

namespace {

// Capacity kept across evaluations: enough for everyday formulas, small
// enough that a thread that once evaluated a huge tree does not keep its
// stacks.
constexpr std::size_t kKeptCapacity = 256;

}  // namespace

// One spare pair per thread. An evaluation started while another runs on
// the same thread (a function calling back into the engine) finds it taken
// and starts with empty stacks.
Evaluator::Stacks Evaluator::take_stacks() {
  Stacks taken = std::move(spare_stacks());
  spare_stacks() = Stacks{};
  return taken;
}

Evaluator::Stacks& Evaluator::spare_stacks() {
  thread_local Stacks spare;
  return spare;
}

Evaluator::Evaluator(Variables& variables, const Functions& functions)
    : variables_(variables), functions_(functions) {}

// The stacks are taken at their first use: a walk that needs no frame
// leaves the thread's spare where it is.
void Evaluator::take_stacks_once() {
  if (frames_.capacity() != 0) return;  // taken: taking reserves
  Stacks stacks = take_stacks();
  frames_ = std::move(stacks.frames);
  operands_ = std::move(stacks.operands);
  terms_ = std::move(stacks.terms);
  if (frames_.capacity() == 0) {
    // The thread's stacks, kept from one evaluation to the next, belong to
    // none of them; what a deep formula grows them by is its own, and is
    // not kept.
    const claim::Unclaimed kept;
    frames_.reserve(kKeptCapacity);
    operands_.reserve(kKeptCapacity);
    terms_.reserve(kKeptCapacity);
  }
}

Evaluator::~Evaluator() {
  if (frames_.capacity() == 0 || frames_.capacity() > kKeptCapacity || operands_.capacity() > kKeptCapacity ||
      terms_.capacity() > kKeptCapacity)
    return;
  frames_.clear();
  operands_.clear();
  terms_.clear();
  Stacks& spare = spare_stacks();
  if (spare.frames.capacity() == 0) spare = Stacks{std::move(frames_), std::move(operands_), std::move(terms_)};
}

inline void Evaluator::open(std::uint32_t index, Rule rule, Delivery delivery) {
  // Trees from the parser never exceed the bound; hand-built ones are
  // refused when they do.
  if (too_deep()) throw_too_deep();
  frames_.push_back(Frame{index, rule, delivery, 0, operands_.size(), nullptr});
}

// A child evaluated for its value. A leaf is answered at once, where its
// frame would have been opened and run next: the order of evaluation and of
// errors is the same, without the frame.
inline void Evaluator::start(const Tree& tree, std::uint32_t index) {
  const Node& node = tree.node(index);
  if (!answered_in_place(node)) {
    open(index, node.rule, Delivery::Value);
    return;
  }
  if (too_deep()) throw_too_deep();
  operands_.push_back(leaf(tree, node.rule, node));
}

inline Value Evaluator::leaf(const Tree& tree, Rule rule, const Node& node) {
  switch (rule) {
    case Rule::number: return number_literal(tree.token_text(node));
    case Rule::string: return Value::str(Text(unquoted(tree.token_text(node))));
    case Rule::cpp_var: return variable(tree.token_text(node));
    case Rule::str_var: return variable(unquoted(tree.token_text(node)));
    case Rule::true_: return Value::boolean(true);
    case Rule::false_: return Value::boolean(false);
    default: return Value::none();
  }
}

void Evaluator::open_list(const Tree& tree, std::uint32_t index) {
  const Rule rule = tree.node(index).rule;
  open(index, rule, is_list_rule(rule) ? Delivery::Items : Delivery::Spread);
}

inline void Evaluator::finish(Value result) {
  const std::size_t base = frames_.back().base;
  const Delivery delivery = frames_.back().delivery;
  frames_.pop_back();
  operands_.resize(base);
  if (delivery == Delivery::Spread && result.is_array()) {
    // Any other node given where a list is expected contributes its value's
    // elements, as iterating a Python value would; only the two list rules
    // occur in parsed trees.
    const value::Array& array = result.as_array();
    for (std::int64_t i = 0; i < array.length(); ++i) operands_.push_back(array.at(i));
    return;
  }
  operands_.push_back(std::move(result));
}

std::span<const Value> Evaluator::operands_of(const Frame& frame) const {
  return {operands_.data() + frame.base, operands_.size() - frame.base};
}

// Runs frames until the one at `floor` has finished. The C++ stack stays
// flat whatever the tree's depth: deep trees cost heap, never native stack.
void Evaluator::run(const Tree& tree, std::size_t floor) {
  while (frames_.size() > floor) {
    Frame& frame = frames_.back();
    const Node& node = tree.node(frame.index);
    const std::uint32_t* children = tree.child_begin(node);
    const std::size_t base = frame.base;

    const Operation& operation = operation_of(frame.rule);
    if (node.chain && frame.next == 0 && frame.rule == node.rule && !variables_.holds_no_arrays()) {
      bool consumed = false;
      finish(run_chain(tree, nullptr, consumed));
      continue;
    }
    if (operation.shape == Operation::Binary || operation.shape == Operation::Unary) {
      const std::span<const std::uint32_t> operands = operator_operands(tree, node, operation);
      if (frame.next < operands.size()) {
        // Every operand in one visit while they are leaves.
        const std::size_t depth = frames_.size();
        do {
          start(tree, operands[frames_[depth - 1].next++]);
        } while (frames_.size() == depth && frames_.back().next < operands.size());
        if (frames_.size() != depth) continue;
      }
      finish(applied(operation, operands_.data() + base));
      continue;
    }
    if (operation.shape == Operation::Leaf) {
      finish(leaf(tree, frame.rule, node));
      continue;
    }
    switch (frame.rule) {
      case Rule::conditional: {
        if (frame.next == 0) {
          frame.next = 1;
          start(tree, conditional_of(tree, node).condition);
        } else if (frame.next == 1) {
          frame.next = 2;
          start(tree, conditional_of(tree, node).chosen(operands_[base]));
        } else {
          finish(std::move(operands_.back()));
        }
        continue;
      }
      case Rule::function: {
        // The function is looked up before its arguments are evaluated.
        if (frame.next == 0) {
          frame.next = 1;
          frame.function = find_function(tree, node);
          if (node.child_count > 0) {
            // One argument that is an operator chain: the function may take
            // the chain's result block by block.
            const Node& list = tree.node(children[0]);
            const std::uint32_t argument = list.child_count == 1 ? *tree.child_begin(list) : 0;
            if (!is_list_rule(list.rule) || list.child_count != 1 || !tree.node(argument).chain) {
              open_list(tree, children[0]);
              continue;
            }
            const Callable* function = frame.function;
            open(argument, tree.node(argument).rule, Delivery::Value);
            bool consumed = false;
            Value value = run_chain(tree, function, consumed);
            frames_.pop_back();
            if (consumed) {
              finish(std::move(value));
              continue;
            }
            operands_.push_back(std::move(value));
          }
        }
        const Frame& called = frames_.back();
        finish(called.function->call(operands_of(called)));
        continue;
      }
      case Rule::array: {
        if (frame.next == 0 && node.child_count > 0) {
          frame.next = 1;
          open_list(tree, children[0]);
          continue;
        }
        finish(Value::array(value::array_from_values(operands_of(frame))));
        continue;
      }
      case Rule::arguments_list:
      case Rule::arguments: {
        if (frame.next < node.child_count) {
          start(tree, children[frame.next++]);
          continue;
        }
        if (frame.delivery == Delivery::Items) {
          frames_.pop_back();  // the values stay where the caller reads them
          continue;
        }
        finish(Value::array(value::array_from_values(operands_of(frame))));
        continue;
      }
      default: break;
    }
    throw Error(ErrorKind::Type,
                "cannot evaluate a '" + std::string(syntax::rule_name(frame.rule)) + "' node");
  }
}

namespace {

// Whether an operator over this operand may call into the host: host
// objects and the elements of object arrays answer with their own code.
bool runs_host_code(const Value& v) {
  return v.is(value::Kind::Object) || (v.is_array() && v.as_array().dtype() == value::DType::Object);
}

ChainOp chain_op(Rule rule) {
  switch (rule) {
    case Rule::add: return ChainOp::Add;
    case Rule::sub: return ChainOp::Sub;
    case Rule::mul: return ChainOp::Mul;
    case Rule::div: return ChainOp::Div;
    case Rule::atom_neg: return ChainOp::Neg;
    default: return ChainOp::Pos;
  }
}

}  // namespace

// The chain's nodes are visited in the order run() visits them, leaves
// answered where they stand, each operation applied once its operands are
// there. An operation over large float arrays is recorded in `chain` rather
// than run; a recorded operand meeting an operation the chain cannot take is
// computed whole first. Only the recorded operations move later, and they
// never raise: errors come in the same order as from run().
// Calls of element-wise functions are recorded too while a second run would
// repeat nothing visible (the variables' lookups run no host code, and no
// host code or function of another kind has run): where a recorded call's
// result is no float64 array (Chain::Refused), or an error comes while one is
// recorded, the chain runs again from its start with every call made where it
// stands.
struct Evaluator::ChainPass {
  explicit ChainPass(bool record) : record_calls(record) {}
  bool record_calls;
  std::optional<Chain> chain;  // made at the first operation over an array
  bool repeatable = true;  // nothing has run that a second run would repeat
};

Value Evaluator::run_chain(const Tree& tree, const Callable* consumer, bool& consumed) {
  const std::size_t floor = frames_.size();
  const Frame root = frames_.back();
  const std::size_t terms_base = terms_.size();
  const std::size_t operands_base = operands_.size();
  ChainPass pass(variables_.pure());
  while (true) {
    try {
      return chain_pass(tree, consumer, consumed, pass);
    } catch (const Chain::Refused&) {
    } catch (const std::bad_alloc&) {
      throw;  // the claim's refusal or the system's: never a reason to run again
    } catch (...) {
      if (!pass.repeatable || !pass.chain || !pass.chain->has_calls()) throw;
    }
    frames_.resize(floor);
    frames_.back() = root;
    operands_.resize(operands_base);
    terms_.resize(terms_base);
    pass = ChainPass(false);
  }
}

Value Evaluator::chain_pass(const Tree& tree, const Callable* consumer, bool& consumed, ChainPass& pass) {
  const std::size_t floor = frames_.size();
  const std::size_t terms_base = terms_.size();
  const std::size_t operands_base = operands_.size();  // operands_ and terms_ move in step here
  std::optional<Chain>& chain = pass.chain;
  std::size_t pending = 0;  // terms among the operands
  auto value_of = [&chain](Chain::Term term, const Value& v) {
    return term >= 0 ? Value::array(chain->materialize(term)) : v;
  };
  // Host code (a mapping's lookup, a host object's operator) may write into
  // an array that a recorded term still has to read: the terms are computed
  // before it runs, as the operators would have been.
  auto settle = [&](std::size_t end) {
    for (std::size_t i = terms_base; pending > 0 && i < end; ++i) {
      if (terms_[i] < 0) continue;
      operands_[operands_base + (i - terms_base)] = Value::array(chain->materialize(terms_[i]));
      terms_[i] = -1;
      --pending;
    }
  };
  while (true) {
    Frame& frame = frames_.back();
    const Node& node = tree.node(frame.index);
    const Operation& operation = operation_of(frame.rule);
    // A call and its argument list enter a chain only with one child each,
    // which they take as a unary operator takes its operand.
    const std::span<const std::uint32_t> operands = operator_operands(tree, node, operation);
    if (frame.next < operands.size()) {
      // A function is looked up before its argument is evaluated.
      if (frame.next == 0 && frame.rule == Rule::function) frame.function = find_function(tree, node);
      const std::uint32_t index = operands[frame.next++];
      const Node& child = tree.node(index);
      if (answered_in_place(child)) {
        if (too_deep()) throw_too_deep();
        if (pending > 0 && (child.rule == Rule::cpp_var || child.rule == Rule::str_var) && !variables_.pure()) settle(terms_.size());
        operands_.push_back(leaf(tree, child.rule, child));
        terms_.push_back(-1);
      } else {
        open(index, child.rule, Delivery::Value);
      }
      continue;
    }
    if (is_list_rule(frame.rule)) {  // a call's one argument: its value and term stay for the call
      frames_.pop_back();
      continue;
    }
    const std::size_t base = frame.base;
    const std::size_t first_term = terms_.size() - operands.size();
    const bool binary = operation.shape == Operation::Binary;
    const Value& left = operands_[base];
    const Value& right = binary ? operands_[base + 1] : left;
    const Chain::Term tl = terms_[first_term], tr = binary ? terms_[first_term + 1] : -1;
    // This operation's operands are no longer pending, whatever becomes of them.
    pending -= static_cast<std::size_t>(tl >= 0) + static_cast<std::size_t>(tr >= 0);
    // The operator itself, after any pending terms host code could disturb.
    auto run_operator = [&](const Value& l, const Value& r) {
      if (runs_host_code(l) || runs_host_code(r)) {
        settle(first_term);
        pass.repeatable = false;
      }
      return binary ? applied(operation, l, r) : operation.unary(l);
    };
    Value out;
    Chain::Term term = -1;
    if (frame.rule == Rule::function) {
      const Callable& function = *frame.function;
      const ElementKernel* kernel = function.element_kernel();
      if (kernel != nullptr && pass.record_calls && pass.repeatable && (tl >= 0 || left.is_array())) {
        if (!chain) chain.emplace();
        term = chain->call(*kernel, tl, left);
      }
      std::optional<Value> answer;
      if (term < 0 && tl >= 0) answer = function.call_deferred(Deferred(*chain, tl));
      if (answer) {
        out = *std::move(answer);
      } else if (term < 0) {
        // A function of another kind may run host code.
        if (kernel == nullptr) settle(first_term);
        const Value argument = value_of(tl, left);
        pass.repeatable = pass.repeatable && kernel != nullptr;
        out = function.call(std::span<const Value>(&argument, 1));
      }
    } else if (tl < 0 && tr < 0 && !left.is_array() && !right.is_array()) {
      out = run_operator(left, right);
    } else {
      if (!chain) chain.emplace();
      term = binary ? chain->apply(chain_op(frame.rule), tl, left, tr, right) : chain->apply(chain_op(frame.rule), tl, left);
      if (term < 0) out = run_operator(value_of(tl, left), binary ? value_of(tr, right) : Value());
    }
    if (term >= 0) ++pending;
    operands_.resize(base);
    terms_.resize(first_term);
    if (frames_.size() == floor) {
      terms_.resize(terms_base);
      if (term < 0) return out;
      if (consumer != nullptr) {
        if (std::optional<Value> answer = consumer->call_deferred(Deferred(*chain, term))) {
          consumed = true;
          return *std::move(answer);
        }
      }
      return Value::array(chain->materialize(term));
    }
    frames_.pop_back();
    operands_.push_back(std::move(out));
    terms_.push_back(term);
  }
}

Value number_literal(TextView text) {
  if (!text.empty() && text.size() <= 18) {  // fits int64 whatever the digits
    std::int64_t v = 0;
    bool digits = true;
    for (char32_t c : text) {
      if (c < U'0' || c > U'9') {
        digits = false;
        break;
      }
      v = v * 10 + (c - U'0');
    }
    if (digits) return Value::integer(v);
  }
  if (is_ascii_digits(text)) {
    if (auto integer = value::parse_python_int(text)) return Value::integer(*integer);
  }
  if (auto real = value::parse_python_float(text)) return Value::real(*real);
  throw Error(ErrorKind::Value, "could not convert string to float: " +
                                    text_to_utf8(value::text_repr(text)));
}

Value Evaluator::variable(TextView name) {
  if (std::optional<Value> found = variables_.lookup(name)) return *std::move(found);
  throw MissingName("'Variable not found: '" + text_to_utf8(name) + "'", Text(name));
}

const Callable* Evaluator::find_function(const Tree& tree, const Node& node) {
  const TextView name = tree.token_text(node);
  const Callable* function = functions_.find(name);
  if (function == nullptr) {
    throw MissingName("Function not found: '" + text_to_utf8(name) + "'", Text(name));
  }
  return function;
}

// Each entry point leaves the stacks as it found them, also when it throws.
class Evaluator::Scope {
 public:
  explicit Scope(Evaluator& evaluator)
      : evaluator_(evaluator),
        depth_base_(evaluator.depth_base_),
        frames_(evaluator.frames_.size()),
        operands_(evaluator.operands_.size()),
        terms_(evaluator.terms_.size()) {
    evaluator.take_stacks_once();  // taken stacks start empty: the sizes above hold
  }
  ~Scope() {
    evaluator_.depth_base_ = depth_base_;
    evaluator_.frames_.resize(frames_);
    evaluator_.operands_.resize(operands_);
    evaluator_.terms_.resize(terms_);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  std::size_t frames() const { return frames_; }
  std::size_t operands() const { return operands_; }

 private:
  Evaluator& evaluator_;
  std::size_t depth_base_;
  std::size_t frames_;
  std::size_t operands_;
  std::size_t terms_;
};

std::vector<Value> Evaluator::evaluate_list(const Tree& tree, std::uint32_t index) {
  Scope scope(*this);
  open_list(tree, index);
  run(tree, scope.frames());
  return {std::make_move_iterator(operands_.begin() + static_cast<std::ptrdiff_t>(scope.operands())),
          std::make_move_iterator(operands_.end())};
}

Value Evaluator::evaluate(const Tree& tree, std::uint32_t index, Rule rule) {
  const std::size_t depth = frames_.size() + depth_base_;
  if (rule == tree.node(index).rule && variables_.holds_no_arrays()) return walk(tree, index, depth);
  return run_node(tree, index, rule, depth);
}

Value Evaluator::run_node(const Tree& tree, std::uint32_t index, Rule rule, std::size_t depth) {
  Scope scope(*this);
  depth_base_ = depth - frames_.size();
  open(index, rule, Delivery::Value);
  run(tree, scope.frames());
  return std::move(operands_.back());
}

Value Evaluator::walk(const Tree& tree, std::uint32_t index, std::size_t depth) {
  const Node& node = tree.node(index);
  if (depth >= limits::kMaxWalkDepth) return run_node(tree, index, node.rule, depth);
  const Operation& operation = operation_of(node.rule);
  switch (operation.shape) {
    case Operation::Leaf: return leaf(tree, node.rule, node);
    case Operation::Binary: {
      const std::uint32_t* operands = operator_operands(tree, node, operation).data();
      const Value left = walk_child(tree, operands[0], depth + 1);
      const Value right = walk_child(tree, operands[1], depth + 1);
      return applied(operation, left, right);
    }
    case Operation::Unary:
      return operation.unary(walk_child(tree, operator_operands(tree, node, operation)[0], depth + 1));
    default: break;
  }
  if (node.rule != Rule::conditional) return run_node(tree, index, node.rule, depth);
  const Conditional conditional = conditional_of(tree, node);
  const std::uint32_t chosen = conditional.chosen(walk_child(tree, conditional.condition, depth + 1));
  return walk_child(tree, chosen, depth + 1);
}

// A child walked: a leaf is answered here, without a call of its own (its
// parent was walked, so it lies far above the depth bound).
inline Value Evaluator::walk_child(const Tree& tree, std::uint32_t index, std::size_t depth) {
  const Node& node = tree.node(index);
  if (answered_in_place(node)) return leaf(tree, node.rule, node);
  return walk(tree, index, depth);
}

}  // namespace expr::eval
