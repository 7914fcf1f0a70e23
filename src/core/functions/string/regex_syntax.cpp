/*
 * Translates a pattern written in Python's re syntax into the PCRE form that write_pcre produces,
 * and parses re.sub replacement templates against the result. A Tokenizer reads the pattern as
 * tokens, each either one character or a backslash with the character after it. Parser descends
 * recursively through them: parse_sub splits alternatives, parse reads the items of one branch,
 * and parse_set and parse_repeat handle sets and quantifiers. While it reads, Parser records each
 * group's width once the group closes, along with group names, flags and numeric conditional
 * references, and checks the references at the end. When a repeat has a large count, the tree is
 * kept so that count_forms and write_for_length can rewrite the pattern for each subject length.
 * Every syntax error goes through syntax_error, which throws ErrorKind::Regex with the position
 * and, when the pattern has several lines, the line and column.
 */
#include "functions/string/regex_syntax.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "functions/string/regex_tree.hpp"
#include "functions/string/unicode.hpp"

namespace expr::functions::strings {

namespace {

using namespace regex_parts;

// A new capturing group numbered at or above this bound raises "too many groups", and a numeric
// reference at or above it raises "invalid group reference".
constexpr std::uint64_t kMaxGroups = 1073741823u;  // re's MAXGROUPS
// depth_ is checked against this bound, so a pattern nested too deeply raises a Recursion error
// before the native stack can run out.
constexpr int kMaxNesting = int{limits::kRegexParensNestLimit};

std::string utf8(TextView t) { return text_to_utf8(t); }

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_octal(char32_t c) { return c >= U'0' && c <= U'7'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// An empty text is not decimal here, so "(?()...)" and "\g<>" never reach decimal() with no
// digits.
bool is_ascii_decimal(TextView t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char32_t c) { return is_digit(c); });
}

// int() of ASCII digits, saturating far above every bound re checks.
std::uint64_t decimal(TextView digits) {
  // The cap at 2^40 keeps v * 10 + 9 far inside uint64 whatever the number of digits, so
  // "99999999999999999999" gives 2^40 instead of wrapping, and that value still fails every bound
  // compared against it.
  std::uint64_t v = 0;
  for (char32_t d : digits) v = std::min<std::uint64_t>(v * 10 + (d - U'0'), std::uint64_t{1} << 40);
  return v;
}

// str(int(digits)), however long
std::string number_text(TextView digits) {
  // Leading zeros are stripped without converting, so "0042" gives "42", "000" gives "0", and a
  // very long number is quoted exactly in the message.
  const std::size_t first = digits.find_first_not_of(U'0');
  return first == TextView::npos ? "0" : utf8(digits.substr(first));
}

std::uint32_t octal_value(TextView digits) {
  // Callers pass at most three digits, so the value is at most 0777 (511), and those that must
  // check it compare it with 0377.
  std::uint32_t v = 0;
  for (char32_t d : digits) v = v * 8 + static_cast<std::uint32_t>(d - U'0');
  return v;
}

std::uint32_t hex_value(TextView digits) {
  std::uint32_t v = 0;
  // (h | 0x20) lowercases an ASCII letter: 'F' (0x46) becomes 'f' (0x66), which gives 15. Eight
  // digits at most fill exactly 32 bits.
  for (char32_t h : digits) v = v * 16 + static_cast<std::uint32_t>(h <= U'9' ? h - U'0' : (h | 0x20) - U'a' + 10);
  return v;
}

// Python's repr() of a text, as re's messages quote names.
std::string python_repr(TextView t) {
  // As in repr(), double quotes are used only when the text contains a single quote and no double
  // quote, so it's is quoted as "it's", while a text holding both kinds keeps single quotes and
  // escapes them.
  const bool doubled = t.find(U'\'') != TextView::npos && t.find(U'"') == TextView::npos;
  const char32_t quote = doubled ? U'"' : U'\'';
  Text out(1, quote);
  static const char* hex = "0123456789abcdef";
  for (char32_t c : t) {
    if (c == quote || c == U'\\') {
      out += U'\\';
      out += c;
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      out += U"\\r";
    } else if (c == U'\t') {
      out += U"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += U"\\x";
      out += static_cast<char32_t>(hex[c >> 4]);
      out += static_cast<char32_t>(hex[c & 15]);
    } else if (c >= 0xD800 && c < 0xE000) {
      out += U"\\u";
      for (int s = 12; s >= 0; s -= 4) out += static_cast<char32_t>(hex[(c >> s) & 15]);
    } else {
      out += c;
    }
  }
  out += quote;
  return utf8(out);
}

// When both operands are at most 2^62 the sum cannot wrap, and capping the result at 2^62 keeps it
// valid as an operand of the next call.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return std::min<std::uint64_t>(a + b, 1ull << 62); }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Zero returns early so that (1 << 62) / b never divides by zero. For example, a = 2^40 and b =
  // 2^30 give a limit of 2^32, which is less than a, so the product saturates at 2^62.
  if (a == 0 || b == 0) return 0;
  return a > (1ull << 62) / b ? 1ull << 62 : a * b;
}

// ---- flags ----

enum Flag : unsigned {
  // Each flag is a distinct bit, so sets of flags are joined with | and removed with & ~.
  kIgnoreCase = 1,
  kMultiline = 2,
  kDotAll = 4,
  kVerbose = 8,
  kAscii = 16,
  kUnicode = 32,
  kLocale = 64,
};
// At most one of these type flags is in force at once; combine and parse_flags keep that rule.
constexpr unsigned kTypeFlags = kAscii | kUnicode | kLocale;

// Only one-character tokens can be flags. A two-character escape token, or any other letter, gives
// 0, which means "not a flag".
unsigned flag_of(TextView t) {
  if (t.size() != 1) return 0;
  switch (t[0]) {
    case U'i': return kIgnoreCase;
    case U'm': return kMultiline;
    case U's': return kDotAll;
    case U'x': return kVerbose;
    case U'a': return kAscii;
    case U'u': return kUnicode;
    case U'L': return kLocale;
    default: return 0;
  }
}

// Scoped flags: a type flag replaces the type in force.
unsigned combine(unsigned flags, unsigned add, unsigned del) {
  // For example, flags = kAscii | kIgnoreCase with add = kUnicode clears kAscii and yields
  // kUnicode | kIgnoreCase. del is applied last, after add.
  if (add & kTypeFlags) flags &= ~kTypeFlags;
  return (flags | add) & ~del;
}

// ---- the reader: tokens are one character or a backslash and the next ----

class Tokenizer {
 public:
  // Priming the first token lets next() work at once. This can already throw if the text ends with
  // a lone backslash.
  explicit Tokenizer(TextView s) : s_(s) { advance(); }
  TextView next() const { return next_; }
  // Only a one-character token can equal c, so an escaped "\(" or "\|" never counts as syntax.
  bool next_is(char32_t c) const { return next_.size() == 1 && next_[0] == c; }
  bool match(char32_t c) {
    if (!next_is(c)) return false;
    advance();
    return true;
  }
  TextView get() {
    TextView t = next_;
    advance();
    return t;
  }
  // Up to n single-character tokens that satisfy `accepts`.
  template <class P>
  Text get_while(int n, P accepts) {
    Text out;
    // The loop stops at the first escape token, since its size is 2, so "\x4\x" reads only "4" as
    // a digit.
    for (int k = 0; k < n && next_.size() == 1 && accepts(next_[0]); ++k) out += get();
    return out;
  }
  // Reads tokens up to the terminator and consumes it. If the text ends before anything is read,
  // the error is "missing <name>". If it ends after some text, the error is "unterminated name",
  // pointing back at where the name began. An immediate terminator gives "missing <name>" at the
  // terminator. Escape tokens are kept whole.
  Text get_until(char32_t terminator, const std::string& name) {
    Text out;
    for (;;) {
      TextView c = get();
      if (c.empty()) {
        if (out.empty()) error("missing " + name);
        error("missing " + utf8(TextView(&terminator, 1)) + ", unterminated name", out.size());
      }
      if (c.size() == 1 && c[0] == terminator) {
        if (out.empty()) error("missing " + name, 1);
        break;
      }
      out += c;
    }
    return out;
  }
  // index_ is already past the look-ahead token, so subtracting its size gives the position of the
  // next unread token. After construction on "ab", index_ is 1 and next_ is "a", so tell() is 0.
  std::size_t tell() const { return index_ - next_.size(); }
  // Reading starts again at `index`, which re-reads that token into next_. parse_repeat uses this
  // to give back a brace that turned out to be a literal.
  void seek(std::size_t index) {
    index_ = index;
    advance();
  }
  [[noreturn]] void error(const std::string& message, std::size_t offset = 0) const {
    // The reported position is tell() minus `offset`, so offsets count backward from the next
    // unread token to the start of the text at fault.
    syntax_error(message, s_, tell() - offset);
  }
  void check_group_name(TextView name, std::size_t offset) const {
    // `offset` counts the characters read after the name, such as a closing '>', so that
    // name.size() + offset points at the first character of the name.
    if (!is_identifier(name)) error("bad character in group name " + python_repr(name), name.size() + offset);
  }

 private:
  void advance() {
    if (index_ >= s_.size()) {
      next_ = TextView();
      return;
    }
    // A backslash always takes the next character with it. A backslash at the very end raises an
    // error at its own position, s_.size() - 1.
    if (s_[index_] == U'\\') {
      if (index_ + 1 >= s_.size()) syntax_error("bad escape (end of pattern)", s_, s_.size() - 1);
      next_ = s_.substr(index_, 2);
      index_ += 2;
    } else {
      next_ = s_.substr(index_, 1);
      index_ += 1;
    }
  }

  TextView s_;
  TextView next_;
  std::size_t index_ = 0;
};

// Escape tokens have two characters and never match, so escaped punctuation stays literal.
bool is_one_of(TextView token, TextView chars) { return token.size() == 1 && chars.find(token[0]) != TextView::npos; }

// An escape inside or outside a set: a literal, a category or a position.
struct Escape {
  // `ch` is used for Literal, `set` for Category, `at` for Position and `group` for GroupRef. The
  // fields for the other kinds are left at their defaults.
  enum Kind { Literal, Category, Position, GroupRef };
  explicit Escape(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;
  Ranges set;
  At at = At::Beginning;
  std::int64_t group = 0;
};

}  // namespace

// The parsed pattern, kept where some count is large, to be written again for
// each length of subject (see regex_tree.hpp).
struct PatternTree {
  Seq seq;
  std::vector<std::optional<Width>> groups;  // their widths
  // These point into `seq`, and are collected only after seq has been moved into its final place,
  // so they stay valid for as long as the tree is kept unchanged.
  std::vector<const Node*> large;            // the repeats with large counts
};

namespace {

// Counts reserved capacity rather than size, and recurses into the nested sequences. Each Node's
// own size is covered by the capacity of the sequence that holds it.
std::size_t seq_bytes(const Seq& seq) {
  std::size_t bytes = seq.capacity() * sizeof(Node);
  for (const Node& n : seq) {
    bytes += n.set.capacity() * sizeof(Ranges::value_type) + n.items.capacity() * sizeof(Seq);
    for (const Seq& s : n.items) bytes += seq_bytes(s);
  }
  return bytes;
}

}  // namespace

// The PCRE text is counted as char32_t storage. The parse tree is added only when it is kept,
// which happens only for patterns with large counts.
std::size_t kept_bytes(const TranslatedPattern& pattern) {
  std::size_t bytes = pattern.pcre.text.capacity() * sizeof(char32_t);
  if (const PatternTree* tree = pattern.sized.get()) {
    bytes += sizeof(PatternTree) + seq_bytes(tree->seq) + tree->groups.capacity() * sizeof(tree->groups[0]) +
             tree->large.capacity() * sizeof(const Node*);
  }
  return bytes;
}

namespace {

// A depth-first, preorder walk. count_forms emits one character per entry, in this order.
void collect_large(const Seq& seq, std::vector<const Node*>& found) {
  for (const Node& n : seq) {
    if (n.op == Op::Repeat && large_count(n)) found.push_back(&n);
    for (const Seq& s : n.items) collect_large(s, found);
  }
}

// A one-pass recursive-descent reader. widths_ gains a nullopt entry when a group opens and that
// group's width when it closes, which is how "open group" errors are found. names_ maps names to
// numbers. lookbehind_groups_ marks groups created inside the outermost lookbehind.
// groupref_positions_ defers numeric conditional references until the final group count is known.
class Parser {
 public:
  explicit Parser(TextView pattern) : pattern_(pattern), source_(pattern) {}

  TranslatedPattern run();

 private:
  Seq parse_sub(unsigned flags, bool verbose, int nested);
  Seq parse(unsigned flags, bool verbose, int nested, bool first);
  void parse_set(Seq& seq, unsigned flags);
  bool parse_repeat(Seq& seq, TextView quantifier);
  // nullopt: global flags
  std::optional<std::pair<unsigned, unsigned>> parse_flags(TextView first);
  Escape escape(TextView token, unsigned flags, bool in_set);
  Escape numeric_escape(Escape e, TextView token);
  Node literal(char32_t c, unsigned flags) const;

  // This includes group 0, so it is one more than the number of capturing groups.
  std::size_t groups() const { return widths_.size(); }
  // A group counts as closed once its ')' has been read and its width stored.
  bool closed(std::int64_t gid) const {
    return gid < static_cast<std::int64_t>(groups()) && widths_[static_cast<std::size_t>(gid)].has_value();
  }
  // Inside a lookbehind, a reference must name a group that is already closed and was numbered
  // before the outermost lookbehind began.
  void check_lookbehind_group(std::int64_t gid) const {
    if (!lookbehind_groups_) return;
    if (!closed(gid)) source_.error("cannot refer to an open group");
    if (gid >= static_cast<std::int64_t>(*lookbehind_groups_))
      source_.error("cannot refer to group defined in the same lookbehind subpattern");
  }
  Width width(const Seq& seq) const;

  TextView pattern_;
  Tokenizer source_;
  unsigned global_ = 0;
  std::vector<std::optional<Width>> widths_{Width{}};  // group 0 is always there
  std::vector<std::pair<Text, std::uint32_t>> names_;
  // The group count when the outermost lookbehind began. It is nullopt outside any lookbehind, and
  // nested lookbehinds keep the outer value.
  std::optional<std::size_t> lookbehind_groups_;
  // Pairs of (group number, position of the number) for numeric conditionals, keeping the first
  // position for each number.
  std::vector<std::pair<std::uint64_t, std::size_t>> groupref_positions_;
  // Set once any positive lookahead appears. It is passed on in the translated pattern.
  bool lookahead_ = false;
  // The current nesting of parse_sub calls and conditional bodies, compared with kMaxNesting.
  int depth_ = 0;
};

// The least and most text a sequence matches; `groups` are the widths of the
// groups closed so far.
Width measure(const Seq& seq, const std::vector<std::optional<Width>>& groups) {
  std::uint64_t lo = 0, hi = 0;
  for (const Node& n : seq) {
    Width w;
    switch (n.op) {
      case Op::Char:
      case Op::Set:
      // Each of these consumes exactly one character.
      case Op::Any: w = {1, 1}; break;
      case Op::At:
      // Anchors and lookarounds consume nothing.
      case Op::Assert: break;
      case Op::Group:
      case Op::Atomic: w = measure(n.items[0], groups); break;
      case Op::Repeat: {
        Width i = measure(n.items[0], groups);
        // The minimum and maximum scale separately. For example, a body of width {1, 2} repeated
        // {3,5} gives {3, 10}.
        w = {saturating_mul(i.lo, n.min), saturating_mul(i.hi, n.max)};
        break;
      }
      // A backreference matches as much as its group. A group with no recorded width contributes
      // the default Width.
      case Op::Ref: w = groups[static_cast<std::size_t>(n.group)].value_or(Width{}); break;
      case Op::RefExists: {
        w = measure(n.items[0], groups);
        if (n.items.size() > 1) {
          Width no = measure(n.items[1], groups);
          w = {std::min(w.lo, no.lo), std::max(w.hi, no.hi)};
        } else {
          w.lo = 0;
        }
        break;
      }
      case Op::Branch: {
        // The least width starts high and each alternative lowers it. The most width starts at 0
        // and each alternative raises it.
        w = {kMaxRepeat - 1, 0};
        for (const Seq& s : n.items) {
          Width i = measure(s, groups);
          w = {std::min(w.lo, i.lo), std::max(w.hi, i.hi)};
        }
        break;
      }
    }
    lo = saturating_add(lo, w.lo);
    hi = saturating_add(hi, w.hi);
  }
  // The least width is clamped below kMaxRepeat and the most width to at most kMaxRepeat.
  return {std::min(lo, kMaxRepeat - 1), std::min(hi, kMaxRepeat)};
}

Width Parser::width(const Seq& seq) const { return measure(seq, widths_); }

Node Parser::literal(char32_t c, unsigned flags) const {
  // Under IGNORECASE one character becomes a set of its case partners, folded with ASCII rules
  // when the a flag is in force.
  if (!(flags & kIgnoreCase)) return Node(Op::Char, c);
  Node n{Op::Set};
  n.set = fold_case({{c, c}}, {}, flags & kAscii);
  return n;
}

Escape Parser::numeric_escape(Escape e, TextView token) {
  // \x, \u, \U, \N: shared by sets and the rest
  Text escape(token);
  const char32_t c = token[1];
  auto hex = [&](int digits) {
    escape += source_.get_while(digits, is_hex);
    if (escape.size() != static_cast<std::size_t>(digits) + 2)
      source_.error("incomplete escape " + utf8(escape), escape.size());
    return hex_value(TextView(escape).substr(2));
  };
  e.kind = Escape::Literal;
  if (c == U'x') {
    e.ch = hex(2);
  } else if (c == U'u') {
    e.ch = hex(4);
  } else if (c == U'U') {
    std::uint32_t v = hex(8);
    if (v > kMaxCode) source_.error("bad escape " + utf8(escape), escape.size());
    e.ch = v;
  } else {  // N
    if (!source_.match(U'{')) source_.error("missing {");
    Text name = source_.get_until(U'}', "character name");
    std::optional<char32_t> named = character_named(utf8(name));
    // By now '}' has been read, so the offset of name.size() + 4 ("\N{" plus "}") points back at
    // the backslash.
    if (!named) source_.error("undefined character name " + python_repr(name), name.size() + 4);
    e.ch = *named;
  }
  return e;
}

Escape Parser::escape(TextView token, unsigned flags, bool in_set) {
  Escape e(Escape::Literal);
  const char32_t c = token[1];
  const bool ascii = flags & kAscii;
  auto category_escape = [&](Category which, bool negated) {
    e.kind = Escape::Category;
    // Category sets follow the a flag, and the upper-case escapes take the complement.
    e.set = negated ? complement(category(which, ascii)) : category(which, ascii);
    return e;
  };
  auto position = [&](At at) {
    e.kind = Escape::Position;
    e.at = at;
    return e;
  };
  switch (c) {
    case U'd': return category_escape(Category::Digit, false);
    case U'D': return category_escape(Category::Digit, true);
    case U's': return category_escape(Category::Space, false);
    case U'S': return category_escape(Category::Space, true);
    case U'w': return category_escape(Category::Word, false);
    case U'W': return category_escape(Category::Word, true);
    case U'a': e.ch = 7; return e;
    case U'f': e.ch = 12; return e;
    case U'n': e.ch = 10; return e;
    case U'r': e.ch = 13; return e;
    case U't': e.ch = 9; return e;
    case U'v': e.ch = 11; return e;
    case U'\\': e.ch = U'\\'; return e;
    // In a set \b is backspace (8). Elsewhere it is a word boundary.
    case U'b':
      if (in_set) {
        e.ch = 8;
        return e;
      }
      return position(At::Boundary);
    case U'x':
    case U'u':
    case U'U':
    case U'N': return numeric_escape(e, token);
    default: break;
  }
  // \A, \B and \Z are positions only outside sets. Inside a set they fall through to the "bad
  // escape" check below.
  if (!in_set) {
    if (c == U'A') return position(At::BeginningString);
    if (c == U'B') return position(At::NonBoundary);
    if (c == U'Z') return position(At::EndString);
  }
  Text escape(token);
  // In a set, one to three octal digits form a character code, and anything above 0377 is an
  // error. For example, \477 is 319, which is outside the range.
  if (in_set && is_octal(c)) {
    escape += source_.get_while(2, is_octal);
    const std::uint32_t v = octal_value(TextView(escape).substr(1));
    if (v > 0377) source_.error("octal escape value " + utf8(escape) + " outside of range 0-0o377", escape.size());
    e.ch = v;
    return e;
  }
  // Outside a set, \0 takes at most two more octal digits, so the value is at most 077 and needs
  // no range check.
  if (!in_set && c == U'0') {
    escape += source_.get_while(2, is_octal);
    e.ch = octal_value(TextView(escape).substr(1));
    return e;
  }
  if (!in_set && is_digit(c)) {
    // an octal escape of three digits, or else a group reference
    if (source_.next().size() == 1 && is_digit(source_.next()[0])) {
      escape += source_.get();
      if (is_octal(escape[1]) && is_octal(escape[2]) && source_.next().size() == 1 && is_octal(source_.next()[0])) {
        escape += source_.get();
        const std::uint32_t v = octal_value(TextView(escape).substr(1));
        if (v > 0377) source_.error("octal escape value " + utf8(escape) + " outside of range 0-0o377", escape.size());
        e.ch = v;
        return e;
      }
    }
    const std::int64_t group = static_cast<std::int64_t>(decimal(TextView(escape).substr(1)));
    // Only groups that already exist can be referenced, so a forward reference is "invalid group
    // reference" with an offset that points just after the backslash.
    if (group < static_cast<std::int64_t>(groups())) {
      if (!closed(group)) source_.error("cannot refer to an open group", escape.size());
      check_lookbehind_group(group);
      e.kind = Escape::GroupRef;
      e.group = group;
      return e;
    }
    source_.error("invalid group reference " + std::to_string(group), escape.size() - 1);
  }
  // Unknown ASCII letters and digits are errors. Any other escaped character, such as "\.", is
  // that character taken literally.
  if (is_ascii_letter(c) || is_digit(c)) source_.error("bad escape " + utf8(escape), escape.size());
  e.ch = c;
  return e;
}

Seq Parser::parse_sub(unsigned flags, bool verbose, int nested) {
  if (++depth_ > kMaxNesting) throw Error(ErrorKind::Recursion, "maximum recursion depth exceeded");
  std::vector<Seq> items;
  for (;;) {
    // Top-level branches read global_, because "(?x)" or similar at the start of the first branch
    // also governs later branches. Only the first top-level branch may hold global flags.
    items.push_back(parse(nested == 0 ? global_ : flags, verbose, nested + 1, nested == 0 && items.empty()));
    if (!source_.match(U'|')) break;
    if (nested == 0) verbose = global_ & kVerbose;
  }
  --depth_;
  // A single alternative is returned as it is, without a Branch node.
  if (items.size() == 1) return std::move(items[0]);
  Node branch{Op::Branch};
  branch.items = std::move(items);
  Seq seq;
  seq.push_back(std::move(branch));
  return seq;
}

void Parser::parse_set(Seq& seq, unsigned flags) {
  // The position of the '[' just read, used to measure offsets for "unterminated" errors.
  const std::size_t here = source_.tell() - 1;
  const bool ascii = flags & kAscii;
  Ranges items;      // literals and ranges
  Ranges categories;
  std::size_t count = 0;  // members read so far, as re counts them
  std::optional<char32_t> only;  // the member when it is one literal
  bool one_literal = true;
  auto add_literal = [&](char32_t c) {
    if (count == 0) only = c;
    else if (!only || *only != c) one_literal = false;
    items.push_back({c, c});
    ++count;
  };
  auto add_member = [&](const Escape& e) {
    if (e.kind == Escape::Category) {
      categories = unite(std::move(categories), e.set);
      one_literal = false;
      ++count;
    } else {
      add_literal(e.ch);
    }
  };
  const bool negate = source_.match(U'^');
  for (;;) {
    TextView self = source_.get();
    if (self.empty()) source_.error("unterminated character set", source_.tell() - here);
    // A ']' read before any member is taken as a literal, so "[]a]" holds ']' and 'a'.
    if (self == U"]" && count > 0) break;
    Escape code1 = self[0] == U'\\' ? escape(self, flags, true) : Escape(Escape::Literal, self[0]);
    if (source_.match(U'-')) {
      TextView that = source_.get();
      if (that.empty()) source_.error("unterminated character set", source_.tell() - here);
      // A '-' just before ']' is a literal, so "[a-]" holds 'a' and '-'.
      if (that == U"]") {
        add_member(code1);
        add_literal(U'-');
        break;
      }
      Escape code2 = that[0] == U'\\' ? escape(that, flags, true) : Escape(Escape::Literal, that[0]);
      // Ranges are allowed only between two literals in ascending order, so "[\d-z]" and "[z-a]"
      // are errors.
      if (code1.kind != Escape::Literal || code2.kind != Escape::Literal || code2.ch < code1.ch)
        source_.error("bad character range " + utf8(self) + "-" + utf8(that), self.size() + 1 + that.size());
      items.push_back({code1.ch, code2.ch});
      one_literal = false;
      ++count;
    } else {
      add_member(code1);
    }
  }
  items = normalized(std::move(items));
  Node n{Op::Set};
  // A set whose only member is one literal, possibly repeated as in "[aa]", becomes a plain
  // literal, case-folded when required. A negated one takes the complement of that literal's case
  // set.
  if (one_literal && only) {
    Node lit = literal(*only, flags);
    if (!negate) {
      seq.push_back(std::move(lit));
      return;
    }
    n.set = complement(lit.op == Op::Char ? Ranges{{*only, *only}} : lit.set);
  } else {
    // Case folding happens before negation, so "[^a]" under IGNORECASE excludes both 'a' and 'A'.
    n.set = (flags & kIgnoreCase) ? fold_case(items, categories, ascii) : unite(items, categories);
    if (negate) n.set = complement(n.set);
  }
  seq.push_back(std::move(n));
}

// false: the brace is a literal after all
bool Parser::parse_repeat(Seq& seq, TextView quantifier) {
  // The position just after the quantifier character, which is where a brace that turns out to be
  // a literal resumes.
  const std::size_t here = source_.tell();
  std::uint64_t min = 0, max = kMaxRepeat;
  const char32_t q = quantifier[0];
  if (q == U'?') {
    max = 1;
  } else if (q == U'+') {
    min = 1;
  } else if (q == U'{') {
    // "{}" is a literal brace. This function returns false only when the quantifier is '{'.
    if (source_.next_is(U'}')) return false;
    Text lo, hi;
    while (source_.next().size() == 1 && is_digit(source_.next()[0])) lo += source_.get();
    if (source_.match(U',')) {
      while (source_.next().size() == 1 && is_digit(source_.next()[0])) hi += source_.get();
    } else {
      hi = lo;
    }
    if (!source_.match(U'}')) {
      // A brace that is not closed by '}' is text, so "a{1,x}" goes back to just after '{' and
      // matches "{1,x}" literally.
      source_.seek(here);
      return false;
    }
    // An empty lower bound means 0, and an empty upper bound after a comma means kMaxRepeat. So
    // "{,3}" is {0,3} and "{2,}" has no upper bound.
    if (!lo.empty()) {
      min = decimal(lo);
      if (min >= kMaxRepeat) throw Error(ErrorKind::Overflow, "the repetition number is too large");
    }
    if (!hi.empty()) {
      max = decimal(hi);
      if (max >= kMaxRepeat) throw Error(ErrorKind::Overflow, "the repetition number is too large");
      if (max < min) source_.error("min repeat greater than max repeat", source_.tell() - here);
    }
  }
  // A quantifier at the start, after an anchor, or after another quantifier is an error. The +1 in
  // the offset includes the quantifier character itself.
  if (seq.empty() || seq.back().op == Op::At) source_.error("nothing to repeat", source_.tell() - here + 1);
  if (seq.back().op == Op::Repeat) source_.error("multiple repeat", source_.tell() - here + 1);
  Node item = std::move(seq.back());
  seq.pop_back();
  Node repeat{Op::Repeat};
  repeat.min = min;
  repeat.max = max;
  // A plain non-capturing group with no flags (flag is set by parse) is unwrapped, and its body
  // becomes the repeat's body.
  if (item.op == Op::Group && item.flag) {
    repeat.items.push_back(std::move(item.items[0]));
  } else {
    Seq one;
    one.push_back(std::move(item));
    repeat.items.push_back(std::move(one));
  }
  if (source_.match(U'?')) repeat.mode = Mode::Lazy;
  else if (source_.match(U'+')) repeat.mode = Mode::Possessive;
  // re takes each iteration of a possessive count at its body's first match
  // and never goes back into one to reach the minimum ((?:a|ab){2}+ fails on
  // "abab"); past the minimum the whole count being atomic agrees. One
  // character has one way to match.
  const Seq& body = repeat.items[0];
  const bool one_character =
      body.size() == 1 && (body[0].op == Op::Char || body[0].op == Op::Set || body[0].op == Op::Any);
  // Wrapping the body in Atomic makes each iteration keep its first match, as the comment above
  // explains. A one-character body does not need it.
  if (repeat.mode == Mode::Possessive && min >= 2 && !one_character) {
    Node atomic{Op::Atomic};
    atomic.items.push_back(std::move(repeat.items[0]));
    repeat.items[0] = Seq{};
    repeat.items[0].push_back(std::move(atomic));
  }
  seq.push_back(std::move(repeat));
  return true;
}

// `ch` is the first flag letter or '-'. A closing ')' without a '-' part adds the flags to global_
// and returns nullopt. Otherwise the caller gets (add, del) for a scoped group "(?flags:...)".
std::optional<std::pair<unsigned, unsigned>> Parser::parse_flags(TextView ch) {
  unsigned add = 0, del = 0;
  auto unknown = [&](TextView c, const char* otherwise) {
    source_.error(is_alpha(c) ? "unknown flag" : otherwise, c.size());
  };
  if (ch != U"-") {
    for (;;) {
      const unsigned flag = flag_of(ch);
      // The L flag is rejected on the spot, because patterns here are always text.
      if (flag == kLocale) source_.error("bad inline flags: cannot use 'L' flag with a str pattern");
      add |= flag;
      // A type flag that differs from one already added, as in "(?au)", is an error.
      if ((flag & kTypeFlags) && (add & kTypeFlags) != flag)
        source_.error("bad inline flags: flags 'a', 'u' and 'L' are incompatible");
      ch = source_.get();
      if (ch.empty()) source_.error("missing -, : or )");
      if (is_one_of(ch, U")-:")) break;
      // A letter that is not a flag is reported as "unknown flag". Any other character is reported
      // as a missing terminator.
      if (!flag_of(ch)) unknown(ch, "missing -, : or )");
    }
  }
  if (ch == U")") {
    global_ |= add;
    return std::nullopt;
  }
  // After '-' at least one flag must follow, and only ':' may end the list, so "(?-i)" is rejected
  // with "missing :".
  if (ch == U"-") {
    ch = source_.get();
    if (ch.empty()) source_.error("missing flag");
    if (!flag_of(ch)) unknown(ch, "missing flag");
    for (;;) {
      const unsigned flag = flag_of(ch);
      if (flag & kTypeFlags) source_.error("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
      del |= flag;
      ch = source_.get();
      if (ch.empty()) source_.error("missing :");
      if (ch == U":") break;
      if (!flag_of(ch)) unknown(ch, "missing :");
    }
  }
  // A flag both added and removed, as in "(?i-i:x)", is an error.
  if (add & del) source_.error("bad inline flags: flag turned on and off", 1);
  return std::make_pair(add, del);
}

Seq Parser::parse(unsigned flags, bool verbose, int nested, bool first) {
  Seq seq;
  for (;;) {
    TextView self = source_.next();
    // The loop stops at the end of the text, at '|' or at ')' without consuming them. The caller
    // decides what they close.
    if (self.empty() || self == U"|" || self == U")") break;
    source_.get();
    if (verbose) {
      if (is_one_of(self, U" \t\n\r\v\f")) continue;
      if (self == U"#") {
        for (;;) {
          TextView t = source_.get();
          if (t.empty() || t == U"\n") break;
        }
        continue;
      }
    }
    if (self[0] == U'\\') {
      Escape e = escape(self, flags, false);
      Node n{Op::Set};
      switch (e.kind) {
        case Escape::Literal: n = literal(e.ch, flags); break;
        case Escape::Category: n.set = std::move(e.set); break;
        case Escape::Position:
          n.op = Op::At;
          n.at = e.at;
          // For a position, `flag` carries the a flag, which affects \b and \B.
          n.flag = flags & kAscii;
          break;
        case Escape::GroupRef:
          n.op = Op::Ref;
          n.group = e.group;
          // For a reference, `flag` carries IGNORECASE and `ascii` carries the a flag, so the
          // matched group is compared with the right folding.
          n.flag = flags & kIgnoreCase;
          n.ascii = flags & kAscii;
          break;
      }
      seq.push_back(std::move(n));
      continue;
    }
    const char32_t c = self[0];
    switch (c) {
      case U'[': parse_set(seq, flags); continue;
      case U'*':
      case U'+':
      case U'?':
      case U'{':
        // parse_repeat returns false only for '{', so that brace becomes a literal.
        if (!parse_repeat(seq, self)) seq.push_back(literal(U'{', flags));
        continue;
      case U'.': {
        Node n{Op::Any};
        // `.` matches a newline only when DOTALL is in force, which is recorded in `flag`.
        n.flag = flags & kDotAll;
        seq.push_back(std::move(n));
        continue;
      }
      case U'^':
      case U'$': {
        Node n{Op::At};
        const bool multiline = flags & kMultiline;
        n.at = c == U'^' ? (multiline ? At::BeginningLine : At::Beginning) : (multiline ? At::EndLine : At::End);
        seq.push_back(std::move(n));
        continue;
      }
      case U'(': break;
      default: seq.push_back(literal(c, flags)); continue;
    }
    // a group, an assertion, a comment, flags or a conditional
    const std::size_t start = source_.tell() - 1;
    bool capture = true, atomic = false;
    std::optional<Text> name;
    unsigned add = 0, del = 0;
    if (source_.match(U'?')) {
      TextView ch = source_.get();
      if (ch.empty()) source_.error("unexpected end of pattern");
      if (ch == U"P") {
        if (source_.match(U'<')) {
          name = source_.get_until(U'>', "group name");
          source_.check_group_name(*name, 1);
        } else if (source_.match(U'=')) {
          Text ref = source_.get_until(U')', "group name");
          source_.check_group_name(ref, 1);
          auto it = std::find_if(names_.begin(), names_.end(), [&](const auto& p) { return p.first == ref; });
          if (it == names_.end()) source_.error("unknown group name " + python_repr(ref), ref.size() + 1);
          // A named reference, like a numeric one, must refer to a group that is already closed.
          if (!closed(it->second)) source_.error("cannot refer to an open group", ref.size() + 1);
          check_lookbehind_group(it->second);
          Node n{Op::Ref};
          n.group = it->second;
          n.flag = flags & kIgnoreCase;
          n.ascii = flags & kAscii;
          seq.push_back(std::move(n));
          continue;
        } else {
          TextView next = source_.get();
          if (next.empty()) source_.error("unexpected end of pattern");
          source_.error("unknown extension ?P" + utf8(next), next.size() + 2);
        }
      } else if (ch == U":") {
        capture = false;
      } else if (ch == U"#") {
        for (;;) {
          if (source_.next().empty()) source_.error("missing ), unterminated comment", source_.tell() - start);
          if (source_.get() == U")") break;
        }
        continue;
      } else if (is_one_of(ch, U"=!<")) {
        bool behind = false;
        // Only the outermost lookbehind records the group count. The saved value is restored
        // afterwards, so nested lookbehinds keep the outer boundary.
        std::optional<std::size_t> saved = lookbehind_groups_;
        if (ch == U"<") {
          ch = source_.get();
          if (ch.empty()) source_.error("unexpected end of pattern");
          if (!is_one_of(ch, U"=!")) source_.error("unknown extension ?<" + utf8(ch), ch.size() + 2);
          behind = true;
          if (!saved) lookbehind_groups_ = groups();
        }
        Seq p = parse_sub(flags, verbose, nested + 1);
        if (behind && !saved) lookbehind_groups_.reset();
        if (!source_.match(U')')) source_.error("missing ), unterminated subpattern", source_.tell() - start);
        Node n{Op::Assert};
        n.flag = behind;
        n.negate = ch == U"!";
        lookahead_ = lookahead_ || (!behind && !n.negate);
        n.items.push_back(std::move(p));
        seq.push_back(std::move(n));
        continue;
      } else if (ch == U"(") {
        Text cond = source_.get_until(U')', "group name");
        std::int64_t gid = 0;
        // A name must already be defined. A number may refer forward and is checked in run()
        // against the final group count.
        if (is_identifier(cond)) {
          source_.check_group_name(cond, 1);
          auto it = std::find_if(names_.begin(), names_.end(), [&](const auto& p) { return p.first == cond; });
          if (it == names_.end()) source_.error("unknown group name " + python_repr(cond), cond.size() + 1);
          gid = it->second;
        } else {
          if (!is_ascii_decimal(cond))
            source_.error("bad character in group name " + python_repr(cond), cond.size() + 1);
          const std::uint64_t g = decimal(cond);
          if (g == 0) source_.error("bad group number", cond.size() + 1);
          if (g >= kMaxGroups) source_.error("invalid group reference " + number_text(cond), cond.size() + 1);
          if (std::none_of(groupref_positions_.begin(), groupref_positions_.end(),
                           [&](const auto& p) { return p.first == g; }))
            groupref_positions_.push_back({g, source_.tell() - cond.size() - 1});
          gid = static_cast<std::int64_t>(g);
        }
        check_lookbehind_group(gid);
        Node n{Op::RefExists};
        n.group = gid;
        // Conditional branches are read with parse rather than parse_sub, so '|' is handled here.
        // Nesting is therefore counted by hand, and a third branch is rejected.
        if (++depth_ > kMaxNesting) throw Error(ErrorKind::Recursion, "maximum recursion depth exceeded");
        n.items.push_back(parse(flags, verbose, nested + 1, false));
        if (source_.match(U'|')) {
          n.items.push_back(parse(flags, verbose, nested + 1, false));
          if (source_.next_is(U'|')) source_.error("conditional backref with more than two branches");
        }
        --depth_;
        if (!source_.match(U')')) source_.error("missing ), unterminated subpattern", source_.tell() - start);
        seq.push_back(std::move(n));
        continue;
      } else if (ch == U">") {
        capture = false;
        atomic = true;
      } else if (flag_of(ch) || ch == U"-") {
        auto scoped = parse_flags(ch);
        if (!scoped) {
          // Global flags are allowed only at the start of the first top-level branch, before any
          // item. They then govern the rest of the branch, including verbose mode.
          if (!first || !seq.empty())
            source_.error("global flags not at the start of the expression", source_.tell() - start);
          verbose = global_ & kVerbose;
          flags = global_;
          continue;
        }
        // Scoped flags make a non-capturing group whose body is read with the combined flags.
        std::tie(add, del) = *scoped;
        capture = false;
      } else {
        source_.error("unknown extension ?" + utf8(ch), ch.size() + 1);
      }
    }
    std::int64_t group = -1;
    if (capture) {
      // A group is numbered when its '(' is read, so groups nested inside get higher numbers. Its
      // width stays nullopt until its ')' is read, so a reference from inside the group fails as
      // an open group.
      group = static_cast<std::int64_t>(groups());
      widths_.push_back(std::nullopt);
      if (groups() > kMaxGroups) source_.error("too many groups");
      if (name) {
        auto it = std::find_if(names_.begin(), names_.end(), [&](const auto& p) { return p.first == *name; });
        // Each name may be defined only once, and the message names both group numbers.
        if (it != names_.end())
          source_.error("redefinition of group name " + python_repr(*name) + " as group " + std::to_string(group) +
                            "; was group " + std::to_string(it->second),
                        name->size() + 1);
        names_.push_back({*name, static_cast<std::uint32_t>(group)});
      }
    }
    // The group's own flags can switch verbose mode on or off for its body only.
    const bool sub_verbose = (verbose || (add & kVerbose)) && !(del & kVerbose);
    Seq p = parse_sub(combine(flags, add, del), sub_verbose, nested + 1);
    if (!source_.match(U')')) source_.error("missing ), unterminated subpattern", source_.tell() - start);
    if (group >= 0) widths_[static_cast<std::size_t>(group)] = width(p);
    Node n{atomic ? Op::Atomic : Op::Group};
    n.group = group;
    // `flag` marks a plain "(?:...)" with no flags, which parse_repeat unwraps.
    n.flag = group < 0 && !atomic && add == 0 && del == 0;
    n.items.push_back(std::move(p));
    seq.push_back(std::move(n));
  }
  return seq;
}

TranslatedPattern Parser::run() {
  Seq seq = parse_sub(global_, false, 0);
  // The check comes after parsing because the a and u flags can also be set globally inline.
  if ((global_ & kAscii) && (global_ & kUnicode)) throw Error(ErrorKind::Value, "ASCII and UNICODE flags are incompatible");
  // Leftover input can only be a stray ')', since the top-level parse stops there.
  if (!source_.next().empty()) source_.error("unbalanced parenthesis");
  // Numeric conditional references may point forward, so they are validated only now, each at the
  // position where its number first appeared.
  for (auto [g, position] : groupref_positions_)
    if (g >= groups()) syntax_error("invalid group reference " + std::to_string(g), pattern_, position);
  TranslatedPattern out;
  auto tree = std::make_shared<PatternTree>();
  tree->seq = std::move(seq);
  tree->groups = widths_;
  collect_large(tree->seq, tree->large);
  const std::function<Width(const Seq&)> width_of = [&tree](const Seq& s) { return measure(s, tree->groups); };
  out.pcre = write_pcre(tree->seq, width_of);
  // The tree is kept only when some repeat has a large count. Otherwise the single PCRE text
  // covers every subject length.
  if (!tree->large.empty()) out.sized = std::move(tree);
  // The count of capturing groups, which leaves out group 0.
  out.groups = static_cast<std::uint32_t>(groups() - 1);
  out.names = std::move(names_);
  out.lookahead = lookahead_;
  return out;
}

}  // namespace

void syntax_error(const std::string& message, TextView text, std::size_t position) {
  std::string m = message + " at position " + std::to_string(position);
  // Line and column are added only for patterns with several lines. For "a\nb(" at position 3,
  // `before` is "a\nb", so the line is 2 and the column is 3 - 1 = 2, which is the '('.
  if (text.find(U'\n') != TextView::npos) {
    const TextView before = text.substr(0, std::min(position, text.size()));
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), U'\n'));
    const std::size_t last = before.rfind(U'\n');
    const std::size_t column = last == TextView::npos ? position + 1 : position - last;
    m += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  }
  throw Error(ErrorKind::Regex, m);
}

TranslatedPattern translate_pattern(TextView pattern) {
  return Parser(pattern).run();
}

std::string count_forms(const TranslatedPattern& pattern, std::size_t length) {
  std::string forms;
  // An empty string means no per-length forms. Otherwise there is one character per large repeat,
  // from its count_form for the body width and `length`.
  if (!pattern.sized) return forms;
  for (const Node* n : pattern.sized->large)
    forms.push_back(static_cast<char>(count_form(*n, measure(n->items[0], pattern.sized->groups), length)));
  return forms;
}

PcrePattern write_for_length(const TranslatedPattern& pattern, std::size_t length) {
  // This requires `sized` to be set. Calling it for a pattern without large counts dereferences
  // null.
  const PatternTree& tree = *pattern.sized;
  const std::function<Width(const Seq&)> width_of = [&tree](const Seq& s) { return measure(s, tree.groups); };
  const std::function<Count(const Node&)> form = [&](const Node& n) {
    return count_form(n, measure(n.items[0], tree.groups), length);
  };
  return write_pcre(tree.seq, width_of, &form);
}

// Returns literal pieces (index -1) and group pieces (index >= 0) in order. Consecutive literal
// text is merged into one piece.
std::vector<TemplatePiece> parse_template(TextView text, const TranslatedPattern& pattern) {
  std::vector<TemplatePiece> pieces;
  Text literal;
  Tokenizer s(text);
  auto add_group = [&](std::uint64_t index, std::size_t offset) {
    // pattern.groups leaves out group 0, so an index equal to it is still a valid group.
    if (index > pattern.groups) s.error("invalid group reference " + std::to_string(index), offset);
    if (!literal.empty()) pieces.push_back({std::move(literal), -1});
    literal.clear();
    pieces.push_back({Text(), static_cast<std::int64_t>(index)});
  };
  for (;;) {
    TextView self = s.get();
    if (self.empty()) break;
    if (self[0] != U'\\') {
      literal += self;
      continue;
    }
    const char32_t c = self[1];
    if (c == U'g') {
      if (!s.match(U'<')) s.error("missing <");
      Text name = s.get_until(U'>', "group name");
      std::uint64_t index = 0;
      if (is_identifier(name)) {
        auto it = std::find_if(pattern.names.begin(), pattern.names.end(),
                               [&](const auto& p) { return p.first == name; });
        // An unknown name raises an Index error, not a regex syntax error.
        if (it == pattern.names.end()) throw Error(ErrorKind::Index, "unknown group name " + python_repr(name));
        index = it->second;
      } else {
        if (!is_ascii_decimal(name)) s.error("bad character in group name " + python_repr(name), name.size() + 1);
        index = decimal(name);
        if (index >= kMaxGroups) s.error("invalid group reference " + number_text(name), name.size() + 1);
      }
      add_group(index, name.size() + 1);
    } else if (c == U'0') {
      // "\0" takes up to two more octal digits, as in a pattern.
      Text digits = s.get_while(2, is_octal);
      literal += static_cast<char32_t>(octal_value(digits) & 0xFF);
    } else if (is_digit(c)) {
      Text escape(self);
      if (s.next().size() == 1 && is_digit(s.next()[0])) {
        escape += s.get();
        // As in a pattern, three octal digits form a character, while one or two digits name a
        // group. "\10" refers to group 10, and "\101" is the character with code 65.
        if (is_octal(c) && is_octal(escape[2]) && s.next().size() == 1 && is_octal(s.next()[0])) {
          escape += s.get();
          const std::uint32_t v = octal_value(TextView(escape).substr(1));
          if (v > 0377) s.error("octal escape value " + utf8(escape) + " outside of range 0-0o377", escape.size());
          literal += static_cast<char32_t>(v);
          continue;
        }
      }
      add_group(decimal(TextView(escape).substr(1)), escape.size() - 1);
    } else {
      // These are re's standard escapes, where \b means backspace (8). An unknown ASCII letter is
      // an error, and any other escape, such as "\.", keeps both its backslash and its character.
      static const TextView escapes = U"abfnrtv\\";
      static const char32_t values[] = {7, 8, 12, 10, 13, 9, 11, U'\\'};
      const std::size_t k = escapes.find(c);
      if (k != TextView::npos) literal += values[k];
      else if (is_ascii_letter(c)) s.error("bad escape " + utf8(self), self.size());
      else literal += self;
    }
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), -1});
  return pieces;
}

}  // namespace expr::functions::strings
