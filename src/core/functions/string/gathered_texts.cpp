#include "functions/string/gathered_texts.hpp"

#include <array>
#include <functional>

namespace expr::functions::strings {

namespace {

// Values of texts, the recent ones kept by their hash: results repeat (a
// column holds few distinct texts), and a text equal to a kept one shares
// its value, which saves the allocations of a new one and their release
// when the array goes. A fixed table, so distinct texts cost a hash and
// a comparison each.
class SharedTexts {
 public:
  value::Value get(TextView text) {
    value::Value& kept = slots_[std::hash<TextView>{}(text) % kSlots];
    if (!kept.is_text() || TextView(kept.as_text()) != text) kept = value::Value::str(Text(text));
    return kept;
  }

 private:
  static constexpr std::size_t kSlots = 64;
  std::array<value::Value, kSlots> slots_;
};

}  // namespace

value::Array GatheredTexts::laid_out(const value::Shape& shape) const {
  if (any_missing()) {
    value::Array out = value::Array::empty(value::ElementType::object(), shape);
    value::Value* data = out.mutable_data<value::Value>();
    SharedTexts shared;
    each([&](std::size_t k, const TextView* text) { data[k] = text ? shared.get(*text) : value::Value(); });
    return out;
  }
  const std::size_t width = std::max<std::size_t>(longest_, 1);
  check_layout(size(), static_cast<std::int64_t>(width));
  value::Array out = value::Array::unset(value::ElementType::str(static_cast<std::int32_t>(width)), shape);
  char32_t* data = out.mutable_data<char32_t>();
  each([&](std::size_t k, const TextView* text) {
    char32_t* slot = data + k * width;
    std::fill(std::copy(text->begin(), text->end(), slot), slot + width, U'\0');
  });
  return out;
}

}  // namespace expr::functions::strings
