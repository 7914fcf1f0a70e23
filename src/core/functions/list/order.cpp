#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/host_lock.hpp"
#include "host/compare.hpp"
#include "host/hash.hpp"
#include "functions/casts.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "functions/list/text_order.hpp"
#include "value/built.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"
#include "value/packed.hpp"
#include "value/reduce.hpp"

namespace expr::functions::list_detail {

using host::CmpOp;
using value::Buffer;
using value::DType;
using value::Kind;
using value::Shape;

namespace {

bool is_nan(const Value& v) {
  return (v.is(Kind::Float) || v.is(Kind::NpFloat64)) && std::isnan(v.as_double());
}
bool is_missing(const Value& v) { return v.is_none() || is_nan(v); }

// A stable bottom-up merge sort of v by `less`, one comparison a step: the
// later element against the earlier (for descending, the earlier against
// the later). A failure is raised by the comparison of the earlier element
// with the later one, so it names the earlier's type first ('int' and 'str'
// for [1, "b", True]), unlike Python's sorted(), which asks later < earlier
// and names the later's type first.
template <class T, class Less>
void merge_sort_by(std::vector<T>& v, bool descending, Less less) {
  const std::size_t n = v.size();
  std::vector<T> buffer(n);
  // Whether `later` goes before `earlier`.
  auto later_first = [&](const T& earlier, const T& later) {
    if (descending) return less(earlier, later);
    try {
      return less(later, earlier);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      less(earlier, later);  // raises, in most cases
      throw;
    }
  };
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = std::move(later_first(v[i], v[j]) ? v[j++] : v[i++]);
      while (i < mid) buffer[k++] = std::move(v[i++]);
      while (j < hi) buffer[k++] = std::move(v[j++]);
    }
    std::swap(v, buffer);
  }
}

// Python's sorted() order over host comparisons, stable. Where every value
// is a host object with a handle, the handles are sorted with the host's
// own "<" (the values hold the objects meanwhile), else the values.
void merge_sort_objects(std::vector<Value>& v, bool descending) {
  const value::HostObjectsHooks& hooks = value::host_objects_hooks();
  std::vector<void*> handles;
  if (hooks.less != nullptr) {
    handles.reserve(v.size());
    for (const Value& e : v) {
      void* handle = e.is(Kind::Object) ? e.as_object().handle() : nullptr;
      if (handle == nullptr) break;
      handles.push_back(handle);
    }
  }
  if (handles.size() != v.size() || v.empty()) {
    merge_sort_by(v, descending, [](const Value& a, const Value& b) { return host::host_compare(CmpOp::Lt, a, b); });
    return;
  }
  std::vector<std::uint32_t> order(v.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
  merge_sort_by(order, descending, [&](std::uint32_t a, std::uint32_t b) { return hooks.less(handles[a], handles[b]); });
  std::vector<Value> sorted(v.size());
  for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = std::move(v[order[k]]);
  v = std::move(sorted);
}

bool typed_less(DType t, const Value& a, const Value& b) {
  switch (t) {
    case DType::Bool:
      return !a.as_bool() && b.as_bool();
    case DType::Int64:
      return a.as_int64() < b.as_int64();
    case DType::UInt64:
      return a.as_uint64() < b.as_uint64();
    case DType::Float64:
      return a.as_double() < b.as_double();
    case DType::Str:
      return a.as_text() < b.as_text();
    case DType::Object:
      break;
  }
  throw std::logic_error("typed_less: no typed order for objects");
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

// Below this a merge sort beats the radix sort's fixed cost (its counters).
constexpr std::size_t kRadixSortFrom = 512;

// An unsigned key whose order is the numbers' order: the sign bit flipped
// for integers; for floats the bits of negatives inverted and of positives
// offset above them, both zeros one key (so they keep their order).
std::uint64_t order_key(std::int64_t x) { return static_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63); }
std::uint64_t order_key(std::uint64_t x) { return x; }
std::uint64_t order_key(double x) {
  const auto u = std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x);
  return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
}

// A stable sort by key, least significant byte first, one counting pass per
// byte; a byte the same in every key (the exponent of numbers of one scale,
// the high bytes of small integers) costs no pass. Linear in the count where a
// comparison merge sort is n log n with a mispredicted branch per comparison.
template <class T>
void radix_sort(T* v, std::size_t n, bool descending) {
  const std::uint64_t flip = descending ? ~std::uint64_t{0} : 0;
  auto key = [flip](T x) { return order_key(x) ^ flip; };
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = key(v[i]);
    for (int b = 0; b < 8; ++b) ++counts[static_cast<std::size_t>(b)][(k >> (8 * b)) & 0xff];
  }
  std::vector<T> spare(n);
  T* from = v;
  T* to = spare.data();
  for (int b = 0; b < 8; ++b) {
    std::array<std::size_t, 256>& starts = counts[static_cast<std::size_t>(b)];
    if (starts[(key(from[0]) >> (8 * b)) & 0xff] == n) continue;
    std::size_t total = 0;
    for (std::size_t& c : starts) total += std::exchange(c, total);
    for (std::size_t i = 0; i < n; ++i) to[starts[(key(from[i]) >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != v) std::copy(from, from + n, v);
}

// One contiguous row of int64, uint64 or float64 sorted into `out`, numbers stably
// (equal numbers, such as 0.0 and -0.0, keep their order), NaN set aside.
// The numbers are sorted where they land, copied there before they are
// looked at: `in` may be a caller's column that another thread writes, and
// a NaN found in a second reading that the first did not set aside would
// land among the numbers. `missing`: scratch kept across the rows of one
// array.
template <class T>
void sort_numbers_into(const T* in, std::int64_t n, T* out, bool descending, bool missing_first,
                       std::vector<T>& missing) {
  missing.clear();
  std::copy(in, in + n, out);
  auto present = static_cast<std::size_t>(n);
  bool nan = false;
  if constexpr (std::is_floating_point_v<T>)
    for (std::int64_t i = 0; i < n; ++i) nan |= std::isnan(out[i]);  // no early exit: the scan vectorises
  if (nan) {
    present = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      if (std::isnan(out[i])) missing.push_back(out[i]);
      else out[present++] = out[i];
    }
  }
  // Numbers already in order (a constant run, a sorted column) stay as they
  // are: a radix sort's counting of them would add to one counter per byte
  // at a time, a chain of dependent increments.
  bool ordered = true;
  for (std::size_t i = 1; i < present; ++i) ordered &= descending ? !(out[i - 1] < out[i]) : !(out[i] < out[i - 1]);
  if (ordered) {
  } else if (present >= kRadixSortFrom) {
    radix_sort(out, present, descending);
  } else if (descending) {
    std::stable_sort(out, out + present, [](T a, T b) { return b < a; });
  } else {
    std::stable_sort(out, out + present, [](T a, T b) { return a < b; });
  }
  if (missing.empty()) return;
  if (missing_first) {
    std::copy_backward(out, out + present, out + n);
    std::copy(missing.begin(), missing.end(), out);
  } else {
    std::copy(missing.begin(), missing.end(), out + present);
  }
}

// Arrays of any shape sort each run of their last axis, as numpy's sort
// along it; a 0-d array is one run of one.
std::int64_t run_length(const Array& a) { return a.ndim() == 0 ? 1 : a.shape().dims.back(); }

template <class T>
Array sorted_numbers(const Array& a, bool descending, bool missing_first) {
  const Array in = a.is_contiguous() ? a : a.copy();
  Array out = Array::empty(a.type(), a.shape());
  const std::int64_t cols = run_length(a);
  const T* from = in.data<T>() + in.offset();
  T* to = out.mutable_data<T>();
  const HostUnlocked unlocked(in.size());
  if (cols == 1) {
    std::copy(from, from + in.size(), to);
    return out;
  }
  std::vector<T> missing;
  for (std::int64_t at = 0, size = in.size(); at < size; at += cols)
    sort_numbers_into(from + at, cols, to + at, descending, missing_first, missing);
  return out;
}

// Bools by counting: False before True, each run of the last axis apart.
Array sorted_bools(const Array& a, bool descending) {
  const Array in = a.is_contiguous() ? a : a.copy();
  Array out = Array::empty(a.type(), a.shape());
  const std::int64_t cols = run_length(a);
  const std::uint8_t* from = in.data<std::uint8_t>() + in.offset();
  std::uint8_t* to = out.mutable_data<std::uint8_t>();
  const HostUnlocked unlocked(in.size());
  for (std::int64_t at = 0, size = in.size(); at < size; at += cols) {
    std::int64_t trues = 0;
    for (std::int64_t i = 0; i < cols; ++i) trues += from[at + i] != 0;
    const std::int64_t first = descending ? trues : cols - trues;
    std::memset(to + at, descending ? 1 : 0, static_cast<std::size_t>(first));
    std::memset(to + at + first, descending ? 0 : 1, static_cast<std::size_t>(cols - first));
  }
  return out;
}

// Positions of one buffer fit the 32-bit positions of the text sorts.
bool fits_positions(const Array& a) { return a.buffer()->count() < std::int64_t{UINT32_MAX}; }

// `<U` elements sorted by their code points where they lie, then each copied
// whole (padding included) to its place, read once there: the copies are
// checked for order as they are made. Another thread may write the caller's
// buffer meanwhile (numpy's copies run without the host lock); where the
// copies are out of order, the run is copied out of the buffer first and
// sorted and gathered there. memcpy, not element reads, so that no compiler
// loads the caller's memory twice.
Array sorted_padded(const Array& a, bool descending) {
  const Array in = a.is_contiguous() ? a : a.copy();
  Array out = Array::unset(a.type(), a.shape());
  const std::int64_t cols = run_length(a);
  const auto width = static_cast<std::size_t>(a.type().width);
  const std::size_t row_bytes = static_cast<std::size_t>(cols) * width * sizeof(char32_t);
  const PaddedTexts texts{in.data<char32_t>(), width};
  char32_t* to = out.mutable_data<char32_t>();
  const HostUnlocked unlocked(in.size());
  std::vector<std::uint32_t> positions;
  Array copy;
  for (std::int64_t at = 0, size = in.size(); at < size; at += cols) {
    char32_t* row = to + static_cast<std::size_t>(at) * width;
    const auto first = static_cast<std::uint32_t>(in.offset() + at);
    // A run in order already is copied whole, without positions to sort.
    if (texts_in_order(texts, first, static_cast<std::size_t>(cols), descending)) {
      std::memcpy(row, texts.data + std::size_t{first} * width, row_bytes);
      if (texts_in_order(PaddedTexts{row, width}, 0, static_cast<std::size_t>(cols), descending)) continue;
    }
    positions.resize(static_cast<std::size_t>(cols));
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = first + static_cast<std::uint32_t>(i);
    sort_texts(texts, positions, descending);
    if (gather_in_order(texts, positions, row, descending)) continue;
    // The copy an element buffer of the engine's, with huge pages like the
    // caller's own: the sort reads it at random.
    if (copy.size() == 0) copy = Array::unset(a.type(), Shape::vector(cols));
    char32_t* const copied = copy.mutable_data<char32_t>();
    std::memcpy(copied, texts.data + std::size_t{first} * width, row_bytes);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::uint32_t>(i);
    sort_texts(PaddedTexts{copied, width}, positions, descending);
    gather_in_order(PaddedTexts{copied, width}, positions, row, descending);
  }
  return out;
}

// The host texts of an object array that holds only texts, None and NaN,
// read in place; null for any other object array.
std::shared_ptr<const value::HostTexts> texts_none_nan(const Array& a) {
  std::shared_ptr<const value::HostTexts> host = a.buffer()->host_texts(value::Buffer::Missing::Read);
  if (!host || !fits_positions(a)) return nullptr;
  for (const auto& [position, v] : host->missing)
    if (!v.is_none() && !is_nan(v)) return nullptr;  // a number among texts: compared as the host compares
  return host;
}

// The elements of a host column at `picks` (buffer positions), in that order.
Array picked_from(const value::HostColumn& column, std::span<const std::uint32_t> picks, Shape shape) {
  value::HostColumnBuilder built(picks.size(), {column});
  for (std::uint32_t p : picks) built.take(column, p);
  return built.finish(std::move(shape));
}

// The elements of an object array at `picks`: the caller's own objects, moved.
Array picked(const Array& a, std::span<const std::uint32_t> picks, Shape shape) {
  return picked_from(value::host_column(a), picks, std::move(shape));
}

// The elements at `picks` as `host` read them, for the roads that give the
// host lock up after reading a caller's column: another thread may assign
// its items meanwhile, and an item picked afterwards would answer what no
// state of the column gives. The result holds the texts read, handed over
// as the caller's own objects where its items still hold them.
Array picked_as_read(const Array& a, std::shared_ptr<const value::HostTexts> host,
                     std::span<const std::uint32_t> picks, Shape shape) {
  const std::shared_ptr<const value::HostObjects> objects = a.buffer()->host_objects();
  if (!objects || objects->array == nullptr) return picked(a, picks, std::move(shape));  // no one else's items
  return picked_from(value::HostColumn{nullptr, std::move(host), a.buffer()}, picks, std::move(shape));
}

// Host texts sorted through the records that point at their code points:
// the result picks the texts read (picked_as_read), None and NaN at one end.
Array sorted_host_texts(const Array& a, std::shared_ptr<const value::HostTexts> host, bool descending,
                        bool missing_first) {
  const std::int64_t cols = run_length(a);
  const value::Positions position(a);
  const HostTextRecords texts{host->texts.data()};
  // Each run's texts sorted where they land among its picks, its missing
  // elements gathered apart.
  std::vector<std::uint32_t> sorted(static_cast<std::size_t>(a.size()));
  std::vector<std::uint32_t> missing;
  {
    const HostUnlocked unlocked(a.size());
    for (std::int64_t at = 0, size = a.size(); at < size; at += cols) {
      missing.clear();
      std::uint32_t* run = sorted.data() + at;
      std::size_t present = 0;
      for (std::int64_t i = 0; i < cols; ++i) {
        const auto p = static_cast<std::uint32_t>(position(at + i));
        if (host->texts[p].missing()) missing.push_back(p);
        else run[present++] = p;
      }
      sort_texts(texts, std::span<std::uint32_t>(run, present), descending);
      if (missing_first) std::copy_backward(run, run + present, run + cols);
      std::copy(missing.begin(), missing.end(), missing_first ? run : run + present);
    }
  }
  return picked_as_read(a, std::move(host), sorted, a.shape());
}

// A caller's column of texts, None and NaN sorted where it lies, under the
// host lock throughout (its objects are read, and held by no reference of
// ours): the sort reads the texts a block at a time and keeps no record of
// them. nullopt where an element is another object or a number other than
// NaN.
std::optional<Array> sorted_object_texts(const Array& a, const value::HostObjects& objects, bool descending,
                                         bool missing_first) {
  if (!fits_positions(a)) return std::nullopt;
  const auto n = static_cast<std::size_t>(a.size());
  const auto first = static_cast<std::uint32_t>(a.offset());
  std::vector<std::uint32_t> order(n), missing;
  std::size_t present = 0;
  unsigned unit = 0;
  bool other = false;
  const bool texts = value::for_each_object_text(
      a, objects,
      [&](std::size_t i, const value::HostText& t) {
        order[present++] = first + static_cast<std::uint32_t>(i);
        unit = std::max(unit, t.unit());
      },
      [&](std::size_t i, const Value& v) {
        other = other || !(v.is_none() || is_nan(v));
        missing.push_back(first + static_cast<std::uint32_t>(i));
      });
  if (!texts || other) return std::nullopt;
  sort_texts(ObjectTexts{&objects, unit}, std::span<std::uint32_t>(order.data(), present), descending);
  if (missing_first) std::copy_backward(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(present), order.end());
  std::copy(missing.begin(), missing.end(), order.begin() + static_cast<std::ptrdiff_t>(missing_first ? 0 : present));
  return picked(a, order, a.shape());
}

// A packed object array (numbers or texts with None marks, an earlier
// routine's result) sorted on its typed elements: None and NaN at one end in
// their order, the result packed the same way.
Array sorted_packed(const Array& a, const Buffer::Packed& packed, bool descending, bool missing_first) {
  const std::int64_t cols = run_length(a), n = a.size();
  const value::Positions position(a);
  std::vector<std::uint8_t> none(static_cast<std::size_t>(n));
  Array out = Array::unset(packed.numbers->type(), a.shape());
  std::vector<std::uint32_t> present, missing;
  // Each run's elements split into present and missing buffer positions.
  auto split = [&](std::int64_t at, auto&& is_missing) {
    present.clear();
    missing.clear();
    for (std::int64_t i = 0; i < cols; ++i) {
      const auto p = static_cast<std::uint32_t>(position(at + i));
      (packed.none[p] != 0 || is_missing(p) ? missing : present).push_back(p);
    }
  };
  // A run's missing elements written at its start or end, marks kept; where
  // the present ones start.
  auto place_missing = [&](std::int64_t at, auto&& write) {
    const std::int64_t from = missing_first ? at : at + cols - static_cast<std::int64_t>(missing.size());
    for (std::size_t j = 0; j < missing.size(); ++j) {
      write(from + static_cast<std::int64_t>(j), missing[j]);
      none[static_cast<std::size_t>(from) + j] = packed.none[missing[j]];
    }
    return missing_first ? at + static_cast<std::int64_t>(missing.size()) : at;
  };
  const HostUnlocked unlocked(n);
  value::read_packed(packed, [&](const auto& column) {
    using Column = std::decay_t<decltype(column)>;
    if constexpr (std::is_same_v<Column, value::TextColumn>) {
      const PaddedTexts texts{column.data, column.width};
      char32_t* to = out.mutable_data<char32_t>();
      auto copy = [&](std::int64_t k, std::uint32_t p) {
        std::memcpy(to + static_cast<std::size_t>(k) * column.width, column.data + std::size_t{p} * column.width,
                    column.width * sizeof(char32_t));
      };
      for (std::int64_t at = 0; at < n; at += cols) {
        split(at, [](std::uint32_t) { return false; });
        sort_texts(texts, present, descending);
        const std::int64_t first = place_missing(at, copy);
        for (std::size_t j = 0; j < present.size(); ++j) copy(first + static_cast<std::int64_t>(j), present[j]);
      }
    } else if constexpr (std::is_same_v<Column, value::BoolColumn>) {
      std::uint8_t* to = out.mutable_data<std::uint8_t>();
      for (std::int64_t at = 0; at < n; at += cols) {
        split(at, [](std::uint32_t) { return false; });
        const std::int64_t first = place_missing(at, [&](std::int64_t k, std::uint32_t p) { to[k] = column.at(p); });
        std::int64_t trues = 0;
        for (std::uint32_t p : present) trues += column.data[p] != 0;
        const auto count = static_cast<std::int64_t>(present.size());
        const std::int64_t leading = descending ? trues : count - trues;
        std::memset(to + first, descending ? 1 : 0, static_cast<std::size_t>(leading));
        std::memset(to + first + leading, descending ? 0 : 1, static_cast<std::size_t>(count - leading));
      }
    } else {
      using T = std::remove_cvref_t<decltype(column.at(0))>;
      T* to = out.mutable_data<T>();
      std::vector<T> values, nan;
      for (std::int64_t at = 0; at < n; at += cols) {
        split(at, [&](std::uint32_t p) {
          if constexpr (std::is_floating_point_v<T>) return std::isnan(column.data[p]);
          else return false;
        });
        const std::int64_t first = place_missing(at, [&](std::int64_t k, std::uint32_t p) { to[k] = column.data[p]; });
        values.clear();
        for (std::uint32_t p : present) values.push_back(column.data[p]);
        sort_numbers_into(values.data(), static_cast<std::int64_t>(values.size()), to + first, descending, false, nan);
      }
    }
  });
  return Array::packed_objects(std::move(out), std::move(none));
}

Array sorted(const Value& arr, bool descending, bool missing_first) {
  const Array a = cast_np_array(arr).as_array();
  if (a.size() == 0) return Array::empty(a.type(), a.shape());
  switch (a.dtype()) {
    case DType::Bool:
      return sorted_bools(a, descending);
    case DType::Int64:
      return sorted_numbers<std::int64_t>(a, descending, missing_first);
    case DType::UInt64:
      return sorted_numbers<std::uint64_t>(a, descending, missing_first);
    case DType::Float64:
      return sorted_numbers<double>(a, descending, missing_first);
    case DType::Str:
      if (fits_positions(a)) return sorted_padded(a, descending);
      break;
    case DType::Object:
      if (const std::shared_ptr<const value::HostObjects> objects = value::objects_in_order(a))
        if (std::optional<Array> done = sorted_object_texts(a, *objects, descending, missing_first)) return *std::move(done);
      if (std::shared_ptr<const value::HostTexts> host = texts_none_nan(a))
        return sorted_host_texts(a, std::move(host), descending, missing_first);
      if (const std::shared_ptr<const Buffer::Packed> packed = a.buffer()->packed(); packed && fits_positions(a))
        return sorted_packed(a, *packed, descending, missing_first);
      break;
    default:
      throw std::logic_error("sort: unknown element type");
  }
  // Other objects, compared as the host compares them.
  Array out = Array::empty(a.type(), a.shape());
  const std::int64_t cols = run_length(a);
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

namespace {

// First occurrences of 64-bit keys: open addressing, linear probing. One key
// value marks an empty slot; that key itself is tracked beside the table.
class FirstSeen {
 public:
  FirstSeen() : slots_(64, kEmpty) {}
  bool insert(std::uint64_t key) {
    if (key == kEmpty) {
      const bool first = !empty_key_seen_;
      empty_key_seen_ = true;
      return first;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == key) return false;
      if (slot == kEmpty) {
        slots_[i] = key;
        if (2 * ++count_ > slots_.size()) grow();
        return true;
      }
    }
  }

  void prefetch(std::uint64_t key) const {
    if (slots_.size() >= kFarSlots) __builtin_prefetch(&slots_[mix(key) & (slots_.size() - 1)]);
  }

 private:
  static constexpr std::size_t kFarSlots = std::size_t{1} << 15;  // 256 KiB of keys
  static constexpr std::uint64_t kEmpty = 0x9e3779b97f4a7c15ULL;
  static std::size_t mix(std::uint64_t k) {
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ULL;
    k ^= k >> 27;
    return static_cast<std::size_t>(k);
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
    std::swap(old, slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t key : old) {
      if (key == kEmpty) continue;
      std::size_t i = mix(key) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = key;
    }
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  bool empty_key_seen_ = false;
};

// unique over int64 or float64 elements: equal numbers are one (0.0 and -0.0
// too), every NaN is one; the first of each is kept.
template <class T>
Array unique_numbers(const Array& a) {
  const Array in = a.is_contiguous() ? a : a.copy();
  const T* x = in.data<T>() + in.offset();
  if constexpr (!std::is_floating_point_v<T>) {
    // Integers of a narrow range are marked in a table indexed by value.
    const std::int64_t n = in.size();
    if (n > 0) {
      std::pair<T, T> range_of;
      if constexpr (std::is_same_v<T, std::int64_t>) {
        range_of = value::int_range(x, n);
      } else {
        range_of = {x[0], x[0]};
        for (std::int64_t i = 1; i < n; ++i) {
          range_of.first = std::min(range_of.first, x[i]);
          range_of.second = std::max(range_of.second, x[i]);
        }
      }
      const auto [low, high] = range_of;
      const auto range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
      if (range < (std::uint64_t{1} << 24) && range <= 8 * static_cast<std::uint64_t>(n)) {
        // Locals, not the vectors' members: a byte store may alias anything,
        // which would reload every pointer in the loop.
        std::vector<std::uint8_t> marked(static_cast<std::size_t>(range) + 1, 0);
        std::uint8_t* marks = marked.data();
        // Room for every value of the range, taken at once.
        const std::size_t room = std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(range) + 1);
        std::vector<T> kept(room);
        T* next = kept.data();
        const auto base = static_cast<std::uint64_t>(low);
        // A caller's column read again: another thread may have written it
        // since its range was measured (numpy's copies run without the host
        // lock), so each element is read once and checked against the range;
        // one beyond it sends the whole column to the hashed road below.
        bool within = true;
        for (std::int64_t i = 0; i < n; ++i) {
          const T v = x[i];
          const std::uint64_t at = static_cast<std::uint64_t>(v) - base;
          if (at > range) {
            within = false;
            break;
          }
          std::uint8_t& mark = marks[static_cast<std::size_t>(at)];
          if (mark == 0) {
            mark = 1;
            *next++ = v;
          }
        }
        if (within) {
          kept.resize(static_cast<std::size_t>(next - kept.data()));
          Array out = Array::empty(a.type(), Shape::vector(static_cast<std::int64_t>(kept.size())));
          std::copy(kept.begin(), kept.end(), out.mutable_data<T>());
          return out;
        }
      }
    }
  }
  FirstSeen seen;
  std::vector<T> kept;
  auto key_of = [](T e) {
    if constexpr (std::is_floating_point_v<T>) {
      return std::bit_cast<std::uint64_t>(std::isnan(e) ? NAN : (e == 0 ? 0.0 : e));
    } else {
      return static_cast<std::uint64_t>(e);
    }
  };
  // A block of keys at a time, each block's slots asked for first: where the
  // table outgrows the caches, the misses overlap instead of queueing.
  constexpr std::int64_t kBlock = 16;
  const std::int64_t n = in.size();
  for (std::int64_t first = 0; first < n; first += kBlock) {
    const std::int64_t count = std::min(kBlock, n - first);
    for (std::int64_t k = 0; k < count; ++k) seen.prefetch(key_of(x[first + k]));
    for (std::int64_t k = 0; k < count; ++k)
      if (const T v = x[first + k]; seen.insert(key_of(v))) kept.push_back(v);
  }
  Array out = Array::empty(a.type(), Shape::vector(static_cast<std::int64_t>(kept.size())));
  std::copy(kept.begin(), kept.end(), out.mutable_data<T>());
  return out;
}

// unique over bools: the first element, then the first of the other value.
Array unique_bools(const Array& a) {
  const Array in = a.is_contiguous() ? a : a.copy();
  const std::int64_t n = in.size();
  Array out = Array::empty(a.type(), Shape::vector(n == 0 ? 0 : 1));
  if (n == 0) return out;
  const std::uint8_t* x = in.data<std::uint8_t>() + in.offset();
  const bool first = x[0] != 0;
  const HostUnlocked unlocked(n);
  // The other value looked for after the first element, never at it again:
  // another thread may have written it since.
  const bool both = first ? std::memchr(x + 1, 0, static_cast<std::size_t>(n - 1)) != nullptr
                          : value::any_true(x + 1, n - 1);
  if (both) out = Array::empty(a.type(), Shape::vector(2));
  std::uint8_t* o = out.mutable_data<std::uint8_t>();
  o[0] = first;
  if (both) o[1] = !first;
  return out;
}

// unique over `<U` elements, each read once (FirstPadded), the first of
// each kept as copied.
Array unique_padded(const Array& a) {
  const auto width = static_cast<std::size_t>(a.type().width);
  const std::int64_t n = a.size();
  FirstPadded firsts(a.type(), n);
  {
    const HostUnlocked unlocked(n);
    const char32_t* data = a.data<char32_t>();
    if (a.is_contiguous()) {
      firsts.add_run(data + static_cast<std::size_t>(a.offset()) * width, static_cast<std::size_t>(n));
    } else {
      const value::Positions position(a);
      for (std::int64_t k = 0; k < n; ++k) firsts.add(data + static_cast<std::size_t>(position(k)) * width);
    }
  }
  return std::move(firsts).result();
}

// unique over host texts, None and NaN: the result picks the texts read
// (picked_as_read); None is one element and every NaN one other.
Array unique_host_texts(const Array& a, std::shared_ptr<const value::HostTexts> host) {
  std::vector<std::uint32_t> positions(static_cast<std::size_t>(a.size()));
  std::vector<std::uint32_t> kept;
  {
    const value::Positions position(a);
    const HostUnlocked unlocked(a.size());
    for (std::size_t k = 0; k < positions.size(); ++k)
      positions[k] = static_cast<std::uint32_t>(position(static_cast<std::int64_t>(k)));
    // Missing elements hash as their str(), "None" or "nan", and equal only one another.
    kept = first_texts(HostTextRecords{host->texts.data()}, positions);
  }
  return picked_as_read(a, std::move(host), kept, Shape::vector(static_cast<std::int64_t>(kept.size())));
}

// unique over a caller's column of texts, None, NaN and numbers read a
// block at a time where it lies, under the host lock throughout: only the
// kept texts' records are kept, and the first of each number by the host's
// equality (1, 1.0 and True are one). nullopt where an element is another
// object.
std::optional<Array> unique_object_texts(const Array& a, const value::HostObjects& objects) {
  if (!fits_positions(a)) return std::nullopt;
  std::vector<std::uint32_t> kept;
  bool none = false, nan = false;
  const auto first = static_cast<std::uint32_t>(a.offset());
  auto firsts = std::make_unique<FirstTexts>();  // gone before the result is made
  std::optional<host::HostSet> numbers;  // made for the first number met
  const bool texts = value::for_each_object_text(
      a, objects,
      [&](std::size_t i, const value::HostText& t) {
        if (firsts->add(t)) kept.push_back(first + static_cast<std::uint32_t>(i));
      },
      [&](std::size_t i, const Value& v) {
        const auto at = first + static_cast<std::uint32_t>(i);
        if (v.is_none() || is_nan(v)) {
          bool& seen = v.is_none() ? none : nan;
          if (!seen) kept.push_back(at);
          seen = true;
        } else {
          if (!numbers) numbers.emplace();
          if (numbers->insert(v)) kept.push_back(at);
        }
      });
  firsts.reset();
  if (!texts) return std::nullopt;
  return picked(a, kept, Shape::vector(static_cast<std::int64_t>(kept.size())));
}

}  // namespace

// unique over a packed object array: None is one element, every NaN one
// other, equal numbers one (0.0 and -0.0 too); the result packed the same way.
Array unique_packed(const Array& a, const Buffer::Packed& packed) {
  const value::Positions position(a);
  const std::int64_t n = a.size();
  std::vector<std::uint32_t> kept;
  std::vector<std::uint8_t> none;
  Array out;
  value::read_packed(packed, [&](const auto& column) {
    using Column = std::decay_t<decltype(column)>;
    if constexpr (std::is_same_v<Column, value::TextColumn>) {
      std::vector<std::uint32_t> positions(static_cast<std::size_t>(n));
      for (std::size_t k = 0; k < positions.size(); ++k)
        positions[k] = static_cast<std::uint32_t>(position(static_cast<std::int64_t>(k)));
      kept = first_texts(PaddedTexts{column.data, column.width, packed.none.data()}, positions);
    } else {
      FirstSeen seen;
      bool none_seen = false;
      for (std::int64_t k = 0; k < n; ++k) {
        const auto p = static_cast<std::uint32_t>(position(k));
        bool first = false;
        if (packed.none[p] != 0) {
          first = !std::exchange(none_seen, true);
        } else if constexpr (std::is_same_v<Column, value::BoolColumn>) {
          first = seen.insert(column.data[p] != 0 ? 1 : 0);
        } else {
          const auto e = column.data[p];
          if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(e)>>) {
            first = seen.insert(std::bit_cast<std::uint64_t>(std::isnan(e) ? NAN : (e == 0 ? 0.0 : e)));
          } else {
            first = seen.insert(static_cast<std::uint64_t>(e));
          }
        }
        if (first) kept.push_back(p);
      }
    }
    // The kept elements gathered, each as it lies.
    out = Array::unset(packed.numbers->type(), Shape::vector(static_cast<std::int64_t>(kept.size())));
    none.resize(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::uint32_t p = kept[k];
      none[k] = packed.none[p];
      if constexpr (std::is_same_v<Column, value::TextColumn>) {
        std::memcpy(out.mutable_data<char32_t>() + k * column.width, column.data + std::size_t{p} * column.width,
                    column.width * sizeof(char32_t));
      } else if constexpr (std::is_same_v<Column, value::BoolColumn>) {
        out.mutable_data<std::uint8_t>()[k] = column.at(p);
      } else {
        out.mutable_data<std::remove_cvref_t<decltype(column.at(0))>>()[k] = column.data[p];
      }
    }
  });
  return Array::packed_objects(std::move(out), std::move(none));
}

const Signature k_unique("func_unique", {"arr"});
Value func_unique(const Arguments& args) {
  const Array whole = cast_np_array(args[0]).as_array();
  if (whole.dtype() == DType::Object && whole.size() > 0) {
    if (const std::shared_ptr<const value::HostObjects> objects = value::objects_in_order(whole))
      if (std::optional<Array> found = unique_object_texts(whole, *objects)) return Value::array(*std::move(found));
    if (std::shared_ptr<const value::HostTexts> host = texts_none_nan(whole))
      return Value::array(unique_host_texts(whole, std::move(host)));
    if (const std::shared_ptr<const Buffer::Packed> packed = whole.buffer()->packed(); packed && fits_positions(whole))
      return Value::array(unique_packed(whole, *packed));
  }
  const Array a = ravel(whole);
  switch (a.dtype()) {
    case DType::Bool:
      return Value::array(unique_bools(a));
    case DType::Int64:
      return Value::array(unique_numbers<std::int64_t>(a));
    case DType::UInt64:
      return Value::array(unique_numbers<std::uint64_t>(a));
    case DType::Float64:
      return Value::array(unique_numbers<double>(a));
    case DType::Str:
      if (fits_positions(a)) return Value::array(unique_padded(a));
      break;
    case DType::Object:
      break;
    default:
      throw std::logic_error("unique: unknown element type");
  }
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

namespace {

// The first `stop` elements of the stable descending order (NaN last) of a
// one-dimensional number array, chosen without sorting the rest: the best
// `stop` seen so far kept in a heap whose top is the worst of them, each
// element read once and compared with that top. A caller's column may be
// written by another thread meanwhile (numpy's copies run without the host
// lock): what is kept is what was read, never gathered from it again.
template <class T>
Array top_numbers(const Array& a, std::int64_t stop) {
  struct Kept {
    T value;
    std::int64_t at;
  };
  // Whether p goes before q: greater first, NaN last, ties by position.
  auto before = [](const Kept& p, const Kept& q) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(p.value) || std::isnan(q.value))
        return std::isnan(p.value) == std::isnan(q.value) ? p.at < q.at : std::isnan(q.value);
    }
    return p.value > q.value || (!(q.value > p.value) && p.at < q.at);
  };
  const std::int64_t n = a.size(), step = a.strides()[0];
  std::vector<Kept> heap;
  heap.reserve(static_cast<std::size_t>(stop));
  if (stop > 0) {
    const T* in = a.data<T>() + a.offset();
    const HostUnlocked unlocked(n);
    // A block at a time copied first: what is compared and kept is that copy.
    constexpr std::int64_t kBlock = 2048;
    T block[kBlock];
    for (std::int64_t i = 0; i < n; ++i) {
      if (i % kBlock == 0) {
        const std::int64_t count = std::min(kBlock, n - i);
        if (step == 1) std::memcpy(block, in + i, static_cast<std::size_t>(count) * sizeof(T));
        else for (std::int64_t k = 0; k < count; ++k) block[k] = in[(i + k) * step];
      }
      const Kept e{block[i % kBlock], i};
      if (static_cast<std::int64_t>(heap.size()) < stop) {
        heap.push_back(e);
        std::push_heap(heap.begin(), heap.end(), before);
      } else if (before(e, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), before);
        heap.back() = e;
        std::push_heap(heap.begin(), heap.end(), before);
      }
    }
    std::sort_heap(heap.begin(), heap.end(), before);
  }
  Array out = Array::empty(a.type(), Shape::vector(stop));
  T* o = out.mutable_data<T>();
  for (std::int64_t k = 0; k < stop; ++k) o[k] = heap[static_cast<std::size_t>(k)].value;
  return out;
}

}  // namespace

const Signature k_top("func_top", {"arr", "count"});
Value func_top(const Arguments& args) {
  const Value converted = cast_np_array(args[0]);
  const Array& a = converted.as_array();
  if (a.ndim() == 1 && (a.dtype() == DType::Int64 || a.dtype() == DType::Float64)) {
    const std::int64_t c = host_int(args[1], Beyond::Saturate);
    const std::int64_t n = a.length();
    const std::int64_t stop = c < 0 ? std::max<std::int64_t>(c + n, 0) : std::min(c, n);
    if (stop < n / 8) {
      return Value::array(a.dtype() == DType::Int64 ? top_numbers<std::int64_t>(a, stop) : top_numbers<double>(a, stop));
    }
  }
  return leading(sorted(converted, true, false), args[1]);
}

const Signature k_bottom("func_bottom", {"arr", "count"});
Value func_bottom(const Arguments& args) { return leading(sorted(args[0], false, false), args[1]); }

}  // namespace expr::functions::list_detail
