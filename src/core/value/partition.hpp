#pragma once

#include <cstdint>
#include <span>
#include <vector>

// numpy's selection. Elements that compare equal are not all alike (0.0 and
// -0.0), so which of them lands at a position depends on the algorithm: these
// follow numpy's own introselect step by step, and what they leave at each
// position is what numpy's partition leaves there.
namespace expr::value {

// numpy.partition(v, kth) in place; `kth` ascending, each in [0, v.size()).
// float64 orders NaN last, as numpy does.
void partition(std::span<double> v, std::span<const std::int64_t> kth);
// The same for values known to hold no NaN, which skips the search for one.
void partition_nan_free(std::span<double> v, std::span<const std::int64_t> kth);
void partition(std::span<std::int64_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::uint64_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::uint8_t> v, std::span<const std::int64_t> kth);  // bool, uint8
// A caller's narrower numbers, partitioned in their own type as numpy does.
void partition(std::span<std::int8_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::int16_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::int32_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::uint16_t> v, std::span<const std::int64_t> kth);
void partition(std::span<std::uint32_t> v, std::span<const std::int64_t> kth);
void partition(std::span<float> v, std::span<const std::int64_t> kth);
void partition_nan_free(std::span<float> v, std::span<const std::int64_t> kth);

// The positions numpy.median partitions at for n values (n > 0), ascending:
// the middle one or two, then the last for float64 (its NaN check).
std::vector<std::int64_t> median_positions(std::int64_t n, bool floating);

// numpy.median of float64 values (n > 0; reorders them): the mean of the
// middle one or two as numpy's mean adds them (so a lone -0.0 gives 0.0),
// NaN when any value is NaN. `nan_free`: the caller knows there is none.
double float_median(std::span<double> x, bool nan_free = false);
double float_median(std::span<float> x, bool nan_free = false);  // a caller's float32, as its float64 widening
// numpy.median of integers (n > 0; reorders them): partitioned as integers
// (a caller's narrower ones in their own type), the middle one or two then
// added as numpy's mean adds them.
double int_median(std::span<std::int64_t> x);
double int_median(std::span<std::uint64_t> x);
double int_median(std::span<std::int8_t> x);
double int_median(std::span<std::int16_t> x);
double int_median(std::span<std::int32_t> x);
double int_median(std::span<std::uint8_t> x);
double int_median(std::span<std::uint16_t> x);
double int_median(std::span<std::uint32_t> x);
// numpy.median of n truths (n > 0), `trues` of them true: the sorted ones
// lie after the n - trues false ones, so the middle is known from the count.
double bool_median(std::int64_t n, std::int64_t trues);

}  // namespace expr::value
