#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "functions/string/regex_syntax.hpp"

// What the reader of Python patterns (regex_syntax.cpp) hands to the writer
// of PCRE2 patterns (regex_writer.cpp): sets of code points with re's
// classes and case folding (regex_classes.cpp), and the pattern tree.
namespace expr::functions::strings::regex_parts {

inline constexpr std::uint64_t kMaxRepeat = 4294967295u;  // re's MAXREPEAT
inline constexpr char32_t kMaxCode = 0x10FFFF;
inline constexpr int kLengthBits = 24;

// Sets of code points: sorted, disjoint, inclusive ranges.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges normalized(Ranges r);
Ranges unite(Ranges a, const Ranges& b);
Ranges complement(const Ranges& r);

// \d, \s and \w under Unicode or ASCII rules.
enum class Category { Digit, Space, Word };
const Ranges& category(Category which, bool ascii);

// The characters that a set of literals and ranges (`items`) plus character
// categories matches under IGNORECASE.
Ranges fold_case(const Ranges& items, const Ranges& categories, bool ascii);

// A class PCRE2 knows by name ("\\p{L}"), with the characters it gives it:
// the writer names the ones a set contains rather than spell out their
// members. PCRE2's character database may be older or newer than the one
// the sets come from, hence the members as PCRE2 has them.
struct Property {
  Text name;
  Ranges members;
};
// Defined with the matcher (regex.cpp), which asks PCRE2; made at first use.
const std::vector<Property>& pcre_properties();

enum class Op { Char, Set, Any, At, Group, Atomic, Assert, Repeat, Ref, RefExists, Branch };
enum class At { Beginning, BeginningLine, End, EndLine, BeginningString, EndString, Boundary, NonBoundary };
enum class Mode { Greedy, Lazy, Possessive };

struct Node;
using Seq = std::vector<Node>;

struct Node {
  explicit Node(Op o, char32_t c = 0) : op(o), ch(c) {}
  Op op;
  char32_t ch;           // Char
  Ranges set;            // Set
  At at = At::Beginning;
  bool flag = false;     // Any: dotall; At: ascii word; Ref: ignore case; Assert: behind; Group: plain (?:...)
  bool ascii = false;    // Ref: ASCII case rules
  bool negate = false;   // Assert
  std::int64_t group = -1;  // Group (-1: none), Ref, RefExists
  std::uint64_t min = 0, max = 0;
  Mode mode = Mode::Greedy;
  std::vector<Seq> items;  // contents; RefExists: yes[, no]; Branch: the alternatives
};

struct Width {
  std::uint64_t lo = 0, hi = 0;
};

// Counts above this are "large": PCRE2 takes counts up to 65535 and copies a
// counted group once per count, so a large count is written for the length
// of the subject it runs on (a test hook lowers the limit to reach that path
// with small counts).
std::uint64_t repeat_limit();
void set_repeat_limit(std::uint64_t limit);
bool large_count(const Node& repeat);

// How a large count is written for a subject of a given length. re never
// iterates more than min + length + 1 times (past the minimum, an empty
// iteration ends the loop), so a larger maximum is no bound at all; a minimum
// whose iterations need more text than there is cannot match; a minimum of
// billions of iterations that may each match empty is runaway work.
enum class Count : std::uint8_t { Written, Unbounded, Impossible, Runaway };
Count count_form(const Node& repeat, Width body, std::uint64_t length);

// The PCRE2 pattern of a tree; `width` measures a look-behind's contents and
// `form` says how each large count is written (nullptr: as it is). A
// case-insensitive back reference under ASCII rules is PCRE2's, followed by
// the callout "(?C{a<n>})" that keeps re's rule (the text has the ASCII
// lowercase of group n). Under Unicode rules it is the exact text of group
// n, or else "(?C{w<n>})", which accepts a different text that has the
// lowercase of group n, then takes it: a look-behind's fixed width, or
// "(?C{b<n>:<k>})" and 2^k characters where bit k of the group's length is
// set (lengths below 2^kLengthBits). The callout
// "(?C{r})" stands where a runaway count begins. In the loop of a bounded
// count whose body may match empty (marks "P<id>" or "M<id>" before it,
// "F<id>" and "E<id>" after its iterations), "(?C{e<n>:<id>})" starts each
// iteration past the minimum (group n marks the previous one's start; "g"
// where there is a minimum) and "(?C{f0:<id>})" the one of the minimum's
// iterations; a lazy loop may instead start at the minimum's last, which
// "(?C{p0:<id>})" tells by the mark "F<id>" (then "A<id>" after it).
// "(?C{z<n>})" ends an iteration that must take text (group n marks where it
// began). "(?C)" accepts (see write_branch). Numbers here are PCRE2's.
PcrePattern write_pcre(const Seq& seq, const std::function<Width(const Seq&)>& width,
                       const std::function<Count(const Node&)>* form = nullptr);

}  // namespace expr::functions::strings::regex_parts
