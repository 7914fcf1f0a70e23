/*
 * Builds and serves the process-wide function table. build takes the public modules in ascending
 * name order. Each module's register function passes its rows to add, which checks them and queues
 * them. close_module then sorts the queue by name and appends one Function per row, indexed by its
 * name as text. A Function is called in one of two ways: by a formula with positional arguments
 * only, or directly from Python with keywords.
 */
#include "functions/registry.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "functions/host_sequence.hpp"

namespace expr::functions {

// signature_ and module_ are kept by pointer and view, so the row's Signature and the module name
// must outlive the table; in the shown modules they are namespace-level constants and literals.
Function::Function(std::string name, std::string_view module, const Row& row)
    : name_(std::move(name)), module_(module), signature_(row.signature), body_(row.body), check_(row.check), one_text_(row.one_text), one_ascii_(row.one_ascii), deferred_(row.deferred), element_(row.element) {}

namespace {

[[noreturn]] void missing_value(const Signature& s) {
  throw Error(ErrorKind::Type, s.name() + "() missing 1 required positional argument: 'value'");
}

}  // namespace

Value Function::call(std::span<const Value> formula_arguments) const {
  // A list or tuple that the caller put among the variables reaches the
  // function as it would in a direct call from Python.
  std::vector<Value> converted;
  // A copy of the arguments is made only when the first host object turns into an argument. When
  // none does, the caller's span is used as it is.
  for (std::size_t i = 0; i < formula_arguments.size(); ++i) {
    if (!formula_arguments[i].is(value::Kind::Object)) continue;
    std::optional<Value> argument = formula_arguments[i].as_object().as_argument();
    if (!argument) continue;
    if (converted.empty()) converted.assign(formula_arguments.begin(), formula_arguments.end());
    converted[i] = *std::move(argument);
  }
  const std::span<const Value> arguments = converted.empty() ? formula_arguments : std::span<const Value>(converted);
  // Vectorize wrappers report the absent value before any count message. A formula call never has
  // keywords, so check_arguments sees an empty list.
  if (check_ == Check::Vectorize) {
    if (arguments.empty()) missing_value(*signature_);
    check_arguments(*signature_, arguments.size(), {});
  }
  return body_(bind_positional(*signature_, arguments));
}

Value Function::call(std::span<const Value> positional, std::span<const Keyword> keywords) const {
  // Keyword example: keywords {value: 3, default: 0} with no positional arguments give all = {3}
  // and rest = {default: 0}.
  if (check_ == Check::Python) return body_(bind_arguments(*signature_, positional, keywords).arguments(*signature_));
  // The wrapper's own parameter `value` may come by keyword; it is handed on
  // positionally either way.
  std::vector<Value> all(positional.begin(), positional.end());
  std::vector<Keyword> rest;
  rest.reserve(keywords.size());
  for (const auto& k : keywords) {
    if (k.name != "value") {
      rest.push_back(k);
    } else if (!positional.empty()) {
      throw Error(ErrorKind::Type, signature_->name() + "() got multiple values for argument 'value'");
    } else {
      all.insert(all.begin(), k.value);
    }
  }
  // This runs before the count check, so a call with nothing at all reports the missing 'value'
  // rather than a count.
  if (all.empty()) missing_value(*signature_);
  check_arguments(*signature_, all.size(), rest);
  return body_(bind_arguments(*signature_, all, rest).arguments(*signature_));
}

Registry Registry::build(std::span<const Module> modules) {
  std::vector<Module> order;
  for (const auto& m : modules)
    if (!m.name.starts_with("_") && !m.name.starts_with("base")) order.push_back(m);
  std::stable_sort(order.begin(), order.end(), [](const Module& a, const Module& b) { return a.name < b.name; });
  Registry registry;
  for (const auto& m : order) {
    // close_module reads module_ to tag each Function, so it must be set before the module's rows
    // are committed.
    registry.module_ = m.name;
    m.register_rows(registry);
    registry.close_module();
  }
  return registry;
}

void Registry::add(std::span<const Row> rows) {
  for (const auto& row : rows) {
    if (row.name.empty() || row.signature == nullptr || row.body == nullptr)
      throw Error(ErrorKind::Value, "Incomplete function row: '" + std::string(row.name) + "'.");
    row.signature->validate();
    pending_.push_back(row);
  }
}

// A module's names go in ascending order (code points, as Python sorts the
// module's attribute names), after every earlier module's.
void Registry::close_module() {
  // Byte order of UTF-8 names equals code-point order. Because index_ spans all earlier modules, a
  // name repeated across modules is also rejected.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  for (const auto& row : pending_) {
    Text key = utf8_to_text(row.name);
    if (index_.contains(key))
      throw Error(ErrorKind::Value, "Duplicate function name: " + std::string(row.name) + ".");
    // The index stores a position rather than a pointer, because functions_ may reallocate while
    // later rows are appended.
    index_.emplace(std::move(key), functions_.size());
    functions_.emplace_back(std::string(row.name), module_, row);
    names_.emplace_back(row.name);
  }
  pending_.clear();
}

const eval::Callable* Registry::find(TextView name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &functions_[it->second];
}

const Function* Registry::function(std::string_view name) const {
  // The cast holds because every index entry points into functions_, which holds only Function
  // objects.
  return static_cast<const Function*>(find(utf8_to_text(name)));
}

namespace {

struct Table {
  std::once_flag once;
  std::optional<Registry> registry;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

const Registry& get_functions() {
  Table& t = table();
  // call_once stores nothing when the build throws: the next call builds again.
  // The table is the process's, whichever evaluation first asks for it.
  std::call_once(t.once, [&] {
    const claim::Unclaimed process;
    // If the build throws, registry stays empty and call_once does not mark the flag as done, so
    // the next caller retries.
    t.registry.emplace(Registry::build(library_modules()));
  });
  return *t.registry;
}

// Names come back in the table's order.
const std::vector<std::string>& get_names() { return get_functions().names(); }

}  // namespace expr::functions
