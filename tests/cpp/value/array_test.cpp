/*
 * Checks the value layer's arrays against numpy's behaviour. The areas covered are inference of
 * element type and shape from nested lists and values, numpy's errors for ragged or over-deep
 * input, views that share storage, and buffers that convert lazily on first need (borrowed,
 * narrow, packed objects, host texts). Iteration, truth, assignment casts and broadcasting are
 * checked too. describe() turns an array into one string, so a whole case compares with a single
 * EXPECT_EQ. kind_of and outcome_of turn a thrown Error into a kind and message that can be
 * compared. Most cases are table rows run in a loop under SCOPED_TRACE, so a failure names its
 * row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/broadcast.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"

namespace expr::value {
namespace {

// Short builders for list items: host int, float, text (converted from UTF-8 by utf8_to_text),
// bool and None; each wraps the matching Value constructor.
ListItem I(std::int64_t v) { return Value::integer(v); }
ListItem F(double v) { return Value::real(v); }
ListItem S(const char* v) { return Value::str(utf8_to_text(v)); }
ListItem B(bool v) { return Value::boolean(v); }
ListItem N() { return Value(); }
// Moves the items into a nested list item, so a row like L({I(1), L({I(2)})}) describes a ragged
// input in one expression.
ListItem L(std::vector<ListItem> items) { return ListItem::list(std::move(items)); }

// "dtype shape item|item|..." with str() of each element in C order.
std::string describe(const Array& a) {
  std::string out = element_type_name(a.type()) + " " + shape_text(a.shape());
  // The first item is joined with a space and later ones with "|". An int64 vector holding 1 and 2
  // reads "int64 (2,) 1|2", while an empty array has no item part at all, as in "float64 (0,)".
  for (std::int64_t k = 0; k < a.size(); ++k) out += (k ? "|" : " ") + text_to_utf8(str(a.item(k)));
  return out;
}

// Runs f; on an Error it writes the message into *message and returns the kind. message must not
// be null and is written only when an Error is caught. Exceptions of other types pass through to
// gtest.
std::optional<ErrorKind> kind_of(const std::function<void()>& f, std::string* message) {
  try {
    f();
  } catch (const Error& e) {
    *message = e.what();
    return e.kind();
  }
  // ADD_FAILURE is non-fatal, so the test goes on. The nullopt return then also fails the caller's
  // EXPECT_EQ against any expected kind.
  ADD_FAILURE() << "no error raised";
  return std::nullopt;
}

// Each row pairs an input list with numpy's describe() text. The rows cover bool with int
// promoting to int64, numbers with text becoming a fixed-width text type, None forcing object,
// ints past uint64 becoming object, and lists nesting into 2-D.
TEST(Infer, ElementTypeShapeAndValuesMatchNumpy) {
  // Expected values read from numpy 2.4: numpy.array(list).
  struct Row {
    std::vector<ListItem> input;
    std::string expected;
  };
  // When text is present, the width comes from each element's kind rather than its printed length:
  // "a" beside 1 gives <U21 though every item is one code point wide. Only a longer text, as in
  // the 38-letter row, raises the width to its own length. Two empty texts still give <U1.
  std::vector<Row> rows = {
      {{}, "float64 (0,)"},
      {{B(true), I(1)}, "int64 (2,) 1|1"},
      {{I(1), F(2.5)}, "float64 (2,) 1.0|2.5"},
      {{B(true), B(false)}, "bool (2,) True|False"},
      {{S("a"), I(1)}, "<U21 (2,) a|1"},
      {{S("a"), F(1.5)}, "<U32 (2,) a|1.5"},
      {{S("a"), B(true)}, "<U5 (2,) a|True"},
      {{S("abcdefghijklmnopqrstuvwxyzabcdefghijkl"), F(1.5)}, "<U38 (2,) abcdefghijklmnopqrstuvwxyzabcdefghijkl|1.5"},
      {{S("a"), F(1e20), I(2), B(true)}, "<U32 (4,) a|1e+20|2|True"},
      {{S("a"), F(NAN), F(INFINITY), F(-0.0)}, "<U32 (4,) a|nan|inf|-0.0"},
      {{S("a"), F(1e16), F(1e-5), F(123456789.123)}, "<U32 (4,) a|1e+16|1e-05|123456789.123"},
      {{Value::np_str(U"xy"), S("abc")}, "<U3 (2,) xy|abc"},
      {{Value::np_float64(1.0), I(2)}, "float64 (2,) 1.0|2.0"},
      {{Value::np_bool(true), I(2)}, "int64 (2,) 1|2"},
      {{S(""), S("")}, "<U1 (2,) |"},
      {{S("a"), N()}, "object (2,) a|None"},
      {{F(1.5), N()}, "object (2,) 1.5|None"},
      {{N(), B(true), I(0), F(0.0), S("Hello")}, "object (5,) None|True|0|0.0|Hello"},
      {{Value::integer(*BigInt::from_decimal("18446744073709551616"))}, "object (1,) 18446744073709551616"},
      {{L({I(1), I(2)}), L({I(3), S("a")})}, "<U21 (2, 2) 1|2|3|a"},
      // Joint inference: 2 is written as a host int, not as a float64.
      {{L({F(1.0), I(2)}), L({S("a"), S("b")})}, "<U32 (2, 2) 1.0|2|a|b"},
      {{L({})}, "float64 (1, 0)"},
      {{L({}), L({})}, "float64 (2, 0)"},
      {{Value::array(Array::of_int64({1, 2})), Value::array(Array::of_float64({3.0, 4.0}))}, "float64 (2, 2) 1.0|2.0|3.0|4.0"},
      // Elements of a typed array enter as numpy scalars: 2.0 stays "2.0".
      {{Value::array(Array::of_float64({2.0})), L({S("a")})}, "<U32 (2, 1) 2.0|a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    // Only describe() is compared, so type, shape and every item's text must all match at once.
    EXPECT_EQ(describe(array_from_list(row.input)), row.expected);
  }
}

// The zero-filled str(10) array's declared width counts even though its element is empty, so
// joining it with a two-wide text array keeps width 10.
TEST(Infer, TextArrayContributesItsWidth) {
  Array wide = Array::zeros(ElementType::str(10), Shape::vector(1));
  Array a = array_from_values(std::vector<Value>{Value::array(wide), Value::array(Array::of_text({"ab"}))});
  EXPECT_EQ(a.type(), ElementType::str(10));
}

// numpy's discovery reads a zero-dimensional array as a scalar of its
// element type; an object result keeps the array itself, except the
// engine's reading of a datetime64 one, which is its date.
TEST(Infer, ZeroDimensionalArraysAreScalarsOfTheirType) {
  // A scalar shape holds one element, so set_item(0, v) fills the whole 0-d array before it is
  // wrapped as a Value.
  auto zero_d = [](ElementType type, const Value& v) {
    Array a = Array::zeros(type, Shape::scalar());
    a.set_item(0, v);
    return Value::array(std::move(a));
  };
  // seven is a uint64 0-d array; beside the host -1 the rows expect float64. day is an object 0-d
  // array holding a date, printed by the rows as a date text.
  const Value five = zero_d(ElementType::int64(), Value::integer(5));
  const Value seven = zero_d(ElementType::uint64(), Value::np_uint64(7));
  const Value text = zero_d(ElementType::str(3), Value::str(U"ab"));
  const Value day = zero_d(ElementType::object(), Value::date(Date{19753}));
  struct Row {
    std::vector<Value> input;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{five, five}, "int64 (2,) 5|5"},
      {{five}, "int64 (1,) 5"},
      {{five, Value::integer(3)}, "int64 (2,) 5|3"},
      {{seven, Value::integer(-1)}, "float64 (2,) 7.0|-1.0"},
      {{text, Value::str(U"c")}, "<U3 (2,) ab|c"},
      {{day, day}, "object (2,) 2024-01-31|2024-01-31"},
      {{day, Value()}, "object (2,) 2024-01-31|None"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(describe(array_from_values(row.input)), row.expected);
  }
  // With None present the result is object, and the test requires the 0-d array itself to remain
  // the element (is_array with ndim 0) rather than its int.
  const Array mixed = array_from_values(std::vector<Value>{five, Value()});
  ASSERT_EQ(mixed.dtype(), DType::Object);
  EXPECT_TRUE(mixed.item(0).is_array() && mixed.item(0).as_array().ndim() == 0);
  // Inside nested lists the 0-d arrays still read as int64 scalars, so the two rows form a plain
  // 2x2 int64 array.
  const Array rows_of = array_from_list(std::vector<ListItem>{L({five, I(1)}), L({I(2), five})});
  EXPECT_EQ(describe(rows_of), "int64 (2, 2) 5|1|2|5");
  std::string msg;
  // A 0-d array beside a 1-D array is ragged after one dimension. The detected shape is the outer
  // length 2, as for any scalar next to a sequence.
  EXPECT_EQ(kind_of([&] { array_from_values(std::vector<Value>{five, Value::array(Array::of_int64({1, 2}))}); }, &msg),
            ErrorKind::Value);
  EXPECT_EQ(msg, "setting an array element with a sequence. The requested array has an inhomogeneous shape after 1 "
                 "dimensions. The detected shape was (2,) + inhomogeneous part.");
}

// Every row is ragged: a scalar beside a list, lists of unequal length, None beside a list, or a
// typed array beside a scalar. The message gives how many dimensions agreed before the mismatch.
// For {L({I(1), L({I(2)})}), L({I(3), I(4)})} both levels agree as (2, 2), and then a list sits
// where a scalar is.
TEST(Infer, RaggedInputIsNumpysValueError) {
  struct Row {
    std::vector<ListItem> input;
    std::string message;
  };
  // The shared prefix of numpy's message; each row appends its dimension count and detected shape.
  const std::string head = "setting an array element with a sequence. The requested array has an inhomogeneous shape after ";
  std::vector<Row> rows = {
      {{I(1), L({I(2)})}, head + "1 dimensions. The detected shape was (2,) + inhomogeneous part."},
      {{L({I(1)}), I(2)}, head + "1 dimensions. The detected shape was (2,) + inhomogeneous part."},
      {{L({I(1), I(2)}), L({I(3)})}, head + "1 dimensions. The detected shape was (2,) + inhomogeneous part."},
      {{N(), L({I(1), I(2)})}, head + "1 dimensions. The detected shape was (2,) + inhomogeneous part."},
      {{I(1), L({I(2), I(3)}), N()}, head + "1 dimensions. The detected shape was (3,) + inhomogeneous part."},
      {{L({I(1), L({I(2)})}), L({I(3), I(4)})}, head + "2 dimensions. The detected shape was (2, 2) + inhomogeneous part."},
      {{Value::array(Array::of_int64({1, 2})), I(3)}, head + "1 dimensions. The detected shape was (2,) + inhomogeneous part."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    std::string msg;
    EXPECT_EQ(kind_of([&] { array_from_list(row.input); }, &msg), ErrorKind::Value);
    EXPECT_EQ(msg, row.message);
  }
}

// What an array or its failure comes to: describe(), and for objects each
// element's kind (a host int and an np.int64 print alike).
std::string outcome_of(const std::function<Array()>& make) {
  // Appends each object element's Kind number because describe() prints a host int and an np.int64
  // alike. A failure becomes "error <kind>: message", so two routes only compare equal when both
  // fail with the same kind and text.
  try {
    const Array a = make();
    std::string out = describe(a);
    if (a.dtype() == DType::Object)
      for (std::int64_t k = 0; k < a.size(); ++k) out += " k" + std::to_string(static_cast<int>(a.item(k).kind()));
    return out;
  } catch (const Error& e) {
    return "error " + std::to_string(static_cast<int>(e.kind())) + ": " + e.what();
  }
}

// Values given one at a time make what array_from_values makes of them all,
// whether they keep to one run (numbers or texts of one kind, typed arrays
// of one shape and type) or break it after some were laid out.
TEST(Infer, ValuesGivenOneAtATimeMakeArrayFromValues) {
  // Fixture values: host and numpy ints and floats (one negative zero), bools of both kinds,
  // uint64's maximum, and an int past uint64's range.
  const Value i = Value::integer(3), j = Value::np_int64(-4), f = Value::real(1.5), g = Value::np_float64(-0.0);
  const Value yes = Value::boolean(true), no = Value::np_bool(false), u = Value::np_uint64(UINT64_MAX);
  const Value big = Value::integer(*BigInt::from_decimal("18446744073709551616")), none;
  // Text(ptr, 4) keeps both trailing NULs in nul, which a NUL-terminated literal alone would drop.
  const Value nul = Value::str(Text(U"ab\0\0", 4)), empty = Value::str(U""), np_text = Value::np_str(U"xyz");
  const Value row = Value::array(Array::of_int64({1, 2})), floats = Value::array(Array::of_float64({0.5, 2.0}));
  const Value texts = Value::array(Array::of_text({"a", "bcd"})), narrow = Value::array(Array::of_text({"x", "y"}));
  const Value objects = Value::array(Array::of_objects({i, none})), short_row = Value::array(Array::of_int64({7}));
  // [[1,2],[3,4]] transposed is [[1,3],[2,4]], so row(1) yields 2 and 4 read with a stride of two
  // elements, unlike the contiguous row.
  const Value column = Value::array(Array::of_int64({1, 2, 3, 4}).reshape(Shape::matrix(2, 2)).transpose().row(1));
  // An empty int64 vector and a 0-d int64 array, to test runs of shape-less or zero-length arrays.
  const Value none_of = Value::array(Array::empty(ElementType::int64(), Shape::vector(0)));
  const Value zero_d = Value::array(Array::zeros(ElementType::int64(), Shape::scalar()));
  // Texts past one block of the store, and one longer than a block.
  std::vector<Value> many;
  // Lengths cycle from 0 to 6 and letters from a to e, so about one text in seven is empty.
  for (int k = 0; k < 300000; ++k) many.push_back(Value::str(Text(static_cast<std::size_t>(k % 7), U'a' + k % 5)));
  // One text is 2^20+3 code points and one exactly 2^20, mixed with empty, NUL-ending and numpy
  // texts.
  std::vector<Value> long_texts = {Value::str(Text((std::size_t{1} << 20) + 3, U'q')), empty, nul,
                                   Value::str(Text(std::size_t{1} << 20, U'r')), np_text};
  // None after 300000 texts breaks the text run only once everything before it has been laid out.
  std::vector<Value> then_none = many;
  then_none.push_back(none);
  // Code points up to 255 held a byte each, then one beyond: the texts before widen.
  std::vector<Value> wide = many;
  wide.insert(wide.begin() + 1000, Value::str(U"\u00e9\u00ff"));
  wide.push_back(Value::str(U"\u4e2d\u00ff"));
  wide.push_back(Value::str(U"z"));
  // wide_none breaks the run after the widening too, so both changes must be undone or carried
  // into the object result.
  std::vector<Value> wide_none = wide;
  wide_none.push_back(none);
  // Cases cover empty input, one-kind runs, pairs that change the element type or fail, and None
  // placed first, between, last or alone.
  const std::vector<std::vector<Value>> cases = {
      {},          {i, i, i},        {j, j},      {i, j},      {i, big},      {i, none},     {j, none},
      {f, g, f},   {g, none},        {yes, yes},  {no, yes},   {no, none},    {u, u},        {u, i},
      {i, f},      {nul, empty, nul}, {np_text, np_text}, {nul, np_text}, {np_text, none}, {empty, i},
      {row, row},  {row, floats},    {texts, narrow, texts}, {row, column}, {row, short_row}, {row, i},
      {row, none}, {objects, objects}, {none_of, none_of}, {zero_d, zero_d}, {zero_d, i}, {i, row},
      many,        then_none,        long_texts, wide, wide_none,
      // None among numbers, before them, alone, before texts or rows
      {none, j, none, j}, {i, none, i}, {none, none}, {none}, {none, f, g}, {none, nul}, {none, row}, {j, none, i},
      {none, i}, {j, none, j}, {none, np_text}, {none, g, i},
  };
  // Each case is built twice, once all at once by array_from_values and once fed value by value to
  // ValuesToArray, then compared as outcome strings. Successes must match in type, shape, items
  // and object kinds; failures must match in kind and message.
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const std::vector<Value>& values = cases[c];
    const std::string expected = outcome_of([&] { return array_from_values(values); });
    const std::string built = outcome_of([&] {
      // The expected count is given to ValuesToArray up front, before any add().
      ValuesToArray out(static_cast<std::int64_t>(values.size()));
      for (const Value& v : values) out.add(v);
      return out.finish();
    });
    EXPECT_EQ(built, expected);
  }
}

// No array holds more dimensions than numpy allows, whichever way it is made.
TEST(Array, ShapesBeyondNumpysLimitAreRefused) {
  // Extents(n) makes n dimensions; both are then filled with ones so neither shape's size is zero.
  Shape at_limit{Extents(kMaxDims)};
  Shape beyond{Extents(kMaxDims + 1)};
  // d runs to kMaxDims inclusive: beyond has that extra index, while at_limit skips it through the
  // d < kMaxDims guard.
  for (int d = 0; d <= kMaxDims; ++d) {
    if (d < kMaxDims) at_limit.dims[d] = 1;
    beyond.dims[d] = 1;
  }
  EXPECT_EQ(Array::zeros(ElementType::int64(), at_limit).ndim(), kMaxDims);
  std::string msg;
  EXPECT_EQ(kind_of([&] { Array::zeros(ElementType::int64(), beyond); }, &msg), ErrorKind::Value);
  EXPECT_EQ(msg, "maximum supported dimension for an ndarray is currently 64, found 65");
  const Array base = Array::zeros(ElementType::float64(), Shape::vector(1));
  // Making a view checks the dimension limit too, so a hand-built shape cannot get past it that
  // way; the message is not compared here.
  EXPECT_EQ(kind_of([&] { Array::view(base.buffer(), beyond, contiguous_strides(beyond), 0); }, &msg), ErrorKind::Value);
}

// numpy allows 64 dimensions; one more level of nesting is its ValueError.
TEST(Infer, NestingBuildsOneDimensionPerLevelUpToNumpysLimit) {
  ListItem deep = I(7);
  // The scalar is wrapped kMaxDims-1 times, and the outer vector adds one more level, giving
  // exactly kMaxDims dimensions. The failing call below wraps once more, giving kMaxDims+1.
  for (int level = 0; level < kMaxDims - 1; ++level) deep = L({deep});
  Array a = array_from_list(std::vector<ListItem>{deep});
  EXPECT_EQ(a.ndim(), kMaxDims);
  EXPECT_EQ(a.size(), 1);
  EXPECT_EQ(a.item(0).as_int64(), 7);
  std::string msg;
  EXPECT_EQ(kind_of([&] { array_from_list(std::vector<ListItem>{L({deep})}); }, &msg), ErrorKind::Value);
  EXPECT_EQ(msg,
            "setting an array element with a sequence. The requested array would exceed the maximum number of "
            "dimension of 64.");
  // Two items, each a list of one list of two, give shape (2, 1, 2); each row() call drops the
  // leading axis.
  Array cube = array_from_list(std::vector<ListItem>{L({L({I(1), I(2)})}), L({L({I(3), I(4)})})});
  EXPECT_EQ(describe(cube), "int64 (2, 1, 2) 1|2|3|4");
  EXPECT_EQ(describe(cube.row(1)), "int64 (1, 2) 3|4");
  EXPECT_EQ(describe(cube.row(1).row(0)), "int64 (2,) 3|4");
}

// row(1) of the 2x3 reshape starts at base[3], index 0 of the flip is base[5], and slice(1, 6, 2)
// picks indices 1, 3 and 5. Writes through all three land in base.
TEST(Array, ViewsShareWritesWithTheirBase) {
  Array base = Array::of_int64({0, 1, 2, 3, 4, 5});
  Array two_d = base.reshape(Shape::matrix(2, 3));
  Array row = two_d.row(1);
  Array flipped = base.flip();
  Array odd = base.slice(1, 6, 2);
  row.set_item(0, Value::integer(30));  // base[3]
  flipped.set_item(0, Value::integer(50));  // base[5]
  odd.set_item(0, Value::integer(10));  // base[1]
  EXPECT_EQ(describe(base), "int64 (6,) 0|10|2|30|4|50");
  // The transpose of [[0,10,2],[30,4,50]] reads down the columns: 0|30|10|4|2|50.
  EXPECT_EQ(describe(two_d.transpose()), "int64 (3, 2) 0|30|10|4|2|50");
  EXPECT_EQ(describe(odd), "int64 (3,) 10|30|50");
  EXPECT_TRUE(odd.shares_buffer(base));
  // The copy has storage of its own, so writing it leaves base[0] at 0.
  Array copy = base.copy();
  copy.set_item(0, Value::integer(99));
  EXPECT_EQ(base.item(0).as_int64(), 0);
}

TEST(Array, CopyOnWriteBorrowsMoveOnTheFirstWriteForEveryView) {
  std::vector<std::int64_t> callers{0, 1, 2, 3};
  // The last argument, true, marks the borrowed memory as copy-on-write. tail is a slice of the
  // same buffer, so both views depend on one move.
  auto buffer = Buffer::borrow(ElementType::int64(), callers.data(), 4, nullptr, true);
  Array whole = Array::view(buffer, Shape::vector(4), {1, 0}, 0);
  Array tail = whole.slice(2, 4, 1);
  EXPECT_EQ(whole.data<std::int64_t>(), callers.data());  // read in place until written
  // The first write through any view copies the caller's numbers into the buffer's own memory,
  // then writes there. callers stays unchanged, and whole sees 20 at its index 2.
  tail.set_item(0, Value::integer(20));
  EXPECT_EQ(callers, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(describe(whole), "int64 (4,) 0|1|20|3");  // the other view sees the write
  EXPECT_FALSE(buffer->copy_on_write());
  // Once the move has happened, later writes through the other view also go to the buffer's copy,
  // so tail sees neither caller memory nor a second copy.
  whole.set_item(0, Value::integer(7));
  EXPECT_EQ(describe(tail), "int64 (2,) 20|3");
  EXPECT_EQ(callers[0], 0);
}

// A caller's narrow numbers are read where they lie until a reader asks for
// 64-bit elements: then widened once, into memory of the buffer's own, which
// every view sees and writes go to; the caller's numbers never change. A copy
// widens straight from them, leaving the buffer narrow.
TEST(Array, NarrowNumbersWidenOnceOnFirstNeedForEveryView) {
  std::vector<std::int16_t> callers{-3, 1, 32767, -32768, 5};
  // The int16 values include both ends of int16's range, to show widening keeps the sign and
  // extremes.
  auto buffer = Buffer::borrow_narrow(ElementType::int64(), Narrow::Int16, callers.data(), 5, std::make_shared<int>(0));
  Array whole = Array::view(buffer, Shape::vector(5), {1}, 0);
  Array flipped = whole.flip();
  EXPECT_EQ(buffer->stored().type, Narrow::Int16);
  EXPECT_EQ(buffer->stored().data, callers.data());
  EXPECT_EQ(describe(flipped.copy()), "int64 (5,) 5|-32768|32767|1|-3");
  EXPECT_EQ(buffer->stored().type, Narrow::Int16);  // the copy read the narrow numbers
  // Reading items through a view widens the buffer; afterwards stored() reports Narrow::None.
  EXPECT_EQ(describe(flipped), "int64 (5,) 5|-32768|32767|1|-3");
  EXPECT_EQ(buffer->stored().type, Narrow::None);
  const std::int64_t* wide = whole.data<std::int64_t>();
  EXPECT_EQ(wide, flipped.data<std::int64_t>());  // once, for every view
  whole.set_item(0, Value::np_int64(40000));  // wraps to int16's range, as numpy's cast
  // 40000 wraps to 40000 - 65536 = -25536, which flipped shows last because it is whole's index 0.
  EXPECT_EQ(describe(flipped), "int64 (5,) 5|-32768|32767|1|-25536");
  EXPECT_EQ(callers, (std::vector<std::int16_t>{-3, 1, 32767, -32768, 5}));
  EXPECT_TRUE(buffer->borrowed());  // as numpy's conversion of them was

  std::vector<float> floats{0.1f, -2.5f};
  // A float32 widens to exactly its own value, so the element equals static_cast<double>(0.1f),
  // not the double 0.1.
  auto single = Buffer::borrow_narrow(ElementType::float64(), Narrow::Float32, floats.data(), 2, nullptr);
  EXPECT_EQ(Array::view(single, Shape::vector(2), {1}, 0).data<double>()[0], static_cast<double>(0.1f));
  // borrow_narrow refuses a Float16 request here with std::logic_error rather than accepting it.
  EXPECT_THROW(Buffer::borrow_narrow(ElementType::float64(), Narrow::Float16, floats.data(), 2, nullptr),
               std::logic_error);
}

// Fills a zeroed uint64 vector with numpy uint64 scalars, so values above INT64_MAX can be stored.
Array uint64s(std::initializer_list<std::uint64_t> v) {
  Array a = Array::zeros(ElementType::uint64(), Shape::vector(static_cast<std::int64_t>(v.size())));
  std::int64_t i = 0;
  for (std::uint64_t u : v) a.set_item(i++, Value::np_uint64(u));
  return a;
}

// For each source type the flags {0, 1, 0} mark element 1 as missing. The array then reads as
// object holding host forms of items 0 and 2 with None between. Reading through the flip unpacks
// the buffer once, after which packed() is null.
TEST(Array, PackedObjectsReadAsHostValuesAndUnpackOnce) {
  for (const Array& numbers :
       {Array::of_float64({1.5, -0.0, 3}), Array::of_int64({1, 2, 3}), Array::of_bools({true, false, true}),
        uint64s({UINT64_MAX, 7, std::uint64_t{1} << 63}), Array::of_text({"ab", "", "c"})}) {
    SCOPED_TRACE(element_type_name(numbers.type()));
    auto buffer = Buffer::packed_objects({numbers.buffer(), {0, 1, 0}});
    Array packed = Array::view(buffer, Shape::vector(3), {1}, 0);
    Array reversed = packed.flip();
    ASSERT_NE(buffer->packed(), nullptr);  // the type and shape are read without unpacking
    EXPECT_EQ(packed.dtype(), DType::Object);
    Array expected = Array::of_objects({to_host(numbers.item(0)), Value(), to_host(numbers.item(2))});
    EXPECT_EQ(describe(reversed), describe(expected.flip()));
    EXPECT_EQ(buffer->packed(), nullptr);
    packed.set_item(1, Value::integer(9));
    // Flipping three elements maps index 1 to itself, so reversed.item(1) is the element just
    // written through packed.
    EXPECT_EQ(reversed.item(1).as_int64(), 9);
  }
  // uint64 elements are the host ints they equal, past int64 too.
  Array big = Array::view(Buffer::packed_objects({uint64s({UINT64_MAX}).buffer(), {0}}), Shape::vector(1), {1}, 0);
  EXPECT_EQ(big.item(0).kind(), Kind::Int);
  EXPECT_EQ(text_to_utf8(str(big.item(0))), "18446744073709551615");
  // The only element is flagged missing, and set_item must unpack before writing; the read
  // afterwards checks the write survived.
  auto untouched = Buffer::packed_objects({Array::of_int64({4}).buffer(), {1}});
  Array written = Array::view(untouched, Shape::vector(1), {1}, 0);
  written.set_item(0, Value::integer(5));  // a write unpacks first
  EXPECT_EQ(untouched->packed(), nullptr);
  EXPECT_EQ(written.item(0).as_int64(), 5);
}

// Packed elements are numbers or texts; objects there are a producer's fault,
// refused where they are packed rather than read as some other kind.
TEST(Array, PackedObjectsRefuseObjectElements) {
  // The source is an object array, so packing it fails at once with std::logic_error.
  EXPECT_THROW(Buffer::packed_objects({Array::of_objects({Value::integer(1)}).buffer(), {0}}), std::logic_error);
}

// The longest element seen through views: reversed, strided and of two
// dimensions, each element's inner NULs counted and trailing ones not.
TEST(Array, LongestTextOfEveryLayout) {
  // texts[2] is a, NUL, b, NUL: the inner NUL counts and the trailing one does not, so its length
  // is 3. Every other element picks "ab", that text and "x", giving 3; row 0 of the 3x2 reshape
  // picks "ab" and "", giving 2.
  Array a = Array::zeros(ElementType::str(9), Shape::vector(6));
  const Text texts[] = {U"ab", U"", Text(U"a\0b\0", 4), U"abcdefg", U"x", U"abc"};
  for (std::int64_t k = 0; k < 6; ++k) a.set_item(k, Value::str(texts[k]));
  struct Row {
    const char* what;
    Array view;
    std::int32_t longest;
  } rows[] = {
      {"whole", a, 7},
      {"reversed", a.flip(), 7},
      {"every other", a.slice(0, 6, 2), 3},
      {"the last two, reversed", a.slice(4, 6, 1).flip(), 3},
      {"empty", a.slice(0, 0, 1), 0},
      {"two dimensions, transposed", a.reshape(Shape::matrix(2, 3)).transpose(), 7},
      {"a row", a.reshape(Shape::matrix(3, 2)).row(0), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(longest_text(row.view), row.longest);
  }
}

// Host texts read as values: each kind widened, the texts as they are (a
// trailing NUL kept, as in a host text), unpacked once for every view.
TEST(Array, HostTextsReadAsTextValuesAndUnpackOnce) {
  // The third argument of make_host_text chooses the code unit width: 0 for bytes, 1 for 16-bit
  // units, 2 for 32-bit units; the last text has length zero.
  static const std::uint8_t latin[] = {'c', 0xE9, 0};
  static const std::uint16_t wide[] = {0x3B1, 0xD800};
  static const char32_t astral[] = {U'\U0001F600', U'a'};
  auto host = std::make_shared<HostTexts>();
  host->texts = {make_host_text(latin, 3, 0), make_host_text(wide, 2, 1), make_host_text(astral, 2, 2),
                 make_host_text(latin, 0, 0)};
  EXPECT_EQ(host_text_length(host->texts[0]), 2u);
  EXPECT_LT(compare_host_text(host->texts[1], U"\u03B1\uE000"), 0);  // code point order: D800 < E000
  EXPECT_TRUE(HostTextEquals(U"\U0001F600a")(host->texts[2]));
  EXPECT_FALSE(HostTextEquals(U"\U0001F600b")(host->texts[2]));
  EXPECT_TRUE(HostTextEquals(Text(U"c\u00E9") + U'\0')(host->texts[0]));
  EXPECT_FALSE(HostTextEquals(U"c\u00E9")(host->texts[0]));  // the NUL is part of a host text
  // A ten-byte text checked for equality and read at positions 7 and 9.
  static const std::uint8_t ten[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  const HostText past_head = make_host_text(ten, 10, 0);
  EXPECT_TRUE(HostTextEquals(U"abcdefghij")(past_head));
  EXPECT_FALSE(HostTextEquals(U"abcdefghiX")(past_head));
  EXPECT_EQ(host_text_at(past_head, 7), U'h');
  EXPECT_EQ(host_text_at(past_head, 9), U'j');
  // Reading item 3 of the flip reads a's element 0 and unpacks the host texts once for every view.
  // After that host_texts() is null and a reads from the unpacked storage.
  Array a = Array::of_host_texts(host, Shape::vector(4));
  Array reversed = a.flip();
  ASSERT_NE(a.buffer()->host_texts(), nullptr);
  EXPECT_EQ(reversed.item(3).as_text(), Text(U"c\u00E9") + U'\0');
  EXPECT_EQ(a.buffer()->host_texts(), nullptr);
  EXPECT_EQ(a.item(1).as_text(), Text(U"\u03B1") + char32_t{0xD800});
  EXPECT_EQ(a.item(2).as_text(), U"\U0001F600a");
  EXPECT_EQ(a.item(3).kind(), Kind::Str);
  EXPECT_TRUE(a.item(3).as_text().empty());
}

// A record whose head holds its text whole reads from the head alone, once
// the text's own storage is gone; a missing element reads as its value,
// equals no text, and is given only to readers that ask for it.
TEST(Array, HostTextsReadFromHeadsAndMissingElements) {
  // latin, wide and astral are not static, so they can be overwritten below, which proves that
  // texts read from their heads no longer touch them. read_from_head is applied to the first four
  // texts as they are added.
  std::uint8_t latin[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  static const std::uint8_t nine[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
  std::uint16_t wide[] = {0x3B1, 0xD800, 0, 0};
  char32_t astral[] = {U'\U0001F600', U'\0'};
  static const Text none = U"None", nan = U"nan";
  auto host = std::make_shared<HostTexts>();
  host->texts.reserve(6);
  for (const HostText& t : {make_host_text(latin, 8, 0), make_host_text(wide, 4, 1), make_host_text(astral, 2, 2),
                            make_host_text(none.data(), 4, 2, HostText::kMissing)})
    read_from_head(host->texts.emplace_back(t));
  // nine is static and is not read from its head, so it must stay readable for its later checks.
  host->texts.push_back(make_host_text(nine, 9, 0));
  EXPECT_FALSE(read_from_head(host->texts.back()));  // nine bytes: read from the text
  host->texts.push_back(make_host_text(nan.data(), 3, 2, HostText::kMissing));
  // missing maps element index to the value it reads as: 3 reads as None and 5 as NaN.
  host->missing = {{3, Value::none()}, {5, Value::real(std::nan(""))}};
  // The storage behind texts 0 to 2 is overwritten with 'x', so later matches can only come from
  // the heads.
  std::fill(std::begin(wide), std::end(wide), std::uint16_t{'x'});
  std::fill(std::begin(astral), std::end(astral), U'x');
  std::fill(std::begin(latin), std::end(latin), std::uint8_t{'x'});
  const auto& texts = host->texts;
  EXPECT_TRUE(HostTextEquals(U"abcdefgh")(texts[0]));
  // A missing element equals no text, not even the "None" text it was made from.
  EXPECT_FALSE(HostTextEquals(U"None")(texts[3]));
  EXPECT_EQ(host_text_length(texts[1]), 2u);
  EXPECT_EQ(host_text_at(texts[1], 1), char32_t{0xD800});
  EXPECT_EQ(compare_host_text(texts[2], Text(U"\U0001F600") + U'\0'), 0);
  EXPECT_TRUE(HostTextEquals(U"abcdefghi")(texts[4]));
  EXPECT_TRUE(std::isnan(host->missing_at(5).as_double()));
  Array a = Array::of_host_texts(host, Shape::vector(6));
  // With missing elements present, host_texts() returns null unless the reader asks with
  // Missing::Read.
  EXPECT_EQ(a.buffer()->host_texts(), nullptr);
  ASSERT_NE(a.buffer()->host_texts(Buffer::Missing::Read), nullptr);
  EXPECT_EQ(a.item(0).as_text(), U"abcdefgh");
  // The 16-bit text keeps its two zero units as trailing NULs.
  EXPECT_EQ(a.item(1).as_text(), Text(U"\u03B1") + char32_t{0xD800} + U'\0' + U'\0');
  EXPECT_EQ(a.item(2).as_text(), Text(U"\U0001F600") + U'\0');
  EXPECT_TRUE(a.item(3).is_none());
  EXPECT_EQ(a.item(4).as_text(), U"abcdefghi");
  EXPECT_TRUE(std::isnan(a.item(5).as_double()));
}

// at() gives numpy scalar kinds for typed arrays, the stored host value for object arrays and a
// row array for 2-D arrays. A negative index counts from the end, and index 3 of three elements
// raises IndexError.
TEST(Array, IterationYieldsNumpyScalarsAndRows) {
  EXPECT_EQ(Array::of_bools({true}).at(0).kind(), Kind::NpBool);
  EXPECT_EQ(Array::of_int64({1}).at(0).kind(), Kind::NpInt64);
  EXPECT_EQ(Array::of_float64({1}).at(-1).kind(), Kind::NpFloat64);
  EXPECT_EQ(Array::of_text({"a"}).at(0).kind(), Kind::NpStr);
  EXPECT_EQ(Array::of_objects({Value::integer(1)}).at(0).kind(), Kind::Int);
  Value row = Array::of_int64({1, 2, 3, 4}).reshape(Shape::matrix(2, 2)).at(1);
  ASSERT_TRUE(row.is_array());
  EXPECT_EQ(describe(row.as_array()), "int64 (2,) 3|4");
  std::string msg;
  EXPECT_EQ(kind_of([] { Array::of_int64({1, 2, 3}).at(3); }, &msg), ErrorKind::Index);
  EXPECT_EQ(msg, "index 3 is out of bounds for axis 0 with size 3");
}

// A one-element array's truth is its element's, at any number of dimensions: NaN is true, an empty
// text and None are false. More than one element, or none, raises ValueError; a default Array is
// empty.
TEST(Array, TruthFollowsNumpy) {
  EXPECT_FALSE(Array::of_int64({0}).truth());
  EXPECT_TRUE(Array::of_float64({NAN}).truth());
  EXPECT_FALSE(Array::of_text({""}).truth());
  EXPECT_TRUE(Array::of_text({"a"}).truth());
  EXPECT_FALSE(Array::of_objects({Value()}).truth());
  EXPECT_FALSE(Array::of_int64({0}).reshape(Shape::matrix(1, 1)).truth());
  std::string msg;
  EXPECT_EQ(kind_of([] { Array::of_int64({1, 2}).truth(); }, &msg), ErrorKind::Value);
  EXPECT_EQ(msg, "The truth value of an array with more than one element is ambiguous. Use a.any() or a.all()");
  EXPECT_EQ(kind_of([] { Array().truth(); }, &msg), ErrorKind::Value);
  EXPECT_EQ(msg, "The truth value of an empty array is ambiguous. Use `array.size > 0` to check that an array is not empty.");
  EXPECT_THROW(Value::array(Array::of_int64({1, 2})).truth(), Error);
}

// Each row writes value into element 0 of a one-element array of type. When narrow is set, the
// buffer imitates a narrower caller type, so stored values are cast to that type.
TEST(Array, AssignmentCastsLikeNumpy) {
  // Expected values read from numpy 2.4: a = array of the type (of `narrow`
  // where the buffer stands for a narrower caller's type); a[0] = value.
  struct Row {
    ElementType type;
    Value value;
    std::string stored;  // str() of the stored element, or the error message
    std::optional<ErrorKind> error;
    Narrow narrow = Narrow::None;
  };
  const double nan = std::nan("");
  // Worked rows: np_int64(2^40) into Int32 keeps only the low 32 bits, which are zero;
  // np_float64(200.0) into Int8 gives 200 - 256 = -56; np_int64(-1) into UInt8 gives 255. Host
  // ints, floats and texts are range-checked and raise OverflowError instead, while text types
  // keep only the first two characters.
  std::vector<Row> rows = {
      {ElementType::int64(), Value::real(2.7), "2", {}},
      {ElementType::int64(), Value::real(-2.7), "-2", {}},
      {ElementType::int64(), Value::np_float64(3.9), "3", {}},
      {ElementType::int64(), Value::boolean(true), "1", {}},
      {ElementType::int64(), Value::str(U"12"), "12", {}},
      {ElementType::int64(), Value::np_str(U" 1_0 "), "10", {}},
      {ElementType::int64(), Value::real(nan), "cannot convert float NaN to integer", ErrorKind::Value},
      {ElementType::int64(), Value::real(INFINITY), "cannot convert float infinity to integer", ErrorKind::Overflow},
      {ElementType::int64(), Value(), "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'", ErrorKind::Type},
      {ElementType::int64(), Value::str(U"1.5"), "invalid literal for int() with base 10: '1.5'", ErrorKind::Value},
      {ElementType::int64(), Value::str(U""), "invalid literal for int() with base 10: ''", ErrorKind::Value},
      {ElementType::int64(), Value::integer(*BigInt::from_decimal("1180591620717411303424")), "Python int too large to convert to C long", ErrorKind::Overflow},
      {ElementType::float64(), Value(), "nan", {}},
      {ElementType::float64(), Value::str(U" 2 "), "2.0", {}},
      {ElementType::float64(), Value::str(U"1_0"), "10.0", {}},
      {ElementType::float64(), Value::str(U"-Infinity"), "-inf", {}},
      {ElementType::float64(), Value::integer(*BigInt::from_decimal("1180591620717411303424")), "1.1805916207174113e+21", {}},
      {ElementType::float64(), Value::str(U"abc"), "could not convert string to float: 'abc'", ErrorKind::Value},
      {ElementType::boolean(), Value::real(nan), "True", {}},
      {ElementType::boolean(), Value::str(U"False"), "True", {}},
      {ElementType::boolean(), Value::np_str(U""), "False", {}},
      {ElementType::boolean(), Value(), "False", {}},
      {ElementType::str(2), Value::str(U"abcdef"), "ab", {}},
      {ElementType::str(2), Value::integer(12345), "12", {}},
      {ElementType::str(2), Value::real(1.5), "1.", {}},
      {ElementType::str(2), Value::boolean(true), "Tr", {}},
      {ElementType::str(2), Value(), "No", {}},
      {ElementType::object(), Value::np_float64(1.0), "1.0", {}},
      {ElementType::int64(), Value::integer(-1), "Python integer -1 out of bounds for uint8", ErrorKind::Overflow,
       Narrow::UInt8},
      {ElementType::int64(), Value::integer(255), "255", {}, Narrow::UInt8},
      {ElementType::int64(), Value::real(300.0), "Python integer 300 out of bounds for int8", ErrorKind::Overflow,
       Narrow::Int8},
      {ElementType::int64(), Value::str(U"-32769"), "Python integer -32769 out of bounds for int16",
       ErrorKind::Overflow, Narrow::Int16},
      {ElementType::int64(), Value::integer(*BigInt::from_decimal("1180591620717411303424")),
       "Python int too large to convert to C long", ErrorKind::Overflow, Narrow::Int32},
      {ElementType::int64(), Value::boolean(true), "1", {}, Narrow::UInt32},
      {ElementType::int64(), Value::np_int64(std::int64_t{1} << 40), "0", {}, Narrow::Int32},
      {ElementType::int64(), Value::np_int64(-1), "255", {}, Narrow::UInt8},
      {ElementType::int64(), Value::np_float64(200.0), "-56", {}, Narrow::Int8},
      {ElementType::int64(), Value::np_bool(true), "1", {}, Narrow::UInt16},
      {ElementType::uint64(), Value::integer(*BigInt::from_decimal("18446744073709551615")), "18446744073709551615", {}},
      {ElementType::uint64(), Value::integer(-1), "Python integer -1 out of bounds for uint64", ErrorKind::Overflow},
      {ElementType::uint64(), Value::integer(*BigInt::from_decimal("-9223372036854775809")),
       "Python int too large to convert to C long", ErrorKind::Overflow},
      {ElementType::uint64(), Value::integer(*BigInt::from_decimal("18446744073709551616")),
       "Python int too large to convert to C long", ErrorKind::Overflow},
      {ElementType::uint64(), Value::real(-1.0), "Python integer -1 out of bounds for uint64", ErrorKind::Overflow},
      {ElementType::uint64(), Value::real(1.5e19), "15000000000000000000", {}},
      {ElementType::uint64(), Value::str(U"18446744073709551615"), "18446744073709551615", {}},
      {ElementType::uint64(), Value::np_int64(-1), "cannot store -1 in a uint64 array: numpy's cast would wrap it",
       ErrorKind::Overflow},
      {ElementType::int64(), Value::np_uint64(std::uint64_t{1} << 63), "Python int too large to convert to C long",
       ErrorKind::Overflow},
      {ElementType::float64(), Value::np_uint64(~std::uint64_t{0}), "1.8446744073709552e+19", {}},
      {ElementType::float64(), Value::real(0.1), "0.10000000149011612", {}, Narrow::Float32},
      {ElementType::float64(), Value::real(1e40), "inf", {}, Narrow::Float32},
      {ElementType::float64(), Value::np_float64(0.1), "0.0999755859375", {}, Narrow::Float16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(element_type_name(row.type) + " <- " + text_to_utf8(repr(row.value)));
    Array a = Array::zeros(row.type, Shape::vector(1));
    // Most rows leave narrow at Narrow::None, so the buffer keeps its full type.
    a.buffer()->set_narrow(row.narrow);
    if (row.error) {
      std::string msg;
      EXPECT_EQ(kind_of([&] { a.set_item(0, row.value); }, &msg), *row.error);
      EXPECT_EQ(msg, row.stored);
      // A fresh zero array's element is the reference, so a failed assignment must leave the
      // element unwritten.
      EXPECT_EQ(str(a.item(0)), str(Array::zeros(row.type, Shape::vector(1)).item(0)));  // nothing written
    } else {
      a.set_item(0, row.value);
      EXPECT_EQ(text_to_utf8(str(a.item(0))), row.stored);
    }
  }
  Array objects = Array::zeros(ElementType::object(), Shape::vector(1));
  objects.set_item(0, Value::np_float64(1.0));
  EXPECT_EQ(objects.item(0).kind(), Kind::NpFloat64);  // object arrays keep the value's kind
}

// Shapes align from the right, and an extent of 1 stretches to the other's, even to 0. Mismatch
// messages write shapes without spaces and end with a space, unlike describe()'s shape_text.
TEST(Broadcast, ShapesAndNumpyMismatchText) {
  EXPECT_EQ(broadcast_shapes(Shape::matrix(2, 3), Shape::vector(3)), Shape::matrix(2, 3));
  EXPECT_EQ(broadcast_shapes(Shape::matrix(2, 1), Shape::vector(3)), Shape::matrix(2, 3));
  EXPECT_EQ(broadcast_shapes(Shape::scalar(), Shape::vector(4)), Shape::vector(4));
  EXPECT_EQ(broadcast_shapes(Shape::vector(1), Shape::vector(0)), Shape::vector(0));
  struct Row {
    Shape a, b;
    std::string message;
  };
  std::vector<Row> rows = {
      {Shape::vector(2), Shape::vector(3), "operands could not be broadcast together with shapes (2,) (3,) "},
      {Shape::matrix(2, 3), Shape::vector(2), "operands could not be broadcast together with shapes (2,3) (2,) "},
      {Shape::matrix(2, 3), Shape::matrix(3, 2), "operands could not be broadcast together with shapes (2,3) (3,2) "},
  };
  for (const auto& row : rows) {
    std::string msg;
    EXPECT_EQ(kind_of([&] { broadcast_shapes(row.a, row.b); }, &msg), ErrorKind::Value);
    EXPECT_EQ(msg, row.message);
  }
  // The (2,1) column repeats each value across three columns; the vector (2,) broadcast to (2,2)
  // repeats as each row.
  Array col = Array::of_int64({1, 2}).reshape(Shape::matrix(2, 1));
  EXPECT_EQ(describe(col.broadcast_to(Shape::matrix(2, 3))), "int64 (2, 3) 1|1|1|2|2|2");
  EXPECT_EQ(describe(Array::of_int64({1, 2}).broadcast_to(Shape::matrix(2, 2))), "int64 (2, 2) 1|2|1|2");
}

}  // namespace
}  // namespace expr::value
