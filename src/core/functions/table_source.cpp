#include "functions/table_source.hpp"

#include <atomic>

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

std::atomic<std::shared_ptr<const TableSource>>& source_slot() {
  static std::atomic<std::shared_ptr<const TableSource>> slot{std::make_shared<const RegistrySource>()};
  return slot;
}

}  // namespace

void install_table_source(std::shared_ptr<const TableSource> source) {
  if (!source) source = std::make_shared<const RegistrySource>();
  source_slot().store(std::move(source));
}

std::shared_ptr<const eval::Callable> find_table_function(TextView name) {
  return source_slot().load()->find(name);
}

}  // namespace expr::functions
