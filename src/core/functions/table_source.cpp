/*
 * Routes apply's function-name lookups through a process-wide hook that holds the current
 * TableSource. An installed host source answers, and by the header's rule a null install puts the
 * registry-backed source back.
 */
#include "functions/table_source.hpp"

#include "functions/host_hook.hpp"
#include "functions/registry.hpp"

namespace expr::functions {

namespace {

class RegistrySource final : public TableSource {
 public:
  std::shared_ptr<const eval::Callable> find(TextView name) const override {
    // The registry lives for the process: a pointer without an owner.
    return std::shared_ptr<const eval::Callable>(std::shared_ptr<const void>(), get_functions().find(name));
  }
};

using Hook = HostHook<TableSource, RegistrySource>;

}  // namespace

void install_table_source(std::shared_ptr<const TableSource> source) { Hook::install(std::move(source)); }

// Each lookup asks whichever source is current at the call, so a later install affects only later
// lookups.
std::shared_ptr<const eval::Callable> find_table_function(TextView name) { return Hook::current()->find(name); }

}  // namespace expr::functions
