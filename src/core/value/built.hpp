#pragma once

#include <cstdint>

#include "value/array.hpp"

// Sizes in bytes of what a formula builds, for the evaluation's claim
// (common/claim.hpp): every allocation takes its bytes as it is made; a
// builder that would work long before it allocates (per-element values,
// gathered texts, a literal's items) asks check_built first.
namespace expr::value {

// Bytes one element of `type` takes in an array (an object element, its slot).
std::int64_t element_bytes(ElementType type);
// Bytes of `count` elements of `type` (saturating at the largest count).
std::int64_t elements_bytes(std::int64_t count, ElementType type);
// Bytes of `code_points` UTF-32 code points.
std::int64_t text_bytes(std::int64_t code_points);

// `a + b` and `a * b`, saturating at the largest count: sizes to compare
// with the claim.
std::int64_t add_bytes(std::int64_t a, std::int64_t b);
std::int64_t multiply_bytes(std::int64_t count, std::int64_t each);

// MemoryError, before anything is allocated, unless `count` pieces of
// `each` bytes fit the evaluation's claim.
void check_built(std::int64_t count, std::int64_t each);
// numpy's ValueError for a text array whose width (in code points) passes
// the 32 bits numpy counts it in.
void check_text_width(std::int64_t width);

// Bytes the caller's array `a` holds, as the claim's share counts them: its
// elements (narrow numbers read where they lie at their stored size), and
// for a column of host texts their code points as the host keeps them.
std::int64_t caller_bytes(const Array& a);
// The same of any value the caller handed over: an array's, a text's code
// points, nothing for other scalars.
std::int64_t caller_bytes(const Value& v);

}  // namespace expr::value
