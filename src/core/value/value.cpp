/*
 * Builds and reads formula values: each factory sets a kind tag, an immediate payload (b_, i_ or
 * f_) and, for heap-held kinds, the shared ptr_. The numpy factories first build the matching host
 * value and then only replace kind_ or narrow_, so their payload layout is the same. Keeping a
 * host origin swaps ptr_ for an aliasing pointer whose control block holds a HostOrigin, and
 * without_origin undoes that. Accessors check the kind before casting ptr_, and truth, to_host and
 * type_name each switch over every Kind.
 */
#include "value/value.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/compact_text.hpp"
#include "value/padded_text.hpp"

namespace expr::value {

// A value that fits takes the inline path with a null ptr_; otherwise ptr_ holds the BigInt, so a
// non-null ptr_ on an Int is what marks a big int to is_big_int, as_int64's check and truth.
Value Value::integer(const BigInt& i) {
  if (i.fits_int64()) return integer(i.to_int64());
  Value v;
  v.kind_ = Kind::Int;
  // The inline payload is zeroed so that it is always defined; every reader of a big int reads
  // ptr_ before i_.
  v.i_ = 0;
  v.ptr_ = std::make_shared<const BigInt>(i);
  return v;
}

Value Value::str(Text s) {
  Value v;
  v.kind_ = Kind::Str;
  v.ptr_ = std::make_shared<const Text>(std::move(s));
  return v;
}

Value Value::str(std::shared_ptr<const CompactText> s) {
  Value v;
  v.kind_ = Kind::Str;
  // compact_ tells as_text and compact_text to cast ptr_ to CompactText rather than Text.
  v.compact_ = true;
  v.ptr_ = std::move(s);
  return v;
}

// The buffer holds size << unit() bytes (five two-byte units take ten bytes) and is left
// uninitialised, so the caller must fill every unit. Code points above 0xFFFF are refused because
// units are at most two bytes wide.
CompactText::CompactText(std::size_t size, char32_t bits)
    : size_(size), bits_(bits), units_(std::make_unique_for_overwrite<unsigned char[]>(size << unit())) {
  if (bits >= 0x10000) throw std::logic_error("a compact text of four-byte code points");
}

const Text& CompactText::wide() const {
  // The widening runs once, even with concurrent readers; each later call returns the cached
  // wide_. Each unit is copied as one code point.
  std::call_once(widened_, [this] {
    Text t(size_, U'\0');
    if (unit() == 0) std::copy_n(static_cast<const std::uint8_t*>(data()), size_, t.data());
    else std::copy_n(static_cast<const std::uint16_t*>(data()), size_, t.data());
    wide_ = std::move(t);
  });
  return wide_;
}

Value Value::np_bool(bool b) {
  Value v = boolean(b);
  v.kind_ = Kind::NpBool;
  return v;
}

Value Value::np_int64(std::int64_t i) {
  Value v = integer(i);
  v.kind_ = Kind::NpInt64;
  return v;
}

Value Value::np_int64(std::int64_t i, Narrow narrow) {
  // Only the six integer narrows are accepted; None and the float narrows reach the throw below.
  switch (narrow) {
    case Narrow::Int8:
    case Narrow::Int16:
    case Narrow::Int32:
    case Narrow::UInt8:
    case Narrow::UInt16:
    case Narrow::UInt32: {
      Value v = np_int64(i);
      v.narrow_ = narrow;
      return v;
    }
    case Narrow::None:
    case Narrow::Float16:
    case Narrow::Float32: break;
  }
  throw std::logic_error("an int scalar of no narrower int type");
}

Value Value::np_uint64(std::uint64_t i) {
  // The unsigned bits are kept in i_ through a cast, and as_uint64 casts them back, so 2^64-1 is
  // stored as -1. Truth still holds, because only zero maps to zero.
  Value v = integer(static_cast<std::int64_t>(i));
  v.kind_ = Kind::NpUInt64;
  return v;
}

Value Value::subclass_int(Value integer) {
  // Only an Int is accepted, whether inline or big; the flag travels with every copy.
  if (integer.kind_ != Kind::Int) throw std::logic_error("a subclass int of no int");
  integer.subclass_ = true;
  return integer;
}

Value Value::np_float64(double f) {
  Value v = real(f);
  v.kind_ = Kind::NpFloat64;
  return v;
}

Value Value::np_float64(double f, Narrow narrow) {
  if (narrow != Narrow::Float32 && narrow != Narrow::Float16) throw std::logic_error("a float scalar of no float type");
  Value v = np_float64(f);
  v.narrow_ = narrow;
  return v;
}

Value Value::np_str(Text s) {
  // The text is cut to the length numpy_text gives it, which drops trailing NULs: "ab" followed by
  // two NULs becomes "ab".
  s.resize(numpy_text(s).size());
  return np_str_whole(std::move(s));
}

Value Value::np_str_whole(Text s) {
  Value v = str(std::move(s));
  v.kind_ = Kind::NpStr;
  return v;
}

Value Value::date(Date d) {
  Value v;
  v.kind_ = Kind::Date;
  // A date, a date-time and a time all keep their single count in i_ and leave ptr_ null unless a
  // zone is added.
  v.i_ = d.days;
  return v;
}

Value Value::datetime(DateTime d) {
  Value v;
  v.kind_ = Kind::DateTime;
  v.i_ = d.micros;
  return v;
}

Value Value::datetime(DateTime d, std::shared_ptr<const ShownZone> zone) {
  Value v = datetime(d);
  // The zone takes ptr_, and shown_zone casts it back only for a DateTime, so a DateTime without a
  // zone reads as UTC.
  v.ptr_ = std::move(zone);
  return v;
}

const ShownZone* Value::shown_zone() const {
  return kind_ == Kind::DateTime ? static_cast<const ShownZone*>(ptr_.get()) : nullptr;
}

Value Value::time(TimeOfDay t) {
  Value v;
  v.kind_ = Kind::Time;
  v.i_ = t.micros;
  return v;
}

// Every optional hook defaults to "no answer" (nullopt or None), so a host object overrides only
// the hooks it can answer.
std::optional<Value> HostObject::operate(HostOperator, const Value&, const Value&) const { return std::nullopt; }
std::optional<bool> HostObject::compare(HostOperator op, const Value& left, const Value& right) const {
  // A comparison reuses operate and takes the truth of its result.
  std::optional<Value> answer = operate(op, left, right);
  if (!answer) return std::nullopt;
  return answer->truth();
}
Value HostObject::numeric_element() const { return Value::none(); }
std::optional<Value> HostObject::numeric_scalar() const { return std::nullopt; }
std::optional<bool> HostObject::contains(const Value&) const { return std::nullopt; }
std::optional<Value> HostObject::as_array() const { return std::nullopt; }
std::optional<Value> HostObject::as_argument() const { return std::nullopt; }
std::optional<Value> HostObject::set_lookup_key() const { return std::nullopt; }

Value Value::object(std::shared_ptr<const HostObject> o) {
  Value v;
  v.kind_ = Kind::Object;
  v.ptr_ = std::move(o);
  return v;
}

Value Value::array(Array a) {
  Value v;
  v.kind_ = Kind::Array;
  v.ptr_ = std::make_shared<const Array>(std::move(a));
  return v;
}

Value Value::with_origin(void* object, void (*release)(void*) noexcept) const {
  // Any earlier origin is stripped first, so each value holds at most one HostOrigin block and
  // never a nested one.
  Value v = without_origin();
  const void* payload = v.ptr_.get();
  // The block owns no pointer: its deleter lets the object go, and its
  // payload keeps the value's heap part; the value still points at that
  // part, so that every reader of ptr_ reads what it read before. Where
  // the block cannot be made, the deleter runs at once.
  std::shared_ptr<const void> block(nullptr, HostOrigin{object, release, v.ptr_});
  v.ptr_ = std::shared_ptr<const void>(std::move(block), payload);
  // origin_ is set only here, together with the HostOrigin block, so origin() and without_origin()
  // can rely on get_deleter finding one.
  v.origin_ = true;
  return v;
}

void* Value::origin() const noexcept {
  if (!origin_) return nullptr;
  return std::get_deleter<HostOrigin>(ptr_)->object;
}

Value Value::without_origin() const {
  Value v = *this;
  if (!origin_) return v;
  // The payload kept in the deleter is the original owner of the heap part; once no value shares
  // the block, the HostOrigin is destroyed and release is called on the object.
  v.ptr_ = std::get_deleter<HostOrigin>(ptr_)->payload;
  v.origin_ = false;
  return v;
}

BigInt Value::as_big_int() const {
  check_kind(kind_ == Kind::Int, "as_big_int");
  // A big int is copied out of ptr_, and a small one is rebuilt from i_.
  if (ptr_) return *static_cast<const BigInt*>(ptr_.get());
  return BigInt(i_);
}

const Text& Value::as_text() const {
  check_kind(kind_ == Kind::Str || kind_ == Kind::NpStr, "as_text");
  // A compact text is widened on its first read and kept, so the reference stays valid as long as
  // the value lives.
  if (compact_) return static_cast<const CompactText*>(ptr_.get())->wide();
  return *static_cast<const Text*>(ptr_.get());
}

const HostObject& Value::as_object() const {
  check_kind(kind_ == Kind::Object, "as_object");
  return *static_cast<const HostObject*>(ptr_.get());
}

const Array& Value::as_array() const {
  check_kind(kind_ == Kind::Array, "as_array");
  return *static_cast<const Array*>(ptr_.get());
}

void Value::wrong_kind(const char* accessor) const noexcept {
  // The kind is printed as its number, and the process then aborts; this function never returns.
  std::fprintf(stderr, "expr: Value::%s() read a value of kind %d\n", accessor, static_cast<int>(kind_));
  std::abort();
}

bool Value::truth() const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Bool:
    case Kind::NpBool:
      return b_;
    case Kind::Int:
      return ptr_ != nullptr || i_ != 0;  // a big int is never zero
    case Kind::NpInt64:
    case Kind::NpUInt64:
      return i_ != 0;
    case Kind::Float:
    case Kind::NpFloat64:
      return f_ != 0.0;  // NaN is true, as in Python
    case Kind::Str:
    case Kind::NpStr:
      return !as_text().empty();
    case Kind::Date:
    case Kind::DateTime:
    case Kind::Time:
      return true;  // date, datetime and time objects are always true in Python
    case Kind::Object:
      return as_object().truth();
    case Kind::Array:
      return as_array().truth();
  }
  // Reached only for a kind value outside the enumerators.
  return false;
}

Value to_host(const Value& v) {
  switch (v.kind()) {
    case Kind::NpBool:
      return Value::boolean(v.as_bool());
    case Kind::NpInt64:
      return Value::integer(v.as_int64());
    case Kind::NpUInt64:
      // Going through BigInt keeps values above the int64 maximum exact, and Value::integer drops
      // back to the inline form when the value fits.
      return Value::integer(BigInt::from_uint64(v.as_uint64()));
    case Kind::NpFloat64:
      return Value::real(v.as_double());
    case Kind::NpStr:
      // The text is copied as it stands, trailing NULs included.
      return Value::str(v.as_text());
    default:
      return v;
  }
}

std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
    case Kind::NpBool:  // numpy 2 names np.bool_ "bool" as well
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      return "str";
    case Kind::NpInt64:
      return "int64";
    case Kind::NpUInt64:
      return "uint64";
    case Kind::NpFloat64:
      return v.narrow() == Narrow::Float32 ? "float32" : v.narrow() == Narrow::Float16 ? "float16" : "float64";
    case Kind::NpStr:
      return "str_";
    case Kind::Date:
      return "Date";
    case Kind::DateTime:
      return "DateTime";
    case Kind::Time:
      return "time";
    case Kind::Object:
      // A host object supplies its own name, converted from Text to UTF-8.
      return text_to_utf8(v.as_object().type_name());
    case Kind::Array:
      return "ndarray";
  }
  return "object";
}

}  // namespace expr::value
