#include "value/host_text.hpp"

namespace expr::value {

std::shared_ptr<const HostTexts> pick_host_texts(std::shared_ptr<const HostTexts> from,
                                                 std::vector<std::size_t> picks) {
  auto out = std::make_shared<HostTexts>();
  out->texts.reserve(picks.size());  // records that point at their own heads never move
  auto missing = from->missing.begin();
  for (std::size_t k = 0; k < picks.size(); ++k) {
    const HostText& text = from->texts[picks[k]];
    HostText& copy = out->texts.emplace_back(text);
    if (text.data == &text.head) copy.data = &copy.head;
    if (!text.missing()) continue;
    // Picks mostly run forward (a selection); a jump back searches afresh.
    if (missing == from->missing.end() || missing->first > picks[k]) missing = from->missing.begin();
    missing = std::lower_bound(missing, from->missing.end(), picks[k],
                               [](const auto& m, std::size_t p) { return m.first < p; });
    out->missing.emplace_back(k, missing->second);
  }
  if (from->source) {
    for (std::size_t& p : picks) p = from->picks[p];
    out->source = from->source;
  } else {
    out->source = std::move(from);
  }
  out->picks = std::move(picks);
  return out;
}

}  // namespace expr::value
