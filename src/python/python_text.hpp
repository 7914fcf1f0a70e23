#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>

#include "common/text.hpp"
#include "value/compact_text.hpp"

namespace expr::python {

// Python text to code points and back; lone surrogates pass through unchanged,
// as Python itself keeps them.
Text to_text(nanobind::handle str);
// The same into `out`, reusing its storage.
void to_text(nanobind::handle str, Text& out);
nanobind::str from_text(TextView text);
// The same, given the OR of the text's code points.
nanobind::str from_text(TextView text, char32_t bits);

// An element of a text array (`width` code points, NUL padded) as a str,
// its trailing NULs dropped: read once, so a caller's buffer that another
// thread writes meanwhile gives the str of one state of each code point.
nanobind::str from_padded(const char32_t* p, std::size_t width);
// The same of an element no other thread writes (our own copy): read as it lies.
nanobind::str from_own_padded(const char32_t* p, std::size_t width);

// A text held compact, its units copied into a new str of the same kind;
// the str's bytes taken from the current claim while it is made.
nanobind::str from_compact(const value::CompactText& text);

// A core message (UTF-8, lone surrogates of Python text encoded as any other
// code point) as Python text: messages quote the formula's own texts.
nanobind::str from_message(std::string_view utf8);

// str(object) as a core message's UTF-8, the inverse of from_message.
std::string message_text(nanobind::handle object);

// The bytes of a ready str's code points, as it keeps them (1, 2 or 4 a
// code point): what the claim's share of a caller's text counts.
inline std::int64_t str_bytes(PyObject* str) {
  return static_cast<std::int64_t>(PyUnicode_GET_LENGTH(str)) << (PyUnicode_KIND(str) >> 1);
}

// Whether all of a bytes object's bytes are ASCII: the text numpy's
// astype(str) reads them as, a character each.
inline bool ascii_bytes(PyObject* bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes));
  return std::all_of(at, at + PyBytes_GET_SIZE(bytes), [](unsigned char b) { return b < 0x80; });
}

}  // namespace expr::python
