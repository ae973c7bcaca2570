#include "atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "errors.h"

namespace gridtool {

namespace {

// Paths the library accepts hold at most 259 characters.
constexpr std::size_t kMaxPath = 259;

// Temporary names still to be removed if a signal arrives; fixed storage so
// that the handler only reads memory and calls unlink.
constexpr int kMaxPending = 8;
char pendingNames[kMaxPending][kMaxPath + 1];
volatile sig_atomic_t pendingUsed[kMaxPending];

int Register(const std::string& path) {
  for (int i = 0; i < kMaxPending; ++i) {
    if (!pendingUsed[i]) {
      std::memcpy(pendingNames[i], path.c_str(), path.size() + 1);
      pendingUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void Unregister(const std::string& path) {
  for (int i = 0; i < kMaxPending; ++i) {
    if (pendingUsed[i] && path == pendingNames[i]) pendingUsed[i] = 0;
  }
}

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

PendingOutput::PendingOutput(const std::string& t) : target(t) {
  if (target.empty()) Fail("the output path is empty");
  if (target.size() > kMaxPath) Fail(Format("%s: the path is longer than %zu characters", target.c_str(), kMaxPath));
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(target + " is a directory");
  std::string base = BaseOf(target);
  if (base.size() > 40) base.resize(40);
  const std::string dir = DirectoryOf(target);
  std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".part-XXXXXX";
  if (pattern.size() > kMaxPath) Fail(Format("%s: the path is too long to write beside it", target.c_str()));
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(errno).c_str()));
  close(fd);
  temp = name.data();
  Register(temp);
}

PendingOutput::~PendingOutput() {
  if (!committed) unlink(temp.c_str());
  Unregister(temp);
}

void PendingOutput::Commit() {
  // The library may have replaced the file by one made with its own
  // (private) permissions; give the result the permissions of a new file.
  chmod(temp.c_str(), CreationMode());
  if (rename(temp.c_str(), target.c_str()) != 0)
    Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(errno).c_str()));
  committed = true;
}

void RefuseSameFile(const std::string& input, const std::string& output) {
  struct stat a, b;
  if (stat(input.c_str(), &a) == 0 && stat(output.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    Fail(Format("%s is also an input; write the result to another file", output.c_str()));
}

void RemovePendingOutputsNow() {
  for (int i = 0; i < kMaxPending; ++i) {
    if (pendingUsed[i]) unlink(pendingNames[i]);
  }
}

}  // namespace gridtool
