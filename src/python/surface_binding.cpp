#include "surface_binding.hpp"

#include <string>
#include <unordered_map>

#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

constexpr const char* kSurfaceModule = "quorvel.sdk.engines.expression.functions._surface";

nb::object surface(const char* name) { return nb::module_::import_(kSurfaceModule).attr(name); }

}  // namespace

nb::object function_doc(const functions::Function& function) {
  return surface("doc_of")(nb::str(function.signature().name().c_str()));
}

nb::object function_signature(const functions::Function& function) {
  // One object per function, built at the first request; guarded by the GIL.
  static auto& built = *new std::unordered_map<const functions::Signature*, PyObject*>;
  const functions::Signature& signature = function.signature();
  if (auto it = built.find(&signature); it != built.end()) return nb::borrow(it->second);
  nb::list parameters;
  for (const functions::Parameter& p : signature.parameters()) {
    if (p.default_value) {
      parameters.append(nb::make_tuple(nb::str(p.name.c_str()), true, from_value(*p.default_value)));
    } else {
      parameters.append(nb::make_tuple(nb::str(p.name.c_str()), false, nb::none()));
    }
  }
  nb::object result = surface("signature_of")(nb::str(signature.name().c_str()), parameters,
                                              nb::str(signature.variadic().c_str()),
                                              nb::str(signature.variadic_keywords().c_str()));
  built.emplace(&signature, result.inc_ref().ptr());
  return result;
}

nb::object function_module(const functions::Function& function) {
  const std::string name = "quorvel.sdk.engines.expression.functions." + std::string(function.module());
  return nb::str(name.c_str());
}

}  // namespace expr::python
