#pragma once

#include <optional>
#include <span>

#include "common/text.hpp"
#include "value/value.hpp"

// What an evaluation reads besides the tree: the variables and the functions.
namespace expr::eval {

using value::Value;

class Deferred;       // eval/chain.hpp
struct ElementKernel;  // eval/chain.hpp

// The variables mapping, read by item lookup once per variable node
// evaluated. nullopt when the name is missing; any other failure of the
// lookup propagates as the implementation's own exception.
class Variables {
 public:
  virtual ~Variables() = default;
  virtual std::optional<Value> lookup(TextView name) = 0;
  // True when a lookup runs no host code: nothing it does can change an
  // array already read (an operator chain may then read it later).
  virtual bool pure() const { return false; }
  // True when no lookup can give an array: operator chains then have nothing
  // to record, and the evaluator skips them.
  virtual bool holds_no_arrays() const { return false; }
};

// A library function as formulas call it: positional arguments only.
class Callable {
 public:
  virtual ~Callable() = default;
  virtual Value call(std::span<const Value> arguments) const = 0;
  // The call with one argument that is an operator chain's result not yet
  // computed: a function that can take it block by block (a reduction)
  // answers, else nullopt and the argument is computed whole for call().
  virtual std::optional<Value> call_deferred(const Deferred& argument) const {
    (void)argument;
    return std::nullopt;
  }
  // The function's float64 loop, for a function of one argument that maps
  // numbers one by one: an operator chain may then run it block by block
  // over its argument. Null for every other function.
  virtual const ElementKernel* element_kernel() const { return nullptr; }
};

// The function table: formula name to function, nullptr when missing.
class Functions {
 public:
  virtual ~Functions() = default;
  virtual const Callable* find(TextView name) const = 0;
};

}  // namespace expr::eval
