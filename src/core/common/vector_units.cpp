#include "common/vector_units.hpp"

#include <algorithm>

namespace expr {

namespace {

// The widest set this thread's loops may pick (the engine runs a call's
// loops on the calling thread). A thread-local: one thread's cap must not
// reach another's calls, which run while the GIL is released.
thread_local VectorUnits cap = VectorUnits::Avx512;

}  // namespace

VectorUnits processor_vector_units() {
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

VectorUnits vector_units() { return std::min(processor_vector_units(), cap); }

VectorUnitsCap::VectorUnitsCap(VectorUnits widest) : previous_(cap) { cap = std::min(cap, widest); }

VectorUnitsCap::~VectorUnitsCap() { cap = previous_; }

}  // namespace expr
