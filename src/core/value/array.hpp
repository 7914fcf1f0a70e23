#pragma once

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/claim.hpp"
#include "common/text.hpp"
#include "value/value.hpp"

namespace expr::value {

struct HostTexts;    // value/host_text.hpp
struct HostObjects;  // value/host_objects.hpp
struct PieceArrays;  // value/piece_arrays.hpp

// Asks for huge pages to back fresh memory of 4 MB or more, as numpy does
// with its data: a fresh 8 MB block then costs a handful of page faults
// instead of two thousand.
void advise_huge_pages(void* data, std::size_t bytes);

enum class DType : std::uint8_t { Bool, Int64, UInt64, Float64, Str, Object };

// numpy's element type as far as the engine needs it: the kind plus, for
// fixed-width text `<U n`, the width n in code points.
struct ElementType {
  DType dtype = DType::Float64;
  std::int32_t width = 0;  // Str only

  static constexpr ElementType boolean() { return {DType::Bool, 0}; }
  static constexpr ElementType int64() { return {DType::Int64, 0}; }
  static constexpr ElementType uint64() { return {DType::UInt64, 0}; }
  static constexpr ElementType float64() { return {DType::Float64, 0}; }
  static constexpr ElementType str(std::int32_t width) { return {DType::Str, width}; }
  static constexpr ElementType object() { return {DType::Object, 0}; }

  friend bool operator==(ElementType, ElementType) = default;
};

// numpy's name: "bool", "int64", "uint64", "float64", "<U5", "object".
std::string element_type_name(ElementType t);

// A bool element as numpy reads it: any byte but 0 is True. A caller's bool
// array may hold other bytes (np.frombuffer, a uint8 mask's .view(bool),
// ctypes, a memory map, a writer storing 255 while a formula runs), so every
// reader of bool storage takes each byte through this, as it reads it.
constexpr std::uint8_t truth_of(std::uint8_t byte) { return byte != 0; }
// An element of an array's own storage (data<T>(), T the element type's:
// never a caller's narrow uint8 numbers) as read: a bool's byte as its truth,
// every other type as it is. Copies made element by element write what they
// read; those that move whole blocks of bytes (tile, stacking) keep them, as
// numpy's do, for readers that read them alike.
template <class T>
constexpr T element_read(T x) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return truth_of(x);
  else return x;
}

// numpy's limit on the number of dimensions.
inline constexpr int kMaxDims = 64;

// A short vector of int64 (the extents or the strides of a shape): up to
// four inline, so the shapes of everyday arrays never touch the heap and a
// copy of a 1-D shape costs a few stores.
class Extents {
 public:
  static constexpr int kInline = 4;

  Extents() noexcept : inline_{} {}
  explicit Extents(int n) : n_(n), inline_{} {  // n zeros
    if (n_ > kInline) allocate_zeros();
  }
  Extents(std::initializer_list<std::int64_t> v) : Extents(static_cast<int>(v.size())) {
    std::int64_t* p = data();
    for (std::int64_t x : v) *p++ = x;
  }
  Extents(const Extents& o) : n_(o.n_) {
    if (n_ > kInline)
      copy_heap(o);
    else
      for (int i = 0; i < kInline; ++i) inline_[i] = o.inline_[i];
  }
  Extents(Extents&& o) noexcept : n_(o.n_) { take(o); }
  Extents& operator=(const Extents& o) {
    if (n_ <= kInline && o.n_ <= kInline) {
      n_ = o.n_;
      for (int i = 0; i < kInline; ++i) inline_[i] = o.inline_[i];
    } else if (this != &o) {
      *this = Extents(o);
    }
    return *this;
  }
  Extents& operator=(Extents&& o) noexcept {
    if (this != &o) {
      if (n_ > kInline) delete[] heap_;
      n_ = o.n_;
      take(o);
    }
    return *this;
  }
  ~Extents() {
    if (n_ > kInline) delete[] heap_;
  }

  int size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  std::int64_t* data() noexcept { return n_ > kInline ? heap_ : inline_; }
  const std::int64_t* data() const noexcept { return n_ > kInline ? heap_ : inline_; }
  template <class I>
  std::int64_t& operator[](I i) noexcept {
    return data()[static_cast<std::size_t>(i)];
  }
  template <class I>
  std::int64_t operator[](I i) const noexcept {
    return data()[static_cast<std::size_t>(i)];
  }
  const std::int64_t* begin() const noexcept { return data(); }
  const std::int64_t* end() const noexcept { return data() + n_; }
  std::int64_t back() const noexcept { return data()[n_ - 1]; }
  // The extents from axis `from` on.
  Extents tail(int from) const;
  // Keeps the first min(n, size) values; new ones are zero.
  void resize(int n);

  friend bool operator==(const Extents& a, const Extents& b) noexcept {
    if (a.n_ != b.n_) return false;
    for (int i = 0; i < a.n_; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  void allocate_zeros();
  void copy_heap(const Extents& o);
  // Takes o's values (n_ already set from o); o is left empty.
  void take(Extents& o) noexcept {
    if (n_ > kInline) {
      heap_ = o.heap_;
      o.n_ = 0;
      o.heap_ = nullptr;
    } else {
      for (int i = 0; i < kInline; ++i) inline_[i] = o.inline_[i];
    }
  }

  int n_ = 0;
  union {
    std::int64_t inline_[kInline];
    std::int64_t* heap_;
  };
};

// The shape of an array: zero dimensions (a scalar, in broadcasting) up to
// kMaxDims.
struct Shape {
  Extents dims{0};  // default: a 1-D array of no elements

  Shape() = default;
  explicit Shape(Extents d) : dims(std::move(d)) {}
  static Shape scalar() { return Shape(Extents()); }
  static Shape vector(std::int64_t n) { return Shape(Extents{n}); }
  static Shape matrix(std::int64_t rows, std::int64_t cols) { return Shape(Extents{rows, cols}); }
  int ndim() const noexcept { return dims.size(); }
  // Inline: loops over elements ask for it at every step.
  std::int64_t size() const {
    std::int64_t n = 1;
    for (std::int64_t d : dims) n *= d;
    return n;
  }
  friend bool operator==(const Shape& a, const Shape& b) { return a.dims == b.dims; }
};

// Strides in elements of a new C-ordered array of `shape`.
Extents contiguous_strides(const Shape& shape);

// Elements stay in one contiguous allocation; views share it. Bool elements
// are one byte each, text elements `width` code points each, padded with NUL
// as numpy does (trailing NULs are not part of the value). A buffer may also
// borrow memory owned elsewhere (a caller's numpy array), kept alive by owner.
class Buffer {
 public:
  // Object elements that are all None or host numbers of one kind, kept as
  // typed numbers until a reader asks for them as values: element p is None
  // where none[p] is set, else the host value of element p of `numbers`
  // (bool, int64, uint64 or float64, same count). A list result then goes
  // out straight from the numbers, without a value per element. `numbers`
  // may also be text elements (a text routine's results with None where its
  // input was None): element p is then the host str of text element p.
  // Every reader goes through read_packed (value/packed.hpp).
  struct Packed {
    std::shared_ptr<Buffer> numbers;
    std::vector<std::uint8_t> none;
    // The elements are numpy's scalars of the numbers' type, not the
    // host's values (per-element results gathered by numpy's array): only
    // the readers that hand them out as such see them packed
    // (numpy_scalars), every other reads their values.
    bool numpy = false;
  };

  // Not `zeroed`: numbers and text left unset (objects are always None).
  static std::shared_ptr<Buffer> allocate(ElementType type, std::int64_t count, bool zeroed = true);
  // copy_on_write: the memory is only read; the first write through any view
  // first moves the elements into memory of the buffer's own (make_writable).
  static std::shared_ptr<Buffer> borrow(ElementType type, void* data, std::int64_t count,
                                        std::shared_ptr<const void> owner, bool copy_on_write = false);
  // A caller's numbers of a narrower type (`stored`: int8 ... uint32, float32)
  // read where they lie, standing for int64 or float64 elements (`type`): a
  // reader that knows the narrow type reads them in place (stored()); any
  // other gets them widened, once, in memory of the buffer's own (data()).
  static std::shared_ptr<Buffer> borrow_narrow(ElementType type, Narrow stored, const void* data, std::int64_t count,
                                               std::shared_ptr<const void> owner);
  // An object buffer held packed (see Packed) until its values are read.
  static std::shared_ptr<Buffer> packed_objects(Packed packed);
  // An object buffer of host texts, one per element, read in place until a
  // reader asks for them as values (each then a host text of its own).
  static std::shared_ptr<Buffer> host_texts(std::shared_ptr<const HostTexts> texts);
  // An object buffer of host objects, read in place: their texts or values
  // are read from the host when a reader first asks for them.
  static std::shared_ptr<Buffer> host_objects(std::shared_ptr<const HostObjects> objects);
  // An object buffer of text arrays laid out in one store, each made an
  // array of its own when a reader first asks for them as values.
  static std::shared_ptr<Buffer> piece_arrays(std::shared_ptr<const PieceArrays> pieces);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

 private:
  // Only the factories above make buffers (make()).
  struct Made {
    explicit Made() = default;
  };

 public:
  explicit Buffer(Made) {}

  ElementType type() const { return type_; }
  std::int64_t count() const { return count_; }
  const void* data() const {
    if (type_.dtype == DType::Object) {
      if (packed_flag_.load(std::memory_order_acquire)) unpack();
    } else if (narrow_stored_.load(std::memory_order_acquire)) {
      widen();
    }
    return data_;
  }
  // Writers' access: a read-only borrow first moves into memory of its own.
  // Inline, as loops ask for it per element.
  void* mutable_data() {
    if (copy_on_write_ || (type_.dtype == DType::Object && packed_flag_.load(std::memory_order_acquire)) ||
        narrow_stored_.load(std::memory_order_acquire))
      make_writable();
    return data_;
  }
  // The caller's narrow numbers where they lie (their type, not None)
  // while nobody asked for them widened; else None: read data().
  struct Stored {
    Narrow type = Narrow::None;
    const void* data = nullptr;
  };
  Stored stored() const {
    if (narrow_stored_.load(std::memory_order_acquire)) return {narrow_, narrow_data_};
    return {};
  }
  bool copy_on_write() const { return copy_on_write_; }
  // Memory owned elsewhere (a caller's numpy array) that the buffer reads in
  // place; a caller's narrow numbers stay so once widened, as numpy's
  // conversion of them did.
  bool borrowed() const { return owner_ != nullptr && (!owns_ || narrow_data_ != nullptr); }
  // The caller's type the elements stand for: never the caller's memory
  // as the elements' own type.
  Narrow narrow() const { return narrow_; }
  void set_narrow(Narrow narrow) { narrow_ = narrow; }
  // A caller's column numpy widened on entry (float16, which no kernel
  // reads narrow) counts at the bytes it was passed in, as the narrow
  // types do: its widened copy is taken from the current claim, once the
  // caller's data is read, and given back when the buffer goes.
  bool widened_on_entry() const { return narrow_ == Narrow::Float16 && !narrow_stored_.load(std::memory_order_acquire); }
  void charge_widening();
  // Ends a read-only borrow: every view of this buffer then sees the copy.
  void make_writable();
  // The packed elements while nobody has read them as values, else null
  // (null too for numpy's scalars).
  std::shared_ptr<const Packed> packed() const;
  // The packed elements, numpy's scalars among them.
  std::shared_ptr<const Packed> packed_scalars() const;
  // The host texts while nobody has read them as values, else null; null
  // too where some elements are missing, unless the reader honours them
  // (HostText::missing).
  enum class Missing { Refused, Read };
  std::shared_ptr<const HostTexts> host_texts(Missing missing = Missing::Refused) const;
  // The host objects while nobody has read them as values, else null.
  std::shared_ptr<const HostObjects> host_objects() const;
  // The piece arrays while nobody has read them as values, else null.
  std::shared_ptr<const PieceArrays> piece_arrays() const;

 private:
  // A new buffer and the count of its holders in one allocation: a routine
  // that makes an array per element pays one block for both.
  static std::shared_ptr<Buffer> make() { return std::make_shared<Buffer>(Made{}); }
  // Writes the packed elements out as values (once; any thread may ask).
  void unpack() const;
  // Writes the narrow numbers out widened (once; any thread may ask).
  void widen() const;

  ElementType type_;
  std::int64_t count_ = 0;
  mutable void* data_ = nullptr;
  std::shared_ptr<const void> owner_;
  // The flags side by side: a buffer per element of a routine's result
  // (a split's pieces) pays no padding between them.
  mutable bool owns_ = false;
  bool copy_on_write_ = false;
  Narrow narrow_ = Narrow::None;
  mutable std::atomic<bool> packed_flag_{false};
  mutable std::atomic<bool> narrow_stored_{false};  // the elements are read at narrow_data_
  const void* narrow_data_ = nullptr;
  mutable bool texts_missing_ = false;  // texts_ has missing elements
  claim::Charge widening_;  // widened_on_entry()'s copy
  mutable std::atomic<bool> read_{false};  // of objects_, below
  mutable std::shared_ptr<const Packed> packed_;
  // Kept after unpacking: the owner's release may need the host, which a
  // thread holding the unpacking lock must not wait for.
  mutable std::shared_ptr<const HostTexts> texts_;
  // Host objects whose texts (once read_, texts_ or none) and values are
  // read from the host on first need.
  std::shared_ptr<const HostObjects> objects_;
  void read_texts() const;
  mutable std::shared_ptr<const PieceArrays> pieces_;
};

// An n-dimensional view of a shared buffer: offset and strides count
// elements, so slices, items, flips and broadcasts are views and writes
// through any holder are visible to all, as in numpy.
class Array {
 public:
  using Strides = Extents;

  Array();  // numpy.array([]): empty float64
  // A new contiguous array; numbers zero, text empty, objects None.
  static Array zeros(ElementType type, Shape shape);
  // numpy.empty: a new contiguous array whose numbers are left unset, for
  // results that write every element (text stays empty, objects None).
  static Array empty(ElementType type, Shape shape);
  // As empty, with text elements left unset too: for results that write
  // every element whole, padding included (copies of elements).
  static Array unset(ElementType type, Shape shape);
  static Array view(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, std::int64_t offset);
  // An object array of the host values of `numbers` (a new contiguous bool,
  // int64, uint64, float64 or text array, taken over) with None where `none`
  // is set, one flag per element in C order; held packed (Buffer::Packed).
  static Array packed_objects(Array numbers, std::vector<std::uint8_t> none, bool numpy = false);
  // A contiguous object array of `shape` over host texts (Buffer::host_texts).
  static Array of_host_texts(std::shared_ptr<const HostTexts> texts, Shape shape);
  // A contiguous object array of `shape` over host objects (Buffer::host_objects).
  static Array of_host_objects(std::shared_ptr<const HostObjects> objects, Shape shape);
  // A one-dimensional object array over piece arrays (Buffer::piece_arrays).
  static Array of_piece_arrays(std::shared_ptr<const PieceArrays> pieces);
  // Convenience constructors for tests and kernels.
  static Array of_bools(std::initializer_list<bool> v);
  static Array of_int64(std::initializer_list<std::int64_t> v);
  static Array of_float64(std::initializer_list<double> v);
  static Array of_text(std::initializer_list<const char*> v);  // width = longest (min 1)
  static Array of_objects(std::initializer_list<Value> v);

  ElementType type() const { return buffer_->type(); }
  DType dtype() const { return buffer_->type().dtype; }
  int ndim() const { return shape_.ndim(); }
  const Shape& shape() const { return shape_; }
  const Strides& strides() const { return strides_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t size() const { return shape_.size(); }
  std::int64_t length() const { return shape_.dims[0]; }  // first axis
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }
  bool is_contiguous() const;
  bool shares_buffer(const Array& other) const { return buffer_ == other.buffer_; }

  // Element position in the buffer (in elements) of the C-order index `flat`.
  std::int64_t position(std::int64_t flat) const;
  // Typed base pointer of the buffer (T: std::uint8_t for bool, std::int64_t,
  // std::uint64_t, double, char32_t for text, Value for object); index it
  // with position().
  // Readers use data(); code that writes into the elements asks for
  // mutable_data(), so a writer's signature shows it holds a mutable array.
  template <class T>
  const T* data() const {
    return static_cast<const T*>(buffer_->data());
  }
  template <class T>
  T* mutable_data() {
    return static_cast<T*>(buffer_->mutable_data());
  }

  // The element at C-order index `flat`, as numpy hands it out: a numpy
  // scalar for typed arrays, the stored value for object arrays.
  Value item(std::int64_t flat) const;
  // Text element without trailing NULs.
  Text text_at(std::int64_t position) const;
  // numpy's a[i] along the first axis (negative i counts from the end): a
  // scalar for 1-D arrays, a view of one dimension less otherwise.
  // IndexError when out of range.
  Value at(std::int64_t i) const;
  Array row(std::int64_t i) const;  // the view a[i] of an array of two or more dimensions

  // Assignment into an element with numpy's casting of the value (float into
  // int truncates, text is cut to the width, None into float is NaN, ...).
  void set_item(std::int64_t flat, const Value& v);
  // set_item of a value assignment_cast (or assigned_item) already gave.
  void store_cast(std::int64_t flat, const Value& cast);
  // What set_item stores for `v`, cast for the buffer's own type and the
  // narrower type it stands for: writers convert every value before the
  // first write, as numpy does.
  Value assignment_cast(const Value& v) const;
  // Element `flat` of a value array, cast as this array stores it: numpy
  // reads a typed value array into an object array as host values.
  Value assigned_item(const Array& values, std::int64_t flat) const;

  // Views along the first axis. slice takes normalised Python bounds (as
  // slice.indices gives them).
  Array slice(std::int64_t start, std::int64_t stop, std::int64_t step) const;
  Array flip() const;
  Array transpose() const;  // numpy's .T: axes reversed
  Array broadcast_to(const Shape& shape) const;  // see broadcast.cpp
  // A contiguous copy, optionally converted with numpy's unsafe astype.
  Array copy() const;
  Array astype(ElementType type) const;
  Array reshape(const Shape& shape) const;  // a copy unless contiguous

  // numpy's bool(array).
  bool truth() const;

 private:
  Array(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, std::int64_t offset)
      : buffer_(std::move(buffer)), shape_(std::move(shape)), strides_(std::move(strides)), offset_(offset) {
    if (shape_.ndim() > kMaxDims) too_many_dimensions(shape_.ndim());
  }
  // numpy's ValueError for a shape beyond kMaxDims: no array holds one.
  [[noreturn]] static void too_many_dimensions(int ndim);

  std::shared_ptr<Buffer> buffer_;
  Shape shape_;
  Strides strides_{1};
  std::int64_t offset_ = 0;
};

// Array::position for a loop over every element: one step from each
// element to the next where the layout has one (one axis, or contiguous),
// so the loop walks the shape only for other views. Valid while `a` lives.
class Positions {
 public:
  explicit Positions(const Array& a)
      : array_(&a), linear_(a.ndim() == 1 || a.is_contiguous()), first_(a.offset()),
        step_(a.ndim() == 1 ? a.strides()[0] : 1) {}
  std::int64_t operator()(std::int64_t flat) const { return linear_ ? first_ + flat * step_ : array_->position(flat); }

 private:
  const Array* array_;
  bool linear_;
  std::int64_t first_;
  std::int64_t step_;
};

// numpy's IndexError for `indexed` indices into an array of `ndim` dimensions.
[[noreturn]] void too_many_indices(int ndim, int indexed);

// The length of the longest element of a text array, trailing NULs not
// counted (0 when empty).
std::int32_t longest_text(const Array& a);

// numpy's assignment cast of one value into an element type: what
// `arr[i] = v` stores, returned as a scalar of the array's kind (np.bool_,
// np.int64, np.uint64, np.float64, np.str_ cut to the width; any value for
// object).
// Raises the errors numpy raises (ValueError, TypeError, OverflowError).
// `narrow` is the caller's type a widened buffer stands for: a host number
// out of its range raises numpy's OverflowError, a numpy value wraps as
// numpy's unsafe cast does, a float is rounded to float32 or float16.
Value cast_for_assignment(const Value& v, ElementType type, Narrow narrow = Narrow::None);

// f(std::type_identity<T>{}) for the C++ type T a caller's narrow numbers
// are stored as (Buffer::borrow_narrow); no other type is ever stored so.
template <class F>
decltype(auto) with_stored_type(Narrow stored, F&& f) {
  switch (stored) {
    case Narrow::Int8: return f(std::type_identity<std::int8_t>{});
    case Narrow::Int16: return f(std::type_identity<std::int16_t>{});
    case Narrow::Int32: return f(std::type_identity<std::int32_t>{});
    case Narrow::UInt8: return f(std::type_identity<std::uint8_t>{});
    case Narrow::UInt16: return f(std::type_identity<std::uint16_t>{});
    case Narrow::UInt32: return f(std::type_identity<std::uint32_t>{});
    case Narrow::Float32: return f(std::type_identity<float>{});
    case Narrow::None:
    case Narrow::Float16: break;
  }
  throw std::logic_error("numbers stored as a type the engine does not read in place");
}

}  // namespace expr::value
