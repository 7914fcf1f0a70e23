#pragma once

#include <string>

#include "value/value.hpp"

namespace expr::host {

// Python's type name as its messages print it: numpy scalars by their
// qualified names ("numpy.int64", "numpy.bool", "numpy.str_").
std::string py_type_name(const value::Value& v);

}  // namespace expr::host
