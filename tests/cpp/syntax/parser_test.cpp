/*
 * Checks parse by printing each tree with to_compact_string as rule(children) and comparing the
 * result. The cases fix precedence and grouping: or, and, comparisons and in chain to the right,
 * arithmetic chains to the left, and the conditional binds loosest. A failure must be a
 * SyntaxError with a kind and a one-based column, plus the terminal's name for token errors. Trees
 * deeper than kMaxTreeDepth raise a Recursion error.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/error.hpp"
#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"

namespace expr::syntax {
namespace {

std::string parsed(const char* formula) {
  return to_compact_string(*parse(utf8_to_text(formula)));
}

struct TreeCase {
  const char* formula;
  const char* tree;
};

TEST(Parser, BuildsTheTreeOfEachConstruct) {
  // Parentheses add no node, so "((x))" is just cpp_var(x). Where an operand is due, or, in and
  // not are ordinary names. After an operand, a keyword is split off a longer word, so "x iffy
  // else z" reads IF and then the name fy. Numbers keep their spelling, such as 007 and 1. Single
  // quotes and backticks give str_var, while double quotes give string.
  const TreeCase cases[] = {
      {"X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]",
       "add(add(add(add(add(cpp_var(X), cpp_var(Y)), number(1)), atom_neg(cpp_var(X))), "
       "function(cast_float, arguments_list(cpp_var(X), number(0)))), "
       "array(arguments_list(number(1), number(2))))"},
      {"1 == 1 == 2", "comparison_equal(number(1), comparison_equal(number(1), number(2)))"},
      {"a and b or c and d",
       "logical_or(logical_and(cpp_var(a), cpp_var(b)), logical_and(cpp_var(c), cpp_var(d)))"},
      {"a or b and c or d",
       "logical_or(cpp_var(a), logical_or(logical_and(cpp_var(b), cpp_var(c)), cpp_var(d)))"},
      {"a if b else c if d else e",
       "conditional(cpp_var(a), cpp_var(b), conditional(cpp_var(c), cpp_var(d), cpp_var(e)))"},
      {"a if b if c else d else e",
       "conditional(cpp_var(a), conditional(cpp_var(b), cpp_var(c), cpp_var(d)), cpp_var(e))"},
      {"a or b if c else d",
       "conditional(logical_or(cpp_var(a), cpp_var(b)), cpp_var(c), cpp_var(d))"},
      {"a not in b in c", "within_not_in(cpp_var(a), within_in(cpp_var(b), cpp_var(c)))"},
      {"not a in b", "atom_not(within_in(cpp_var(a), cpp_var(b)))"},
      {"not a and b", "logical_and(atom_not(cpp_var(a)), cpp_var(b))"},
      {"a < b == c", "comparison_less_than(cpp_var(a), comparison_equal(cpp_var(b), cpp_var(c)))"},
      {"1 - 2 - 3", "sub(sub(number(1), number(2)), number(3))"},
      {"8 / 4 // 2 % 3", "mod(floor_div(div(number(8), number(4)), number(2)), number(3))"},
      {"-x * y", "mul(atom_neg(cpp_var(x)), cpp_var(y))"},
      {"1--1", "sub(number(1), atom_neg(number(1)))"},
      {"1++1", "add(number(1), atom_pos(number(1)))"},
      {"((x))", "cpp_var(x)"},
      {"[]", "array(arguments())"},
      {"f( )", "function(f, arguments())"},
      {"f (1)", "function(f, arguments_list(number(1)))"},
      {"[not 3]", "array(arguments_list(atom_not(number(3))))"},
      {"True1 + iff + _x + inf", "add(add(add(cpp_var(True1), cpp_var(iff)), cpp_var(_x)), cpp_var(inf))"},
      {"[True, False, None]", "array(arguments_list(true(), false(), null()))"},
      {"'True' + `b c` + \"s\"", "add(add(str_var('True'), str_var(`b c`)), string(\"s\"))"},
      {"or", "cpp_var(or)"},
      {"a == in", "comparison_equal(cpp_var(a), cpp_var(in))"},
      {"1 + not", "add(number(1), cpp_var(not))"},
      {"a orb", "logical_or(cpp_var(a), cpp_var(b))"},
      {"a notin b", "within_not_in(cpp_var(a), cpp_var(b))"},
      {"1and 2", "logical_and(number(1), number(2))"},
      {"x iffy else z", "conditional(cpp_var(x), cpp_var(fy), cpp_var(z))"},
      {"1. + .5 + 1.e2 + 1E+5 + 007 + 2.5e-3",
       "add(add(add(add(add(number(1.), number(.5)), number(1.e2)), number(1E+5)), number(007)), "
       "number(2.5e-3))"},
      {"'a\\'b'", "str_var('a\\'b')"},
      {"'x\\\\' + y", "add(str_var('x\\\\'), cpp_var(y))"},
      {"'say \"hi\"'", "str_var('say \"hi\"')"},
      {"\t x\t+  y ", "add(cpp_var(x), cpp_var(y))"},
      {"2 if 1 < sum([1,2]) in [1,True] else 3",
       "conditional(number(2), comparison_less_than(number(1), within_in(function(sum, "
       "arguments_list(array(arguments_list(number(1), number(2))))), "
       "array(arguments_list(number(1), true())))), number(3))"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(parsed(c.formula), c.tree);
  }
}

// column is one-based: the error token's begin plus one, as the loop checks.
struct ErrorCase {
  const char* formula;
  ErrorKind kind;
  const char* token;  // terminal name of the offending token; "" for characters
  std::uint32_t column;
};

TEST(Parser, RejectsTextsOutsideTheLanguage) {
  // An error at the end of the text is reported at the last token's begin. So "x if y" points at
  // y, column 6, and empty or blank text points at column 1. In "[-not 3]" the not after the minus
  // is a name, so 3 is the unexpected token. "1e" reads as the number 1 followed by the name e.
  const ErrorCase cases[] = {
      {"2 ** 3", ErrorKind::UnexpectedToken, "STAR", 4},
      {"[1, 2,]", ErrorKind::UnexpectedToken, "RSQB", 7},
      {"f(1,)", ErrorKind::UnexpectedToken, "RPAR", 5},
      {"[1,,2]", ErrorKind::UnexpectedToken, "COMMA", 4},
      {"[1,2[]]", ErrorKind::UnexpectedToken, "LSQB", 5},
      {"'f'(1)", ErrorKind::UnexpectedToken, "LPAR", 4},
      {"True(1)", ErrorKind::UnexpectedToken, "LPAR", 5},
      {"f(x)(y)", ErrorKind::UnexpectedToken, "LPAR", 5},
      {"1 2", ErrorKind::UnexpectedToken, "NUMBER", 3},
      {"\"a\" \"b\"", ErrorKind::UnexpectedToken, "ESCAPED_STRING_DOUBLE", 5},
      {"x if y", ErrorKind::UnexpectedToken, "$END", 6},
      {"(1", ErrorKind::UnexpectedToken, "$END", 2},
      {"x + y +", ErrorKind::UnexpectedToken, "$END", 7},
      {"", ErrorKind::UnexpectedToken, "$END", 1},
      {"   ", ErrorKind::UnexpectedToken, "$END", 1},
      {"[-not 3]", ErrorKind::UnexpectedToken, "NUMBER", 7},
      {"a not b", ErrorKind::UnexpectedToken, "NAME", 7},
      {"1e", ErrorKind::UnexpectedToken, "NAME", 2},
      {"1_000", ErrorKind::UnexpectedToken, "NAME", 2},
      {"0x1F", ErrorKind::UnexpectedToken, "NAME", 2},
      {"a else b", ErrorKind::UnexpectedToken, "ELSE", 3},
      {"(a, b)", ErrorKind::UnexpectedToken, "COMMA", 3},
      {"(a if b)", ErrorKind::UnexpectedToken, "RPAR", 8},
      {"a ]", ErrorKind::UnexpectedToken, "RSQB", 3},
      {"x.y", ErrorKind::UnexpectedCharacters, "", 2},
      {"a ; b", ErrorKind::UnexpectedCharacters, "", 3},
      {"a = b", ErrorKind::UnexpectedCharacters, "", 3},
      {"a\nb", ErrorKind::UnexpectedCharacters, "", 2},
      {"'a\nb'", ErrorKind::UnexpectedCharacters, "", 1},
      {"x\r", ErrorKind::UnexpectedCharacters, "", 2},
      {"'abc", ErrorKind::UnexpectedCharacters, "", 1},
      {"a ? b", ErrorKind::UnexpectedCharacters, "", 3},
      {"\xc3\xa9", ErrorKind::UnexpectedCharacters, "", 1},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.formula);
    try {
      parse(utf8_to_text(c.formula));
      ADD_FAILURE() << "parsed";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.token().begin + 1, c.column);
      if (c.kind == ErrorKind::UnexpectedToken) {
        EXPECT_EQ(terminal_name(e.token().type), c.token);
      }
    }
  }
}

// A carriage return and non-ASCII letters stay in a quoted token, though both are refused outside
// quotes. token_text of the root returns the string with its quotes.
TEST(Parser, KeepsNonAsciiInsideQuotes) {
  const TreePtr tree = parse(U"\"d\u00e9j\u00e0 \r vu\"");
  EXPECT_EQ(tree->token_text(tree->node(tree->root())), U"\"d\u00e9j\u00e0 \r vu\"");
}

TEST(Parser, DeepNestingGivesATreeOrARecursionError) {
  const std::size_t n = 300000;
  // 300000 pairs of parentheses are accepted because they add no node, so the tree is a single
  // number however deep the nesting.
  const std::string brackets = std::string(n, '(') + "1" + std::string(n, ')');
  EXPECT_EQ(parsed(brackets.c_str()), "number(1)");

  // Each chain builds a tree far deeper than the bound. They cover unary minus, nested lists,
  // left-nested +, right-nested or, not, nested calls and conditionals, and each must end in a
  // Recursion error.
  const std::string chains[] = {
      std::string(n, '-') + "1",
      std::string(n, '[') + std::string(n, ']'),
      [&] { std::string s = "x"; for (std::size_t i = 0; i < n; ++i) s += "+x"; return s; }(),
      [&] { std::string s = "x"; for (std::size_t i = 0; i < n; ++i) s += " or x"; return s; }(),
      [&] { std::string s; for (std::size_t i = 0; i < n; ++i) s += "not "; return s + "x"; }(),
      [&] { std::string s; for (std::size_t i = 0; i < n; ++i) s += "f("; return s + std::string(n, ')'); }(),
      [&] { std::string s = "x"; for (std::size_t i = 0; i < n; ++i) s += " if x else x"; return s; }(),
  };
  for (const std::string& formula : chains) {
    try {
      parse(utf8_to_text(formula));
      ADD_FAILURE() << "parsed a tree deeper than the bound";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Recursion);
    }
  }

  // With kMaxTreeDepth - 1 additions, the left-nested add chain is exactly kMaxTreeDepth nodes
  // deep. For example, one addition gives add(x, x), depth 2.
  std::string at_bound = "x";
  for (std::size_t i = 1; i < kMaxTreeDepth; ++i) at_bound += "+x";
  EXPECT_EQ(parse(utf8_to_text(at_bound))->depth, kMaxTreeDepth);
}

TEST(Tree, PreorderListsEveryNodeRootFirst) {
  const TreePtr tree = parse(U"f(x, [1]) + y");
  std::string listed;
  // preorder yields node indices, each parent before its children and the children from left to
  // right.
  for (std::uint32_t index : preorder(*tree)) {
    listed += std::string(rule_name(tree->node(index).rule)) + " ";
  }
  EXPECT_EQ(listed, "add function arguments_list cpp_var array arguments_list number cpp_var ");
}

}  // namespace
}  // namespace expr::syntax
