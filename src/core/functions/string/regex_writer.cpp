#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "functions/string/regex_tree.hpp"

namespace expr::functions::strings::regex_parts {

namespace {

constexpr std::uint64_t kPcreRepeat = 65535;  // PCRE2's largest count
// Copies past a count's minimum from which checking each for text pays for
// writing the body once more.
constexpr std::uint64_t kManyCopies = 16;
std::atomic<std::uint64_t> limit{kPcreRepeat};

void put_char(Text& out, char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
    out += c;
    return;
  }
  static const char32_t* hex = U"0123456789abcdef";
  out += U"\\x{";
  Text digits;
  do {
    digits.insert(digits.begin(), hex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += digits;
  out += U'}';
}

// a is within b
bool within(const Ranges& a, const Ranges& b) {
  std::size_t j = 0;
  for (auto [lo, hi] : a) {
    while (j < b.size() && b[j].second < lo) ++j;
    if (j == b.size() || b[j].first > lo || b[j].second < hi) return false;
  }
  return true;
}

// Sets of more ranges than this are worth naming PCRE2's classes for.
constexpr std::size_t kNamedFrom = 8;

// What stands between the brackets of a class of `set`: the classes of
// PCRE2's that the set contains, by name, then the rest as ranges. A range
// may run over characters named already, so each range of the set needs
// one range at most (\w is \p{L}\p{N}_ and the letters and digits of a
// newer Unicode than PCRE2's).
Text members(const Ranges& set) {
  Text out;
  Ranges named;
  if (set.size() > kNamedFrom) {
    for (const Property& p : pcre_properties()) {
      if (p.members.empty() || !within(p.members, set) || within(p.members, named)) continue;
      out += p.name;
      named = unite(std::move(named), p.members);
    }
  }
  const Ranges rest = complement(named);
  for (auto [lo, hi] : set) {
    // the first and last characters of [lo, hi] not named
    const auto first =
        std::lower_bound(rest.begin(), rest.end(), lo, [](const auto& r, char32_t c) { return r.second < c; });
    if (first == rest.end() || first->first > hi) continue;
    const auto last =
        std::upper_bound(rest.begin(), rest.end(), hi, [](char32_t c, const auto& r) { return c < r.first; });
    const char32_t from = std::max(lo, first->first), to = std::min(hi, std::prev(last)->second);
    put_char(out, from);
    if (to != from) {
      out += U'-';
      put_char(out, to);
    }
  }
  return out;
}

// A class of `set`: the shorter of the set and its complement; every
// character ([\s\S]) is one code unit, as "[^]" would not close.
Text set_text(const Ranges& set) {
  if (set.empty()) return U"(?!)";
  if (set.size() == 1 && set[0].first == set[0].second) {
    Text out;
    put_char(out, set[0].first);
    return out;
  }
  const Ranges other = complement(set);
  if (other.empty()) return U"\\C";
  const Text in = members(set), out = members(other);
  return out.size() < in.size() ? U"[^" + out + U"]" : U"[" + in + U"]";
}

const Text& word_class(bool ascii) {
  static const Text unicode = set_text(category(Category::Word, false));
  static const Text plain = set_text(category(Category::Word, true));
  return ascii ? plain : unicode;
}

class Writer {
 public:
  PcrePattern run(const Seq& seq, const std::function<Width(const Seq&)>& width,
                  const std::function<Count(const Node&)>* form) {
    width_ = &width;
    form_ = form;
    unit_ = repeat_limit();
    Text out;
    write(seq, out, true);
    for (const auto& [kind, group] : boundaries_) {
      const Text& w = word_class(kind.second);
      const bool boundary = kind.first == At::Boundary;
      out += U"(?(DEFINE)(" + tag(group) + U"(?:(?<=" + w + (boundary ? U")(?!" : U")(?=") + w + U")|(?<!" + w +
             (boundary ? U")(?=" : U")(?!") + w + U"))))";
    }
    return number(out);
  }

 private:
  // The bound is checked as the text grows: a pattern of many thousands of
  // items must not be written out whole first.
  void write(const Seq& seq, Text& out, bool capture, std::size_t from = 0) {
    for (std::size_t k = from; k < seq.size(); ++k) {
      write(seq[k], out, capture);
      bound(out.size());
    }
  }

  void write(const Node& n, Text& out, bool capture) {
    switch (n.op) {
      case Op::Char: put_char(out, n.ch); return;
      case Op::Set: put_set(n.set, out); return;
      // \C: one code unit, which is one character here; not (?s:.), a group
      // that PCRE2 would copy once per count
      case Op::Any: out += n.flag ? U"\\C" : U"[^\\n]"; return;
      case Op::At: write_at(n, out); return;
      case Op::Group:
        out += capture && n.group >= 0 ? U"(" + tag(n.group) : U"(?:";
        write(n.items[0], out, capture);
        out += U')';
        return;
      case Op::Atomic:
        out += U"(?>";
        write(n.items[0], out, capture);
        out += U')';
        return;
      case Op::Assert:
        if (n.flag) {
          Width w = (*width_)(n.items[0]);
          if (w.lo != w.hi) throw Error(ErrorKind::Regex, "look-behind requires fixed-width pattern");
        }
        out += n.flag ? (n.negate ? U"(?<!" : U"(?<=") : (n.negate ? U"(?!" : U"(?=");
        behind_ += n.flag ? 1 : 0;
        write(n.items[0], out, capture);
        behind_ -= n.flag ? 1 : 0;
        out += U')';
        return;
      case Op::Repeat: write_repeat(n, out, capture); return;
      case Op::Ref: {
        // one group, so that a quantifier repeats all of it
        const Text g = reference(n.group);
        if (!n.flag) {
          out += U"(?:\\g{" + g + U"})";
        } else if (n.ascii) {
          // PCRE2's caseless comparison, narrowed to ASCII case by a callout
          out += U"(?:(?i:\\g{" + g + U"})(?C{a" + g + U"}))";
        } else {
          // The same text, or one that a callout finds has the same
          // lowercase: PCRE2's caseless comparison is not re's (what it
          // relates differs by version and between its machine code and its
          // interpreter, and never i with İ). The text so compared is then
          // taken: a look-behind's group has one width; elsewhere the
          // group's length is taken in binary, bit by bit.
          out += U"(?:\\g{" + g + U"}|(?C{w" + g + U"})";
          if (behind_ > 0) {
            out += exact(U"\\C", (*width_)(Seq{n}).lo);
          } else {
            out += U"(?>";
            for (int bit = kLengthBits - 1; bit >= 0; --bit) {
              out += U"(?:(?C{b" + g + U":" + utf32(std::to_string(bit)) + U"})";
              const std::uint64_t size = std::uint64_t{1} << bit;
              out += size <= kPcreRepeat ? U"\\C" + quantifier(size, size)
                                         : U"(?:\\C{32768})" + quantifier(size >> 15, size >> 15);
              out += U"|)";
            }
            out += U")";
          }
          out += U")";
        }
        return;
      }
      case Op::RefExists:
        out += U"(?(";
        out += reference(n.group);
        out += U')';
        write(n.items[0], out, capture);
        if (n.items.size() > 1) {
          out += U'|';
          write(n.items[1], out, capture);
        }
        out += U')';
        return;
      case Op::Branch: write_branch(n, out, capture); return;
    }
  }

  // A position test that begins every alternative is tested once, before
  // them, as re's parser moves a common first item out of a branch: a list
  // of words between \b's then tries its words only where a word begins.
  void write_branch(const Node& n, Text& out, bool capture) {
    // alternatives of one character each are one class: a count repeats a
    // class in place, where it copies a group once per count
    if (auto set = one_character(n)) {
      put_set(*set, out);
      return;
    }
    std::size_t common = 0;
    for (;; ++common) {
      const Seq& first = n.items[0];
      const bool shared = common < first.size() && first[common].op == Op::At &&
                          std::all_of(n.items.begin(), n.items.end(), [&](const Seq& s) {
                            return common < s.size() && s[common].op == Op::At && s[common].at == first[common].at &&
                                   s[common].flag == first[common].flag;
                          });
      if (!shared) break;
    }
    // PCRE2's machine code (10.42) remembers where a loop of one character
    // failed and fails it again wherever it is reached there or before.
    // Alternatives each of one length, not all the same, break that: a
    // later, shorter one reaches the loop before where a longer one failed
    // it ((?:ab|a)x*b finds nothing in "ab", (?:a||b)a*a nothing in "a").
    // PCRE2 does this past no callout (which accepts) and no optional group:
    // (?:A|B|) is written (?:A|B)?, which tries the same in the same order,
    // other such groups end their last alternative with a callout.
    const bool optional = common == 0 && n.items.size() > 1 && n.items.back().empty() && behind_ == 0;
    const bool stop = !optional && behind_ == 0 && fixed_lengths_differ(n);
    out += optional ? U"(?:(?:" : U"(?:";
    for (std::size_t k = 0; k < common; ++k) write_at(n.items[0][k], out);
    if (common > 0) out += U"(?:";
    for (std::size_t i = 0; i < n.items.size() - (optional ? 1 : 0); ++i) {
      if (i) out += U'|';
      write(n.items[i], out, capture, common);
    }
    if (stop) out += U"(?C)";
    out += common > 0 ? U"))" : optional ? U")?)" : U")";
  }

  // Whether each alternative takes text of one length, not the same for all.
  bool fixed_lengths_differ(const Node& branch) const {
    const Width first = (*width_)(branch.items[0]);
    bool differ = false;
    for (const Seq& alternative : branch.items) {
      const Width w = (*width_)(alternative);
      if (w.lo != w.hi) return false;
      differ = differ || w.lo != first.lo;
    }
    return differ;
  }

  // A set's class, written once per distinct set.
  void put_set(const Ranges& set, Text& out) {
    auto it = sets_.find(set);
    if (it == sets_.end()) it = sets_.emplace(set, set_text(set)).first;
    out += it->second;
  }

  static Text utf32(const std::string& s) { return Text(s.begin(), s.end()); }

  // The characters a branch of single characters, classes and dots matches.
  static std::optional<Ranges> one_character(const Node& branch) {
    Ranges set;
    for (const Seq& alternative : branch.items) {
      if (alternative.size() != 1) return std::nullopt;
      const Node& n = alternative[0];
      switch (n.op) {
        case Op::Char: set.push_back({n.ch, n.ch}); break;
        case Op::Set: set.insert(set.end(), n.set.begin(), n.set.end()); break;
        case Op::Any:
          if (!n.flag) set.push_back({0, U'\n' - 1});
          set.push_back({n.flag ? 0 : U'\n' + 1, kMaxCode});
          break;
        default: return std::nullopt;
      }
    }
    return normalized(std::move(set));
  }

  void write_at(const Node& n, Text& out) {
    switch (n.at) {
      case At::Beginning:
      case At::BeginningString: out += U"\\A"; return;
      case At::BeginningLine: out += U"(?<![^\\n])"; return;
      case At::End: out += U"(?=\\n?\\z)"; return;
      case At::EndLine: out += U"(?=\\n|\\z)"; return;
      case At::EndString: out += U"\\z"; return;
      case At::Boundary:
      case At::NonBoundary: {
        // A call to one definition at the pattern's end: the word class is
        // long, and PCRE2 takes no more than a few thousand look-behinds in
        // a pattern (a list of words between \b's has two per word). The
        // definition has one way to match, so the call being atomic or not
        // changes nothing.
        auto it = boundaries_.find({n.at, n.flag});
        if (it == boundaries_.end())
          it = boundaries_.emplace(std::pair{n.at, n.flag}, -1 - static_cast<std::int64_t>(marks_++)).first;
        out += U"(?" + reference(it->second) + U")";
        return;
      }
    }
  }

  // X{min,max}; PCRE2 counts stop at 65535, so larger counts nest groups of
  // 65535. Each group of X is one group of PCRE2's, so only the copies of X
  // written last capture: the last iteration of an exact count or of an
  // unbounded one, the iterations past the last full 65535 of a range.
  void write_repeat(const Node& n, Text& out, bool capture) {
    const Seq& item = n.items[0];
    const bool groups = capture && has_group(item);
    const Text x = unit(item, capture);
    const Width w = (*width_)(item);
    // re runs one more iteration after the minimum's last even where that took
    // no text; PCRE2's unbounded loops stop after any empty iteration. That
    // changes the match only where the body reads a group it sets itself
    // (((?(1)a))+ on "a"), which PCRE2 cannot be made to do.
    const bool reads_own = reads_own_group(item);
    if (n.max == kMaxRepeat && n.min > 0 && w.lo == 0 && reads_own)
      throw Error(ErrorKind::Regex, "pattern not supported: an unbounded repeat of what may match empty, reading "
                                    "a group it sets itself");
    if (w.hi == 0 && n.max > 0) {
      // Of what matches no text re runs the minimum's iterations, then one
      // past it, and stops after that empty one. Where the body reads no
      // group it sets, each iteration does what the first did, so one stands
      // for them all; written so, a look-behind keeps the fixed length PCRE2
      // requires. Where it reads one, each sees what the one before set
      // ((?:(?(1)(?!)|())){2} never matches). Possessive, the groups it sets
      // stay set: ()?+(?(1)a|b) never takes b.
      const std::uint64_t first = reads_own ? n.min : std::min<std::uint64_t>(n.min, 1);
      const bool past = reads_own ? n.max > n.min : n.min == 0;
      if (reads_own && form_ != nullptr && large_count(n)) {
        switch ((*form_)(n)) {
          case Count::Written:
          case Count::Unbounded: break;
          case Count::Impossible: out += U"(?:(?!)" + x + U")"; return;
          case Count::Runaway: out += U"(?:(?C{r})" + x + U")"; return;
        }
      }
      Text taken;
      if (reads_own && n.min < unit_ && behind_ == 0) {
        // one copy of the body, so that every iteration reads and sets the
        // same groups of PCRE2's (each copy written out numbers its own)
        taken = x + quantifier(n.min, past ? n.min + 1 : n.min) + (past && n.mode == Mode::Lazy ? U"?" : U"");
      } else {
        taken = first == 1 ? x : exact(x, first);
        if (past) {
          if (n.mode == Mode::Lazy) taken += U"(?:|" + x + U")";
          else if (behind_ == 0) taken += U"(?:" + x + U")?";  // as for (?:A|)
          else taken += U"(?:" + x + U"|)";
        }
      }
      out += n.mode == Mode::Possessive ? U"(?>" + taken + U")" : taken;
      return;
    }
    std::uint64_t max = n.max;
    if (form_ != nullptr && large_count(n)) {
      switch ((*form_)(n)) {
        case Count::Written: break;
        case Count::Unbounded: max = kMaxRepeat; break;
        // the contents stay, so that the groups keep their numbers
        case Count::Impossible: out += U"(?:(?!)" + x + U")"; return;
        case Count::Runaway: out += U"(?:(?C{r})" + x + U")"; return;
      }
    }
    const bool infinite = max == kMaxRepeat;
    const bool lazy = n.mode == Mode::Lazy;
    // Past the minimum, re ends the loop after an iteration that took no
    // text, where PCRE2's copies would go on through every remaining count at
    // every place a search tries. A body that tries every way of taking text
    // before the empty one can say so: each iteration but the last must take
    // text, and the order of trials stays re's. Without groups a last empty
    // iteration changes nothing, so it is left out.
    const bool stops =
        !infinite && max - n.min >= 2 && w.lo == 0 && !lazy && behind_ == 0 && empty_last(item);
    if (n.min <= unit_ && (infinite || max <= unit_)) {
      if (!infinite && max - n.min >= 2 && w.lo == 0 && capture && (groups || !stops) && behind_ == 0 &&
          !has_guarded(item, !lazy)) {
        write_guarded(n, x, item, max, out);
        return;
      }
      if (stops && !groups && (n.min == 0 || max - n.min > kManyCopies)) {
        out += n.mode == Mode::Possessive ? U"(?>" : U"(?:";
        out += exact(x, n.min) + taking_text(x) + quantifier(0, max - n.min) + U")";
        return;
      }
      // A possessive count of groups is an atomic group around a greedy one:
      // PCRE2's machine code for X*+ keeps a group set by a start position
      // that failed ((?:(a)*+b)*c on "ac").
      const bool atomic = n.mode == Mode::Possessive && groups;
      if (atomic) out += U"(?>";
      out += x;
      out += quantifier(n.min, infinite ? std::nullopt : std::optional<std::uint64_t>(max));
      out += lazy ? U"?" : n.mode == Mode::Possessive && !atomic ? U"+" : U"";
      if (atomic) out += U")";
      return;
    }
    const Text plain = groups ? unit(item, false) : x;
    Text body;
    if (infinite) {
      // X{min-1} X+: the last iteration captures, however many follow the minimum
      body = exact(plain, n.min - 1);
      body += x + (lazy ? U"+?" : U"+");
    } else if (max == n.min) {
      body = exact(plain, n.min - 1) + x;  // the last iteration captures
    } else if (stops) {
      body = exact(plain, n.min) + up_to(taking_text(plain), taking_text(x), max - n.min - (groups ? 1 : 0), false);
      if (groups) body += x + U"?";
    } else {
      body = exact(plain, n.min) + up_to(plain, x, max - n.min, lazy);
    }
    out += n.mode == Mode::Possessive ? U"(?>" : U"(?:";
    out += body;
    out += U')';
  }

  // X, failing where it takes no text: an empty group of the pattern's own
  // marks where it starts and a callout compares. The group is read by the
  // copy it belongs to: a reference to the pattern's own group is to the
  // nearest one before it.
  Text taking_text(const Text& x) {
    const std::int64_t start = -1 - static_cast<std::int64_t>(marks_++);
    return U"(?:(" + tag(start) + U")" + x + U"(?C{z" + reference(start) + U"}))";
  }

  // Whether X, which may match empty, tries every way of taking text before
  // the empty one (greedy counts, alternatives that end with the one that
  // may match empty); lazy counts and references try the empty one sooner.
  bool empty_last(const Seq& seq) const {
    if ((*width_)(seq).lo > 0) return true;
    return std::all_of(seq.begin(), seq.end(), [this](const Node& n) { return empty_last(n); });
  }

  bool empty_last(const Node& n) const {
    switch (n.op) {
      case Op::Char:
      case Op::Set:
      case Op::Any:
      case Op::At:
      case Op::Assert: return true;
      case Op::Group:
      case Op::Atomic: return empty_last(n.items[0]);
      case Op::Repeat:
        if (n.mode == Mode::Lazy) return n.min > 0 && (*width_)(n.items[0]).lo > 0;
        return empty_last(n.items[0]);
      case Op::Branch:
        for (std::size_t i = 0; i + 1 < n.items.size(); ++i)
          if ((*width_)(n.items[i]).lo == 0) return false;
        return empty_last(n.items.back());
      case Op::Ref:
      case Op::RefExists: return false;
    }
    return false;
  }

  // X{min,max} where X may match empty: past the minimum, re runs another
  // iteration only after one that took text (the first past it always),
  // where PCRE2's copies would go on. Written as one loop whose iterations
  // start with a callout and an empty group of the pattern's own that marks
  // where they begin; the callout reads the previous iteration's start there
  // and its place from the most recent mark, set before the loop and after
  // each iteration. Where X holds such a loop of its own (whose marks would
  // come between), or would lose groups below the minimum, the marks are
  // "P" or "M" before the loop and "F" or "E" after each iteration, all
  // outside X, and with a minimum the loop's first iteration is X{min}, the
  // alternative of a branch reset that the others may not take: every
  // iteration keeps its groups under one number.
  void write_guarded(const Node& n, const Text& x, const Seq& item, std::uint64_t max, Text& out) {
    const Text id = utf32(std::to_string(marks_));
    const std::int64_t start = -1 - static_cast<std::int64_t>(marks_++);  // the marking group
    const Text marking = U"(" + tag(start) + U")";
    // "g" where the minimum's iterations come first: never before the marking group is set
    const Text next = (n.min == 0 ? U"(?C{e" : U"(?C{g") + reference(start) + U":" + id + U"})" + marking + x +
                      U"(*MARK:E" + id + U")";
    const bool possessive = n.mode == Mode::Possessive;  // the greedy loop, never given back
    if (possessive) out += U"(?>";
    const bool one_group = item.size() == 1 && item[0].op == Op::Group && !has_group(item[0].items[0]);
    if (n.min == 0) {
      out += U"(*MARK:P" + id + U")(?:" + next + U")" + quantifier(0, max);
    } else if (!has_guarded(item, false) && (n.min == 1 || one_group || !has_group(item)) &&
               !(n.min >= 2 && reads_own_group(item))) {
      // Where X holds no such loop and loses no group by it: X{min-1}, then
      // the minimum's last as the loop's first iteration, told by the mark
      // before the loop, which X leaves as it was. A mark passed on a way
      // that failed may be the last one an iteration sees (a lazy loop tries
      // what follows before each), which the branch reset's first
      // alternative would then run again.
      out += exact(unit(item, false), n.min - 1) + U"(*MARK:F" + id + U")(?:(?C{e" + reference(start) + U":" + id +
             U"})" + marking + x + U"(?(?=(?C{p0:" + id + U"}))(*MARK:A" + id + U")|(*MARK:E" + id + U")))" +
             quantifier(1, max - n.min + 1);
    } else {
      out += U"(*MARK:M" + id + U")(?:(?|(?C{f0:" + id + U"})" + marking + exact(x, n.min) + U"(*MARK:F" + id + U")|" +
             next + U"))" + quantifier(1, max - n.min + 1);
    }
    if (n.mode == Mode::Lazy) out += U"?";
    if (possessive) out += U")";
  }

  // Whether a back reference or a conditional in `seq` names a group of `seq`.
  static bool reads_own_group(const Seq& seq) {
    std::vector<std::int64_t> set, read;
    const std::function<void(const Seq&)> visit = [&](const Seq& s) {
      for (const Node& n : s) {
        if (n.op == Op::Group && n.group >= 0) set.push_back(n.group);
        if (n.op == Op::Ref || n.op == Op::RefExists) read.push_back(n.group);
        for (const Seq& inner : n.items) visit(inner);
      }
    };
    visit(seq);
    return std::any_of(read.begin(), read.end(),
                       [&](std::int64_t g) { return std::find(set.begin(), set.end(), g) != set.end(); });
  }

  static bool has_group(const Seq& seq) {
    for (const Node& n : seq) {
      if (n.op == Op::Group && n.group >= 0) return true;
      for (const Seq& s : n.items)
        if (has_group(s)) return true;
    }
    return false;
  }

  // A loop that write_guarded would write inside another (`lazy_only`: a
  // lazy one): a lazy loop tries what follows before each iteration, and a
  // mark passed there, on a way that failed, may be the last one its next
  // iteration sees, so such loops do not nest (a count of what always takes
  // text has no marks).
  bool has_guarded(const Seq& seq, bool lazy_only) const {
    for (const Node& n : seq) {
      if (n.op == Op::Repeat && n.max != kMaxRepeat && n.max - n.min >= 2 && (*width_)(n.items[0]).lo == 0 &&
          (!lazy_only || n.mode == Mode::Lazy))
        return true;
      for (const Seq& s : n.items)
        if (has_guarded(s, lazy_only)) return true;
    }
    return false;
  }

  // Groups are numbered once the pattern is written (a branch reset and
  // groups of the pattern's own make PCRE2's numbers differ from re's): each
  // capturing parenthesis carries a tag with its group (re's, or a negative
  // one of the pattern's own), each reference a placeholder.
  static Text tag(std::int64_t group) { return marked(U'\uE002', group, U'\uE003'); }
  static Text reference(std::int64_t group) { return marked(U'\uE000', group, U'\uE001'); }
  // Appended piece by piece: GCC 12 takes a literal + text for overlapping copies.
  static Text marked(char32_t open, std::int64_t group, char32_t close) {
    Text out(1, open);
    out += utf32(std::to_string(group));
    out += close;
    return out;
  }

  static std::int64_t read_number(const Text& text, std::size_t& i, char32_t end) {
    std::int64_t value = 0, sign = 1;
    if (text[i] == U'-') {
      sign = -1;
      ++i;
    }
    for (; text[i] != end; ++i) value = value * 10 + (text[i] - U'0');
    ++i;
    return sign * value;
  }

  // PCRE2's numbering: capturing parentheses in order, each alternative of a
  // branch reset "(?|" starting from the same number. A reference to one of
  // the pattern's own groups is to its nearest copy before it, if any.
  static PcrePattern number(const Text& text) {
    struct Open {
      bool reset;
      std::uint32_t start, most;
    };
    std::vector<Open> open;
    std::map<std::int64_t, std::uint32_t> numbers;
    std::uint32_t next = 0;
    Text tagged;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = text[i];
      if (c == U'\\') {
        tagged += text.substr(i, 2);
        i += 2;
        continue;
      }
      if (c == U'\uE002') {
        ++i;
        numbers[read_number(text, i, U'\uE003')] = ++next;
        continue;
      }
      if (c == U'\uE000') {
        std::size_t end = i + 1;
        const std::int64_t group = read_number(text, end, U'\uE001');
        const auto it = numbers.find(group);
        if (group < 0 && it != numbers.end()) tagged += utf32(std::to_string(it->second));
        else tagged += text.substr(i, end - i);
        i = end;
        continue;
      }
      if (c == U'(') {
        const bool reset = text.compare(i, 3, U"(?|") == 0;
        open.push_back({reset, next, next});
      } else if (c == U'|' && !open.empty() && open.back().reset) {
        open.back().most = std::max(open.back().most, next);
        next = open.back().start;
      } else if (c == U')' && !open.empty()) {
        if (open.back().reset) next = std::max(open.back().most, next);
        open.pop_back();
      }
      tagged += c;
      ++i;
    }
    PcrePattern out;
    for (std::size_t i = 0; i < tagged.size();) {
      if (tagged[i] == U'\uE000') {
        ++i;
        out.text += utf32(std::to_string(numbers.at(read_number(tagged, i, U'\uE001'))));
      } else {
        out.text += tagged[i++];
      }
    }
    std::int64_t groups = 0;
    for (const auto& [group, n] : numbers) groups = std::max(groups, group);
    out.groups.assign(static_cast<std::size_t>(groups) + 1, 0);
    for (const auto& [group, n] : numbers)
      if (group > 0) out.groups[static_cast<std::size_t>(group)] = n;
    return out;
  }

  // X as one unit that a quantifier repeats; a single item stays bare, since
  // PCRE2 repeats a group by copying it but a character or class by counting
  Text unit(const Seq& item, bool capture) {
    const bool bare = item.size() == 1 && (item[0].op == Op::Char || item[0].op == Op::Any || item[0].op == Op::Group ||
                                           item[0].op == Op::Atomic || item[0].op == Op::Ref ||
                                           item[0].op == Op::Branch || (item[0].op == Op::Set && !item[0].set.empty()));
    Text x;
    if (!bare) x = U"(?:";
    write(item, x, capture);
    if (!bare) x += U')';
    // what a count writes more than once passes here
    bound(x.size());
    return x;
  }

  static Text quantifier(std::uint64_t min, std::optional<std::uint64_t> max) {
    if (!max) return min == 0 ? U"*" : min == 1 ? U"+" : U"{" + utf32(std::to_string(min)) + U",}";
    if (min == 0 && *max == 1) return U"?";
    if (min == *max) return U"{" + utf32(std::to_string(min)) + U"}";
    return U"{" + utf32(std::to_string(min)) + U"," + utf32(std::to_string(*max)) + U"}";
  }

  // Refused before a text of `length` code points is made.
  static void bound(std::size_t length) {
    if (length > limits::kRegexTranslatedLength) throw Error(ErrorKind::Regex, "regular expression too large");
  }

  // exactly n copies of x
  Text exact(const Text& x, std::uint64_t n) const {
    if (n == 0) return Text();
    bound(x.size());
    if (n <= unit_) return x + quantifier(n, n);
    Text block = U"(?:" + x + quantifier(unit_, unit_) + U")";
    return exact(block, n / unit_) + exact(x, n % unit_);
  }

  // from v copies of x down to none (greedy), or up (lazy); `last` is the
  // copy that captures
  Text up_to(const Text& x, const Text& last, std::uint64_t v, bool lazy) const {
    const Text suffix = lazy ? U"?" : U"";
    if (v <= unit_) return last + quantifier(0, v) + suffix;
    bound(2 * (x.size() + last.size()));  // both branches hold them
    const std::uint64_t q = v / unit_, r = v % unit_;
    Text block = U"(?:" + x + quantifier(unit_, unit_) + U")";
    Text full = exact(block, q) + last + quantifier(0, r) + suffix;
    Text fewer = up_to(block, block, q - 1, lazy) + last + quantifier(0, unit_ - 1) + suffix;
    // both branches hold `last`: a branch reset gives its groups one number
    return U"(?|" + (lazy ? fewer + U"|" + full : full + U"|" + fewer) + U")";
  }

  const std::function<Count(const Node&)>* form_ = nullptr;
  std::uint64_t unit_ = kPcreRepeat;
  std::uint64_t marks_ = 0;
  int behind_ = 0;  // inside look-behinds, whose contents PCRE2 wants of one length
  std::map<Ranges, Text> sets_;
  std::map<std::pair<At, bool>, std::int64_t> boundaries_;  // (\b or \B, ASCII) → the group defining it
  const std::function<Width(const Seq&)>* width_ = nullptr;
};

}  // namespace

std::uint64_t repeat_limit() { return limit.load(std::memory_order_relaxed); }
void set_repeat_limit(std::uint64_t l) { limit.store(l == 0 ? kPcreRepeat : std::min(l, kPcreRepeat)); }

bool large_count(const Node& repeat) {
  return repeat.min > repeat_limit() || (repeat.max != kMaxRepeat && repeat.max > repeat_limit());
}

Count count_form(const Node& repeat, Width body, std::uint64_t length) {
  if (body.lo > 0 && repeat.min > length / body.lo) return Count::Impossible;
  // each iteration is at least one step of the bounded matcher
  if (body.lo == 0 && repeat.min > limits::kRegexMatchLimit) return Count::Runaway;
  if (repeat.max != kMaxRepeat && repeat.max - repeat.min > length) return Count::Unbounded;
  return Count::Written;
}

PcrePattern write_pcre(const Seq& seq, const std::function<Width(const Seq&)>& width,
                       const std::function<Count(const Node&)>* form) {
  return Writer().run(seq, width, form);
}

}  // namespace expr::functions::strings::regex_parts
