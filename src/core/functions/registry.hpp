#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/environment.hpp"
#include "functions/signature.hpp"

// The function table: every library function under its formula name, in the
// public order (modules by name, then names ascending inside each module).
namespace expr::functions {

using Body = Value (*)(const Arguments&);

// How a call's arguments are checked before the body runs.
enum class Check {
  // Python's own binding of the function's parameters, with its texts.
  Python,
  // A function wrapped by vectorize: the value is required first ("missing 1
  // required positional argument: 'value'"), then check_arguments' count
  // texts, then Python's binding. The body maps the value with vectorize().
  Vectorize,
};

// One row of a module's registration table.
struct Row {
  // The formula name: the module-level name without "func_". An alias (a
  // function imported into a second module under another name, such as
  // "shift_") is a row of that second module pointing to the same signature
  // and body, and sorts among that module's names.
  std::string_view name;
  const Signature* signature;
  Body body;
  Check check = Check::Python;
  // A short road for a direct call with one host text and nothing else: the
  // text of the numpy text scalar the body would give. Null where the
  // function has none.
  Text (*one_text)(TextView) = nullptr;
  // A formula's call with one argument that is an operator chain's result
  // still to be computed (a reduction reading it block by block): the
  // function's result, or nullopt to be called with the computed argument.
  std::optional<Value> (*deferred)(const eval::Deferred&) = nullptr;
  // The short road of `one_text` for a text all of ASCII that maps to as
  // many ASCII characters: n code units of `in` written to `out`. Null
  // where the function has none.
  void (*one_ascii)(const char* in, std::size_t n, char* out) = nullptr;
  // The float64 loop of a function of one argument that maps numbers one by
  // one (see eval::ElementKernel). Null where the function is of another kind.
  const eval::ElementKernel* element = nullptr;
};

class Function final : public eval::Callable {
 public:
  Function(std::string name, std::string_view module, const Row& row);

  const std::string& name() const { return name_; }
  // The function module that registered it ("list", "math", ...).
  std::string_view module() const { return module_; }
  const Signature& signature() const { return *signature_; }
  Body body() const { return body_; }
  Check check() const { return check_; }
  Text (*one_text() const)(TextView) { return one_text_; }
  void (*one_ascii() const)(const char*, std::size_t, char*) { return one_ascii_; }

  // A formula's call: positional arguments only.
  Value call(std::span<const Value> arguments) const override;
  std::optional<Value> call_deferred(const eval::Deferred& argument) const override {
    return deferred_ != nullptr ? deferred_(argument) : std::nullopt;
  }
  const eval::ElementKernel* element_kernel() const override { return element_; }
  // A direct call from Python, keywords included.
  Value call(std::span<const Value> positional, std::span<const Keyword> keywords) const;

 private:
  std::string name_;
  std::string_view module_;
  const Signature* signature_;
  Body body_;
  Check check_;
  Text (*one_text_)(TextView);
  void (*one_ascii_)(const char*, std::size_t, char*);
  std::optional<Value> (*deferred_)(const eval::Deferred&);
  const eval::ElementKernel* element_;
};

class Registry final : public eval::Functions {
 public:
  struct Module {
    std::string_view name;  // "date", "list", ...
    void (*register_rows)(Registry&);
  };

  // Runs each module's registration, modules in ascending order of name;
  // names that begin with "_" or "base" are private and skipped, as they are
  // beside the registry module. Throws the duplicate ValueError
  // "Duplicate function name: <name>." and the rows' signature errors.
  static Registry build(std::span<const Module> modules);

  // Called by register_<module>: the module's rows, in any order.
  void add(std::span<const Row> rows);

  const eval::Callable* find(TextView name) const override;
  const Function* function(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }
  std::span<const Function> functions() const { return functions_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(TextView t) const noexcept { return std::hash<TextView>{}(t); }
  };
  Registry() = default;
  void close_module();

  std::string_view module_;  // the module whose rows are pending
  std::vector<Row> pending_;
  std::vector<Function> functions_;
  std::vector<std::string> names_;
  std::unordered_map<Text, std::size_t, TextHash, std::equal_to<>> index_;
};

// The library's modules (registration entries), defined beside the registry.
std::span<const Registry::Module> library_modules();

// The process-wide table, built from library_modules() at the first call
// (thread-safe); a build that fails stores nothing and the next call tries
// again. Later calls return the same object.
const Registry& get_functions();
const std::vector<std::string>& get_names();

}  // namespace expr::functions
