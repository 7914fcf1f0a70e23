#include "value/partition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace expr::value {

namespace {

// numpy keeps the positions its partitions fixed on a stack of this size, so
// that a later, larger kth searches only the stretch above them.
constexpr int kMaxPivots = 50;

// numpy's order: NaN last. Without a NaN it is plain <, which is cheaper.
struct NanLast {
  static bool less(double a, double b) { return a < b || (b != b && a == a); }
};
struct Plain {
  template <class T>
  static bool less(T a, T b) {
    return a < b;
  }
};

template <class T, class Order = Plain>
struct Introselect {
  static bool less(T a, T b) { return Order::less(a, b); }

  // numpy's introselect_ over v[0, num) for position kth, with `pivots` (null
  // for none) the stack shared by the calls of one partition.
  static void select(T* v, std::int64_t num, std::int64_t kth, std::vector<std::int64_t>* pivots) {
    std::int64_t low = 0, high = num - 1;
    while (pivots != nullptr && !pivots->empty()) {
      const std::int64_t top = pivots->back();
      if (top > kth) {
        high = top - 1;
        break;
      }
      if (top == kth) return;
      low = top + 1;
      pivots->pop_back();
    }
    // Small kth: an O(n * kth) selection of the smallest ones in order.
    if (kth - low < 3) {
      dumb_select(v + low, high - low + 1, kth - low);
      store_pivot(kth, kth, pivots);
      return;
    }
    if (std::is_floating_point_v<T> && kth == num - 1) {
      // The last position (numpy's NaN check): the last of the greatest.
      std::int64_t max_index = low;
      T max_value = v[low];
      for (std::int64_t k = low + 1; k < num; ++k)
        if (!less(v[k], max_value)) {
          max_index = k;
          max_value = v[k];
        }
      std::swap(v[kth], v[max_index]);
      return;
    }
    int depth_limit = 0;
    for (auto u = static_cast<std::uint64_t>(num); u >>= 1;) ++depth_limit;
    depth_limit *= 2;
    while (low + 1 < high) {
      std::int64_t ll = low + 1, hh = high;
      if (depth_limit > 0 || hh - ll < 5) {
        median3_swap(v, low, low + (high - low) / 2, high);
      } else {
        // Too little progress: the median of medians of five, for linear time.
        const std::int64_t mid = ll + median_of_median5(v + ll, hh - ll);
        std::swap(v[mid], v[low]);
        --ll;
        ++hh;
      }
      --depth_limit;
      unguarded_partition(v, v[low], ll, hh);
      std::swap(v[low], v[hh]);
      if (hh != kth) store_pivot(hh, kth, pivots);
      if (hh >= kth) high = hh - 1;
      if (hh <= kth) low = ll;
    }
    if (high == low + 1 && less(v[high], v[low])) std::swap(v[high], v[low]);
    store_pivot(kth, kth, pivots);
  }

  static void store_pivot(std::int64_t pivot, std::int64_t kth, std::vector<std::int64_t>* pivots) {
    if (pivots == nullptr) return;
    if (pivot == kth && static_cast<int>(pivots->size()) == kMaxPivots) {
      pivots->back() = pivot;
    } else if (pivot >= kth && static_cast<int>(pivots->size()) < kMaxPivots) {
      pivots->push_back(pivot);
    }
  }

  // The median of three to low, the least of them to low + 1.
  static void median3_swap(T* v, std::int64_t low, std::int64_t mid, std::int64_t high) {
    if (less(v[high], v[mid])) std::swap(v[high], v[mid]);
    if (less(v[high], v[low])) std::swap(v[high], v[low]);
    if (less(v[low], v[mid])) std::swap(v[low], v[mid]);
    std::swap(v[mid], v[low + 1]);
  }

  static std::int64_t median5(T* v) {
    if (less(v[1], v[0])) std::swap(v[1], v[0]);
    if (less(v[4], v[3])) std::swap(v[4], v[3]);
    if (less(v[3], v[0])) std::swap(v[3], v[0]);
    if (less(v[4], v[1])) std::swap(v[4], v[1]);
    if (less(v[2], v[1])) std::swap(v[2], v[1]);
    if (less(v[3], v[2])) return less(v[3], v[1]) ? 1 : 3;
    return 2;
  }

  // Hoare's crossing scans: from the left past elements below the pivot,
  // from the right past elements above it, swapping the two where both stop.
  // Positions a scan passes are never written before it passes them, so the
  // swaps pair the k-th stop from the left with the k-th stop from the right,
  // in order, while they have not met: the blocks below find the stops of
  // two disjoint blocks without a branch per element (the comparisons of
  // random data mispredict half the time) and make the same swaps. The last
  // stretch, where the scans meet, is scanned as it always was.
  static void unguarded_partition(T* v, T pivot, std::int64_t& ll, std::int64_t& hh) {
    constexpr std::int64_t kBlock = 64;
    std::uint8_t left_stops[kBlock], right_stops[kBlock];
    int left_count = 0, right_count = 0, left_first = 0, right_first = 0;
    std::int64_t left = ll + 1, right = hh - 1;  // the blocks: [left, left + kBlock), (right - kBlock, right]
    while (right - left + 1 >= 2 * kBlock) {
      if (left_count == 0) {
        left_first = 0;
        for (int i = 0; i < kBlock; ++i) {
          left_stops[left_count] = static_cast<std::uint8_t>(i);
          left_count += !less(v[left + i], pivot);
        }
      }
      if (right_count == 0) {
        right_first = 0;
        for (int i = 0; i < kBlock; ++i) {
          right_stops[right_count] = static_cast<std::uint8_t>(i);
          right_count += !less(pivot, v[right - i]);
        }
      }
      const int pairs = std::min(left_count, right_count);
      for (int k = 0; k < pairs; ++k) {
        ll = left + left_stops[left_first + k];
        hh = right - right_stops[right_first + k];
        std::swap(v[ll], v[hh]);
      }
      left_count -= pairs;
      right_count -= pairs;
      left_first += pairs;
      right_first += pairs;
      if (left_count == 0) left += kBlock;
      if (right_count == 0) right -= kBlock;
    }
    for (;;) {
      do ++ll;
      while (less(v[ll], pivot));
      do --hh;
      while (less(pivot, v[hh]));
      if (hh < ll) break;
      std::swap(v[ll], v[hh]);
    }
  }

  static std::int64_t median_of_median5(T* v, std::int64_t num) {
    const std::int64_t groups = num / 5;
    for (std::int64_t i = 0, left = 0; i < groups; ++i, left += 5) {
      const std::int64_t m = median5(v + left);
      std::swap(v[left + m], v[i]);
    }
    if (groups > 2) select(v, groups, groups / 2, nullptr);
    return groups / 2;
  }

  static void dumb_select(T* v, std::int64_t num, std::int64_t kth) {
    for (std::int64_t i = 0; i <= kth; ++i) {
      std::int64_t min_index = i;
      T min_value = v[i];
      for (std::int64_t k = i + 1; k < num; ++k)
        if (less(v[k], min_value)) {
          min_index = k;
          min_value = v[k];
        }
      std::swap(v[i], v[min_index]);
    }
  }
};

template <class T, class Order = Plain>
void partition_all(std::span<T> v, std::span<const std::int64_t> kth) {
  std::vector<std::int64_t> pivots;
  pivots.reserve(kMaxPivots);
  for (std::int64_t k : kth) Introselect<T, Order>::select(v.data(), static_cast<std::int64_t>(v.size()), k, &pivots);
}

template <class T>
void float_partition(std::span<T> v, std::span<const std::int64_t> kth) {
  bool nan = false;
  for (T x : v) nan |= std::isnan(x);  // no early exit: the scan vectorises
  if (nan) partition_all<T, NanLast>(v, kth);
  else partition_all<T, Plain>(v, kth);
}

}  // namespace

void partition(std::span<double> v, std::span<const std::int64_t> kth) { float_partition(v, kth); }
void partition(std::span<float> v, std::span<const std::int64_t> kth) { float_partition(v, kth); }
void partition_nan_free(std::span<double> v, std::span<const std::int64_t> kth) { partition_all<double, Plain>(v, kth); }
void partition_nan_free(std::span<float> v, std::span<const std::int64_t> kth) { partition_all<float, Plain>(v, kth); }
void partition(std::span<std::int8_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::int16_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::int32_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::uint16_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::uint32_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::int64_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::uint64_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }
void partition(std::span<std::uint8_t> v, std::span<const std::int64_t> kth) { partition_all(v, kth); }

std::vector<std::int64_t> median_positions(std::int64_t n, bool floating) {
  std::vector<std::int64_t> kth;
  if (n % 2 == 0) kth = {n / 2 - 1, n / 2};
  else kth = {(n - 1) / 2};
  if (floating) kth.push_back(n - 1);
  return kth;
}

namespace {

// The mean of the middle one or two of n values, as numpy's mean adds them
// (cast to float64, summed from 0.0).
template <class At>
double middle_mean(std::int64_t n, At at) {
  const std::int64_t h = n / 2;
  if (n % 2 == 1) return 0.0 + at(h);
  return (0.0 + at(h - 1) + at(h)) / 2.0;
}

// float32 selects as its float64 widening does (the conversion keeps every
// comparison), and the middle ones are added as float64.
template <class T>
double any_float_median(std::span<T> x, bool nan_free) {
  const auto n = static_cast<std::int64_t>(x.size());
  const std::vector<std::int64_t> kth = median_positions(n, true);
  if (nan_free) partition_nan_free(x, kth);
  else partition(x, kth);
  const auto last = static_cast<double>(x[static_cast<std::size_t>(n - 1)]);
  if (std::isnan(last)) return last;
  return middle_mean(n, [&x](std::int64_t k) { return static_cast<double>(x[static_cast<std::size_t>(k)]); });
}

template <class T>
double integer_median(std::span<T> x) {
  const auto n = static_cast<std::int64_t>(x.size());
  partition(x, median_positions(n, false));
  return middle_mean(n, [&x](std::int64_t k) { return static_cast<double>(x[static_cast<std::size_t>(k)]); });
}

}  // namespace

double float_median(std::span<double> x, bool nan_free) { return any_float_median(x, nan_free); }
double float_median(std::span<float> x, bool nan_free) { return any_float_median(x, nan_free); }
double int_median(std::span<std::int64_t> x) { return integer_median(x); }
double int_median(std::span<std::uint64_t> x) { return integer_median(x); }
double int_median(std::span<std::int8_t> x) { return integer_median(x); }
double int_median(std::span<std::int16_t> x) { return integer_median(x); }
double int_median(std::span<std::int32_t> x) { return integer_median(x); }
double int_median(std::span<std::uint8_t> x) { return integer_median(x); }
double int_median(std::span<std::uint16_t> x) { return integer_median(x); }
double int_median(std::span<std::uint32_t> x) { return integer_median(x); }

double bool_median(std::int64_t n, std::int64_t trues) {
  const std::int64_t falses = n - trues;
  return middle_mean(n, [falses](std::int64_t k) { return k >= falses ? 1.0 : 0.0; });
}

}  // namespace expr::value
