#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.hpp"

// Text elements as numpy lays them out: `width` code points padded with NUL,
// trailing NULs no part of the value (inner NULs are).
namespace expr::value {

namespace detail {

#if defined(__SSE2__)
// One bit per code point of p[0, 4) that equals the four lanes of `c`.
[[gnu::always_inline]] inline unsigned equal_bits(const char32_t* p, __m128i c) {
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(units, c))));
}

// One bit per code point of p[0, 4) that is NUL.
[[gnu::always_inline]] inline std::uint64_t nul_bits(const char32_t* p) {
  return equal_bits(p, _mm_setzero_si128());
}

// One bit per code point of [0, 4) where a and b differ.
[[gnu::always_inline]] inline unsigned differ_bits(const char32_t* a, const char32_t* b) {
  return ~equal_bits(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))) & 0xFu;
}

// One bit per code point of p[0, n) that is not NUL, for 4 <= n <= 64. The
// last block of four is read ending at p + n, overlapping the one before,
// so nothing past the element is read.
[[gnu::always_inline]] inline std::uint64_t set_bits(const char32_t* p, std::size_t n) {
  std::uint64_t nul = 0;
  for (std::size_t i = 0; i + 4 < n; i += 4) nul |= nul_bits(p + i) << i;
  nul |= nul_bits(p + n - 4) << (n - 4);
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  return ~nul & all;
}
#endif

}  // namespace detail

// The length of the element at p: its last code point that is not NUL, plus
// one. Elements have random lengths, so a scan from the end mispredicts its
// exit on nearly every element; the masks take the same time whatever the
// length.
[[gnu::always_inline]] inline std::size_t padded_length(const char32_t* p, std::size_t width) {
  std::size_t n = width;
#if defined(__SSE2__)
  for (; n > 64; n -= 64)
    if (const std::uint64_t bits = detail::set_bits(p + n - 64, 64)) return n - 64 + std::bit_width(bits);
  if (n >= 4) return std::bit_width(detail::set_bits(p, n));
#endif
  while (n > 0 && p[n - 1] == U'\0') --n;
  return n;
}

// The length of the element at p and the OR of its code points: the OR tells
// the narrowest kind of Python text that holds them (the kinds' bounds are
// powers of two), found in the same pass as the length.
struct PaddedScan {
  std::size_t length;
  char32_t bits;
};

[[gnu::always_inline]] inline PaddedScan padded_scan(const char32_t* p, std::size_t width) {
#if defined(__SSE2__)
  if (width >= 4 && width <= 64) {
    // Padding is NUL, so the OR over the whole width is that of the text.
    __m128i bits = _mm_setzero_si128();
    std::uint64_t nul = 0;
    for (std::size_t i = 0;; i += 4) {
      const std::size_t at = i + 4 < width ? i : width - 4;
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      bits = _mm_or_si128(bits, units);
      const __m128i zero = _mm_cmpeq_epi32(units, _mm_setzero_si128());
      nul |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(zero)))) << at;
      if (at == width - 4) break;
    }
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0x4E));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
    const std::uint64_t all = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    return {static_cast<std::size_t>(std::bit_width(~nul & all)),
            static_cast<char32_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(bits)))};
  }
#endif
  const std::size_t length = padded_length(p, width);
  char32_t bits = 0;
  for (std::size_t i = 0; i < length; ++i) bits |= p[i];
  return {length, bits};
}

[[gnu::always_inline]] inline TextView padded_view(const char32_t* p, std::size_t width) {
  return TextView(p, padded_length(p, width));
}

// The first position of c in s at or after `from`, or npos: four code
// points to a compare.
inline std::size_t find_code_point(TextView s, char32_t c, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(c));
  for (; i + 4 <= s.size(); i += 4)
    if (const unsigned met = detail::equal_bits(s.data() + i, wanted))
      return i + static_cast<std::size_t>(std::countr_zero(met));
#endif
  for (; i < s.size(); ++i)
    if (s[i] == c) return i;
  return TextView::npos;
}

// s.find(needle, from), its first code point looked for four at a time
// (find_code_point): the library's find looks for it one at a time, and
// most needles (split's separators, find's and replace's texts) are short.
inline std::size_t find_text(TextView s, TextView needle, std::size_t from = 0) {
  if (needle.empty() || needle.size() > s.size()) return s.find(needle, from);
  if (needle.size() == 1) return find_code_point(s, needle[0], from);
  const TextView starts = s.substr(0, s.size() - needle.size() + 1);
  for (std::size_t at = from; (at = find_code_point(starts, needle[0], at)) != TextView::npos; ++at)
    if (s.substr(at + 1, needle.size() - 1) == needle.substr(1)) return at;
  return TextView::npos;
}

// The element at p as a text of its own, read once: its slot copied whole,
// then its length found in the copy, so a buffer another thread writes
// meanwhile gives no NULs past the end of what one reading held.
inline Text padded_copy(const char32_t* p, std::size_t width) {
  Text out(p, p + width);
  out.resize(padded_length(out.data(), width));
  return out;
}

// A host text as numpy makes it a text of its own (an np.str_, the operand
// of a ufunc, an element of a `<U` array): its trailing NULs are padding
// there, so "ab\0" compares, adds and tests true as "ab" does.
inline TextView numpy_text(TextView host) { return padded_view(host.data(), host.size()); }

}  // namespace expr::value
