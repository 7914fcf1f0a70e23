/*
 * Implements numpy broadcasting. broadcast_shapes combines two shapes by aligning their trailing
 * axes. Array::broadcast_to makes a view of the same buffer in a target shape, giving each
 * stretched or added axis stride 0. Failures use numpy's messages, with shapes written by
 * broadcast_shape_text.
 */
#include "value/broadcast.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace expr::value {

std::string broadcast_shape_text(const Shape& s) {
  std::string out = "(";
  for (int d = 0; d < s.ndim(); ++d) {
    if (d > 0) out += ",";
    out += std::to_string(s.dims[d]);
  }
  if (s.ndim() == 1) out += ",";
  return out + ")";
}

Shape broadcast_shapes(const Shape& a, const Shape& b) {
  if (a == b || b.ndim() == 0) return a;
  if (a.ndim() == 0) return b;
  const int nd = std::max(a.ndim(), b.ndim());
  Shape out{Extents(nd)};
  // Align trailing axes; a missing axis counts as length 1.
  for (int k = 0; k < nd; ++k) {
    int ia = a.ndim() - 1 - k, ib = b.ndim() - 1 - k;
    std::int64_t da = ia >= 0 ? a.dims[ia] : 1;
    std::int64_t db = ib >= 0 ? b.dims[ib] : 1;
    if (da != db && da != 1 && db != 1)
      throw Error(ErrorKind::Value, "operands could not be broadcast together with shapes " +
                                        broadcast_shape_text(a) + " " + broadcast_shape_text(b) + " ");
    // For example, (2,1) with (3,): the last axes give 3, and the first gives 2 against a missing
    // 1, so the result is (2,3).
    out.dims[nd - 1 - k] = da == 1 ? db : da;
  }
  return out;
}

Array Array::broadcast_to(const Shape& target) const {
  if (target == shape_) return *this;
  if (target.ndim() < shape_.ndim())
    throw Error(ErrorKind::Value, "input operand has more dimensions than allowed by the axis remapping");
  Strides st(target.ndim());
  for (int k = 0; k < target.ndim(); ++k) {
    int src = shape_.ndim() - 1 - k;
    int dst = target.ndim() - 1 - k;
    if (src < 0) continue;  // new leading axis: stride 0 repeats the data
    std::int64_t d = shape_.dims[src];
    if (d == target.dims[dst]) {
      st[dst] = strides_[src];
    } else if (d == 1) {
      // A length-1 axis stretched to any length reads its one element at every step.
      st[dst] = 0;
    } else {
      throw Error(ErrorKind::Value, "operands could not be broadcast together with remapped shapes [original->remapped]: " +
                                        broadcast_shape_text(shape_) + " and requested shape " +
                                        broadcast_shape_text(target));
    }
  }
  return view(buffer_, target, st, offset_);
}

}  // namespace expr::value
