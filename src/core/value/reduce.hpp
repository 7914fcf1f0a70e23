#pragma once

#include <cstdint>
#include <span>

namespace expr::value {

// numpy's pairwise summation of float64 (eight accumulators in blocks of
// 128), so that sums agree with numpy's to the last bit. Without the
// reduction's starting 0.0: numpy's `add.reduce` is `0.0 + pairwise_sum`.
double pairwise_sum(const double* a, std::int64_t n);

// numpy's add.reduce of float64 values: 0.0 + the pairwise sum.
double float_sum(std::span<const double> x);
// numpy's mean of float64 values (the sum over the count).
double float_mean(std::span<const double> x);
// numpy's var with ddof 0 about `mean`: the mean of the squared deviations.
double float_variance(std::span<const double> x, double mean);

// numpy's fmax.reduce / fmin.reduce over float64 (n > 0): NaNs are skipped,
// all NaN gives NaN; of zeros of both signs the first met wins.
double float_fmax(const double* x, std::int64_t n);
double float_fmin(const double* x, std::int64_t n);
// max / min over int64 (n > 0).
std::int64_t int_max(const std::int64_t* x, std::int64_t n);
std::int64_t int_min(const std::int64_t* x, std::int64_t n);

}  // namespace expr::value
