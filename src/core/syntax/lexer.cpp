/*
 * Splits a one-line expression into tokens on demand, with the parser passing the context it is in
 * to next(). In operand contexts, read_operand accepts names, numbers, quoted texts, the constant
 * keywords, unary signs and openers. After an operand, read_after_operand accepts the operators
 * and closers of kAfterOperand. When the context has no match, read_any reads the text against the
 * whole language, so the error can name the token it found, and candidates lists what the context
 * expected. pos_ moves past each token, and last_begin_ and last_end_ give END the span of the
 * last token read.
 */
#include "syntax/lexer.hpp"

#include <array>
#include <utility>

namespace expr::syntax {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// Words use ASCII letters, digits and underscore only, and start with a letter or an underscore.
bool is_word_start(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
}
bool is_word_char(char32_t c) { return is_word_start(c) || is_digit(c); }

struct Literal {
  std::u32string_view text;
  Terminal type;
};

// Literals that may follow an operand, longest first so that "<=" wins over
// "<" and "//" over "/".
constexpr std::array<Literal, 22> kAfterOperand = {{
    {U"else", Terminal::ELSE},      {U"and", Terminal::AND},
    {U"not", Terminal::NOT},        {U"==", Terminal::EQUAL_EQUAL},
    {U"!=", Terminal::NOT_EQUAL},   {U"<=", Terminal::LESS_EQUAL},
    {U">=", Terminal::GREATER_EQUAL}, {U"//", Terminal::SLASH_SLASH},
    {U"if", Terminal::IF},          {U"or", Terminal::OR},
    {U"in", Terminal::IN},          {U"<", Terminal::LESS_THAN},
    {U">", Terminal::GREATER_THAN}, {U"+", Terminal::PLUS},
    {U"-", Terminal::MINUS},        {U"*", Terminal::STAR},
    {U"/", Terminal::SLASH},        {U"%", Terminal::PERCENT},
    {U",", Terminal::COMMA},        {U")", Terminal::RPAR},
    {U"]", Terminal::RSQB},         {U"(", Terminal::LPAR},
}};

// Every terminal spelled by a fixed text, longest first; what the language as
// a whole recognises when the current context has no candidate.
constexpr std::array<Literal, 17> kPunctuation = {{
    {U"==", Terminal::EQUAL_EQUAL}, {U"!=", Terminal::NOT_EQUAL},
    {U"<=", Terminal::LESS_EQUAL},  {U">=", Terminal::GREATER_EQUAL},
    {U"//", Terminal::SLASH_SLASH}, {U"<", Terminal::LESS_THAN},
    {U">", Terminal::GREATER_THAN}, {U"+", Terminal::PLUS},
    {U"-", Terminal::MINUS},        {U"*", Terminal::STAR},
    {U"/", Terminal::SLASH},        {U"%", Terminal::PERCENT},
    {U"(", Terminal::LPAR},         {U")", Terminal::RPAR},
    {U"[", Terminal::LSQB},         {U"]", Terminal::RSQB},
    {U",", Terminal::COMMA},
}};

// Used by read_any alone; read_operand recognises True, False, None and not itself.
constexpr std::array<Literal, 9> kKeywords = {{
    {U"if", Terminal::IF},     {U"else", Terminal::ELSE}, {U"or", Terminal::OR},
    {U"and", Terminal::AND},   {U"not", Terminal::NOT},   {U"in", Terminal::IN},
    {U"True", Terminal::TRUE}, {U"False", Terminal::FALSE}, {U"None", Terminal::NONE},
}};

// The contexts in which a prefix not may begin an operand.
bool admits_not(LexContext context) {
  return context == LexContext::Condition || context == LexContext::CallArguments ||
         context == LexContext::ListElements;
}

// In these contexts next() reads through read_operand.
bool is_operand_context(LexContext context) {
  return context == LexContext::Operand || admits_not(context);
}

// The default covers the double quote, the only other quote that read_extended passes on.
Terminal quoted_terminal(char32_t quote) {
  switch (quote) {
    case U'\'': return Terminal::ESCAPED_STRING_SINGLE;
    case U'`': return Terminal::ESCAPED_STRING_BACKTICKS;
    default: return Terminal::ESCAPED_STRING_DOUBLE;
  }
}

// Wraps text in single quotes, backslash-escaping quotes and backslashes: a'b becomes 'a\'b'.
std::string quoted_repr(TextView text) {
  std::string out = "'";
  for (char32_t c : text) {
    if (c == U'\'' || c == U'\\') out += '\\';
    out += text_to_utf8(TextView(&c, 1));
  }
  return out + "'";
}

}  // namespace

// Lists the terminals a context expects, for error reports. After an operand the order is that of
// kAfterOperand.
std::vector<Terminal> Lexer::candidates(LexContext context) {
  // After an infix not, only in may follow.
  if (context == LexContext::AfterInfixNot) return {Terminal::IN};
  std::vector<Terminal> out;
  if (is_operand_context(context)) {
    out = {Terminal::NAME,  Terminal::NUMBER, Terminal::ESCAPED_STRING_SINGLE,
           Terminal::ESCAPED_STRING_BACKTICKS, Terminal::ESCAPED_STRING_DOUBLE,
           Terminal::TRUE,  Terminal::FALSE,  Terminal::NONE,
           Terminal::LPAR,  Terminal::LSQB,   Terminal::PLUS, Terminal::MINUS};
    if (admits_not(context)) out.push_back(Terminal::NOT);
    if (context == LexContext::CallArguments) out.push_back(Terminal::RPAR);
    if (context == LexContext::ListElements) out.push_back(Terminal::RSQB);
    return out;
  }
  for (const Literal& literal : kAfterOperand) {
    // A "(" after an operand is a call, allowed only directly after a name.
    if (literal.type != Terminal::LPAR || context == LexContext::AfterName) {
      out.push_back(literal.type);
    }
  }
  return out;
}

bool Lexer::match_literal(std::u32string_view literal) const {
  // substr stops at the end of the text, so a literal running past it compares unequal.
  return text_.substr(pos_, literal.size()) == literal;
}

// Expects text_[pos_] to be a word start and returns the end of the word.
std::uint32_t Lexer::scan_word() const {
  std::uint32_t end = pos_ + 1;
  while (end < text_.size() && is_word_char(text_[end])) ++end;
  return end;
}

// Returns the end of the number at pos_, or 0 if none starts there. Since a number's end always
// lies past pos_, 0 cannot be a real end. Examples: "5." spans two characters, ".5" is a number,
// "1e" ends after the 1, and "1.5e+3x" ends before the x.
std::uint32_t Lexer::scan_number() const {
  const auto n = static_cast<std::uint32_t>(text_.size());
  auto digits = [&](std::uint32_t i) {
    while (i < n && is_digit(text_[i])) ++i;
    return i;
  };
  // An exponent counts only when digits follow it: "1e" is the number 1.
  auto exponent = [&](std::uint32_t i) {
    if (i >= n || (text_[i] != U'e' && text_[i] != U'E')) return i;
    std::uint32_t j = i + 1;
    if (j < n && (text_[j] == U'+' || text_[j] == U'-')) ++j;
    if (j >= n || !is_digit(text_[j])) return i;
    return digits(j);
  };
  std::uint32_t i = pos_;
  if (is_digit(text_[i])) {
    i = digits(i);
    if (i < n && text_[i] == U'.') i = digits(i + 1);
    return exponent(i);
  }
  if (text_[i] == U'.' && i + 1 < n && is_digit(text_[i + 1])) {
    return exponent(digits(i + 1));
  }
  return 0;
}

// A quoted text ends at the first quote preceded by an even number of
// backslashes; it never spans a line feed.
std::uint32_t Lexer::scan_quoted() const {
  const char32_t quote = text_[pos_];
  std::uint32_t backslashes = 0;
  for (std::uint32_t i = pos_ + 1; i < text_.size(); ++i) {
    const char32_t c = text_[i];
    // An unterminated text returns 0, so read_extended reports no match for it.
    if (c == U'\n') return 0;
    // Example: in 'x\\' the final quote follows two backslashes, an even count, so it closes the
    // text.
    if (c == quote && backslashes % 2 == 0) return i + 1;
    backslashes = c == U'\\' ? backslashes + 1 : 0;
  }
  return 0;
}

// Names, numbers and quoted texts extend alike in every context; a word comes
// back as NAME, for the caller to tell keywords from names.
bool Lexer::read_extended(Token& token) const {
  // Words are tried before numbers, so "e5" is a name, and numbers before quotes.
  const char32_t c = text_[pos_];
  std::uint32_t end = 0;
  if (is_word_start(c)) {
    token = {Terminal::NAME, pos_, scan_word()};
  } else if ((end = scan_number()) != 0) {
    token = {Terminal::NUMBER, pos_, end};
  } else if ((c == U'\'' || c == U'`' || c == U'"') && (end = scan_quoted()) != 0) {
    token = {quoted_terminal(c), pos_, end};
  } else {
    return false;
  }
  return true;
}

bool Lexer::read_operand(LexContext context, Token& token) const {
  if (read_extended(token)) {
    if (token.type == Terminal::NAME) {
      const TextView word = text_.substr(token.begin, token.end - token.begin);
      if (word == U"True") token.type = Terminal::TRUE;
      else if (word == U"False") token.type = Terminal::FALSE;
      else if (word == U"None") token.type = Terminal::NONE;
      else if (word == U"not" && admits_not(context)) token.type = Terminal::NOT;
    }
    return true;
  }
  const char32_t c = text_[pos_];
  Terminal type;
  switch (c) {
    case U'(': type = Terminal::LPAR; break;
    case U'[': type = Terminal::LSQB; break;
    case U'+': type = Terminal::PLUS; break;
    case U'-': type = Terminal::MINUS; break;
    // In operand position, ")" and "]" only close empty calls and lists, such as "f()" or "[]".
    case U')':
      if (context != LexContext::CallArguments) return false;
      type = Terminal::RPAR;
      break;
    case U']':
      if (context != LexContext::ListElements) return false;
      type = Terminal::RSQB;
      break;
    default: return false;
  }
  token = {type, pos_, pos_ + 1};
  return true;
}

bool Lexer::read_after_operand(LexContext context, Token& token) const {
  if (context == LexContext::AfterInfixNot) {
    if (!match_literal(U"in")) return false;
    token = {Terminal::IN, pos_, pos_ + 2};
    return true;
  }
  // kAfterOperand is ordered longest first, so "<=" is taken before "<".
  for (const Literal& literal : kAfterOperand) {
    if (literal.type == Terminal::LPAR && context != LexContext::AfterName) continue;
    if (match_literal(literal.text)) {
      token = {literal.type, pos_, pos_ + static_cast<std::uint32_t>(literal.text.size())};
      return true;
    }
  }
  return false;
}

bool Lexer::read_any(Token& token) const {
  if (read_extended(token)) {
    if (token.type == Terminal::NAME) {
      const TextView word = text_.substr(token.begin, token.end - token.begin);
      for (const Literal& keyword : kKeywords) {
        // The whole word must equal a keyword for its type to change; any other word stays a NAME.
        if (word == keyword.text) token.type = keyword.type;
      }
    }
    return true;
  }
  for (const Literal& literal : kPunctuation) {
    if (match_literal(literal.text)) {
      token = {literal.type, pos_, pos_ + static_cast<std::uint32_t>(literal.text.size())};
      return true;
    }
  }
  return false;
}

// Skips spaces and tabs only. At the end of the text it returns END with the last token's span.
Token Lexer::next(LexContext context) {
  while (pos_ < text_.size() && (text_[pos_] == U' ' || text_[pos_] == U'\t')) ++pos_;
  if (pos_ >= text_.size()) return {Terminal::END, last_begin_, last_end_};

  Token token{};
  const bool found = is_operand_context(context) ? read_operand(context, token)
                                                  : read_after_operand(context, token);
  if (!found) {
    // fail_unexpected_token always throws, so the message below is built only when nothing in the
    // language matches at pos_.
    if (read_any(token)) fail_unexpected_token(token, candidates(context));
    std::string message = "No terminal matches " + quoted_repr(text_.substr(pos_, 1)) +
                          " in the current parser context, at line 1 col " +
                          std::to_string(pos_ + 1);
    throw SyntaxError(ErrorKind::UnexpectedCharacters, std::move(message),
                      Token{Terminal::END, pos_, pos_ + 1}, candidates(context));
  }
  // The position and the last span change only after a token has been read.
  pos_ = token.end;
  last_begin_ = token.begin;
  last_end_ = token.end;
  return token;
}

std::string Lexer::token_repr_text(const Token& token) const {
  // END shows as an empty quoted text.
  if (token.type == Terminal::END) return "''";
  return quoted_repr(text_.substr(token.begin, token.end - token.begin));
}

void Lexer::fail_unexpected_token(const Token& token, std::vector<Terminal> expected) const {
  std::string message = "Unexpected token Token('" + std::string(terminal_name(token.type)) +
                        "', " + token_repr_text(token) +
                        ") at line 1, column " + std::to_string(token.begin + 1) + ".";
  throw SyntaxError(ErrorKind::UnexpectedToken, std::move(message), token, std::move(expected));
}

}  // namespace expr::syntax
