#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "value/bigint.hpp"

namespace expr::value {

class Array;
class CompactText;
class Value;
struct ListItem;

// Dates, date-times and times of day as values hold them: one count each,
// all the value model needs to store, compare, hash and print them. The date
// component (platform/date.hpp) computes with its own platform::Date and
// platform::DateTime over the same counts (calendar arithmetic, parsing,
// formats, zones); conversions between the two copy the count,
// so this layer needs nothing of the platform's.
struct Date {
  std::int64_t days = 0;  // days since 1970-01-01
  friend bool operator==(Date, Date) = default;
};
struct DateTime {
  std::int64_t micros = 0;  // microseconds since 1970-01-01T00:00:00 UTC
  friend bool operator==(DateTime, DateTime) = default;
};
struct TimeOfDay {
  std::int64_t micros = 0;  // microseconds since midnight
  friend bool operator==(TimeOfDay, TimeOfDay) = default;
};

// The caller's numpy element type that a widened buffer or scalar stands for
// (int32 read as int64, float32 as float64): assignment into such a buffer
// casts as numpy casts into that type, so that what is stored is what the
// caller's array would hold; such a float scalar is written as its own type
// writes it.
enum class Narrow : std::uint8_t { None, Int8, Int16, Int32, UInt8, UInt16, UInt32, Float16, Float32 };

// Python's operators, as a host object may answer them itself.
enum class HostOperator : std::uint8_t {
  Add, Sub, Mul, TrueDiv, FloorDiv, Mod,  // left op right
  Eq, Ne, Le, Lt, Ge, Gt,                 // left op right
  Neg, Pos,                               // op left (right unused)
};

// A Python object the binding passed in, used by the core only through this
// interface. The binding implements it; the core never looks inside.
class HostObject {
 public:
  virtual ~HostObject() = default;
  // Python's own `left op right` (or `op left`), this object being one of
  // the operands; nullopt leaves the operator to the core's rules.
  virtual std::optional<Value> operate(HostOperator op, const Value& left, const Value& right) const;
  // The truth of Python's own `left op right` for a comparison (Eq to Gt),
  // as the host's sort asks it; nullopt as for operate.
  virtual std::optional<bool> compare(HostOperator op, const Value& left, const Value& right) const;
  // The host's own handle of the object, which HostObjectsHooks::less
  // compares (valid while this lives); null for an object of no host.
  virtual void* handle() const { return nullptr; }
  // Python's `item in self`; nullopt when the object cannot say.
  virtual std::optional<bool> contains(const Value& item) const;
  // numpy's array of this object where numpy reads it as one (a list or a
  // tuple); nullopt otherwise.
  virtual std::optional<Value> as_array() const;
  // A list or a tuple: what numpy refuses as one number or text element.
  virtual bool is_sequence() const { return false; }
  // A list's or a tuple's items as numpy's array constructor reads them
  // (nested lists and tuples as nested items) appended to `out`; false, and
  // nothing appended, for any other object.
  virtual bool array_items(std::vector<ListItem>& /*out*/) const { return false; }
  // What a library function receives for this object when Python calls it
  // directly (a list or a tuple as its items); nullopt: the object itself.
  virtual std::optional<Value> as_argument() const;
  // The key Python's set lookups try when this object's hash fails with a
  // TypeError: a set's frozenset, as `set.__contains__` retries. nullopt for
  // any other object, and for a set whose hash succeeds; any other failure
  // of the hash propagates.
  virtual std::optional<Value> set_lookup_key() const;
  // pandas' numeric reading (to_numeric, failures coerced) of this object
  // as an element of an object array: a float (a Decimal's), a text read
  // as a text element is (bytes), or None where it is no number. A failure
  // of the host's (the object's hash, its len()) propagates.
  virtual Value numeric_element() const;
  // The same reading of this object on its own: a float or a text read as
  // above, None for no number, the object itself where it stays as it is
  // (a number of a type of its own, a Fraction); nullopt for an object the
  // reading takes as no scalar, which it refuses.
  virtual std::optional<Value> numeric_scalar() const;
  virtual bool equals(const Value& other) const = 0;
  virtual std::int64_t hash() const = 0;
  virtual Text str() const = 0;
  // The text numpy's astype(str) makes of this object as an object array's
  // item where that is not its str(): bytes decoded as ASCII (b"12" is
  // "12"), a byte past ASCII raising the host's decoding error, as numpy's
  // cast does. nullopt: its str().
  virtual std::optional<Text> item_text() const { return std::nullopt; }
  // The width numpy's astype(str) gives this object's type as an object
  // array's item, where that is the type's own (a numpy complex number 64, a
  // duration 21) rather than its text's length. nullopt: its text's length.
  virtual std::optional<std::size_t> text_width() const { return std::nullopt; }
  virtual Text repr() const = 0;
  virtual bool truth() const = 0;
  // Python's type name as its messages print it ("decimal.Decimal").
  virtual Text type_name() const = 0;
  // repr() of the type: "<class 'decimal.Decimal'>".
  virtual Text type_repr() const = 0;
  // For a time-zone object: its UTC offset in seconds at the UTC moment
  // `utc_micros`. nullopt for any other object.
  virtual std::optional<std::int64_t> utc_offset_seconds(std::int64_t /*utc_micros*/) const { return std::nullopt; }
};

class Value;
struct ShownZone;

// What a value read from a host object keeps of it, where the value is not
// that object's own form (an IntEnum member read as its int, a NaT as None,
// a numpy float as its number, an item of a caller's object array): a
// reference to the object, let go by `release`, and the value's own heap
// part. A routine that moves the value hands the object back, as numpy's
// steps hand back the items they move; every rule that reads a value reads
// the value, and any value a rule makes is new and keeps nothing.
struct HostOrigin {
  void* object;
  void (*release)(void*) noexcept;
  std::shared_ptr<const void> payload;
  // The control block's deleter: called once the last holder goes.
  void operator()(const void*) const noexcept { release(object); }
};

// Host scalars and numpy scalars are separate kinds because they behave
// differently (np.bool_ + is logical or; np.int64 has a fixed width; numpy
// scalars print and promote differently).
enum class Kind : std::uint8_t {
  None,
  Bool,     // host bool
  Int,      // host int: int64 fast path, BigInt beyond it
  Float,    // host float
  Str,      // host str
  NpBool,   // np.bool_
  NpInt64,  // np.int64
  NpUInt64,  // np.uint64: the one numpy type the engine cannot widen to int64
  NpFloat64,
  NpStr,  // np.str_
  Date,
  DateTime,
  Time,
  Object,  // opaque host object
  Array,
};

// One formula value, 32 bytes: a tag, an immediate payload and one shared
// pointer for the heap-held kinds (text, big ints, host objects, arrays), so
// copies cost at most a reference-count increment.
class Value {
 public:
  Value() noexcept : kind_(Kind::None), narrow_(Narrow::None), compact_(false), i_(0) {}

  static Value none() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value integer(const BigInt& i);  // stored as int64 when it fits
  static Value real(double f);
  static Value str(Text s);
  // A host str held at its narrowest unit (CompactText).
  static Value str(std::shared_ptr<const CompactText> s);
  static Value np_bool(bool b);
  static Value np_int64(std::int64_t i);
  // A caller's narrower numpy int (np.int8 ... np.uint32): it computes as
  // the np.int64 the engine widens it to; its text width in an object
  // array's astype(str) is its own type's (item_text_width).
  static Value np_int64(std::int64_t i, Narrow narrow);
  static Value np_uint64(std::uint64_t i);
  // An Int read from a subclass of the host's int (an IntEnum member): it
  // computes as the int; its text width in an object array's astype(str) is
  // that of the numpy int it fits, as numpy reads it (item_text_width).
  static Value subclass_int(Value integer);
  static Value np_float64(double f);
  // A caller's np.float32 or np.float16: it computes as the np.float64 the
  // engine widens it to, and its text (str, repr) is its own type's, as
  // numpy's astype(str) writes it ("1.1", not "1.100000023841858").
  static Value np_float64(double f, Narrow narrow);
  // numpy's own text scalar (an element of a `<U` array, a routine's
  // result): trailing NULs dropped.
  static Value np_str(Text s);
  // A caller's np.str_, whole: Python's str operations (truth, `+`, `*`,
  // comparisons, `in`, hashing) read its trailing NULs; numpy drops them
  // where it makes the text its own (`numpy_text`: ufunc operands, array
  // elements, item(), str(), repr()).
  static Value np_str_whole(Text s);
  static Value date(Date d);
  static Value datetime(DateTime d);
  // A moment shown in a zone (what `now` with a zone gives): the moment stays
  // UTC for every computation; the zone is what its host form displays.
  static Value datetime(DateTime d, std::shared_ptr<const ShownZone> zone);
  static Value time(TimeOfDay t);
  static Value object(std::shared_ptr<const HostObject> o);
  static Value array(Array a);

  // This value, keeping the host object it was read from (HostOrigin):
  // takes over one reference to it, released with the value, or at once
  // where the keeping fails.
  Value with_origin(void* object, void (*release)(void*) noexcept) const;
  // The host object this value was read from, or null.
  void* origin() const noexcept;
  // This value as a rule that makes a new one gives it: keeping nothing.
  Value without_origin() const;

  Kind kind() const noexcept { return kind_; }
  // NpFloat64 only: the narrower float type it stands for, else None.
  Narrow narrow() const noexcept { return narrow_; }
  bool is(Kind k) const noexcept { return kind_ == k; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  // Whether no other value shares what this one holds (its array).
  bool sole() const noexcept { return ptr_.use_count() == 1; }
  bool is_numpy_scalar() const noexcept {
    return kind_ >= Kind::NpBool && kind_ <= Kind::NpStr;
  }
  // Text of either kind (host str or np.str_).
  bool is_text() const noexcept { return kind_ == Kind::Str || kind_ == Kind::NpStr; }
  // A host int beyond int64.
  bool is_big_int() const noexcept { return kind_ == Kind::Int && ptr_ != nullptr; }
  // An Int made by subclass_int.
  bool is_subclass_int() const noexcept { return subclass_; }

  // Accessors; each requires the matching kind, which debug and sanitizer
  // builds check (a mismatch aborts: it is a fault of the caller).
  bool as_bool() const noexcept {  // Bool, NpBool
    check_kind(kind_ == Kind::Bool || kind_ == Kind::NpBool, "as_bool");
    return b_;
  }
  std::int64_t as_int64() const noexcept {  // small Int, NpInt64
    check_kind((kind_ == Kind::Int && ptr_ == nullptr) || kind_ == Kind::NpInt64, "as_int64");
    return i_;
  }
  std::uint64_t as_uint64() const noexcept {  // NpUInt64
    check_kind(kind_ == Kind::NpUInt64, "as_uint64");
    return static_cast<std::uint64_t>(i_);
  }
  BigInt as_big_int() const;  // any Int
  double as_double() const noexcept {  // Float, NpFloat64
    check_kind(kind_ == Kind::Float || kind_ == Kind::NpFloat64, "as_double");
    return f_;
  }
  const Text& as_text() const;  // Str, NpStr
  // A host str held compact, as its units; null for any other value.
  const CompactText* compact_text() const noexcept {
    return compact_ ? static_cast<const CompactText*>(ptr_.get()) : nullptr;
  }
  Date as_date() const noexcept {
    check_kind(kind_ == Kind::Date, "as_date");
    return Date{i_};
  }
  DateTime as_datetime() const noexcept {
    check_kind(kind_ == Kind::DateTime, "as_datetime");
    return DateTime{i_};
  }
  TimeOfDay as_time() const noexcept {
    check_kind(kind_ == Kind::Time, "as_time");
    return TimeOfDay{i_};
  }
  const HostObject& as_object() const;
  const Array& as_array() const;
  // DateTime only: the zone it is shown in, null for UTC.
  const ShownZone* shown_zone() const;

  // Python's bool(); for arrays numpy's rule (one element: its truth; more,
  // or none: ValueError with numpy's text).
  bool truth() const;

 private:
  void check_kind([[maybe_unused]] bool matches, [[maybe_unused]] const char* accessor) const noexcept {
#if !defined(NDEBUG) || defined(EXPR_SANITIZE)
    if (!matches) wrong_kind(accessor);
#endif
  }
  [[noreturn]] void wrong_kind(const char* accessor) const noexcept;

  Kind kind_;
  Narrow narrow_;
  bool compact_;  // a Str whose ptr_ is a CompactText, not a Text
  bool subclass_ = false;  // subclass_int
  bool origin_ = false;    // ptr_'s control block is a HostOrigin's (ptr_ still points at the payload)
  union {
    bool b_;
    std::int64_t i_;
    double f_;
  };
  std::shared_ptr<const void> ptr_;
};

// The plain scalars are made inline: formulas over scalars make one per operation.
inline Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.i_ = 0;
  v.b_ = b;
  return v;
}

inline Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}

inline Value Value::real(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}

// The zone a date-time is shown in: the zone's offset at that moment, its
// abbreviation ("JST") for a named zone, or the host's own time-zone object.
struct ShownZone {
  std::int64_t offset_seconds = 0;
  std::string abbreviation;
  Value tzinfo;  // a host time-zone object, or None for a named zone
};

// A numpy scalar as its host value, as item() or a cast to object gives it
// (np.int64 and np.uint64 -> int, np.float64 -> float, np.bool_ -> bool, np.str_ -> str);
// any other value unchanged.
Value to_host(const Value& v);

// Python's type name of a value ("int", "numpy.float64", ...), as used in
// Python's messages.
std::string type_name(const Value& v);

}  // namespace expr::value
