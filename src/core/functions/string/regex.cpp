// Regular expressions with Python's re syntax and meaning, over PCRE2 (UTF-32
// code units, UTF + UCP): Python's pattern syntax is translated where PCRE2
// reads it otherwise, replacement templates are expanded as re.sub expands
// them, and backtracking is bounded.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "functions/casts.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/regex.hpp"
#include "functions/string/text_map.hpp"
#include "functions/vectorize.hpp"

namespace expr::functions::strings {

namespace {

[[noreturn]] void regex_error(const std::string& message, std::size_t position) {
  throw Error(ErrorKind::Regex, message + " at position " + std::to_string(position));
}

bool is_hex(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::string shown(TextView t) { return text_to_utf8(t); }

void append_code_point(Text& out, std::uint32_t c) {
  static const char32_t* hex = U"0123456789abcdef";
  out += U"\\x{";
  Text digits;
  do {
    digits.insert(digits.begin(), hex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += digits;
  out += U"}";
}

// Python's pattern syntax where PCRE2 reads it otherwise: \uXXXX, \UXXXXXXXX
// and \xXX escapes, \v (a vertical tab, not a class), \Z (the very end),
// {,n} (from zero), and the escapes Python refuses.
Text translate(TextView p) {
  Text out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'\\') {
      if (i + 1 == p.size()) regex_error("bad escape (end of pattern)", i);
      char32_t e = p[i + 1];
      auto hex_escape = [&](std::size_t digits) {
        if (i + 2 + digits > p.size())
          regex_error("incomplete escape \\" + shown(TextView(&p[i + 1], p.size() - i - 1)), i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          char32_t h = p[i + 2 + k];
          if (!is_hex(h)) regex_error("incomplete escape \\" + shown(p.substr(i + 1, k + 1)), i);
          v = v * 16 + static_cast<std::uint32_t>(h <= U'9' ? h - U'0' : (h | 0x20) - U'a' + 10);
        }
        if (v > 0x10FFFF) regex_error("bad escape \\" + shown(p.substr(i + 1, digits + 1)), i);
        append_code_point(out, v);
        i += 1 + digits;
      };
      switch (e) {
        case U'x': hex_escape(2); continue;
        case U'u': hex_escape(4); continue;
        case U'U': hex_escape(8); continue;
        case U'v': append_code_point(out, 0x0B); ++i; continue;
        case U'Z':
          if (!in_class) {
            out += U"\\z";
            ++i;
            continue;
          }
          break;
        default: break;
      }
      if (is_ascii_letter(e)) {
        static const TextView known_outside = U"abBdDfnrsStwWAN";
        static const TextView known_inside = U"abdDfnrsStwWN";
        if ((in_class ? known_inside : known_outside).find(e) == TextView::npos)
          regex_error("bad escape \\" + shown(TextView(&e, 1)), i);
      }
      out.push_back(c);
      out.push_back(e);
      ++i;
      continue;
    }
    if (in_class) {
      if (c == U']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == U'[') {
      in_class = true;
      out.push_back(c);
      // A leading ] (after an optional ^) is a literal inside the class.
      if (i + 1 < p.size() && p[i + 1] == U'^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == U']') out.push_back(p[++i]);
      continue;
    }
    if (c == U'{' && i + 1 < p.size() && p[i + 1] == U',') {
      std::size_t j = i + 2;
      while (j < p.size() && is_digit(p[j])) ++j;
      if (j < p.size() && p[j] == U'}' && j > i + 2) {
        out += U"{0";
        continue;  // the comma and the bound follow as they are
      }
    }
    out.push_back(c);
  }
  return out;
}

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};


}  // namespace

struct Regex::Impl {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
  std::uint32_t groups = 0;
};

Regex::Regex(TextView pattern) : impl_(std::make_shared<Impl>()) {
  Text translated = translate(pattern);
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(error, buffer, 256);
    Text message(reinterpret_cast<const char32_t*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
    regex_error(text_to_utf8(message), std::min<std::size_t>(offset, pattern.size()));
  }
  impl_->code.reset(code);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
  impl_->context.reset(pcre2_match_context_create(nullptr));
  pcre2_set_match_limit(impl_->context.get(), limits::kRegexMatchLimit);
  pcre2_set_depth_limit(impl_->context.get(), limits::kRegexDepthLimit);
  pcre2_set_heap_limit(impl_->context.get(), limits::kRegexHeapLimitKiB);
}

std::uint32_t Regex::groups() const { return impl_->groups; }

std::optional<Match> Regex::find(TextView subject, std::size_t from, bool anchored, bool not_empty_at_start) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  std::uint32_t options = (anchored ? PCRE2_ANCHORED : 0) | (not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0);
  int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options,
                       data.get(), impl_->context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    throw Error(ErrorKind::Regex, "regular expression too costly to match: backtracking limit exceeded");
  if (rc < 0) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(rc, buffer, 256);
    throw Error(ErrorKind::Regex,
                text_to_utf8(Text(reinterpret_cast<const char32_t*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0)));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  Match m;
  m.spans.resize(impl_->groups + 1);
  for (std::uint32_t g = 0; g <= impl_->groups && g < static_cast<std::uint32_t>(rc); ++g)
    if (ov[2 * g] != PCRE2_UNSET) m.spans[g] = {ov[2 * g], ov[2 * g + 1]};
  return m;
}

std::optional<std::uint32_t> Regex::group_number(TextView name) const {
  int n = pcre2_substring_number_from_name(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(Text(name).c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// ---- re.sub's templates ----

Template::Template(const Regex& regex, TextView t) {
  Text literal;
  auto flush = [&] {
    if (!literal.empty()) parts_.push_back({std::move(literal), -1});
    literal.clear();
  };
  auto group = [&](std::int64_t g, std::size_t position) {
    if (g > static_cast<std::int64_t>(regex.groups())) regex_error("invalid group reference " + std::to_string(g), position);
    flush();
    parts_.push_back({Text(), g});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (c != U'\\') {
      literal.push_back(c);
      continue;
    }
    if (i + 1 == t.size()) regex_error("bad escape (end of pattern)", i);
    char32_t e = t[i + 1];
    if (e == U'g') {
      std::size_t open = i + 2;
      if (open >= t.size() || t[open] != U'<') regex_error("missing <", open);
      std::size_t close = t.find(U'>', open + 1);
      if (close == TextView::npos) regex_error("missing >, unterminated name", open + 1);
      TextView name = t.substr(open + 1, close - open - 1);
      if (name.empty()) regex_error("missing group name", open + 1);
      bool digits = true;
      for (char32_t d : name) digits = digits && is_digit(d);
      if (digits) {
        std::int64_t g = 0;
        for (char32_t d : name) g = std::min<std::int64_t>(g * 10 + (d - U'0'), 1'000'000'000);
        group(g, open + 1);
      } else {
        auto n = regex.group_number(name);
        if (!n) throw Error(ErrorKind::Index, "unknown group name '" + shown(name) + "'");
        group(*n, open + 1);
      }
      i = close;
    } else if (e == U'0') {
      std::uint32_t v = 0;
      std::size_t j = i + 2;
      for (int k = 0; k < 2 && j < t.size() && t[j] >= U'0' && t[j] <= U'7'; ++k, ++j) v = v * 8 + (t[j] - U'0');
      literal.push_back(static_cast<char32_t>(v));
      i = j - 1;
    } else if (is_digit(e)) {
      std::size_t j = i + 2;
      bool octal = false;
      if (j < t.size() && is_digit(t[j])) {
        if (e <= U'7' && t[j] <= U'7' && j + 1 < t.size() && t[j + 1] >= U'0' && t[j + 1] <= U'7') {
          std::uint32_t v = (e - U'0') * 64 + (t[j] - U'0') * 8 + (t[j + 1] - U'0');
          if (v > 0377)
            regex_error("octal escape value \\" + shown(t.substr(i + 1, 3)) + " outside of range 0-0o377", i);
          literal.push_back(static_cast<char32_t>(v));
          octal = true;
          i = j + 1;
        } else {
          group((e - U'0') * 10 + (t[j] - U'0'), i + 1);
          i = j;
        }
      } else {
        group(e - U'0', i + 1);
        i += 1;
      }
      (void)octal;
    } else {
      static const TextView escapes = U"abfnrtv\\";
      static const char32_t values[] = {7, 8, 12, 10, 13, 9, 11, U'\\'};
      std::size_t k = escapes.find(e);
      if (k != TextView::npos) {
        literal.push_back(values[k]);
      } else if (is_ascii_letter(e)) {
        regex_error("bad escape \\" + shown(TextView(&e, 1)), i);
      } else {
        literal.push_back(U'\\');
        literal.push_back(e);
      }
      ++i;
    }
  }
  flush();
}

void Template::expand(TextView subject, const Match& m, Text& out) const {
  for (const Part& p : parts_) {
    if (p.group < 0) {
      out += p.literal;
    } else if (auto span = m.spans[static_cast<std::size_t>(p.group)]) {
      out.append(subject.substr(span->first, span->second - span->first));
    }
  }
}

// re.sub(pattern, template, subject) with no count: every match, empty ones
// included, but never an empty match where the previous match ended.
Text substitute(const Regex& regex, const Template& replacement, TextView subject) {
  Text out;
  std::size_t position = 0;  // where the unmatched text begins
  std::size_t from = 0;
  bool after_empty = false;
  while (from <= subject.size()) {
    std::optional<Match> m = regex.find(subject, from, false, after_empty);
    if (!m) break;
    auto [start, end] = *m->spans[0];
    out.append(subject.substr(position, start - position));
    replacement.expand(subject, *m, out);
    if (static_cast<std::int64_t>(out.size()) > kMaxBuiltText) too_much_text();
    position = end;
    from = end;
    after_empty = start == end;
  }
  out.append(subject.substr(position));
  return out;
}

// ---- the functions ----

const Signature kMatch("func_match", {"source_string", "regex_pattern"});
Value func_match(const Arguments& a) {
  const Value pattern = cast_string(a[1]);
  std::optional<Regex> regex;
  return vectorize(a[0], [&](const Value& element) {
    const Value text = cast_string(element);
    if (text.is_none() || pattern.is_none()) return Value::boolean(false);
    if (!regex) regex.emplace(pattern.as_text());
    return Value::boolean(regex->find(text.as_text(), 0, true, false).has_value());
  });
}

const Signature kRegex("func_regex", {"source_string", "regex_pattern", {"operation", Value::str(U"extract")},
                                      {"value", Value()}});
Value func_regex(const Arguments& a) {
  const Value pattern = cast_string(a[1]);
  Value operation = cast_string(a[2]);
  if (operation.is_none() || operation.as_text().empty()) operation = Value::str(U"extract");
  const Text& op = operation.as_text();
  const bool replacing = op == U"replace" || op == U"sub" || op == U"clean";
  std::optional<Regex> regex;
  std::optional<Template> replacement;
  return vectorize(a[0], [&](const Value& element) -> Value {
    const Value text = cast_string(element);
    if (text.is_none() || pattern.is_none()) return Value();
    if (!regex) regex.emplace(pattern.as_text());
    const Text& subject = text.as_text();
    if (replacing) {
      if (!replacement) {
        Value r = cast_string(a[3]);
        replacement.emplace(*regex, r.is_none() ? Text() : r.as_text());
      }
      return Value::str(substitute(*regex, *replacement, subject));
    }
    std::optional<Match> m = regex->find(subject, 0, false, false);
    if (!m) return Value();
    Value g = cast_int(a[3], Value::integer(std::int64_t{0}));
    if (g.is_big_int() || g.as_int64() < 0 || g.as_int64() > static_cast<std::int64_t>(regex->groups()))
      throw Error(ErrorKind::Index, "no such group");
    auto span = m->spans[static_cast<std::size_t>(g.as_int64())];
    if (!span) return Value();
    return Value::str(Text(TextView(subject).substr(span->first, span->second - span->first)));
  });
}

}  // namespace expr::functions::strings
