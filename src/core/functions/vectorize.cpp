/*
 * Holds vectorize's out-of-line steps: the plain-list refusal, numpy's TypeError for a
 * zero-dimensional array, and the result array built from collected values by numpy's inference.
 */
#include "functions/vectorize.hpp"

#include "common/error.hpp"
#include "value/infer.hpp"

namespace expr::functions {
namespace detail {

void refuse_list() { throw Error(ErrorKind::Value, std::string(kNotAnArrayMessage)); }

void require_iterable(const value::Array& a) {
  if (a.ndim() == 0) throw Error(ErrorKind::Type, "iteration over a 0-d array");
}

value::Value assemble(const std::vector<value::Value>& results) {
  return value::Value::array(value::array_from_values(results));
}

}  // namespace detail
}  // namespace expr::functions
