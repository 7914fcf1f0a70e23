/*
 * Implements Python lists and tuples as immutable HostSequence objects wrapped in Value::object.
 * Their items are ListItems, each either a nested item list or a plain value. The
 * anonymous-namespace helpers recurse through that shape for str() and equality, sending leaf
 * comparisons to host_equal. as_sequence is the downcast the other functions use to recognise a
 * sequence, and host_len applies Python's len() to arrays, text and sequences.
 */
#include "host/sequence.hpp"

#include <cmath>
#include <functional>

#include "common/error.hpp"
#include "host/compare.hpp"
#include "host/type_name.hpp"
#include "value/array.hpp"
#include "value/format.hpp"

namespace expr::host {

using value::Kind;
using value::ListItem;
using value::Value;

namespace {

// Declared ahead because item_text and items_text call each other for nested lists.
Text items_text(const std::vector<ListItem>& items, bool tuple);

Text item_text(const ListItem& item) {
  return item.is_list ? items_text(item.items, false) : value::repr(item.value);
}

// Python's str() of a list or tuple: the repr of each item.
Text items_text(const std::vector<ListItem>& items, bool tuple) {
  Text out = tuple ? U"(" : U"[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += U", ";
    out += item_text(items[i]);
  }
  // A one-item tuple gets a trailing comma, so it prints (1,) rather than (1); an empty tuple
  // prints ().
  if (tuple && items.size() == 1) out += U",";
  out += tuple ? U")" : U"]";
  return out;
}

bool items_equal(const std::vector<ListItem>& a, const std::vector<ListItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A nested list never equals a leaf value, even where host_equal would match them.
    if (a[i].is_list != b[i].is_list) return false;
    if (a[i].is_list ? !items_equal(a[i].items, b[i].items) : !host_equal(a[i].value, b[i].value))
      return false;
  }
  return true;
}

}  // namespace

bool HostSequence::equals(const Value& other) const {
  const HostSequence* o = as_sequence(other);
  // A list and a tuple with the same items are unequal, as in Python: [1] != (1,).
  return o != nullptr && o->type_ == type_ && items_equal(items_, o->items_);
}

std::optional<bool> HostSequence::contains(const Value& item) const {
  // Computed once before the loop. A nested candidate matches only when item is itself a sequence
  // with equal items; the list or tuple type is not compared here.
  const HostSequence* sequence = as_sequence(item);
  for (const ListItem& candidate : items_) {
    if (candidate.is_list ? sequence != nullptr && items_equal(candidate.items, sequence->items_)
                          : host_equal(candidate.value, item))
      return true;
  }
  // Never returns nullopt: each call answers true or false.
  return false;
}

std::optional<Value> HostSequence::as_array() const { return Value::array(value::array_from_list(items_)); }

std::int64_t HostSequence::hash() const {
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
  // dynamic_cast yields nullptr for any other HostObject kind.
  return dynamic_cast<const HostSequence*>(&v.as_object());
}

bool is_list(const Value& v) {
  const HostSequence* s = as_sequence(v);
  return s != nullptr && s->sequence_type() == HostSequence::Type::List;
}

std::int64_t host_len(const Value& v) {
  if (v.is_array()) {
    const value::Array& a = v.as_array();
    if (a.ndim() == 0) throw Error(ErrorKind::Type, "len() of unsized object");
    // The length of the first axis.
    return a.length();
  }
  if (v.is_text()) return static_cast<std::int64_t>(v.as_text().size());
  if (const HostSequence* s = as_sequence(v)) return static_cast<std::int64_t>(s->items().size());
  throw Error(ErrorKind::Type, "object of type '" + py_type_name(v) + "' has no len()");
}

}  // namespace expr::host
