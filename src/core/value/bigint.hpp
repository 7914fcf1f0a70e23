#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace expr::value {

namespace detail {
struct BigIntRep;
}

// An exact integer of any size: the slow path of a host int that does not fit
// int64. The arbitrary-precision type lives only in bigint.cpp, so holders pay
// for a shared pointer, not for the multiprecision headers. Immutable.
class BigInt {
 public:
  BigInt();
  explicit BigInt(std::int64_t v);

  // Decimal digits with an optional sign; nullopt when it is not such a text.
  static std::optional<BigInt> from_decimal(std::string_view text);
  static BigInt from_uint64(std::uint64_t v);
  // The integer part of a finite double (Python's int(float)).
  static BigInt from_double(double v);

  bool fits_int64() const;
  std::int64_t to_int64() const;  // precondition: fits_int64()
  bool fits_uint64() const;
  std::uint64_t to_uint64() const;  // precondition: fits_uint64()
  // Correctly rounded; std::nullopt when the magnitude exceeds the double range.
  std::optional<double> to_double() const;
  std::string to_decimal() const;
  int sign() const;
  int compare(const BigInt& other) const;
  // Python's hash of an int (modulo 2**61 - 1), so that equal host numbers hash alike.
  std::int64_t python_hash() const;

  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  BigInt operator-() const;
  // Python's // and %: the quotient rounds toward minus infinity. Precondition: b != 0.
  static BigInt floor_div(const BigInt& a, const BigInt& b);
  static BigInt floor_mod(const BigInt& a, const BigInt& b);

  friend bool operator==(const BigInt& a, const BigInt& b) { return a.compare(b) == 0; }

 private:
  explicit BigInt(std::shared_ptr<const detail::BigIntRep> rep);
  std::shared_ptr<const detail::BigIntRep> rep_;
};

}  // namespace expr::value
