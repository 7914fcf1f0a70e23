// Python's strptime: the format becomes a sequence of items (literal
// characters, runs of blanks, directives), each directive offering the
// lengths its regular expression in Python's _strptime would match, in the
// order that expression tries them. A depth-first search with an explicit
// stack and a memo of failed (item, position) states finds the match the
// regular expression engine finds, in bounded time and stack.

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "platform/date_format.hpp"

namespace expr::platform {
namespace {

// One element of the compiled format. For Blanks the ch field is 0 and unused. Literals compare
// case-insensitively, but only for ASCII letters, through fold.
struct Item {
  enum Kind { Literal, Blanks, Directive } kind;
  char32_t ch;  // the literal, or the directive letter
};

bool is_blank(char32_t c) {
  // str.isspace() of Python, which \s matches.
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Lowercases only ASCII A to Z, by adding 32. So "MAY" and "May" both compare equal to "may";
// every other character passes through unchanged.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// These are the characters Python's _strptime escapes before it reads directives. compile uses the
// list to reject formats such as "%." and "%(".
bool is_regex_special(char32_t c) {
  return std::u32string_view(U"\\.^$*+?(){}[]|").find(c) != std::u32string_view::npos;
}

// The names are stored lowercase so that folded input compares directly. Table order gives the
// numbers strptime reads back through index_of: Monday is 0, and January is 0 before adding one.
constexpr std::array<std::u32string_view, 7> kShortDays = {U"mon", U"tue", U"wed", U"thu", U"fri", U"sat", U"sun"};
constexpr std::array<std::u32string_view, 7> kLongDays = {U"monday", U"tuesday",  U"wednesday", U"thursday",
                                                          U"friday", U"saturday", U"sunday"};
constexpr std::array<std::u32string_view, 12> kShortMonths = {U"jan", U"feb", U"mar", U"apr", U"may", U"jun",
                                                              U"jul", U"aug", U"sep", U"oct", U"nov", U"dec"};
constexpr std::array<std::u32string_view, 12> kLongMonths = {
    U"january", U"february", U"march",     U"april",   U"may",      U"june",
    U"july",    U"august",   U"september", U"october", U"november", U"december"};
constexpr std::array<std::u32string_view, 2> kAmPm = {U"am", U"pm"};
constexpr std::array<std::u32string_view, 2> kZones = {U"utc", U"gmt"};

// Python's C-locale expansions of %c, %x and %X.
std::u32string_view expansion(char32_t directive) {
  switch (directive) {
    case U'c': return U"%a %b %d %H:%M:%S %Y";
    case U'x': return U"%m/%d/%y";
    case U'X': return U"%H:%M:%S";
    default: return {};
  }
}

// Letters accepted as directives on their own. c, x and X are handled earlier through expansion,
// and "%%" becomes a literal percent sign.
constexpr std::u32string_view kDirectives = U"dfHIGjmMSUwuVyYzAaBbpZW%";

[[noreturn]] void value_error(std::string message) { throw Error(ErrorKind::Value, std::move(message)); }

// Turns the format into items in one left-to-right pass. It throws a value error for a trailing %,
// a bad directive, or a directive letter used twice. Example: "%Y-%m  %d" becomes Directive Y,
// Literal '-', Directive m, Blanks, Directive d, because the two spaces collapse into one Blanks
// item.
std::vector<Item> compile(TextView format) {
  std::vector<Item> items;
  std::u32string seen_letters;  // Python's regex refuses a group name twice
  const auto add_directive = [&](char32_t d) {
    // The check runs before the letter is recorded, so a duplicate is reported at its second
    // occurrence. "%%" is exempt because it forms no group. "%d %c" fails here because the
    // expansion of %c contains %d.
    if (d != U'%' && seen_letters.find(d) != std::u32string::npos) {
      value_error("redefinition of group name '" + text_to_utf8(Text(1, d)) + "' in format '" +
                  text_to_utf8(format) + "'");
    }
    if (d != U'%') seen_letters.push_back(d);
    items.push_back({Item::Directive, d});
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char32_t c = format[i];
    if (c == U'%') {
      // A % at the very end has no letter after it to read.
      if (i + 1 == format.size()) value_error("stray % in format '" + text_to_utf8(format) + "'");
      const char32_t d = format[++i];
      // Python escapes regex characters and rewrites blanks before reading
      // directives, so "%." and "% " name the directive "\\": reported as "%".
      if (is_blank(d) || is_regex_special(d)) {
        value_error("'%' is a bad directive in format '" + text_to_utf8(format) + "'");
      }
      // Directives inside an expansion go through add_directive, so they count toward duplicate
      // names. Its single spaces become Blanks items, which match one or more blanks in the data.
      if (const auto inner = expansion(d); !inner.empty()) {
        for (std::size_t j = 0; j < inner.size(); ++j) {
          // Each % in the three expansion strings is followed by a letter, so ++j stays inside the
          // string and the letter is consumed here.
          if (inner[j] == U'%') add_directive(inner[++j]);
          else if (inner[j] == U' ') items.push_back({Item::Blanks, 0});
          else items.push_back({Item::Literal, inner[j]});
        }
        continue;
      }
      if (kDirectives.find(d) == std::u32string_view::npos) {
        std::string message = "'";
        message += text_to_utf8(Text(1, d));
        message += "' is a bad directive in format '";
        message += text_to_utf8(format);
        value_error(message + "'");
      }
      // "%%" matches one percent sign in the data and defines no group.
      if (d == U'%') items.push_back({Item::Literal, U'%'});
      else add_directive(d);
    } else if (is_blank(c)) {
      while (i + 1 < format.size() && is_blank(format[i + 1])) ++i;
      // A run of blank format characters yields one Blanks item, which matches one or more blank
      // data characters, as \s+ does.
      items.push_back({Item::Blanks, 0});
    } else {
      items.push_back({Item::Literal, c});
    }
  }
  return items;
}

using Lengths = std::vector<std::size_t>;

// Alternatives of a digit pattern: each string is one regex alternative,
// where 'd' stands for any digit and other characters for classes given as
// "[lo-hi]" pairs below. Kept as tiny matchers instead.
struct Alt {
  // Per position: inclusive digit range, or ' ' for a blank.
  std::array<std::pair<char32_t, char32_t>, 3> ranges;
  // The number of leading entries of ranges in use, from 1 to 3. The remaining entries are default
  // pairs and are never read.
  std::size_t size;
};

// Builders for one-, two- and three-character alternatives, so the tables below stay compact.
constexpr Alt alt(std::pair<char32_t, char32_t> a) { return {{a, {}, {}}, 1}; }
constexpr Alt alt(std::pair<char32_t, char32_t> a, std::pair<char32_t, char32_t> b) { return {{a, b, {}}, 2}; }
constexpr Alt alt(std::pair<char32_t, char32_t> a, std::pair<char32_t, char32_t> b,
                  std::pair<char32_t, char32_t> c) {
  return {{a, b, c}, 3};
}
// D matches any digit, r gives an inclusive range, and one gives a single character. That
// character may be a space, as in the " 5" form of %d.
constexpr std::pair<char32_t, char32_t> D{U'0', U'9'};
constexpr std::pair<char32_t, char32_t> r(char32_t lo, char32_t hi) { return {lo, hi}; }
constexpr std::pair<char32_t, char32_t> one(char32_t c) { return {c, c}; }

// Returns a directive's alternatives in regex order, so lengths_of reports them in the order the
// engine tries them. Example: %H on "23" gives length 2 from ('2', [0-3]), nothing from ([0-1],
// D), and 1 from (D), so the result is {2, 1}.
std::vector<Alt> digit_alternatives(char32_t d) {
  switch (d) {
    case U'd': return {alt(r('3', '3'), r('0', '1')), alt(r('1', '2'), D), alt(one('0'), r('1', '9')),
                       alt(r('1', '9')), alt(one(' '), r('1', '9'))};
    case U'H': return {alt(one('2'), r('0', '3')), alt(r('0', '1'), D), alt(D)};
    case U'I':
    case U'm': return {alt(one('1'), r('0', '2')), alt(one('0'), r('1', '9')), alt(r('1', '9'))};
    // %j lists its three-digit forms first, capped at 366, then its two-digit and one-digit forms.
    // Example: "366" yields 3 from the first alternative, 2 from ([1-9], D) and 1 from ([1-9]).
    case U'j': return {alt(one('3'), one('6'), r('0', '6')), alt(one('3'), r('0', '5'), D), alt(r('1', '2'), D, D),
                       alt(one('0'), r('1', '9'), D), alt(one('0'), one('0'), r('1', '9')), alt(r('1', '9'), D),
                       alt(one('0'), r('1', '9')), alt(r('1', '9'))};
    case U'M': return {alt(r('0', '5'), D), alt(D)};
    case U'S': return {alt(one('6'), r('0', '1')), alt(r('0', '5'), D), alt(D)};
    case U'U':
    case U'W': return {alt(one('5'), r('0', '3')), alt(r('0', '4'), D), alt(D)};
    case U'V': return {alt(one('5'), r('0', '3')), alt(one('0'), r('1', '9')), alt(r('1', '4'), D), alt(D)};
    case U'w': return {alt(r('0', '6'))};
    case U'u': return {alt(r('1', '7'))};
    // %y needs exactly two digits.
    case U'y': return {alt(D, D)};
    // Letters without a digit pattern get no alternatives. lengths_of handles those letters before
    // it reaches this table.
    default: return {};
  }
}

// Appends the length of each name that matches case-insensitively at pos. The stable sort keeps
// table order among names of equal length, so for %B "september" (9) is tried before "february"
// (8), and "may" keeps its place among the 3-letter names.
template <std::size_t N>
void name_lengths(const std::array<std::u32string_view, N>& names, TextView data, std::size_t pos, Lengths& out) {
  // Python tries the names longest first (a stable sort by length).
  std::array<std::size_t, N> order;
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return names[a].size() > names[b].size(); });
  for (const std::size_t i : order) {
    const auto name = names[i];
    // A name longer than the remaining data cannot match. Skipping it also keeps the comparison
    // loop inside data.
    if (data.size() - pos < name.size()) continue;
    bool ok = true;
    for (std::size_t k = 0; k < name.size() && ok; ++k) ok = fold(data[pos + k]) == name[k];
    if (ok) out.push_back(name.size());
  }
}

// Counts consecutive digits from pos, stopping at most, at a non-digit or at the end of data.
std::size_t digits_at(TextView data, std::size_t pos, std::size_t most) {
  std::size_t n = 0;
  while (n < most && pos + n < data.size() && is_digit(data[pos + n])) ++n;
  return n;
}

// The %z pattern: [+-]\d\d:?[0-5]\d(:?[0-5]\d(\.\d{1,6})?)?|Z
void offset_lengths(TextView data, std::size_t pos, Lengths& out) {
  const std::size_t n = data.size();
  if (pos < n && (data[pos] == U'+' || data[pos] == U'-') && digits_at(data, pos + 1, 2) == 2) {
    std::size_t p = pos + 3;
    if (p < n && data[p] == U':') ++p;
    // The test p + 1 < n makes sure both minute characters exist before they are read.
    if (p + 1 < n && data[p] >= U'0' && data[p] <= U'5' && is_digit(data[p + 1])) {
      const std::size_t base = p + 2;
      std::size_t q = base;
      if (q < n && data[q] == U':') ++q;
      if (q + 1 < n && data[q] >= U'0' && data[q] <= U'5' && is_digit(data[q + 1])) {
        const std::size_t seconds = q + 2;
        if (seconds < n && data[seconds] == U'.') {
          // Every shorter fraction is offered too, because \d{1,6} gives back one digit at a time.
          for (std::size_t k = digits_at(data, seconds + 1, 6); k >= 1; --k) out.push_back(seconds + 1 + k - pos);
        }
        out.push_back(seconds - pos);
      }
      out.push_back(base - pos);
    }
  }
  // The lone "Z" alternative comes after the numeric one, so its length is pushed last.
  if (pos < n && data[pos] == U'Z') out.push_back(1);
}

// Lists every length the item can consume at pos, in the order Python's regex would try them; an
// empty result means the item cannot match there. pos must not exceed data.size(), which match
// guarantees.
Lengths lengths_of(const Item& item, TextView data, std::size_t pos) {
  Lengths out;
  const std::size_t left = data.size() - pos;
  switch (item.kind) {
    case Item::Literal:
      if (left > 0 && fold(data[pos]) == fold(item.ch)) out.push_back(1);
      return out;
    case Item::Blanks: {
      std::size_t n = 0;
      while (pos + n < data.size() && is_blank(data[pos + n])) ++n;
      // Blanks are greedy: three blanks give {3, 2, 1}, so a later item can take some of them back
      // when the search backtracks.
      for (; n >= 1; --n) out.push_back(n);  // greedy \s+
      return out;
    }
    case Item::Directive: break;
  }
  switch (item.ch) {
    case U'Y':
    case U'G':
      // %Y and %G take exactly four digits. In "20240", the fifth digit is left for the next item.
      if (digits_at(data, pos, 4) == 4) out.push_back(4);
      return out;
    case U'f':
      // %f takes up to six digits, longest first.
      for (std::size_t n = digits_at(data, pos, 6); n >= 1; --n) out.push_back(n);
      return out;
    case U'z': offset_lengths(data, pos, out); return out;
    case U'a': name_lengths(kShortDays, data, pos, out); return out;
    case U'A': name_lengths(kLongDays, data, pos, out); return out;
    case U'b': name_lengths(kShortMonths, data, pos, out); return out;
    case U'B': name_lengths(kLongMonths, data, pos, out); return out;
    case U'p': name_lengths(kAmPm, data, pos, out); return out;
    case U'Z': name_lengths(kZones, data, pos, out); return out;
    default: break;
  }
  // Each alternative that fits adds one candidate. Example: %m on "12" yields 2 from ('1', [0-2]),
  // nothing from ('0', [1-9]), and 1 from ([1-9]).
  for (const Alt& a : digit_alternatives(item.ch)) {
    if (left < a.size) continue;
    bool ok = true;
    for (std::size_t k = 0; k < a.size && ok; ++k) {
      const char32_t c = data[pos + k];
      ok = c >= a.ranges[k].first && c <= a.ranges[k].second;
    }
    if (ok) out.push_back(a.size);
  }
  return out;
}

// The matched text of each directive, or nothing when the format does not
// match a prefix of the data.
struct Match {
  // Pairs each directive letter with its matched text, in format order. end is the data position
  // just past the match.
  std::vector<std::pair<char32_t, TextView>> fields;
  std::size_t end;
};

// Searches depth first. Each frame holds an item, its start position, its candidate lengths and
// the index of the next length to try. A frame that runs out of lengths records (item, pos) in
// failed, since matching the remaining items from pos does not depend on how pos was reached. This
// bounds the work by items times positions. The first complete match is returned, even if it ends
// before the data does.
std::optional<Match> match(const std::vector<Item>& items, TextView data) {
  struct Frame {
    std::size_t item;
    std::size_t pos;
    Lengths lengths;
    std::size_t next;
  };
  std::unordered_set<std::uint64_t> failed;
  // Positions run from 0 to data.size(), so item * (size + 1) + pos gives each pair its own key.
  // Example: with data of length 4, item 2 at position 3 gives key 13.
  const auto key = [&](std::size_t item, std::size_t pos) { return std::uint64_t{item} * (data.size() + 1) + pos; };
  // An empty format matches the empty prefix; strptime then reports any data as unconverted.
  if (items.empty()) return Match{{}, 0};
  std::vector<Frame> stack;
  stack.push_back({0, 0, lengths_of(items[0], data, 0), 0});
  while (!stack.empty()) {
    // top refers into stack and is not used after the push_back below, which may reallocate the
    // vector.
    Frame& top = stack.back();
    if (top.next < top.lengths.size()) {
      const std::size_t pos = top.pos + top.lengths[top.next++];
      const std::size_t item = top.item + 1;
      // Passing the last item completes the match. Each frame's chosen length is lengths[next -
      // 1], because next has already been advanced.
      if (item == items.size()) {
        Match m{{}, pos};
        for (const Frame& f : stack) {
          if (items[f.item].kind == Item::Directive) {
            m.fields.emplace_back(items[f.item].ch, data.substr(f.pos, f.lengths[f.next - 1]));
          }
        }
        return m;
      }
      // A state already known to fail gets no frame; the loop returns to the current frame, which
      // tries its next length.
      if (failed.count(key(item, pos)) != 0) continue;
      stack.push_back({item, pos, lengths_of(items[item], data, pos), 0});
    } else {
      // Every length from this state has failed, so the state is remembered before its frame is
      // popped.
      failed.insert(key(top.item, top.pos));
      stack.pop_back();
    }
  }
  return std::nullopt;
}

// Returns the decimal value of a run of ASCII digits, as matched by the digit patterns and the %z
// pattern.
int to_int(TextView digits) {
  int v = 0;
  for (const char32_t c : digits) v = v * 10 + static_cast<int>(c - U'0');
  return v;
}

// Returns the index of the case-folded text in names, or 0 if no entry equals it. Callers pass
// text that name_lengths has already matched against the same table.
template <std::size_t N>
int index_of(const std::array<std::u32string_view, N>& names, TextView text) {
  Text lower(text);
  for (auto& c : lower) c = fold(c);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == lower) return static_cast<int>(i);
  }
  return 0;
}

// Python's _calc_julian_from_U_or_W.
int julian_from_week(int year, int week, int weekday, bool week_starts_monday) {
  int first_weekday = Date(year, 1, 1).weekday();
  if (!week_starts_monday) {
    first_weekday = (first_weekday + 1) % 7;
    weekday = (weekday + 1) % 7;
  }
  // The number of days before the first full week. Example: first_weekday 2 gives 5 days in week
  // 0.
  const int week_0_length = (7 - first_weekday) % 7;
  // In week 0 the result can be 0 or negative; strptime then moves it into the year before.
  // Example: weekday 0 with first_weekday 3 gives -2.
  if (week == 0) return 1 + weekday - first_weekday;
  // Example: first_weekday 2, week 1, weekday 0 gives 1 + 5 + 0 + 0 = 6.
  return 1 + week_0_length + 7 * (week - 1) + weekday;
}

}  // namespace

// Compiles the format, matches it and then reads the fields in format order, so a later field of
// the same kind overwrites an earlier one (for example %m followed by %B). After that it checks
// how the ISO directives combine, supplies a default year, builds the date from %j, the week or
// the ISO fields, and moves the result to UTC when there is an offset.
DateTime strptime(TextView data, TextView format) {
  const std::vector<Item> items = compile(format);
  const auto found = match(items, data);
  if (!found) {
    value_error("time data " + python_repr(data) + " does not match format " + python_repr(format));
  }
  // The match may stop before the end of the data; the rest is reported as unconverted.
  if (found->end != data.size()) {
    value_error("unconverted data remains: " + text_to_utf8(data.substr(found->end)));
  }

  std::optional<int> year, iso_year, weekday, julian, week_of_year, iso_week;
  bool week_starts_monday = false;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
  std::optional<std::int64_t> offset_micros;
  TextView am_pm;
  // %p is collected first, so "%I %p" and "%p %I" give the same hour.
  for (const auto& [d, text] : found->fields) {
    if (d == U'p') am_pm = text;
  }
  for (const auto& [d, text] : found->fields) {
    switch (d) {
      case U'y': {
        const int y = to_int(text);
        // Two-digit years pivot at 68: "68" gives 2068 and "69" gives 1969.
        year = y <= 68 ? y + 2000 : y + 1900;
        break;
      }
      case U'Y': year = to_int(text); break;
      case U'G': iso_year = to_int(text); break;
      case U'm': month = to_int(text); break;
      case U'B': month = index_of(kLongMonths, text) + 1; break;
      case U'b': month = index_of(kShortMonths, text) + 1; break;
      // %d can match " 5"; the leading space is dropped before conversion.
      case U'd': day = to_int(text[0] == U' ' ? text.substr(1) : text); break;
      case U'H': hour = to_int(text); break;
      case U'I': {
        hour = to_int(text);
        // No AM/PM reads as AM: 12 is midnight.
        const bool pm = !am_pm.empty() && index_of(kAmPm, am_pm) == 1;
        if (!pm && hour == 12) hour = 0;
        if (pm && hour != 12) hour += 12;
        break;
      }
      case U'M': minute = to_int(text); break;
      case U'S': second = to_int(text); break;
      case U'f': {
        fraction = to_int(text);
        // Scales the value to microseconds: "5" becomes 500000 and "123" becomes 123000.
        for (std::size_t k = text.size(); k < 6; ++k) fraction *= 10;
        break;
      }
      case U'A': weekday = index_of(kLongDays, text); break;
      case U'a': weekday = index_of(kShortDays, text); break;
      case U'w': {
        const int w = to_int(text);
        // %w counts Sunday as 0; here Sunday becomes 6 and Monday becomes 0.
        weekday = w == 0 ? 6 : w - 1;
        break;
      }
      // %u counts 1 to 7 from Monday, which becomes 0 to 6.
      case U'u': weekday = to_int(text) - 1; break;
      case U'j': julian = to_int(text); break;
      case U'U':
      case U'W':
        week_of_year = to_int(text);
        // Whichever of %U or %W comes last decides the day on which weeks start.
        week_starts_monday = d == U'W';
        break;
      case U'V': iso_week = to_int(text); break;
      case U'z': {
        if (text == U"Z") {
          offset_micros = 0;
          break;
        }
        Text z(text);
        // The colons are removed so the parts sit at fixed places: sign, hours at 1, minutes at 3,
        // seconds at 5 and fraction from 8. Example: "+01:30:15.5" becomes "+013015.5", which
        // gives 5415 seconds and 500000 microseconds.
        if (z[3] == U':') {
          z.erase(3, 1);
          if (z.size() > 5) {
            // A colon between hours and minutes requires one before the seconds as well.
            if (z[5] != U':') value_error("Inconsistent use of : in " + text_to_utf8(text));
            z.erase(5, 1);
          }
        } else if (z.size() > 5 && z[5] == U':') {
          // "+0130:30": the pattern admits it, but Python then reads ":3" as
          // the seconds and fails.
          value_error("invalid literal for int() with base 10: '" + text_to_utf8(TextView(z).substr(5, 2)) + "'");
        }
        std::int64_t seconds = to_int(TextView(z).substr(1, 2)) * 3600 + to_int(TextView(z).substr(3, 2)) * 60;
        std::int64_t micros = 0;
        if (z.size() >= 7) seconds += to_int(TextView(z).substr(5, 2));
        if (z.size() > 8) {
          const TextView digits = TextView(z).substr(8);
          micros = to_int(digits);
          for (std::size_t k = digits.size(); k < 6; ++k) micros *= 10;
        }
        const std::int64_t total = seconds * DateTime::kMicrosPerSecond + micros;
        // The pattern allows hours up to 99, so an offset of a day or more, such as "+2400" (86400
        // seconds), is rejected here.
        if (total >= DateTime::kMicrosPerDay) {
          value_error("offset must be a timedelta strictly between -timedelta(hours=24) and "
                      "timedelta(hours=24), not " + text_to_utf8(text) + ".");
        }
        // The sign is applied after the magnitude has been checked.
        offset_micros = z[0] == U'-' ? -total : total;
        break;
      }
      default: break;  // %p is read with %I; %Z names UTC only
    }
  }

  // The ISO directives go together, and an ISO year rules out %j.
  if (iso_year) {
    if (julian) {
      value_error("Day of the year directive '%j' is not compatible with ISO year directive '%G'. "
                  "Use '%Y' instead.");
    }
    if (!iso_week || !weekday) {
      value_error("ISO year directive '%G' must be used with the ISO week directive '%V' and a weekday "
                  "directive ('%A', '%a', '%w', or '%u').");
    }
  } else if (iso_week) {
    if (!year || !weekday) {
      value_error("ISO week directive '%V' must be used with the ISO year directive '%G' and a weekday "
                  "directive ('%A', '%a', '%w', or '%u').");
    }
    // Reaching this line means %V came without %G. It always ends in an error: either the year or
    // the weekday is missing, or both are present but the year is not the ISO one.
    value_error("ISO week directive '%V' is incompatible with the year directive '%Y'. "
                "Use the ISO year '%G' instead.");
  }

  bool leap_year_fix = false;
  // 29 February without a year needs a leap year to pass the day check. leap_year_fix records that
  // the year must be reset to 1900 afterwards.
  if (!year && month == 2 && day == 29) {
    year = 1904;  // a leap year stands in while the day is checked
    leap_year_fix = true;
  } else if (!year) {
    year = 1900;
  }

  // A weekday is used only when %j is absent: with %U or %W it goes through julian_from_week, and
  // with %G and %V through from_iso_calendar, where weekday + 1 makes Monday 1.
  if (!julian && weekday) {
    if (week_of_year) {
      julian = julian_from_week(*year, *week_of_year, *weekday, week_starts_monday);
    } else if (iso_year && iso_week) {
      const Date iso = Date::from_iso_calendar(*iso_year, *iso_week, *weekday + 1);
      year = iso.year();
      month = iso.month();
      day = iso.day();
    }
    // A day of the year of 0 or less belongs to the year before. Example: julian -2 in 2021
    // becomes -2 + 366 = 364 in 2020, a leap year.
    if (julian && *julian <= 0) {
      year = *year - 1;
      julian = *julian + (is_leap_year(*year) ? 366 : 365);
    }
  }

  // Day of the year n is converted through ordinals: day 1 is the ordinal of 1 January, so n - 1
  // is added to it.
  Date date = julian ? Date::from_ordinal(*julian - 1 + Date(*year, 1, 1).ordinal()) : Date(*year, month, day);
  if (leap_year_fix) {
    // Python sets the year back to 1900 here, and 29 February 1900 then
    // fails in datetime(): the same error, raised by the same check.
    date = Date(1900, date.month(), date.day());
  }
  DateTime result(date.year(), date.month(), date.day(), hour, minute, second, fraction);
  // Subtracting the offset gives UTC: 10:00 with "+0100" becomes 09:00.
  if (offset_micros) result = result.add_micros(-*offset_micros);
  return result;
}

// The compact form is tried first; otherwise the default date format is used.
Date strptime_date(TextView data) {
  if (std::optional<Date> date = compact_date(data)) return *date;
  return strptime(data, kDefaultDateFormat).date();
}

DateTime strptime_date_time(TextView data) { return strptime(data, kDefaultDateTimeFormat); }

// Only text whose length equals a default format length is parsed, and any Error raised while
// parsing means it is not a date.
bool is_string_date(TextView text) {
  try {
    if (text.size() == kDefaultDateFormatLen) strptime_date(text);
    else if (text.size() == kDefaultDateTimeFormatLen) strptime_date_time(text);
    else return false;
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace expr::platform
