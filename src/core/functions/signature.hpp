#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value/value.hpp"

// A library function's parameters as data, and the binding of a call to them
// with Python's error texts.
namespace expr::functions {

using value::Value;

struct Parameter {
  std::string name;
  std::optional<Value> default_value;  // nullopt: required

  Parameter(const char* n) : name(n) {}  // NOLINT: a bare name is a required parameter
  Parameter(const char* n, Value d) : name(n), default_value(std::move(d)) {}
};

// A keyword argument of a direct Python call.
struct Keyword {
  std::string name;
  Value value;
};

class Arguments;

class Signature {
 public:
  // `name` is the definition name, prefix included ("func_round"): the name
  // Python's messages quote. `variadic` and `variadic_keywords` name the
  // *args and **kwargs parameters; empty when the function has none.
  Signature(std::string name, std::vector<Parameter> parameters, std::string variadic = {},
            std::string variadic_keywords = {});

  const std::string& name() const { return name_; }
  std::span<const Parameter> parameters() const { return parameters_; }
  bool has_variadic() const { return !variadic_.empty(); }
  const std::string& variadic() const { return variadic_; }
  const std::string& variadic_keywords() const { return variadic_keywords_; }
  bool has_variadic_keywords() const { return !variadic_keywords_.empty(); }
  std::size_t required_count() const { return required_; }

  // The checks Python makes when it compiles a definition: a parameter
  // without a default after one with a default, a repeated name. Value error.
  void validate() const;

 private:
  std::string name_;
  std::vector<Parameter> parameters_;
  std::string variadic_;
  std::string variadic_keywords_;
  std::size_t required_ = 0;
};

// What a function body sees: one value per named parameter (defaults filled
// in), the variadic tail and the extra keywords. Views only: it borrows the
// caller's arguments and the signature's defaults.
class Arguments {
 public:
  Arguments(const Signature& signature, std::span<const Value> named, std::span<const Value> rest = {},
            std::span<const Keyword> keywords = {})
      : signature_(&signature), named_(named), rest_(rest), keywords_(keywords) {}

  std::size_t size() const { return signature_->parameters().size(); }
  const Value& operator[](std::size_t i) const {
    return i < named_.size() ? named_[i] : *signature_->parameters()[i].default_value;
  }
  std::span<const Value> rest() const { return rest_; }
  std::span<const Keyword> keywords() const { return keywords_; }

 private:
  const Signature* signature_;
  std::span<const Value> named_;
  std::span<const Value> rest_;
  std::span<const Keyword> keywords_;
};

// Arguments bound from keywords as well: owns what Arguments views.
struct BoundCall {
  std::vector<Value> named;
  std::vector<Value> rest;
  std::vector<Keyword> keywords;

  Arguments arguments(const Signature& signature) const { return Arguments(signature, named, rest, keywords); }
};

// Python's binding of a positional call, with Python's TypeError texts
// ("func_len() takes 1 positional argument but 2 were given", "func_len()
// missing 1 required positional argument: 'value'"). No allocation.
Arguments bind_positional(const Signature& signature, std::span<const Value> positional);

// Python's binding of a call with keywords, with Python's TypeError texts
// (also "got multiple values for argument 'a'" and "got an unexpected
// keyword argument 'c'").
BoundCall bind_arguments(const Signature& signature, std::span<const Value> positional, std::span<const Keyword> keywords);

// The argument-count check of vectorized functions: counts only, with its own
// texts ("func_exists takes 1 arguments but 2 was given.", "collect got an
// unexpected keyword argument."). `positional` counts the value too.
void check_arguments(const Signature& signature, std::size_t positional, std::span<const Keyword> keywords);

// Declares a library function of a module as every module defines it: the
// signature constant k_<name>, written directly above the body func_<name>.
#define EXPR_LIBRARY_FUNCTION(name)  \
  extern const Signature k_##name; \
  Value func_##name(const Arguments& arguments);

}  // namespace expr::functions
