/*
 * Converts rules and terminals to and from their names, and walks the post-order node arena.
 * preorder uses an explicit stack, while to_compact_string makes one forward pass that builds each
 * node's text from its children's.
 */
#include "syntax/tree.hpp"

#include <array>
#include <utility>

namespace expr::syntax {

std::string_view rule_name(Rule rule) {
  // The array is indexed by the Rule value, so its entries must follow the enumerators' order one
  // for one.
  static constexpr std::array<std::string_view, kRuleCount> kNames = {
      "conditional",        "logical_or",           "logical_and",
      "atom_not",           "comparison_equal",     "comparison_not_equal",
      "comparison_less_equal", "comparison_less_than", "comparison_greater_equal",
      "comparison_greater_than", "within_in",        "within_not_in",
      "add",                "sub",                  "mul",
      "div",                "floor_div",            "mod",
      "atom_pos",           "atom_neg",             "function",
      "cpp_var",            "str_var",              "string",
      "number",             "true",                 "false",
      "null",               "array",                "arguments_list",
      "arguments",
  };
  // Catches an initialiser shorter than kRuleCount, which would leave the last entries as empty
  // names.
  static_assert(!kNames.back().empty(), "a rule without a name");
  return kNames[static_cast<std::size_t>(rule)];
}

std::optional<Rule> rule_from_name(std::string_view name) {
  // A linear scan over every rule. The names are rule_name's, so "true" gives Rule::true_ and
  // "true_" gives nullopt.
  for (int i = 0; i <= static_cast<int>(Rule::arguments); ++i) {
    const auto rule = static_cast<Rule>(i);
    if (rule_name(rule) == name) return rule;
  }
  return std::nullopt;
}

std::string_view terminal_name(Terminal terminal) {
  // Indexed by the Terminal value, in the enumerators' order.
  static constexpr std::array<std::string_view, kTerminalCount> kNames = {
      "NAME",     "NUMBER",   "ESCAPED_STRING_SINGLE", "ESCAPED_STRING_BACKTICKS",
      "ESCAPED_STRING_DOUBLE", "IF", "ELSE",           "OR",
      "AND",      "NOT",      "IN",                    "TRUE",
      "FALSE",    "NONE",     "__ANON_0",              "__ANON_1",
      "__ANON_2", "LESSTHAN", "__ANON_3",              "MORETHAN",
      "PLUS",     "MINUS",    "STAR",                  "SLASH",
      "__ANON_4", "PERCENT",  "LPAR",                  "RPAR",
      "LSQB",     "RSQB",     "COMMA",                 "$END",
  };
  return kNames[static_cast<std::size_t>(terminal)];
}

std::vector<std::uint32_t> preorder(const Tree& tree) {
  std::vector<std::uint32_t> order;
  order.reserve(tree.nodes.size());
  std::vector<std::uint32_t> pending{tree.root()};
  while (!pending.empty()) {
    std::uint32_t index = pending.back();
    pending.pop_back();
    order.push_back(index);
    const Node& node = tree.node(index);
    // Children are pushed from last to first, so the first child is popped, and listed, first.
    for (auto it = tree.child_end(node); it != tree.child_begin(node);) {
      pending.push_back(*--it);
    }
  }
  return order;
}

std::string to_compact_string(const Tree& tree) {
  // Post-order assembly over the node arena: children are built before parents.
  std::vector<std::string> text(tree.nodes.size());
  // Nodes come in post-order, so every child's text is ready before its parent's index is reached.
  for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
    const Node& node = tree.node(i);
    std::string out(rule_name(node.rule));
    out += '(';
    bool first = true;
    if (node.has_token) {
      out += text_to_utf8(tree.token_text(node));
      first = false;
    }
    for (auto it = tree.child_begin(node); it != tree.child_end(node); ++it) {
      if (!first) out += ", ";
      // Each child has one parent, so its text is moved out once; "f(x)" builds function(f,
      // arguments_list(cpp_var(x))).
      out += std::move(text[*it]);
      first = false;
    }
    out += ')';
    text[i] = std::move(out);
  }
  // The root is the last node; an empty arena gives an empty string.
  return text.empty() ? std::string() : std::move(text.back());
}

}  // namespace expr::syntax
