#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "eval/environment.hpp"
#include "syntax/tree.hpp"

namespace expr::eval {

// A failed lookup of a variable or a function: Key error with the message
// formulas see, plus the name looked up, for the binding to chain the
// lookup's own error as the cause.
class MissingName : public Error {
 public:
  MissingName(std::string message, Text name)
      : Error(ErrorKind::Key, std::move(message)), name_(std::move(name)) {}
  const Text& name() const noexcept { return name_; }

 private:
  Text name_;
};

// Evaluates one tree top-down, one operation per rule: both operands of every
// two-operand operator are evaluated (left first), the conditional evaluates
// its condition and then only the chosen branch, a call looks its function up
// before evaluating its arguments. Variables are read at each visit.
// Three walkers follow the same per-node rules: the frame loop (run) over
// explicit stacks, whose native stack use does not grow with the tree's
// depth; the chain loop (run_chain) for operator chains over arrays; and,
// where no variable holds an array, a recursive walk (walk) of at most
// limits::kMaxWalkDepth levels that hands deeper nodes, and any rule other
// than operators, leaves and the conditional, to the frame loop.
class Evaluator {
 public:
  Evaluator(Variables& variables, const Functions& functions);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // The value of `node`, evaluated as the operation `rule` (normally the
  // node's own rule). A list-valued node (`arguments_list`, `arguments`)
  // evaluated for its value gives the array numpy would make of the list.
  Value evaluate(const syntax::Tree& tree, std::uint32_t node, syntax::Rule rule);
  Value evaluate(const syntax::Tree& tree, std::uint32_t node) {
    return evaluate(tree, node, tree.node(node).rule);
  }

  // The values of a list-valued node's children, in order.
  std::vector<Value> evaluate_list(const syntax::Tree& tree, std::uint32_t node);

 private:
  // How a finished node hands its result to the node that asked for it.
  enum class Delivery : std::uint8_t {
    Value,   // its value, one operand
    Items,   // a list node: its children's values, left on the operand stack
    Spread,  // a node where a list is expected: its value's elements, or the value
  };
  // One node being evaluated. A frame regains control only when the child it
  // last started has finished, so `next` also counts the children done.
  struct Frame {
    std::uint32_t index;
    syntax::Rule rule;
    Delivery delivery;
    std::uint32_t next;
    std::size_t base;  // operand stack size when the frame began
    const Callable* function;
  };
  class Scope;

  // The plain road: formulas whose variables hold no array are walked
  // recursively to a small depth, the same operations in the same order as
  // run() without its frames; other nodes, and deeper ones, go to run().
  Value walk(const syntax::Tree& tree, std::uint32_t index, std::size_t depth);
  Value walk_child(const syntax::Tree& tree, std::uint32_t index, std::size_t depth);
  // `node` evaluated as `rule` on the stacks, counted `depth` levels deep.
  Value run_node(const syntax::Tree& tree, std::uint32_t index, syntax::Rule rule, std::size_t depth);
  void take_stacks_once();
  bool too_deep() const { return frames_.size() + depth_base_ >= kMaxTreeDepth; }

  Value variable(TextView name);
  const Callable* find_function(const syntax::Tree& tree, const syntax::Node& node);
  void open(std::uint32_t index, syntax::Rule rule, Delivery delivery);
  void start(const syntax::Tree& tree, std::uint32_t index);
  Value leaf(const syntax::Tree& tree, syntax::Rule rule, const syntax::Node& node);
  void open_list(const syntax::Tree& tree, std::uint32_t index);
  void finish(Value result);
  std::span<const Value> operands_of(const Frame& frame) const;
  void run(const syntax::Tree& tree, std::size_t floor);
  // The value of the operator chain whose frame is on top (left there, its
  // operands gone). With a consumer, a result still deferred is first
  // offered to consumer->call_deferred; `consumed` tells whether it answered.
  Value run_chain(const syntax::Tree& tree, const Callable* consumer, bool& consumed);
  // One run of the chain on top, recording element-wise calls as `pass` allows.
  struct ChainPass;
  Value chain_pass(const syntax::Tree& tree, const Callable* consumer, bool& consumed, ChainPass& pass);

  // The stacks (frames, operands, a chain's terms), taken from a per-thread
  // spare so that a small formula's evaluation allocates nothing once the
  // thread has evaluated one.
  struct Stacks {
    std::vector<Frame> frames;
    std::vector<Value> operands;
    std::vector<std::int32_t> terms;
  };
  static Stacks take_stacks();
  static Stacks& spare_stacks();

  Variables& variables_;
  const Functions& functions_;
  std::vector<Frame> frames_;
  std::vector<Value> operands_;
  // Beside each operand of a chain being run: its recorded term, -1 for a
  // value (Chain::Term).
  std::vector<std::int32_t> terms_;
  // Levels walked above the first frame: the depth bound counts them.
  std::size_t depth_base_ = 0;
};

// Python's reading of a number literal's text: all digits gives an int of
// any size, anything else float(text) (ValueError "could not convert string
// to float: ..." when it is none).
Value number_literal(TextView text);

}  // namespace expr::eval
