#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "host/hash.hpp"
#include "value/array.hpp"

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

}  // namespace
}  // namespace expr::host
