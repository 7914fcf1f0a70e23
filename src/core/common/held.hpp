#pragma once

#include <type_traits>

namespace expr {

// A caller's buffer may change between two loads of one place, and the
// compiler may load a place twice where the code reads it once: to test a
// number and then to keep it, or to add it and then to check the sum, which
// lets a number that failed the test through. After hold(v), v is a value
// the compiler can no longer tie to memory, so every use sees the one
// reading. It costs no instruction; but a loop of held scalars no longer
// vectorises, so a loop that tests and keeps holds vectors (the extremes'
// lanes, value::read_held's pairs).
template <class T>
[[gnu::always_inline]] inline void hold(T& v) {
  if constexpr (std::is_integral_v<T>)
    asm("" : "+r"(v));
  else
    asm("" : "+x"(v));  // floats and vectors live in the vector registers
}

// The element at p, read once.
template <class T>
[[gnu::always_inline]] inline T read_once(const T* p) {
  static_assert(std::is_arithmetic_v<T>);
  T v = *p;
  hold(v);
  return v;
}

}  // namespace expr
