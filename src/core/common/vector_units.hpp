#pragma once

// The widest vector instructions this processor runs. x86-64 promises only
// SSE2: hot loops are built once per width ([[gnu::target]]) and pick the
// widest here, asked once per process. Avx2 includes fused multiply-adds,
// which every such processor has.
// A loop's build for one width of x86-64; elsewhere a plain build, never
// picked, as vector_units() answers Baseline there.
#if defined(__x86_64__) && defined(__GNUC__)
#define EXPR_VECTOR_TARGET(units) [[gnu::target(units)]]
#else
#define EXPR_VECTOR_TARGET(units)
#endif

namespace expr {

enum class VectorUnits { Baseline, Avx2, Avx512 };

VectorUnits vector_units();

}  // namespace expr
