#pragma once

#include <atomic>
#include <memory>

namespace expr::functions {

// A process-wide hook that the host may install: the current source in an
// atomic slot, `Default` until the host installs its own (or nullptr again).
template <class Source, class Default>
class HostHook {
 public:
  static void install(std::shared_ptr<const Source> source) {
    if (!source) source = std::make_shared<const Default>();
    slot().store(std::move(source));
  }
  static std::shared_ptr<const Source> current() { return slot().load(); }

 private:
  static std::atomic<std::shared_ptr<const Source>>& slot() {
    static std::atomic<std::shared_ptr<const Source>> current{std::make_shared<const Default>()};
    return current;
  }
};

}  // namespace expr::functions
