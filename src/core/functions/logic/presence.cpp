// exists and is_empty: one-value predicates mapped over arrays by vectorize.
#include <cmath>
#include <memory>

#include "functions/host_sequence.hpp"
#include "functions/logic/functions.hpp"
#include "functions/vectorize.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"
#include "value/padded_text.hpp"

namespace expr::functions::logic {

using value::Kind;

namespace {

// `value in (None, "", {}, [])`: identity, then the item's equality with the
// value. The core has no dict value, so the empty dict is recognised by its
// type and truth (a dict subclass with its own name is not).
bool equals_an_empty_item(const Value& value) {
  switch (value.kind()) {
    case Kind::None: return true;
    case Kind::Str:
    case Kind::NpStr: return value.as_text().empty();
    case Kind::Object: {
      if (const HostSequence* sequence = as_sequence(value))
        return sequence->sequence_type() == HostSequence::Type::List && sequence->items().empty();
      const value::HostObject& object = value.as_object();
      if (object.equals(Value()) || object.equals(Value::str(Text()))) return true;
      if (object.equals(make_list({}))) return true;
      return object.type_name() == U"dict" && !object.truth();
    }
    default:
      // Numbers, numpy numbers and dates equal none of the four. numpy would
      // compare its number scalars with [] element-wise and fail on the empty
      // answer's truth; the engine answers by value instead.
      return false;
  }
}

bool is_empty_scalar(const Value& value) {
  if (equals_an_empty_item(value)) return true;
  // A host float or np.float64 (a float subclass): empty when not finite.
  if (value.is(Kind::Float) || value.is(Kind::NpFloat64)) return !std::isfinite(value.as_double());
  return false;
}

}  // namespace

const Signature k_exists("func_exists", {"value"});
Value func_exists(const Arguments& arguments) {
  return vectorize(
      arguments[0], [](const Value& v) { return Value::boolean(!v.is_none()); },
      [](double) { return true; });
}

const Signature k_is_empty("func_is_empty", {"value"});
Value func_is_empty(const Arguments& arguments) {
  // Over a text array: an element is empty when it is all padding. Over host
  // texts (an object array of str): when its str is "", or a missing
  // element's value is empty.
  if (arguments[0].is_array()) {
    const value::Array& a = arguments[0].as_array();
    const std::shared_ptr<const value::HostTexts> host =
        a.dtype() == value::DType::Object ? a.buffer()->host_texts(value::Buffer::Missing::Read) : nullptr;
    if (a.ndim() == 1 && (a.dtype() == value::DType::Str || host) && a.size() > 0) {
      const std::int64_t n = a.size();
      value::Array out = value::Array::empty(value::ElementType::boolean(), value::Shape::vector(n));
      auto* o = out.mutable_data<std::uint8_t>();
      if (host) {
        const value::HostText* texts = host->texts.data() + a.offset();
        for (std::int64_t i = 0; i < n; ++i) {
          const value::HostText& text = texts[i * a.strides()[0]];
          o[i] = text.missing() ? is_empty_scalar(host->missing_at(static_cast<std::size_t>(&text - host->texts.data())))
                                : text.size() == 0;
        }
        return Value::array(std::move(out));
      }
      const auto width = static_cast<std::size_t>(a.type().width);
      const char32_t* in = a.data<char32_t>() + static_cast<std::size_t>(a.offset()) * width;
      const auto step = static_cast<std::ptrdiff_t>(a.strides()[0] * static_cast<std::int64_t>(width));
      for (std::int64_t i = 0; i < n; ++i) {
        const char32_t* p = in + i * step;
        o[i] = p[0] == U'\0' && value::padded_length(p, width) == 0;
      }
      return Value::array(std::move(out));
    }
  }
  return vectorize(
      arguments[0], [](const Value& v) { return Value::boolean(is_empty_scalar(v)); },
      [](double x) { return !std::isfinite(x); });
}

}  // namespace expr::functions::logic
