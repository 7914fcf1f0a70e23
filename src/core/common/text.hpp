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
std::string text_to_utf8(TextView text);

}  // namespace expr
