#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace expr::syntax {

// Node names: one per rule alias of the language, plus the rule name
// `arguments` of an empty argument list. Order is not significant.
enum class Rule : std::uint8_t {
  conditional,
  logical_or,
  logical_and,
  atom_not,
  comparison_equal,
  comparison_not_equal,
  comparison_less_equal,
  comparison_less_than,
  comparison_greater_equal,
  comparison_greater_than,
  within_in,
  within_not_in,
  add,
  sub,
  mul,
  div,
  floor_div,
  mod,
  atom_pos,
  atom_neg,
  function,
  cpp_var,
  str_var,
  string,
  number,
  true_,
  false_,
  null,
  array,
  arguments_list,
  arguments,  // stays last: kRuleCount counts up to it
};

inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::arguments) + 1;

std::string_view rule_name(Rule rule);

// Whether a node of `rule` is a leaf: a literal or a variable, no children.
constexpr bool is_leaf(Rule rule) {
  switch (rule) {
    case Rule::number:
    case Rule::string:
    case Rule::cpp_var:
    case Rule::str_var:
    case Rule::true_:
    case Rule::false_:
    case Rule::null:
      return true;
    default:
      return false;
  }
}

// The rule of a node name; nullopt for a name that is no rule of the language.
std::optional<Rule> rule_from_name(std::string_view name);

// Terminals of the language. Names are those the published grammar gives its
// terminals (anonymous literals as the grammar tool numbers them), since they
// show in syntax error messages.
enum class Terminal : std::uint8_t {
  NAME,
  NUMBER,
  ESCAPED_STRING_SINGLE,
  ESCAPED_STRING_BACKTICKS,
  ESCAPED_STRING_DOUBLE,
  IF,
  ELSE,
  OR,
  AND,
  NOT,
  IN,
  TRUE,
  FALSE,
  NONE,
  EQUAL_EQUAL,
  NOT_EQUAL,
  LESS_EQUAL,
  LESS_THAN,
  GREATER_EQUAL,
  GREATER_THAN,
  PLUS,
  MINUS,
  STAR,
  SLASH,
  SLASH_SLASH,
  PERCENT,
  LPAR,
  RPAR,
  LSQB,
  RSQB,
  COMMA,
  END,
};

inline constexpr int kTerminalCount = static_cast<int>(Terminal::END) + 1;

std::string_view terminal_name(Terminal terminal);

// One node of a parsed formula. A node holds at most one token, which comes
// before its child nodes: the leaf nodes (`cpp_var`, `str_var`, `string`,
// `number`) hold only their token, `function` holds its NAME and one child.
struct Node {
  Rule rule;
  Terminal token_type;
  bool has_token;
  // An operator chain: + - * / or a sign, or a call with one argument,
  // whose operands are leaves or chains themselves, which the evaluator may
  // compute without temporaries.
  bool chain;
  std::uint32_t token_begin;  // code-point offsets into Tree::source
  std::uint32_t token_end;
  std::uint32_t first_child;  // into Tree::children
  std::uint32_t child_count;
};

// A parsed formula, immutable once built and shared by every holder. Nodes are
// stored in post-order (children before parents); the root is the last node.
struct Tree {
  Text source;
  std::vector<Node> nodes;
  std::vector<std::uint32_t> children;
  std::uint32_t depth = 0;

  std::uint32_t root() const { return static_cast<std::uint32_t>(nodes.size() - 1); }
  const Node& node(std::uint32_t index) const { return nodes[index]; }
  TextView token_text(const Node& node) const {
    return TextView(source).substr(node.token_begin, node.token_end - node.token_begin);
  }
  const std::uint32_t* child_begin(const Node& node) const {
    return children.data() + node.first_child;
  }
  const std::uint32_t* child_end(const Node& node) const {
    return children.data() + node.first_child + node.child_count;
  }
};

using TreePtr = std::shared_ptr<const Tree>;

// Every node index in pre-order (root first, then each child's subtree in
// order), the order a top-down visit meets them. Iterative.
std::vector<std::uint32_t> preorder(const Tree& tree);

// Compact text form, e.g. add(number(1), cpp_var(x)); used by tests and
// debugging, never by evaluation.
std::string to_compact_string(const Tree& tree);

}  // namespace expr::syntax
