/*
 * Checks shapes and arrays: the Extents dimension list across its inline storage limit, a shape's
 * size, strides and text, broadcasting, array views (indexing, transpose, flip, slice, reshape,
 * broadcast) and building an array from a list of arrays. The helpers iota and elements make int64
 * arrays whose flat element k holds k and render arrays as '|'-joined text, so views are compared
 * by content. Views share one buffer, so a write through one shows in the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "value/array.hpp"
#include "value/broadcast.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"

namespace expr::value {
namespace {

Shape shape_of(std::initializer_list<std::int64_t> dims) { return Shape(Extents(dims)); }

// 0, 1, 2, ... as int64 in the given shape.
Array iota(std::initializer_list<std::int64_t> dims) {
  Shape s = shape_of(dims);
  Array a = Array::zeros(ElementType::int64(), s);
  // Writes the fresh zero array's buffer as one run, so element k in C order is k; later checks
  // use this to work out expected values.
  std::iota(a.mutable_data<std::int64_t>(), a.mutable_data<std::int64_t>() + a.size(), std::int64_t{0});
  return a;
}

std::string elements(const Array& a) {
  std::string out;
  // Reads by flat index through item, so a non-contiguous view lists elements in its own logical
  // order, not its buffer's.
  for (std::int64_t k = 0; k < a.size(); ++k) out += (k ? "|" : "") + text_to_utf8(str(a.item(k)));
  return out;
}

TEST(Extents, CopiesAndMovesAcrossTheInlineLimit) {
  // Lengths at zero, one, the inline capacity, one past it and the dimension limit exercise both
  // storage forms and switches between them on copy, move, assignment and resize.
  for (int n : {0, 1, Extents::kInline, Extents::kInline + 1, kMaxDims}) {
    SCOPED_TRACE(n);
    Extents e(n);
    for (int i = 0; i < n; ++i) e[i] = i * 10 + 1;
    Extents copy = e;
    EXPECT_EQ(copy, e);
    Extents moved = std::move(copy);
    EXPECT_EQ(moved, e);
    Extents assigned{7, 8};
    assigned = moved;
    EXPECT_EQ(assigned, e);
    assigned = Extents{3};
    EXPECT_EQ(assigned, Extents{3});
    Extents grown = e;
    // Growing keeps existing values and fills the new slots with zero.
    grown.resize(n + 2);
    EXPECT_EQ(grown.size(), n + 2);
    EXPECT_EQ(grown[n + 1], 0);
    if (n > 0) {
      EXPECT_EQ(grown[0], 1);
      EXPECT_EQ(e.tail(1).size(), n - 1);
    }
  }
}

TEST(Shape, SizeStridesAndText) {
  struct Row {
    Shape shape;
    std::int64_t size;
    Extents strides;
    std::string text;
  };
  // Strides count elements: (2, 3, 4) gives 3 * 4 = 12, 4, 1. A zero axis enters the product as
  // one, so (2, 0, 3) gives 3, 3, 1 while its size is 0.
  std::vector<Row> rows = {
      {Shape::scalar(), 1, Extents(), "()"},
      {Shape::vector(4), 4, Extents{1}, "(4,)"},
      {shape_of({2, 3, 4}), 24, Extents{12, 4, 1}, "(2, 3, 4)"},
      {shape_of({2, 0, 3}), 0, Extents{3, 3, 1}, "(2, 0, 3)"},
      {shape_of({1, 2, 1, 2, 1, 2}), 8, Extents{8, 4, 4, 2, 2, 1}, "(1, 2, 1, 2, 1, 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.shape.size(), row.size);
    EXPECT_EQ(contiguous_strides(row.shape), row.strides);
    EXPECT_EQ(shape_text(row.shape), row.text);
  }
}

TEST(Broadcast, AlignsTrailingAxesOfAnyRank) {
  struct Row {
    Shape a, b;
    std::string result;  // shape text, or the error message
  };
  // Shapes align from the right, missing axes act as one and an axis of one stretches: (2, 1, 4)
  // with (3, 1) gives (2, 3, 4); 0 against 1 gives 0; 4 against 5 fails with numpy's text,
  // trailing space included.
  std::vector<Row> rows = {
      {shape_of({2, 1, 4}), shape_of({3, 1}), "(2, 3, 4)"},
      {shape_of({5, 1, 3, 1}), shape_of({2, 1, 7}), "(5, 2, 3, 7)"},
      {Shape::scalar(), shape_of({2, 2, 2}), "(2, 2, 2)"},
      {shape_of({2, 0, 1}), shape_of({1, 3}), "(2, 0, 3)"},
      {shape_of({2, 3, 4}), shape_of({3, 5}),
       "operands could not be broadcast together with shapes (2,3,4) (3,5) "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.result);
    // For the error row both calls throw, so the catch compares the message; other rows never
    // enter it.
    try {
      EXPECT_EQ(shape_text(broadcast_shapes(row.a, row.b)), row.result);
      EXPECT_EQ(shape_text(broadcast_shapes(row.b, row.a)), row.result);
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_EQ(std::string(e.what()), row.result);
    }
  }
  // A broadcast view repeats the data with zero strides.
  Array b = iota({2, 1, 2}).broadcast_to(shape_of({3, 2, 2, 2}));
  EXPECT_EQ(b.size(), 24);
  EXPECT_EQ(elements(b.row(2)), "0|1|0|1|2|3|2|3");
}

TEST(Array, ItemsViewsAndCopiesInThreeDimensions) {
  Array a = iota({2, 3, 4});
  EXPECT_EQ(a.length(), 2);
  Array second = a.at(1).as_array();
  EXPECT_EQ(shape_text(second.shape()), "(3, 4)");
  EXPECT_EQ(elements(second.row(2)), "20|21|22|23");
  // at(-1) counts from the end: a[1][0][3] is 12 + 0 + 3 = 15.
  EXPECT_EQ(a.at(-1).as_array().at(0).as_array().at(3).as_int64(), 15);
  // The transpose reverses every axis; its copy is C-ordered again.
  Array t = a.transpose();
  EXPECT_EQ(shape_text(t.shape()), "(4, 3, 2)");
  EXPECT_FALSE(t.is_contiguous());
  // t[1][2][k] is a[k][2][1], which is 2 * 4 + 1 = 9 and then 12 + 9 = 21.
  EXPECT_EQ(elements(t.row(1).row(2)), "9|21");
  Array c = t.copy();
  EXPECT_TRUE(c.is_contiguous());
  EXPECT_EQ(elements(c), elements(t));
  // Slices along the first axis of a view of a view stay views of one buffer.
  Array back = a.flip().slice(0, 1, 1);
  // Writing back's first element changes a's flat element 12, the start of a's second block, so
  // the flipped, sliced view reaches into a's buffer.
  back.set_item(0, Value::integer(-5));
  EXPECT_EQ(a.item(12).as_int64(), -5);
  EXPECT_TRUE(back.shares_buffer(a));
  EXPECT_EQ(shape_text(a.reshape(shape_of({4, 1, 6})).shape()), "(4, 1, 6)");
  // Axes of length one take any stride and still count as contiguous.
  Array one = Array::view(a.buffer(), shape_of({1, 3, 4}), Extents{99, 4, 1}, 0);
  EXPECT_TRUE(one.is_contiguous());
}

TEST(Infer, EqualShapedArraysStackIntoOneMoreDimension) {
  Array x = iota({2, 2, 2, 2});
  Array a = array_from_values(std::vector<Value>{Value::array(x), Value::array(x)});
  EXPECT_EQ(shape_text(a.shape()), "(2, 2, 2, 2, 2)");
  // Flat 31 is the last element of the second copy, x's element 15; the empty case keeps its zero
  // axis in the stacked shape.
  EXPECT_EQ(a.item(31).as_int64(), 15);
  Array empty = array_from_values(std::vector<Value>{Value::array(iota({2, 0, 3})), Value::array(iota({2, 0, 3}))});
  EXPECT_EQ(shape_text(empty.shape()), "(2, 2, 0, 3)");
}

}  // namespace
}  // namespace expr::value
