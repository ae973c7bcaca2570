/*
 * Checks that a failure recorded on one thread stays invisible to another, and that diagnostic
 * lines follow whichever sink is set, including a null one.
 */
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "grid9/grid9.h"

namespace grid9 {
namespace {

void Collect(const char* line, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

TEST(LastErrorTest, KeepsTheReasonPerThread) {
  detail::Fail("file is %d bytes, its cells need %d", 5000, 619616);
  EXPECT_STREQ(LastError(), "file is 5000 bytes, its cells need 619616");
  std::string other;
  std::thread([&] {
    // The new thread starts with an empty record, so this adds nothing before the bar in the
    // expected text.
    other = LastError();
    detail::FailErrno(2, "cannot open x");
    other += "|" + std::string(LastError());
  }).join();
  EXPECT_EQ(other, "|cannot open x: No such file or directory");
  EXPECT_STREQ(LastError(), "file is 5000 bytes, its cells need 619616");
}

TEST(DiagnosticSinkTest, RoutesAndSilencesTheLibrarysLines) {
  std::vector<std::string> lines;
  SetDiagnosticSink(Collect, &lines);
  EXPECT_FALSE(GridPosition(40000, 2).ValidDimensions());
  SetDiagnosticSink(nullptr, nullptr);
  EXPECT_FALSE(GridPosition(-1, 2).ValidDimensions());
  // The sink is global to the process, so the default goes back for whatever runs next.
  SetDiagnosticSink(WriteDiagnosticToStdout, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error: invalid dimensions for creating a grid (40000,2).");
}

TEST(CloseGridTest, NullIsAClosedGrid) { EXPECT_TRUE(CloseGrid(nullptr)); }

}  // namespace
}  // namespace grid9
