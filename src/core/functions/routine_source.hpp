#pragma once

#include <memory>
#include <string_view>

#include "eval/environment.hpp"

// numpy routines that library functions look up by name at each call
// (group_by's aggregates). The host reports whether the routine it holds
// under that name is still the one the native code reproduces; without a
// host source every routine is.
namespace expr::functions {

struct HostRoutine {
  enum class State { Native, Replaced, Missing, NotCallable };
  State state = State::Native;
  std::shared_ptr<const eval::Callable> replacement;  // set when Replaced
};

class RoutineSource {
 public:
  virtual ~RoutineSource() = default;
  virtual HostRoutine numpy_routine(std::string_view name) const = 0;
};

// Thread-safe; nullptr restores the native routines.
void install_routine_source(std::shared_ptr<const RoutineSource> source);
HostRoutine numpy_routine(std::string_view name);

}  // namespace expr::functions
