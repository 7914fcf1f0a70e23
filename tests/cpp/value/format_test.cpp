/*
 * Tests the text forms of values against literals taken from Python and numpy: float reprs for
 * double and narrower types, str and repr of scalars, the refusal of code points past U+10FFFF,
 * and numpy-style printing of arrays. Each formatter's output goes through text_to_utf8 and is
 * compared byte for byte with the expected string. One random test checks that float_repr
 * round-trips and keeps Python's layout. The last test prints a borrowed column while another
 * thread rewrites it, and checks that the output stays consistent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/format.hpp"
#include "value/host_text.hpp"

namespace expr::value {
namespace {

// The fixed rows sit on the edges of Python's layout: 1e16 already prints in exponent form while
// 9999999999999998.0 stays plain, and 0.0001 stays plain while 0.00001 does not. They also cover
// signed zero, the smallest subnormal, the largest double and the non-finite values.
TEST(FloatRepr, MatchesPythonTable) {
  // Expected values read from Python 3.11: repr(float).
  struct Row {
    double v;
    const char* repr;
  };
  std::vector<Row> rows = {
      {0.0, "0.0"},          {-0.0, "-0.0"},          {1.0, "1.0"},
      {0.1, "0.1"},          {1e22, "1e+22"},         {1.5e-7, "1.5e-07"},
      {123456789.0, "123456789.0"}, {1e16, "1e+16"},  {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"},      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},        {1234.5678, "1234.5678"}, {1e-100, "1e-100"},
      {INFINITY, "inf"},     {-INFINITY, "-inf"},     {NAN, "nan"},
  };
  for (const auto& row : rows) EXPECT_EQ(float_repr(row.v), row.repr);

  // Random bit patterns, expected from Python: repr(struct.unpack('<d', bits)).
  struct Bits {
    std::uint64_t bits;
    const char* repr;
  };
  std::vector<Bits> random_rows = {
      {0xf2a74de452e6b438ULL, "-1.989032661366619e+244"}, {0x6513270e269e0d37ULL, "7.761117632285041e+178"},
      {0x0c5c7fd0a6a3a450ULL, "3.980498358697587e-249"},  {0xd23f0824128b2f33ULL, "-1.5432835417340557e+88"},
      {0x1818e811892f902bULL, "1.3647584518757569e-192"}, {0x9531985d5d9dc9f8ULL, "-1.3701135617873088e-206"},
      {0xe8e25d940ed90475ULL, "-1.7160537630466207e+197"}, {0x36f675cc81e74ef5ULL, "6.294675241195386e-44"},
      {0x1600a35a099950d8ULL, "1.0613447212142254e-202"}, {0x6b0d549b6f03675aULL, "4.708325160387546e+207"},
      {0x3d9c172411e20b8fULL, "6.387016158513563e-12"},   {0x8d116ece1738f7d9ULL, "-9.973130378568733e-246"},
  };
  // std::bit_cast reinterprets the 64 bits without any numeric conversion, so float_repr receives
  // exactly the pattern the expected repr was read from.
  for (const auto& row : random_rows) EXPECT_EQ(float_repr(std::bit_cast<double>(row.bits)), row.repr);
}

// The rows show the narrower types switching to exponent form far earlier than double does: at 1e6
// for float32 and at 1000 for float16. Narrow::None prints as a double does.
TEST(FloatRepr, NarrowerFloatsTakeTheirOwnTypesDigits) {
  // Expected from numpy: str(np.float32(v)), str(np.float16(v)).
  struct Row {
    double v;
    Narrow narrow;
    const char* repr;
  };
  // static_cast<float> rounds each literal to float32 first, so the double passed in holds a value
  // the narrow type can represent exactly.
  const std::vector<Row> rows = {
      {static_cast<float>(1.1), Narrow::Float32, "1.1"},
      {static_cast<float>(1e-4), Narrow::Float32, "1e-04"},  // just below 1e-4 as a float
      {999999.9375, Narrow::Float32, "999999.94"},
      {1e6, Narrow::Float32, "1e+06"},
      {static_cast<float>(123456789.0), Narrow::Float32, "1.2345679e+08"},
      {-0.0, Narrow::Float32, "-0.0"},
      {0.0999755859375, Narrow::Float16, "0.1"},
      {999.5, Narrow::Float16, "999.5"},
      {1000.0, Narrow::Float16, "1e+03"},
      {65504.0, Narrow::Float16, "6.55e+04"},
      {5.960464477539063e-08, Narrow::Float16, "6e-08"},
      {NAN, Narrow::Float16, "nan"},
      {1.5, Narrow::None, "1.5"},
  };
  for (const auto& row : rows) EXPECT_EQ(narrow_float_repr(row.v, row.narrow), row.repr) << row.v;
}

TEST(FloatRepr, RoundTripsAndStaysShortest) {
  // A fixed seed keeps the 20000 random bit patterns the same on every run.
  std::mt19937_64 rng(12345);
  for (int n = 0; n < 20000; ++n) {
    double v = std::bit_cast<double>(rng());
    // Infinities and NaNs print as words that are not round-tripped here, so they are skipped.
    if (!std::isfinite(v)) continue;
    std::string s = float_repr(v);
    double back = 0;
    // std::from_chars parses independently of the locale, and comparing bits (not values) also
    // tells -0.0 from 0.0.
    auto res = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << s;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << s;
    // Python's layout: exponent form exactly outside [1e-4, 1e16).
    double a = std::fabs(v);
    bool exp_form = s.find('e') != std::string::npos;
    // Example: 5e-05 has magnitude below 1e-4, so it must contain an 'e', while 1e15 must not.
    ASSERT_EQ(exp_form, a < 1e-4 || a >= 1e16) << s;
    if (!exp_form) {
      // A plain-form repr always carries a decimal point, so 1.0 prints as "1.0" and never as "1".
      ASSERT_NE(s.find('.'), std::string::npos) << s;
    }
  }
}

TEST(TextForms, StrAndReprOfScalars) {
  struct Row {
    Value v;
    const char* str;
    const char* repr;
  };
  // In the DateTime rows, 3723000000 microseconds past midnight is 3723 s, which is 1 h 2 min 3 s.
  // The midnight row shows that repr drops the seconds field when it is zero. In the time row,
  // 45000000000 microseconds is 12:30:00, and the extra 5 shows as .000005.
  std::vector<Row> rows = {
      {Value(), "None", "None"},
      {Value::boolean(true), "True", "True"},
      {Value::integer(-3), "-3", "-3"},
      {Value::integer(*BigInt::from_decimal("-123456789012345678901234567890")), "-123456789012345678901234567890",
       "-123456789012345678901234567890"},
      {Value::real(1e16), "1e+16", "1e+16"},
      {Value::str(U"it's"), "it's", "\"it's\""},
      {Value::str(U"'\""), "'\"", "'\\'\"'"},
      {Value::str(U"a\u0001\n\u00e9\u2028\u007f\U0001F600"), "a\u0001\n\u00e9\u2028\u007f\U0001F600",
       "'a\\x01\\n\u00e9\\u2028\\x7f\U0001F600'"},
      {Value::np_bool(true), "True", "np.True_"},
      {Value::np_bool(false), "False", "np.False_"},
      {Value::np_int64(-3), "-3", "np.int64(-3)"},
      {Value::np_float64(1.5), "1.5", "np.float64(1.5)"},
      {Value::np_float64(INFINITY), "inf", "np.float64(inf)"},
      {Value::np_str(U"a"), "a", "np.str_('a')"},
      {Value::date(Date{19542}), "2023-07-04", "Date(2023, 7, 4)"},
      {Value::datetime(DateTime{19542LL * 86400000000LL + 3723000000LL}), "2023-07-04 01:02:03+00:00",
       "DateTime(2023, 7, 4, 1, 2, 3, tzinfo=datetime.timezone.utc)"},
      {Value::datetime(DateTime{19542LL * 86400000000LL}), "2023-07-04 00:00:00+00:00",
       "DateTime(2023, 7, 4, 0, 0, tzinfo=datetime.timezone.utc)"},
      {Value::time(value::TimeOfDay{45000000000LL + 5}), "12:30:00.000005", "datetime.time(12, 30, 0, 5)"},
  };
  for (const auto& row : rows) {
    // The expected str form labels any failure, so the failing row can be found.
    SCOPED_TRACE(row.str);
    EXPECT_EQ(text_to_utf8(str(row.v)), row.str);
    EXPECT_EQ(text_to_utf8(repr(row.v)), row.repr);
  }
}

TEST(TextForms, NulInsideTextIsEscaped) {
  // A NUL inside the text must not end it: it appears as the escape \x00 and the b that follows is
  // still printed.
  EXPECT_EQ(text_to_utf8(text_repr(Text{U'a', U'\0', U'b'})), "'a\\x00b'");
}

// Python holds no code point past U+10FFFF: each text form refuses one with
// its words, and an OR of valid code points past it (U+10000 | U+100000)
// refuses nothing.
TEST(TextForms, CodePointsPastUnicodeAreRefusedAsPythonRefusesThem) {
  struct Row {
    Text text;
    const char* refused;  // nullptr: valid
  };
  // The third row includes the lone surrogate U+D800, which is within range and so is not refused;
  // only values above U+10FFFF are.
  const std::vector<Row> rows = {
      {Text{U'a', char32_t{0x110000}}, "character U+110000 is not in range [U+0000; U+10ffff]"},
      {Text{char32_t{0xFFFFFFFF}}, "character U+ffffffff is not in range [U+0000; U+10ffff]"},
      {Text{char32_t{0x10000}, char32_t{0x100000}, char32_t{0x10FFFF}, char32_t{0xD800}}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused ? row.refused : "valid");
    // refusal returns the message of a thrown Error, which must be of kind Value, or an empty
    // string when the form succeeds. Exceptions of any other type escape the lambda and fail the
    // test.
    const auto refusal = [&](auto&& form) -> std::string {
      try {
        form();
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Value);
        return e.what();
      }
      return "";
    };
    const std::string expected = row.refused ? row.refused : "";
    // All three forms must refuse with the same words, or all must accept; check_code_points
    // receives the text together with its OR of bits from text_bits.
    EXPECT_EQ(refusal([&] { check_code_points(row.text, text_bits(row.text)); }), expected);
    EXPECT_EQ(refusal([&] { text_to_utf8(row.text); }), expected);
    EXPECT_EQ(refusal([&] { text_repr(row.text); }), expected);
  }
}

TEST(ArrayStr, MatchesNumpyForEachElementType) {
  // Expected values read from numpy 2.4: str(numpy.array(...)).
  struct Row {
    Array a;
    const char* expected;
  };
  // The float rows follow numpy's choice of layout. Example: {1.0, 1001.0} switches to exponent
  // form because 1001/1 exceeds 1000, while {1.0, 999.0} stays plain and is padded to the width of
  // "999.". The last row, a 2 by 0 array with no elements, prints as "[]".
  std::vector<Row> rows = {
      {Array(), "[]"},
      {Array::of_float64({1.0, 2.5}), "[1.  2.5]"},
      {Array::of_float64({1.0, 2.0}), "[1. 2.]"},
      {Array::of_float64({0.1, 1e8}), "[1.e-01 1.e+08]"},
      {Array::of_float64({1.0, 1001.0}), "[1.000e+00 1.001e+03]"},
      {Array::of_float64({1.0, 999.0}), "[  1. 999.]"},
      {Array::of_float64({1.0 / 3, 2.0 / 3, 100.5}), "[  0.33333333   0.66666667 100.5       ]"},
      {Array::of_float64({1.0 / 3, NAN, -INFINITY}), "[0.33333333        nan       -inf]"},
      {Array::of_float64({NAN}), "[nan]"},
      {Array::of_float64({-0.0, 0.0}), "[-0.  0.]"},
      {Array::of_float64({1e100, 1e-100}), "[1.e+100 1.e-100]"},
      {Array::of_float64({1.5e-5, 2.25, -3e300}), "[ 1.50e-005  2.25e+000 -3.00e+300]"},
      {Array::of_float64({0.123456789123, 12.0}), "[ 0.12345679 12.        ]"},
      {Array::of_float64({INFINITY, 1.0}), "[inf  1.]"},
      {Array::of_float64({5e-324, 1.0}), "[5.e-324 1.e+000]"},
      {Array::of_float64({1.7976931348623157e308}), "[1.79769313e+308]"},
      {Array::of_float64({0.1 + 0.2, 9.999999999}), "[ 0.3 10. ]"},
      {Array::of_float64({99999999.5, -1.0}), "[ 9.99999995e+07 -1.00000000e+00]"},
      {Array::of_float64({NAN, -INFINITY, 1e-7}), "[   nan   -inf 1.e-07]"},
      {Array::of_bools({true, false}), "[ True False]"},
      {Array::of_int64({1, -20, 300}), "[  1 -20 300]"},
      {Array::of_text({"a", "it's", "b\"c"}), "['a' \"it's\" 'b\"c']"},
      {Array::of_text({"\xc3\xa9", "tab\there"}), "['\xc3\xa9' 'tab\\there']"},
      {Array::of_objects({Value(), Value::integer(1), Value::str(U"a"), Value::real(1.5), Value::boolean(true),
                          Value::np_float64(2.0)}),
       "[None 1 'a' 1.5 True np.float64(2.0)]"},
      {Array::of_float64({1.5, 2, 3, 4}).reshape(Shape::matrix(2, 2)), "[[1.5 2. ]\n [3.  4. ]]"},
      {Array::of_bools({true, false}).reshape(Shape::matrix(2, 1)), "[[ True]\n [False]]"},
      {Array::of_int64({1, 2, 3, 4, 5, 6}).reshape(Shape::matrix(2, 3)).transpose(), "[[1 4]\n [2 5]\n [3 6]]"},
      {Array::zeros(ElementType::float64(), Shape::matrix(2, 0)), "[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(text_to_utf8(array_str(row.a)), row.expected);
  }
}

// With scale 0 the result is int64 0..n-1; otherwise it is float64 i/scale, filled element by
// element through set_item.
Array arange(std::int64_t n, double scale = 0) {
  Array a = Array::zeros(scale == 0 ? ElementType::int64() : ElementType::float64(), Shape::vector(n));
  for (std::int64_t i = 0; i < n; ++i)
    a.set_item(i, scale == 0 ? Value::integer(i) : Value::real(static_cast<double>(i) / scale));
  return a;
}

// Forty elements do not fit on one line and wrap. Arrays of 2000 and 3000 elements are over
// numpy's summarisation threshold, so only three items at each edge are printed, with "..."
// between them. For a matrix the rows are summarised in the same way.
TEST(ArrayStr, WrapsLongLinesAndSummarisesLargeArrays) {
  struct Row {
    Array a;
    const char* expected;
  };
  std::vector<Row> rows = {
      {arange(40),
       "[ 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n 24 25 26 27 28 29 30 31 32 33 34 35 "
       "36 37 38 39]"},
      {arange(40, 7),
       "[0.         0.14285714 0.28571429 0.42857143 0.57142857 0.71428571\n 0.85714286 1.         1.14285714 "
       "1.28571429 1.42857143 1.57142857\n 1.71428571 1.85714286 2.         2.14285714 2.28571429 2.42857143\n "
       "2.57142857 2.71428571 2.85714286 3.         3.14285714 3.28571429\n 3.42857143 3.57142857 3.71428571 "
       "3.85714286 4.         4.14285714\n 4.28571429 4.42857143 4.57142857 4.71428571 4.85714286 5.\n 5.14285714 "
       "5.28571429 5.42857143 5.57142857]"},
      {arange(2000), "[   0    1    2 ... 1997 1998 1999]"},
      {arange(2000, 1), "[0.000e+00 1.000e+00 2.000e+00 ... 1.997e+03 1.998e+03 1.999e+03]"},
      {arange(3000).reshape(Shape::matrix(1000, 3)),
       "[[   0    1    2]\n [   3    4    5]\n [   6    7    8]\n ...\n [2991 2992 2993]\n [2994 2995 2996]\n [2997 "
       "2998 2999]]"},
      {arange(2000).reshape(Shape::matrix(2, 1000)),
       "[[   0    1    2 ...  997  998  999]\n [1000 1001 1002 ... 1997 1998 1999]]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(text_to_utf8(array_str(row.a)), row.expected);
  }
}

// A caller's column that another thread writes while it is printed (numpy's
// copies run without the host lock): each printed element is one reading,
// padded to the width of the readings printed. The writer flips the shown
// elements between a short and a long number; a width measured on one
// reading and a padding taken against another came out as a negative count
// (a length error).
TEST(ArrayStr, ElementsRewrittenMeanwhileArePrintedFromOneReading) {
  // kLong prints as seven characters against two for -1, so a width measured on one reading and
  // padding applied against the other cannot line up.
  constexpr std::int64_t kCount = 2000, kLong = 1000000;
  std::vector<std::int64_t> callers(kCount, -1);
  // The view borrows the vector's storage, so the writer's stores are visible to array_str while
  // it prints.
  Array column = Array::view(Buffer::borrow(ElementType::int64(), callers.data(), kCount, nullptr),
                             Shape::vector(kCount), {1}, 0);
  std::atomic<bool> stop{false};
  // The writer rewrites only the six elements a summarised print of 2000 shows: the first three
  // and the last three. It uses relaxed atomic stores through std::atomic_ref.
  std::thread writer([&] {
    for (std::int64_t value = kLong; !stop.load(std::memory_order_relaxed); value = value == kLong ? -1 : kLong)
      for (std::size_t k : {0, 1, 2, 1997, 1998, 1999})
        std::atomic_ref(callers[k]).store(value, std::memory_order_relaxed);
  });
  int wrong = 0, failed = 0, calls = 0;
  std::string first_wrong, first_error;
  // The loop runs for 300 ms of steady-clock time, counting each print in calls.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < end; ++calls) {
    try {
      const std::string printed = text_to_utf8(array_str(column));
      // The same readings laid out afresh: the widest padded to, "..." between.
      std::istringstream words(printed.substr(1, printed.size() - 2));
      std::vector<std::string> read;
      std::size_t width = 0;
      for (std::string word; words >> word;)
        if (word != "...") width = std::max(width, read.emplace_back(word).size());
      std::string expected = "[";
      for (std::size_t k = 0; k < read.size(); ++k)
        expected += (k == 3 ? " ... " : k == 0 ? "" : " ") + std::string(width - std::min(width, read[k].size()), ' ') +
                    read[k];
      expected += "]";
      // All six shown elements must be readings of the writer's two values. -1 is also each
      // element's starting value.
      const bool numbers = read.size() == 6 && std::all_of(read.begin(), read.end(), [](const std::string& w) {
        return w == "-1" || w == std::to_string(kLong);
      });
      if (printed != expected || !numbers) {
        if (wrong++ == 0) first_wrong = printed;
      }
    } catch (const std::exception& error) {
      if (failed++ == 0) first_error = error.what();
    }
  }
  stop = true;
  writer.join();
  // At least 100 prints are needed for the race with the writer to have had a real chance to
  // occur.
  EXPECT_GT(calls, 100);
  EXPECT_EQ(failed, 0) << first_error;
  EXPECT_EQ(wrong, 0) << first_wrong;
}

}  // namespace
}  // namespace expr::value
