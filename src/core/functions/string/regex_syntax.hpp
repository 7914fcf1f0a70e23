#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"

// Python's re grammar: patterns are read as re's parser reads them (the same
// acceptances, messages and positions) and rewritten for PCRE2 in 32-bit,
// non-UTF mode with every class, anchor and case-insensitive literal spelled
// out as re means it (a class may name PCRE2's classes of letters, numbers
// and spaces, by the members PCRE2 gives them), so that PCRE2 only has to
// backtrack. No PCRE2 here.
namespace expr::functions::strings {

struct PatternTree;

// A PCRE2 pattern, and the number PCRE2 gives each of re's groups (the
// pattern has groups of its own too); index 0 is the whole match.
struct PcrePattern {
  Text text;
  std::vector<std::uint32_t> groups;
};

struct TranslatedPattern {
  PcrePattern pcre;
  std::uint32_t groups = 0;
  std::vector<std::pair<Text, std::uint32_t>> names;  // (?P<name>...) → group
  bool lookahead = false;  // the pattern has a (?=...) of its own
  // Set where a count is beyond what PCRE2 takes as it is: then the pattern
  // is written for the length of each subject (`pcre` takes counts as they
  // are, which PCRE2 may refuse as too large).
  std::shared_ptr<const PatternTree> sized;
};

TranslatedPattern translate_pattern(TextView pattern);
// The bytes a translated pattern keeps: its PCRE2 text and a sized one's tree.
std::size_t kept_bytes(const TranslatedPattern& pattern);

// For a sized pattern and a subject of `length` code points: how each large
// count is written, one byte each (subjects with equal forms share one
// compiled pattern; none unless sized), and the PCRE2 pattern so written.
std::string count_forms(const TranslatedPattern& pattern, std::size_t length);
PcrePattern write_for_length(const TranslatedPattern& pattern, std::size_t length);

// One piece of a re.sub template: a literal, or a group (group >= 0).
struct TemplatePiece {
  Text literal;
  std::int64_t group = -1;
};

std::vector<TemplatePiece> parse_template(TextView text, const TranslatedPattern& pattern);

// re.error with re's wording: "<message> at position <n>", and the line and
// column when the text has several lines.
[[noreturn]] void syntax_error(const std::string& message, TextView text, std::size_t position);

}  // namespace expr::functions::strings
