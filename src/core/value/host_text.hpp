#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/text.hpp"

// Texts read in place from the host's own storage: a column of host texts
// (each a run of code points of one, two or four bytes, as the host keeps
// them) is read at the speed of a fixed-width text array, without a text of
// the engine's own per element.
namespace expr::value {

struct HostText {
  const void* data;
  std::uint64_t length : 62;  // code points
  std::uint64_t unit : 2;     // log2 of the bytes per code point: 0, 1 or 2

  std::size_t size() const { return static_cast<std::size_t>(length); }
};

// The texts of an object array's elements, in C order, and what keeps their
// storage alive (the host's references to them).
struct HostTexts {
  std::vector<HostText> texts;
  std::shared_ptr<const void> owner;
};

namespace detail {

template <class Unit>
int compare_units(const Unit* p, std::size_t n, TextView q) {
  const std::size_t common = std::min(n, q.size());
  for (std::size_t i = 0; i < common; ++i)
    if (static_cast<char32_t>(p[i]) != q[i]) return static_cast<char32_t>(p[i]) < q[i] ? -1 : 1;
  return n < q.size() ? -1 : n > q.size() ? 1 : 0;
}

}  // namespace detail

// The text's code points, as a view: in place when they are four bytes
// each, else widened into `scratch` (grown as needed, never shrunk).
inline TextView host_text_view(const HostText& t, std::vector<char32_t>& scratch) {
  const std::size_t n = t.size();
  if (t.unit == 2) return TextView(static_cast<const char32_t*>(t.data), n);
  if (scratch.size() < n) scratch.resize(n);
  char32_t* out = scratch.data();
  if (t.unit == 0) {
    const auto* p = static_cast<const std::uint8_t*>(t.data);
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  } else {
    const auto* p = static_cast<const std::uint16_t*>(t.data);
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  }
  return TextView(out, n);
}

// The code point at i.
inline char32_t host_text_at(const HostText& t, std::size_t i) {
  switch (t.unit) {
    case 0: return static_cast<const std::uint8_t*>(t.data)[i];
    case 1: return static_cast<const std::uint16_t*>(t.data)[i];
    default: return static_cast<const char32_t*>(t.data)[i];
  }
}

// The length of the text without its trailing NULs, as an element of a text
// array holds it.
inline std::size_t host_text_length(const HostText& t) {
  std::size_t n = t.size();
  while (n > 0 && host_text_at(t, n - 1) == U'\0') --n;
  return n;
}

// Python's order of the text against `q`, code point by code point:
// negative, zero or positive.
inline int compare_host_text(const HostText& t, TextView q) {
  switch (t.unit) {
    case 0: return detail::compare_units(static_cast<const std::uint8_t*>(t.data), t.size(), q);
    case 1: return detail::compare_units(static_cast<const std::uint16_t*>(t.data), t.size(), q);
    default: return detail::compare_units(static_cast<const char32_t*>(t.data), t.size(), q);
  }
}

inline bool host_text_equals(const HostText& t, TextView q) {
  return t.size() == q.size() && compare_host_text(t, q) == 0;
}

}  // namespace expr::value
