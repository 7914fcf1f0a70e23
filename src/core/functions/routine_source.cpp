/*
 * Holds the installed RoutineSource behind a hook. Without one, the native source answers every
 * name with a default HostRoutine, whose state is Native.
 */
#include "functions/routine_source.hpp"

#include "functions/host_hook.hpp"

namespace expr::functions {

namespace {

class NativeRoutines final : public RoutineSource {
 public:
  HostRoutine numpy_routine(std::string_view) const override { return {}; }
};

using Hook = HostHook<RoutineSource, NativeRoutines>;

}  // namespace

void install_routine_source(std::shared_ptr<const RoutineSource> source) { Hook::install(std::move(source)); }

HostRoutine numpy_routine(std::string_view name) { return Hook::current()->numpy_routine(name); }

}  // namespace expr::functions
