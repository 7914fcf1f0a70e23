/*
 * Turns a formula into a post-order node arena in one pass. The lexer is asked for each token in
 * the context that the previous token left. Leaves go onto the operand stack at once, while
 * operators and brackets wait on a second stack. Each new operator first reduces the waiting
 * operators that bind at least as tightly, except at an equal level that nests right, and closing
 * tokens reduce down to their bracket. Reducing pops an operator's operands off the top of the
 * operand stack into one new node, so the last node built is the root.
 */
#include "syntax/parser.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "syntax/lexer.hpp"

namespace expr::syntax {
namespace {

// Entries of the operator stack. Brackets (group, call, list, and a
// conditional waiting for its "else") delimit; the rest are operators.
enum class Frame : std::uint8_t { Group, Call, List, IfCondition, Operator };

// Binding power, loosest first.
enum Level : std::uint8_t {
  // Higher values bind tighter. In "-2 * 3" the sign is reduced before "*" is pushed, giving
  // mul(atom_neg(2), 3). In "not a == b" the comparison stays above "not", giving
  // atom_not(comparison_equal(a, b)).
  kConditional = 1,  // the "else" part, right-nesting
  kOr,
  kAnd,
  kNot,
  kComparison,
  kSum,
  kTerm,
  kSign,
};

// Whether a new node of `rule` over these children is an operator chain.
bool is_chain(const Tree& tree, Rule rule, const std::uint32_t* children, std::size_t count) {
  // Arithmetic rules qualify only with their usual child count and only when every child is a leaf
  // or already a chain. A call needs its single arguments_list to hold one leaf or chain, so "f(x
  // + 1)" qualifies, while "f(x, y)", "f(a < b)" and "f()" do not.
  switch (rule) {
    case Rule::add:
    case Rule::sub:
    case Rule::mul:
    case Rule::div:
      if (count != 2) return false;
      break;
    case Rule::atom_neg:
    case Rule::atom_pos:
      if (count != 1) return false;
      break;
    case Rule::function: {
      // A call with one argument: the chain runs it over the argument when
      // the function maps numbers one by one.
      if (count != 1) return false;
      const Node& list = tree.node(children[0]);
      if (list.rule != Rule::arguments_list || list.child_count != 1) return false;
      const Node& argument = tree.node(tree.children[list.first_child]);
      return argument.chain || is_leaf(argument.rule);
    }
    default:
      return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Node& child = tree.node(children[i]);
    if (!child.chain && !is_leaf(child.rule)) return false;
  }
  return true;
}

bool nests_right(std::uint8_t level) {
  return level == kConditional || level == kOr || level == kAnd || level == kComparison;
}

// A call or list bracket records in base how many operands lay below it, so closing it knows which
// operands are its elements; other entries leave base 0 because nothing reads it for them.
struct StackEntry {
  Frame frame;
  Rule rule;            // for Operator
  std::uint8_t level;   // for Operator
  std::uint8_t arity;   // for Operator: 1 (prefix), 2, or 3 (conditional)
  Token token;          // the opening token; for Call, the NAME
  std::uint32_t base;   // operand-stack size when a bracket opened
};

struct BinaryOperator {
  Rule rule;
  std::uint8_t level;
  LexContext next;
};

// Gives each binary terminal its node rule, its level and the context for the next token: after
// "or" and "and" a "not" may follow, while after the others only an operand may.
BinaryOperator binary_operator(Terminal type) {
  switch (type) {
    case Terminal::OR: return {Rule::logical_or, kOr, LexContext::Condition};
    case Terminal::AND: return {Rule::logical_and, kAnd, LexContext::Condition};
    case Terminal::EQUAL_EQUAL: return {Rule::comparison_equal, kComparison, LexContext::Operand};
    case Terminal::NOT_EQUAL: return {Rule::comparison_not_equal, kComparison, LexContext::Operand};
    case Terminal::LESS_EQUAL: return {Rule::comparison_less_equal, kComparison, LexContext::Operand};
    case Terminal::LESS_THAN: return {Rule::comparison_less_than, kComparison, LexContext::Operand};
    case Terminal::GREATER_EQUAL:
      return {Rule::comparison_greater_equal, kComparison, LexContext::Operand};
    case Terminal::GREATER_THAN:
      return {Rule::comparison_greater_than, kComparison, LexContext::Operand};
    case Terminal::IN: return {Rule::within_in, kComparison, LexContext::Operand};
    case Terminal::PLUS: return {Rule::add, kSum, LexContext::Operand};
    case Terminal::MINUS: return {Rule::sub, kSum, LexContext::Operand};
    case Terminal::STAR: return {Rule::mul, kTerm, LexContext::Operand};
    case Terminal::SLASH: return {Rule::div, kTerm, LexContext::Operand};
    case Terminal::SLASH_SLASH: return {Rule::floor_div, kTerm, LexContext::Operand};
    case Terminal::PERCENT: return {Rule::mod, kTerm, LexContext::Operand};
    default: return {Rule::arguments, 0, LexContext::Operand};
  }
}

class Parser {
 public:
  // The reserve estimates the node count from the text length; the arena may still grow past it.
  explicit Parser(TextView formula) : lexer_(formula) {
    tree_ = std::make_shared<Tree>();
    tree_->source.assign(formula);
    tree_->nodes.reserve(formula.size() / 2 + 4);
  }

  TreePtr run();

 private:
  // Operands waiting for their operator, as node indices with their depth.
  struct Operand {
    std::uint32_t node;
    std::uint32_t depth;
  };

  std::uint32_t add_node(Rule rule, const Token* token, std::size_t child_count);
  void push_leaf(Rule rule, const Token& token);
  void reduce_top();
  void reduce_while_tighter(std::uint8_t level);
  StackEntry* reduce_to_bracket();
  void close_arguments(const StackEntry& bracket, bool empty);
  [[noreturn]] void unexpected(const Token& token, LexContext context) {
    lexer_.fail_unexpected_token(token, Lexer::candidates(context));
  }

  Lexer lexer_;
  std::shared_ptr<Tree> tree_;
  std::vector<Operand> operands_;
  std::vector<StackEntry> stack_;
};

// Pops the top child_count operands, in the order they were pushed, into the children list, so the
// node's children are its operands from left to right. Its depth is one more than its deepest
// child's, so a leaf has depth 1. A depth past kMaxTreeDepth throws before the node is stored.
std::uint32_t Parser::add_node(Rule rule, const Token* token, std::size_t child_count) {
  Tree& tree = *tree_;
  Node node{};
  node.rule = rule;
  if (token != nullptr) {
    node.has_token = true;
    node.token_type = token->type;
    node.token_begin = token->begin;
    node.token_end = token->end;
  }
  node.first_child = static_cast<std::uint32_t>(tree.children.size());
  node.child_count = static_cast<std::uint32_t>(child_count);
  std::uint32_t depth = 0;
  for (auto it = operands_.end() - static_cast<std::ptrdiff_t>(child_count); it != operands_.end();
       ++it) {
    tree.children.push_back(it->node);
    depth = std::max(depth, it->depth);
  }
  // This runs after the children are appended, because is_chain reads them from tree.children.
  node.chain = is_chain(tree, rule, tree.children.data() + node.first_child, child_count);
  operands_.resize(operands_.size() - child_count);
  if (++depth > kMaxTreeDepth) throw_too_deep();
  tree.nodes.push_back(node);
  const auto index = static_cast<std::uint32_t>(tree.nodes.size() - 1);
  operands_.push_back({index, depth});
  return index;
}

void Parser::push_leaf(Rule rule, const Token& token) {
  // Only these leaves keep their text span; true, false and None nodes are told apart by their
  // rule alone.
  const bool keeps_token = rule == Rule::cpp_var || rule == Rule::str_var ||
                           rule == Rule::string || rule == Rule::number;
  add_node(rule, keeps_token ? &token : nullptr, 0);
}

void Parser::reduce_top() {
  const StackEntry entry = stack_.back();
  stack_.pop_back();
  add_node(entry.rule, nullptr, entry.arity);
}

// Reduces waiting operators whose level is at or above `level`, and stops at any bracket. At an
// equal level a right-nesting operator stays, so "a or b or c" gives logical_or(a, logical_or(b,
// c)). By contrast, the second "-" of "1 - 2 - 3" reduces sub(1, 2) first and gives sub(sub(1, 2),
// 3).
void Parser::reduce_while_tighter(std::uint8_t level) {
  while (!stack_.empty() && stack_.back().frame == Frame::Operator) {
    const std::uint8_t top = stack_.back().level;
    if (top < level || (top == level && nests_right(level))) break;
    reduce_top();
  }
}

// Completes every pending operator down to the innermost open bracket and
// returns that bracket, or nullptr when none is open.
StackEntry* Parser::reduce_to_bracket() {
  while (!stack_.empty() && stack_.back().frame == Frame::Operator) reduce_top();
  return stack_.empty() ? nullptr : &stack_.back();
}

// An empty "f()" or "[]" gets an arguments node with no children. Otherwise every operand above
// the bracket's base becomes a child of one arguments_list. The list then becomes the single child
// of a function node that carries the call's NAME, or of an array node.
void Parser::close_arguments(const StackEntry& bracket, bool empty) {
  if (empty) {
    add_node(Rule::arguments, nullptr, 0);
  } else {
    add_node(Rule::arguments_list, nullptr, operands_.size() - bracket.base);
  }
  if (bracket.frame == Frame::Call) {
    add_node(Rule::function, &bracket.token, 1);
  } else {
    add_node(Rule::array, nullptr, 1);
  }
}

// The context always holds what the previous token allows, starting where a whole condition may
// begin. A token that the lexer offered but that no branch takes is reported against the terminals
// of that context.
TreePtr Parser::run() {
  LexContext context = LexContext::Condition;
  for (;;) {
    const Token token = lexer_.next(context);
    switch (context) {
      case LexContext::Operand:
      case LexContext::Condition:
      case LexContext::CallArguments:
      case LexContext::ListElements:
        switch (token.type) {
          case Terminal::NAME:
            push_leaf(Rule::cpp_var, token);
            // A NAME may still turn into a call, so it skips the shared AfterOperand step and
            // waits in AfterName.
            context = LexContext::AfterName;
            continue;
          case Terminal::NUMBER: push_leaf(Rule::number, token); break;
          case Terminal::ESCAPED_STRING_SINGLE:
          case Terminal::ESCAPED_STRING_BACKTICKS: push_leaf(Rule::str_var, token); break;
          case Terminal::ESCAPED_STRING_DOUBLE: push_leaf(Rule::string, token); break;
          case Terminal::TRUE: push_leaf(Rule::true_, token); break;
          case Terminal::FALSE: push_leaf(Rule::false_, token); break;
          case Terminal::NONE: push_leaf(Rule::null, token); break;
          case Terminal::LPAR:
            // A group only delimits: no node is made for it, and closing it leaves its inner
            // operand as it is.
            stack_.push_back({Frame::Group, Rule::arguments, 0, 0, token, 0});
            context = LexContext::Condition;
            continue;
          case Terminal::LSQB:
            stack_.push_back({Frame::List, Rule::arguments, 0, 0, token,
                              static_cast<std::uint32_t>(operands_.size())});
            context = LexContext::ListElements;
            continue;
          case Terminal::PLUS:
          case Terminal::MINUS:
            stack_.push_back({Frame::Operator,
                              token.type == Terminal::PLUS ? Rule::atom_pos : Rule::atom_neg,
                              kSign, 1, token, 0});
            context = LexContext::Operand;
            continue;
          case Terminal::NOT:
            stack_.push_back({Frame::Operator, Rule::atom_not, kNot, 1, token, 0});
            context = LexContext::Condition;
            continue;
          // Reaching here means nothing was pushed since the bracket opened, so stack_.back() is
          // that bracket and its list is empty.
          case Terminal::RPAR:  // only offered right after a call's "("
          case Terminal::RSQB: {  // only offered right after "["
            const StackEntry bracket = stack_.back();
            stack_.pop_back();
            close_arguments(bracket, true);
            break;
          }
          default: unexpected(token, context);
        }
        context = LexContext::AfterOperand;
        continue;

      case LexContext::AfterInfixNot:
        if (token.type != Terminal::IN) unexpected(token, context);
        // "not in" ranks as a comparison. Tighter operators such as sums are reduced first, while
        // an earlier comparison keeps waiting because comparisons nest right.
        reduce_while_tighter(kComparison);
        stack_.push_back({Frame::Operator, Rule::within_not_in, kComparison, 2, token, 0});
        context = LexContext::Operand;
        continue;

      case LexContext::AfterOperand:
      case LexContext::AfterName:
        break;
    }

    switch (token.type) {
      case Terminal::LPAR: {  // only offered after a NAME: a call
        // The NAME was just pushed as a variable; it becomes the call's name.
        const Node variable = tree_->nodes.back();
        tree_->nodes.pop_back();
        operands_.pop_back();
        const Token name{Terminal::NAME, variable.token_begin, variable.token_end};
        stack_.push_back({Frame::Call, Rule::function, 0, 0, name,
                          static_cast<std::uint32_t>(operands_.size())});
        context = LexContext::CallArguments;
        continue;
      }
      case Terminal::NOT:
        context = LexContext::AfterInfixNot;
        continue;
      case Terminal::IF:
        // Everything tighter than a conditional is finished into the value part; the IfCondition
        // bracket then collects the condition up to "else".
        reduce_while_tighter(kConditional);
        stack_.push_back({Frame::IfCondition, Rule::conditional, 0, 0, token, 0});
        context = LexContext::Condition;
        continue;
      case Terminal::ELSE: {
        StackEntry* bracket = reduce_to_bracket();
        if (bracket == nullptr || bracket->frame != Frame::IfCondition) unexpected(token, context);
        *bracket = {Frame::Operator, Rule::conditional, kConditional, 3, token, 0};
        context = LexContext::Condition;
        continue;
      }
      case Terminal::COMMA: {
        StackEntry* bracket = reduce_to_bracket();
        // A comma only finishes the element before it; elements gather on the operand stack until
        // the closing bracket counts them from base.
        if (bracket == nullptr || (bracket->frame != Frame::Call && bracket->frame != Frame::List)) {
          unexpected(token, context);
        }
        context = LexContext::Condition;
        continue;
      }
      case Terminal::RPAR:
      case Terminal::RSQB: {
        StackEntry* bracket = reduce_to_bracket();
        // ")" closes a group or a call, and "]" closes only a list. An IfCondition still open
        // inside, as in "(a if b)", makes the close unexpected.
        const bool fits = bracket != nullptr &&
                          (token.type == Terminal::RSQB
                               ? bracket->frame == Frame::List
                               : bracket->frame == Frame::Group || bracket->frame == Frame::Call);
        if (!fits) unexpected(token, context);
        const StackEntry closed = *bracket;
        stack_.pop_back();
        if (closed.frame != Frame::Group) close_arguments(closed, false);
        context = LexContext::AfterOperand;
        continue;
      }
      case Terminal::END: {
        // Any bracket still open at the end, including an "if" without its "else", is an error;
        // otherwise the root is the top operand.
        if (reduce_to_bracket() != nullptr) unexpected(token, context);
        tree_->depth = operands_.back().depth;
        return tree_;
      }
      default: {
        const BinaryOperator op = binary_operator(token.type);
        reduce_while_tighter(op.level);
        stack_.push_back({Frame::Operator, op.rule, op.level, 2, token, 0});
        context = op.next;
        continue;
      }
    }
  }
}

}  // namespace

TreePtr parse(TextView formula) { return Parser(formula).run(); }

}  // namespace expr::syntax
