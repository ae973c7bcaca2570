// The plugin's words and GDAL error numbers for the library's failures come
// from the failure's code.
#include "reason.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

TEST(LibraryReason, CodesChooseTheGdalErrorNumber) {
  grid9::testing::TempDir dir;
  std::thread([] {
    // No failure yet on this thread: the caller's own words and number.
    EXPECT_STREQ(LibraryReason("fallback"), "fallback");
    EXPECT_EQ(LibraryErrorNum(CPLE_OpenFailed), CPLE_OpenFailed);
  }).join();

  const grid9::RGBQUAD black = {0, 0, 0, 0};
  EXPECT_EQ(grid9::CreateGridFile(dir.File("g").c_str(), grid9::GridPosition(2, 2), 0, 1, grid9::kLongCells,
                                  grid9::CellCompression(4), grid9::kContinuous, "", 0, 0, 1, 1, nullptr, 1, black),
            nullptr);
  EXPECT_EQ(LibraryErrorNum(CPLE_OpenFailed), CPLE_IllegalArg);
  EXPECT_NE(std::string(LibraryReason("fallback")).find("compression 4"), std::string::npos);

  EXPECT_EQ(grid9::OpenGridFile(dir.File("none.grid9").c_str()), nullptr);
  EXPECT_EQ(grid9::LastErrorCode(), grid9::kErrorNotFound);
  EXPECT_EQ(LibraryErrorNum(CPLE_OpenFailed), CPLE_OpenFailed);
  EXPECT_NE(std::string(LibraryReason("fallback")).find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace grid9_gdal
