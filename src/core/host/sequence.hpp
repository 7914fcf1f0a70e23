#pragma once

#include <memory>
#include <vector>

#include "value/infer.hpp"
#include "value/value.hpp"

namespace expr::host {

// A Python list or tuple handed to a library function directly (formulas
// never make one: their array literals are arrays). The library treats them
// apart from arrays: vectorize refuses a list, cast_np_array builds an array
// from it, a tuple passes through vectorize whole. The binding wraps the
// caller's list or tuple (subclasses included) in one of these.
class HostSequence final : public value::HostObject {
 public:
  enum class Type { List, Tuple };

  HostSequence(Type type, std::vector<value::ListItem> items)
      : type_(type), items_(std::move(items)) {}

  Type sequence_type() const { return type_; }
  const std::vector<value::ListItem>& items() const { return items_; }

  // Python's list/tuple equality of the items.
  bool equals(const value::Value& other) const override;
  // A tuple hashes like Python's tuple; a list raises "unhashable type: 'list'".
  std::int64_t hash() const override;
  Text str() const override;
  Text repr() const override { return str(); }
  bool truth() const override { return !items_.empty(); }
  bool is_sequence() const override { return true; }
  // Python's `item in self`: an item equal to it.
  std::optional<bool> contains(const value::Value& item) const override;
  // numpy's array of the items.
  std::optional<value::Value> as_array() const override;
  bool array_items(std::vector<value::ListItem>& out) const override {
    out.insert(out.end(), items_.begin(), items_.end());
    return true;
  }
  Text type_name() const override;
  Text type_repr() const override;

 private:
  Type type_;
  std::vector<value::ListItem> items_;
};

value::Value make_list(std::vector<value::ListItem> items);
value::Value make_tuple(std::vector<value::ListItem> items);

// The sequence a value holds, or nullptr.
const HostSequence* as_sequence(const value::Value& v);
bool is_list(const value::Value& v);

// Python's len(v): texts, arrays (first axis), lists and tuples; TypeError
// "object of type 'int' has no len()" for anything else, "len() of unsized
// object" for a zero-dimensional array.
std::int64_t host_len(const value::Value& v);

}  // namespace expr::host
