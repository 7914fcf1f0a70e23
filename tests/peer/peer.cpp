// A small extension of the usual kind: a class holding a text, a few dozen
// functions and a factory of more, an exception of its own with its translator.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace {

struct Label {
  std::string text;
  std::string shout() const { return text + "!"; }
};

struct PeerError : std::exception {
  explicit PeerError(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

template <int N>
void add_step(nb::module_& m) {
  if constexpr (N > 0) {
    m.def(("step_" + std::to_string(N)).c_str(), [](long value) { return value + N; });
    add_step<N - 1>(m);
  }
}

}  // namespace

NB_MODULE(peer, m) {
  nb::class_<Label>(m, "Label")
      .def(nb::init<std::string>())
      .def_rw("text", &Label::text)
      .def("shout", &Label::shout);
  add_step<40>(m);
  // Functions made at run time, as a library's factories make them: each is
  // entered in nanobind's registry of functions, which grows with them.
  m.def("functions", [](int count) {
    nb::list made;
    for (int k = 0; k < count; ++k) made.append(nb::cpp_function([k](long value) { return value * k; }));
    return made;
  });

  // The translator holds a reference to the class for the process's life.
  PyObject* peer_error = PyErr_NewException("peer.PeerError", nullptr, nullptr);
  if (peer_error == nullptr) throw nb::python_error();
  m.attr("PeerError") = nb::borrow(peer_error);
  nb::register_exception_translator(
      [](const std::exception_ptr& p, void* error_class) {
        try {
          std::rethrow_exception(p);
        } catch (const PeerError& error) {
          PyErr_SetString(static_cast<PyObject*>(error_class), error.what());
        }
      },
      peer_error);
  m.def("raise_peer_error", [](std::string message) { throw PeerError(std::move(message)); });
  m.def("raise_runtime_error", [](std::string message) { throw std::runtime_error(std::move(message)); });
}
