#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/limits.hpp"

namespace expr {

// The closed set of failure kinds the core reports. The binding maps each to
// one Python exception class; nothing ever infers a kind from message text.
enum class ErrorKind {
  Type,
  Value,
  Key,
  Index,
  Overflow,
  ZeroDivision,
  Recursion,
  Attribute,
  Memory,
  Regex,
  UnexpectedToken,
  UnexpectedCharacters,
};

// Every core failure: a kind plus the exact message the caller will see.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, std::string message)
      : std::runtime_error(std::move(message)), kind_(kind) {}

  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};


using limits::kMaxTreeDepth;

// RecursionError for a tree deeper than kMaxTreeDepth.
[[noreturn]] void throw_too_deep();

}  // namespace expr
