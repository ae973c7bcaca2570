/*
 * Checks how values are turned into 32-bit codes and back by a griderator that scales over a
 * range. The range's ends map to -2147483647 and 2147483647, and INT32_MIN is kept apart for a
 * cell without a value. Most tests write through a scaled griderator and look at the stored code
 * through an unscaled one on the same grid, so an error in writing cannot be hidden by a matching
 * error in reading. The last test takes a small grid through its file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A scaled compressed grid of one cell; `Store` writes a value through a
// scaled griderator with the given range and reports the code kept.
class ScaledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // -10 to 10 is the range in the header. Tests that build a griderator themselves pass a range
    // of their own, which need not agree with it.
    grid = testing::CreateCompressed(dir.File("s.grd"), GridPosition(1, 1), kScaledRunLength, kContinuous, -10.0,
                                     10.0);
    ASSERT_TRUE(grid->IsOpen());
  }

  std::int32_t Store(double minV, double maxV, double v) {
    ScaledCompressedMemFileLongGriderator it(*grid, minV, maxV);
    it.SetItem(v);
    return Code();
  }
  // The plain griderator applies no range, so it gives the stored integer itself.
  std::int32_t Code() {
    CompressedMemFileLongGriderator raw(*grid);
    std::int32_t c = 0;
    raw.GetItem(c);
    return c;
  }

  testing::TempDir dir;
  // Declared after `dir` and so destroyed before it: the grid is gone before the directory that
  // holds its file.
  std::unique_ptr<CompressedMemFileGrid> grid;
};

TEST_F(ScaledTest, CodesAndValuesOfTheRange) {
  struct Case {
    double minV, maxV, value;
    std::int32_t code;
    double readBack;
    std::int32_t readLong;
  };
  // The code drops its fraction: 5 lies at 0.75 of -10..10, and 0.75 × 4294967294 - 2147483647 =
  // 1073741823.5 is kept as 1073741823. That is half a code low, hence 4.999999997671694 on
  // reading, and 4 as an integer. The value -2147483648 passes through unscaled in either range. A
  // range of no width gives its one value the lowest code.
  const Case cases[] = {
      {-10.0, 10.0, -10.0, -2147483647, -10.0, -10},
      {-10.0, 10.0, 10.0, 2147483647, 10.0, 10},
      {-10.0, 10.0, 0.0, 0, 0.0, 0},
      {-10.0, 10.0, 5.0, 1073741823, 4.999999997671694, 4},
      {-10.0, 10.0, -2147483648.0, INT32_MIN, -2147483648.0, INT32_MIN},
      {0.0, 1.0, -2147483648.0, INT32_MIN, -2147483648.0, INT32_MIN},
      {3.0, 3.0, 3.0, -2147483647, 3.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minV << ".." << c.maxV << " " << c.value);
    ScaledCompressedMemFileLongGriderator it(*grid, c.minV, c.maxV);
    it.SetItem(c.value);
    EXPECT_EQ(Code(), c.code);
    double d = 0.0;
    std::int32_t l = 0;
    it.GetItem(d);
    it.GetItem(l);
    EXPECT_EQ(d, c.readBack);  // bit-exact
    EXPECT_EQ(l, c.readLong);
  }
}

// The integer overload must scale too, not store its argument as the code: 5 gives the same
// 1073741823 as 5.0 does.
TEST_F(ScaledTest, LongValuesScaleAsTheirDoubles) {
  ScaledCompressedMemFileLongGriderator it(*grid, -10.0, 10.0);
  it.SetItem(std::int32_t{5});
  EXPECT_EQ(Code(), 1073741823);
  it.SetItem(std::int32_t{-10});
  EXPECT_EQ(Code(), -2147483647);
}

TEST_F(ScaledTest, ValuesWithoutACodeOfTheirOwn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double minV, maxV, value;
    std::int32_t code;
  };
  // Values outside the range are clamped to the code of the end they pass, infinities included,
  // while NaN, as the value or as an end of the range, gives INT32_MIN. In the reversed range the
  // first end, 10, has the lowest code, so 11 gets that code as well. A range of no width still
  // tells above from below.
  const Case cases[] = {
      {"NaN is a cell without a value", -10.0, 10.0, nan, INT32_MIN},
      {"above the range", -10.0, 10.0, 10.5, 2147483647},
      {"below the range", -10.0, 10.0, -11.0, -2147483647},
      {"far above", -10.0, 10.0, 1e300, 2147483647},
      {"+inf", -10.0, 10.0, kInf, 2147483647},
      {"-inf", -10.0, 10.0, -kInf, -2147483647},
      {"reversed range, value past its low end", 10.0, -10.0, 11.0, -2147483647},
      {"reversed range, inside", 10.0, -10.0, 10.0, -2147483647},
      {"empty range, above", 3.0, 3.0, 4.0, 2147483647},
      {"empty range, below", 3.0, 3.0, 2.0, -2147483647},
      {"empty range, NaN", 3.0, 3.0, nan, INT32_MIN},
      {"range of NaN", nan, 1.0, 0.5, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Store(c.minV, c.maxV, c.value), c.code);
  }
  // Clamped values read back as the end of the range they passed.
  ScaledCompressedMemFileLongGriderator it(*grid, -10.0, 10.0);
  it.SetItem(kInf);
  double d = 0.0;
  it.GetItem(d);
  EXPECT_EQ(d, 10.0);
}

// A range whose span overflows a double: every value stays in range, the
// ends read back exactly, and values between read as values between.
TEST_F(ScaledTest, ARangeWiderThanADoubleSpans) {
  const double lo = -1.7e308;
  const double hi = 1.7e308;
  ScaledCompressedMemFileLongGriderator it(*grid, lo, hi);
  struct Case {
    double value;
    std::int32_t code;
  };
  // hi - lo would be 3.4e308, beyond the largest double of about 1.8e308. 0.5 is negligible
  // against such a span and lands on the middle code, 0; 0.85e308 is half of hi and gets half of
  // the highest code, its fraction dropped.
  const Case cases[] = {{lo, -2147483647}, {hi, 2147483647}, {0.5, 0}, {0.85e308, 1073741823}, {-kInf, -2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(it.SetItem(c.value));
    EXPECT_EQ(Code(), c.code);
    double back = 0.0;
    ASSERT_TRUE(it.GetItem(back));
    EXPECT_TRUE(std::isfinite(back));
    if (c.value == lo || c.value == hi) {
      EXPECT_EQ(back, c.value);
    } else if (std::isfinite(c.value)) {
      // One code covers 2 × hi / 4294967294, which is hi / 2147483647, so dropping the fraction
      // costs less than this tolerance.
      EXPECT_NEAR(back, c.value, hi / 2147483647.0);  // one code apart
    }
  }
  // An ordinary range keeps its exact arithmetic.
  EXPECT_EQ(Store(-10.0, 10.0, 5.0), 1073741823);
}

TEST_F(ScaledTest, CloneTakesTheRangeOfTheHeader) {
  ScaledCompressedMemFileLongGriderator it(*grid, 0.0, 1.0);
  std::unique_ptr<ReadGriderator> clone(it.Clone());
  ASSERT_NE(dynamic_cast<ScaledCompressedMemFileLongGriderator*>(clone.get()), nullptr);
  EXPECT_EQ(clone->CurrentPosition(), GridPosition(0, 0));
  EXPECT_EQ(clone->DataFormat(), kLongCells);
  // release() hands the clone over, so that only `writer` deletes it.
  std::unique_ptr<WriteGriderator> writer(static_cast<WriteGriderator*>(clone.release()));
  writer->SetItem(10.0);  // the header's maximum
  EXPECT_EQ(Code(), 2147483647);
}

TEST(ScaledGridFileTest, ScaledValuesSurviveTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("s.grd");
  const std::vector<double> values = {-10.0, -2147483648.0, 0.0, 5.0, 10.0, 2.5};
  {
    // The scope ends the griderator first and then the grid, both before the file is opened again
    // below.
    std::unique_ptr<CompressedMemFileGrid> grid =
        testing::CreateCompressed(path, GridPosition(3, 2), kScaledRunLength, kContinuous, -10.0, 10.0);
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    std::size_t i = 0;
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(values[i++]);
  }
  CompressedMemFileGrid grid(path.c_str(), kScaledRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_EQ(grid.Compression(), kScaledRunLength);
  std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
  std::vector<double> read;
  for (it->First(); !it->IsDone(); it->Next()) {
    double d = 0.0;
    it->GetItem(d);
    read.push_back(d);
  }
  // Values that fall between two codes come back slightly low: 2.5 scales to 536870911.75, is kept
  // as 536870911 and reads as 2.4999999965075403. The ends, the middle and the cell without a
  // value come back unchanged.
  const std::vector<double> expected = {-10.0, -2147483648.0, 0.0, 4.999999997671694, 10.0, 2.4999999965075403};
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << i;  // bit-exact
}

}  // namespace
}  // namespace grid9
