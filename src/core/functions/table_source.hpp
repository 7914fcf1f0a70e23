#pragma once

#include <memory>

#include "common/text.hpp"
#include "eval/environment.hpp"

// Where `apply` looks function names up. The host publishes the function
// table as a mapping that callers may extend; apply reads the same mapping as
// the evaluator, so an entry added there is seen by both. Without a host
// source, the registry answers.
namespace expr::functions {

class TableSource {
 public:
  virtual ~TableSource() = default;
  // The callable named `name`, kept alive by the pointer; null when absent.
  virtual std::shared_ptr<const eval::Callable> find(TextView name) const = 0;
};

// Thread-safe; nullptr restores the registry.
void install_table_source(std::shared_ptr<const TableSource> source);
std::shared_ptr<const eval::Callable> find_table_function(TextView name);

}  // namespace expr::functions
