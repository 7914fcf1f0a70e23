/*
 * Implements numpy-style joining and editing of arrays: concatenate, all, any, delete, insert and
 * append. Concatenate checks dimensions, flattens each piece and reshapes the flat join; delete
 * first builds a mask of removed flattened positions and then copies the runs that survive; insert
 * converts the new values to the array's element type and splices them in at one position. Columns
 * of host texts are rebuilt through a HostColumnBuilder that takes records from the source column,
 * while other arrays are filled by copying slices or setting items one at a time.
 */
#include <algorithm>
#include <string>
#include <vector>


#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "value/built.hpp"
#include "value/host_objects.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;
using value::Shape;

namespace {

// Stops at the first element whose truth differs from `all`: for all, the first false element
// gives False; for any, the first true one gives True. An empty array gives `all` itself, so True
// for all and False for any.
Value truth_test(const Value& arr, bool all) {
  const Array a = cast_np_array(arr).as_array();
  for (std::int64_t i = 0; i < a.size(); ++i)
    if (a.item(i).truth() != all) return Value::np_bool(!all);
  return Value::np_bool(all);
}

[[noreturn]] void bad_boolean_obj(std::int64_t n) {
  throw Error(ErrorKind::Value,
              "boolean array argument obj to delete must be one dimensional and match the axis length of " +
                  std::to_string(n));
}

// Which of n flattened positions numpy.delete removes for `index`.
std::vector<bool> removed_positions(const Value& index, std::int64_t n) {
  // One flag per flattened position, all false at first; a position named twice only sets its flag
  // again, so it still removes a single element.
  std::vector<bool> removed(static_cast<std::size_t>(n), false);
  auto remove = [&](std::int64_t p) { removed[static_cast<std::size_t>(p)] = true; };
  // An integer scalar, numpy's uint64 among them, is compared as it is: one
  // beyond int64 is out of bounds by its own value.
  if (index.is(Kind::NpUInt64)) {
    remove(checked_position(index.as_uint64(), n));
    return removed;
  }
  // A host int too large for int64 is reported out of bounds with its decimal text, before
  // anything narrows it.
  if (index.is(Kind::Int) && index.is_big_int()) out_of_bounds(index.as_big_int().to_decimal(), n);
  if (index.is(Kind::Int) || index.is(Kind::NpInt64)) {
    remove(checked_position(index.as_int64(), n));
    return removed;
  }
  // A bare boolean scalar is refused with the same message as a badly shaped boolean mask.
  if (index.is(Kind::Bool) || index.is(Kind::NpBool)) bad_boolean_obj(n);
  Value obj = index;
  if (const HostSequence* s = as_sequence(index)) {
    if (s->items().empty()) return removed;  // numpy reads an empty list as positions
    obj = Value::array(as_array(index));
  }
  if (!obj.is_array()) not_integer_indices();
  const Array& m = obj.as_array();
  // A boolean mask must be one-dimensional and exactly n long; each true entry removes the element
  // at its position.
  if (m.dtype() == DType::Bool) {
    if (m.ndim() != 1 || m.length() != n) bad_boolean_obj(n);
    for (std::int64_t i = 0; i < n; ++i) removed[static_cast<std::size_t>(i)] = m.item(i).as_bool();
    return removed;
  }
  // Any other array is read as positions checked against n.
  for_each_position(m, n, remove);
  return removed;
}

}  // namespace

const Signature k_concatenate("func_concatenate", {}, "args");
Value func_concatenate(const Arguments& args) {
  std::vector<Array> pieces;
  for (const Value& v : args.rest()) pieces.push_back(cast_np_array(v).as_array());
  if (pieces.empty()) throw Error(ErrorKind::Value, "need at least one array to concatenate");
  // The first piece's number of dimensions is the one every other piece must have.
  const int ndim = pieces.front().ndim();
  if (ndim == 0) throw Error(ErrorKind::Value, "zero-dimensional arrays cannot be concatenated");
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].ndim() != ndim)
      throw Error(ErrorKind::Value, "all the input arrays must have same number of dimensions, but the array at "
                                    "index 0 has " + std::to_string(ndim) + " dimension(s) and the array at index " +
                                        std::to_string(i) + " has " + std::to_string(pieces[i].ndim()) +
                                        " dimension(s)");
  }
  if (ndim == 1) return Value::array(concatenate_flat(pieces));
  // Joined along the first axis: every other axis must match the first piece's.
  const Shape first = pieces.front().shape();
  // Sum of first-axis lengths: pieces shaped (2, 3) and (4, 3) give 6 rows and a result shaped (6,
  // 3).
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (int d = 1; d < ndim; ++d)
      if (pieces[i].shape().dims[d] != first.dims[d])
        throw Error(ErrorKind::Value, "all the input array dimensions except for the concatenation axis must match "
                                      "exactly, but along dimension " + std::to_string(d) + ", the array at index 0 has size " +
                                          std::to_string(first.dims[d]) + " and the array at index " + std::to_string(i) +
                                          " has size " + std::to_string(pieces[i].shape().dims[d]));
    rows += pieces[i].length();
    // Each piece is flattened only after its trailing axes pass the check, so the flat join holds
    // whole rows of one piece after another, and the reshape below restores the axes.
    pieces[i] = ravel(pieces[i]);
  }
  Shape shape = first;
  shape.dims[0] = rows;
  return Value::array(concatenate_flat(pieces).reshape(shape));
}

const Signature k_all("func_all", {"arr"});
Value func_all(const Arguments& args) { return truth_test(args[0], true); }

const Signature k_any("func_any", {"arr"});
Value func_any(const Arguments& args) { return truth_test(args[0], false); }

const Signature k_delete("func_delete", {"arr", "index"});
Value func_delete(const Arguments& args) {
  // An empty first argument returns an empty array before the index is ever read.
  if (host_len(args[0]) == 0) return Value::array(Array());
  const Array a = ravel(as_array(args[0]));
  const std::vector<bool> removed = removed_positions(args[1], a.size());
  std::int64_t kept = 0;
  for (bool r : removed) kept += r ? 0 : 1;
  const value::Positions position(a);
  if (const value::HostColumn host = value::host_column(a)) {
    // The runs between the removed elements.
    value::HostColumnBuilder built(static_cast<std::size_t>(kept), {host});
    // Each pass takes the run up to the next removed element and steps past that element. For n =
    // 5 with position 1 removed, it takes [0, 1) and then [2, 5).
    for (std::int64_t i = 0, n = a.size(); i < n;) {
      std::int64_t end = i;
      while (end < n && !removed[static_cast<std::size_t>(end)]) ++end;
      built.take_all(host, a.slice(i, end, 1));
      i = end + 1;
    }
    return Value::array(built.finish(Shape::vector(kept)));
  }
  Array out = Array::empty(a.type(), Shape::vector(kept));
  std::int64_t k = 0;
  // Typed storage is copied slice by slice; object elements are set one at a time below.
  if (a.dtype() != DType::Object) {
    // Typed elements move as runs of their storage between the removed ones.
    for (std::int64_t i = 0; i < a.size();) {
      if (removed[static_cast<std::size_t>(i)]) {
        ++i;
        continue;
      }
      std::int64_t end = i;
      while (end < a.size() && !removed[static_cast<std::size_t>(end)]) ++end;
      copy_into(out, k, a.slice(i, end, 1));
      k += end - i;
      i = end;
    }
    return Value::array(std::move(out));
  }
  for (std::int64_t i = 0; i < a.size(); ++i)
    if (!removed[static_cast<std::size_t>(i)]) out.set_item(k++, a.item(i));
  return Value::array(std::move(out));
}

const Signature k_insert("func_insert", {"arr", "index", "value"});
Value func_insert(const Arguments& args) {
  // before anything else: a bad position fails first; numpy.insert checks
  // the host int it gives by its own value, past int64 too
  const value::BigInt position = host::host_int_exact(args[1]);
  const Array a = ravel(as_array(args[0]));
  const std::int64_t n = a.size();
  // Valid positions run from -n to n inclusive; n appends at the end. With n = 3, index -1 becomes
  // 2 and inserts before the last element.
  if (!position.fits_int64()) out_of_bounds(position.to_decimal(), n);
  std::int64_t index = position.to_int64();
  if (index < -n || index > n) out_of_bounds(index, n);
  if (index < 0) index += n;
  const Array values = ravel(as_array(args[2]));
  // The values converted one by one, then the result.
  value::check_built(values.size(), value::add_bytes(sizeof(Value), value::element_bytes(a.type())));
  value::check_built(value::add_bytes(n, values.size()), value::element_bytes(a.type()));
  // numpy converts the values to the array's element type; the type is never widened.
  // Values that are a column of host texts themselves go into one as their
  // records (objects into objects: nothing to convert).
  const value::HostColumn host = value::host_column(a);
  // The inserted values are looked up as a host column only when the array is one, and in that
  // case they need no conversion, so the loop below is skipped.
  const value::HostColumn inserted = host ? value::host_column(values) : value::HostColumn{};
  std::vector<Value> converted;
  for (std::int64_t i = 0; i < values.size() && !inserted; ++i)
    converted.push_back(value::cast_for_assignment(
        values.dtype() == DType::Object ? values.item(i) : value::to_host(values.item(i)), a.type()));
  const std::int64_t m = values.size();
  // The builder is used when the values come from a host column or every converted value can be
  // held as a record.
  if (host && (inserted || std::all_of(converted.begin(), converted.end(), value::HostColumnBuilder::holds))) {
    value::HostColumnBuilder built(static_cast<std::size_t>(n + m), {host, inserted});
    const value::Positions position(a);
    // The order is the elements before `index`, then the new values, then the rest.
    for (std::int64_t i = 0; i < index; ++i) built.take(host, static_cast<std::size_t>(position(i)));
    const value::Positions from(values);
    for (std::int64_t i = 0; i < m; ++i) {
      if (inserted) built.take(inserted, static_cast<std::size_t>(from(i)));
      else built.put(built.made(converted[static_cast<std::size_t>(i)]));
    }
    for (std::int64_t i = index; i < n; ++i) built.take(host, static_cast<std::size_t>(position(i)));
    return Value::array(built.finish(Shape::vector(n + m)));
  }
  // Prefix copied, converted values set, suffix copied after them.
  Array out = Array::empty(a.type(), Shape::vector(n + m));
  copy_into(out, 0, a.slice(0, index, 1));
  for (std::int64_t i = 0; i < m; ++i) out.set_item(index + i, converted[static_cast<std::size_t>(i)]);
  copy_into(out, index + m, a.slice(index, n, 1));
  return Value::array(std::move(out));
}

const Signature k_append("func_append", {"arr", "value"});
Value func_append(const Arguments& args) {
  // Both arguments are flattened before joining, so shapes are never compared.
  const Array pieces[] = {ravel(as_array(args[0])), ravel(as_array(args[1]))};
  return Value::array(concatenate_flat(pieces));
}

}  // namespace expr::functions::list_detail
