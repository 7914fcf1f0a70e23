#include "functions/routine_source.hpp"

#include <atomic>

namespace expr::functions {

namespace {

class NativeRoutines final : public RoutineSource {
 public:
  HostRoutine numpy_routine(std::string_view) const override { return {}; }
};

std::atomic<std::shared_ptr<const RoutineSource>>& source_slot() {
  static std::atomic<std::shared_ptr<const RoutineSource>> slot{std::make_shared<const NativeRoutines>()};
  return slot;
}

}  // namespace

void install_routine_source(std::shared_ptr<const RoutineSource> source) {
  if (!source) source = std::make_shared<const NativeRoutines>();
  source_slot().store(std::move(source));
}

HostRoutine numpy_routine(std::string_view name) { return source_slot().load()->numpy_routine(name); }

}  // namespace expr::functions
