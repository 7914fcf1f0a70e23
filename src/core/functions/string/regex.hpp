#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "functions/string/regex_syntax.hpp"

// Python's re over PCRE2, as the string functions and their tests use it.
// PCRE2 stays inside regex.cpp.
namespace expr::functions::strings {

struct Match {
  // Per group (0 = the whole match): [start, end) in code points, or nullopt
  // for a group that took no part in the match.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;
};

class Regex {
 public:
  // Compiles a pattern of Python's re syntax; a bad pattern raises what re
  // raises (re.error with re's text, OverflowError, ValueError).
  explicit Regex(TextView pattern);
  std::uint32_t groups() const;
  // The leftmost match from `from` (re.search), or only at `from` when
  // `anchored` (re.match). Exceeding the backtracking bounds is a regex error.
  std::optional<Match> find(TextView subject, std::size_t from, bool anchored, bool not_empty_at_start) const;
  // The same into `m`, whose storage is reused; false where nothing matches.
  bool find(TextView subject, std::size_t from, bool anchored, bool not_empty_at_start, Match& m) const;
  const TranslatedPattern& translated() const;

  struct Impl;  // compiled once, shared by copies and the cache, never changed

 private:
  std::shared_ptr<Impl> impl_;
};

// A replacement template of re.sub, checked against the pattern's groups.
class Template {
 public:
  Template(const Regex& regex, TextView text);
  void expand(TextView subject, const Match& m, Text& out) const;

 private:
  std::vector<TemplatePiece> parts_;
};

Text substitute(const Regex& regex, const Template& replacement, TextView subject);
// The same appended to `out`.
void substitute(const Regex& regex, const Template& replacement, TextView subject, Text& out);

// For tests: counts above `limit` (0: PCRE2's own 65535) take the path of
// counts too large for PCRE2, so that small patterns exercise it.
void set_regex_repeat_limit(std::uint64_t limit);

// For tests: the patterns the cache keeps and the bytes it counts for them
// (their texts and everything compiled for them), and its bounds.
struct RegexCacheUsage {
  std::size_t patterns = 0;
  std::size_t bytes = 0;
  std::size_t most_patterns = 0;
  std::size_t most_bytes = 0;
};
RegexCacheUsage regex_cache_usage();

}  // namespace expr::functions::strings
