/*
 * Implements the host's list and tuple objects: a HostSequence holds a Type tag and ListItem
 * entries, each either a scalar Value or nested items. Equality and membership walk the entries
 * recursively through `items_equal`, and `scalar_equal` compares the scalars much as Python's ==
 * does. `str` builds Python's text form through `items_text` and `item_text`, which call each
 * other, and `hash` is derived from that text. `make_list` and `make_tuple` wrap new sequences as
 * object Values, and `as_sequence` recovers one through `dynamic_cast`.
 */
#include "functions/host_sequence.hpp"

#include <cmath>
#include <functional>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::functions {

using value::Kind;
using value::ListItem;
using value::Value;

namespace {

// Declared ahead because `item_text` and `items_text` recurse into each other for nested entries.
Text items_text(const std::vector<ListItem>& items, bool tuple);

Text item_text(const ListItem& item) {
  // Nested entries are always printed with square brackets, since the tuple flag passed down is
  // false.
  return item.is_list ? items_text(item.items, false) : value::repr(item.value);
}

// Python's str() of a list or tuple: the repr of each item.
Text items_text(const std::vector<ListItem>& items, bool tuple) {
  Text out = tuple ? U"(" : U"[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += U", ";
    out += item_text(items[i]);
  }
  // A one-element tuple keeps Python's trailing comma: items {1} give "(1,)", while an empty tuple
  // gives "()".
  if (tuple && items.size() == 1) out += U",";
  out += tuple ? U")" : U"]";
  return out;
}

std::optional<double> number_of(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return v.as_bool() ? 1.0 : 0.0;
    case Kind::Int:
      // An int beyond int64 has no double here, so it falls through to the text-form comparisons
      // below.
      if (v.is_big_int()) return std::nullopt;
      return static_cast<double>(v.as_int64());
    case Kind::NpInt64:
      return static_cast<double>(v.as_int64());
    case Kind::Float:
    case Kind::NpFloat64:
      return v.as_double();
    default:
      return std::nullopt;
  }
}

// Python's == between two scalars as far as sequences of plain values need:
// numbers by value (1 == 1.0 == True), texts by text, the rest by kind and text form.
bool scalar_equal(const Value& a, const Value& b) {
  auto x = number_of(a), y = number_of(b);
  if (x && y) {
    bool both_int = (a.is(Kind::Int) || a.is(Kind::NpInt64)) && (b.is(Kind::Int) || b.is(Kind::NpInt64));
    // Two integers are compared as int64 so that values past 2^53 stay distinct: 2^53 and 2^53+1
    // both become 9007199254740992.0 as doubles.
    return both_int ? a.as_int64() == b.as_int64() : *x == *y;
  }
  if (a.is_text() && b.is_text()) return a.as_text() == b.as_text();
  // An object on the left decides equality through its own `equals`, so a sequence held as a
  // scalar compares through HostSequence::equals.
  if (a.is(Kind::Object)) return a.as_object().equals(b);
  if (a.kind() != b.kind()) return false;
  if (a.is_none()) return true;
  // Past the kind check the kinds match; arrays never compare equal, and other values compare by
  // their repr text.
  if (a.is_array()) return false;
  return value::repr(a) == value::repr(b);
}

bool items_equal(const std::vector<ListItem>& a, const std::vector<ListItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // An entry stored as nested items never equals one stored as a value.
    if (a[i].is_list != b[i].is_list) return false;
    if (a[i].is_list ? !items_equal(a[i].items, b[i].items) : !scalar_equal(a[i].value, b[i].value))
      return false;
  }
  return true;
}

}  // namespace

bool HostSequence::equals(const Value& other) const {
  const HostSequence* o = as_sequence(other);
  // The type tags must match, so the list [1] never equals the tuple (1,).
  return o != nullptr && o->type_ == type_ && items_equal(items_, o->items_);
}

std::optional<bool> HostSequence::contains(const Value& item) const {
  const HostSequence* sequence = as_sequence(item);
  for (const ListItem& candidate : items_) {
    // A nested candidate matches only a sequence item with equal entries, and the item's own list
    // or tuple type is not compared here.
    if (candidate.is_list ? sequence != nullptr && items_equal(candidate.items, sequence->items_)
                          : scalar_equal(candidate.value, item))
      return true;
  }
  return false;
}

std::optional<Value> HostSequence::as_array() const { return Value::array(value::array_from_list(items_)); }

std::int64_t HostSequence::hash() const {
  // Lists refuse hashing as Python does; tuples hash their `str` text.
  if (type_ == Type::List) throw Error(ErrorKind::Type, "unhashable type: 'list'");
  // Equal tuples hash alike; the value is not Python's own tuple hash.
  return static_cast<std::int64_t>(std::hash<Text>{}(str()));
}

Text HostSequence::str() const { return items_text(items_, type_ == Type::Tuple); }

Text HostSequence::type_name() const { return type_ == Type::List ? U"list" : U"tuple"; }

Text HostSequence::type_repr() const { return U"<class '" + type_name() + U"'>"; }

Value make_list(std::vector<ListItem> items) {
  return Value::object(std::make_shared<const HostSequence>(HostSequence::Type::List, std::move(items)));
}

Value make_tuple(std::vector<ListItem> items) {
  return Value::object(std::make_shared<const HostSequence>(HostSequence::Type::Tuple, std::move(items)));
}

const HostSequence* as_sequence(const Value& v) {
  if (!v.is(Kind::Object)) return nullptr;
  return dynamic_cast<const HostSequence*>(&v.as_object());
}

bool is_list(const Value& v) {
  const HostSequence* s = as_sequence(v);
  return s != nullptr && s->sequence_type() == HostSequence::Type::List;
}

}  // namespace expr::functions
