#include "functions/string/unicode.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <span>
#include <string>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "value/built.hpp"

namespace expr::functions::strings {
namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

// The text a conversion makes: no code point made past `limit` (the routines that cut their
// results stop there). Where set, `sift` sees the code points made before
// they are kept, a run at a time: it may change them and drop some.
class Written {
 public:
  Written(Text& out, std::size_t limit, Sift sift = nullptr)
      : out_(out), limit_(limit), sift_(sift) {}
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;

  bool full() const { return out_.size() >= limit_; }
  // Room for `n` code points in all, as far as the limit, taken at once.
  void reserve(std::size_t n) {
    n = std::min(n, limit_);
    if (n > out_.capacity()) grow_to(n);
  }
  void push(char32_t c) {
    if (full() || (sift_ != nullptr && sift_(&c, 1) == 0)) return;
    if (out_.size() == out_.capacity()) grow();
    out_.push_back(c);
  }
  // Well-formed UTF-16, as ICU writes it, as code points: room for as many
  // as it has units is made first, so that a short text's result is
  // allocated once and no larger than it needs (the results are kept).
  void append_utf16(const UChar* s, std::size_t n) {
    // One character's mapping (at most three units): pushed as it is.
    if (n <= 3) {
      for (std::size_t i = 0; i < n;) push(code_point_at(s, n, i));
      return;
    }
    if (full()) return;
    const std::size_t need = out_.size() + std::min(n, limit_ - out_.size());
    // Exact the first time; doubling after, for a long text made a piece
    // at a time.
    if (need > out_.capacity()) grow_to(std::max(need, std::min(2 * out_.capacity(), limit_)));
    // Appended a few dozen at a time rather than one by one.
    char32_t chunk[64];
    std::size_t i = 0;
    while (i < n && out_.size() < limit_) {
      const std::size_t room = std::min(std::size(chunk), limit_ - out_.size());
      std::size_t k = 0;
      while (i < n && k < room) chunk[k++] = code_point_at(s, n, i);
      out_.append(chunk, sift_ != nullptr ? sift_(chunk, k) : k);
    }
  }

 private:
  // The code point at s[i], a surrogate pair read as one; i moves past it.
  static char32_t code_point_at(const UChar* s, std::size_t n, std::size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < n && s[i] >= 0xDC00 && s[i] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
  }
  // Doubling, up to the limit.
  void grow() { grow_to(std::min(std::max<std::size_t>(2 * out_.capacity(), 16), limit_)); }
  void grow_to(std::size_t n) { out_.reserve(n); }

  Text& out_;
  std::size_t limit_;
  Sift sift_;
};

// Code points converted at once: ICU's UTF-16 of a piece and what it
// makes of it stay on the stack, whatever the length of the text. A short
// text gets buffers of its own size, which are quicker to set up.
constexpr std::size_t kPiece = 512;
constexpr std::size_t kShortPiece = 32;
// ICU's output of a piece before a larger buffer is asked for: room for
// the case maps' threefold growth; the compatibility forms, up to eighteen
// times, ask for more.
constexpr std::size_t kOutputPerCodePoint = 8;
constexpr std::size_t kMostOutputPerUnit = 18;

// A text without surrogate code points, nor any past U+10FFFF, in UTF-16,
// which represents it exactly; `out` holds twice its code points. Units
// written.
std::size_t write_utf16(TextView s, UChar* out) {
  std::size_t n = 0;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<UChar>(0xD800 + (c >> 10));
      out[n++] = static_cast<UChar>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<UChar>(c);
    }
  }
  return n;
}

// An ICU conversion that reports the size it needs, of `n` units: into
// `local`, or into `spare` (taken from the claim) where it needs more.
template <class F>
void convert_units(F& f, const UChar* in, std::size_t n, std::span<UChar> local,
                   std::optional<std::vector<UChar>>& spare, Written& out) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw Error(ErrorKind::Memory, "text too long to convert");
  // ICU keeps a heap of its own, outside the claim: a normal form outgrowing
  // `local` is first made there whole. Room for the most it can make of the
  // units (eighteen each, U+FDFA's) is asked of the claim before it runs.
  if (n * kMostOutputPerUnit > local.size()) claim::check(static_cast<std::int64_t>(n * kMostOutputPerUnit * sizeof(UChar)));
  UChar* buffer = local.data();
  auto room = static_cast<int32_t>(local.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t made = f(buffer, room, in, static_cast<int32_t>(n), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    if (!spare) spare.emplace();
    spare->resize(static_cast<std::size_t>(made));
    buffer = spare->data();
    room = made;
    status = U_ZERO_ERROR;
    made = f(buffer, room, in, static_cast<int32_t>(n), &status);
  }
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();  // ICU's own heap, the system's
  if (U_FAILURE(status)) throw Error(ErrorKind::Value, std::string("Unicode conversion failed: ") + u_errorName(status));
  out.append_utf16(buffer, static_cast<std::size_t>(made));
}

// A conversion of a text without surrogates, a piece at a time: each piece
// ends where `cut(s, end)` says the conversion of what precedes needs
// nothing that follows, so the pieces convert as the whole would. Where no
// such place comes for long, the piece goes on to the next one, its UTF-16
// taken from the claim.
template <std::size_t Piece, class F, class Cut>
void convert_pieces(TextView s, F& f, const Cut& cut, Written& out) {
  UChar units[2 * Piece];
  UChar made[kOutputPerCodePoint * Piece];
  std::optional<std::vector<UChar>> long_units, long_made;
  for (std::size_t start = 0; start < s.size() && !out.full();) {
    std::size_t end = std::min(start + Piece, s.size());
    while (end < s.size() && !cut(s, end)) ++end;
    const TextView piece = s.substr(start, end - start);
    UChar* in = units;
    if (piece.size() > Piece) {
      if (!long_units) long_units.emplace();
      long_units->resize(2 * piece.size());
      in = long_units->data();
    }
    convert_units(f, in, write_utf16(piece, in), made, long_made, out);
    start = end;
  }
}

// The room made at once for a text converted a piece at a time: a text
// of several pieces gets its own length (most conversions keep it), so
// that it is not copied as it grows; one of a single piece gets what its
// conversion makes, once that is known.
std::size_t first_room(TextView s) { return s.size() > kPiece ? s.size() : 0; }

template <class F, class Cut>
void convert_run(TextView s, F& f, const Cut& cut, Written& out) {
  if (s.size() <= kShortPiece) convert_pieces<kShortPiece>(s, f, cut, out);
  else convert_pieces<kPiece>(s, f, cut, out);
}

// One character converted alone.
template <class F>
void convert_char(char32_t c, F&& f, Written& out) {
  UChar in[2];
  UChar made[32];
  std::optional<std::vector<UChar>> spare;
  if (c > kMaxCodePoint) refuse_code_point(c);
  convert_units(f, in, write_utf16(TextView(&c, 1), in), made, spare, out);
}

// A conversion of the whole text. Surrogate code points are characters of
// their own to Python, which no mapping changes, but in UTF-16 two of them in
// a row would read as one astral character: the runs between them are
// converted apart and each surrogate is kept as it is. Nothing is lost at
// the cut: a surrogate is neither cased nor case-ignorable (the final-sigma
// context stops there, as at either end of a text), and it is a starter
// that nothing composes with (normalisation stops there too). A code point
// past U+10FFFF, which UTF-16 cannot hold, is refused in the same pass.
template <class F, class Cut>
void convert(TextView s, F&& f, const Cut& cut, Written& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size() && !out.full(); ++i) {
    if (i < s.size() && !is_surrogate(s[i]) && s[i] <= kMaxCodePoint) continue;
    if (i < s.size() && s[i] > kMaxCodePoint) refuse_code_point(s[i]);
    if (i > start) convert_run(s.substr(start, i - start), f, cut, out);
    if (i < s.size()) out.push(s[i]);
    start = i + 1;
  }
}

bool cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool case_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); }
bool upper_char(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool lower_char(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool title_char(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }

constexpr char32_t kCapitalSigma = 0x03A3;

// The root locale: no language-specific rules, as Python applies none.
// Upper case maps each character alone, so a text may be cut anywhere.
int32_t to_upper(UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
  return u_strToUpper(d, dn, r, rn, "", e);
}
int32_t to_lower(UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
  return u_strToLower(d, dn, r, rn, "", e);
}
void upper_full(TextView s, Written& out) {
  convert(s, to_upper, [](TextView, std::size_t) { return true; }, out);
}
// Lower case looks past a character only for the final sigma, whose context
// runs over case-ignorable characters to the nearest other: a place between
// two characters that are neither case-ignorable nor a sigma keeps every
// sigma's context on its own side.
void lower_plain(TextView s, Written& out) {
  auto cut = [](TextView t, std::size_t at) {
    const char32_t before = t[at - 1], after = t[at];
    return before != kCapitalSigma && after != kCapitalSigma && !case_ignorable(before) && !case_ignorable(after);
  };
  convert(s, to_lower, cut, out);
}
void title_full(char32_t c, Written& out) {
  convert_char(c, [](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE,
                                 nullptr, r, rn, d, dn, nullptr, *e);
  }, out);
}

// Python's lower of the character at i, with the final-sigma rule: a capital
// sigma after a cased letter and not before one becomes the final form.
void lower_at(TextView s, std::size_t i, Written& out) {
  char32_t c = s[i];
  if (c != kCapitalSigma) {
    if (!is_surrogate(c)) convert_char(c, to_lower, out);
    else out.push(c);
    return;
  }
  std::size_t j = i;
  while (j > 0 && case_ignorable(s[j - 1])) --j;
  bool final = j > 0 && cased(s[j - 1]);
  if (final) {
    std::size_t k = i + 1;
    while (k < s.size() && case_ignorable(s[k])) ++k;
    final = k == s.size() || !cased(s[k]);
  }
  out.push(final ? char32_t{0x03C2} : char32_t{0x03C3});
}

// ASCII is answered here, as the ICU tables have it: its only numbers are
// the decimal digits, its only letters the upper- and lower-case ones.
int32_t numeric_type(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9' ? U_NT_DECIMAL : U_NT_NONE;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}
bool alpha_char(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
  }
}
bool decimal_char(char32_t c) { return numeric_type(c) == U_NT_DECIMAL; }
bool digit_char(char32_t c) {
  const int32_t type = numeric_type(c);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}
bool numeric_char(char32_t c) { return numeric_type(c) != U_NT_NONE; }

template <class P>
bool all_of(TextView s, P p) {
  if (s.empty()) return false;
  for (char32_t c : s)
    if (!p(c)) return false;
  return true;
}

template <Case K>
Text ascii_mapped(TextView s, std::size_t limit) {
  Text out(std::min(s.size(), limit), U'\0');
  ascii_case<K>(s.data(), out.size(), out.data());
  return out;
}

// f(written) writing the text of `s` under a case map, at most `limit`
// code points, with room for `room` made at once.
template <class F>
Text written(std::size_t limit, std::size_t room, F&& f) {
  Text out;
  Written w(out, limit);
  w.reserve(room);
  f(w);
  return out;
}

// Room made beyond a text's length for what a conversion adds to it.
constexpr std::size_t kFewMore = 16;

// The routines that map a character at a time make room for as many as s
// has at once (no case map makes one character fewer), and a few more;
// those that convert whole pieces make it for each piece as its size is
// known.
template <class F>
Text written_by_character(TextView s, std::size_t limit, F&& f) {
  return written(limit, s.size() + kFewMore, f);
}
template <class F>
Text written_by_piece(TextView s, std::size_t limit, F&& f) {
  return written(limit, first_room(s), f);
}

}  // namespace

Text upper(TextView s, std::size_t limit) {
  if (is_ascii(s)) return ascii_mapped<Case::Upper>(s, limit);
  return written_by_piece(s, limit, [&](Written& out) { upper_full(s, out); });
}
// ICU's root lowering applies the same final-sigma condition as Python.
Text lower(TextView s, std::size_t limit) {
  if (is_ascii(s)) return ascii_mapped<Case::Lower>(s, limit);
  return written_by_piece(s, limit, [&](Written& out) { lower_plain(s, out); });
}

Text swapcase(TextView s, std::size_t limit) {
  if (is_ascii(s)) return ascii_mapped<Case::Swap>(s, limit);
  return written_by_character(s, limit, [&](Written& out) {
    for (std::size_t i = 0; i < s.size() && !out.full(); ++i) {
      if (upper_char(s[i])) lower_at(s, i, out);
      else if (lower_char(s[i])) convert_char(s[i], to_upper, out);
      else out.push(s[i]);
    }
  });
}

Text title(TextView s, std::size_t limit) {
  if (is_ascii(s)) return ascii_mapped<Case::Title>(s, limit);
  return written_by_character(s, limit, [&](Written& out) {
    bool previous_cased = false;
    for (std::size_t i = 0; i < s.size() && !out.full(); ++i) {
      if (previous_cased) lower_at(s, i, out);
      else if (is_surrogate(s[i])) out.push(s[i]);
      else title_full(s[i], out);
      previous_cased = cased(s[i]);
    }
  });
}

Text capitalize(TextView s, std::size_t limit) {
  if (is_ascii(s)) return ascii_mapped<Case::Capitalize>(s, limit);
  return written_by_character(s, limit, [&](Written& out) {
    for (std::size_t i = 0; i < s.size() && !out.full(); ++i) {
      if (i > 0) lower_at(s, i, out);
      else if (is_surrogate(s[i])) out.push(s[i]);
      else title_full(s[i], out);
    }
  });
}

bool is_alpha(TextView s) { return all_of(s, alpha_char); }
bool is_alnum(TextView s) {
  return all_of(s, [](char32_t c) { return alpha_char(c) || numeric_char(c); });
}
bool is_decimal(TextView s) { return all_of(s, decimal_char); }
bool is_digit(TextView s) { return all_of(s, digit_char); }
bool is_numeric(TextView s) { return all_of(s, numeric_char); }
bool is_space(TextView s) { return all_of(s, is_space_char); }

bool is_space_beyond_ascii(char32_t c) {
  if (u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR) return true;
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR: return true;
    default: return false;
  }
}

bool is_decimal_char(char32_t c) { return decimal_char(c); }
bool is_alnum_char(char32_t c) { return alpha_char(c) || numeric_char(c); }
char32_t simple_lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t simple_upper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
bool changes_case(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_UPPERCASED);
}

bool is_identifier(TextView s) {
  if (s.empty()) return false;
  auto has = [](char32_t c, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0; };
  if (s[0] != U'_' && !has(s[0], UCHAR_XID_START)) return false;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (!has(s[i], UCHAR_XID_CONTINUE)) return false;
  return true;
}

namespace {

// The aliases of the character database that ICU does not look up (it knows
// the corrections only): names of controls, abbreviations, alternates.
struct Alias {
  std::string_view name;
  char32_t code;
};
constexpr Alias kAliases[] = {
    {"ACK", 0x0006}, {"ACKNOWLEDGE", 0x0006}, {"ALERT", 0x0007}, {"ALM", 0x061C}, {"APC", 0x009F},
    {"APPLICATION PROGRAM COMMAND", 0x009F}, {"BACKSPACE", 0x0008}, {"BEL", 0x0007}, {"BOM", 0xFEFF},
    {"BPH", 0x0082}, {"BREAK PERMITTED HERE", 0x0082}, {"BS", 0x0008}, {"BYTE ORDER MARK", 0xFEFF}, {"CAN", 0x0018},
    {"CANCEL", 0x0018}, {"CANCEL CHARACTER", 0x0094}, {"CARRIAGE RETURN", 0x000D}, {"CCH", 0x0094}, {"CGJ", 0x034F},
    {"CHARACTER TABULATION", 0x0009}, {"CHARACTER TABULATION SET", 0x0088},
    {"CHARACTER TABULATION WITH JUSTIFICATION", 0x0089}, {"CONTROL SEQUENCE INTRODUCER", 0x009B}, {"CR", 0x000D},
    {"CSI", 0x009B}, {"DATA LINK ESCAPE", 0x0010}, {"DC1", 0x0011}, {"DC2", 0x0012}, {"DC3", 0x0013},
    {"DC4", 0x0014}, {"DCS", 0x0090}, {"DEL", 0x007F}, {"DELETE", 0x007F}, {"DEVICE CONTROL FOUR", 0x0014},
    {"DEVICE CONTROL ONE", 0x0011}, {"DEVICE CONTROL STRING", 0x0090}, {"DEVICE CONTROL THREE", 0x0013},
    {"DEVICE CONTROL TWO", 0x0012}, {"DLE", 0x0010}, {"END OF GUARDED AREA", 0x0097}, {"END OF LINE", 0x000A},
    {"END OF MEDIUM", 0x0019}, {"END OF PROTECTED AREA", 0x0097}, {"END OF SELECTED AREA", 0x0087},
    {"END OF TEXT", 0x0003}, {"END OF TRANSMISSION", 0x0004}, {"END OF TRANSMISSION BLOCK", 0x0017}, {"ENQ", 0x0005},
    {"ENQUIRY", 0x0005}, {"EOL", 0x000A}, {"EOM", 0x0019}, {"EOT", 0x0004}, {"EPA", 0x0097}, {"ESA", 0x0087},
    {"ESC", 0x001B}, {"ESCAPE", 0x001B}, {"ETB", 0x0017}, {"ETX", 0x0003}, {"FF", 0x000C},
    {"FILE SEPARATOR", 0x001C}, {"FORM FEED", 0x000C}, {"FS", 0x001C}, {"FSI", 0x2068}, {"FVS1", 0x180B},
    {"FVS2", 0x180C}, {"FVS3", 0x180D}, {"FVS4", 0x180F}, {"GROUP SEPARATOR", 0x001D}, {"GS", 0x001D},
    {"HIGH OCTET PRESET", 0x0081}, {"HOP", 0x0081}, {"HORIZONTAL TABULATION", 0x0009},
    {"HORIZONTAL TABULATION SET", 0x0088}, {"HORIZONTAL TABULATION WITH JUSTIFICATION", 0x0089}, {"HT", 0x0009},
    {"HTJ", 0x0089}, {"HTS", 0x0088}, {"IND", 0x0084}, {"INDEX", 0x0084}, {"INFORMATION SEPARATOR FOUR", 0x001C},
    {"INFORMATION SEPARATOR ONE", 0x001F}, {"INFORMATION SEPARATOR THREE", 0x001D},
    {"INFORMATION SEPARATOR TWO", 0x001E}, {"LF", 0x000A}, {"LINE FEED", 0x000A}, {"LINE TABULATION", 0x000B},
    {"LINE TABULATION SET", 0x008A}, {"LOCKING-SHIFT ONE", 0x000E}, {"LOCKING-SHIFT ZERO", 0x000F}, {"LRE", 0x202A},
    {"LRI", 0x2066}, {"LRM", 0x200E}, {"LRO", 0x202D}, {"MESSAGE WAITING", 0x0095}, {"MMSP", 0x205F},
    {"MVS", 0x180E}, {"MW", 0x0095}, {"NAK", 0x0015}, {"NBH", 0x0083}, {"NBSP", 0x00A0},
    {"NEGATIVE ACKNOWLEDGE", 0x0015}, {"NEL", 0x0085}, {"NEW LINE", 0x000A}, {"NEXT LINE", 0x0085}, {"NL", 0x000A},
    {"NNBSP", 0x202F}, {"NO BREAK HERE", 0x0083}, {"NUL", 0x0000}, {"NULL", 0x0000},
    {"OPERATING SYSTEM COMMAND", 0x009D}, {"OSC", 0x009D}, {"PAD", 0x0080}, {"PADDING CHARACTER", 0x0080},
    {"PARTIAL LINE BACKWARD", 0x008C}, {"PARTIAL LINE DOWN", 0x008B}, {"PARTIAL LINE FORWARD", 0x008B},
    {"PARTIAL LINE UP", 0x008C}, {"PDF", 0x202C}, {"PDI", 0x2069}, {"PLD", 0x008B}, {"PLU", 0x008C}, {"PM", 0x009E},
    {"PRIVACY MESSAGE", 0x009E}, {"PRIVATE USE ONE", 0x0091}, {"PRIVATE USE TWO", 0x0092}, {"PRIVATE USE-1", 0x0091},
    {"PRIVATE USE-2", 0x0092}, {"PU1", 0x0091}, {"PU2", 0x0092}, {"RECORD SEPARATOR", 0x001E},
    {"REVERSE INDEX", 0x008D}, {"REVERSE LINE FEED", 0x008D}, {"RI", 0x008D}, {"RLE", 0x202B}, {"RLI", 0x2067},
    {"RLM", 0x200F}, {"RLO", 0x202E}, {"RS", 0x001E}, {"SCI", 0x009A}, {"SET TRANSMIT STATE", 0x0093},
    {"SGC", 0x0099}, {"SHIFT IN", 0x000F}, {"SHIFT OUT", 0x000E}, {"SHY", 0x00AD}, {"SI", 0x000F},
    {"SINGLE CHARACTER INTRODUCER", 0x009A}, {"SINGLE GRAPHIC CHARACTER INTRODUCER", 0x0099},
    {"SINGLE SHIFT THREE", 0x008F}, {"SINGLE SHIFT TWO", 0x008E}, {"SINGLE-SHIFT-2", 0x008E},
    {"SINGLE-SHIFT-3", 0x008F}, {"SO", 0x000E}, {"SOH", 0x0001}, {"SOS", 0x0098}, {"SP", 0x0020}, {"SPA", 0x0096},
    {"SS2", 0x008E}, {"SS3", 0x008F}, {"SSA", 0x0086}, {"ST", 0x009C}, {"START OF GUARDED AREA", 0x0096},
    {"START OF HEADING", 0x0001}, {"START OF PROTECTED AREA", 0x0096}, {"START OF SELECTED AREA", 0x0086},
    {"START OF STRING", 0x0098}, {"START OF TEXT", 0x0002}, {"STRING TERMINATOR", 0x009C}, {"STS", 0x0093},
    {"STX", 0x0002}, {"SUB", 0x001A}, {"SUBSTITUTE", 0x001A}, {"SYN", 0x0016}, {"SYNCHRONOUS IDLE", 0x0016},
    {"TAB", 0x0009}, {"UNIT SEPARATOR", 0x001F}, {"US", 0x001F}, {"VERTICAL TABULATION", 0x000B},
    {"VERTICAL TABULATION SET", 0x008A}, {"VT", 0x000B}, {"VTS", 0x008A}, {"WJ", 0x2060}, {"ZWJ", 0x200D},
    {"ZWNBSP", 0xFEFF}, {"ZWNJ", 0x200C}, {"ZWSP", 0x200B},
};

}  // namespace

std::optional<char32_t> character_named(std::string_view name) {
  if (name.empty() || name.size() > 256) return std::nullopt;
  std::string upper(name);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
    UErrorCode status = U_ZERO_ERROR;
    UChar32 c = u_charFromName(choice, upper.c_str(), &status);
    if (U_SUCCESS(status) && c >= 0) return static_cast<char32_t>(c);
  }
  auto it = std::lower_bound(std::begin(kAliases), std::end(kAliases), upper,
                             [](const Alias& a, const std::string& n) { return a.name < n; });
  if (it != std::end(kAliases) && it->name == upper) return it->code;
  // VS1 to VS256: the variation selectors
  if (upper.size() >= 3 && upper.size() <= 5 && upper.compare(0, 2, "VS") == 0 && upper[2] != '0') {
    int n = 0;
    for (std::size_t i = 2; i < upper.size(); ++i) {
      if (upper[i] < '0' || upper[i] > '9') return std::nullopt;
      n = n * 10 + (upper[i] - '0');
    }
    if (n >= 1 && n <= 16) return static_cast<char32_t>(0xFE00 + n - 1);
    if (n >= 17 && n <= 256) return static_cast<char32_t>(0xE0100 + n - 17);
  }
  return std::nullopt;
}

bool is_lower(TextView s) {
  bool any = false;
  for (char32_t c : s) {
    if (upper_char(c) || title_char(c)) return false;
    any = any || lower_char(c);
  }
  return any;
}

bool is_upper(TextView s) {
  bool any = false;
  for (char32_t c : s) {
    if (lower_char(c) || title_char(c)) return false;
    any = any || upper_char(c);
  }
  return any;
}

bool is_title(TextView s) {
  bool any = false;
  bool previous_cased = false;
  for (char32_t c : s) {
    if (upper_char(c) || title_char(c)) {
      if (previous_cased) return false;
      previous_cased = true;
      any = true;
    } else if (lower_char(c)) {
      if (!previous_cased) return false;
      previous_cased = true;
      any = true;
    } else {
      previous_cased = false;
    }
  }
  return any;
}

bool normalize(std::string_view form, TextView s, Text& out, Sift sift) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  if (form == "NFC") n = unorm2_getNFCInstance(&status);
  else if (form == "NFD") n = unorm2_getNFDInstance(&status);
  else if (form == "NFKC") n = unorm2_getNFKCInstance(&status);
  else if (form == "NFKD") n = unorm2_getNFKDInstance(&status);
  else return false;
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();  // ICU's own heap, the system's
  if (U_FAILURE(status)) throw Error(ErrorKind::Value, std::string("Unicode normalisation failed: ") + u_errorName(status));
  Written written(out, kWholeText, sift);
  written.reserve(out.size() + first_room(s));
  // A character with a boundary before it interacts with nothing before
  // it: the text may be cut there.
  convert(s, [n](UChar* d, int32_t dn, const UChar* r, int32_t rn, UErrorCode* e) {
    return unorm2_normalize(n, r, rn, d, dn, e);
  }, [n](TextView t, std::size_t at) { return unorm2_hasBoundaryBefore(n, static_cast<UChar32>(t[at])) != 0; },
          written);
  return true;
}

std::size_t drop_nonspacing_marks(char32_t* run, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The marks begin at U+0300: most characters are known at once.
    if (run[i] < 0x0300 || u_charType(static_cast<UChar32>(run[i])) != U_NON_SPACING_MARK) run[kept++] = run[i];
  }
  return kept;
}

}  // namespace expr::functions::strings
