#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "functions/coerce.hpp"
#include "host/number.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "functions/routine_source.hpp"
#include "value/checked.hpp"
#include "value/infer.hpp"
#include "value/partition.hpp"
#include "value/reduce.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;

namespace {

constexpr std::array<std::u32string_view, 9> kAggregates = {U"sum", U"mean", U"median", U"min", U"max",
                                                             U"std", U"var",  U"size",   U"prod"};

Value identity(std::span<const Value> args) { return args[0]; }

double var_of(const std::vector<double>& x) { return value::float_variance(x, value::float_mean(x)); }

// One group's aggregate, with numpy's result type: integers stay integers for
// sum, min, max and prod (booleans count as integers, min and max keep them).
Value aggregate(std::u32string_view agg, DType type, const std::vector<Value>& group) {
  if (agg == U"size") return Value::integer(static_cast<std::int64_t>(group.size()));
  std::vector<double> x;
  x.reserve(group.size());
  for (const Value& v : group) x.push_back(host::host_float(v));
  if (agg == U"mean") return Value::np_float64(value::float_mean(x));
  if (agg == U"median") return Value::np_float64(value::float_median(x));
  if (agg == U"var") return Value::np_float64(var_of(x));
  if (agg == U"std") return Value::np_float64(std::sqrt(var_of(x)));
  if (type == DType::Float64) {
    if (agg == U"sum") return Value::np_float64(value::float_sum(x));
    if (agg == U"prod") {
      double p = 1.0;
      for (double f : x) p *= f;
      return Value::np_float64(p);
    }
    // numpy's min and max of values with no NaN (they were replaced by 0.0).
    double best = x[0];
    for (double f : x) best = agg == U"min" ? std::min(best, f) : std::max(best, f);
    return Value::np_float64(best);
  }
  if (type == DType::UInt64) {
    // numpy keeps uint64 for these four; a sum or product past it raises.
    std::uint64_t acc = agg == U"prod" ? 1 : agg == U"sum" ? 0 : group[0].as_uint64();
    if (agg == U"prod" && std::any_of(group.begin(), group.end(), [](const Value& v) { return v.as_uint64() == 0; }))
      return Value::np_uint64(0);
    for (const Value& v : group) {
      const std::uint64_t u = v.as_uint64();
      acc = agg == U"sum"    ? value::checked_add_u64(acc, u)
            : agg == U"prod" ? value::checked_mul_u64(acc, u)
            : agg == U"min"  ? std::min(acc, u)
                             : std::max(acc, u);
    }
    return Value::np_uint64(acc);
  }
  auto as_int = [&](const Value& v) -> std::int64_t { return type == DType::Int64 ? v.as_int64() : (v.as_bool() ? 1 : 0); };
  if (agg == U"sum" || agg == U"prod") {
    // Overflow raises instead of wrapping as numpy's int64 would; a zero
    // factor makes the exact product zero however large the others are.
    if (agg == U"prod" && std::any_of(group.begin(), group.end(), [&](const Value& v) { return as_int(v) == 0; }))
      return Value::np_int64(0);
    std::int64_t acc = agg == U"sum" ? 0 : 1;
    for (const Value& v : group) acc = agg == U"sum" ? value::checked_add(acc, as_int(v)) : value::checked_mul(acc, as_int(v));
    return Value::np_int64(acc);
  }
  std::int64_t best = as_int(group[0]);
  for (const Value& v : group) best = agg == U"min" ? std::min(best, as_int(v)) : std::max(best, as_int(v));
  return type == DType::Bool ? Value::np_bool(best != 0) : Value::np_int64(best);
}

Array as_cast_array(const Value& v) {
  if (v.is_array()) return ravel(v.as_array());
  Value one[] = {v};
  return value::array_from_values(one);
}

}  // namespace

const Signature k_group_by("func_group_by", {"groups", "values", "agg"});
Value func_group_by(const Arguments& args) {
  Value group_args[] = {args[0]};
  const Array labels = as_cast_array(string_vectorize(identity, Value(), group_args));
  Value value_args[] = {args[1]};
  const Array values = as_cast_array(float_vectorize(identity, true, Value::real(0.0), value_args));
  if (labels.size() != values.size())
    throw Error(ErrorKind::Value, "`groups` and `values` must have the same length");
  if (labels.size() == 0) return make_list({});

  const Value& agg = args[2];
  if (!agg.is_text())
    throw Error(ErrorKind::Type, "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'");
  const Text& name = agg.as_text();
  const bool permitted = std::find(kAggregates.begin(), kAggregates.end(), std::u32string_view(name)) != kAggregates.end();
  // numpy's routine of that name is looked up at each call: one the host
  // replaced is called instead of the native reduction.
  const HostRoutine routine =
      permitted ? numpy_routine(text_to_utf8(name)) : HostRoutine{HostRoutine::State::Missing, nullptr};
  if (routine.state == HostRoutine::State::Missing)
    throw Error(ErrorKind::Value, "`agg='" + text_to_utf8(name) +
                                      "'` is not a valid permitted NumPy function name. Examples: 'sum', 'mean', "
                                      "'max', 'min', 'median', 'std'");
  if (routine.state == HostRoutine::State::NotCallable)
    throw Error(ErrorKind::Value, "`np." + text_to_utf8(name) + "` is not callable.");

  // Groups in order of first appearance; all None labels form one group.
  std::vector<std::vector<Value>> groups;
  std::unordered_map<Text, std::size_t> by_label;
  std::optional<std::size_t> none_group;
  for (std::int64_t i = 0; i < labels.size(); ++i) {
    const Value label = labels.item(i);
    std::size_t g;
    if (label.is_none()) {
      if (!none_group) {
        none_group = groups.size();
        groups.emplace_back();
      }
      g = *none_group;
    } else {
      auto [it, added] = by_label.emplace(label.as_text(), groups.size());
      if (added) groups.emplace_back();
      g = it->second;
    }
    groups[g].push_back(values.item(i));
  }
  std::vector<Value> results;
  results.reserve(groups.size());
  for (const auto& group : groups) {
    if (routine.replacement) {
      const Value group_array[] = {Value::array(value::array_from_values(group))};
      results.push_back(routine.replacement->call(group_array));
    } else {
      results.push_back(aggregate(name, values.dtype(), group));
    }
  }
  return Value::array(value::array_from_values(results));
}

}  // namespace expr::functions::list_detail
