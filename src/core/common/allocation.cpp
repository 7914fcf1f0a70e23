// The engine's allocation functions: every operator new of the core and of
// the binding (whose build links the C++ library statically and keeps these
// symbols its own) allocates through the claim, so a container, a text or a
// shared control block made in an evaluation is counted against it without a
// line of its own. PCRE2 allocates through the same functions for the
// contexts the engine makes (string/regex.cpp). ICU, a library the whole
// process shares, keeps its own heap: its hooks would reach every other
// module's use of it, and blocks it made before they were set.
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/claim.hpp"

namespace {

std::size_t alignment(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t n) { return expr::claim::allocate(n); }
void* operator new[](std::size_t n) { return expr::claim::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return expr::claim::try_allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return expr::claim::try_allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return expr::claim::allocate(n, alignment(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return expr::claim::allocate(n, alignment(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return expr::claim::try_allocate(n, alignment(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return expr::claim::try_allocate(n, alignment(a));
}

void operator delete(void* p) noexcept { expr::claim::release(p); }
void operator delete[](void* p) noexcept { expr::claim::release(p); }
void operator delete(void* p, std::size_t) noexcept { expr::claim::release(p); }
void operator delete[](void* p, std::size_t) noexcept { expr::claim::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { expr::claim::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { expr::claim::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { expr::claim::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { expr::claim::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { expr::claim::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { expr::claim::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { expr::claim::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { expr::claim::release(p); }

// A function's static belongs to the process, not to the evaluation that
// first reaches it: while one is made, nothing is counted (the build wraps
// the C++ runtime's guards of their initialisation with these).
extern "C" {
int __real___cxa_guard_acquire(std::int64_t* guard);
void __real___cxa_guard_release(std::int64_t* guard);
void __real___cxa_guard_abort(std::int64_t* guard);

int __wrap___cxa_guard_acquire(std::int64_t* guard) {
  const int first = __real___cxa_guard_acquire(guard);
  if (first != 0) expr::claim::enter_static();
  return first;
}
void __wrap___cxa_guard_release(std::int64_t* guard) {
  expr::claim::leave_static();
  __real___cxa_guard_release(guard);
}
void __wrap___cxa_guard_abort(std::int64_t* guard) {
  expr::claim::leave_static();
  __real___cxa_guard_abort(guard);
}
}
