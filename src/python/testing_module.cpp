// Entry points for the tests and the benchmarks, in a module of their own
// that is built only when EXPR_TEST_MODULE is on and never ships. It lives in
// the extension's own shared object (its own PyInit), so that it shares the
// binding's state: the native function type, the numpy table, the registry.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "common/vector_units.hpp"
#include "date_binding.hpp"
#include "errors.hpp"
#include "facade_binding.hpp"
#include "eval/evaluator.hpp"
#include "eval/operators.hpp"
#include "functions/coerce.hpp"
#include "functions/host_sequence.hpp"
#include "functions/registry.hpp"
#include "functions/string/regex.hpp"
#include "functions/vectorize.hpp"
#include "functions_binding.hpp"
#include "object_column.hpp"
#include "platform/zone.hpp"
#include "host/external.hpp"
#include "eval_binding.hpp"
#include "python_text.hpp"
#include "syntax/parser.hpp"
#include "syntax_binding.hpp"
#include "value/format.hpp"
#include "value/infer.hpp"
#include "value/partition.hpp"
#include "value_convert.hpp"

namespace nb = nanobind;

namespace expr::python {
namespace {

namespace fn = expr::functions;
using value::Value;

// --- A registry of example functions, for the tests of the native callables ---
// Their bodies return what they received: (named..., (extra positional...),
// ((keyword, value)...)); "times" multiplies its value by its factor.

Value received(const fn::Arguments& arguments) {
  // Builds (a0, a1, ..., (rest...), ((name, value)...)): the named arguments in order, then the
  // extra positionals as one tuple, then each keyword as a (str, value) pair, its name turned from
  // UTF-8 to text.
  std::vector<value::ListItem> items;
  for (std::size_t i = 0; i < arguments.size(); ++i) items.emplace_back(arguments[i]);
  std::vector<value::ListItem> rest(arguments.rest().begin(), arguments.rest().end());
  items.emplace_back(fn::make_tuple(std::move(rest)));
  std::vector<value::ListItem> keywords;
  for (const fn::Keyword& k : arguments.keywords())
    keywords.emplace_back(fn::make_tuple({value::ListItem(Value::str(utf8_to_text(k.name))), value::ListItem(k.value)}));
  items.emplace_back(fn::make_tuple(std::move(keywords)));
  return fn::make_tuple(std::move(items));
}

// Multiplies through vectorize with the core's multiply, so an array argument gives an array of
// products; with the default factor of 2, times(3) gives 6.
Value times(const fn::Arguments& arguments) {
  const Value& factor = arguments[1];
  return fn::vectorize(arguments[0], [&](const Value& x) { return eval::multiply(x, factor); });
}

// A parameter given with a Value has that default. The third argument names the variadic
// positionals and the fourth the variadic keywords, with an empty text meaning none, as in
// kOptions.
const fn::Signature kConstant("constant", {});
const fn::Signature kLabel("label", {"a"});
const fn::Signature kPair("pair", {"a", {"b", Value()}});
const fn::Signature kCollect("collect", {}, "args");
const fn::Signature kOptions("options", {}, "", "kwargs");
const fn::Signature kMixed("mixed", {"a", {"b", Value()}}, "args", "kwargs");
const fn::Signature kSpread("spread", {}, "args", "kwargs");
const fn::Signature kTimes("func_times", {"x", {"factor", Value::integer(std::int64_t{2})}});
const fn::Signature kAbs("func_abs", {"value"});
const fn::Signature kDirect("func_direct", {"a", {"b", Value()}});

// The rows are static, so they outlive this call. Every row uses Check::Vectorize except direct,
// which uses Check::Python.
void register_examples(fn::Registry& registry) {
  static const fn::Row rows[] = {
      {"constant", &kConstant, received, fn::Check::Vectorize},
      {"label", &kLabel, received, fn::Check::Vectorize},
      {"pair", &kPair, received, fn::Check::Vectorize},
      {"collect", &kCollect, received, fn::Check::Vectorize},
      {"options", &kOptions, received, fn::Check::Vectorize},
      {"mixed", &kMixed, received, fn::Check::Vectorize},
      {"spread", &kSpread, received, fn::Check::Vectorize},
      {"times", &kTimes, times, fn::Check::Vectorize},
      {"direct", &kDirect, received, fn::Check::Python},
  };
  registry.add(rows);
}

// Modules listed out of order, private ones among them, and an alias.
void register_zeta(fn::Registry& registry) {
  // Two names added in reverse alphabetical order within one module.
  static const fn::Row rows[] = {{"zeta_b", &kLabel, received}, {"zeta_a", &kLabel, received}};
  registry.add(rows);
}
void register_alpha(fn::Registry& registry) {
  // Its "all" is added again by register_duplicate, which the "duplicate" registry puts under a
  // second module.
  static const fn::Row rows[] = {{"shift", &kPair, received}, {"all", &kLabel, received}};
  registry.add(rows);
}
void register_beta(fn::Registry& registry) {
  // Holds "shift_", a name that differs from alpha's "shift" only by its trailing underscore.
  static const fn::Row rows[] = {{"shift_", &kPair, received}, {"abs", &kAbs, received}};
  registry.add(rows);
}
void register_private(fn::Registry& registry) {
  // Used under three module names in the "order" registry: "_private", "base_extra" and
  // "basement".
  static const fn::Row rows[] = {{"hidden", &kLabel, received}};
  registry.add(rows);
}
void register_duplicate(fn::Registry& registry) {
  // Repeats alpha's "all", so one name appears in two modules of the "duplicate" registry.
  static const fn::Row rows[] = {{"all", &kLabel, received}};
  registry.add(rows);
}

// fail(kind): raises a core error of the kind named (its message names it
// too), or, for "foreign", a C++ exception no core code should let out.
Value fail(const fn::Arguments& arguments) {
  // Matches the argument's UTF-8 text against the table; for example, "Key" throws Error(Key,
  // "failed with Key"). Matching is exact and case-sensitive.
  static const std::pair<const char*, ErrorKind> kinds[] = {
      {"Type", ErrorKind::Type},
      {"Value", ErrorKind::Value},
      {"Key", ErrorKind::Key},
      {"Index", ErrorKind::Index},
      {"Overflow", ErrorKind::Overflow},
      {"ZeroDivision", ErrorKind::ZeroDivision},
      {"Recursion", ErrorKind::Recursion},
      {"Attribute", ErrorKind::Attribute},
      {"Memory", ErrorKind::Memory},
      {"Regex", ErrorKind::Regex},
      {"UnexpectedToken", ErrorKind::UnexpectedToken},
      {"UnexpectedCharacters", ErrorKind::UnexpectedCharacters},
  };
  const std::string kind = text_to_utf8(arguments[0].as_text());
  for (const auto& [name, value] : kinds)
    if (kind == name) throw Error(value, "failed with " + kind);
  // Any text not in the table ends here, with a standard library exception rather than a core
  // Error.
  throw std::out_of_range("stod");
}

// One parameter, the kind's name; the Python check of its row governs how it is called.
const fn::Signature kFail("func_fail", {"kind"});

void register_failing(fn::Registry& registry) {
  static const fn::Row rows[] = {{"fail", &kFail, fail, fn::Check::Python}};
  registry.add(rows);
}

// Each named registry is built on first request from its module list and kept in a static map for
// the rest of the process. table_of turns it into a dict on every call. An unknown name raises a
// core Value error and caches nothing. The "order" list mixes a module starting with an underscore
// and two starting with "base" among ordinary ones.
nb::dict test_registry(std::string_view name) {
  static const fn::Registry::Module examples[] = {{"examples", register_examples}};
  static const fn::Registry::Module order[] = {{"zeta", register_zeta},   {"_private", register_private},
                                               {"alpha", register_alpha}, {"base_extra", register_private},
                                               {"beta", register_beta},   {"basement", register_private}};
  static const fn::Registry::Module duplicate[] = {{"alpha", register_alpha}, {"gamma", register_duplicate}};
  static const fn::Registry::Module failing[] = {{"errors", register_failing}};
  static std::map<std::string, fn::Registry> built;  // guarded by the GIL
  auto it = built.find(std::string(name));
  if (it == built.end()) {
    std::span<const fn::Registry::Module> modules;
    if (name == "examples") {
      modules = examples;
    } else if (name == "order") {
      modules = order;
    } else if (name == "duplicate") {
      modules = duplicate;
    } else if (name == "errors") {
      modules = failing;
    } else {
      throw Error(ErrorKind::Value, "no test registry named '" + std::string(name) + "'");
    }
    it = built.emplace(std::string(name), fn::Registry::build(modules)).first;
  }
  return table_of(it->second);
}

// Variables held natively, for timing the evaluator alone and for choosing
// its walker: the evaluator walks variables that claim to hold no array
// (arrays included), and runs its frames over any that claim to hold one.
class FixedVariables final : public eval::Variables {
 public:
  // Keys go through to_text and values through to_value once, at construction. The arrays flag
  // becomes true when any value is an array, unless claim_arrays overrides it either way. For
  // example, false for a dict holding an array makes holds_no_arrays report true.
  explicit FixedVariables(nb::dict variables, std::optional<bool> claim_arrays = std::nullopt) {
    for (auto [key, value] : variables) {
      entries_.emplace_back(to_text(key), to_value(value));
      arrays_ = arrays_ || entries_.back().second.is_array();
    }
    arrays_ = claim_arrays.value_or(arrays_);
  }
  bool pure() const override { return true; }
  bool holds_no_arrays() const override { return !arrays_; }
  // Searches in dict order; the first entry with an equal text wins, and a name not present gives
  // nullopt.
  std::optional<Value> lookup(TextView name) override {
    for (const auto& [key, value] : entries_) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<Text, Value>> entries_;
  bool arrays_ = false;
};

// The value of a formula (a text, or a grammar-tool tree, hand-built ones
// too) evaluated by one chosen walker of the evaluator: "walk" (the scalar
// walk, handing calls, array literals and deep nodes to the frame loop),
// "frames" (the frame loop alone: the tree without its chain marks) or
// "chains" (the tree as parsed: marked chains go to the chain loop).
nb::object evaluate_by(nb::handle formula, nb::dict variables, std::string_view walker) {
  // Unknown walker names are rejected before any parsing or conversion.
  if (walker != "walk" && walker != "frames" && walker != "chains")
    throw Error(ErrorKind::Value, "no walker named '" + std::string(walker) + "'");
  // A str goes through the shared parse cache; any other object is read as a grammar-tool tree.
  syntax::TreePtr tree = PyUnicode_Check(formula.ptr()) ? cached_core_tree(formula) : tree_from_python(formula);
  if (walker == "frames") {
    // The cached tree may be shared, so its chain marks are cleared on a copy of its nodes and
    // never on the cached tree itself.
    auto unmarked = std::make_shared<syntax::Tree>(*tree);
    for (syntax::Node& node : unmarked->nodes) node.chain = false;
    tree = std::move(unmarked);
  }
  // "walk" is chosen by claiming no arrays, the other two by claiming arrays; "frames" and
  // "chains" then differ only in the chain marks.
  FixedVariables scope(variables, walker != "walk");
  return from_value(evaluate_with(*tree, scope));
}

// The list solve makes of a formula's result that hands its references
// over, with the rendering of its elements that are no text failing
// (MemoryError) at the `fail_at`-th of them (0: the first); None where the
// result is no such column.
thread_local int renders_left = 0;

// renders_left is thread-local and set only after evaluation. Each render decrements it, and the
// render that finds it at zero throws bad_alloc. For example, fail_at 2 lets two renders through
// and fails the third, while a negative fail_at never reaches zero. Values that external_scalar
// does not give a plain value for render as nullopt.
nb::object taken_list_failing(nb::handle formula, nb::dict variables, int fail_at) {
  syntax::TreePtr tree = cached_core_tree(formula);
  FixedVariables scope(variables, true);
  const Value result = evaluate_with(*tree, scope);
  renders_left = fail_at;
  auto render = [](const Value& v) -> std::optional<nb::object> {
    if (renders_left-- == 0) throw std::bad_alloc();
    std::optional<Value> plain = host::external_scalar(v);
    if (!plain) return std::nullopt;
    return from_value(*plain);
  };
  std::optional<nb::list> out = list_of_taken(result, render);
  return out ? nb::object(*std::move(out)) : nb::none();
}

// Seconds `action` takes, best of a few runs.
template <typename Action>
double best_seconds(Action action) {
  // Starts at 1e300, so the first run always replaces it. The minimum of five runs is kept, being
  // the least disturbed by warm-up and other load.
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    action();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// vectorize and float_vectorize of a C++ routine over `n` float64 elements,
// against the plain loop that computes the same; for benchmarks.
nb::tuple time_vectorize(std::int64_t n) {
  // At least one element is needed because the plain loop reads plain_out.back().
  if (n < 1) throw Error(ErrorKind::Value, "time_vectorize needs at least one element, got " + std::to_string(n));
  value::Array input = value::Array::empty(value::ElementType::float64(), value::Shape::vector(n));
  // Inputs run 0, 0.5, 1.0, ...; the kernel's x*x+1 maps 1.5 to 3.25.
  for (std::int64_t i = 0; i < n; ++i) input.mutable_data<double>()[i] = static_cast<double>(i) * 0.5;
  const value::Value array = value::Value::array(input);
  auto kernel = [](double x) { return x * x + 1.0; };
  auto scalar = [](const value::Value& x) {
    return value::Value::np_float64(x.as_double() * x.as_double() + 1.0);
  };
  std::vector<double> plain_out(static_cast<std::size_t>(n));
  // Every timed body stores into this volatile, so its result counts as used.
  volatile double sink = 0;
  const double plain = best_seconds([&] {
    const double* in = input.data<double>();
    for (std::int64_t i = 0; i < n; ++i) plain_out[static_cast<std::size_t>(i)] = kernel(in[i]);
    sink = plain_out.back();
  });
  // The fast run passes both the Value-wise routine and the double kernel, the generic run only
  // the Value-wise one.
  const double fast = best_seconds([&] { sink = fn::vectorize(array, scalar, kernel).as_array().size(); });
  const double generic = best_seconds([&] { sink = fn::vectorize(array, scalar).as_array().size(); });
  // A whole-array routine for float_vectorize: it reads from the input's offset and fills a fresh
  // array of the same type and shape.
  auto routine = [&](std::span<const value::Value> args) {
    const value::Array& a = args[0].as_array();
    value::Array out = value::Array::empty(a.type(), a.shape());
    const double* in = a.data<double>() + a.offset();
    for (std::int64_t i = 0; i < a.size(); ++i) out.mutable_data<double>()[i] = kernel(in[i]);
    return value::Value::array(std::move(out));
  };
  const value::Value args[] = {array};
  const double coerced = best_seconds([&] {
    sink = fn::float_vectorize(routine, false, value::Value::none(), args).as_array().size();
  });
  (void)sink;
  // In order: plain loop, vectorize with kernel, vectorize without it, float_vectorize.
  return nb::make_tuple(plain, fast, generic, coerced);
}

// What is wrong with a str's form, or the empty text: its kind, ASCII flag
// and (for an exact str) compactness are those its largest code point
// needs, as the interpreter's own constructors make them; a str made at
// another kind is unequal to the same text made by Python, and one flagged
// ASCII over bytes past 127 is read past its ends.
std::string str_fault(nb::handle object) {
  // Scans every code point for the largest, then derives the kind it needs: below 0x100 one byte,
  // below 0x10000 two, otherwise four. For example, "é" (0xE9) needs kind 1 and is not ASCII.
  PyObject* s = object.ptr();
  if (!PyUnicode_Check(s)) return "not a str";
#if PY_VERSION_HEX < 0x030C0000
  // Before 3.12 a str may be in its legacy form, whose kind and data are valid only after
  // PyUnicode_READY.
  if (PyUnicode_READY(s) < 0) throw nb::python_error();
#endif
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  Py_UCS4 max = 0;
  for (Py_ssize_t i = 0; i < n; ++i) max = std::max(max, PyUnicode_READ(kind, data, i));
  const int needed = max < 0x100 ? PyUnicode_1BYTE_KIND : max < 0x10000 ? PyUnicode_2BYTE_KIND : PyUnicode_4BYTE_KIND;
  std::string fault;
  const auto say = [&](std::string_view what) {
    if (!fault.empty()) fault.append("; ");
    fault.append(what);
  };
  if (max > 0x10FFFF) say("a code point past U+10FFFF");
  if (kind != needed) {
    const std::string what = "kind " + std::to_string(kind) + " where its code points need " + std::to_string(needed);
    say(what);
  }
  if (static_cast<bool>(PyUnicode_IS_ASCII(s)) != (max < 0x80))
    say(PyUnicode_IS_ASCII(s) ? "flagged ASCII over code points past 127" : "not flagged ASCII though all are");
  if (PyUnicode_CheckExact(s) && !PyUnicode_IS_COMPACT(s)) say("an exact str not compact");
  // Reads index n, the slot just past the last code point, where strs the interpreter makes keep a
  // NUL.
  if (PyUnicode_READ(kind, data, n) != 0) say("no NUL after its last code point");
  // Length and maximum are appended once, after all checks. For example, "abc" stored at kind 2
  // reads "kind 2 where its code points need 1; not flagged ASCII though all are (length 3,
  // largest code point 97)".
  if (!fault.empty()) {
    fault.append(" (length ").append(std::to_string(n)).append(", largest code point ");
    fault.append(std::to_string(max)).append(")");
  }
  return fault;
}

// The first fault of a str in `value` (a str, or one held in its lists,
// tuples, dicts and object arrays, at any depth), with where it lies; the
// empty text where there is none.
std::string str_faults(nb::handle value, int depth = 0) {
  // Past depth 64 the walk stops and reports nothing, so deep nesting or a list containing itself
  // ends instead of recursing without bound.
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v)) return str_fault(value);
  if (depth > 64) return "";
  const auto within = [&](nb::handle item, const std::string& where) {
    std::string fault = str_faults(item, depth + 1);
    if (!fault.empty()) fault.insert(0, std::string(where).append(": "));
    return fault;
  };
  // Positions are written "[i]", outermost first; a bad str at items[2][0] reads "[2]: [0]: ..."
  // because each level prepends its own place.
  if (PyList_Check(v) || PyTuple_Check(v)) {
    const nb::object items = nb::borrow(v);
    Py_ssize_t i = 0;
    for (nb::handle item : items) {
      std::string where = std::to_string(i++);
      where.insert(where.begin(), '[');
      where.push_back(']');
      if (std::string fault = within(item, where); !fault.empty()) return fault;
    }
    return "";
  }
  if (PyDict_Check(v)) {
    Py_ssize_t at = 0;
    PyObject *key, *item;
    // Each key is checked before its value, and the first fault found ends the whole walk.
    while (PyDict_Next(v, &at, &key, &item)) {
      if (std::string fault = within(key, "a key"); !fault.empty()) return fault;
      if (std::string fault = within(item, "a value"); !fault.empty()) return fault;
    }
    return "";
  }
  // An object array's items (a typed array's texts numpy makes anew as it reads them).
  if (nb::hasattr(value, "dtype") && nb::hasattr(value, "ravel") && nb::hasattr(value.attr("dtype"), "kind") &&
      nb::str(value.attr("dtype").attr("kind")).equal(nb::str("O")))
    return within(value.attr("ravel")().attr("tolist")(), "an object array's items");
  // An object array is recognised by its dtype kind "O" rather than its type. Its items are
  // flattened by ravel and tolist, then walked as a list under the label "an object array's
  // items".
  return "";
}

// Entry points into the value model, for tests that hold it against numpy
// and Python.
void bind_value_probes(nb::module_& native) {
  // The probes take and return plain Python objects; "roundtrip" and "moved" differ only in
  // whether the core value keeps its origin before it is converted back.
  native.def("str_fault", &str_fault, nb::arg("text"),
             "What is wrong with a str's kind, ASCII flag or compactness for its code points; '' where nothing is.");
  native.def("str_faults", [](nb::handle value) { return str_faults(value); }, nb::arg("value").none(),
             "str_fault of the first faulty str in value, its lists, tuples, dicts and object arrays, with where "
             "it lies; '' where there is none.");
  // without_origin drops the value's link to its source object, so from_value must build a new
  // one.
  native.def("roundtrip", [](nb::handle object) { return from_value(to_value(object).without_origin()); },
             nb::arg("value").none(), "A value through the core and back, as a rule that makes a new one gives it.");
  native.def("moved", [](nb::handle object) { return from_value(to_value(object)); }, nb::arg("value").none(),
             "A value through the core and back, as a routine that moves it gives it.");
  native.def(
      "roundtrip_after",
      [](nb::handle object, nb::callable between) {
        // between runs while the converted value is held, so a test can change the source object
        // and see whether the core value kept its own state.
        const Value value = to_value(object);
        between();
        return from_value(value);
      },
      nb::arg("value").none(), nb::arg("between"),
      "A value through the core and back, with `between` called in the core's hands (it may change the value).");
  native.def(
      "array_from_list",
      [](nb::list items) {
        // Nested lists as formulas write arrays of arrays (the tests nest a few levels).
        std::function<std::vector<value::ListItem>(nb::handle)> read = [&](nb::handle sequence) {
          std::vector<value::ListItem> out;
          for (nb::handle item : sequence) {
            if (PyList_Check(item.ptr()))
              out.push_back(value::ListItem::list(read(item)));
            else
              out.emplace_back(to_value(item));
          }
          return out;
        };
        std::vector<value::ListItem> list = read(items);
        try {
          return from_value(value::Value::array(value::array_from_list(list)));
        } catch (const Error& error) {
          raise(error);
        }
      },
      nb::arg("items"), "numpy.array(items) as the core infers it.");
  native.def("float_repr", [](double v) { return nb::str(value::float_repr(v).c_str()); }, nb::arg("value"),
             "Python's repr of a float, as the core writes it.");
  native.def(
      "array_str",
      [](nb::handle array) {
        value::Value v = to_value(array);
        // Anything that does not convert to an array raises TypeError before printing.
        if (!v.is_array()) throw nb::type_error("expected an array");
        return from_text(value::array_str(v.as_array()));
      },
      nb::arg("array"), "numpy's str() of an array, as the core prints it.");
}

// --- Vector widths: the loops built per width, each run on demand ---

constexpr std::pair<const char*, VectorUnits> kWidths[] = {
    {"baseline", VectorUnits::Baseline}, {"avx2", VectorUnits::Avx2}, {"avx512", VectorUnits::Avx512}};

// A value not found in the table falls back to "baseline".
const char* width_name(VectorUnits units) {
  for (const auto& [name, value] : kWidths)
    if (value == units) return name;
  return "baseline";
}

// A known name wider than this processor runs is refused with a Value error; for example, "avx512"
// on a processor that tops out at AVX2. The comparison relies on the enumerators being ordered as
// the table lists them, narrowest first.
VectorUnits runnable_width(std::string_view name) {
  for (const auto& [known, value] : kWidths) {
    if (name != known) continue;
    if (value > processor_vector_units())
      throw Error(ErrorKind::Value, "this processor does not run the " + std::string(name) + " loops");
    return value;
  }
  throw Error(ErrorKind::Value, "no vector width named '" + std::string(name) + "'");
}

// Every function reads the same table, so names listed by vector_widths are exactly those
// runnable_width accepts on this processor.
void bind_vector_widths(nb::module_& module) {
  module.def(
      "vector_widths",
      [] {
        nb::list out;
        for (const auto& [name, value] : kWidths)
          if (value <= processor_vector_units()) out.append(nb::str(name));
        return out;
      },
      "The vector widths whose loops this processor runs, narrowest first.");
  module.def(
      "vector_width", [] { return nb::str(width_name(vector_units())); },
      "The width the loops pick for a call made now on this thread.");
  module.def(
      "at_vector_width",
      [](std::string_view width, nb::callable call, nb::args args, nb::kwargs kwargs) {
        // The cap is a local that lives until the lambda returns, so it covers exactly the call on
        // this thread.
        const VectorUnitsCap cap(runnable_width(width));
        return call(*args, **kwargs);
      },
      nb::arg("width"), nb::arg("call"), nb::arg("args"), nb::arg("kwargs"),
      "call(*args, **kwargs) with the loops of this thread no wider than `width` (one of vector_widths()); "
      "calls on other threads keep the widest.");
}

void bind_testing(nb::module_& module) {
  bind_value_probes(module);
  bind_vector_widths(module);
  module.def(
      "items_by_value",
      [](nb::callable call, nb::args args, nb::kwargs kwargs) {
        // A scoped local like the cap above: the switch holds while call runs.
        const ItemsByValue by_value;
        return call(*args, **kwargs);
      },
      nb::arg("call"), nb::arg("args"), nb::arg("kwargs"),
      "call(*args, **kwargs) with this thread's readers of object columns taking every item past an exact str, "
      "None and a float for another object: each column that holds one read through every item's value.");
  module.def(
      "narrow_converted",
      [](nb::callable call, nb::args args, nb::kwargs kwargs) {
        // Held for the duration of call only, as a local.
        const NarrowConverted converted;
        return call(*args, **kwargs);
      },
      nb::arg("call"), nb::arg("args"), nb::arg("kwargs"),
      "call(*args, **kwargs) with this thread's narrow numeric columns converted to int64 or float64 by numpy "
      "on entry, as float16's are: every routine reads them widened.");
  module.def(
      "nanobind_domains",
      [] {
        // Every nanobind domain of the interpreter has its internals under a
        // key of the interpreter's dictionary naming it.
        PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
        if (state == nullptr) throw nb::python_error();
        nb::list keys;
        for (nb::handle key : nb::borrow<nb::dict>(state).keys()) {
          // Only str keys with the nanobind internals prefix are kept; other keys in that dict are
          // skipped.
          if (nb::isinstance<nb::str>(key) && nb::cast<std::string_view>(key).starts_with("__nb_internals_"))
            keys.append(key);
        }
        return keys;
      },
      "The keys of the interpreter's nanobind internals, one per domain loaded; for tests.");
  module.def("is_nanobind_type", [](nb::handle type) { return nb::type_check(type); }, nb::arg("type"),
             "Whether `type` is a class bound by an extension of the engine's nanobind domain; for tests.");
  module.def("claim_ledgers_in_use", &claim::ledgers_in_use,
             "Ledgers of evaluations still open or holding what they made that lives on.");
  module.def("claim_refuse_take", &claim::testing::refuse_take, nb::arg("n"),
             "From now on this thread's evaluations refuse their n-th take (from 1, over all of them), "
             "whatever its size; 0 refuses none. The count starts again either way.");
  module.def("claim_takes", &claim::testing::takes, "The takes counted on this thread since claim_refuse_take.");
  module.def("time_vectorize", &time_vectorize, nb::arg("n"),
             "Seconds of a plain loop, vectorize's fast and generic paths and float_vectorize over n "
             "float64 elements; for benchmarks.");
  module.def(
      "zone_at",
      [](std::string_view zone, std::int64_t micros) {
        // The offset and abbreviation are looked up for that instant, so a zone with seasonal
        // changes gives different offsets for different micros. The third field of the shown zone
        // is an empty Value.
        const auto moment = platform::DateTime::from_micros_since_epoch(micros);
        platform::ZoneOffset offset = platform::zone_offset(zone, moment);
        auto shown = std::make_shared<const value::ShownZone>(
            value::ShownZone{offset.seconds, std::move(offset.abbreviation), Value()});
        return date_from_value(Value::datetime(value::DateTime{micros}, std::move(shown)));
      },
      nb::arg("zone"), nb::arg("micros"),
      "The moment `micros` since 1970 UTC shown in the named zone, as now(zone) shows the present one.");
  module.def("to_numeric", [](nb::handle value) { return from_value(fn::to_numeric(to_argument(value))); },
             nb::arg("value").none(), "pandas.to_numeric(value, errors='coerce'), natively.");
  module.def("set_regex_repeat_limit", &fn::strings::set_regex_repeat_limit, nb::arg("limit"),
             "Counts of regular expressions above limit (0: the usual 65535) take the path of counts too large "
             "for PCRE2; for tests.");
  module.def(
      "regex_cache_usage",
      [] {
        const fn::strings::RegexCacheUsage u = fn::strings::regex_cache_usage();
        nb::dict out;
        out["patterns"] = u.patterns;
        out["bytes"] = u.bytes;
        out["most_patterns"] = u.most_patterns;
        out["most_bytes"] = u.most_bytes;
        return out;
      },
      "The regular expressions' cache: the patterns it keeps and the bytes it counts for them, and its "
      "bounds (most_patterns, most_bytes); for tests.");
  module.def("test_registry", &test_registry, nb::arg("name"),
             "A registry of example functions (\"examples\", \"order\", \"duplicate\", \"errors\"), for tests.");
  module.def(
      "time_core_evaluate",
      [](nb::handle text, nb::dict variables, int repeat) {
        // A repeat of at least 1 also keeps the division by repeat below away from zero.
        if (repeat < 1) throw Error(ErrorKind::Value, "repeat must be at least 1");
        const syntax::TreePtr tree = cached_core_tree(text);
        FixedVariables scope(variables);
        // The function table and the evaluator are built before the clock starts, so only
        // evaluation is timed.
        nb::object functions = library_function_table();
        std::unique_ptr<eval::Functions> table = function_table(functions);
        eval::Evaluator evaluator(scope, *table);
        Value last;
        const auto start = std::chrono::steady_clock::now();
        // Each pass evaluates from the root; only the last result is kept and returned.
        for (int i = 0; i < repeat; ++i) last = evaluator.evaluate(*tree, tree->root());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return nb::make_tuple(elapsed.count() / repeat, from_value(last));
      },
      nb::arg("expr_str"), nb::arg("variables"), nb::arg("repeat"),
      "Seconds one evaluation of the cached tree takes in the core, and its value; for benchmarks.");
  module.def("evaluate_by", &evaluate_by, nb::arg("formula"), nb::arg("variables"), nb::arg("walker"),
             "The value of a formula (text or tree) evaluated by one walker: \"walk\", \"frames\" or "
             "\"chains\"; for tests that hold the walkers to one meaning.");
  module.def("taken_list_failing", &taken_list_failing, nb::arg("formula"), nb::arg("variables"),
             nb::arg("fail_at"),
             "The result list of a formula whose result hands its references over, its fail_at-th element "
             "that is no text failing to render (MemoryError); for tests of the references' count.");
  module.def(
      "partition",
      [](nb::handle array, std::vector<std::int64_t> kth) {
        // Only a one-dimensional float64 array is accepted; other dtypes are not converted.
        const Value v = to_value(array);
        if (!v.is_array() || v.as_array().dtype() != value::DType::Float64 || v.as_array().ndim() != 1)
          throw nb::type_error("expected a one-dimensional float64 array");
        // kth must lie within the array and never decrease; equal neighbours pass. For example,
        // [1, 1, 3] on five elements is accepted and [3, 1] is rejected.
        for (std::size_t k = 0; k < kth.size(); ++k)
          if (kth[k] < 0 || kth[k] >= v.as_array().size() || (k > 0 && kth[k] < kth[k - 1]))
            throw nb::value_error("kth must be ascending positions of the array");
        // Partitions a copy, so the caller's array keeps its order; the span starts at the copy's
        // offset.
        value::Array own = v.as_array().copy();
        value::partition(std::span<double>(own.mutable_data<double>() + own.offset(), static_cast<std::size_t>(own.size())),
                         kth);
        return from_value(Value::array(std::move(own)));
      },
      nb::arg("array"), nb::arg("kth"),
      "numpy.partition(array, kth) of a float64 array (kth ascending) by the core's selection; for tests.");
  // The argument is converted to a dict and ignored, so the timing is the call and conversion
  // alone.
  module.def("empty_call", [](nb::dict) {}, nb::arg("args"),
             "Does nothing with a dict: the floor of any call from Python; for benchmarks.");
  module.def(
      "time_core_parse",
      [](nb::list texts, int repeat) {
        // Texts are converted before the clock starts. nodes sums across every pass, so two texts
        // of 5 and 7 nodes with repeat 3 give 36.
        if (repeat < 1) throw Error(ErrorKind::Value, "repeat must be at least 1");
        std::vector<Text> formulas;
        for (nb::handle text : texts) formulas.push_back(to_text(text));
        const auto start = std::chrono::steady_clock::now();
        std::size_t nodes = 0;
        for (int r = 0; r < repeat; ++r) {
          for (const Text& formula : formulas) nodes += syntax::parse(formula)->nodes.size();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return nb::make_tuple(elapsed.count(), nodes);
      },
      nb::arg("texts"), nb::arg("repeat"),
      "Seconds the core takes to parse every text `repeat` times, and the nodes built; "
      "for benchmarks.");
}

}  // namespace
}  // namespace expr::python

// Builds the _testing module from this shared object, with every entry point bound by
// bind_testing.
NB_MODULE(_testing, module) {
  using namespace expr::python;
  bind_testing(module);
}
