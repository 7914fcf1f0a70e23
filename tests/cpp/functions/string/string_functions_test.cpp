/*
 * Tests string functions through the registry on the formula path, and the strings::Regex engine
 * directly. The call helper shows a result as its repr, followed by the element type when it is an
 * array. It turns an Error or a claim::Refused into "error: " plus the message, and an
 * unregistered name into "<missing>". Cases cover single functions, a column split whose pieces
 * share one store, the alphabet of random texts, Python's re rules for empty matches and
 * constructs PCRE2 reads otherwise, and threads sharing the bounded pattern cache. Tests that
 * build large results open a claim::Evaluation so sizes are charged.
 */
#include <gtest/gtest.h>

#include "common/claim.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "functions/registry.hpp"
#include "functions/string/regex.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {
namespace {

using value::Array;
using value::Value;

Value text(const char* s) { return Value::str(utf8_to_text(s)); }
Value integer(std::int64_t i) { return Value::integer(i); }

std::string call(const char* name, std::vector<Value> args) {
  const Function* f = get_functions().function(name);
  if (f == nullptr) return "<missing>";
  try {
    Value out = f->call(args);
    std::string shown = text_to_utf8(value::repr(out));
    // Arrays get their element type appended, for example "<U2".
    if (out.is_array()) shown += " " + value::element_type_name(out.as_array().type());
    return shown;
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  } catch (const claim::Refused& e) {
    return std::string("error: ") + e.what();
  }
}

struct Case {
  const char* name;
  std::vector<Value> args;
  std::string expected;
};

// Results as repr() shows them (numpy scalars with their type), arrays with
// their element type: the formula road, positional arguments only.
TEST(StringFunctions, FormulaCalls) {
  // With an evaluation open, the 2**40-wide center below is refused instead of allocated.
  const claim::Evaluation evaluation;
  const Value none;
  // Worked cases: upper of "ßa" grows to 'SS', so the array widens to <U2. rfind with start -3 in
  // a 6-character text begins at 3 and finds z at 5. index with start -2 in "banana" begins at 4
  // and finds a at 5. str_slice 4, 1, -1 takes indices 4, 3, 2, giving 'yxw'.
  const std::vector<Case> cases = {
      {"upper", {text("ßa")}, "np.str_('SS')"},
      {"upper", {Value::array(Array::of_text({"ßa", "b"}))}, "['SS' 'B'] <U2"},
      {"title", {text("123hello 123world")}, "np.str_('123Hello 123World')"},
      {"swapcase", {Value::boolean(true)}, "np.str_('tRUE')"},
      {"lower", {text("ΑΣ")}, "np.str_('ας')"},
      {"str_len", {none}, "None"},
      {"center", {text("hello"), integer(10), text("*")}, "np.str_('**hello***')"},
      {"center", {text("hello"), integer(3)}, "np.str_('hel')"},
      {"zfill", {text("-12"), integer(5)}, "np.str_('-0012')"},
      {"expand_tabs", {text("01\t012\t0123\t01234")}, "np.str_('01  012 0123    01234')"},
      {"center", {text("a"), integer(std::int64_t{1} << 40)},
       "error: the formula would hold more than 536870912 bytes beyond its inputs"},
      {"ljust", {text("a"), integer(3), none}, "error: The fill character must be exactly one character long"},
      {"find", {text("abc"), none}, "np.int64(0)"},
      {"rfind", {text("xyzxyz"), text("z"), integer(-3)}, "np.int64(5)"},
      {"find", {text("abc"), text("b"), Value::real(1.5)},
       "error: Cannot cast ufunc 'find' input 2 from dtype('float64') to dtype('int64') with casting rule 'same_kind'"},
      {"replace", {text(""), text(""), text("batata")}, "np.str_('batata')"},
      {"is_title", {text("Don't Stop")}, "np.False_"},
      {"is_numeric", {text("½")}, "np.True_"},
      {"is_digit", {text("½")}, "np.False_"},
      {"split", {text("  7  8  9  "), none, integer(1)}, "['7' '8  9  '] <U6"},
      {"split", {text(""), text("")}, "error: empty separator"},
      {"join", {Value::array(Array::of_text({"a", "b"})), text("+")}, "'a+b'"},
      {"match", {text("green apple"), text("gr")}, "True"},
      {"regex", {text("abc"), text("x*"), text("replace"), text("-")}, "'-a-b-c-'"},
      {"regex", {text("abxd"), text("x*"), text("sub"), text("-")}, "'-a-b--d-'"},
      {"regex", {text("[Q17]"), text("(?<=\\[).*?(?=\\])")}, "'Q17'"},
      {"regex", {text("[Q17]"), text("\\[(.*?)\\]"), text("extract"), integer(2)}, "error: no such group"},
      {"regex", {text("ab"), text("(a)(x)?"), text("sub"), text("[\\2\\1\\g<1>]")}, "'[aa]b'"},
      {"regex", {text("ab"), text("a{,2}"), text("sub"), text("-")}, "'--b-'"},
      {"regex", {text("ab"), text("(a"), text("sub")}, "error: missing ), unterminated subpattern at position 0"},
      {"regex", {text("ab"), text("\\q")}, "error: bad escape \\q at position 0"},
      {"regex", {text("ab"), text("a"), text("sub"), text("\\3")}, "error: invalid group reference 3 at position 1"},
      {"regex", {Value::array(Array::of_text({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})), text("(a+)+$")},
       "error: regular expression too costly to match: backtracking limit exceeded"},
      {"index", {text("abc"), text(""), integer(4)}, "error: substring not found"},
      {"index", {text("banana"), text("a"), integer(-2)}, "5"},
      {"str_slice", {text("uvwxyz"), none, none, integer(-1)}, "'zyxwvu'"},
      {"str_slice", {text("uvwxyz"), integer(4), integer(1), integer(-1)}, "'yxw'"},
      {"str_slice", {text("ab"), none, none, integer(0)}, "error: slice step cannot be zero"},
      {"str_normalize", {text("\u212B\u00C5A\u030A")}, "'AAA'"},
      {"str_normalize", {text("q\u0301"), text("NFC")}, "'q'"},
      {"str_normalize", {text("x"), text("nfkd")}, "None"},
      {"is_substring", {Value::array(Array::of_text({"a"})), Value::array(Array::of_text({"a"}))},
       "error: Both source and target cannot be arrays."},
      {"str_concat", {none, text("p"), integer(7)}, "'p7'"},
      {"str_random", {integer(-1)}, "error: length must not be negative, got -1"},
      {"str_random", {integer(1'000'001)}, "error: length must be at most 1000000, got 1000001"},
      {"to_upper", {Value::array(Array::of_text({"ab", "cd"}))}, "\"['AB' 'CD']\""},
  };
  for (const Case& c : cases) {
    // The trace names the function and its expected result.
    SCOPED_TRACE(c.name + (" -> " + c.expected));
    EXPECT_EQ(call(c.name, c.args), c.expected);
  }
}

// A column's split holds every element's pieces in one store: one element
// read alone leaves the others there, and a reader of all the values gets
// the same arrays, each at its own width (an element without pieces is
// numpy's empty float64 array).
TEST(StringFunctions, SplitOfAColumnHoldsItsPiecesInOneStore) {
  const claim::Evaluation evaluation;
  const Function* split = get_functions().function("split");
  // Each element as repr() shows it, with its element type.
  auto elements = [](const Value& v) {
    std::string shown;
    for (std::int64_t i = 0; i < v.as_array().length(); ++i) {
      const Value element = v.as_array().at(i);
      shown += text_to_utf8(value::repr(element)) + " " + value::element_type_name(element.as_array().type()) + "; ";
    }
    return shown;
  };
  // The column includes an empty element, a doubled separator, and a first character outside
  // ASCII.
  const Value column = Value::array(Array::of_text({"a_bb", "", "c__d", "\xce\x94_"}));
  const std::vector<Value> by_underscore = {column, text("_")};
  const Value out = split->call(by_underscore);
  const Array& a = out.as_array();
  ASSERT_EQ(a.dtype(), value::DType::Object);
  const std::string expected = "['a' 'bb'] <U2; [''] <U1; ['c' '' 'd'] <U1; ['\xce\x94' ''] <U1; ";
  EXPECT_EQ(elements(out), expected);
  // Reading single elements leaves the shared piece store in place.
  EXPECT_NE(a.buffer()->piece_arrays(), nullptr);
  // The whole-column repr reads every value, after which piece_arrays() is null.
  EXPECT_EQ(text_to_utf8(value::repr(out)), "[['a' 'bb'] [''] ['c' '' 'd'] ['\xce\x94' '']]");
  EXPECT_EQ(a.buffer()->piece_arrays(), nullptr);
  // Elements read after that are the same arrays with the same widths.
  EXPECT_EQ(elements(out), expected);
  const std::vector<Value> by_spaces = {Value::array(Array::of_text({" ", "x  y "}))};
  // Splitting " " on whitespace gives no pieces, so that element is an empty float64 array.
  EXPECT_EQ(elements(split->call(by_spaces)), "[] float64; ['x' 'y'] <U1; ");
  EXPECT_EQ(call("split", {column, text("")}), "error: empty separator");
}

TEST(StringFunctions, RandomTextsDrawEveryCharacterOfTheAlphabet) {
  const Function* f = get_functions().function("str_random");
  // 4000 characters are drawn from the three characters 'a', 'b' and '-'.
  Value out = f->call(std::vector<Value>{integer(4000), text("ab-")});
  const Text& s = out.as_text();
  ASSERT_EQ(s.size(), 4000u);
  std::size_t counts[3] = {};
  // 'a' counts in slot 0, 'b' in slot 1, anything else in slot 2.
  for (char32_t c : s) counts[c == U'a' ? 0 : c == U'b' ? 1 : 2]++;
  for (std::size_t n : counts) EXPECT_GT(n, 1000u);  // about 1333 each; far from any bias
}

TEST(StringRegex, EmptyMatchesFollowPythonsSubRule) {
  // An empty pattern matches at every position, including the end, giving "-a-b-".
  strings::Regex r(U"");
  strings::Template t(r, U"-");
  EXPECT_EQ(text_to_utf8(strings::substitute(r, t, U"ab")), "-a-b-");
  strings::Regex lazy(U"a*?");
  strings::Template dash(lazy, U"-");
  // After b, each a is replaced twice, once by an empty match before it and once by a
  // one-character match, and the end adds one more: 3 × 2 + 1 = 7 dashes.
  EXPECT_EQ(text_to_utf8(strings::substitute(lazy, dash, U"baaa")), "-b-------");
}

// Python's re meaning of constructs PCRE2 reads otherwise: the search of each
// pattern in the text, its whole match or "none", or the error text.
TEST(StringRegex, PatternsMeanWhatTheyMeanForPython) {
  struct Case {
    std::u32string pattern, subject;
    std::string expected;
  };
  // ab_c(4) is "ababc".
  auto ab_c = [](std::size_t n) {  // n a's and b's, then c
    std::u32string t;
    for (std::size_t k = 0; k < n; ++k) t += k % 2 ? U'b' : U'a';
    return t + U"c";
  };
  // Each case is a pattern, a subject and the expected match. \119 is group 11 followed by a
  // literal 9. a{,} means a{0,}. $ matches the empty string before a final newline. x{70000} is a
  // count beyond PCRE2's own limit, which must still match.
  const std::vector<Case> cases = {
      {U"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\\119", U"abcdefghijkk9", "abcdefghijkk9"},
      {U"\\s", U"\x1c", "\\x1c"},
      {U"\\s", U"\u180e", "none"},
      {U"[[:alpha:]]+", U"ab:]", ":]"},
      {U"(?i)i", U"\u0130", "\\u0130"},
      {U"(?i)\u0130", U"\u0131", "\\u0131"},
      {U"(?i)\u00df", U"\u1e9e", "\\u1e9e"},
      {U"a{,}", U"aaa", "aaa"},
      {U".+", std::u32string{U'a', 0xDFFF, U'b'}, "a\\udfffb"},
      {U"(?a)\\w+", U"\u00e9ab", "ab"},
      {U"(?a:\\w)(?u:\\w)", U"a\u00e9", "a\\xe9"},
      {U"\\N{EM DASH}", U"x\u2014", "\\u2014"},
      {U"$", U"ab\n", ""},
      {U"x{70000}", std::u32string(70000, U'x'), "70000 x"},
      // alternatives of different lengths before a loop, an empty one among them
      {U"(?:a||b)a*a", U"a", "a"},
      {U"(?:ab|a)x*b", U"ab", "ab"},
      {U"(?:|(?:|-,)),*,", U"-,", ","},
      // the machine code's stack grown past its kept size, then a short text
      {U"(a|b)*c", ab_c(40000), "40001 x"},
      {U"(a|b)*c", ab_c(4), "ababc"},
      {U"a(?i)b", U"ab", "error: global flags not at the start of the expression at position 1"},
      {U"((.)\\1+)", U"", "error: cannot refer to an open group at position 4"},
      {U"(?<=a|bc)x", U"", "error: look-behind requires fixed-width pattern"},
      {U"(*CR)a", U"", "error: nothing to repeat at position 1"},
      {U"(?<n>a)", U"", "error: unknown extension ?<n at position 1"},
      {U"[]", U"", "error: unterminated character set at position 0"},
      {U"x\n(", U"", "error: missing ), unterminated subpattern at position 2 (line 2, column 1)"},
      {U"a{4294967295}", U"", "error: the repetition number is too large"},
  };
  auto shown = [](const std::u32string& t) {
    // Long matches are shown by length alone, for example "70000 x".
    if (t.size() > 100) return std::to_string(t.size()) + " x";
    std::string out;
    for (char32_t c : t) {
      if (c < 0x20 || c > 0x7E) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, c <= 0xFF ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
        out += buffer;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_to_utf8(c.pattern));
    std::string got;
    try {
      strings::Regex r(c.pattern);
      auto m = r.find(c.subject, 0, false, false);
      // spans[0] is the whole match as a start and end pair; substr takes the start and the
      // length, end − start.
      got = m ? shown(c.subject.substr(m->spans[0]->first, m->spans[0]->second - m->spans[0]->first)) : "none";
    } catch (const Error& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Threads sharing the pattern cache while it drops patterns at every turn:
// large patterns searched and matched (a match adds a compiled form to a kept
// pattern), and patterns with a count beyond PCRE2's, written for each length
// of subject. Every result is the one the pattern gives alone, and the bytes
// the cache counts never pass its bound.
TEST(StringRegex, ThreadsShareTheBoundedPatternCache) {
  // (?:[ab]c){30000} compiles to about 1.7 MiB, twice that once matched too:
  // forty of them are more than the cache keeps.
  constexpr int kPatterns = 40, kThreads = 8, kCalls = 40;
  std::vector<Text> patterns, subjects;
  for (int k = 0; k < kPatterns; ++k) {
    // Every fourth pattern (k % 4 == 3) uses the count 2000 + k followed by x{0,70000}; the others
    // use 30000 + k. For example, k = 3 gives (?:[ab]c){2003}x{0,70000}.
    const std::string count = std::to_string(k % 4 == 3 ? 2000 + k : 30000 + k);
    patterns.push_back(utf8_to_text("(?:[ab]c){" + count + "}" + (k % 4 == 3 ? "x{0,70000}" : "")));
  }
  auto repeated = [](const char32_t* unit, int times) {
    Text out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  // Subject 0 holds 30040 pairs, enough for every 30000 + k count.
  subjects.push_back(repeated(U"ac", 30040));
  subjects.push_back(repeated(U"bc", 30039) + U"ac");
  subjects.push_back(repeated(U"ac", 2020) + Text(80000, U'x'));
  // The leading x keeps anchored searches of the short patterns from matching at position 0.
  subjects.push_back(U"x" + repeated(U"ac", 2039));
  using Span = std::optional<std::pair<std::size_t, std::size_t>>;
  // Each call builds a Regex from the pattern text, so every call goes through the shared cache.
  auto found = [&](int k, std::size_t s, bool anchored) -> Span {
    const auto m = strings::Regex(patterns[k]).find(subjects[s], 0, anchored, false);
    return m ? m->spans[0] : Span();
  };
  std::vector<Span> expected;
  // Expected spans are computed on a single thread first, at index (k × 4 + s) × 2 + anchored.
  for (int k = 0; k < kPatterns; ++k) {
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      for (bool anchored : {false, true}) expected.push_back(found(k, s, anchored));
    }
  }
  // The cache's byte bound is read before any thread starts.
  const std::size_t most_bytes = strings::regex_cache_usage().most_bytes;
  std::atomic<int> wrong{0}, over{0};
  std::atomic<std::size_t> fullest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The steps 37 and 101 spread each thread's calls over the cases. For example, t = 0 and i
        // = 1 give case 37: k = 37 / 8 = 4, s = 18 % 4 = 2, and it is anchored because 37 is odd.
        const int case_ = (i * 37 + t * 101) % static_cast<int>(expected.size());
        const int k = case_ / static_cast<int>(2 * subjects.size());
        const std::size_t s = static_cast<std::size_t>(case_ / 2) % subjects.size();
        if (found(k, s, case_ % 2 == 1) != expected[static_cast<std::size_t>(case_)]) ++wrong;
        const strings::RegexCacheUsage usage = strings::regex_cache_usage();
        // Counts are checked against the cache's own bounds after every call.
        if (usage.bytes > usage.most_bytes || usage.patterns > usage.most_patterns) ++over;
        // The loop raises fullest to the largest byte count seen; a failed exchange reloads seen
        // and tries again while usage.bytes is still larger.
        for (std::size_t seen = fullest; usage.bytes > seen && !fullest.compare_exchange_weak(seen, usage.bytes);) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(over, 0);
  EXPECT_GT(fullest, most_bytes / 2);  // the cache was full, and dropped patterns
}

}  // namespace
}  // namespace expr::functions
