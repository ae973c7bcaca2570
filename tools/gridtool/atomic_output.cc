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
#include "interrupt.h"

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

std::string ResolveLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char link[4096];
    const ssize_t n = readlink(p.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link)
      Fail(Format("cannot follow the link %s: %s", p.c_str(), n < 0 ? ErrnoText(errno).c_str() : "bad link"));
    const std::string next(link, static_cast<std::size_t>(n));
    // A relative link is read from the directory that holds it.
    p = next[0] == '/' || p.find('/') == std::string::npos ? next : DirectoryOf(p) + "/" + next;
  }
  Fail(path + ": too many levels of symbolic links");
}

std::string ReplaceableTarget(const std::string& target) {
  if (target.empty()) Fail("the output path is empty");
  const std::string resolved = ResolveLinks(target);
  if (resolved.size() > kMaxPath)
    Fail(Format("%s: the path is longer than %zu characters", resolved.c_str(), kMaxPath));
  struct stat st;
  if (stat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(target + " is a directory");
    if (!S_ISREG(st.st_mode)) Fail(target + " is not a regular file, and only regular files are replaced");
  }
  return resolved;
}

PendingOutput::PendingOutput(const std::string& t) : target(t) {
  resolved = ReplaceableTarget(target);
  std::string base = BaseOf(resolved);
  if (base.size() > 40) base.resize(40);
  const std::string dir = DirectoryOf(resolved);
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
  StopIfInterrupted();
  // Something other than a regular file may have taken the name meanwhile.
  struct stat st;
  const bool replacing = lstat(resolved.c_str(), &st) == 0;
  if (replacing && !S_ISREG(st.st_mode))
    Fail(target + " is no longer a regular file, and only regular files are replaced");
  // A replaced file keeps its permissions (and, where we may, its owner);
  // a new one gets those of a new file.
  if (replacing) {
    chmod(temp.c_str(), st.st_mode & 07777);
    if (chown(temp.c_str(), st.st_uid, st.st_gid) != 0) {
      // Only the owner may give a file away; the file stays ours.
    }
  } else {
    chmod(temp.c_str(), CreationMode());
  }
  if (rename(temp.c_str(), resolved.c_str()) != 0)
    Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(errno).c_str()));
  committed = true;
  // The new name reaches the disk before the command reports success.
  const int dir = open(DirectoryOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && fsync(dir) == 0;
  const int error = errno;
  if (dir >= 0) close(dir);
  if (!synced) Fail(Format("%s is written, but its directory cannot be written to disk: %s", target.c_str(),
                           ErrnoText(error).c_str()));
}

StreamOutput::StreamOutput(const std::string& t) : target(t) {
  if (target == "-") {
    file = stdout;
    ownsFile = false;
    return;
  }
  const std::string resolved = ResolveLinks(target);
  struct stat st;
  if (stat(resolved.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // A stream has no place for a temporary: written as it is. Opening a
    // FIFO waits for its reader; a signal ends the wait.
    file = std::fopen(resolved.c_str(), "w");
    if (file == nullptr) {
      const int error = errno;
      StopIfInterrupted();
      Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(error).c_str()));
    }
    return;
  }
  pending.reset(new PendingOutput(target));
  file = std::fopen(pending->TempPath().c_str(), "w");
  if (file == nullptr) Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(errno).c_str()));
}

StreamOutput::~StreamOutput() {
  if (file != nullptr && ownsFile) std::fclose(file);
}

void StreamOutput::Commit() {
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  // A file (not a stream) is on disk before it takes the target's name.
  if (ok && pending) ok = fdatasync(fileno(file)) == 0;
  int error = errno;
  if (ownsFile) {
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      error = errno;
    }
  }
  file = nullptr;
  if (!ok) Fail(Format("cannot write %s: %s", target.c_str(), ErrnoText(error).c_str()));
  if (pending) pending->Commit();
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
