#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "value/padded_text.hpp"

namespace expr::value {
namespace {

// Every width across the block sizes, every length, with NULs inside the text
// too: the element sits in memory of exactly its width, so a read past it is
// caught under AddressSanitizer.
TEST(PaddedText, LengthEndsAtTheLastCodePointThatIsNotNulAndBitsAreTheTextsOr) {
  const char32_t samples[] = {U'a', U'\u00e9', U'\U0001F600', U'\xDC80', U'\0'};
  for (std::size_t width = 0; width <= 140; ++width) {
    for (std::size_t length = 0; length <= width; ++length) {
      auto element = std::make_unique<char32_t[]>(width);
      for (std::size_t i = 0; i < width; ++i) element[i] = i < length ? samples[(i * 7 + length) % 5] : U'\0';
      if (length > 0) element[length - 1] = samples[length % 4];
      SCOPED_TRACE(testing::Message() << "width " << width << ", length " << length);
      EXPECT_EQ(padded_length(element.get(), width), length);
      EXPECT_EQ(padded_view(element.get(), width), TextView(element.get(), length));
      char32_t bits = 0;
      for (std::size_t i = 0; i < length; ++i) bits |= element[i];
      const PaddedScan scan = padded_scan(element.get(), width);
      EXPECT_EQ(scan.length, length);
      EXPECT_EQ(scan.bits, bits);
    }
  }
}

}  // namespace
}  // namespace expr::value
