#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "value/host_text.hpp"

namespace expr::value {
namespace {

// A caller's column stand-in: one-byte texts (short ones read from their
// heads), None where `text` is null, and stand-ins for the host's objects.
struct Column {
  std::vector<std::string> storage;
  std::vector<void*> objects;
  std::shared_ptr<HostTexts> texts = std::make_shared<HostTexts>();

  explicit Column(const std::vector<const char*>& items) : objects(items.size(), nullptr) {
    storage.reserve(items.size());
    texts->texts.reserve(items.size());
    texts->objects = objects.data();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] == nullptr) {
        static const char32_t none[] = U"None";
        texts->texts.push_back(make_host_text(none, 4, 2, HostText::kMissing));
        texts->missing.emplace_back(i, Value::none());
        continue;
      }
      const std::string& s = storage.emplace_back(items[i]);
      HostText& t = texts->texts.emplace_back(make_host_text(s.data(), s.size(), 0));
      read_from_head(t);
    }
  }
};

std::u32string text_of(const HostTexts& t, std::size_t p) {
  std::vector<char32_t> scratch;
  return t.texts[p].missing() ? U"<none>" : std::u32string(host_text_view(t.texts[p], scratch));
}

TEST(HostTextsBuilder, MovedElementsKeepTheirTextsMissingValuesAndOrigins) {
  const Column c({"a text longer than its head", "ab", nullptr, "cd"});
  HostTextsBuilder built(8);
  const std::size_t fill = built.made(Value::str(U"zz"));
  const std::size_t none = built.made(Value::none());
  built.put(fill);
  built.take_run(c.texts, 0, 4);
  built.put(none);
  built.take(c.texts, 1);
  HostText second = built.kept(U"\u00e9t\u00e9");
  built.join(c.texts->texts[1], second);
  const auto out = built.finish();
  const std::vector<std::u32string> want{U"zz", U"a text longer than its head", U"ab", U"<none>", U"cd", U"<none>", U"ab"};
  for (std::size_t p = 0; p < 7; ++p) EXPECT_EQ(text_of(*out, p), want[p]) << p;
  EXPECT_EQ(text_of(*out, 7), U"ab\u00e9t\u00e9");
  EXPECT_EQ(out->texts[7].unit(), 0u);  // the narrowest unit that holds both
  // A text read from its head is read from the copy's own head.
  EXPECT_EQ(out->texts[2].data, &out->texts[2].head);
  ASSERT_EQ(out->missing.size(), 2u);
  EXPECT_EQ(out->missing[0].first, 3u);
  EXPECT_EQ(out->missing[1].first, 5u);
  EXPECT_TRUE(out->missing[1].second.is_none());
  // Origins: the caller's column and position, none for the made elements.
  ASSERT_EQ(out->sources.size(), 1u);
  const std::vector<std::int64_t> origins{-1, 0, 1, 2, 3, -1, 1};
  for (std::size_t p = 0; p < 7; ++p) EXPECT_EQ(out->origin_at(p), origins[p]) << p;
  EXPECT_EQ(out->origin_at(7), -1);
}

TEST(HostTextsBuilder, ManyRunsBecomeOneOriginPerElementAndMovesCompose) {
  std::vector<const char*> items;
  for (int i = 0; i < 200; ++i) items.push_back(i % 2 ? "odd one, held" : "even");
  const Column c(items);
  HostTextsBuilder reversed(200);
  for (std::size_t p = 200; p-- > 0;) reversed.take(c.texts, p);
  const auto back = reversed.finish();
  EXPECT_FALSE(back->origins.empty());
  // Moved again: the origins lead back to the caller's column.
  HostTextsBuilder again(100);
  again.take_run(back, 50, 150);
  const auto out = again.finish();
  for (std::size_t p = 0; p < 100; ++p) {
    EXPECT_EQ(HostTexts::origin_source(out->origin_at(p)), 0u);
    EXPECT_EQ(HostTexts::origin_position(out->origin_at(p)), 149 - p);
    EXPECT_EQ(text_of(*out, p), text_of(*c.texts, 149 - p));
  }
}

}  // namespace
}  // namespace expr::value
