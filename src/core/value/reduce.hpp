#pragma once

#include <cstdint>

namespace expr::value {

// numpy's pairwise summation of float64 (eight accumulators in blocks of
// 128), so that sums agree with numpy's to the last bit. Without the
// reduction's starting 0.0: numpy's `add.reduce` is `0.0 + pairwise_sum`.
double pairwise_sum(const double* a, std::int64_t n);

}  // namespace expr::value
