#pragma once

// The widest vector instructions this processor runs. x86-64 promises only
// SSE2: hot loops are built once per width ([[gnu::target]]) and pick the
// widest here, asked once per process. Avx2 includes fused multiply-adds,
// which every such processor has.
namespace expr {

enum class VectorUnits { Baseline, Avx2, Avx512 };

VectorUnits vector_units();

}  // namespace expr
