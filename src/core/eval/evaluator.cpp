#include "eval/evaluator.hpp"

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
void expect_children(const Node& node, std::uint32_t expected) {
  if (node.child_count == expected) return;
  std::string message =
      node.child_count > expected
          ? "too many values to unpack (expected " + std::to_string(expected) + ")"
          : "not enough values to unpack (expected " + std::to_string(expected) + ", got " +
                std::to_string(node.child_count) + ")";
  throw Error(ErrorKind::Value, std::move(message));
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

// Keeps the evaluation's own recursion within the tree depth bound; trees
// from the parser never exceed it, hand-built ones are refused when they do.
class DepthGuard {
 public:
  explicit DepthGuard(std::size_t& depth) : depth_(depth) {
    if (++depth_ > kMaxTreeDepth) {
      --depth_;
      throw_too_deep();
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::size_t& depth_;
};

}  // namespace

Value number_literal(TextView text) {
  if (is_ascii_digits(text) && text.size() <= 18) {  // fits int64 whatever the digits
    std::int64_t v = 0;
    for (char32_t c : text) v = v * 10 + (c - U'0');
    return Value::integer(v);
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

Value Evaluator::call(const Tree& tree, const Node& node) {
  const TextView name = tree.token_text(node);
  const Callable* function = functions_.find(name);
  if (function == nullptr) {
    throw MissingName("Function not found: '" + text_to_utf8(name) + "'", Text(name));
  }
  std::vector<Value> arguments;
  if (node.child_count > 0) arguments = evaluate_list(tree, *tree.child_begin(node));
  return function->call(arguments);
}

std::vector<Value> Evaluator::evaluate_list(const Tree& tree, std::uint32_t index) {
  const Node& node = tree.node(index);
  if (node.rule != Rule::arguments_list && node.rule != Rule::arguments) {
    // Any other node given where a list is expected contributes its value's
    // elements, as iterating a Python value would; only the two list rules
    // occur in parsed trees.
    Value value = evaluate(tree, index);
    if (!value.is_array()) return {value};
    std::vector<Value> items;
    const value::Array& array = value.as_array();
    for (std::int64_t i = 0; i < array.length(); ++i) items.push_back(array.at(i));
    return items;
  }
  DepthGuard guard(depth_);
  std::vector<Value> values;
  values.reserve(node.child_count);
  for (auto it = tree.child_begin(node); it != tree.child_end(node); ++it) {
    values.push_back(evaluate(tree, *it));
  }
  return values;
}

Value Evaluator::evaluate(const Tree& tree, std::uint32_t index, Rule rule) {
  DepthGuard guard(depth_);
  const Node& node = tree.node(index);
  const std::uint32_t* children = tree.child_begin(node);

  if (auto op = binary_operator(rule)) {
    expect_children(node, 2);
    Value left = evaluate(tree, children[0]);
    Value right = evaluate(tree, children[1]);
    return op(left, right);
  }
  if (auto op = unary_operator(rule)) {
    if (node.child_count == 0) throw Error(ErrorKind::Index, "list index out of range");
    return op(evaluate(tree, children[0]));
  }
  switch (rule) {
    case Rule::conditional: {
      expect_children(node, 3);
      const bool chosen = evaluate(tree, children[1]).truth();
      return evaluate(tree, chosen ? children[0] : children[2]);
    }
    case Rule::number: return number_literal(tree.token_text(node));
    case Rule::string: return Value::str(Text(unquoted(tree.token_text(node))));
    case Rule::cpp_var: return variable(tree.token_text(node));
    case Rule::str_var: return variable(unquoted(tree.token_text(node)));
    case Rule::true_: return Value::boolean(true);
    case Rule::false_: return Value::boolean(false);
    case Rule::null: return Value::none();
    case Rule::function: return call(tree, node);
    case Rule::array: {
      std::vector<Value> elements;
      if (node.child_count > 0) elements = evaluate_list(tree, children[0]);
      return Value::array(value::array_from_values(elements));
    }
    case Rule::arguments_list:
    case Rule::arguments: {
      const std::vector<Value> elements = evaluate_list(tree, index);
      return Value::array(value::array_from_values(elements));
    }
    default: break;
  }
  throw Error(ErrorKind::Type, "cannot evaluate a '" + std::string(syntax::rule_name(rule)) + "' node");
}

}  // namespace expr::eval
