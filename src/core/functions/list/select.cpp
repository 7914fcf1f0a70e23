#include <type_traits>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/host_lock.hpp"
#include "host/type_name.hpp"
#include "functions/casts.hpp"
#include "functions/host_sequence.hpp"
#include "functions/list/common.hpp"
#include "functions/list/functions.hpp"
#include "value/broadcast.hpp"
#include "value/built.hpp"
#include "value/format.hpp"
#include "value/host_objects.hpp"
#include "value/packed.hpp"
#include "value/promote.hpp"

namespace expr::functions::list_detail {

using value::DType;
using value::Kind;
using value::Shape;

namespace {

// ---- slice -------------------------------------------------------------------

struct Bounds {
  std::int64_t start, stop, step;
};

// Python's slice.indices(length).
Bounds slice_indices(const Value& start, const Value& stop, std::int64_t step, std::int64_t length) {
  const bool back = step < 0;
  const std::int64_t lower = back ? -1 : 0;
  const std::int64_t upper = back ? length - 1 : length;
  auto clamp = [&](const Value& v, std::int64_t fallback) {
    if (v.is_none()) return fallback;
    std::int64_t i = v.as_int64();
    if (i < 0) {
      i += length;
      return i < lower ? lower : i;
    }
    return i > upper ? upper : i;
  };
  return {clamp(start, back ? upper : lower), clamp(stop, back ? lower : upper), step};
}

Value sequence_slice(const HostSequence& s, const Bounds& b) {
  std::vector<value::ListItem> out;
  for (std::int64_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop; i += b.step)
    out.push_back(s.items()[static_cast<std::size_t>(i)]);
  return s.sequence_type() == HostSequence::Type::List ? make_list(std::move(out)) : make_tuple(std::move(out));
}

// ---- masks ----------------------------------------------------------------------

[[noreturn]] void invalid_index() {
  throw Error(ErrorKind::Index,
              "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean "
              "arrays are valid indices");
}

// A boolean mask that holds fewer true flags than when it was counted: another
// thread wrote it meanwhile.
[[noreturn]] void mask_changed() {
  throw Error(ErrorKind::Value, "the boolean index changed while it was read (another thread wrote it)");
}

// numpy's IndexError for an indexing result of more than kMaxDims dimensions.
void check_result_dims(int ndim) {
  if (ndim > value::kMaxDims)
    throw Error(ErrorKind::Index, "number of dimensions must be within [0, " + std::to_string(value::kMaxDims) +
                                      "], indexing result would have " + std::to_string(ndim));
}

// What a mask selects of an array: blocks of the array, each the sub-array at
// one position along its first `axes` axes (a whole row for an index array or
// a one-dimensional boolean mask, single elements for a boolean mask of the
// array's own shape), in C order. The positions are read from the mask as
// they are walked (for_each_run), never listed all at once.
struct Selection {
  // The boolean mask or index array walked; none: `count` rows from `row` on
  // (an integer, a new axis, or nothing).
  std::optional<Array> mask;
  std::int64_t row = 0;
  std::int64_t count = 0;   // blocks selected
  std::int64_t length = 0;  // of the axis an index array indexes
  int axes = 1;
  Shape lead = Shape::vector(0);  // the result's leading shape: the index array's, or (count,)
  bool boolean = false;           // chosen by a boolean mask (numpy's texts differ)
};

Selection select(const Array& a, const Array& m) {
  Selection s;
  // An index array spends one axis; a boolean mask as many as it has.
  if (a.ndim() < (m.dtype() == DType::Bool ? m.ndim() : 1) && m.ndim() > 0)
    value::too_many_indices(a.ndim(), m.dtype() == DType::Bool ? m.ndim() : 1);
  if (m.length() == 0 && m.ndim() == 1) {
    if (m.dtype() != DType::Bool && m.dtype() != DType::Int64 && m.dtype() != DType::UInt64) not_integer_indices();
    s.boolean = m.dtype() == DType::Bool;
    return s;
  }
  s.mask = m;
  if (m.dtype() == DType::Bool) {
    s.boolean = true;
    for (int axis = 0; axis < m.ndim(); ++axis) {
      if (m.shape().dims[axis] != a.shape().dims[axis])
        throw Error(ErrorKind::Index, "boolean index did not match indexed array along axis " + std::to_string(axis) +
                                          "; size of axis is " + std::to_string(a.shape().dims[axis]) +
                                          " but size of corresponding boolean axis is " +
                                          std::to_string(m.shape().dims[axis]));
    }
    s.axes = m.ndim();
    const std::uint8_t* flags = m.data<std::uint8_t>();
    if (m.ndim() == 1) {
      const std::uint8_t* first = flags + m.offset();
      const std::int64_t stride = m.strides()[0];
      for (std::int64_t i = 0, size = m.size(); i < size; ++i) s.count += first[i * stride] != 0;
    } else {
      for (std::int64_t i = 0, size = m.size(); i < size; ++i) s.count += flags[m.position(i)] != 0;
    }
    s.lead = Shape::vector(s.count);
    return s;
  }
  // Every index is checked before anything is made of the selection.
  s.length = a.length();
  for_each_position(m, s.length, [](std::int64_t) {});
  s.count = m.size();
  s.lead = m.shape();
  return s;
}

// Positions of selected blocks handed over in runs of at most this many.
constexpr std::size_t kRun = 1024;

// f(rows, n) for each run of the selected blocks' positions over the first
// `axes` axes, in order. A caller's mask is read a second time here, after
// select() counted it and the result was sized by that count; another thread
// may have written it in between (numpy's copies run without the host lock),
// so the walk hands over no more than s.count positions, and finding fewer
// is an error, never an element of the result left unwritten.
template <class F>
void for_each_run(const Selection& s, F&& f) {
  if (!s.mask) {
    if (s.count > 0) f(&s.row, std::size_t{1});
    return;
  }
  const Array& m = *s.mask;
  std::int64_t run[kRun];
  std::size_t n = 0;
  std::int64_t left = s.count;
  auto flush = [&] {
    n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), left));
    left -= static_cast<std::int64_t>(n);
    if (n > 0) f(static_cast<const std::int64_t*>(run), n);
    n = 0;
  };
  if (m.dtype() == DType::Bool && m.ndim() == 1) {
    // A run per kRun flags. Every position is written and the end advances
    // by the flag: no branch for a random mask to mispredict.
    const std::uint8_t* first = m.data<std::uint8_t>() + m.offset();
    const std::int64_t stride = m.strides()[0];
    for (std::int64_t from = 0, size = m.size(); from < size && left > 0; from += static_cast<std::int64_t>(kRun)) {
      const std::int64_t to = std::min(size, from + static_cast<std::int64_t>(kRun));
      if (stride == 1) {
        for (std::int64_t i = from; i < to; ++i) {
          run[n] = i;
          n += first[i] != 0;
        }
      } else {
        for (std::int64_t i = from; i < to; ++i) {
          run[n] = i;
          n += first[i * stride] != 0;
        }
      }
      flush();
    }
  } else if (m.dtype() == DType::Bool) {
    const std::uint8_t* flags = m.data<std::uint8_t>();
    for (std::int64_t i = 0, size = m.size(); i < size && left > static_cast<std::int64_t>(n); ++i) {
      if (flags[m.position(i)] == 0) continue;
      run[n++] = i;
      if (n == kRun) flush();
    }
  } else {
    // Every index is checked again as it is read: a changed one is still
    // within the axis or an IndexError, and there are m.size() of them.
    for_each_position(m, s.length, [&](std::int64_t p) {
      run[n++] = p;
      if (n == kRun) flush();
    });
  }
  flush();
  if (left > 0) mask_changed();
}

// Elements in one selected block: the product of the axes after the selection's.
std::int64_t block_size(const Array& a, int axes) {
  std::int64_t n = 1;
  for (int d = axes; d < a.ndim(); ++d) n *= a.shape().dims[d];
  return n;
}

// a[selection] as a new array of shape lead + a.shape[axes:].
Array take(const Array& a, const Selection& s) {
  check_result_dims(s.lead.ndim() + a.ndim() - s.axes);
  Shape shape{value::Extents(s.lead.ndim() + a.ndim() - s.axes)};
  std::copy(s.lead.dims.begin(), s.lead.dims.end(), shape.dims.data());
  std::copy(a.shape().dims.begin() + s.axes, a.shape().dims.end(), shape.dims.data() + s.lead.ndim());
  if (s.axes == a.ndim()) {
    if (const value::HostColumn host = value::host_column(a)) {
      value::HostColumnBuilder built(static_cast<std::size_t>(s.count), {host});
      for_each_run(s, [&](const std::int64_t* rows, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) built.take(host, static_cast<std::size_t>(a.position(rows[i])));
      });
      return built.finish(shape);
    }
    Array out = Array::empty(a.type(), shape);
    // Elements of a typed array move as they are; objects go through set_item.
    auto gather = [&](auto* dst, std::size_t width) {
      using T = std::remove_pointer_t<decltype(dst)>;
      const T* src = a.data<T>();
      const bool one_axis = a.ndim() == 1;
      const std::int64_t stride = one_axis ? a.strides()[0] : 0;
      const std::int64_t offset = a.offset();
      for_each_run(s, [&, dst](const std::int64_t* rows, std::size_t n) mutable {
        T* __restrict o = dst;
        for (std::size_t i = 0; i < n; ++i) {
          const std::int64_t row = rows[i];
          const auto from = static_cast<std::size_t>(one_axis ? offset + row * stride : a.position(row)) * width;
          if constexpr (std::is_same_v<T, std::uint8_t>) o[i] = value::truth_of(src[from]);
          else std::copy(src + from, src + from + width, o + i * width);
        }
        dst += n * width;
      });
    };
    switch (a.dtype()) {
      case DType::Bool: gather(out.mutable_data<std::uint8_t>(), 1); return out;
      case DType::Int64: gather(out.mutable_data<std::int64_t>(), 1); return out;
      case DType::UInt64: gather(out.mutable_data<std::uint64_t>(), 1); return out;
      case DType::Float64: gather(out.mutable_data<double>(), 1); return out;
      case DType::Str: gather(out.mutable_data<char32_t>(), static_cast<std::size_t>(a.type().width)); return out;
      case DType::Object: break;
    }
    std::int64_t k = 0;
    for_each_run(s, [&](const std::int64_t* rows, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) out.set_item(k++, a.item(rows[i]));
    });
    return out;
  }
  const std::int64_t block = block_size(a, s.axes);
  Array out = Array::empty(a.type(), shape);
  if (block == 0) return out;
  const Array blocks = as_rows(a, block);
  std::int64_t k = 0;
  for_each_run(s, [&](const std::int64_t* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++k) copy_into(out, k * block, blocks.row(rows[i]));
  });
  return out;
}

// f(t) for the flat position t of each element a[selection] = ... writes,
// in order: every element of each selected block of `cols` elements.
template <class F>
void for_each_target(const Selection& s, std::int64_t cols, F&& f) {
  for_each_run(s, [&](const std::int64_t* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::int64_t c = 0, first = rows[i] * cols; c < cols; ++c) f(first + c);
  });
}

// numpy.may_share_memory of two arrays: one buffer, or buffers that borrow
// overlapping memory (views of one caller's array handed over apart).
bool may_share_memory(const Array& x, const Array& y) {
  if (x.shares_buffer(y)) return true;
  // Values live only in buffers of their own.
  if (x.dtype() == DType::Object || y.dtype() == DType::Object) return false;
  // Nor does a caller's narrow type: each buffer widens into memory of its own.
  if (x.buffer()->narrow() != value::Narrow::None || y.buffer()->narrow() != value::Narrow::None) return false;
  auto range = [](const Array& a) {
    const auto* first = static_cast<const std::byte*>(a.buffer()->data());
    return std::pair(first, first + a.buffer()->count() * value::element_bytes(a.type()));
  };
  const auto [x0, x1] = range(x);
  const auto [y0, y1] = range(y);
  return x0 < y1 && y0 < x1;
}

// `v` as it may be stored into an element of an object array on `target`:
// an array on that buffer, or one that holds such an array, as a copy of it
// as it stands. numpy stores the array itself (x[1] = x holds x), but an
// array that holds itself has no end for the routines that walk its items
// (its text, its conversion back to the host), so none is ever made.
Value detached(const Value& v, const value::Buffer* target, int depth = limits::kMaxSequenceDepth) {
  if (!v.is_array()) return v;
  const Array& a = v.as_array();
  if (a.buffer().get() == target) return Value::array(a.copy());
  if (a.dtype() != DType::Object || depth == 0) return v;
  std::optional<Array> copy;
  for (std::int64_t i = 0; i < a.size(); ++i) {
    const Value item = a.item(i);
    if (!item.is_array()) continue;
    Value own = detached(item, target, depth - 1);
    if (own.is_array() && own.as_array().buffer() == item.as_array().buffer()) continue;
    if (!copy) copy = a.copy();
    copy->set_item(i, std::move(own));
  }
  return copy ? Value::array(*std::move(copy)) : v;
}

// The same, for an element of `a`: what a's object elements may hold.
Value detached(const Value& v, const Array& a) {
  return a.dtype() == DType::Object ? detached(v, a.buffer().get()) : v;
}

// What a[selection] = values writes, in order, as a's elements hold it: a
// typed array where `a` is one. The values as they are where they need no
// converting and do not view `a`'s elements.
Array stored_values(const Array& a, const Array& values) {
  if (values.type() == a.type() && a.buffer()->narrow() == value::Narrow::None && a.dtype() != DType::Object)
    return may_share_memory(values, a) ? values.copy() : values;
  Array out = Array::empty(a.type(), Shape::vector(values.size()));
  for (std::int64_t i = 0; i < values.size(); ++i) out.store_cast(i, detached(a.assigned_item(values, i), a));
  return out;
}

// a[selection] = one, `one` cast for a's elements already.
void write_one(Array& a, const Selection& s, std::int64_t cols, const Value& one) {
  const value::Positions position(a);
  auto fill = [&](auto* data, auto element) {
    const HostUnlocked unlocked(s.count * cols);
    for_each_target(s, cols, [&](std::int64_t t) { data[position(t)] = element; });
  };
  switch (a.dtype()) {
    case DType::Bool: fill(a.mutable_data<std::uint8_t>(), static_cast<std::uint8_t>(one.as_bool() ? 1 : 0)); return;
    case DType::Int64: fill(a.mutable_data<std::int64_t>(), one.as_int64()); return;
    case DType::UInt64: fill(a.mutable_data<std::uint64_t>(), one.as_uint64()); return;
    case DType::Float64: fill(a.mutable_data<double>(), one.as_double()); return;
    case DType::Str: {
      const auto width = static_cast<std::size_t>(a.type().width);
      std::vector<char32_t> element(width, U'\0');
      const Text& t = one.as_text();
      std::copy_n(t.begin(), std::min(t.size(), width), element.begin());
      char32_t* data = a.mutable_data<char32_t>();
      const HostUnlocked unlocked(s.count * cols);
      for_each_target(s, cols, [&](std::int64_t at) {
        std::copy_n(element.data(), width, data + static_cast<std::size_t>(position(at)) * width);
      });
      return;
    }
    case DType::Object: {
      // Values may hold host objects: the host's lock stays held.
      Value* data = a.mutable_data<Value>();
      for_each_target(s, cols, [&](std::int64_t t) { data[position(t)] = one; });
      return;
    }
  }
  throw std::logic_error("map: an array of no known element type");
}

// a[selection] = the elements of `stored` in C order (stored_values' array).
void write_each(Array& a, const Selection& s, std::int64_t cols, const Array& stored) {
  const value::Positions position(a), from(stored);
  std::int64_t i = 0;
  auto copy = [&](auto* data, const auto* src) {
    const HostUnlocked unlocked(stored.size());
    for_each_target(s, cols, [&](std::int64_t t) { data[position(t)] = value::element_read(src[from(i++)]); });
  };
  switch (a.dtype()) {
    case DType::Bool: copy(a.mutable_data<std::uint8_t>(), stored.data<std::uint8_t>()); return;
    case DType::Int64: copy(a.mutable_data<std::int64_t>(), stored.data<std::int64_t>()); return;
    case DType::UInt64: copy(a.mutable_data<std::uint64_t>(), stored.data<std::uint64_t>()); return;
    case DType::Float64: copy(a.mutable_data<double>(), stored.data<double>()); return;
    case DType::Str: {
      const auto width = static_cast<std::size_t>(a.type().width);
      char32_t* data = a.mutable_data<char32_t>();
      const char32_t* src = stored.data<char32_t>();
      const HostUnlocked unlocked(stored.size());
      for_each_target(s, cols, [&](std::int64_t t) {
        std::copy_n(src + static_cast<std::size_t>(from(i++)) * width, width,
                    data + static_cast<std::size_t>(position(t)) * width);
      });
      return;
    }
    case DType::Object: {
      Value* data = a.mutable_data<Value>();
      const Value* src = stored.data<Value>();
      for_each_target(s, cols, [&](std::int64_t t) { data[position(t)] = src[from(i++)]; });
      return;
    }
  }
  throw std::logic_error("map: an array of no known element type");
}

// a[True], a[None]: the array as the one item of a new first axis; a[False]: none of it.
Array new_axis(const Array& a, bool keep) {
  check_result_dims(a.ndim() + 1);
  Shape shape{value::Extents(a.ndim() + 1)};
  shape.dims[0] = keep ? 1 : 0;
  std::copy(a.shape().dims.begin(), a.shape().dims.end(), shape.dims.data() + 1);
  Array out = Array::empty(a.type(), shape);
  if (keep && a.size() > 0) copy_into(out, 0, a);
  return out;
}

bool is_integer_scalar(const Value& v) { return v.is(Kind::Int) || v.is(Kind::NpInt64) || v.is(Kind::NpUInt64); }

// An integer scalar as numpy reads it for an index: one past int64 within
// uint64 (a host int or a uint64) does not convert; a host int outside
// int64 and uint64 is no index at all.
std::int64_t scalar_index(const Value& v) {
  if (v.is(Kind::NpInt64) || (v.is(Kind::Int) && !v.is_big_int())) return v.as_int64();
  if (v.is(Kind::NpUInt64) && v.as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.as_uint64());
  if (v.is(Kind::Int) && (v.as_big_int().sign() < 0 || !v.as_big_int().fits_uint64())) invalid_index();
  throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
}

// ---- where_np over numbers held packed ----------------------------------------

// The numbers of an operand of where_np read where they lie: a typed array's,
// or those of an object array held packed (numbers with None marks, as
// round and cast_float give them), by buffer position.
struct PackedOperand {
  value::ElementType type;
  const void* numbers = nullptr;
  const std::uint8_t* none = nullptr;  // null: no element is None
  std::shared_ptr<const value::Buffer::Packed> keep;

  // nullopt for texts (picked element by element) and unpacked objects.
  static std::optional<PackedOperand> of(const Array& a) {
    PackedOperand o;
    if (a.dtype() == DType::Object) {
      o.keep = a.buffer()->packed();
      if (!o.keep) return std::nullopt;
      o.type = o.keep->numbers->type();
      o.numbers = o.keep->numbers->data();
      o.none = o.keep->none.data();
    } else {
      o.type = a.type();
      o.numbers = a.data<std::uint8_t>();
    }
    if (o.type.dtype == DType::Str) return std::nullopt;
    return o;
  }
};

// where_np(condition, x, y) whose result is objects, where x and y are
// numbers of one kind, typed or held packed: the result is held packed too,
// the host values of the picked numbers with None where a picked element is
// None, as numpy's object result holds them.
std::optional<Array> pick_packed(const Array& bc, const Array& bx, const Array& by) {
  std::optional<PackedOperand> px = PackedOperand::of(bx), py = PackedOperand::of(by);
  if (!px || !py || px->type.dtype != py->type.dtype || (px->none == nullptr && py->none == nullptr))
    return std::nullopt;
  const std::int64_t n = bc.size();
  Array numbers = Array::empty(px->type, bc.shape());
  std::vector<std::uint8_t> none(static_cast<std::size_t>(n));
  const std::uint8_t* cd = bc.data<std::uint8_t>();
  const std::int64_t c0 = bc.offset(), sc = bc.strides()[0], x0 = bx.offset(), sx = bx.strides()[0],
                     y0 = by.offset(), sy = by.strides()[0];
  // Selections, not branches, as in the typed loop: the numbers, then the
  // marks, each a loop of its own that vectorises where the layout allows.
  const std::uint8_t* c = cd + c0;
  auto pick = [&]<class T>(T* __restrict o) {
    const T* __restrict xd = static_cast<const T*>(px->numbers) + x0;
    const T* __restrict yd = static_cast<const T*>(py->numbers) + y0;
    // Both sides read whatever the condition, so the choice is a select.
    if (sc == 1 && sx == 1 && sy == 1) {
      for (std::int64_t i = 0; i < n; ++i) {
        const T a = xd[i], b = yd[i];
        o[i] = value::element_read(c[i] != 0 ? a : b);
      }
    } else {
      for (std::int64_t i = 0; i < n; ++i) {
        const T a = xd[i * sx], b = yd[i * sy];
        o[i] = value::element_read(c[i * sc] != 0 ? a : b);
      }
    }
  };
  // Marks are 0 or 1; a side without marks reads as 0.
  auto mark = [&](std::uint8_t* __restrict marks, const std::uint8_t* __restrict nx,
                  const std::uint8_t* __restrict ny) {
    if (nx != nullptr && ny != nullptr) {
      for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t a = nx[i * sx], b = ny[i * sy];
        marks[i] = c[i * sc] != 0 ? a : b;
      }
    } else if (nx != nullptr && sc == 1 && sx == 1) {
      for (std::int64_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(c[i] != 0 ? 0xFF : 0) & nx[i];
    } else if (nx != nullptr) {
      for (std::int64_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(c[i * sc] != 0 ? 0xFF : 0) & nx[i * sx];
    } else if (sc == 1 && sy == 1) {
      for (std::int64_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(c[i] != 0 ? 0 : 0xFF) & ny[i];
    } else {
      for (std::int64_t i = 0; i < n; ++i) marks[i] = static_cast<std::uint8_t>(c[i * sc] != 0 ? 0 : 0xFF) & ny[i * sy];
    }
  };
  {
    const HostUnlocked unlocked(n);
    value::read_column(px->type, px->numbers, [&](const auto& column) {
      if constexpr (value::kNumbers<decltype(column)>)
        pick(numbers.mutable_data<std::remove_cv_t<std::remove_pointer_t<decltype(column.data)>>>());
      else
        throw std::logic_error("where_np picking texts as numbers");
    });
    mark(none.data(), px->none != nullptr ? px->none + x0 : nullptr, py->none != nullptr ? py->none + y0 : nullptr);
  }
  return Array::packed_objects(std::move(numbers), std::move(none));
}

// One side of where_np over host texts: a column of them, or one element
// broadcast (a text or a missing value), made once.
struct TextSide {
  value::HostColumn host;
  std::optional<std::size_t> made;

  static std::optional<TextSide> of(const Array& a, value::HostColumnBuilder& built) {
    TextSide side;
    side.host = value::host_column(a);
    if (side.host) return side;
    if (a.size() == 0 || (a.strides()[0] != 0 && a.size() != 1)) return std::nullopt;
    Value one = a.dtype() == DType::Str ? Value::str(a.text_at(a.offset())) : a.item(0);
    if (!value::HostColumnBuilder::holds(one)) return std::nullopt;
    side.made = built.made(one);
    return side;
  }
};

// where_np(condition, x, y) whose result is objects, where one side is a
// column of host texts and the other such a column or a single text or
// missing value: the result is host texts too, the caller's own objects kept.
std::optional<Array> pick_host_texts(const Array& bc, const Array& bx, const Array& by) {
  if (!value::host_column(bx) && !value::host_column(by)) return std::nullopt;
  const std::int64_t n = bc.size();
  value::HostColumnBuilder built(static_cast<std::size_t>(n), {value::host_column(bx), value::host_column(by)});
  const std::optional<TextSide> x = TextSide::of(bx, built), y = TextSide::of(by, built);
  if (!x || !y) return std::nullopt;
  const std::uint8_t* cd = bc.data<std::uint8_t>();
  const value::Positions pc(bc), px(bx), py(by);
  for (std::int64_t i = 0; i < n; ++i) {
    const bool first = cd[pc(i)] != 0;
    const TextSide& side = first ? *x : *y;
    if (side.host) built.take(side.host, static_cast<std::size_t>(first ? px(i) : py(i)));
    else built.put(*side.made);
  }
  return built.finish(bc.shape());
}

// where_np(condition, x, y) over text arrays: each picked element copied
// from its storage into the result's wider or equal width (NUL padded).
void pick_texts(const Array& bc, const Array& bx, const Array& by, Array& out) {
  const std::int64_t n = bc.size();
  const auto width = static_cast<std::size_t>(out.type().width);
  const auto wx = static_cast<std::size_t>(bx.type().width), wy = static_cast<std::size_t>(by.type().width);
  const std::uint8_t* cd = bc.data<std::uint8_t>();
  const char32_t* xd = bx.data<char32_t>();
  const char32_t* yd = by.data<char32_t>();
  char32_t* o = out.mutable_data<char32_t>();
  const value::Positions pc(bc), px(bx), py(by);
  const HostUnlocked unlocked(n);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i) * width;
    if (cd[pc(i)] != 0) std::copy_n(xd + static_cast<std::size_t>(px(i)) * wx, wx, o + at);
    else std::copy_n(yd + static_cast<std::size_t>(py(i)) * wy, wy, o + at);
  }
}

}  // namespace

const Signature k_slice("func_slice", {"arr", {"start", Value()}, {"end", Value()}, {"step", Value()}});
Value func_slice(const Arguments& args) {
  // Bounds first, in order: a bad bound is reported before arr is looked at.
  Value bound[3];
  for (int i = 0; i < 3; ++i)
    if (!args[static_cast<std::size_t>(i + 1)].is_none())
      bound[i] = Value::integer(host_int(args[static_cast<std::size_t>(i + 1)], Beyond::Saturate));
  std::int64_t step = bound[2].is_none() ? 1 : bound[2].as_int64();
  if (step == 0) throw Error(ErrorKind::Value, "slice step cannot be zero");
  // Steps beyond any length select the same positions; keeping them small keeps the arithmetic exact.
  step = std::clamp<std::int64_t>(step, -(std::int64_t{1} << 62), std::int64_t{1} << 62);

  const Value& arr = args[0];
  if (arr.is_array()) {
    const Array& a = arr.as_array();
    if (a.ndim() == 0) value::too_many_indices(a.ndim(), 1);
    Bounds b = slice_indices(bound[0], bound[1], step, a.length());
    return Value::array(a.slice(b.start, b.stop, b.step));
  }
  if (arr.is_text()) {
    const Text& t = arr.as_text();
    Bounds b = slice_indices(bound[0], bound[1], step, static_cast<std::int64_t>(t.size()));
    Text out;
    for (std::int64_t i = b.start; b.step > 0 ? i < b.stop : i > b.stop; i += b.step) out += t[static_cast<std::size_t>(i)];
    return Value::str(std::move(out));
  }
  if (const HostSequence* s = as_sequence(arr))
    return sequence_slice(*s, slice_indices(bound[0], bound[1], step, static_cast<std::int64_t>(s->items().size())));
  not_subscriptable(arr);
}

const Signature k_where_np("func_where_np", {"condition", "x", "y"});
Value func_where_np(const Arguments& args) {
  const Array c = cast_np_array(args[0]).as_array();
  const Array x = cast_np_array(args[1]).as_array();
  const Array y = cast_np_array(args[2]).as_array();
  // numpy's three-operand broadcast, with its text naming all three shapes.
  const Array* ops[] = {&c, &x, &y};
  int ndim = 0;
  for (const Array* a : ops) ndim = std::max(ndim, a->ndim());
  Shape shape{value::Extents(ndim)};
  for (int k = 0; k < ndim; ++k) {
    std::int64_t size = 1;
    for (const Array* a : ops) {
      int axis = a->ndim() - ndim + k;
      if (axis < 0) continue;
      std::int64_t d = a->shape().dims[axis];
      if (d == 1) continue;
      if (size != 1 && size != d)
        throw Error(ErrorKind::Value, "operands could not be broadcast together with shapes " +
                                          value::broadcast_shape_text(c.shape()) + " " +
                                          value::broadcast_shape_text(x.shape()) + " " +
                                          value::broadcast_shape_text(y.shape()) + " ");
      size = d;
    }
    shape.dims[k] = size;
  }
  const value::ElementType type = value::promote_types(x.type(), y.type());
  value::check_built(shape.size(), value::element_bytes(type));
  const DType t = type.dtype;
  const bool numbers = shape.ndim() == 1 && c.dtype() == DType::Bool && (t == DType::Int64 || t == DType::Float64);
  // A number of another kind (where_np(x > 100, x, 0)) is converted before
  // it is broadcast: one element, not one per element of the result.
  const Array bc = c.broadcast_to(shape);
  const Array bx = (numbers && x.dtype() != t ? x.astype(type) : x).broadcast_to(shape);
  const Array by = (numbers && y.dtype() != t ? y.astype(type) : y).broadcast_to(shape);
  if (t == DType::Object && shape.ndim() == 1 && c.dtype() == DType::Bool)
    if (std::optional<Array> packed = pick_packed(bc, bx, by)) return Value::array(*std::move(packed));
  if (t == DType::Object && shape.ndim() == 1 && c.dtype() == DType::Bool)
    if (std::optional<Array> texts = pick_host_texts(bc, bx, by)) return Value::array(*std::move(texts));
  Array out = Array::empty(type, shape);
  if (t == DType::Str && shape.ndim() == 1 && c.dtype() == DType::Bool && x.dtype() == DType::Str &&
      y.dtype() == DType::Str) {
    pick_texts(bc, bx, by, out);
    return Value::array(std::move(out));
  }
  // Numbers picked by a bool condition: straight from the buffers.
  if (numbers) {
    const Array& vx = bx;
    const Array& vy = by;
    auto pick = [&](auto* o) {
      using T = std::remove_pointer_t<decltype(o)>;
      const std::uint8_t* cd = bc.data<std::uint8_t>() + bc.offset();
      const T* xd = vx.data<T>() + vx.offset();
      const T* yd = vy.data<T>() + vy.offset();
      const std::int64_t n = shape.size(), sc = bc.strides()[0], sx = vx.strides()[0], sy = vy.strides()[0];
      // Both sides are read whatever the condition, so the choice is a select
      // (vector blends), not a branch a random mask mispredicts half the time.
      if (sc == 1 && sx == 1 && sy == 1) {
        for (std::int64_t i = 0; i < n; ++i) {
          const T a = xd[i], b = yd[i];
          o[i] = cd[i] != 0 ? a : b;
        }
        return;
      }
      // A broadcast number on either side (where_np(x > 100, x, 0)).
      if (sc == 1 && sx == 1 && sy == 0) {
        const T b = yd[0];
        for (std::int64_t i = 0; i < n; ++i) {
          const T a = xd[i];
          o[i] = cd[i] != 0 ? a : b;
        }
        return;
      }
      if (sc == 1 && sx == 0 && sy == 1) {
        const T a = xd[0];
        for (std::int64_t i = 0; i < n; ++i) {
          const T b = yd[i];
          o[i] = cd[i] != 0 ? a : b;
        }
        return;
      }
      // Broadcast scalars step by 0, flipped views backwards.
      for (std::int64_t i = 0; i < n; ++i) {
        const T a = xd[i * sx], b = yd[i * sy];
        o[i] = cd[i * sc] != 0 ? a : b;
      }
    };
    const HostUnlocked unlocked(shape.size());
    if (t == DType::Int64) pick(out.mutable_data<std::int64_t>());
    else pick(out.mutable_data<double>());
    return Value::array(std::move(out));
  }
  // A typed operand's element goes into the objects as its host value; an
  // object operand's item as it is (the caller's own object).
  const bool x_host = out.dtype() == DType::Object && bx.dtype() != DType::Object;
  const bool y_host = out.dtype() == DType::Object && by.dtype() != DType::Object;
  for (std::int64_t i = 0; i < shape.size(); ++i) {
    const bool first = bc.item(i).truth();
    Value v = first ? bx.item(i) : by.item(i);
    out.set_item(i, (first ? x_host : y_host) ? value::to_host(v) : v);
  }
  return Value::array(std::move(out));
}

const Signature k_filter("func_filter", {"arr", "mask"});
Value func_filter(const Arguments& args) {
  const Value& arr = args[0];
  Value mask = args[1];
  // An empty mask array selects nothing from any array, whatever its element type.
  if (mask.is_array() && host_len(mask) == 0) mask = Value::array(Array::empty(ElementType::int64(), Shape::vector(0)));
  if (const HostSequence* s = as_sequence(mask); s && s->sequence_type() == HostSequence::Type::List)
    mask = s->items().empty() ? Value::array(Array::empty(ElementType::int64(), Shape::vector(0))) : cast_np_array(mask);

  if (!arr.is_array()) {
    if (arr.is_text() || as_sequence(arr)) {
      if (is_integer_scalar(mask) || mask.is(Kind::Bool)) {
        // Python's own indexing of a text or a list by one position.
        const std::int64_t n = host_len(arr);
        const std::int64_t i = host_int(mask, Beyond::Saturate);
        if (i < -n || i >= n)
          throw Error(ErrorKind::Index, std::string(arr.is_text() ? "string" : "list") + " index out of range");
        Value pos[] = {arr, mask};
        return func_at(Arguments(k_at, pos));
      }
      throw Error(ErrorKind::Type, std::string(arr.is_text() ? "string" : "list") +
                                       " indices must be integers" + (arr.is_text() ? "" : " or slices") + ", not '" +
                                       host::py_type_name(mask) + "'");
    }
    not_subscriptable(arr);
  }
  const Array& a = arr.as_array();
  if (mask.is_array()) return Value::array(take(a, select(a, mask.as_array())));
  if (is_integer_scalar(mask)) return a.at(checked_position(scalar_index(mask), a.length()));
  if (mask.is(Kind::Bool) || mask.is(Kind::NpBool)) return Value::array(new_axis(a, mask.as_bool()));
  if (mask.is_none()) return Value::array(new_axis(a, true));
  invalid_index();
}

// `values` spread over `shape` by numpy's broadcasting (leading axes of
// length one dropped), or nullopt where numpy refuses.
std::optional<Array> broadcast_value(const Array& values, const Shape& shape) {
  const int extra = values.ndim() - shape.ndim();
  for (int k = 0; k < values.ndim(); ++k) {
    const std::int64_t d = values.shape().dims[k];
    if (k < extra ? d != 1 : d != 1 && d != shape.dims[k - extra]) return std::nullopt;
  }
  if (extra <= 0) return values.broadcast_to(shape);
  return values.reshape(Shape(values.shape().dims.tail(extra))).broadcast_to(shape);
}

const Signature k_map("func_map", {"arr"}, "args");
Value func_map(const Arguments& args) {
  const Value& arr = args[0];
  auto rest = args.rest();
  for (std::size_t p = 0; p + 1 < rest.size(); p += 2) {
    if (!arr.is_array())
      throw Error(ErrorKind::Type, "'" + host::py_type_name(arr) + "' object does not support item assignment");
    Array a = arr.as_array();  // shares the caller's buffer: the writes are seen by every holder
    Value mask = rest[p];
    if (as_sequence(mask)) mask = cast_np_array(mask);
    Selection s;
    if (mask.is_array()) {
      const Array& m = mask.as_array();
      if (m.length() == 0 && m.ndim() == 1 && is_list(rest[p])) {
        // An empty host list selects nothing (numpy reads it as integers).
      } else {
        // A mask that is `a` itself, or another view of its elements, is
        // read as it was before the first write.
        s = select(a, may_share_memory(m, a) ? m.copy() : m);
      }
    } else if (is_integer_scalar(mask)) {
      if (a.ndim() == 0) value::too_many_indices(a.ndim(), 1);
      s.row = checked_position(scalar_index(mask), a.length());
      s.count = 1;
      s.lead = Shape::scalar();
    } else if (mask.is(Kind::Bool) || mask.is(Kind::NpBool) || mask.is_none()) {
      // A new axis of length one (or none): the whole array, 0-d included.
      s.axes = 0;
      s.boolean = !mask.is_none();
      s.count = mask.is_none() || mask.as_bool() ? 1 : 0;
      s.lead = Shape::vector(s.count);
    } else {
      invalid_index();
    }
    // Elements written: each selected block's, in order.
    const std::int64_t cols = block_size(a, s.axes);
    const std::int64_t k = value::multiply_bytes(s.count, cols);
    // One element (an integer on one axis) takes the value as numpy's item
    // assignment does, whole; elsewhere a list or tuple is read as an array.
    const bool one_element = is_integer_scalar(mask) && a.ndim() == 1;
    const Value v = one_element ? rest[p + 1] : assignment_value(rest[p + 1], a);
    // numpy's boolean road: a mask that spends every axis of `a`.
    const bool boolean_road = s.boolean && s.axes == a.ndim();
    // Every value is converted before the first write, as numpy converts the
    // whole value first: nothing is written when one fails, and a value array
    // that views `a` is read before `a` changes.
    std::optional<Array> stored;
    if (v.is_array() && !one_element) {
      const Array& va = v.as_array();
      if (boolean_road && va.ndim() > 1) boolean_assignment_dimensions(va.ndim());
      // The indexing result a[mask]: the selection's leading shape, then the axes it leaves.
      Shape indexed{value::Extents(s.lead.ndim() + a.ndim() - s.axes)};
      std::copy(s.lead.dims.begin(), s.lead.dims.end(), indexed.dims.data());
      std::copy(a.shape().dims.begin() + s.axes, a.shape().dims.end(), indexed.dims.data() + s.lead.ndim());
      const std::optional<Array> spread = broadcast_value(va, indexed);
      if (!spread) {
        if (boolean_road) boolean_assignment_count(va.size(), k);
        // Basic indexing assigns into the view a[i]; a list into objects is
        // made into an array of the indexing result's shape: numpy's text
        // of a failed copy.
        if (is_integer_scalar(mask) || (a.dtype() == DType::Object && as_sequence(rest[p + 1])))
          throw Error(ErrorKind::Value, "could not broadcast input array from shape " +
                                            value::broadcast_shape_text(va.shape()) + " into shape " +
                                            value::broadcast_shape_text(indexed));
        throw Error(ErrorKind::Value, "shape mismatch: value array of shape " + value::broadcast_shape_text(va.shape()) +
                                          " could not be broadcast to indexing result of shape " +
                                          value::broadcast_shape_text(indexed));
      }
      stored = stored_values(a, *spread);
    }
    if (stored) write_each(a, s, cols, *stored);
    else write_one(a, s, cols, detached(a.assignment_cast(v), a));
  }
  return arr;
}

}  // namespace expr::functions::list_detail
