#include "functions/string/text_map.hpp"

namespace expr::functions::strings {

void too_much_text(std::int64_t limit) {
  throw Error(ErrorKind::Memory,
              "the texts to build would grow by more than " + std::to_string(limit) +
                  " characters beyond their input");
}

namespace {

template <class T>
Value laid_out(const Value& in, std::vector<T> texts, Width width) {
  std::int64_t w = 1;
  if (width.rule == Width::Rule::Fixed) w = std::max<std::int64_t>(width.fixed, 0);
  else if (width.rule == Width::Rule::Input) w = input_width(in);
  else
    for (const T& t : texts) w = std::max<std::int64_t>(w, static_cast<std::int64_t>(t.size()));
  if (width.rule != Width::Rule::Longest)
    for (T& t : texts)
      if (static_cast<std::int64_t>(t.size()) > w) t = t.substr(0, static_cast<std::size_t>(w));
  if (!in.is_array()) return Value::np_str(Text(texts[0]));
  const Array& a = in.as_array();
  check_built(a.size(), w, input_width(in));
  Array out = Array::zeros(ElementType::str(static_cast<std::int32_t>(std::max<std::int64_t>(w, 1))), a.shape());
  auto* data = out.mutable_data<char32_t>();
  for (std::size_t k = 0; k < texts.size(); ++k)
    std::copy(texts[k].begin(), texts[k].end(), data + static_cast<std::int64_t>(k) * out.type().width);
  return Value::array(std::move(out));
}

}  // namespace

Value text_result(const Value& in, std::vector<Text> texts, Width width) {
  return laid_out(in, std::move(texts), width);
}

Value text_result(const Value& in, std::vector<TextView> texts, Width width) {
  return laid_out(in, std::move(texts), width);
}

}  // namespace expr::functions::strings
