#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "syntax/tree.hpp"

namespace expr::syntax {

// What the parser can take at the current point; the lexer offers only those
// terminals, which is what makes keywords contextual. An operand position
// reads words as names unless they spell a keyword that may stand there;
// after an operand no name can follow, so keywords match as plain prefixes
// ("a orb" is "a or b").
enum class LexContext : std::uint8_t {
  Operand,           // after a comparison, "in", an arithmetic operator or a sign
  Condition,         // where a whole condition may begin: also "not"
  CallArguments,     // after the "(" of a call: a condition, or ")"
  ListElements,      // after "[": a condition, or "]"
  AfterOperand,      // after a literal, a quoted name, ")" or "]"
  AfterName,         // after a NAME: also "(" (a call)
  AfterInfixNot,     // after the "not" of "not in": only "in"
};

struct Token {
  Terminal type;
  std::uint32_t begin;  // code-point offsets into the formula
  std::uint32_t end;
};

// A formula outside the language. Carries what the binding needs to raise the
// grammar tool's own exceptions: the offending token (or character position),
// and the terminals that were acceptable there.
class SyntaxError : public Error {
 public:
  SyntaxError(ErrorKind kind, std::string message, Token token,
              std::vector<Terminal> expected)
      : Error(kind, std::move(message)), token_(token), expected_(std::move(expected)) {}

  // For UnexpectedCharacters only `begin` is meaningful.
  const Token& token() const noexcept { return token_; }
  const std::vector<Terminal>& expected() const noexcept { return expected_; }

 private:
  Token token_;
  std::vector<Terminal> expected_;
};

class Lexer {
 public:
  explicit Lexer(TextView text) : text_(text) {}

  // Reads the next token in `context`, skipping spaces and tabs. At the end of
  // the text returns END, which borrows the span of the last token read (0..0
  // when there was none) and has empty text.
  // A character where no candidate begins is resolved against every terminal
  // of the language: one that matches is an unexpected token, none an
  // unexpected character.
  Token next(LexContext context);

  // The terminals `context` offers, for error messages.
  static std::vector<Terminal> candidates(LexContext context);

  TextView text() const { return text_; }

  [[noreturn]] void fail_unexpected_token(const Token& token,
                                          std::vector<Terminal> expected) const;

 private:
  bool match_literal(std::u32string_view literal) const;
  std::uint32_t scan_word() const;
  std::uint32_t scan_number() const;  // 0 if no number starts here
  std::uint32_t scan_quoted() const;  // 0 if no closed quoted text starts here
  bool read_extended(Token& token) const;
  bool read_operand(LexContext context, Token& token) const;
  bool read_after_operand(LexContext context, Token& token) const;
  bool read_any(Token& token) const;
  std::string token_repr_text(const Token& token) const;

  TextView text_;
  std::uint32_t pos_ = 0;
  std::uint32_t last_begin_ = 0;
  std::uint32_t last_end_ = 0;
};

}  // namespace expr::syntax
