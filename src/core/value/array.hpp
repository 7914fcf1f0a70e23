#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/text.hpp"
#include "value/value.hpp"

namespace expr::value {

enum class DType : std::uint8_t { Bool, Int64, Float64, Str, Object };

// numpy's element type as far as the engine needs it: the kind plus, for
// fixed-width text `<U n`, the width n in code points.
struct ElementType {
  DType dtype = DType::Float64;
  std::int32_t width = 0;  // Str only

  static constexpr ElementType boolean() { return {DType::Bool, 0}; }
  static constexpr ElementType int64() { return {DType::Int64, 0}; }
  static constexpr ElementType float64() { return {DType::Float64, 0}; }
  static constexpr ElementType str(std::int32_t width) { return {DType::Str, width}; }
  static constexpr ElementType object() { return {DType::Object, 0}; }

  friend bool operator==(ElementType, ElementType) = default;
};

// numpy's name: "bool", "int64", "float64", "<U5", "object".
std::string element_type_name(ElementType t);

inline constexpr int kMaxDims = 2;

// A shape of zero (a scalar, in broadcasting), one or two dimensions.
struct Shape {
  int ndim = 1;
  std::array<std::int64_t, kMaxDims> dims{};

  static Shape scalar() { return Shape{0, {}}; }
  static Shape vector(std::int64_t n) { return Shape{1, {n, 0}}; }
  static Shape matrix(std::int64_t rows, std::int64_t cols) { return Shape{2, {rows, cols}}; }
  std::int64_t size() const;
  friend bool operator==(const Shape& a, const Shape& b);
};

// Elements stay in one contiguous allocation; views share it. Bool elements
// are one byte each, text elements `width` code points each, padded with NUL
// as numpy does (trailing NULs are not part of the value). A buffer may also
// borrow memory owned elsewhere (a caller's numpy array), kept alive by owner.
class Buffer {
 public:
  static std::shared_ptr<Buffer> allocate(ElementType type, std::int64_t count, bool zeroed = true);
  // copy_on_write: the memory is only read; the first write through any view
  // first moves the elements into memory of the buffer's own (make_writable).
  static std::shared_ptr<Buffer> borrow(ElementType type, void* data, std::int64_t count,
                                        std::shared_ptr<const void> owner, bool copy_on_write = false);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  ElementType type() const { return type_; }
  std::int64_t count() const { return count_; }
  void* data() const { return data_; }
  bool copy_on_write() const { return copy_on_write_; }
  // Ends a read-only borrow: every view of this buffer then sees the copy.
  void make_writable();

 private:
  Buffer() = default;
  ElementType type_;
  std::int64_t count_ = 0;
  void* data_ = nullptr;
  std::shared_ptr<const void> owner_;
  bool owns_ = false;
  bool copy_on_write_ = false;
};

// An n-dimensional view (n = 1 or 2) of a shared buffer: offset and strides
// count elements, so slices, rows, flips and broadcasts are views and writes
// through any holder are visible to all, as in numpy.
class Array {
 public:
  using Strides = std::array<std::int64_t, kMaxDims>;

  Array();  // numpy.array([]): empty float64
  // A new contiguous array; numbers zero, text empty, objects None.
  static Array zeros(ElementType type, Shape shape);
  // numpy.empty: a new contiguous array whose numbers are left unset, for
  // results that write every element (text stays empty, objects None).
  static Array empty(ElementType type, Shape shape);
  static Array view(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, std::int64_t offset);
  // Convenience constructors for tests and kernels.
  static Array of_bools(std::initializer_list<bool> v);
  static Array of_int64(std::initializer_list<std::int64_t> v);
  static Array of_float64(std::initializer_list<double> v);
  static Array of_text(std::initializer_list<const char*> v);  // width = longest (min 1)
  static Array of_objects(std::initializer_list<Value> v);

  ElementType type() const { return buffer_->type(); }
  DType dtype() const { return buffer_->type().dtype; }
  int ndim() const { return shape_.ndim; }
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
  std::int64_t position(std::int64_t i, std::int64_t j) const {
    return offset_ + i * strides_[0] + j * strides_[1];
  }
  // Typed base pointer of the buffer (T: std::uint8_t for bool, std::int64_t,
  // double, char32_t for text, Value for object); index it with position().
  template <class T>
  T* data() const {
    return static_cast<T*>(buffer_->data());
  }

  // The element at C-order index `flat`, as numpy hands it out: a numpy
  // scalar for typed arrays, the stored value for object arrays.
  Value item(std::int64_t flat) const;
  // Text element without trailing NULs.
  Text text_at(std::int64_t position) const;
  // numpy's a[i] along the first axis (negative i counts from the end): a
  // scalar for 1-D arrays, a row view for 2-D ones. IndexError when out of range.
  Value at(std::int64_t i) const;
  Array row(std::int64_t i) const;

  // Assignment into an element with numpy's casting of the value (float into
  // int truncates, text is cut to the width, None into float is NaN, ...).
  void set_item(std::int64_t flat, const Value& v);

  // Views along the first axis. slice takes normalised Python bounds (as
  // slice.indices gives them).
  Array slice(std::int64_t start, std::int64_t stop, std::int64_t step) const;
  Array flip() const;
  Array transpose() const;
  Array broadcast_to(const Shape& shape) const;  // see broadcast.cpp
  // A contiguous copy, optionally converted with numpy's unsafe astype.
  Array copy() const;
  Array astype(ElementType type) const;
  Array reshape(const Shape& shape) const;  // a copy unless contiguous

  // numpy's bool(array).
  bool truth() const;

 private:
  Array(std::shared_ptr<Buffer> buffer, Shape shape, Strides strides, std::int64_t offset)
      : buffer_(std::move(buffer)), shape_(shape), strides_(strides), offset_(offset) {}

  std::shared_ptr<Buffer> buffer_;
  Shape shape_;
  Strides strides_{1, 0};
  std::int64_t offset_ = 0;
};

// The length of the longest element of a text array, trailing NULs not
// counted (0 when empty).
std::int32_t longest_text(const Array& a);

// numpy's assignment cast of one value into an element type: what
// `arr[i] = v` stores, returned as a scalar of the array's kind (np.bool_,
// np.int64, np.float64, np.str_ cut to the width; any value for object).
// Raises the errors numpy raises (ValueError, TypeError, OverflowError).
Value cast_for_assignment(const Value& v, ElementType type);

}  // namespace expr::value
