#pragma once

#include <string>
#include <string_view>

namespace expr {

// Text is held as Unicode code points, so that lengths, positions and slices
// count what Python counts.
using Text = std::u32string;
using TextView = std::u32string_view;

Text utf8_to_text(std::string_view utf8);
// Whether `bytes` are UTF-8 by Python's strict decoder: no overlong form, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view bytes);
// UTF-8 of the text; a code point past kMaxCodePoint is refused (refuse_code_point).
std::string text_to_utf8(TextView text);

// The largest code point a Python str holds. A caller's `<U` buffer may hold
// any 32-bit number (numpy's frombuffer, a memory map, a damaged file): a
// text with one past this makes no str and no UTF-8, and is refused as
// Python refuses it, whichever road reads it.
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Python's ValueError for the code point c past kMaxCodePoint.
[[noreturn]] void refuse_code_point(char32_t c);

namespace detail {
void check_each_code_point(TextView text);
}  // namespace detail

// Refuses `text` where a code point of it passes kMaxCodePoint, told from
// `bits`, the OR of its code points that a measure took already (for the
// kind of the str): no code point passes where the OR does not, and where it
// does (U+10000 | U+100000 does too) the code points are looked at.
inline void check_code_points(TextView text, char32_t bits) {
  if (bits > kMaxCodePoint) [[unlikely]]
    detail::check_each_code_point(text);
}

}  // namespace expr
