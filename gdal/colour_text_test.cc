/*
 * Checks the ramp text in both directions and the reason given for each kind of refusal.
 */
#include "colour_text.h"

#include <gtest/gtest.h>

namespace grid9_gdal {
namespace {

TEST(ColourText, RampTextRoundTrips) {
  grid9::ColorInflections ramp;
  std::string error;
  ASSERT_TRUE(ParseRamp("-10.5:#000000,0:#FF8000,2500:#ffffff", &ramp, &error)) << error;
  ASSERT_EQ(ramp.count, 3);
  EXPECT_EQ(ramp.values[0], -10.5);
  EXPECT_EQ(ramp.colors[1].rgbRed, 255);
  EXPECT_EQ(ramp.colors[1].rgbGreen, 128);
  EXPECT_EQ(ramp.colors[1].rgbBlue, 0);
  // Colours come back in lower case, so the text differs from the input in #ff8000 although the
  // ramp is the same.
  EXPECT_EQ(RampText(ramp), "-10.5:#000000,0:#ff8000,2500:#ffffff");
  // The ramp still holds three entries here, so a count of 0 shows that parsing clears it.
  ASSERT_TRUE(ParseRamp("", &ramp, &error));
  EXPECT_EQ(ramp.count, 0);
  EXPECT_EQ(RampText(ramp), "");
}

TEST(ColourText, MalformedRampsAreRefused) {
  std::string many;
  // Entries 0 to 255 make 256, one over the limit, and ascend so that only the count can be
  // refused.
  for (int i = 0; i < 256; ++i) many += (i ? "," : "") + std::to_string(i) + ":#000000";
  struct Case {
    std::string text;
    const char* message;
  };
  for (const Case& c : {Case{"1:red", "is not value:#rrggbb"}, Case{"#ffffff", "is not value:#rrggbb"},
                        Case{"x:#ffffff", "is not value:#rrggbb"}, Case{"1:#fffff", "is not value:#rrggbb"},
                        Case{"nan:#ffffff", "is not value:#rrggbb"}, Case{"5:#000000,1:#ffffff", "must not decrease"},
                        Case{many, "at most 255 entries"}}) {
    grid9::ColorInflections ramp;
    std::string error;
    EXPECT_FALSE(ParseRamp(c.text, &ramp, &error)) << c.text;
    // Matching the message shows that the intended check refused the text.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace grid9_gdal
