#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/claim.hpp"
#include "functions/coerce.hpp"
#include "host/number.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "functions/routine_source.hpp"
#include "value/built.hpp"
#include "value/padded_blocks.hpp"
#include "value/checked.hpp"
#include "value/host_text.hpp"
#include "value/infer.hpp"
#include "value/padded_text.hpp"
#include "value/partition.hpp"
#include "value/reduce.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;

namespace {

constexpr std::array<std::u32string_view, 9> kAggregates = {U"sum", U"mean", U"median", U"min", U"max",
                                                             U"std", U"var",  U"size",   U"prod"};

Value identity(std::span<const Value> args) { return args[0]; }

// One group's aggregate of float64 values, read where they lie (or made of
// the group's values): numpy's float64 results. The median, which orders
// its values, orders a copy in `scratch` (where `x` is not that copy already).
Value aggregate_floats(std::u32string_view agg, std::span<const double> x, std::vector<double>& scratch) {
  if (agg == U"size") return Value::integer(static_cast<std::int64_t>(x.size()));
  if (agg == U"mean") return Value::np_float64(value::float_mean(x));
  if (agg == U"median") {
    if (x.data() != scratch.data()) scratch.assign(x.begin(), x.end());
    return Value::np_float64(value::float_median(scratch));
  }
  if (agg == U"var") return Value::np_float64(value::float_variance(x, value::float_mean(x)));
  if (agg == U"std") return Value::np_float64(std::sqrt(value::float_variance(x, value::float_mean(x))));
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

// One group's aggregate of typed values (bool as bytes, int64, uint64,
// float64), with numpy's result type: integers stay integers for sum, min,
// max and prod (booleans count as integers, min and max keep them).
template <class T>
Value aggregate(std::u32string_view agg, std::span<const T> group, std::vector<double>& scratch) {
  if (agg == U"size") return Value::integer(static_cast<std::int64_t>(group.size()));
  if constexpr (std::is_same_v<T, double>) {
    return aggregate_floats(agg, group, scratch);
  } else {
    if (agg == U"mean" || agg == U"median" || agg == U"var" || agg == U"std") {
      scratch.assign(group.begin(), group.end());
      return aggregate_floats(agg, scratch, scratch);
    }
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      // numpy keeps uint64 for these four; a sum or product past it raises.
      std::uint64_t acc = agg == U"prod" ? 1 : agg == U"sum" ? 0 : group[0];
      if (agg == U"prod" && std::find(group.begin(), group.end(), std::uint64_t{0}) != group.end())
        return Value::np_uint64(0);
      for (const std::uint64_t u : group) {
        acc = agg == U"sum"    ? value::checked_add_u64(acc, u)
              : agg == U"prod" ? value::checked_mul_u64(acc, u)
              : agg == U"min"  ? std::min(acc, u)
                               : std::max(acc, u);
      }
      return Value::np_uint64(acc);
    } else {
      auto as_int = [](T v) -> std::int64_t {
        if constexpr (std::is_same_v<T, std::int64_t>) return v;
        else return v != 0 ? 1 : 0;
      };
      if (agg == U"sum" || agg == U"prod") {
        // Overflow raises instead of wrapping as numpy's int64 would; a zero
        // factor makes the exact product zero however large the others are.
        if (agg == U"prod" && std::any_of(group.begin(), group.end(), [&](T v) { return as_int(v) == 0; }))
          return Value::np_int64(0);
        std::int64_t acc = agg == U"sum" ? 0 : 1;
        for (const T v : group) acc = agg == U"sum" ? value::checked_add(acc, as_int(v)) : value::checked_mul(acc, as_int(v));
        return Value::np_int64(acc);
      }
      std::int64_t best = as_int(group[0]);
      for (const T v : group) best = agg == U"min" ? std::min(best, as_int(v)) : std::max(best, as_int(v));
      return std::is_same_v<T, std::uint8_t> ? Value::np_bool(best != 0) : Value::np_int64(best);
    }
  }
}

// One group's aggregate of values of the engine's own (labels held as
// values): as their typed array's.
Value aggregate(std::u32string_view agg, DType type, const std::vector<Value>& group, std::vector<double>& scratch) {
  auto typed = [&](auto read) {
    std::vector<decltype(read(group[0]))> x;
    x.reserve(group.size());
    for (const Value& v : group) x.push_back(read(v));
    return aggregate(agg, std::span<const typename decltype(x)::value_type>(x), scratch);
  };
  switch (type) {
    case DType::Float64: return typed([](const Value& v) { return host::host_float(v); });
    case DType::Int64: return typed([](const Value& v) { return v.as_int64(); });
    case DType::UInt64: return typed([](const Value& v) { return v.as_uint64(); });
    case DType::Bool: return typed([](const Value& v) { return static_cast<std::uint8_t>(v.as_bool() ? 1 : 0); });
    case DType::Str:
    case DType::Object: break;
  }
  throw std::logic_error("group_by: values of no numeric type");
}

// A host text as a label: its code points without its trailing NULs, as
// the text array of the labels holds it.
std::u32string_view host_label(const value::HostText& t, std::vector<char32_t>& scratch) {
  return value::host_text_view(t, scratch).substr(0, value::host_text_length(t));
}

// The group of each label, numbered in order of first appearance (all None
// labels one group), read where the labels lie: a text array's storage, or
// a column of host texts (a missing element that is no None is its str(),
// as string_vectorize reads it). nullopt for labels held as values. Written
// over text views alone, so that the same numbering can serve unique.
std::optional<std::vector<std::uint32_t>> factorize_texts(const Array& labels,
                                                            const std::shared_ptr<const value::HostTexts>& host,
                                                            std::size_t& groups) {
  const std::int64_t n = labels.size();
  if (labels.ndim() != 1 || (labels.dtype() != DType::Str && !host)) return std::nullopt;
  std::vector<std::uint32_t> codes(static_cast<std::size_t>(n));
  // Open addressing over the groups' numbers (0: free), grown at half full;
  // each group's text and hash kept by its number.
  std::vector<std::uint32_t> table(1024, 0);
  // Each group's first text: a view into a copy of a text array's element,
  // or the position of a host text (widened again to be compared).
  std::vector<std::u32string_view> keys;
  value::CodePointCopies copies;
  std::vector<std::size_t> first;
  std::vector<std::size_t> hashes;
  std::vector<char32_t> again;
  std::optional<std::uint32_t> none;
  std::vector<char32_t> scratch;
  const value::Positions position(labels);
  const auto width = static_cast<std::size_t>(labels.type().width);
  std::optional<value::PaddedBlocks> blocks;
  if (!host) blocks.emplace(labels);
  const char32_t* slot = nullptr;  // the element's copy
  std::int64_t next_block = 0;
  const std::hash<std::u32string_view> hash_of;
  auto place = [&](std::size_t hash) {
    const std::size_t mask = table.size() - 1;
    std::size_t slot = (hash * 0x9E3779B97F4A7C15ULL) >> 20 & mask;
    return std::pair{slot, mask};
  };
  groups = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto p = static_cast<std::size_t>(position(i));
    std::u32string_view text;
    if (host) {
      const value::HostText& t = host->texts[p];
      if (t.missing() && host->missing_at(p).is_none()) {
        if (!none) {
          none = static_cast<std::uint32_t>(groups++);
          keys.emplace_back();  // a number of its own, never in the table
          first.push_back(p);
          hashes.push_back(0);
        }
        codes[static_cast<std::size_t>(i)] = *none;
        continue;
      }
      text = host_label(t, scratch);
    } else {
      // Read once (value::PaddedBlocks): hashed and compared as copied.
      if (i == next_block) {
        const std::int64_t count = std::min(blocks->per(), n - i);
        slot = blocks->read(i, static_cast<std::size_t>(count));
        next_block = i + count;
      } else {
        slot += width;
      }
      text = value::padded_view(slot, width);
    }
    const std::size_t hash = hash_of(text);
    auto [slot, mask] = place(hash);
    std::uint32_t found = 0;
    for (; table[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t g = table[slot] - 1;
      if (hashes[g] == hash && (host ? host_label(host->texts[first[g]], again) : keys[g]) == text) {
        found = table[slot];
        break;
      }
    }
    if (found == 0) {
      found = static_cast<std::uint32_t>(++groups);
      table[slot] = found;
      keys.push_back(host ? std::u32string_view() : std::u32string_view(copies.keep(text.data(), text.size()), text.size()));
      first.push_back(p);
      hashes.push_back(hash);
      if (2 * keys.size() > table.size()) {
        std::vector<std::uint32_t> wider(2 * table.size(), 0);
        table.swap(wider);
        for (std::uint32_t k : wider) {
          if (k == 0) continue;
          auto [at, m] = place(hashes[k - 1]);
          while (table[at] != 0) at = (at + 1) & m;
          table[at] = k;
        }
      }
    }
    codes[static_cast<std::size_t>(i)] = found - 1;
  }
  return codes;
}

// Each group's aggregate over typed values: read where they lie where each
// group is one run of them in order (one group, labels already grouped),
// else laid side by side in their order first (a counting sort by group).
// `unread`: floats that float_vectorize has not read, each read once as it
// is laid, a number that is not finite laid as 0.0 as float_vectorize
// replaces it (another thread may write a caller's column: a check in a pass
// of its own could pass a number the laying then meets).
template <class T>
Value grouped_typed(std::u32string_view agg, const Array& values, std::span<const std::uint32_t> codes,
                    std::size_t count, bool unread = false) {
  std::vector<std::size_t> start(count + 1, 0);
  for (std::uint32_t g : codes) ++start[g + 1];
  for (std::size_t g = 0; g < count; ++g) start[g + 1] += start[g];
  const T* data = values.data<T>();
  const value::Positions position(values);
  const bool in_runs = std::is_sorted(codes.begin(), codes.end());
  std::vector<T> ordered;
  const T* runs = data + values.offset();
  // Bools are read once, as truths, into a copy of their own.
  if (!in_runs || !values.is_contiguous() || unread || std::is_same_v<T, std::uint8_t>) {
    ordered.resize(codes.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      T v = value::element_read(data[position(static_cast<std::int64_t>(i))]);
      if constexpr (std::is_same_v<T, double>) v = unread && !(std::fabs(v) <= std::numeric_limits<double>::max()) ? 0.0 : v;
      ordered[next[codes[i]]++] = v;
    }
    runs = ordered.data();
  }
  std::vector<double> scratch;
  std::vector<Value> results;
  results.reserve(count);
  for (std::size_t g = 0; g < count; ++g)
    results.push_back(aggregate(agg, std::span<const T>(runs + start[g], start[g + 1] - start[g]), scratch));
  return Value::array(value::array_from_values(results));
}

Array as_cast_array(const Value& v) {
  if (v.is_array()) return ravel(v.as_array());
  Value one[] = {v};
  return value::array_from_values(one);
}

}  // namespace

const Signature k_group_by("func_group_by", {"groups", "values", "agg"});
Value func_group_by(const Arguments& args) {
  // Labels that are texts already (a text array, or a column of host texts
  // whose missing elements read as their str() and None stays None) are what
  // string_vectorize would give: they are read as they lie. A column's texts
  // are taken once and kept: the values may be the same column, whose
  // reading as values then gives its texts up.
  Value group_args[] = {args[0]};
  const bool vector = args[0].is_array() && args[0].as_array().ndim() == 1;
  const std::shared_ptr<const value::HostTexts> label_texts = vector ? column_texts(args[0].as_array()) : nullptr;
  const bool texts = vector && (args[0].as_array().dtype() == DType::Str || label_texts);
  const Array labels = texts ? args[0].as_array() : as_cast_array(string_vectorize(identity, Value(), group_args));
  Value value_args[] = {args[1]};
  auto cast_values = [&] { return as_cast_array(float_vectorize(identity, true, Value::real(0.0), value_args)); };
  // A vector of floats is read once, where its groups lay it (grouped_typed's
  // `unread`), on the road that lays them; float_vectorize's copy serves the others.
  const bool unread = args[1].is_array() && args[1].as_array().ndim() == 1 &&
                      args[1].as_array().dtype() == DType::Float64;
  Array values = unread ? args[1].as_array() : cast_values();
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
  std::size_t count = 0;
  std::optional<std::vector<std::uint32_t>> codes = factorize_texts(labels, texts ? label_texts : nullptr, count);
  if (codes && values.ndim() == 1 && !routine.replacement) {
    switch (values.dtype()) {
      case DType::Bool: return grouped_typed<std::uint8_t>(name, values, *codes, count);
      case DType::Int64: return grouped_typed<std::int64_t>(name, values, *codes, count);
      case DType::UInt64: return grouped_typed<std::uint64_t>(name, values, *codes, count);
      case DType::Float64: return grouped_typed<double>(name, values, *codes, count, unread);
      case DType::Str:
      case DType::Object: break;
    }
  }
  if (unread) values = cast_values();
  if (codes) {
    groups.resize(count);
    for (std::int64_t i = 0; i < labels.size(); ++i) groups[(*codes)[static_cast<std::size_t>(i)]].push_back(values.item(i));
  }
  std::unordered_map<Text, std::size_t> by_label;
  std::optional<std::size_t> none_group;
  for (std::int64_t i = 0; i < labels.size() && !codes; ++i) {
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
  std::vector<double> scratch;
  for (const auto& group : groups) {
    if (routine.replacement) {
      const Value group_array[] = {Value::array(value::array_from_values(group))};
      results.push_back(routine.replacement->call(group_array));
    } else {
      results.push_back(aggregate(name, values.dtype(), group, scratch));
    }
  }
  return Value::array(value::array_from_values(results));
}

}  // namespace expr::functions::list_detail
