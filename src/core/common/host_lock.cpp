#include "common/host_lock.hpp"

namespace expr {

namespace {
HostLockHooks hooks;  // set once at start-up, before any thread evaluates
}  // namespace

void set_host_lock_hooks(HostLockHooks h) { hooks = h; }

HostUnlocked::HostUnlocked(std::int64_t elements) {
  if (elements >= kUnlockedLoopElements && hooks.release != nullptr) state_ = hooks.release();
}

HostUnlocked::~HostUnlocked() {
  if (state_ != nullptr) hooks.reacquire(state_);
}

}  // namespace expr
