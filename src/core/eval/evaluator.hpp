#pragma once

#include <cstdint>
#include <vector>

#include "common/error.hpp"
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

// Walks one tree top-down, one operation per rule: both operands of every
// two-operand operator are evaluated (left first), the conditional evaluates
// its condition and then only the chosen branch, a call looks its function up
// before evaluating its arguments. Variables are read at each visit.
class Evaluator {
 public:
  Evaluator(Variables& variables, const Functions& functions)
      : variables_(variables), functions_(functions) {}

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
  Value variable(TextView name);
  Value call(const syntax::Tree& tree, const syntax::Node& node);

  Variables& variables_;
  const Functions& functions_;
  std::size_t depth_ = 0;
};

// Python's reading of a number literal's text: all digits gives an int of
// any size, anything else float(text) (ValueError "could not convert string
// to float: ..." when it is none).
Value number_literal(TextView text);

}  // namespace expr::eval
