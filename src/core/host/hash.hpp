#pragma once

#include <cstdint>
#include <unordered_map>

#include "value/value.hpp"

namespace expr::host {

using value::Value;

// Python's hash for numbers (so 1, 1.0 and True agree), a stable hash for the
// other kinds; TypeError "unhashable type: 'numpy.ndarray'" for arrays.
std::int64_t host_hash(const Value& v);

// Python's set of values: members by host hash and equality, so 1, 1.0 and
// True are one member and NaN finds nothing. Unhashable values raise.
class HostSet {
 public:
  // Adds `v`; false when an equal member was already there.
  bool insert(const Value& v);
  bool contains(const Value& v) const;

 private:
  std::unordered_multimap<std::int64_t, Value> members_;
};

}  // namespace expr::host
