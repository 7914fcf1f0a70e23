#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "host/hash.hpp"
#include "value/array.hpp"
#include "value/host_text.hpp"

namespace expr::host {
namespace {

using value::Array;
using value::Kind;
using value::Value;

// A host object of a given hash that equals what `equal_to` says and counts
// the comparisons it is asked.
class Probe : public value::HostObject {
 public:
  Probe(std::int64_t hash, std::int64_t equal_to) : hash_(hash), equal_to_(equal_to) {}
  bool equals(const Value& other) const override {
    ++asked;
    seen.push_back(other.kind());
    if (other.is(Kind::Bool)) return static_cast<std::int64_t>(other.as_bool()) == equal_to_;
    if (other.is(Kind::Int)) return other.as_int64() == equal_to_;
    return other.is(Kind::Float) && other.as_double() == equal_to_;
  }
  std::int64_t hash() const override { return hash_; }
  Text str() const override { return U"probe"; }
  Text repr() const override { return U"Probe()"; }
  bool truth() const override { return true; }
  Text type_name() const override { return U"Probe"; }
  Text type_repr() const override { return U"<class 'Probe'>"; }

  mutable int asked = 0;
  mutable std::vector<Kind> seen;

 private:
  std::int64_t hash_;
  std::int64_t equal_to_;
};

Array int_vector(std::int64_t n) {
  Array a = Array::empty(value::ElementType::int64(), value::Shape::vector(n));
  for (std::int64_t i = 0; i < n; ++i) a.mutable_data<std::int64_t>()[i] = i;
  return a;
}

TEST(HostSet, AHostObjectMeetsOnlyMembersOfItsHash) {
  HostSet set;
  set.insert_items(int_vector(1000));
  struct Case {
    std::int64_t hash, equal_to;
    bool found;
    int asked;
  };
  const std::vector<Case> cases = {
      {7, 7, true, 1},         // one member hashes to 7
      {12345, 1, false, 0},    // equal to a member, hashed where none is
      {7, 8, false, 1},        // asked, and says no
      {-2, -1, false, 0},      // hash(-1) is -2; no negative member
      {(std::int64_t{1} << 61) - 1 + 5, 5, false, 0},  // not reduced: no member has it
  };
  for (const Case& c : cases) {
    auto probe = std::make_shared<Probe>(c.hash, c.equal_to);
    EXPECT_EQ(set.contains(Value::object(probe)), c.found) << c.hash;
    EXPECT_EQ(probe->asked, c.asked) << c.hash;
  }
}

TEST(HostSet, MembersKeepTheKindOfTheFirstEqualValue) {
  HostSet set;
  set.insert(Value::boolean(true));
  set.insert(Value::integer(std::int64_t{1}));
  set.insert(Value::real(1.0));
  set.insert(Value::np_float64(2.0));
  auto probe = std::make_shared<Probe>(1, 0);
  EXPECT_FALSE(set.contains(Value::object(probe)));
  EXPECT_EQ(probe->seen, std::vector<Kind>{Kind::Bool});
  auto two = std::make_shared<Probe>(2, 2);
  EXPECT_TRUE(set.contains(Value::object(two)));
  EXPECT_EQ(two->seen, std::vector<Kind>{Kind::Float});  // numpy's float64 as the host's float
  // Members added after the first object lookup are found too.
  set.insert(Value::integer(std::int64_t{3}));
  EXPECT_TRUE(set.contains(Value::object(std::make_shared<Probe>(3, 3))));
}


// One text in each width that holds it, as the host keeps its texts and as a
// text of the engine's holds it: records at 1, 2 and 4 bytes a code point.
struct Widths {
  explicit Widths(const std::u32string& t) : wide(t) {
    for (char32_t c : t) {
      if (c < 0x100) latin.push_back(static_cast<std::uint8_t>(c));
      if (c < 0x10000) ucs2.push_back(static_cast<std::uint16_t>(c));
    }
  }
  std::vector<value::HostText> records() const {
    std::vector<value::HostText> out{value::make_host_text(wide.data(), wide.size(), 2)};
    if (ucs2.size() == wide.size()) out.push_back(value::make_host_text(ucs2.data(), ucs2.size(), 1));
    if (latin.size() == wide.size()) out.push_back(value::make_host_text(latin.data(), latin.size(), 0));
    return out;
  }
  std::u32string wide;
  std::vector<std::uint16_t> ucs2;
  std::vector<std::uint8_t> latin;
};

// A column of the one host text.
Array one_text(const value::HostText& t) {
  auto texts = std::make_shared<value::HostTexts>();
  texts->texts = {t};
  return Array::of_host_texts(texts, value::Shape::vector(1));
}

// Each of `texts`, asked in every width that holds it, is found where it is
// among the first `members`.
void expect_found_from_every_width(const HostSet& set, const std::vector<std::u32string>& texts, std::size_t members) {
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const Widths asked(texts[k]);
    for (const value::HostText& t : asked.records()) {
      std::uint8_t found = 2;
      set.contains_items(one_text(t), &found);
      EXPECT_EQ(found, k < members ? 1 : 0) << k << " " << t.unit();
    }
  }
}

const std::vector<std::u32string> kTexts = {
    U"", U"a", U"ab", U"abcdefgh", U"abcdefghi", U"é", U"name_000000000001", U"name_000000000002",
    std::u32string(U"a\0", 2), U"été à la plage, longer than a head", U"日本",
    U"日本語のテキスト", U"x😀", U"􏿿￿ÿ"};

// Equal texts hash alike and compare equal in every width that holds them;
// texts that differ (in a code point, a length, a trailing NUL) do not.
TEST(HostSet, TextsOfAnyWidthHashAndCompareByTheirCodePoints) {
  for (const std::u32string& a : kTexts) {
    const Widths wa(a);
    for (const std::u32string& b : kTexts) {
      const Widths wb(b);
      for (const value::HostText& x : wa.records()) {
        for (const value::HostText& y : wb.records()) {
          SCOPED_TRACE(std::to_string(a.size()) + " " + std::to_string(x.unit()) + " / " + std::to_string(b.size()) +
                       " " + std::to_string(y.unit()));
          EXPECT_EQ(value::host_texts_equal(x, y), a == b);
          if (a == b) {
            EXPECT_EQ(value::code_point_hash(x), value::code_point_hash(y));
          }
        }
      }
    }
  }
}

// A set of texts given in one width finds them from any other, and nothing
// else; a text far longer than every member is told apart by its length.
TEST(HostSet, FindsTextsGivenInOneWidthFromAnother) {
  for (std::size_t members : {std::size_t{2}, kTexts.size()}) {  // compared one by one, and hashed
    HostSet set;
    std::vector<Widths> held;
    for (std::size_t k = 0; k < members; ++k) held.emplace_back(kTexts[k]);
    for (const Widths& w : held) set.insert(Value::str(w.wide));
    expect_found_from_every_width(set, kTexts, members);
    const std::u32string longer(1 << 20, U'a');
    EXPECT_FALSE(set.contains(Value::str(longer)));
  }
}

// A `<U` array of the texts, each in a slot of `width` code points.
Array text_array(const std::vector<std::u32string>& texts, std::size_t width) {
  Array a = Array::empty(value::ElementType::str(static_cast<std::int32_t>(width)),
                         value::Shape::vector(static_cast<std::int64_t>(texts.size())));
  char32_t* p = a.mutable_data<char32_t>();
  std::fill(p, p + texts.size() * width, U'\0');
  for (std::size_t k = 0; k < texts.size(); ++k) std::copy(texts[k].begin(), texts[k].end(), p + k * width);
  return a;
}

// Texts longer than a block of a text array wider than one, which the set
// keeps where they lie: the one in a slot wider than its text's, equal but
// for the last code point, past the first block's NULs, of other widths.
std::vector<std::u32string> long_texts() {
  const std::size_t n = HostSet::kLongText + 100;
  const std::u32string a(n, U'a');
  return {a,
          a.substr(0, n - 1) + U'b',
          std::u32string(HostSet::kLongText, U'\0') + U"x" + a.substr(0, 99),
          std::u32string(n, U'é'),
          a.substr(0, n - 1) + U'😀',
          U"short, in its first block",
          a + U'a',
          std::u32string(n - 2, U'日') + std::u32string(U"\0b", 2)};
}

// Long texts of a text array are found as members and as items, from every
// width, compared one by one and hashed; nothing else is.
TEST(HostSet, LongTextsOfATextArrayAreFoundWhereTheyLie) {
  const std::vector<std::u32string> texts = long_texts();
  const std::size_t width = HostSet::kLongText + 120;
  for (std::size_t members : {std::size_t{2}, texts.size() - 2}) {
    SCOPED_TRACE(members);
    HostSet set;
    set.insert_items(text_array(std::vector<std::u32string>(texts.begin(), texts.begin() + members), width));
    set.insert_items(text_array({texts[0], texts[1]}, width + 1));  // again, from another array
    expect_found_from_every_width(set, texts, members);
    std::vector<std::uint8_t> found(texts.size(), 2);
    set.contains_items(text_array(texts, width + 3), found.data());
    for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(found[k], k < members ? 1 : 0) << k;
  }
}

// A long member written after the set read it (another thread, without the
// lock) is compared with what it was read as: a comparison that meets the
// written one raises rather than answer from a text the set never read.
TEST(HostSet, ALongMemberWrittenAfterItWasReadRaises) {
  const std::vector<std::u32string> texts = long_texts();
  const std::size_t width = HostSet::kLongText + 120;
  for (std::size_t members : {std::size_t{2}, texts.size() - 2}) {
    SCOPED_TRACE(members);
    Array column = text_array(std::vector<std::u32string>(texts.begin(), texts.begin() + members), width);
    char32_t* first = column.mutable_data<char32_t>();
    HostSet set;
    set.insert_items(column);
    first[texts[0].size() - 1] = U'c';
    std::u32string written = texts[0];
    written.back() = U'c';
    for (const std::u32string& asked : {texts[0], written}) {
      try {
        set.contains(Value::str(asked));
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "a text column changed while it was read (another thread wrote it)");
      }
    }
    // Told apart by its length and first block, without a second reading.
    EXPECT_FALSE(set.contains(Value::str(std::u32string(texts[0].size(), U'z'))));
    first[texts[0].size() - 1] = U'a';
    EXPECT_TRUE(set.contains(Value::str(texts[0])));
  }
}

// What the set makes is taken from the claim while it lives, and given back.
TEST(HostSet, WhatTheSetHoldsIsTakenFromTheClaim) {
  const claim::Evaluation evaluation;
  std::vector<std::u32string> texts;
  for (int k = 0; k < 5000; ++k) texts.push_back(U"text " + std::u32string(1, U'a' + k % 26) + std::u32string(k / 26, U'z'));
  const std::int64_t before = claim::current()->live();
  {
    HostSet set;
    for (const std::u32string& t : texts) set.insert(Value::str(t));
    set.insert_items(int_vector(5000));
    // The texts' records and copies and the slots of both tables at least.
    EXPECT_GE(claim::current()->live() - before,
              static_cast<std::int64_t>(5000 * (sizeof(value::HostText) + sizeof(Text) + 2 * 8)));
  }
  EXPECT_EQ(claim::current()->live(), before);
}

}  // namespace
}  // namespace expr::host
