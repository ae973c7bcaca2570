// The in-memory grid header: construction, offsets, accessors and the
// ownership of class descriptions.
#include "grid9/header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

// A header of 100 by 50 cells with a transparent null colour; tests vary the class, the index
// entries and the colour record, which decide the layout and the descriptions.
GridHeader MakeHeader(GridClass cls, std::uint32_t indexEntries, const ColorInflections* colors = nullptr) {
  return GridHeader(GridPosition(100, 50), -1.5, 99.25, kLongCells, kUncompressed, cls, "UTM 33N", 10.0, 20.0,
                    30.0, 40.0, colors, 1, kBlack, indexEntries);
}

// The record is cleared byte by byte, padding included, because tests compare whole records with
// memcmp.
std::unique_ptr<ColorInflections> ZeroColors() {
  std::unique_ptr<ColorInflections> c(new ColorInflections);
  std::memset(c.get(), 0, sizeof *c);
  return c;
}

// The table takes 130560 bytes, so it is kept on the heap rather than on the test's stack.
std::unique_ptr<QelClassificationTable> ZeroTable() {
  std::unique_ptr<QelClassificationTable> t(new QelClassificationTable);
  std::memset(t.get(), 0, sizeof *t);
  return t;
}

// Looks at raw bytes, so padding and pointers count as well as the named fields.
bool AllZero(const void* p, std::size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(GridHeaderTest, OffsetsFollowClassAndIndexEntries) {
  struct Case {
    GridClass cls;
    std::uint32_t entries;
    std::int32_t index;
    std::uint32_t data;
  };
  // The class table adds 130560 to 4416, giving 134976. An index of 10 entries adds 8 + 80 = 88
  // bytes, and one of a single entry adds 16.
  const Case cases[] = {
      {kContinuous, 0, -1, 4416},
      {kClassified, 0, -1, 134976},
      {kContinuous, 10, 4416, 4504},
      {kClassified, 10, 134976, 135064},
      {kContinuous, 1, 4416, 4432},
  };
  for (const Case& c : cases) {
    GridHeader h = MakeHeader(c.cls, c.entries);
    EXPECT_EQ(h.OffsetToIndex(), c.index) << c.cls << "/" << c.entries;
    EXPECT_EQ(h.OffsetToData(), c.data) << c.cls << "/" << c.entries;
    EXPECT_EQ(h.NumIndexEntries(), c.entries);
  }
}

TEST(GridHeaderTest, FullConstructorStoresItsArguments) {
  std::unique_ptr<ColorInflections> colors = ZeroColors();
  colors->count = 2;
  colors->values[0] = -3.5;
  colors->values[1] = 7.0;
  colors->colors[0] = RGBQUAD{1, 2, 3, 0};
  colors->colors[1] = RGBQUAD{4, 5, 6, 0};
  // In RGBQUAD's order this is blue 30, green 20 and red 10, which is why the checks below expect
  // red to be 10.
  const RGBQUAD nullColor = {30, 20, 10, 0};
  // The arguments differ from what the default constructor sets, for example transparency 0
  // instead of 1, so a field left at its default would show.
  GridHeader h(GridPosition(7, 9), -2.0, 5.5, kDoubleCells, kScaledRunLength, kContinuous, "coord", 1.0, 2.0, 3.0,
               4.0, colors.get(), 0, nullColor, 3);
  EXPECT_STREQ(h.IdString(), "Grid9");
  EXPECT_STREQ(GridHeader::pCurrentIdString, "Grid9");
  EXPECT_EQ(h.Size(), GridPosition(7, 9));
  EXPECT_EQ(h.DataFormat(), kDoubleCells);
  EXPECT_EQ(h.Compression(), kScaledRunLength);
  EXPECT_EQ(h.Class(), kContinuous);
  // Declared as doubles to pick the overloads that return the range unconverted.
  double lo = 0, hi = 0, a = 0, b = 0, c = 0, d = 0;
  h.GetMinVal(lo);
  h.GetMaxVal(hi);
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 5.5);
  h.GetMBR(a, b, c, d);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.0);
  EXPECT_EQ(c, 3.0);
  EXPECT_EQ(d, 4.0);
  char cs[256];
  h.GetCoordSys(cs, sizeof cs);
  EXPECT_STREQ(cs, "coord");
  std::unique_ptr<ColorInflections> out = ZeroColors();
  h.GetColors(out.get());
  // Comparing with memcmp works because both records started zeroed and the header copies them
  // whole, padding included.
  EXPECT_EQ(std::memcmp(out.get(), colors.get(), sizeof *out), 0);
  // Starts at 9, so the 0 expected below must have been written by the call.
  unsigned char transparent = 9;
  RGBQUAD nc = kBlack;
  h.GetNullColor(&transparent, &nc);
  EXPECT_EQ(transparent, 0);
  EXPECT_EQ(nc.rgbRed, 10);
  EXPECT_EQ(nc.rgbGreen, 20);
  EXPECT_EQ(nc.rgbBlue, 30);

  // The header keeps its own copy of the record.
  colors->values[0] = 100.0;
  h.GetColors(out.get());
  EXPECT_EQ(out->values[0], -3.5);

  // A null record gives the empty ramp.
  GridHeader empty = MakeHeader(kContinuous, 0, nullptr);
  EXPECT_TRUE(AllZero(&empty.inflections, sizeof empty.inflections));
}

TEST(GridHeaderTest, HillshadeStartsAbsent) {
  GridHeader h = MakeHeader(kContinuous, 0);
  EXPECT_FALSE(h.HasHillshade());
  // 4294967295 is 0xFFFFFFFF, the offset that stands for no such block; 0 is not used for this in
  // memory.
  EXPECT_EQ(h.OffsetToHillshade(), 4294967295u);
  EXPECT_EQ(h.OffsetToHeaderEx(), 4294967295u);
  h.OffsetToHeaderEx(24416);
  h.OffsetToHillshade(24440);
  // The flag is set apart from the offset because the two can disagree: decoding keeps the offset
  // of a layer that runs past the end of the file but leaves the flag false.
  h.HasHillshade(true);
  EXPECT_TRUE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHeaderEx(), 24416u);
  EXPECT_EQ(h.OffsetToHillshade(), 24440u);
}

TEST(GridHeaderTest, DefaultConstructorGivesTheEmptyHeader) {
  GridHeader h;
  // A default header has no id text, unlike one from the full constructor, yet its data offset
  // already allows for the 4416-byte header block.
  EXPECT_STREQ(h.IdString(), "");
  EXPECT_TRUE(AllZero(h.idString, sizeof h.idString));
  EXPECT_EQ(h.Size(), GridPosition(0, 0));
  EXPECT_EQ(h.OffsetToData(), 4416u);
  EXPECT_EQ(h.OffsetToIndex(), -1);
  EXPECT_EQ(h.NumIndexEntries(), 0u);
  EXPECT_EQ(h.OffsetToHillshade(), 4294967295u);
  EXPECT_EQ(h.OffsetToHeaderEx(), 4294967295u);
  EXPECT_FALSE(h.HasHillshade());
  EXPECT_TRUE(AllZero(h.coordSys, sizeof h.coordSys));
  EXPECT_TRUE(AllZero(&h.inflections, sizeof h.inflections));
  unsigned char transparent = 0;
  // The 9s, and the 0 above, differ from the expected defaults, so GetNullColor has to write both
  // results.
  RGBQUAD color = {9, 9, 9, 9};
  h.GetNullColor(&transparent, &color);
  EXPECT_EQ(transparent, 1);
  EXPECT_TRUE(AllZero(&color, sizeof color));
  double v = 1.0;
  h.GetMinVal(v);
  EXPECT_EQ(v, 0.0);
  h.GetMaxVal(v);
  EXPECT_EQ(v, 0.0);
}

TEST(GridHeaderTest, TextsAreCutToTheirFields) {
  GridHeader h;
  // The id field holds 8 bytes, so seven characters and a NUL remain.
  h.IdString("0123456789");
  EXPECT_STREQ(h.IdString(), "0123456");
  // A shorter text must also wipe what the longer one left behind it; the bytes after "ab" are
  // checked below.
  h.IdString("ab");
  EXPECT_STREQ(h.IdString(), "ab");
  EXPECT_TRUE(AllZero(h.idString + 2, sizeof h.idString - 2));

  const std::string longText(300, 'c');
  GridHeader full(GridPosition(1, 1), 0, 1, kLongCells, kUncompressed, kContinuous, longText.c_str(), 0, 0, 0, 0,
                  nullptr, 1, kBlack, 0);
  // The buffer is larger than the field and filled with 'x', so the NUL after the 255th character
  // has to come from GetCoordSys.
  char all[400];
  std::memset(all, 'x', sizeof all);
  full.GetCoordSys(all, sizeof all);
  EXPECT_EQ(std::string(all), std::string(255, 'c'));
  EXPECT_EQ(full.coordSys[255], '\0');

  // A buffer smaller than the text: 9 characters fit in front of the NUL.
  char small[10];
  std::memset(small, 'x', sizeof small);
  full.GetCoordSys(small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(9, 'c'));

  h.SetCoordSys(longText.c_str());
  EXPECT_EQ(std::string(h.coordSys), std::string(255, 'c'));
  h.SetCoordSys("short");
  std::memset(small, 'x', sizeof small);
  h.GetCoordSys(small, sizeof small);
  EXPECT_STREQ(small, "short");
  // The rest of the buffer is zero-filled.
  EXPECT_TRUE(AllZero(small + 5, sizeof small - 5));
  // With one byte there is no room for text, and the NUL is all that is written.
  char one[1] = {'x'};
  h.GetCoordSys(one, 1);
  EXPECT_EQ(one[0], '\0');

  // A null text gives the empty text.
  GridHeader none(GridPosition(1, 1), 0, 1, kLongCells, kUncompressed, kContinuous, nullptr, 0, 0, 0, 0, nullptr,
                  1, kBlack, 0);
  EXPECT_STREQ(none.coordSys, "");
}

TEST(GridHeaderTest, IntegerRangeAccessorsTruncateTowardZero) {
  GridHeader h;
  // The explicit std::int32_t selects the integer overload; the value is held as a double, as the
  // read through the double overload shows.
  h.SetMinVal(std::int32_t{-7});
  double d = 0;
  h.GetMinVal(d);
  EXPECT_EQ(d, -7.0);
  std::int32_t v = 0;
  h.SetMaxVal(2.9);
  h.GetMaxVal(v);
  EXPECT_EQ(v, 2);
  // Truncation gives -2 where rounding down would give -3.
  h.SetMinVal(-2.9);
  h.GetMinVal(v);
  EXPECT_EQ(v, -2);
  // INT32_MIN has an exact double, so it comes back unchanged through either overload.
  h.SetMaxVal(std::int32_t{INT32_MIN});
  h.GetMaxVal(d);
  EXPECT_EQ(d, -2147483648.0);
  h.GetMaxVal(v);
  EXPECT_EQ(v, INT32_MIN);

  // Outside the 32-bit range the conversion saturates instead of overflowing.
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {1e12, INT32_MAX},
      {-1e12, INT32_MIN},
      {2147483647.5, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {-std::numeric_limits<double>::infinity(), INT32_MIN},
      {std::nan(""), INT32_MIN},
  };
  // 2147483647.5 and -2147483648.9 sit just beyond the limits, where a plain cast of larger values
  // would be undefined behaviour. A NaN has no nearest integer and is mapped to INT32_MIN.
  for (const auto& c : cases) {
    h.SetMinVal(c.in);
    h.GetMinVal(v);
    EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST(GridHeaderTest, NullColourAndTransparencyAreSetTogether) {
  GridHeader h = MakeHeader(kContinuous, 0);
  // The third member is red, so this is red 200 with no blue or green.
  const RGBQUAD red = {0, 0, 200, 0};
  // Transparency is switched on first, so the 0 read below must come from SetNullColor.
  h.SetNullTransparent();
  h.SetNullColor(red);
  unsigned char transparent = 9;
  RGBQUAD color = kBlack;
  h.GetNullColor(&transparent, &color);
  EXPECT_EQ(transparent, 0);
  EXPECT_EQ(color.rgbRed, 200);

  // In the other direction the colour survives: making nulls transparent changes the flag alone.
  h.SetNullTransparent();
  h.GetNullColor(&transparent, &color);
  EXPECT_EQ(transparent, 1);
  EXPECT_EQ(color.rgbRed, 200);
  EXPECT_EQ(color.rgbGreen, 0);
  EXPECT_EQ(color.rgbBlue, 0);
}

// A header of a classified grid with three classes, their descriptions made
// by SetClassifications.
class ClassificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    colors = ZeroColors();
    colors->count = 3;
    for (int i = 0; i < 3; ++i) colors->colors[i] = RGBQUAD{std::uint8_t(i), 0, 0, 0};
    table = ZeroTable();
    std::strcpy(table->slots[0], "water");
    std::strcpy(table->slots[1], "forest");
    // An empty description is a text of length 0 with a pointer of its own, not a null pointer.
    std::strcpy(table->slots[2], "");
    // The count is 3, so this fourth slot must be ignored when the texts are taken over.
    std::strcpy(table->slots[3], "beyond the count");
    // The record passed in has no descriptions yet, but its count must already be 3, because
    // SetClassifications handles that many slots.
    header.reset(new GridHeader(MakeHeader(kClassified, 0, colors.get())));
    header->SetClassifications(*table);
  }

  // The pointers are asserted first. A failed ASSERT leaves this helper but not the calling test,
  // and it requires a function returning void.
  void ExpectThreeClasses(const GridHeader& h) {
    ASSERT_NE(h.inflections.descriptions[0], nullptr);
    ASSERT_NE(h.inflections.descriptions[1], nullptr);
    ASSERT_NE(h.inflections.descriptions[2], nullptr);
    EXPECT_STREQ(h.inflections.descriptions[0], "water");
    EXPECT_STREQ(h.inflections.descriptions[1], "forest");
    EXPECT_STREQ(h.inflections.descriptions[2], "");
  }

  std::unique_ptr<ColorInflections> colors;
  std::unique_ptr<QelClassificationTable> table;
  std::unique_ptr<GridHeader> header;
};

TEST_F(ClassificationTest, RoundTripReproducesTheSlotsInUse) {
  ExpectThreeClasses(*header);
  // The descriptions are the header's own copies.
  std::strcpy(table->slots[0], "changed");
  EXPECT_STREQ(header->inflections.descriptions[0], "water");

  std::unique_ptr<QelClassificationTable> out = ZeroTable();
  // Filled with 0x55, so each byte expected to be zero must have been cleared by
  // GetClassifications.
  std::memset(out.get(), 0x55, sizeof *out);
  header->GetClassifications(*out);
  std::unique_ptr<QelClassificationTable> expected = ZeroTable();
  std::strcpy(expected->slots[0], "water");
  std::strcpy(expected->slots[1], "forest");
  // The whole table is compared, which also proves that the fourth slot did not come through.
  EXPECT_EQ(std::memcmp(out.get(), expected.get(), sizeof *out), 0);
  // The colours are untouched.
  EXPECT_EQ(header->inflections.colors[2].rgbBlue, 2);
}

TEST_F(ClassificationTest, CountZeroTouchesNothing) {
  std::unique_ptr<ColorInflections> none = ZeroColors();
  GridHeader h = MakeHeader(kClassified, 0, none.get());
  h.SetClassifications(*table);
  // With no entries in use, not even a pointer is written, so the record is still all zero bytes.
  EXPECT_TRUE(AllZero(&h.inflections, sizeof h.inflections));
  std::unique_ptr<QelClassificationTable> out = ZeroTable();
  std::memset(out.get(), 0x55, sizeof *out);
  h.GetClassifications(*out);
  EXPECT_TRUE(AllZero(out.get(), sizeof *out));
  h.FreeClassificationDescriptions();
  EXPECT_TRUE(AllZero(&h.inflections, sizeof h.inflections));

  // A negative count means no entries as well.
  none->count = -4;
  GridHeader negative = MakeHeader(kClassified, 0, none.get());
  negative.SetClassifications(*table);
  negative.GetClassifications(*out);
  EXPECT_TRUE(AllZero(out.get(), sizeof *out));
}

TEST_F(ClassificationTest, CopiesShareTheDescriptionsSafely) {
  GridHeader copy(*header);
  GridHeader assigned;
  assigned = *header;
  // Equal pointers, not just equal texts: copying a header does not duplicate its descriptions.
  EXPECT_EQ(copy.inflections.descriptions[0], header->inflections.descriptions[0]);
  header.reset();  // the original goes first
  ExpectThreeClasses(copy);
  ExpectThreeClasses(assigned);

  // Dropping or replacing one copy's descriptions leaves the other's alone.
  copy.FreeClassificationDescriptions();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.inflections.descriptions[i], nullptr);
  ExpectThreeClasses(assigned);
  std::strcpy(table->slots[0], "ice");
  // The new texts go into a fresh store, so the shared ones are not overwritten.
  copy.SetClassifications(*table);
  EXPECT_STREQ(copy.inflections.descriptions[0], "ice");
  ExpectThreeClasses(assigned);

  // Assigning over a header that holds descriptions releases nothing in use.
  GridHeader third(assigned);
  // The store that was in use here survives because the third header holds it too.
  assigned = copy;
  ExpectThreeClasses(third);
  EXPECT_STREQ(assigned.inflections.descriptions[0], "ice");
}

TEST_F(ClassificationTest, HostDescriptionsAreNeverReleased) {
  // Stack texts: releasing any of them would be caught by the sanitizers.
  char water[] = "host water";
  char sand[] = "host sand";
  std::unique_ptr<ColorInflections> host = ZeroColors();
  host->count = 3;
  host->descriptions[0] = water;
  // A null among the entries in use must read as an empty slot rather than be followed.
  host->descriptions[1] = nullptr;
  host->descriptions[2] = sand;
  {
    GridHeader h = MakeHeader(kClassified, 0, host.get());
    std::unique_ptr<QelClassificationTable> out = ZeroTable();
    h.GetClassifications(*out);
    EXPECT_STREQ(out->slots[0], "host water");
    EXPECT_TRUE(AllZero(out->slots[1], sizeof out->slots[1]));
    EXPECT_STREQ(out->slots[2], "host sand");
    // Clears this header's pointers; the arrays on the stack must stay as they are.
    h.FreeClassificationDescriptions();

    GridHeader other = MakeHeader(kClassified, 0, nullptr);
    // The header was built with a count of 0. This brings in the count of 3 that the next call
    // needs, along with the host's pointers, which that call then replaces.
    other.SetColors(*host);
    other.SetClassifications(*table);
    ExpectThreeClasses(other);
    other.SetColors(*host);  // back to the host's texts; the own copies go
    EXPECT_EQ(other.inflections.descriptions[0], water);
  }
  EXPECT_STREQ(water, "host water");
  EXPECT_STREQ(sand, "host sand");
}

TEST_F(ClassificationTest, OverlongTextsAreCutToTheirSlots) {
  // A full slot without a NUL, in the last slot, and a host text longer than
  // a slot: neither is read or written beyond its bounds.
  std::unique_ptr<ColorInflections> all = ZeroColors();
  all->count = 255;
  std::unique_ptr<QelClassificationTable> full = ZeroTable();
  // All 512 bytes are 'z', and the byte after them is already outside the table, so a search for
  // the NUL must stop at the slot's end.
  std::memset(full->slots[254], 'z', sizeof full->slots[254]);
  GridHeader h = MakeHeader(kClassified, 0, all.get());
  h.SetClassifications(*full);
  ASSERT_NE(h.inflections.descriptions[254], nullptr);
  EXPECT_EQ(std::string(h.inflections.descriptions[254]), std::string(511, 'z'));

  const std::string longText(2000, 'q');
  std::unique_ptr<ColorInflections> host = ZeroColors();
  host->count = 1;
  // The field is a pointer to non-const text, hence the cast; the header just reads through it.
  host->descriptions[0] = const_cast<char*>(longText.c_str());
  GridHeader hostHeader = MakeHeader(kClassified, 0, host.get());
  std::unique_ptr<QelClassificationTable> out = ZeroTable();
  hostHeader.GetClassifications(*out);
  // The length is given so that the comparison does not itself rely on the NUL checked on the next
  // line.
  EXPECT_EQ(std::string(out->slots[0], 511), std::string(511, 'q'));
  EXPECT_EQ(out->slots[0][511], '\0');
  EXPECT_TRUE(AllZero(out->slots[1], sizeof out->slots[1]));

  // A count above 255 uses the 255 entries there is room for.
  all->count = 300;
  GridHeader over = MakeHeader(kClassified, 0, all.get());
  over.SetClassifications(*full);
  over.GetClassifications(*out);
  EXPECT_EQ(std::string(out->slots[254], 511), std::string(511, 'z'));
}

}  // namespace
}  // namespace grid9
