#include <gtest/gtest.h>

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
    for (std::size_t k = 0; k < kTexts.size(); ++k) {
      const Widths asked(kTexts[k]);
      for (const value::HostText& t : asked.records()) {
        Array one = Array::of_host_texts(
            [&] {
              auto texts = std::make_shared<value::HostTexts>();
              texts->texts = {t};
              return texts;
            }(),
            value::Shape::vector(1));
        std::uint8_t found = 2;
        set.contains_items(one, &found);
        EXPECT_EQ(found, k < members ? 1 : 0) << k << " " << t.unit();
      }
    }
    const std::u32string longer(1 << 20, U'a');
    EXPECT_FALSE(set.contains(Value::str(longer)));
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
