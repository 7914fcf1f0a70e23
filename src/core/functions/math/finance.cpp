#include "functions/math/finance.hpp"

#include <cmath>
#include <numbers>

#include "common/error.hpp"
#include "functions/math/maps.hpp"
#include "value/format.hpp"
#include "value/pyparse.hpp"

namespace expr::functions::math {

bool float_equals(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= std::max(1e-9 * std::max(std::fabs(a), std::fabs(b)), 1e-12);
}

double normal_quantile(double p) {
  // Acklam's rational approximation, then one Halley step on erfc, which
  // brings it to the last bits.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - 0.02425) {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  for (int step = 0; step < 2; ++step) {
    double e = 0.5 * std::erfc(-x / std::numbers::sqrt2) - p;
    double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    x = x - u / (1 + x * u / 2);
  }
  return x;
}

namespace {

double confidence_level(const Value& confidence) {
  double c = kNaN;
  if (confidence.is_text()) {
    if (auto parsed = value::parse_python_float(confidence.as_text())) c = *parsed;
  }
  if (!(c > 0.0 && c < 1.0))
    throw Error(ErrorKind::Value, "confidence must be a number between 0 and 1, got " +
                                      text_to_utf8(value::repr(confidence)));
  return c;
}

double density(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi); }

}  // namespace

Value annualize(const Value& x, double horizon, double year_base) {
  double factor = std::sqrt(year_base / horizon);
  return map_float(x, "multiply", [factor](double v) { return v * factor; });
}

Value vol_to_var(const Value& x, const Value& confidence) {
  double z = normal_quantile(confidence_level(confidence));
  return map_float(x, "multiply", [z](double v) { return -v * z; });
}

Value vol_to_cvar(const Value& x, const Value& confidence) {
  double c = confidence_level(confidence);
  double factor = density(normal_quantile(c)) / (1 - c);
  return map_float(x, "multiply", [factor](double v) { return -v * factor; });
}

Value var_to_vol(const Value& x, const Value& confidence) {
  double z = normal_quantile(confidence_level(confidence));
  return map_float(x, "divide", [z](double v) { return -v / z; });
}

Value scale(const Value& x, double lower, double upper) {
  Numeric n = numeric_of(x, "subtract");
  std::vector<double> v = as_doubles(n.array);
  double pos_min = kInf, pos_max = -kInf, neg_near = -kInf, neg_far = kInf;
  for (double e : v) {
    if (e >= 0) {
      pos_min = std::min(pos_min, e);
      pos_max = std::max(pos_max, e);
    } else if (e < 0) {
      neg_near = std::max(neg_near, e);
      neg_far = std::min(neg_far, e);
    }
  }
  Array out = Array::empty(value::ElementType::float64(), value::Shape::vector(n.size()));
  for (std::size_t k = 0; k < v.size(); ++k) {
    double e = v[k], r;
    if (e >= 0)
      r = pos_max == pos_min ? upper : (e - pos_min) / (pos_max - pos_min) * upper;
    else if (e < 0)
      r = neg_far == neg_near ? lower : (e - neg_near) / (neg_far - neg_near) * lower;
    else
      r = e;
    out.mutable_data<double>()[k] = r;
  }
  return numeric_result(std::move(out), n.scalar);
}

}  // namespace expr::functions::math
