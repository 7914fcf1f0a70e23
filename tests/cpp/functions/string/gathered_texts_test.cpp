/*
 * Tests GatheredTexts, which collects texts one after another into blocks and then lays them out
 * as an array. A text is appended through text() and sealed with end(), or with end_missing() to
 * mark that entry as absent. laid_out returns a fixed-width str array as wide as the longest text,
 * or an object array with None where entries are missing. Block allocation and layout are charged
 * to the evaluation's claim, which raises claim::Refused when it is exceeded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/claim.hpp"
#include "common/error.hpp"
#include "common/limits.hpp"
#include "functions/string/gathered_texts.hpp"
#include "value/array.hpp"

namespace expr::functions::strings {
namespace {

using value::Array;
using value::Shape;
using value::Value;

// Texts of every length up to a few blocks, some empty, some missing.
std::vector<std::optional<Text>> texts_over_blocks() {
  // There are 700 entries with lengths (k * 7919) % 20000; k = 1, for example, gives 7919 b's.
  // Entries with k % 97 == 5 (5, 102, 199, ...) are missing.
  std::vector<std::optional<Text>> texts;
  for (std::size_t k = 0; k < 700; ++k) {
    if (k % 97 == 5) texts.emplace_back(std::nullopt);
    else texts.emplace_back(Text((k * 7919) % 20000, static_cast<char32_t>(U'a' + k % 26)));
  }
  return texts;
}

TEST(GatheredTexts, LaysOutTextsAcrossBlocksInOrder) {
  const auto texts = texts_over_blocks();
  for (const bool with_missing : {false, true}) {
    SCOPED_TRACE(with_missing);
    // The constructor is given the number of texts that will be gathered.
    GatheredTexts gathered(static_cast<std::int64_t>(texts.size()));
    // It starts at 1, so the expected width is never 0.
    std::size_t longest = 1;
    for (const auto& t : texts) {
      if (!t && with_missing) {
        // Text written before end_missing must not survive: that slot must read None.
        gathered.text() += U"dropped";
        gathered.end_missing();
        continue;
      }
      // In the pass without missing entries, a missing entry is stored as empty text.
      const Text text = t.value_or(Text());
      gathered.text() += text;
      gathered.end();
      longest = std::max(longest, text.size());
    }
    const Array out = gathered.laid_out(Shape::vector(static_cast<std::int64_t>(texts.size())));
    ASSERT_EQ(out.size(), static_cast<std::int64_t>(texts.size()));
    if (with_missing) {
      ASSERT_EQ(out.dtype(), value::DType::Object);
    } else {
      // With no missing entries the array is str, sized to the longest text.
      ASSERT_EQ(out.type(), value::ElementType::str(static_cast<std::int32_t>(longest)));
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const Value item = out.item(static_cast<std::int64_t>(k));
      if (!texts[k] && with_missing) EXPECT_TRUE(item.is_none()) << k;
      else EXPECT_EQ(item.as_text(), texts[k].value_or(Text())) << k;
    }
  }
}

TEST(GatheredTexts, TakesItsBlocksFromTheClaimAsTheyFill) {
  const claim::Evaluation evaluation;
  // All but 16 MiB of the claim held elsewhere: texts of 1 MiB each fill a
  // few blocks, then are refused before the next is allocated.
  const claim::Charge held(limits::kClaimBytes - (std::int64_t{16} << 20));
  // Constructed with a count of 0, yet 100 texts are then appended.
  GatheredTexts gathered(0);
  int made = 0;
  try {
    for (; made < 100; ++made) {
      gathered.text() += Text(std::size_t{1} << 18, U'x');
      gathered.end();
    }
    ADD_FAILURE() << "no error past the claim";
  } catch (const claim::Refused&) {
  }
  // Only 8 to 16 of the 1 MiB texts may fit in the 16 MiB left before Refused is thrown.
  EXPECT_GE(made, 8);
  EXPECT_LE(made, 16);
}

TEST(GatheredTexts, RefusesALayoutPastTheClaimBeforeAllocating) {
  const claim::Evaluation evaluation;
  GatheredTexts gathered(2);
  gathered.text() += Text(1000, U'x');
  gathered.end();
  gathered.text() += U"y";
  gathered.end();
  // check_layout(count, width) tests the size before anything is allocated; 2 slots of width 1000
  // fit.
  EXPECT_NO_THROW(gathered.check_layout(2, 1000));
  // 2**18 slots as wide as the widest text: a GiB.
  EXPECT_THROW(gathered.check_layout(std::int64_t{1} << 18, 1000), claim::Refused);
}

}  // namespace
}  // namespace expr::functions::strings
