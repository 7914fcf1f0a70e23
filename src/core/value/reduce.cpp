#include "value/reduce.hpp"

#include <vector>

namespace expr::value {

double pairwise_sum(const double* a, std::int64_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::int64_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

double float_sum(std::span<const double> x) {
  return 0.0 + pairwise_sum(x.data(), static_cast<std::int64_t>(x.size()));
}

double float_mean(std::span<const double> x) { return float_sum(x) / static_cast<double>(x.size()); }

double float_variance(std::span<const double> x, double mean) {
  std::vector<double> squares(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) squares[i] = (x[i] - mean) * (x[i] - mean);
  return float_sum(squares) / static_cast<double>(x.size());
}

}  // namespace expr::value
