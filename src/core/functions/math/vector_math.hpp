#pragma once

#include <cstdint>
#include <span>

// Float64 exp, log, log2, log10 and cbrt over blocks of numbers, in loops
// the compiler vectorises. Each result is within 1 ulp of the true value,
// and a number gives the same bits wherever it sits in a block and however
// long the block is: arrays, operator chains and single numbers all come
// through here.
namespace expr::functions::math {

// out[j] = e^in[j], ln(in[j]), ... for j < n (in and out may be the same
// buffer; each in[j] is read once, so in may be a caller's buffer another
// thread writes); whether every result is a number (no NaN).
bool exp_block(const double* in, double* out, std::int64_t n);
bool log_block(const double* in, double* out, std::int64_t n);
bool log2_block(const double* in, double* out, std::int64_t n);
bool log10_block(const double* in, double* out, std::int64_t n);
bool cbrt_block(const double* in, double* out, std::int64_t n);

// The builds of these for each instruction set this processor runs,
// narrowest first; the functions above use the widest that vector_units()
// allows. Those with fused multiply-adds give the same bits as one another;
// the baseline rounds each product.
struct MathKernels {
  using Block = bool (*)(const double* in, double* out, std::int64_t n);
  const char* isa;
  Block exp, log, log2, log10, cbrt;
};
std::span<const MathKernels> runnable_math_kernels();

}  // namespace expr::functions::math
