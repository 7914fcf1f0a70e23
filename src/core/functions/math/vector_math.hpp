#pragma once

#include <cstdint>
#include <span>

// Float64 exp and log over blocks of numbers, in loops the compiler
// vectorises. Each result is within 1 ulp of the true value, and a number
// gives the same bits wherever it sits in a block and however long the
// block is: arrays, operator chains and single numbers all come through
// here.
namespace expr::functions::math {

// out[j] = e^in[j] and ln(in[j]) for j < n (in and out may be the same
// buffer); whether every result is a number (no NaN).
bool exp_block(const double* in, double* out, std::int64_t n);
bool log_block(const double* in, double* out, std::int64_t n);

// The builds of both for each instruction set this processor runs, the
// one exp_block and log_block use last. Those with fused multiply-adds give
// the same bits as one another; the baseline rounds each product.
struct ExpLogKernels {
  const char* isa;
  bool (*exp)(const double* in, double* out, std::int64_t n);
  bool (*log)(const double* in, double* out, std::int64_t n);
};
std::span<const ExpLogKernels> runnable_exp_log_kernels();

}  // namespace expr::functions::math
