#include "host/hash.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include "common/error.hpp"
#include "host/compare.hpp"

namespace expr::host {

using value::BigInt;
using value::Kind;
using value::Value;

// ---- Hash ---------------------------------------------------------------------

namespace {

constexpr int kHashBits = 61;
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << kHashBits) - 1;

std::int64_t hash_int64(std::int64_t i) {
  if (i == std::numeric_limits<std::int64_t>::min()) return BigInt(i).python_hash();
  std::uint64_t m = static_cast<std::uint64_t>(i < 0 ? -i : i) % kHashModulus;
  auto h = static_cast<std::int64_t>(m);
  if (i < 0) h = -h;
  return h == -1 ? -2 : h;
}

// Python's hash of a finite float: its exact value reduced modulo 2**61 - 1,
// so that a float equal to an int hashes like it.
std::int64_t hash_double(double d) {
  if (std::isinf(d)) return d > 0 ? 314159 : -314159;
  int e = 0;
  double m = std::frexp(d, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  std::uint64_t x = 0;
  while (m != 0.0) {
    x = ((x << 28) & kHashModulus) | x >> (kHashBits - 28);
    m *= 268435456.0;
    e -= 28;
    auto y = static_cast<std::uint64_t>(m);
    m -= static_cast<double>(y);
    x += y;
    if (x >= kHashModulus) x -= kHashModulus;
  }
  e = e >= 0 ? e % kHashBits : kHashBits - 1 - ((-1 - e) % kHashBits);
  x = ((x << e) & kHashModulus) | x >> (kHashBits - e);
  auto h = static_cast<std::int64_t>(x) * sign;
  return h == -1 ? -2 : h;
}

}  // namespace

bool HostSet::contains(const Value& v) const {
  auto [first, last] = members_.equal_range(host_hash(v));
  for (auto it = first; it != last; ++it)
    if (host_equal(it->second, v)) return true;
  return false;
}

bool HostSet::insert(const Value& v) {
  const std::int64_t hash = host_hash(v);
  auto [first, last] = members_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (host_equal(it->second, v)) return false;
  members_.emplace(hash, v);
  return true;
}

std::int64_t host_hash(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return 0x5bd1e995;
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1 : 0;
    case Kind::Int:
      return v.is_big_int() ? v.as_big_int().python_hash() : hash_int64(v.as_int64());
    case Kind::NpInt64:
      return hash_int64(v.as_int64());
    case Kind::Float:
    case Kind::NpFloat64:
      // NaN never equals anything, so any hash will do.
      return std::isnan(v.as_double()) ? 0 : hash_double(v.as_double());
    case Kind::Str:
    case Kind::NpStr:
      return static_cast<std::int64_t>(std::hash<Text>{}(v.as_text()));
    case Kind::Date:
      return v.as_date().days * 31 + 1;
    case Kind::DateTime:
      return v.as_datetime().micros * 31 + 2;
    case Kind::Time:
      return v.as_time().micros * 31 + 3;
    case Kind::Object:
      return v.as_object().hash();
    case Kind::Array:
      throw Error(ErrorKind::Type, "unhashable type: 'numpy.ndarray'");
  }
  return 0;
}

}  // namespace expr::host
