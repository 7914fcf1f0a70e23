#pragma once

#include <cstdint>

// The host interpreter's lock, as far as the core needs it: native loops over
// large arrays that touch no host object let other host threads run. The
// binding installs the two hooks; without them (the core's own tests) the
// guard does nothing.
namespace expr {

struct HostLockHooks {
  // Gives the lock up when this thread holds it; returns what reacquire needs
  // (nullptr when nothing was given up).
  void* (*release)() = nullptr;
  void (*reacquire)(void* state) = nullptr;
};

void set_host_lock_hooks(HostLockHooks hooks);

// Loops of fewer elements keep the lock: giving it up costs more than they do.
inline constexpr std::int64_t kUnlockedLoopElements = std::int64_t{1} << 15;

// Holds the lock given up for its lifetime when `elements` is large enough.
// Nothing inside may create, read or drop a host object.
class HostUnlocked {
 public:
  explicit HostUnlocked(std::int64_t elements);
  ~HostUnlocked();
  HostUnlocked(const HostUnlocked&) = delete;
  HostUnlocked& operator=(const HostUnlocked&) = delete;

 private:
  void* state_ = nullptr;
};

}  // namespace expr
