#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "host/external.hpp"
#include "value/array.hpp"
#include "value/built.hpp"
#include "value/infer.hpp"

namespace expr::value {
namespace {

constexpr std::int64_t kBound = limits::kMaxBuiltBytes;

// "ok", or the message of the MemoryError `f` raises.
std::string outcome(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Memory);
    return e.what();
  }
  return "ok";
}

const std::string kRefused = "cannot build an array of more than 536870912 bytes";

TEST(BuiltBytes, ElementsCountAtTheirSize) {
  EXPECT_EQ(element_bytes(ElementType::boolean()), 1);
  EXPECT_EQ(element_bytes(ElementType::float64()), 8);
  EXPECT_EQ(element_bytes(ElementType::str(65536)), 262144);
  EXPECT_EQ(element_bytes(ElementType::str(0)), 4);  // numpy's <U1 at least
  // An object array's texts count by their code points, its other elements by their slot.
  const Array objects = Array::of_objects({Value::str(U"abc"), Value::integer(std::int64_t{7}), Value()});
  EXPECT_EQ(held_bytes(objects), 3 * element_bytes(ElementType::object()) + 12);
  // Typed elements cast to objects keep their texts, at the width.
  EXPECT_EQ(held_bytes(Array::of_text({"ab", "c"}), ElementType::object()),
            2 * element_bytes(ElementType::object()) + 16);
  EXPECT_EQ(held_bytes(Array::of_text({"ab", "c"}), ElementType::str(10)), 80);
}

TEST(BuiltBytes, TheBoundIsInclusiveAndSaturates) {
  struct Row {
    std::int64_t count, each, from;
    bool refused;
  };
  const Row rows[] = {
      {kBound / 8, 8, 0, false},  // 2**26 float64: the bound itself
      {kBound / 8 + 1, 8, 0, true},
      {kBound / 262144, 262144, 0, false},  // 2048 texts of 2**16 code points
      {kBound / 262144 + 1, 262144, 0, true},
      {kBound + 100, 1, 100, false},  // beyond what they are built from
      {kBound + 101, 1, 100, true},
      {std::int64_t{1} << 62, std::int64_t{1} << 62, 0, true},  // a product past int64
      {-5, 8, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " x " + std::to_string(row.each));
    EXPECT_EQ(outcome([&] { check_built(row.count, row.each, row.from); }), row.refused ? kRefused : "ok");
  }
  EXPECT_EQ(add_bytes(INT64_MAX, 1), INT64_MAX);
}

TEST(BuiltBytes, TextGrowthCountsAsTextsAreMade) {
  TextGrowth growth;
  growth.count(limits::kMaxBuiltTexts, 0);
  growth.count(10, 10);  // a copy of its input adds nothing
  EXPECT_EQ(outcome([&] { growth.count(1, 0); }),
            "the texts to build would grow by more than 134217728 characters beyond their input");
}

TEST(BuiltBytes, LiteralsCountTheWholeArrayResultsTheirPadding) {
  const Value wide = Value::str(Text(std::size_t{1} << 22, U'a'));  // 16 MiB as UTF-32
  std::vector<Value> values(40, Value::str(U"b"));
  values.front() = wide;
  // 40 slots of the widest text: 640 MiB, all of it padding but one.
  EXPECT_EQ(outcome([&] { array_from_values(values, Made::Literal); }), kRefused);
  EXPECT_EQ(outcome([&] { array_from_values(values, Made::ByFormula); }), kRefused);
  EXPECT_EQ(outcome([&] { array_from_values(values, Made::ByCaller); }), "ok");
  // Equal texts: the padding is nothing, the whole array 640 MiB.
  const std::vector<Value> same(40, wide);
  EXPECT_EQ(outcome([&] { array_from_values(same, Made::ByFormula); }), "ok");
  EXPECT_EQ(outcome([&] { array_from_values(same, Made::Literal); }), kRefused);
}

TEST(ReturnedBytes, CountSlotsAndTheObjectsMadeForThem) {
  const std::int64_t slot = 8;
  EXPECT_EQ(host::returned_bytes(Array::of_bools({true, false})), 2 * slot);  // shared objects
  EXPECT_EQ(host::returned_bytes(Array::of_float64({1.5, 2.5})), 2 * (slot + 32));
  // Texts at the narrowest kind that holds them: ASCII, then 1, 2, 4 bytes a code point.
  const Array texts = Array::of_text({"ab", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"});
  EXPECT_EQ(host::returned_bytes(texts), 4 * slot + (48 + 3) + (72 + 2) + (72 + 4) + (72 + 8));
  const Array objects = Array::of_objects({Value::str(U"ab"), Value(), Value::integer(std::int64_t{1})});
  EXPECT_EQ(host::returned_bytes(objects), 3 * slot + (48 + 3) + 32);
  // A strided view counts the elements it shows, an empty one nothing.
  EXPECT_EQ(host::returned_bytes(texts.slice(0, 4, 2)), 2 * slot + (48 + 3) + (72 + 4));
  EXPECT_EQ(host::returned_bytes(texts.slice(0, 0, 1)), 0);
}

TEST(ReturnedBytes, OnlyTheElementsBeyondTheInputsCount) {
  // 2**24 floats take 640 MiB as a list: refused when they come from
  // nothing, kept while they are the caller's own.
  const Array floats = Array::zeros(ElementType::float64(), Shape::vector(std::int64_t{1} << 24));
  const std::string refused =
      "the result would take more than 536870912 bytes as Python objects beyond the elements of its inputs";
  EXPECT_EQ(outcome([&] { host::check_returned(floats, 1); }), refused);
  EXPECT_EQ(outcome([&] { host::check_returned(floats, floats.size()); }), "ok");
  EXPECT_EQ(outcome([&] { host::check_returned(floats, floats.size() / 4); }), "ok");  // 480 MiB beyond
  EXPECT_EQ(outcome([&] { host::check_returned(floats, floats.size() / 8); }), refused);  // 560 MiB
  // Texts of 1024 code points at most, 2**18 of them (one broadcast): past the
  // bound at their width, counted by what each holds.
  const Shape many = Shape::vector(std::int64_t{1} << 18);
  const auto texts = [&](const std::string& text) { return Array::of_text({text.c_str()}).broadcast_to(many); };
  const std::string wide(1024, 'a');
  EXPECT_EQ(outcome([&] { host::check_returned(texts("ab"), 1); }), "ok");
  EXPECT_EQ(outcome([&] { host::check_returned(texts(wide), 1); }), "ok");  // ASCII, a byte a code point
  std::string wider;
  for (int i = 0; i < 1024; ++i) wider += "\xf0\x9f\x98\x80";  // 4 bytes a code point
  EXPECT_EQ(outcome([&] { host::check_returned(texts(wider), 1); }), refused);
  EXPECT_EQ(outcome([&] { host::check_returned(texts(wider), many.size() / 2); }), refused);
  EXPECT_EQ(outcome([&] { host::check_returned(texts(wider), many.size()); }), "ok");
}

}  // namespace
}  // namespace expr::value
