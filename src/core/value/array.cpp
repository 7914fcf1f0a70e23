/*
 * Provides the engine's numpy-like arrays. A Buffer holds the elements, and an Array views it
 * through a shape, element strides and an offset, so slices, rows, flips and transposes share one
 * buffer. A buffer may keep its elements in a deferred form (a caller's narrow numbers, packed
 * scalars with a none mask, host texts, host objects or piece arrays). That form stays until widen
 * or unpack turns it into owned storage under a process-wide mutex, and atomic flags tell readers
 * which form is current. Values written into typed arrays pass through assignment casts that
 * follow numpy's and Python's conversion rules and error messages.
 */
#include "value/array.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/claim.hpp"
#include "common/error.hpp"
#include "value/built.hpp"
#include "value/format.hpp"
#include "value/packed.hpp"
#include "value/padded_text.hpp"
#include "value/piece_arrays.hpp"
#include "value/promote.hpp"
#include "value/pyparse.hpp"

namespace expr::value {

// Names follow numpy's dtype names; a text type shows its width in code points, so width 5 gives
// "<U5".
std::string element_type_name(ElementType t) {
  switch (t.dtype) {
    case DType::Bool:
      return "bool";
    case DType::Int64:
      return "int64";
    case DType::UInt64:
      return "uint64";
    case DType::Float64:
      return "float64";
    case DType::Str:
      return "<U" + std::to_string(t.width);
    case DType::Object:
      return "object";
  }
  return "object";
}

// The trailing () value-initialises the array, so every extent starts at 0.
void Extents::allocate_zeros() { heap_ = new std::int64_t[static_cast<std::size_t>(n_)](); }

void Extents::copy_heap(const Extents& o) {
  heap_ = new std::int64_t[static_cast<std::size_t>(n_)];
  std::copy_n(o.heap_, n_, heap_);
}

// Drops the first `from` extents: {2, 3, 4}.tail(1) is {3, 4}, which is how row sheds the first
// axis.
Extents Extents::tail(int from) const {
  Extents out(n_ - from);
  std::copy(begin() + from, end(), out.data());
  return out;
}

// Keeps the first min(n, current count) extents and replaces this object with the resized copy.
void Extents::resize(int n) {
  Extents out(n);
  std::copy_n(begin(), std::min(n, n_), out.data());
  *this = std::move(out);
}

// Strides count elements, not bytes, and the last axis steps by 1: shape {2, 3, 4} gives {12, 4,
// 1}. A zero-length axis counts as length 1, so the strides before it stay non-zero: {2, 0, 3}
// gives {3, 3, 1}.
Extents contiguous_strides(const Shape& shape) {
  if (shape.ndim() == 1) return Extents{1};
  Extents st(shape.ndim());
  std::int64_t step = 1;
  for (int d = shape.ndim() - 1; d >= 0; --d) {
    st[d] = step;
    step *= std::max<std::int64_t>(shape.dims[d], 1);
  }
  return st;
}

// ---- Buffer ---------------------------------------------------------------

namespace {

std::size_t element_size(ElementType t) { return static_cast<std::size_t>(element_bytes(t)); }

}  // namespace

namespace {

// Large element buffers come from malloc like numpy's, so that freed blocks
// are reused the same way, with huge pages asked for; through the claim, as
// every allocation.
void* allocate_elements(std::size_t bytes) {
  // A zero-byte request is made as one byte, so an empty buffer still gets storage for
  // claim::release to return.
  void* data = claim::allocate(bytes == 0 ? 1 : bytes);
  advise_huge_pages(data, bytes);
  return data;
}

}  // namespace

// Only blocks of 4 MiB or more are advised. madvise needs a page-aligned start, so the start is
// rounded up to the next 4096-byte boundary and the length shrinks by the bytes skipped: a block
// at 0x1010 is advised from 0x2000 with 0xFF0 fewer bytes. The call's result is not checked.
void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kPage = 4096;
  if (bytes >= (std::size_t{4} << 20)) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t aligned = (start + kPage - 1) / kPage * kPage;
    madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - start), MADV_HUGEPAGE);
  }
#endif
}

// Storage for at least one element is made even when count is 0, and a size product past size_t's
// range throws bad_alloc before anything is allocated. Object buffers construct Values with new[],
// matching the delete[] in the destructor. Other types get raw claim memory, which is zero-filled
// only when `zeroed` is set.
std::shared_ptr<Buffer> Buffer::allocate(ElementType type, std::int64_t count, bool zeroed) {
  if (type.dtype == DType::Str && type.width < 1) type.width = 1;  // numpy's minimum, <U1
  std::shared_ptr<Buffer> b = make();
  b->type_ = type;
  b->count_ = count;
  b->owns_ = true;
  std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
  std::size_t bytes = element_size(type);
  if (n > std::numeric_limits<std::size_t>::max() / bytes) throw std::bad_alloc();
  if (type.dtype == DType::Object) {
    b->data_ = new Value[n];
  } else {
    b->data_ = allocate_elements(n * bytes);
    if (zeroed) std::memset(b->data_, 0, n * bytes);
  }
  return b;
}

// The buffer points at memory it did not allocate. `owner` keeps that memory alive, and with
// copy_on_write set, make_writable copies it before the first write.
std::shared_ptr<Buffer> Buffer::borrow(ElementType type, void* data, std::int64_t count,
                                       std::shared_ptr<const void> owner, bool copy_on_write) {
  std::shared_ptr<Buffer> b = make();
  b->type_ = type;
  b->count_ = count;
  b->data_ = data;
  b->owner_ = std::move(owner);
  b->copy_on_write_ = copy_on_write;
  return b;
}

std::shared_ptr<Buffer> Buffer::borrow_narrow(ElementType type, Narrow stored, const void* data, std::int64_t count,
                                              std::shared_ptr<const void> owner) {
  with_stored_type(stored, [](auto) {});  // a type the readers know, or the producer fails here
  std::shared_ptr<Buffer> b = make();
  b->type_ = type;
  b->count_ = count;
  b->owner_ = std::move(owner);
  b->narrow_ = stored;
  b->narrow_data_ = data;
  // The release store publishes narrow_ and narrow_data_ to any reader that sees the flag with an
  // acquire load.
  b->narrow_stored_.store(true, std::memory_order_release);
  return b;
}

namespace {

std::mutex& widen_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Each element is read once, as numpy's conversion read it.
void Buffer::widen() const {
  // One lock serves all buffers. The flag is checked again under it because another thread may
  // have widened this buffer while this one waited, and a second widening would replace data_
  // again.
  std::lock_guard<std::mutex> lock(widen_mutex());
  if (!narrow_stored_.load(std::memory_order_relaxed)) return;
  const auto n = static_cast<std::size_t>(count_);
  void* wide = allocate_elements(std::max<std::size_t>(n, 1) * element_size(type_));
  // Floating stored types widen to double and all others to int64, element by element in storage
  // order.
  with_stored_type(narrow_, [&]<class T>(std::type_identity<T>) {
    const T* in = static_cast<const T*>(narrow_data_);
    if constexpr (std::is_floating_point_v<T>) {
      auto* out = static_cast<double*>(wide);
      for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<double>(in[k]);
    } else {
      auto* out = static_cast<std::int64_t*>(wide);
      for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::int64_t>(in[k]);
    }
  });
  data_ = wide;
  owns_ = true;
  // The release store makes data_ and owns_ visible before readers stop taking the narrow path.
  narrow_stored_.store(false, std::memory_order_release);
}

void too_many_indices(int ndim, int indexed) {
  throw Error(ErrorKind::Index, "too many indices for array: array is " + std::to_string(ndim) + "-dimensional, but " +
                                    std::to_string(indexed) + " were indexed");
}

std::int32_t longest_text(const Array& a) {
  const auto width = static_cast<std::size_t>(a.type().width);
  const char32_t* data = a.data<char32_t>();
  const Positions position(a);
  std::size_t longest = 0;
  // The loop stops once the longest length reaches the width, since no element can be longer. Each
  // element is scanned only past the longest length so far: with width 5, "ab" gives 2, then
  // "abcd" adds the 2 found past index 2, giving 4.
  for (std::int64_t k = 0, n = a.size(); k < n && longest < width; ++k) {
    const char32_t* p = data + static_cast<std::size_t>(position(k)) * width;
    // Only code points past the longest so far can make this element longer.
    longest += padded_length(p + longest, width - longest);
  }
  return static_cast<std::int32_t>(longest);
}

std::shared_ptr<Buffer> Buffer::packed_objects(Packed packed) {
  read_packed(packed, [](const auto&) {});  // a kind the readers know, or the producer fails here
  std::shared_ptr<Buffer> b = make();
  b->type_ = ElementType::object();
  // The count comes from the packed numbers, and the none mask is read with the same indices up to
  // it.
  b->count_ = packed.numbers->count();
  b->packed_ = std::make_shared<const Packed>(std::move(packed));
  b->packed_flag_.store(true, std::memory_order_release);
  return b;
}

namespace {

// Shared by every buffer. It guards the switch from a deferred form to owned Values, and readers
// of packed_ and pieces_ take it because unpack resets them.
std::mutex& unpack_mutex() {
  static std::mutex m;
  return m;
}

// An element as the host value numpy's object array holds for it.
Value host_value(bool b) { return Value::boolean(b); }
Value host_value(std::int64_t i) { return Value::integer(i); }
// Above INT64_MAX the value becomes a big integer, since a host integer has no upper bound: 2**63
// is stored as a BigInt rather than wrapping negative.
Value host_value(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value::integer(static_cast<std::int64_t>(u));
  return Value::integer(BigInt::from_uint64(u));
}
Value host_value(double d) { return Value::real(d); }
Value host_value(TextView t) { return Value::str(Text(t)); }

// An element as numpy's scalar of its type.
Value numpy_value(bool b) { return Value::np_bool(b); }
Value numpy_value(std::int64_t i) { return Value::np_int64(i); }
// Unlike host_value, a uint64 stays an np_uint64 at any size.
Value numpy_value(std::uint64_t u) { return Value::np_uint64(u); }
Value numpy_value(double d) { return Value::np_float64(d); }
Value numpy_value(TextView t) { return Value::np_str(Text(t)); }

}  // namespace

std::shared_ptr<Buffer> Buffer::host_texts(std::shared_ptr<const HostTexts> texts) {
  std::shared_ptr<Buffer> b = make();
  b->type_ = ElementType::object();
  b->count_ = static_cast<std::int64_t>(texts->texts.size());
  // This is recorded once here, so host_texts(Missing::Refused) can answer without scanning.
  b->texts_missing_ = !texts->missing.empty();
  b->texts_ = std::move(texts);
  b->packed_flag_.store(true, std::memory_order_release);
  return b;
}

std::shared_ptr<Buffer> Buffer::host_objects(std::shared_ptr<const HostObjects> objects) {
  std::shared_ptr<Buffer> b = make();
  b->type_ = ElementType::object();
  b->count_ = static_cast<std::int64_t>(objects->count);
  b->objects_ = std::move(objects);
  b->packed_flag_.store(true, std::memory_order_release);
  return b;
}

std::shared_ptr<Buffer> Buffer::piece_arrays(std::shared_ptr<const PieceArrays> pieces) {
  std::shared_ptr<Buffer> b = make();
  b->type_ = ElementType::object();
  b->count_ = static_cast<std::int64_t>(pieces->size());
  b->pieces_ = std::move(pieces);
  b->packed_flag_.store(true, std::memory_order_release);
  return b;
}

std::shared_ptr<const PieceArrays> Buffer::piece_arrays() const {
  // A false flag means unpack already ran and replaced the pieces with Values, so nullptr is
  // returned.
  if (!packed_flag_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(unpack_mutex());
  return pieces_;
}

Array PieceArrays::element(std::size_t i) const {
  const std::int64_t n = count(i);
  // An empty piece gives the default Array, a zero-length float64 vector, not a text array.
  if (n == 0) return Array();
  const std::int32_t w = width(i);
  Array out = Array::unset(ElementType::str(w), Shape::vector(n));
  // Copies n elements of w code points each into a fresh <Uw> array.
  std::copy_n(data(i), static_cast<std::size_t>(n) * static_cast<std::size_t>(w), out.mutable_data<char32_t>());
  return out;
}

Array PieceArrays::view(std::size_t i) const {
  const std::int64_t n = count(i);
  if (n == 0) return Array();
  auto* first = const_cast<char32_t*>(data(i));  // copied before any write (copy on write)
  // The view borrows the piece store with `store` as its owner, so reading it copies nothing and
  // keeps the store alive.
  return Array::view(Buffer::borrow(ElementType::str(width(i)), first, n, store, true), Shape::vector(n), Array::Strides{1}, 0);
}

std::shared_ptr<const HostObjects> Buffer::host_objects() const {
  // Returns nullptr once the values have been unpacked, even though objects_ is kept.
  if (!objects_ || !packed_flag_.load(std::memory_order_acquire)) return nullptr;
  return objects_;
}

// The host's lock is taken (by the hook) before the unpacking lock, never
// while it is held.
void Buffer::read_texts() const {
  std::shared_ptr<const HostTexts> texts = host_objects_hooks().texts(objects_);
  std::lock_guard<std::mutex> lock(unpack_mutex());
  // If another thread read the texts first, its result stands and this call's texts are dropped.
  if (read_.load(std::memory_order_relaxed)) return;
  texts_missing_ = texts && !texts->missing.empty();
  texts_ = std::move(texts);
  read_.store(true, std::memory_order_release);
}

std::shared_ptr<const HostTexts> Buffer::host_texts(Missing missing) const {
  // Host objects are read as texts only on the first call after packing; later calls find read_
  // set.
  if (objects_ && packed_flag_.load(std::memory_order_acquire) && !read_.load(std::memory_order_acquire)) read_texts();
  // texts_ never changes once set; the flag tells whether the values
  // replaced them.
  if (!texts_ || !packed_flag_.load(std::memory_order_acquire)) return nullptr;
  // Refused takes the texts only when none is missing; Read returns them with their gaps.
  if (texts_missing_ && missing == Missing::Refused) return nullptr;
  return texts_;
}

std::shared_ptr<const Buffer::Packed> Buffer::packed_scalars() const {
  if (!packed_flag_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(unpack_mutex());
  return packed_;
}

std::shared_ptr<const Buffer::Packed> Buffer::packed() const {
  std::shared_ptr<const Packed> p = packed_scalars();
  // Packed scalars flagged numpy are withheld here and given only by packed_scalars.
  return p && !p->numpy ? p : nullptr;
}

// Turns the deferred form into an owned Value array from the first source that applies: host
// objects not read as texts, texts with subclassed entries, plain texts, piece arrays, then packed
// numbers. The first two build their values before the lock because they call into the host, and
// install discards them if another thread unpacked in the meantime. The other three build under
// the lock.
void Buffer::unpack() const {
  // Values asked of the host, made before the unpacking lock is taken, are
  // installed under it unless another thread unpacked first.
  auto install = [this](std::unique_ptr<Value[]> values) {
    std::lock_guard<std::mutex> lock(unpack_mutex());
    if (!packed_flag_.load(std::memory_order_relaxed)) return;
    data_ = values.release();
    owns_ = true;
    packed_flag_.store(false, std::memory_order_release);
  };
  // Host objects not read as texts give their values from the host (the
  // caller's data, read late: not taken from the claim).
  if (objects_ && packed_flag_.load(std::memory_order_acquire) &&
      !(read_.load(std::memory_order_acquire) && texts_)) {
    install(host_objects_hooks().values(*objects_));
    return;
  }
  const auto n = static_cast<std::size_t>(count_);
  // Texts read from host objects give values that keep their objects.
  if (texts_ && texts_->subclassed && packed_flag_.load(std::memory_order_acquire)) {
    // At least one slot is allocated, as in Buffer::allocate, so an empty buffer still owns
    // storage for delete[].
    std::unique_ptr<Value[]> values(new Value[std::max<std::size_t>(n, 1)]);
    for (std::size_t i = 0; i < n; ++i) values[i] = host_text_value(*texts_, i);
    install(std::move(values));
    return;
  }
  std::lock_guard<std::mutex> lock(unpack_mutex());
  if (!packed_flag_.load(std::memory_order_relaxed)) return;
  std::unique_ptr<Value[]> values(new Value[std::max<std::size_t>(n, 1)]);
  if (texts_) {
    std::vector<char32_t> scratch;
    // Missing texts take their values from texts_->missing in turn, so that list must run in
    // element order, with one entry for each missing text.
    auto missing = texts_->missing.begin();
    for (std::size_t i = 0; i < n; ++i)
      values[i] = texts_->texts[i].missing() ? (missing++)->second
                                              : Value::str(Text(host_text_view(texts_->texts[i], scratch)));
    data_ = values.release();
    owns_ = true;
    packed_flag_.store(false, std::memory_order_release);
    return;
  }
  if (pieces_) {
    for (std::size_t i = 0; i < n; ++i) values[i] = Value::array(pieces_->element(i));
    data_ = values.release();
    owns_ = true;
    // A view made by PieceArrays::view holds its own reference to the store, so it stays readable
    // after this reset.
    pieces_.reset();
    packed_flag_.store(false, std::memory_order_release);
    return;
  }
  const Packed& p = *packed_;
  read_packed(p, [&](const auto& column) {
    for (std::size_t i = 0; i < n; ++i)
      if (p.none[i] == 0) values[i] = p.numpy ? numpy_value(column.at(i)) : host_value(column.at(i));
  });
  data_ = values.release();
  owns_ = true;
  packed_.reset();
  packed_flag_.store(false, std::memory_order_release);
}

void Buffer::charge_widening() {
  // Charges the size of a float64 copy of every element, count_ times 8 bytes, only while nothing
  // has been charged yet.
  if (widened_on_entry() && widening_.bytes() == 0) widening_.add(count_ * static_cast<std::int64_t>(sizeof(double)));
}

// Unpacking and widening come first, and each leaves owned memory. A buffer still borrowed
// copy-on-write is then copied into claim memory of at least one element, and writes go to the
// copy from then on.
void Buffer::make_writable() {
  if (type_.dtype == DType::Object && packed_flag_.load(std::memory_order_acquire)) unpack();
  if (narrow_stored_.load(std::memory_order_acquire)) widen();  // memory of its own
  if (!copy_on_write_) return;
  const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(count_, 1)) * element_size(type_);
  void* own = allocate_elements(bytes);
  if (type_.dtype == DType::Bool) {
    const auto* from = static_cast<const std::uint8_t*>(data_);
    auto* to = static_cast<std::uint8_t*>(own);
    for (std::int64_t k = 0; k < count_; ++k) to[k] = truth_of(from[k]);  // bools copied as read
  } else {
    std::memcpy(own, data_, static_cast<std::size_t>(count_) * element_size(type_));
  }
  data_ = own;
  owns_ = true;
  copy_on_write_ = false;
  // owner_ stays: a view handed out earlier may still point at the old memory.
}

Buffer::~Buffer() {
  // Object storage was made with new Value[] (in allocate or unpack) and is deleted as such; other
  // owned storage came from claim memory.
  if (!owns_) return;
  if (type_.dtype == DType::Object)
    delete[] static_cast<Value*>(data_);
  else
    claim::release(data_);
}

// ---- Array: construction ----------------------------------------------------

void Array::too_many_dimensions(int ndim) {
  throw Error(ErrorKind::Value, "maximum supported dimension for an ndarray is currently " + std::to_string(kMaxDims) +
                                    ", found " + std::to_string(ndim));
}

// The default array is an empty float64 vector, shape (0,).
Array::Array() : buffer_(Buffer::allocate(ElementType::float64(), 0)), shape_(Shape::vector(0)) {}

Array Array::zeros(ElementType type, Shape shape) {
  Strides st = contiguous_strides(shape);
  auto buffer = Buffer::allocate(type, shape.size());
  return Array(std::move(buffer), std::move(shape), std::move(st), 0);
}

Array Array::empty(ElementType type, Shape shape) {
  // Other element types stay uninitialised, as in unset.
  Array a = unset(type, shape);
  // Text elements are NUL-padded: a shorter text written later stays itself.
  if (type.dtype == DType::Str)
    std::memset(a.buffer_->mutable_data(), 0,
                element_size(a.type()) * static_cast<std::size_t>(std::max<std::int64_t>(a.buffer_->count(), 1)));
  return a;
}

// Elements are left as allocated, without zeroing; each must be written before it is read.
Array Array::unset(ElementType type, Shape shape) {
  Strides st = contiguous_strides(shape);
  auto buffer = Buffer::allocate(type, shape.size(), false);
  return Array(std::move(buffer), std::move(shape), std::move(st), 0);
}

Array Array::view(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, std::int64_t offset) {
  return Array(std::move(buffer), std::move(shape), std::move(strides), offset);
}

Array Array::packed_objects(Array numbers, std::vector<std::uint8_t> none, bool numpy) {
  // The packed buffer keeps the numbers array's buffer, and the result takes that array's shape
  // and strides.
  auto buffer = Buffer::packed_objects({numbers.buffer_, std::move(none), numpy});
  return Array(std::move(buffer), std::move(numbers.shape_), std::move(numbers.strides_), 0);
}

Array Array::of_host_texts(std::shared_ptr<const HostTexts> texts, Shape shape) {
  Strides st = contiguous_strides(shape);
  return Array(Buffer::host_texts(std::move(texts)), std::move(shape), std::move(st), 0);
}

Array Array::of_piece_arrays(std::shared_ptr<const PieceArrays> pieces) {
  const auto n = static_cast<std::int64_t>(pieces->size());
  return Array(Buffer::piece_arrays(std::move(pieces)), Shape::vector(n), Strides{1}, 0);
}

Array Array::of_host_objects(std::shared_ptr<const HostObjects> objects, Shape shape) {
  Strides st = contiguous_strides(shape);
  return Array(Buffer::host_objects(std::move(objects)), std::move(shape), std::move(st), 0);
}

Array Array::of_bools(std::initializer_list<bool> v) {
  Array a = zeros(ElementType::boolean(), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::int64_t i = 0;
  for (bool b : v) a.mutable_data<std::uint8_t>()[i++] = b ? 1 : 0;
  return a;
}

Array Array::of_int64(std::initializer_list<std::int64_t> v) {
  Array a = zeros(ElementType::int64(), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::copy(v.begin(), v.end(), a.mutable_data<std::int64_t>());
  return a;
}

Array Array::of_float64(std::initializer_list<double> v) {
  Array a = zeros(ElementType::float64(), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::copy(v.begin(), v.end(), a.mutable_data<double>());
  return a;
}

Array Array::of_text(std::initializer_list<const char*> v) {
  // Width is the longest text in code points and at least 1: {"a", "abc"} makes a <U3 array.
  std::int32_t width = 1;
  for (const char* s : v) width = std::max(width, static_cast<std::int32_t>(utf8_to_text(s).size()));
  Array a = zeros(ElementType::str(width), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::int64_t i = 0;
  for (const char* s : v) a.set_item(i++, Value::str(utf8_to_text(s)));
  return a;
}

Array Array::of_objects(std::initializer_list<Value> v) {
  Array a = zeros(ElementType::object(), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::copy(v.begin(), v.end(), a.mutable_data<Value>());
  return a;
}

// ---- Array: element access --------------------------------------------------

bool Array::is_contiguous() const {
  const int nd = shape_.ndim();
  // A 1-D array of length 0 or 1 is contiguous whatever its stride.
  if (nd == 1) return strides_[0] == 1 || shape_.dims[0] <= 1;
  // numpy's C-contiguity: axes of length one may have any stride.
  std::int64_t step = 1;
  for (int d = nd - 1; d >= 0; --d) {
    const std::int64_t n = shape_.dims[d];
    // Any zero-length axis makes the array contiguous, since there are no elements to place. Shape
    // {3, 1, 4} with strides {4, 99, 1} passes: axis 2 steps 1, axis 1 is skipped, and axis 0
    // steps 4.
    if (n == 0) return true;
    if (n != 1) {
      if (strides_[d] != step) return false;
      step *= n;
    }
  }
  return true;
}

// Maps a row-major flat index to an element position in the buffer, peeling off the last axis
// first. For a transposed 2x3 array (shape {3, 2}, strides {1, 3}), flat 3 gives 1 * 3 from axis 1
// plus 1 * 1 from axis 0, position 4. A 0-d array always gives offset_.
std::int64_t Array::position(std::int64_t flat) const {
  const int nd = shape_.ndim();
  if (nd == 1) return offset_ + flat * strides_[0];
  std::int64_t pos = offset_;
  for (int d = nd - 1; d > 0; --d) {
    const std::int64_t n = shape_.dims[d];
    pos += (flat % n) * strides_[d];
    flat /= n;
  }
  return nd == 0 ? pos : pos + flat * strides_[0];
}

Text Array::text_at(std::int64_t pos) const {
  std::size_t width = static_cast<std::size_t>(type().width);
  // Positions count elements, and each text element spans `width` code points, so the element
  // starts at pos * width.
  return padded_copy(data<char32_t>() + static_cast<std::size_t>(pos) * width, width);
}

// Typed elements come back as numpy scalars; an object element is the stored Value itself.
Value Array::item(std::int64_t flat) const {
  std::int64_t pos = position(flat);
  switch (dtype()) {
    case DType::Bool:
      return Value::np_bool(data<std::uint8_t>()[pos] != 0);
    case DType::Int64:
      return Value::np_int64(data<std::int64_t>()[pos]);
    case DType::UInt64:
      return Value::np_uint64(data<std::uint64_t>()[pos]);
    case DType::Float64:
      return Value::np_float64(data<double>()[pos]);
    case DType::Str:
      return Value::np_str(text_at(pos));
    case DType::Object:
      return data<Value>()[pos];
  }
  return Value();
}

namespace {

std::int64_t normalise_index(std::int64_t i, std::int64_t n, int axis) {
  // A negative index counts from the end. With n 5, -1 gives 4, while -6 gives -1 and raises with
  // the index shown as given.
  std::int64_t j = i < 0 ? i + n : i;
  if (j < 0 || j >= n)
    throw Error(ErrorKind::Index, "index " + std::to_string(i) + " is out of bounds for axis " +
                                      std::to_string(axis) + " with size " + std::to_string(n));
  return j;
}

}  // namespace

Array Array::row(std::int64_t i) const {
  std::int64_t r = normalise_index(i, shape_.dims[0], 0);
  // The row shares the buffer: it drops the first axis and starts r strides further in.
  return view(buffer_, Shape(shape_.dims.tail(1)), strides_.tail(1), offset_ + r * strides_[0]);
}

Value Array::at(std::int64_t i) const {
  // With two or more axes, an element is a row view wrapped as a value.
  if (shape_.ndim() >= 2) return Value::array(row(i));
  const std::int64_t k = normalise_index(i, shape_.dims[0], 0);
  // One element of host texts read where it lies, without a value made for
  // every element (loops over all elements use item, which makes them once).
  if (dtype() == DType::Object) {
    // When the host hook gives no value for this one object, the texts, pieces and finally item
    // are tried in turn.
    if (const std::shared_ptr<const HostObjects> objects = buffer_->host_objects())
      if (std::optional<Value> alone = host_objects_hooks().value(*objects, static_cast<std::size_t>(position(k))))
        return *std::move(alone);
    if (const std::shared_ptr<const HostTexts> texts = buffer_->host_texts(Buffer::Missing::Read))
      return host_text_value(*texts, static_cast<std::size_t>(position(k)));
    // One piece array made on its own: a reader that takes each element in
    // turn (at, first, last over a split) holds one at a time, not all.
    if (const std::shared_ptr<const PieceArrays> pieces = buffer_->piece_arrays())
      return Value::array(pieces->element(static_cast<std::size_t>(position(k))));
  }
  return item(k);
}

// The buffer's narrow type is passed, so values are checked or wrapped for the storage the caller
// gave.
Value Array::assignment_cast(const Value& v) const { return cast_for_assignment(v, type(), buffer_->narrow()); }

Value Array::assigned_item(const Array& values, std::int64_t flat) const {
  // A typed source element going into an object array is converted by to_host instead of the
  // assignment cast.
  if (dtype() == DType::Object && values.dtype() != DType::Object) return to_host(values.item(flat));
  return assignment_cast(values.item(flat));
}

void Array::set_item(std::int64_t flat, const Value& v) { store_cast(flat, assignment_cast(v)); }

// `c` must already be cast for this array. A text longer than the width would run past its
// element, which the Str cast prevents by truncating.
void Array::store_cast(std::int64_t flat, const Value& c) {
  std::int64_t pos = position(flat);
  switch (dtype()) {
    case DType::Bool:
      mutable_data<std::uint8_t>()[pos] = c.as_bool() ? 1 : 0;
      break;
    case DType::Int64:
      mutable_data<std::int64_t>()[pos] = c.as_int64();
      break;
    case DType::UInt64:
      mutable_data<std::uint64_t>()[pos] = c.as_uint64();
      break;
    case DType::Float64:
      mutable_data<double>()[pos] = c.as_double();
      break;
    case DType::Str: {
      std::size_t width = static_cast<std::size_t>(type().width);
      char32_t* p = mutable_data<char32_t>() + static_cast<std::size_t>(pos) * width;
      const Text& t = c.as_text();
      // The text is copied and the rest of the element is NUL-filled, so a shorter text leaves
      // nothing of the old one.
      std::fill(std::copy(t.begin(), t.end(), p), p + width, U'\0');
      break;
    }
    case DType::Object:
      mutable_data<Value>()[pos] = c;
      break;
  }
}

// ---- Array: views and copies ------------------------------------------------

Array Array::slice(std::int64_t start, std::int64_t stop, std::int64_t step) const {
  // The count is the span divided by the step, rounded up. Start 1, stop 7, step 2 gives 3
  // elements (1, 3, 5), and start 4, stop -1, step -1 gives 5 (4 down to 0). Start and stop are
  // not clamped here, and only the first axis changes.
  std::int64_t n = 0;
  if (step > 0 && stop > start) n = (stop - start + step - 1) / step;
  if (step < 0 && stop < start) n = (start - stop - step - 1) / (-step);
  Shape s = shape_;
  s.dims[0] = n;
  Strides st = strides_;
  st[0] = strides_[0] * step;
  // An empty slice keeps the old offset.
  return view(buffer_, std::move(s), std::move(st), n > 0 ? offset_ + start * strides_[0] : offset_);
}

Array Array::flip() const {
  std::int64_t n = shape_.dims[0];
  if (n == 0) return *this;
  // Here stop -1 means one before index 0, not the last element, since slice does not normalise
  // negative indices.
  return slice(n - 1, -1, -1);
}

// Reverses the axis order of shape and strides without copying: a contiguous 2x3 array becomes
// shape {3, 2} with strides {1, 3}.
Array Array::transpose() const {
  const int nd = shape_.ndim();
  if (nd < 2) return *this;
  Shape s{Extents(nd)};
  Strides st(nd);
  for (int d = 0; d < nd; ++d) {
    s.dims[d] = shape_.dims[nd - 1 - d];
    st[d] = strides_[nd - 1 - d];
  }
  return view(buffer_, std::move(s), std::move(st), offset_);
}

Array Array::copy() const { return astype(type()); }

// Takes the cheapest route that applies. Narrow caller numbers widen straight into a same-type
// copy, and a contiguous same-type array is copied in one block (bools rewritten to 0 and 1). A
// strided same-type array moves raw elements one by one. A change of type converts each element
// through set_item, so it raises the assignment cast's errors.
Array Array::astype(ElementType t) const {
  std::int64_t n = size();
  const Buffer::Stored stored = buffer_->stored();
  if (t == type() && stored.type != Narrow::None) {
    // A caller's narrow numbers widen straight into the copy.
    Array out = empty(t, shape_);
    const Positions position(*this);
    with_stored_type(stored.type, [&]<class T>(std::type_identity<T>) {
      const T* from = static_cast<const T*>(stored.data);
      auto widen = [&]<class W>(W* to) {
        // Reads the caller's narrow storage at each element's position and writes the copy in flat
        // order.
        for (std::int64_t k = 0; k < n; ++k) to[k] = static_cast<W>(from[position(k)]);
      };
      if (t.dtype == DType::Float64) widen(out.mutable_data<double>());
      else widen(out.mutable_data<std::int64_t>());
    });
    return out;
  }
  if (t == type() && dtype() == DType::Bool && is_contiguous()) {
    // Bools copied as read: the copy's are 0 and 1.
    Array out = empty(t, shape_);
    // Contiguous means the elements lie one after another from offset_, so k can index from there
    // directly.
    const std::uint8_t* from = data<std::uint8_t>() + offset_;
    std::uint8_t* to = out.mutable_data<std::uint8_t>();
    for (std::int64_t k = 0; k < n; ++k) to[k] = truth_of(from[k]);
    return out;
  }
  if (t == type() && dtype() != DType::Object && is_contiguous()) {
    Array out = empty(t, shape_);
    const std::size_t bytes = element_size(t) * static_cast<std::size_t>(n);
    if (bytes != 0) {
      std::memcpy(out.buffer_->mutable_data(),
                  static_cast<const char*>(buffer_->data()) + element_size(t) * static_cast<std::size_t>(offset_),
                  bytes);
    }
    return out;
  }
  Array out = zeros(t, shape_);
  if (t == type()) {
    // Same element type: move raw elements, no value round trip. Pointers
    // are taken once, and a view of one axis (a caller's strided or flipped
    // array) steps by its stride.
    const Positions position(*this);
    auto move = [&](auto* to, const auto* from, std::size_t width) {
      for (std::int64_t k = 0; k < n; ++k) {
        const auto p = static_cast<std::size_t>(position(k));
        const auto q = static_cast<std::size_t>(k);
        // Text elements move their whole width of code points; other types move one element
        // through element_read.
        if (width == 1) to[q] = element_read(from[p]);
        else std::copy_n(from + p * width, width, to + q * width);
      }
    };
    switch (dtype()) {
      case DType::Bool: move(out.mutable_data<std::uint8_t>(), data<std::uint8_t>(), 1); break;
      case DType::Int64: move(out.mutable_data<std::int64_t>(), data<std::int64_t>(), 1); break;
      case DType::UInt64: move(out.mutable_data<std::uint64_t>(), data<std::uint64_t>(), 1); break;
      case DType::Float64: move(out.mutable_data<double>(), data<double>(), 1); break;
      case DType::Str:
        move(out.mutable_data<char32_t>(), data<char32_t>(), static_cast<std::size_t>(t.width));
        break;
      case DType::Object: move(out.mutable_data<Value>(), data<Value>(), 1); break;
    }
    return out;
  }
  for (std::int64_t k = 0; k < n; ++k) out.set_item(k, item(k));
  return out;
}

Array Array::reshape(const Shape& s) const {
  // Only the element count must match: size 6 reshapes to {2, 3} or {3, 2}, but not to {4}.
  if (s.size() != size())
    throw Error(ErrorKind::Value, "cannot reshape array of size " + std::to_string(size()) +
                                      " into shape " + shape_text(s));
  // A non-contiguous array is copied first, so the reshaped view can lay contiguous strides over
  // its buffer from the same offset.
  Array base = is_contiguous() ? *this : copy();
  return view(base.buffer_, s, contiguous_strides(s), base.offset_);
}

// Only a one-element array has a truth value, and it is that element's.
bool Array::truth() const {
  std::int64_t n = size();
  if (n == 0)
    throw Error(ErrorKind::Value,
                "The truth value of an empty array is ambiguous. Use `array.size > 0` to check that an array is not empty.");
  if (n > 1)
    throw Error(ErrorKind::Value,
                "The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()");
  return item(0).truth();
}

// ---- Assignment casting -----------------------------------------------------

namespace {

std::int64_t int_from_double(double f) {
  if (std::isnan(f)) throw Error(ErrorKind::Value, "cannot convert float NaN to integer");
  if (std::isinf(f)) throw Error(ErrorKind::Overflow, "cannot convert float infinity to integer");
  // Truncates toward zero, so -2.7 gives -2; 2**63 itself is refused, while -2**63 fits.
  double t = std::trunc(f);
  // [-2**63, 2**63) are the doubles that fit; beyond that Python's int() is
  // exact but the C long conversion fails.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
    throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
  return static_cast<std::int64_t>(t);
}

// Python's repr of a text the int() or float() conversion refuses: a numpy
// text shows as numpy 2 writes it, without its trailing NULs.
std::string literal_repr(const Value& v) { return text_to_utf8(repr(v)); }

[[noreturn]] void sequence_error() {
  throw Error(ErrorKind::Value, "setting an array element with a sequence.");
}

}  // namespace

namespace {

struct IntRange {
  std::int64_t low;
  std::int64_t high;
  const char* name;
};

// The bounds of each narrow integer storage; any other value checks against int64.
IntRange int_range(Narrow narrow) {
  switch (narrow) {
    case Narrow::Int8: return {INT8_MIN, INT8_MAX, "int8"};
    case Narrow::Int16: return {INT16_MIN, INT16_MAX, "int16"};
    case Narrow::Int32: return {INT32_MIN, INT32_MAX, "int32"};
    case Narrow::UInt8: return {0, UINT8_MAX, "uint8"};
    case Narrow::UInt16: return {0, UINT16_MAX, "uint16"};
    case Narrow::UInt32: return {0, UINT32_MAX, "uint32"};
    default: return {INT64_MIN, INT64_MAX, "int64"};
  }
}

// numpy's unsafe integer cast: the low bits, read back with the type's sign.
std::int64_t wrap(std::int64_t x, Narrow narrow) {
  // Keeps the low bits: 300 into Int8 gives 44 (300 - 256), and -1 into UInt8 gives 255.
  const auto bits = static_cast<std::uint64_t>(x);
  switch (narrow) {
    case Narrow::Int8: return static_cast<std::int8_t>(bits);
    case Narrow::Int16: return static_cast<std::int16_t>(bits);
    case Narrow::Int32: return static_cast<std::int32_t>(bits);
    case Narrow::UInt8: return static_cast<std::uint8_t>(bits);
    case Narrow::UInt16: return static_cast<std::uint16_t>(bits);
    case Narrow::UInt32: return static_cast<std::uint32_t>(bits);
    default: return x;
  }
}

// A host number is range-checked as numpy 2 checks Python integers; a numpy
// value (an element of a value array included) is cast unsafely and wraps.
Value narrow_int(const Value& v, const Value& cast, Narrow narrow) {
  const std::int64_t x = cast.as_int64();
  // x is the int64 cast already made, returned unchanged when it fits. For int8 storage,
  // np.int64(300) becomes 44, while the host integer 300 raises "Python integer 300 out of bounds
  // for int8".
  if (v.is(Kind::NpInt64) || v.is(Kind::NpUInt64) || v.is(Kind::NpFloat64) || v.is(Kind::NpBool)) {
    return x == wrap(x, narrow) ? cast : Value::np_int64(wrap(x, narrow));
  }
  const IntRange range = int_range(narrow);
  if (x < range.low || x > range.high)
    throw Error(ErrorKind::Overflow, "Python integer " + std::to_string(x) + " out of bounds for " + range.name);
  return cast;
}

Value narrow_float(const Value& cast, Narrow narrow) {
  const double d = cast.as_double();
  // The value is rounded through the narrow float type and kept as float64, so the result is what
  // the storage will hold. Float16 is handled only where the compiler has _Float16; otherwise the
  // cast passes unchanged.
  if (narrow == Narrow::Float32) return Value::np_float64(static_cast<double>(static_cast<float>(d)));
#if defined(__FLT16_MAX__)
  if (narrow == Narrow::Float16) return Value::np_float64(static_cast<double>(static_cast<_Float16>(d)));
#endif
  return cast;
}

Value cast_for_element_type(const Value& v, ElementType type);

Value uint64_of_int(const BigInt& i) { return Value::np_uint64(host_int_as_uint64(i)); }

// numpy casts a numpy value into uint64 unsafely, so a negative one wraps
// past 2**63; the engine refuses the wrap, as its integer rule says.
[[noreturn]] void uint64_wraps(const std::string& shown) {
  throw Error(ErrorKind::Overflow, "cannot store " + shown + " in a uint64 array: numpy's cast would wrap it");
}

// Non-negative host ints become np_uint64 directly, and negative or big ones go to
// host_int_as_uint64. Numpy values that would wrap, a negative np.int64 or an np.float64 outside
// [0, 2**64), are refused. Host floats are truncated and passed on as big integers, and text is
// parsed as a Python int.
Value uint64_for_assignment(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::NpBool:
      return Value::np_uint64(v.as_bool() ? 1 : 0);
    case Kind::Int:
      if (!v.is_big_int() && v.as_int64() >= 0) return Value::np_uint64(static_cast<std::uint64_t>(v.as_int64()));
      return uint64_of_int(v.as_big_int());
    case Kind::NpInt64:
      if (v.as_int64() < 0) uint64_wraps(std::to_string(v.as_int64()));
      return Value::np_uint64(static_cast<std::uint64_t>(v.as_int64()));
    case Kind::NpUInt64:
      return v;
    case Kind::Float:
    case Kind::NpFloat64: {
      const double f = v.as_double();
      if (std::isnan(f)) throw Error(ErrorKind::Value, "cannot convert float NaN to integer");
      if (std::isinf(f)) throw Error(ErrorKind::Overflow, "cannot convert float infinity to integer");
      const double t = std::trunc(f);
      if (v.is(Kind::NpFloat64) && (t < 0.0 || t >= 18446744073709551616.0)) uint64_wraps(float_repr(f));
      return uint64_of_int(BigInt::from_double(t));
    }
    case Kind::Str:
    case Kind::NpStr: {
      auto parsed = parse_python_int(v.as_text());
      if (!parsed) throw Error(ErrorKind::Value, "invalid literal for int() with base 10: " + literal_repr(v));
      return uint64_of_int(*parsed);
    }
    case Kind::Array:
      sequence_error();
    default:
      throw Error(ErrorKind::Type,
                  "int() argument must be a string, a bytes-like object or a real number, not '" + type_name(v) + "'");
  }
}

}  // namespace

Value cast_for_assignment(const Value& v, ElementType type, Narrow narrow) {
  // Without narrow storage the element type's cast is final. With it, integers get the narrow
  // range check or wrap, and floats the narrow rounding, on top.
  if (narrow == Narrow::None) return cast_for_element_type(v, type);
  Value cast = cast_for_element_type(v, type);
  if (type.dtype == DType::Int64) return narrow_int(v, cast, narrow);
  if (type.dtype == DType::Float64) return narrow_float(cast, narrow);
  return cast;
}

namespace {

// Casts one value to an element type as numpy's assignment does, with Python's int() and float()
// rules and messages for texts and floats.
Value cast_for_element_type(const Value& v, ElementType type) {
  // numpy stores a caller's np.str_ into a typed array through its own cast
  // (as a masked write does), which drops trailing NULs: np.str_("\0") stores
  // False, np.str_("1\0") 1.
  if (v.is(Kind::NpStr) && type.dtype != DType::Object && numpy_text(v.as_text()).size() != v.as_text().size())
    return cast_for_element_type(Value::np_str(v.as_text()), type);
  switch (type.dtype) {
    case DType::Object:
      return v;
    case DType::Bool:
      // A one-element array is accepted and stored as its truth value; empty or longer ones raise
      // the sequence error.
      if (v.is_array() && v.as_array().size() != 1) sequence_error();
      return Value::np_bool(v.truth());
    case DType::Int64:
      switch (v.kind()) {
        case Kind::Bool:
        case Kind::NpBool:
          return Value::np_int64(v.as_bool() ? 1 : 0);
        case Kind::Int:
          if (v.is_big_int()) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
          return Value::np_int64(v.as_int64());
        case Kind::NpInt64:
          return v;
        case Kind::NpUInt64:
          // numpy reads it as a Python int here, and refuses what int64 cannot hold.
          if (v.as_uint64() > static_cast<std::uint64_t>(INT64_MAX))
            throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
          return Value::np_int64(static_cast<std::int64_t>(v.as_uint64()));
        case Kind::Float:
        case Kind::NpFloat64:
          return Value::np_int64(int_from_double(v.as_double()));
        case Kind::Str:
        case Kind::NpStr: {
          auto parsed = parse_python_int(v.as_text());
          if (!parsed)
            throw Error(ErrorKind::Value, "invalid literal for int() with base 10: " + literal_repr(v));
          if (!parsed->fits_int64()) throw Error(ErrorKind::Overflow, "Python int too large to convert to C long");
          return Value::np_int64(parsed->to_int64());
        }
        case Kind::Array:
          sequence_error();
        default:
          throw Error(ErrorKind::Type,
                      "int() argument must be a string, a bytes-like object or a real number, not '" + type_name(v) + "'");
      }
    case DType::UInt64:
      return uint64_for_assignment(v);
    case DType::Float64:
      switch (v.kind()) {
        case Kind::None:
          // None is stored as NaN in a float array.
          return Value::np_float64(std::numeric_limits<double>::quiet_NaN());
        case Kind::Bool:
        case Kind::NpBool:
          return Value::np_float64(v.as_bool() ? 1.0 : 0.0);
        case Kind::Int: {
          if (!v.is_big_int()) return Value::np_float64(static_cast<double>(v.as_int64()));
          auto d = v.as_big_int().to_double();
          // A big integer that to_double cannot convert raises OverflowError.
          if (!d) throw Error(ErrorKind::Overflow, "int too large to convert to float");
          return Value::np_float64(*d);
        }
        case Kind::NpInt64:
          return Value::np_float64(static_cast<double>(v.as_int64()));
        case Kind::NpUInt64:
          return Value::np_float64(static_cast<double>(v.as_uint64()));
        case Kind::Float:
          return Value::np_float64(v.as_double());
        case Kind::NpFloat64:
          return v;
        case Kind::Str:
        case Kind::NpStr: {
          auto parsed = parse_python_float(v.as_text());
          if (!parsed)
            throw Error(ErrorKind::Value, "could not convert string to float: " + literal_repr(v));
          return Value::np_float64(*parsed);
        }
        case Kind::Array:
          sequence_error();
        default:
          if (v.is(Kind::Object) && v.as_object().is_sequence()) sequence_error();
          throw Error(ErrorKind::Type,
                      "float() argument must be a string or a real number, not '" + type_name(v) + "'");
      }
    case DType::Str: {
      // numpy's text for text elements has no full stop.
      if (v.is_array() || (v.is(Kind::Object) && v.as_object().is_sequence()))
        throw Error(ErrorKind::Value, "setting an array element with a sequence");
      Text t = str(v);
      // Text longer than the element width is cut to it: "abcd" into <U3 stores "abc".
      if (t.size() > static_cast<std::size_t>(type.width)) t.resize(static_cast<std::size_t>(type.width));
      // numpy strips trailing NULs from text elements; storing them changes nothing.
      while (!t.empty() && t.back() == U'\0') t.pop_back();
      return Value::np_str(std::move(t));
    }
  }
  return v;
}

}  // namespace

}  // namespace expr::value
