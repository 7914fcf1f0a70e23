#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "host/compare.hpp"
#include "host/hash.hpp"
#include "functions/casts.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"

namespace expr::functions::list_detail {

using host::CmpOp;
using value::DType;
using value::Kind;
using value::Shape;

namespace {

bool is_nan(const Value& v) {
  return (v.is(Kind::Float) || v.is(Kind::NpFloat64)) && std::isnan(v.as_double());
}
bool is_missing(const Value& v) { return v.is_none() || is_nan(v); }

// Python's sorted() order over host comparisons, stable, as a bottom-up merge
// sort whose every comparison puts the earlier element on the left: a pair
// that cannot be compared fails with the earlier element's type named first.
void merge_sort_objects(std::vector<Value>& v, bool descending) {
  const std::size_t n = v.size();
  std::vector<Value> buffer(n);
  // Whether `later` goes before `earlier`.
  auto later_first = [&](const Value& earlier, const Value& later) {
    if (descending) return host::host_compare(CmpOp::Lt, earlier, later);
    if (host::host_compare(CmpOp::Lt, earlier, later)) return false;
    return host::host_compare(CmpOp::Lt, later, earlier);
  };
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = later_first(v[i], v[j]) ? v[j++] : v[i++];
      while (i < mid) buffer[k++] = v[i++];
      while (j < hi) buffer[k++] = v[j++];
    }
    std::swap(v, buffer);
  }
}

bool typed_less(DType t, const Value& a, const Value& b) {
  switch (t) {
    case DType::Bool:
      return !a.as_bool() && b.as_bool();
    case DType::Int64:
      return a.as_int64() < b.as_int64();
    case DType::Float64:
      return a.as_double() < b.as_double();
    default:
      return a.as_text() < b.as_text();
  }
}

// One row sorted: missing elements set aside, the others ordered stably.
std::vector<Value> sort_row(const Array& row, bool descending, bool missing_first) {
  std::vector<Value> present, missing;
  for (std::int64_t i = 0; i < row.size(); ++i) {
    Value v = row.item(i);
    (is_missing(v) ? missing : present).push_back(std::move(v));
  }
  const DType t = row.dtype();
  if (t == DType::Object) {
    merge_sort_objects(present, descending);
  } else {
    std::stable_sort(present.begin(), present.end(), [&](const Value& a, const Value& b) {
      return descending ? typed_less(t, b, a) : typed_less(t, a, b);
    });
  }
  if (missing_first) {
    missing.insert(missing.end(), present.begin(), present.end());
    return missing;
  }
  present.insert(present.end(), missing.begin(), missing.end());
  return present;
}

Array sorted(const Value& arr, bool descending, bool missing_first) {
  const Array a = cast_np_array(arr).as_array();
  Array out = Array::empty(a.type(), a.shape());
  // More dimensions sort each run of the last axis, as numpy's sort along it.
  if (a.size() == 0) return out;
  const std::int64_t cols = a.ndim() == 0 ? 1 : a.shape().dims.back();
  const Array runs = as_rows(a, cols);
  for (std::int64_t r = 0, rows = runs.length(); r < rows; ++r) {
    std::vector<Value> row = sort_row(runs.row(r), descending, missing_first);
    const auto base = r * static_cast<std::int64_t>(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) out.set_item(base + static_cast<std::int64_t>(i), row[i]);
  }
  return out;
}

Value leading(const Array& sorted_array, const Value& count) {
  const std::int64_t c = host_int(count, Beyond::Saturate);
  const std::int64_t n = sorted_array.length();
  const std::int64_t stop = c < 0 ? std::max<std::int64_t>(c + n, 0) : std::min(c, n);
  return Value::array(sorted_array.slice(0, stop, 1));
}

struct HashValue {
  std::size_t operator()(const Value& v) const { return static_cast<std::size_t>(host::host_hash(v)); }
};
struct SameValue {
  // Host equality, except that every NaN stands for one value.
  bool operator()(const Value& a, const Value& b) const {
    if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b);
    return host::host_equal(a, b);
  }
};

}  // namespace

const Signature k_len("func_len", {"arr"});
Value func_len(const Arguments& args) { return Value::integer(host_len(args[0])); }

const Signature k_count("func_count", {"arr"});
Value func_count(const Arguments& args) { return func_len(args); }

const Signature k_unique("func_unique", {"arr"});
Value func_unique(const Arguments& args) {
  const Array a = ravel(cast_np_array(args[0]).as_array());
  std::unordered_map<Value, bool, HashValue, SameValue> seen;
  std::vector<Value> kept;
  for (std::int64_t i = 0; i < a.size(); ++i) {
    Value v = a.item(i);
    Value key = is_nan(v) ? Value::real(NAN) : v;  // NaN hashes by identity in Python; one bucket here
    if (seen.emplace(key, true).second) kept.push_back(std::move(v));
  }
  Array out = Array::empty(a.type(), Shape::vector(static_cast<std::int64_t>(kept.size())));
  for (std::size_t i = 0; i < kept.size(); ++i) out.set_item(static_cast<std::int64_t>(i), kept[i]);
  return Value::array(std::move(out));
}

const Signature k_sort("func_sort", {"arr", {"order", Value::str(U"asc")}, {"na_position", Value::str(U"last")}});
Value func_sort(const Arguments& args) {
  const Text order = host_str(args[1]);
  const Text na_position = host_str(args[2]);
  return Value::array(sorted(args[0], order == U"desc", na_position == U"first"));
}

const Signature k_top("func_top", {"arr", "count"});
Value func_top(const Arguments& args) { return leading(sorted(args[0], true, false), args[1]); }

const Signature k_bottom("func_bottom", {"arr", "count"});
Value func_bottom(const Arguments& args) { return leading(sorted(args[0], false, false), args[1]); }

}  // namespace expr::functions::list_detail
