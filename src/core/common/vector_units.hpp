#pragma once

// The widest vector instructions this processor runs. x86-64 promises only
// SSE2: hot loops are built once per width ([[gnu::target]]) and pick the
// widest here, asked once per process. Avx2 includes fused multiply-adds,
// which every such processor has.
// A loop's build for one width of x86-64; elsewhere a plain build, never
// picked, as vector_units() answers Baseline there.
#if defined(__x86_64__) && defined(__GNUC__)
#define EXPR_VECTOR_TARGET(units) [[gnu::target(units)]]
#else
#define EXPR_VECTOR_TARGET(units)
#endif

namespace expr {

// Narrowest first: a cap is a comparison.
enum class VectorUnits { Baseline, Avx2, Avx512 };

// The widest set the processor runs.
VectorUnits processor_vector_units();

// The set the loops pick on this thread: the processor's widest, or a
// narrower one while a VectorUnitsCap lives on this thread.
VectorUnits vector_units();

// Loops on this thread use no set wider than `widest` while this lives, so
// that tests run the loops of every width the processor has. The cap is the
// thread's own: other threads' calls keep the processor's widest.
class VectorUnitsCap {
 public:
  explicit VectorUnitsCap(VectorUnits widest);
  ~VectorUnitsCap();
  VectorUnitsCap(const VectorUnitsCap&) = delete;
  VectorUnitsCap& operator=(const VectorUnitsCap&) = delete;

 private:
  VectorUnits previous_;
};

}  // namespace expr
