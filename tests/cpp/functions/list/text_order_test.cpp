#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "functions/list/text_order.hpp"
#include "functions/registry.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"

namespace expr::functions {
namespace {

using list_detail::HostTextRecords;
using value::Array;
using value::HostTexts;
using value::Value;

// Host texts over storage of their own: one-byte texts, a two-byte one, and
// None where `text` is null.
struct Column {
  std::vector<std::u16string> storage;
  std::vector<void*> objects;  // stand-ins for the host's objects: a caller's column
  std::shared_ptr<HostTexts> texts = std::make_shared<HostTexts>();

  explicit Column(const std::vector<const char16_t*>& items) : objects(items.size(), nullptr) {
    texts->objects = objects.data();
    storage.reserve(items.size());
    texts->texts.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] == nullptr) {
        static const char32_t none[] = U"None";
        texts->texts.push_back(value::make_host_text(none, 4, 2, value::HostText::kMissing));
        texts->missing.emplace_back(i, Value::none());
        continue;
      }
      const std::u16string& s = storage.emplace_back(items[i]);
      texts->texts.push_back(value::make_host_text(s.data(), s.size(), 1));
    }
  }
};

// The positions in the caller's column (the first source) that a moved column's elements came from.
std::vector<std::size_t> origins(const HostTexts& t) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < t.texts.size(); ++p) {
    const std::int64_t origin = t.origin_at(p);
    EXPECT_EQ(HostTexts::origin_source(origin), 0u);
    out.push_back(HostTexts::origin_position(origin));
  }
  return out;
}

std::u16string at(const HostTexts& t, std::size_t p) {
  const value::HostText& h = t.texts[p];
  if (h.missing()) return u"<none>";
  std::u16string out;
  for (std::size_t k = 0; k < h.size(); ++k) out.push_back(static_cast<char16_t>(value::host_text_at(h, k)));
  return out;
}

TEST(TextOrder, HostTextsSortByCodePointsStablyAndLongerAfterTheirPrefix) {
  const Column c({u"b", u"a", u"a", u"\u00e9", u"ab", u"a", u""});
  c.texts->texts[1] = value::make_host_text(u"a\0", 2, 1);  // "a\0": after "a", before "ab"
  // Twenty rounds of the column: past the comparison sort's reach, so that
  // the radix sort by chunks runs, and equal texts must keep their order.
  std::vector<std::uint32_t> positions;
  for (int r = 0; r < 20; ++r)
    for (std::uint32_t p = 0; p < 7; ++p) positions.push_back(p);
  std::vector<std::uint32_t> want;
  auto add = [&](std::vector<std::uint32_t> round) {
    for (int r = 0; r < 20; ++r) want.insert(want.end(), round.begin(), round.end());
  };
  for (auto round : std::vector<std::vector<std::uint32_t>>{{6}, {2, 5}, {1}, {4}, {0}, {3}}) add(round);
  std::vector<std::uint32_t> ascending = positions;
  list_detail::sort_texts(HostTextRecords{c.texts->texts.data()}, ascending, false);
  EXPECT_EQ(ascending, want);
  want.clear();
  for (auto round : std::vector<std::vector<std::uint32_t>>{{3}, {0}, {4}, {1}, {2, 5}, {6}}) add(round);
  list_detail::sort_texts(HostTextRecords{c.texts->texts.data()}, positions, true);
  EXPECT_EQ(positions, want);
  EXPECT_EQ(list_detail::first_texts(HostTextRecords{c.texts->texts.data()}, positions),
            (std::vector<std::uint32_t>{3, 0, 4, 1, 2, 6}));
}

TEST(TextOrder, PickedColumnsComposeAndKeepTheirMissingValues) {
  const Column c({u"b", nullptr, u"a", u"b", nullptr, u"c"});
  const Array column = Array::of_host_texts(c.texts, value::Shape::vector(6));
  const std::vector<Value> sort_args{Value::array(column), Value::str(U"desc"), Value::str(U"first")};
  const Value sorted = get_functions().function("sort")->call(sort_args);
  const auto picked = sorted.as_array().buffer()->host_texts(value::Buffer::Missing::Read);
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->sources, (std::vector<std::shared_ptr<const HostTexts>>{c.texts}));
  EXPECT_EQ(origins(*picked), (std::vector<std::size_t>{1, 4, 5, 0, 3, 2}));
  ASSERT_EQ(picked->missing.size(), 2u);
  EXPECT_EQ(picked->missing[0].first, 0u);
  EXPECT_EQ(picked->missing[1].first, 1u);
  // Picked again: the picks lead back to the caller's column.
  const std::vector<Value> unique_args{sorted};
  const Value unique = get_functions().function("unique")->call(unique_args);
  const auto again = unique.as_array().buffer()->host_texts(value::Buffer::Missing::Read);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->sources, (std::vector<std::shared_ptr<const HostTexts>>{c.texts}));
  EXPECT_EQ(origins(*again), (std::vector<std::size_t>{1, 5, 0, 2}));
  EXPECT_EQ(at(*again, 1), u"c");
}

}  // namespace
}  // namespace expr::functions
