/*
 * Converts between UTF-8 bytes and Text, a string of code points. utf8_to_text decodes leniently,
 * is_utf8 checks bytes against the strict rules, and text_to_utf8 encodes, passing any code point
 * past kMaxCodePoint to refuse_code_point, which always throws.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstdio>

#include "common/error.hpp"

namespace expr {

// Lenient decoding: a malformed sequence becomes U+FFFD, never an error, since
// callers that hold real Python text hand over code points directly.
Text utf8_to_text(std::string_view utf8) {
  Text out;
  // Each input byte yields at most one code point, so the byte count bounds the output length.
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(c);
      ++p;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // Too few bytes remain for the sequence, so only the lead byte becomes U+FFFD and decoding
    // resumes at the next byte; each leftover continuation byte then also gives U+FFFD.
    if (extra < 0 || end - p <= extra) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07 for one to three
    // continuation bytes); e.g. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
    char32_t cp = c & (0x3F >> extra);
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    out.push_back(cp);
    p += extra + 1;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The second byte's range carries the rules on overlong forms,
    // surrogates and the top of the code space.
    unsigned char low = 0x80, high = 0xBF;
    int extra = 0;
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (end - p <= extra || p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

std::string text_to_utf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Only this four-byte branch can pass the limit; e.g. U+1F600 becomes F0 9F 98 80.
      if (cp > kMaxCodePoint) refuse_code_point(cp);
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void refuse_code_point(char32_t c) {
  // The words of Python's own constructors of a str from code points.
  char message[64];
  // A 32-bit value prints as at most eight hex digits, so the message stays under 64 bytes.
  std::snprintf(message, sizeof message, "character U+%x is not in range [U+0000; U+10ffff]",
                static_cast<unsigned>(c));
  throw Error(ErrorKind::Value, message);
}

namespace detail {

// Throws at the first code point past the limit, scanning in order.
void check_each_code_point(TextView text) {
  for (char32_t c : text)
    if (c > kMaxCodePoint) refuse_code_point(c);
}

}  // namespace detail

}  // namespace expr
