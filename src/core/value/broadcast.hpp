#pragma once

#include <string>

#include "value/array.hpp"

namespace expr::value {

// numpy's broadcasting of two operand shapes (a scalar is Shape::scalar()).
// ValueError with numpy's text, "operands could not be broadcast together
// with shapes (2,) (3,) ", when they do not fit.
Shape broadcast_shapes(const Shape& a, const Shape& b);

// numpy's compact shape text in that message: "(2,3)", "(2,)", "()".
std::string broadcast_shape_text(const Shape& s);

}  // namespace expr::value
