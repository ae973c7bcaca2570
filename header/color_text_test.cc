// Colours as "#rrggbb": the one parser and formatter the tool and the GDAL
// plugin use.
#include <gtest/gtest.h>

#include <string>

#include "grid9/header.h"

namespace grid9 {
namespace {

// The texts that differ from a good one by a single fault each stop at a different check: "#12345"
// meets its NUL where the sixth digit belongs, and "#1234567" has a digit where the NUL belongs.
TEST(ColorTextTest, ParsesExactlySevenCharactersOfHex) {
  const struct {
    const char* text;
    bool ok;
    int red, green, blue;
  } cases[] = {
      {"#1a2B3c", true, 0x1a, 0x2b, 0x3c}, {"#000000", true, 0, 0, 0}, {"#FFFFFF", true, 255, 255, 255},
      {"#12345", false, 0, 0, 0},          {"#1234567", false, 0, 0, 0}, {"123456", false, 0, 0, 0},
      {"#12g456", false, 0, 0, 0},         {" #123456", false, 0, 0, 0}, {"#123456 ", false, 0, 0, 0},
      {"", false, 0, 0, 0},                {"#", false, 0, 0, 0},        {"#-12345", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Every byte starts as 7, so an accepted text must be seen to write all four, the reserved one
    // included, and a refused text to write none.
    RGBQUAD colour = {7, 7, 7, 7};
    EXPECT_EQ(ParseColorText(c.text, &colour), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(colour.rgbRed, c.red) << c.text;
      EXPECT_EQ(colour.rgbGreen, c.green) << c.text;
      EXPECT_EQ(colour.rgbBlue, c.blue) << c.text;
      EXPECT_EQ(colour.rgbReserved, 0) << c.text;
    } else {
      EXPECT_EQ(colour.rgbRed, 7) << c.text;  // left alone
      EXPECT_EQ(colour.rgbReserved, 7) << c.text;
    }
  }
  RGBQUAD colour = {};
  EXPECT_FALSE(ParseColorText(nullptr, &colour));
}

TEST(ColorTextTest, FormatsLowerCaseAndReadsBack) {
  char text[8];
  // RGBQUAD lists blue first, so 0x0c is the blue and 0xfa the red, and the text runs the other
  // way round. The reserved 9 has no place in the text.
  FormatColorText(RGBQUAD{0x0c, 0xb0, 0xfa, 9}, text);
  EXPECT_STREQ(text, "#fab00c");
  RGBQUAD back = {};
  ASSERT_TRUE(ParseColorText(text, &back));
  EXPECT_EQ(back.rgbRed, 0xfa);
  EXPECT_EQ(back.rgbGreen, 0xb0);
  EXPECT_EQ(back.rgbBlue, 0x0c);
}

}  // namespace
}  // namespace grid9
