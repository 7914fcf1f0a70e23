#include "functions/string/gathered_texts.hpp"

#include <array>
#include <functional>
#include <vector>

#include "host/external.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

namespace expr::functions::strings {

namespace {

// Host texts made a block at a time, None where a text is missing: no
// value of the engine's own per element. The recent ones are kept by their
// hash, and a text equal to a kept one is the same object.
value::Array host_texts_of(const GatheredTexts& texts, const value::Shape& shape) {
  const auto n = static_cast<std::size_t>(texts.size());
  value::MadeObjects out(n);
  const std::size_t block = value::kHostTextBlock;
  std::vector<void*> items(block);
  std::vector<TextView> views(block);
  std::vector<std::uint8_t> marks(block);
  std::vector<char32_t> bits(block);
  struct Kept {
    TextView text;
    void* object = nullptr;
  };
  constexpr std::size_t kSlots = 64;
  std::array<Kept, kSlots> kept{};
  std::array<std::size_t, value::kHostTextBlock> slot{};
  std::size_t count = 0;
  std::int64_t bytes = 0;  // of the texts made anew, taken from the claim before they are made
  auto flush = [&] {
    void** room = out.room(count, bytes);
    bytes = 0;
    value::host_objects_hooks().text_objects(items.data(), views.data(), bits.data(), marks.data(), count, room);
    for (std::size_t j = 0; j < count; ++j)
      if (marks[j] != value::kNoneItem) kept[slot[j]] = {views[j], room[j]};
    out.made(count);
    count = 0;
  };
  texts.each([&](std::size_t, const TextView* text) {
    marks[count] = value::kNoneItem;
    items[count] = nullptr;
    if (text != nullptr) {
      views[count] = *text;
      slot[count] = std::hash<TextView>{}(*text) % kSlots;
      if (kept[slot[count]].object != nullptr && kept[slot[count]].text == *text) {
        items[count] = kept[slot[count]].object;
        marks[count] = value::kOwnItem;
      } else {
        bits[count] = value::text_bits(*text);
        bytes += host::text_object(text->size(), bits[count]);
        marks[count] = value::kNewText;
      }
    }
    if (++count == block) flush();
  });
  if (count > 0) flush();
  return out.finish(shape);
}

// The same as values, for a core without a host (its own tests): equal
// texts in a row of the column share one value.
value::Array values_of(const GatheredTexts& texts, const value::Shape& shape) {
  value::Array out = value::Array::empty(value::ElementType::object(), shape);
  value::Value* data = out.mutable_data<value::Value>();
  value::Value last;
  texts.each([&](std::size_t k, const TextView* text) {
    if (text != nullptr && !(last.is_text() && TextView(last.as_text()) == *text)) last = value::Value::str(Text(*text));
    data[k] = text != nullptr ? last : value::Value();
  });
  return out;
}

}  // namespace

value::Array GatheredTexts::laid_out(const value::Shape& shape) const {
  if (any_missing())
    return value::host_objects_hooks().text_objects != nullptr ? host_texts_of(*this, shape) : values_of(*this, shape);
  return laid_out(shape, longest_);
}

value::Array GatheredTexts::laid_out(const value::Shape& shape, std::size_t width) const {
  width = std::max<std::size_t>(width, 1);
  check_layout(size(), static_cast<std::int64_t>(width));
  value::Array out = value::Array::unset(value::ElementType::str(static_cast<std::int32_t>(width)), shape);
  char32_t* data = out.mutable_data<char32_t>();
  each([&](std::size_t k, const TextView* text) {
    char32_t* slot = data + k * width;
    const TextView kept = text->substr(0, width);
    std::fill(std::copy(kept.begin(), kept.end(), slot), slot + width, U'\0');
  });
  return out;
}

}  // namespace expr::functions::strings
