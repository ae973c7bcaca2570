#include "grid9/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid9/grid9.h"
#include "platform/diagnostics.h"

namespace grid9 {
namespace {

void Collect(const char* line, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

TEST(LastErrorTest, KeepsTheReasonAndItsCodePerThread) {
  detail::Fail(StatusCode::kDamaged, "file is %d bytes, its cells need %d", 5000, 619616);
  EXPECT_STREQ(LastError(), "file is 5000 bytes, its cells need 619616");
  EXPECT_EQ(LastErrorCode(), kErrorDamaged);
  std::string other;
  ErrorCode before = kErrorIo;
  ErrorCode after = kErrorNone;
  std::thread([&] {
    other = LastError();
    before = LastErrorCode();
    detail::FailErrno(ENOENT, "cannot open x");
    other += "|" + std::string(LastError());
    after = LastErrorCode();
  }).join();
  EXPECT_EQ(other, "|cannot open x: No such file or directory");
  EXPECT_EQ(before, kErrorNone);
  EXPECT_EQ(after, kErrorNotFound);
  EXPECT_STREQ(LastError(), "file is 5000 bytes, its cells need 619616");
  EXPECT_EQ(LastErrorCode(), kErrorDamaged);
}

TEST(LastErrorTest, ErrnoValuesMapToTheirCodes) {
  const struct {
    int err;
    ErrorCode code;
  } cases[] = {
      {ENOENT, kErrorNotFound},  {ENOTDIR, kErrorNotFound},  {EACCES, kErrorAccessDenied}, {EROFS, kErrorReadOnly},
      {EWOULDBLOCK, kErrorLocked}, {EISDIR, kErrorNotRegularFile}, {EFBIG, kErrorTooLarge},  {ENOMEM, kErrorNoMemory},
      {ENOSPC, kErrorNoSpace},   {EDQUOT, kErrorNoSpace},   {EINVAL, kErrorInvalidArgument}, {EIO, kErrorIo},
  };
  for (const auto& c : cases) {
    detail::FailErrno(c.err, "step");
    EXPECT_EQ(LastErrorCode(), c.code) << c.err;
  }
}

TEST(LastErrorTest, AScopeKeepsAFailureAndRestoresAfterSuccess) {
  detail::Fail(StatusCode::kLocked, "earlier");
  {
    detail::StatusScope scope;
    EXPECT_FALSE(scope.failed());
    EXPECT_EQ(LastErrorCode(), kErrorNone);
  }
  EXPECT_STREQ(LastError(), "earlier");
  EXPECT_EQ(LastErrorCode(), kErrorLocked);
  {
    detail::StatusScope scope;
    detail::Fail(StatusCode::kNoSpace, "inner");
    EXPECT_TRUE(scope.failed());
  }
  EXPECT_STREQ(LastError(), "inner");
  EXPECT_EQ(LastErrorCode(), kErrorNoSpace);
}

TEST(DiagnosticSinkTest, RoutesAndSilencesTheLibrarysLines) {
  std::vector<std::string> lines;
  SetDiagnosticSink(Collect, &lines);
  EXPECT_FALSE(GridPosition(40000, 2).ValidDimensions());
  SetDiagnosticSink(nullptr, nullptr);
  EXPECT_FALSE(GridPosition(-1, 2).ValidDimensions());
  SetDiagnosticSink(WriteDiagnosticToStdout, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error: invalid dimensions for creating a grid (40000,2).");
}

// Counts the lines that reach one sink's context; `live` tells that the
// context has not been freed yet.
struct Counter {
  std::atomic<bool> live{true};
  std::atomic<long> lines{0};
};
std::atomic<long> linesToFreedContexts{0};

void Count(const char*, void* context) {
  Counter* c = static_cast<Counter*>(context);
  if (!c->live.load()) ++linesToFreedContexts;
  ++c->lines;
}

// Sinks swapped while other threads print: no line reaches a sink after the
// swap that replaced it, so its context can go at once, and no line is
// lost. Under ThreadSanitizer this also shows that the sink has no race.
TEST(DiagnosticSinkTest, ChangesSafelyWhileOtherThreadsPrint) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> printers;
  for (int t = 0; t < kThreads; ++t) {
    printers.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLinesEach; ++i) (void)GridPosition(40000, i).ValidDimensions();
    });
  }
  // Every context stays allocated, so that a late line is seen, not a crash.
  std::vector<std::unique_ptr<Counter>> sinks;
  sinks.push_back(std::make_unique<Counter>());
  SetDiagnosticSink(Count, sinks.back().get());
  go = true;
  for (int swap = 0; swap < 500; ++swap) {
    Counter* old = sinks.back().get();
    sinks.push_back(std::make_unique<Counter>());
    SetDiagnosticSink(Count, sinks.back().get());
    old->live = false;  // a host would free the old context here
    std::this_thread::yield();
  }
  for (auto& t : printers) t.join();
  SetDiagnosticSink(WriteDiagnosticToStdout, nullptr);
  long counted = 0;
  for (const auto& c : sinks) counted += c->lines.load();
  EXPECT_EQ(linesToFreedContexts.load(), 0);
  EXPECT_EQ(counted, static_cast<long>(kThreads) * kLinesEach);
}

TEST(CloseGridTest, NullIsAClosedGrid) { EXPECT_TRUE(CloseGrid(nullptr)); }

}  // namespace
}  // namespace grid9
