#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "value/value.hpp"

// Python's own operator semantics on single values: what the host does when
// neither operand is an array and numpy does not take over. Also the building
// blocks of object arrays, whose elements follow Python's rules.
namespace expr::eval {

using value::Value;

enum class BinOp : std::uint8_t { Add, Sub, Mul, TrueDiv, FloorDiv, Mod };
enum class CmpOp : std::uint8_t { Eq, Ne, Le, Lt, Ge, Gt };

// "+", "-", "*", "/", "//", "%"; "==", "!=", "<=", "<", ">=", ">".
const char* op_symbol(BinOp op);
const char* op_symbol(CmpOp op);
// The comparison asked of the right operand when the operands swap sides.
CmpOp mirrored(CmpOp op);

// Python's type name as its messages print it: numpy scalars by their
// qualified names ("numpy.int64", "numpy.bool", "numpy.str_").
std::string py_type_name(const Value& v);

using value::to_host;

// Python's float // and %: the quotient rounds toward minus infinity, the
// remainder takes the divisor's sign. The divisor is not zero.
double float_floor_div(double a, double b);
double float_mod(double a, double b);

// Longest text a repetition may build, in code points: formula input must not
// be able to exhaust memory (str * int).
inline constexpr std::int64_t kMaxRepeatedText = std::int64_t{1} << 24;

// Python's a + b, a - b, a * b for values that are not arrays; numpy numeric
// scalars count as their host values. TypeError and OverflowError with
// Python's texts. Date values and host objects support none of them here.
Value host_arith(BinOp op, const Value& a, const Value& b);

// Python's a / b, a // b, a % b, except that a zero divisor gives the float
// 0.0 instead of ZeroDivisionError: the engine's division never raises for it.
// The result is the raw Python result (an int for int // int), not mapped.
Value host_divide(BinOp op, const Value& a, const Value& b);

// Python's -v and +v.
Value host_negative(const Value& v);
Value host_positive(const Value& v);

// Python's comparison of two non-array values. nullopt for "==" and "!="
// never happens; orderings between kinds without an order raise TypeError
// "'<' not supported between instances of 'str' and 'int'".
bool host_compare(CmpOp op, const Value& a, const Value& b);

// Python's a == b as a set lookup sees it (NaN equals nothing, 1 == 1.0 == True).
bool host_equal(const Value& a, const Value& b);
// Python's hash for numbers (so 1, 1.0 and True agree), a stable hash for the
// other kinds; TypeError "unhashable type: 'numpy.ndarray'" for arrays.
std::int64_t host_hash(const Value& v);

// Python's set of values: members by host hash and equality, so 1, 1.0 and
// True are one member and NaN finds nothing. Unhashable values raise.
class HostSet {
 public:
  // Adds `v`; false when an equal member was already there.
  bool insert(const Value& v);
  bool contains(const Value& v) const;

 private:
  std::unordered_multimap<std::int64_t, Value> members_;
};

// A host or numpy bool, int or float.
bool is_number(const Value& v);
// np.bool_, np.int64 or np.float64: the scalars that make numpy answer.
bool is_numpy_number(const Value& v);

}  // namespace expr::eval
