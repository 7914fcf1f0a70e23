#include "common/vector_units.hpp"

namespace expr {

VectorUnits vector_units() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const VectorUnits units = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return VectorUnits::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return VectorUnits::Avx2;
    return VectorUnits::Baseline;
  }();
  return units;
#else
  return VectorUnits::Baseline;
#endif
}

}  // namespace expr
