/*
 * Tests the miscellaneous functions both through their direct entry points and through the
 * process-wide registry, comparing results by the text value::repr gives them. Three helpers carry
 * the data: text turns a UTF-8 literal into a string Value, shown renders any Value back to UTF-8
 * repr, and call looks a function up by name and calls it with positional arguments. The sum test
 * checks pairwise summation, boolean counting and overflow. The selection test checks mask
 * selection and deduplication over mixed types. The table test drives registered functions by
 * name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "functions/miscellaneous/arrays.hpp"
#include "functions/miscellaneous/formatting.hpp"
#include "functions/registry.hpp"
#include "value/format.hpp"

namespace expr::functions::miscellaneous {
namespace {

Value text(const char* s) { return Value::str(utf8_to_text(s)); }
std::string shown(const Value& v) { return text_to_utf8(value::repr(v)); }
Value call(const char* name, std::vector<Value> args) {
  // The lookup result is used without a check, so every name in the table must be registered.
  return get_functions().function(name)->call(std::span<const Value>(args));
}

TEST(MiscellaneousArrays, SumIsPairwise) {
  // 0.1 repeated: the order of additions shows in the last bits.
  for (std::int64_t n : {1, 7, 9, 128, 129, 1000}) {
    SCOPED_TRACE(n);
    Array a = Array::zeros(value::ElementType::float64(), value::Shape::vector(n));
    // Values cycle through 0.1 to 0.7 by i % 7 + 1; for example i = 8 stores 0.2.
    for (std::int64_t i = 0; i < n; ++i) a.set_item(i, Value::real(0.1 * static_cast<double>(i % 7 + 1)));
    double sequential = 0;
    for (std::int64_t i = 0; i < n; ++i) sequential += a.item(i).as_double();
    Value s = sum(a);
    ASSERT_TRUE(s.is(value::Kind::NpFloat64));
    // The tolerance lets the pairwise total differ from the sequential loop only in its lowest
    // bits.
    EXPECT_NEAR(s.as_double(), sequential, 1e-9);
  }
  // Booleans sum to an int64 numpy scalar: two trues give 2.
  EXPECT_EQ(shown(sum(Array::of_bools({true, false, true}))), "np.int64(2)");
  try {
    // INT64_MAX + 1 must raise an Overflow error rather than wrap.
    sum(Array::of_int64({INT64_MAX, 1}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
}

TEST(MiscellaneousArrays, SelectionAndDistinctValues) {
  Array a = Array::of_int64({1, 2, 3, 2});
  // The mask keeps positions 1 and 2.
  EXPECT_EQ(shown(Value::array(select(a, Value::array(Array::of_bools({false, true, true, false}))))),
            "[2 3]");
  EXPECT_EQ(shown(Value::array(distinct(a))), "[1 2 3]");
  Array mixed = Array::of_objects({Value::integer(1), Value::real(1.0), Value::boolean(true), Value(), text("a")});
  // 1, 1.0 and true count as one value, and only the first of them, the integer, remains.
  EXPECT_EQ(shown(Value::array(distinct(mixed))), "[1 None 'a']");
  try {
    // A mask of length 1 against four elements is an Index error.
    select(a, Value::array(Array::of_bools({true})));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Index);
  }
}

TEST(MiscellaneousFunctions, Table) {
  struct Row {
    const char* function;
    std::vector<Value> args;
    std::string expected;
  };
  // Each row gives a function name, its positional arguments and the expected repr: "%0" shows 0.5
  // as '50%', N2 keeps the sign of -0.004, and a text given to to_format comes back unchanged.
  std::vector<Row> rows = {
      {"to_format", {Value::real(0.5), text("%0")}, "'50%'"},
      {"to_format", {Value::real(-0.004), text("N2")}, "'-0.00'"},
      {"to_format", {text("abc"), text("N2")}, "'abc'"},
      {"is_valid_cnpj", {text("11222333000181"), Value::boolean(true)}, "True"},
      {"is_valid_cnpj", {text("11222333000182"), Value::boolean(true)}, "False"},
      {"format_cnpj", {text("11222333000181")}, "'11.222.333/0001-81'"},
      {"is_valid_isin", {text("US0378331005")}, "True"},
      {"is_valid_isin", {text("US0378331004")}, "False"},
      {"conditional", {Value::boolean(false), text("a"), text("b")}, "'b'"},
      {"multiple_text", {Value::array(Array::of_int64({3, 1, 3}))}, "'3, 1'"},
      {"count_where", {Value::array(Array::of_int64({1, 2, 3})), text(">="), Value::integer(2)}, "2"},
      {"sum_where", {Value::array(Array::of_float64({0.5, 1.5})), text(">"), Value::integer(0)}, "2.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function);
    EXPECT_EQ(shown(call(row.function, row.args)), row.expected);
  }
}

}  // namespace
}  // namespace expr::functions::miscellaneous
