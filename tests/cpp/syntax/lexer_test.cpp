/*
 * Drives Lexer::next one token at a time, passing a LexContext that says what may stand at the
 * position. The same letters read as a keyword only where the context admits one and otherwise as
 * a NAME. Text the context rejects raises SyntaxError: UnexpectedToken with the token the whole
 * language would read there, or UnexpectedCharacters when no token matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.hpp"

namespace expr::syntax {
namespace {

// end is the exclusive offset, in UTF-32 characters, at which the expected token stops.
struct LexCase {
  LexContext context;
  const char32_t* text;
  Terminal type;
  std::uint32_t end;
};

// The same text reads differently depending on what may stand there.
TEST(Lexer, ReadsEachTokenInItsContext) {
  const LexCase cases[] = {
      {LexContext::Condition, U"not x", Terminal::NOT, 3},
      {LexContext::Operand, U"not x", Terminal::NAME, 3},
      {LexContext::Condition, U"notional", Terminal::NAME, 8},
      {LexContext::Operand, U"True", Terminal::TRUE, 4},
      {LexContext::Operand, U"True1", Terminal::NAME, 5},
      {LexContext::Condition, U"if", Terminal::NAME, 2},
      {LexContext::Condition, U"in", Terminal::NAME, 2},
      {LexContext::AfterOperand, U"orb", Terminal::OR, 2},
      {LexContext::AfterOperand, U"iffy", Terminal::IF, 2},
      {LexContext::AfterOperand, U"notin", Terminal::NOT, 3},
      {LexContext::AfterInfixNot, U"inx", Terminal::IN, 2},
      {LexContext::AfterOperand, U"<=3", Terminal::LESS_EQUAL, 2},
      {LexContext::AfterOperand, U"//2", Terminal::SLASH_SLASH, 2},
      {LexContext::AfterName, U"(", Terminal::LPAR, 1},
      {LexContext::CallArguments, U")", Terminal::RPAR, 1},
      {LexContext::ListElements, U"]", Terminal::RSQB, 1},
      {LexContext::Operand, U"1.5e", Terminal::NUMBER, 3},
      {LexContext::Operand, U"1.e+2x", Terminal::NUMBER, 5},
      {LexContext::Operand, U"12e3.5", Terminal::NUMBER, 4},
      {LexContext::Operand, U".5E-1", Terminal::NUMBER, 5},
      {LexContext::Operand, U"'a\\\\\\'b' c", Terminal::ESCAPED_STRING_SINGLE, 8},
      {LexContext::Operand, U"`a'b` c", Terminal::ESCAPED_STRING_BACKTICKS, 5},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(text_to_utf8(c.text));
    Lexer lexer(c.text);
    const Token token = lexer.next(c.context);
    EXPECT_EQ(token.type, c.type);
    EXPECT_EQ(token.begin, 0u);
    EXPECT_EQ(token.end, c.end);
  }
}

// type is compared only when kind is UnexpectedToken.
struct FailCase {
  LexContext context;
  std::u32string_view text;
  ErrorKind kind;
  Terminal type;
};

// Off-context text is resolved against the whole language.
TEST(Lexer, ReportsOffContextTextAsTokenOrCharacter) {
  // Each text opens with two spaces, so the error's token must begin at 2, after the skipped
  // blanks. "=", "!" and "." on their own, an unclosed string and NUL match no token at all.
  const FailCase cases[] = {
      {LexContext::AfterOperand, U"  b", ErrorKind::UnexpectedToken, Terminal::NAME},
      {LexContext::AfterOperand, U"  True", ErrorKind::UnexpectedToken, Terminal::TRUE},
      {LexContext::AfterOperand, U"  (", ErrorKind::UnexpectedToken, Terminal::LPAR},
      {LexContext::AfterInfixNot, U"  or", ErrorKind::UnexpectedToken, Terminal::OR},
      {LexContext::Operand, U"  )", ErrorKind::UnexpectedToken, Terminal::RPAR},
      {LexContext::Condition, U"  ]", ErrorKind::UnexpectedToken, Terminal::RSQB},
      {LexContext::Operand, U"  *", ErrorKind::UnexpectedToken, Terminal::STAR},
      {LexContext::AfterOperand, U"  =", ErrorKind::UnexpectedCharacters, Terminal::END},
      {LexContext::AfterOperand, U"  !", ErrorKind::UnexpectedCharacters, Terminal::END},
      {LexContext::Operand, U"  .", ErrorKind::UnexpectedCharacters, Terminal::END},
      {LexContext::Operand, U"  \"open", ErrorKind::UnexpectedCharacters, Terminal::END},
      {LexContext::Operand, std::u32string_view(U"  \0", 3), ErrorKind::UnexpectedCharacters,
       Terminal::END},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(text_to_utf8(c.text));
    Lexer lexer(c.text);
    try {
      lexer.next(c.context);
      ADD_FAILURE() << "read a token";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.token().begin, 2u);
      if (c.kind == ErrorKind::UnexpectedToken) {
        EXPECT_EQ(e.token().type, c.type);
      }
    }
  }
}

// END takes the begin of the last token read: 4, where "+" starts, not 7, the length of the text.
TEST(Lexer, EndOfTextSitsAtTheLastToken) {
  Lexer lexer(U"ab  +  ");
  EXPECT_EQ(lexer.next(LexContext::Condition).type, Terminal::NAME);
  EXPECT_EQ(lexer.next(LexContext::AfterName).type, Terminal::PLUS);
  const Token end = lexer.next(LexContext::Operand);
  EXPECT_EQ(end.type, Terminal::END);
  EXPECT_EQ(end.begin, 4u);
}

}  // namespace
}  // namespace expr::syntax
