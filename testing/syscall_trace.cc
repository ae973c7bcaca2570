/*
 * Runs a program under strace, parses the log it leaves and answers questions about the file
 * events found there. TraceFileEvents builds the command, Run waits for it, and a LogReader takes
 * the log line by line and turns successful calls into FileEvents. The reader tracks the live
 * shared mappings on the way, because msync names only an address that has to be turned back into
 * a file and an offset, so the lines must reach it in log order. The query functions need only the
 * finished list, and what Between cuts out can be passed to the others.
 */
#include "testing/syscall_trace.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "testing/test_util.h"

namespace grid9 {
namespace testing {

namespace {

// Runs argv with its output discarded; the exit status, or -1.
int Run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child must not return from this block into the caller's code: either execvp replaces it,
  // or _exit ends it with 127 without running the exit handlers it inherited from the parent.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // LeakSanitizer cannot run under ptrace: a sanitized build traced here
    // leaves leak checks to its untraced tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The setting goes last so that it overrides an earlier detect_leaks: "a=1" becomes
    // "a=1:detect_leaks=0".
    const std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    // execvp wants an array of char pointers ended by a null one. The pointers borrow from argv,
    // which outlives the call.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives 128 plus the signal number, as shells report it: SIGKILL (9)
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The arguments of a call, split at the commas that are not inside quotes,
// brackets or the <path> strace adds after a descriptor.
std::vector<std::string> SplitArgs(const std::string& text) {
  // For example, 3</tmp/a,b>, "x, y", 5 gives three arguments: the first comma is at depth 1 and
  // the one in "x, y" is quoted.
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      // An escaped character is taken together with its backslash, so that \" does not end the
      // string. The escapes stay in the argument for Unquote to undo.
      if (c == '\\' && i + 1 < text.size()) current += text[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // Empty text gives no arguments at all, but a trailing comma gives an empty last one.
  if (!current.empty() || !args.empty()) args.push_back(current);
  return args;
}

// "3</tmp/d/g.grid9>" -> "/tmp/d/g.grid9"; "" when no path is shown.
std::string PathOfDescriptor(const std::string& arg) {
  // The first < and the last > are used, so a path that itself contains > is kept whole.
  const std::size_t open = arg.find('<');
  const std::size_t close = arg.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close <= open) return "";
  return arg.substr(open + 1, close - open - 1);
}

// A quoted string argument, with the escapes strace writes undone for the
// common cases (enough for paths and marker lines).
std::string Unquote(const std::string& arg) {
  std::string out;
  // Reading stops at the closing quote, which drops the "..." strace puts after a string it has
  // cut.
  const std::size_t first = arg.find('"');
  if (first == std::string::npos) return out;
  for (std::size_t i = first + 1; i < arg.size() && arg[i] != '"'; ++i) {
    if (arg[i] == '\\' && i + 1 < arg.size()) {
      const char e = arg[++i];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      out += arg[i];
    }
  }
  return out;
}

// Base 0 reads both the hexadecimal addresses and the decimal lengths of a log: "0x1000" gives
// 4096 and "8192" gives 8192. Text that starts with no number gives 0.
std::uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// A live shared mapping of a file; fileOffset is the place in the file of the mapping's first
// byte.
struct Mapping {
  std::uint64_t length;
  std::string path;
  std::uint64_t fileOffset;
};

// Reads the calls of one strace log, in the order they started, resuming
// calls that another thread's lines interrupted.
class LogReader {
 public:
  // Splits off the thread id that starts each line and rejoins interrupted calls: "12
  // msync(0x7000, 4096 <unfinished ...>" and later "12 <... msync resumed>, MS_SYNC) = 0" become
  // one msync call of thread 12.
  void Line(const std::string& line) {
    std::istringstream in(line);
    std::string pid;
    in >> pid;
    std::string rest;
    std::getline(in, rest);
    // When nothing but spaces is left, find_first_not_of gives npos, and the min turns that into
    // erasing the whole text.
    rest.erase(0, std::min(rest.size(), rest.find_first_not_of(' ')));
    const std::string unfinished = " <unfinished ...>";
    if (rest.size() >= unfinished.size() && rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      // A thread waits in one call at a time, so its id is key enough. The event is added only at
      // the resumed line, where the result is known.
      pending[pid] = rest.substr(0, rest.size() - unfinished.size());
      return;
    }
    if (rest.rfind("<... ", 0) == 0) {
      const std::size_t resumed = rest.find(" resumed>");
      if (resumed == std::string::npos) return;
      // 9 is the length of " resumed>".
      rest = pending[pid] + rest.substr(resumed + 9);
      pending.erase(pid);
    }
    Call(rest, pid);
  }

  std::vector<FileEvent> events;

 private:
  void Call(const std::string& text, const std::string& thread) {
    // name(args) = result, with spaces before the "=" that strace pads with.
    const std::size_t paren = text.find('(');
    // The last " = " is the one before the result; an earlier one may belong to a quoted argument,
    // as in a write of "a = b".
    const std::size_t equals = text.rfind(" = ");
    if (paren == std::string::npos || equals == std::string::npos || equals < paren) return;
    // Steps back over the padding to the closing parenthesis. Lines of another shape, such as
    // signal notices, fail these checks and are ignored.
    const std::size_t close = text.find_last_not_of(' ', equals);
    if (close == std::string::npos || text[close] != ')' || close < paren) return;
    const std::string name = text.substr(0, paren);
    const std::vector<std::string> args = SplitArgs(text.substr(paren + 1, close - paren - 1));
    const std::string result = text.substr(equals + 3);
    if (result.rfind("-1", 0) == 0) return;  // failed calls change nothing
    const std::uint64_t value = Number(result);
    FileEvent e;
    e.thread = thread;
    e.call = name;
    // Arguments 1, 4 and 5 are the length, descriptor and file offset, and the result is the start
    // address. A mapping with no path shown is not kept, so an msync of it gives no event.
    if (name == "mmap" && args.size() == 6 && args[3].find("MAP_SHARED") != std::string::npos) {
      const std::string path = PathOfDescriptor(args[4]);
      if (!path.empty()) maps[value] = {Number(args[1]), path, Number(args[5])};
    } else if (name == "mremap" && args.size() >= 3) {
      auto old = maps.find(Number(args[0]));
      if (old != maps.end()) {
        // Copied before the erase, which invalidates the iterator. The mapping moves to the
        // returned address with its new length, while path and file offset stay.
        Mapping m = old->second;
        maps.erase(old);
        m.length = Number(args[2]);
        maps[value] = m;
      }
    } else if (name == "munmap" && !args.empty()) {
      maps.erase(Number(args[0]));
    } else if (name == "msync" && args.size() == 3) {
      const std::uint64_t at = Number(args[0]);
      for (const auto& [base, m] : maps) {
        if (at >= base && at < base + m.length) {
          e.kind = FileEvent::kSync;
          e.path = m.path;
          // With a mapping at 0x10000 that starts at file offset 0x1000, an msync at 0x12000 gives
          // offset 0x1000 + 0x2000 = 0x3000.
          e.offset = m.fileOffset + (at - base);
          e.length = Number(args[1]);
          events.push_back(e);
          break;
        }
      }
    } else if ((name == "fsync" || name == "fdatasync") && !args.empty()) {
      e.kind = FileEvent::kSync;
      // Offset and length stay 0, which SyncsCover takes as a sync of the whole file.
      e.path = PathOfDescriptor(args[0]);
      events.push_back(e);
    } else if (name == "sync_file_range" && args.size() >= 3) {
      e.kind = FileEvent::kWriteback;
      e.path = PathOfDescriptor(args[0]);
      e.offset = Number(args[1]);
      e.length = Number(args[2]);
      events.push_back(e);
    } else if (name == "rename" && args.size() == 2) {
      e.kind = FileEvent::kRename;
      e.path = Unquote(args[0]);
      e.to = Unquote(args[1]);
      events.push_back(e);
    } else if ((name == "renameat" || name == "renameat2") && args.size() >= 4) {
      // Arguments 0 and 2 are directory descriptors; they are not joined to the names, so a
      // relative name stays relative.
      e.kind = FileEvent::kRename;
      e.path = Unquote(args[1]);
      e.to = Unquote(args[3]);
      events.push_back(e);
    } else if (name == "write" && args.size() == 3 && args[0].rfind("1<", 0) == 0) {
      std::string text = Unquote(args[1]);
      std::size_t start = 0;
      // One write can hold several lines, and each gives its own event: "a\nb\n" gives "a" and
      // "b". Text after the last newline gives none.
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        e.kind = FileEvent::kOutput;
        e.path = text.substr(start, nl - start);
        events.push_back(e);
      }
    }
  }

  std::map<std::string, std::string> pending;
  std::map<std::uint64_t, Mapping> maps;
};

// A call that LogReader::Call handles must be listed here too, or strace leaves it out of the log.
// The mapping calls give no events but are needed to place each msync.
const char kCalls[] = "trace=mmap,mremap,munmap,msync,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,write";

}  // namespace

bool CanTrace(std::string* why) {
  // Asked first so that a missing strace, which Run reports as 127, is told apart from a ptrace
  // that is refused.
  if (Run({"strace", "-V"}) != 0) {
    *why = "strace is not installed";
    return false;
  }
  if (Run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}) != 0) {
    *why = "strace cannot trace a child here (ptrace is not allowed)";
    return false;
  }
  return true;
}

bool TraceFileEvents(const std::vector<std::string>& argv, std::vector<FileEvent>* events, int* status) {
  TempDir dir;
  const std::string log = dir.File("trace.log");
  // The parser depends on these options: -f puts the thread id on each line, -y adds the path
  // after a descriptor, and -s 4096 keeps longer strings from being cut at strace's short default.
  std::vector<std::string> command = {"strace", "-f", "-y", "-qq", "-s", "4096", "-o", log, "-e", kCalls};
  command.insert(command.end(), argv.begin(), argv.end());
  *status = Run(command);
  std::ifstream in(log);
  // Only an unreadable log gives false. A program that ran and failed still gives its events, so
  // callers need to look at *status as well.
  if (!in) return false;
  LogReader reader;
  for (std::string line; std::getline(in, line);) reader.Line(line);
  *events = std::move(reader.events);
  return true;
}

std::vector<FileEvent> Between(const std::vector<FileEvent>& events, const std::string& after,
                               const std::string& until) {
  std::vector<FileEvent> part;
  bool in = after.empty();
  for (const FileEvent& e : events) {
    const bool line = e.kind == FileEvent::kOutput;
    // Tested before the push, while the test for `after` comes behind it, so neither marker line
    // is in the result. An `until` line seen before `after` does not stop the search.
    if (in && line && !until.empty() && e.path == until) break;
    if (in) part.push_back(e);
    if (!in && line && e.path == after) in = true;
  }
  return part;
}

bool SyncsCover(const std::vector<FileEvent>& events, const std::string& path, std::uint64_t offset,
                std::uint64_t length) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const FileEvent& e : events) {
    if (e.kind != FileEvent::kSync || e.path != path) continue;
    if (e.length == 0) return true;
    ranges.push_back({e.offset, e.offset + e.length});
  }
  // In order of start, one pass can join the ranges. For bytes 0 to 8192, [0, 4096) and [4096,
  // 8192) reach 8192; if the second began at 5000, the loop would stop at 4096 and the answer be
  // false.
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t reached = offset;
  for (const auto& [start, end] : ranges) {
    if (start > reached) break;
    reached = std::max(reached, end);
  }
  return reached >= offset + length;
}

// A range synced twice counts twice, and whole-file syncs add nothing because their length is 0.
std::uint64_t BytesSynced(const std::vector<FileEvent>& events, const std::string& path) {
  std::uint64_t bytes = 0;
  for (const FileEvent& e : events)
    if (e.kind == FileEvent::kSync && e.path == path) bytes += e.length;
  return bytes;
}

// The result is an index into events, so comparing two results tells which event comes first in
// the list.
int Find(const std::vector<FileEvent>& events, FileEvent::Kind kind, const std::string& path, const std::string& to) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const FileEvent& e = events[i];
    if (e.kind == kind && (path.empty() || e.path == path) && (to.empty() || e.to == to)) return static_cast<int>(i);
  }
  return -1;
}

std::string Describe(const FileEvent& e) {
  std::ostringstream out;
  switch (e.kind) {
    case FileEvent::kSync:
    case FileEvent::kWriteback:
      out << e.call << " " << e.path;
      // A whole-file sync is shown without a range; others read like "msync /d/g.grid9 [4096,
      // +8192)".
      if (e.length != 0) out << " [" << e.offset << ", +" << e.length << ")";
      break;
    case FileEvent::kRename:
      out << e.call << " " << e.path << " -> " << e.to;
      break;
    case FileEvent::kOutput:
      out << "output \"" << e.path << "\"";
      break;
  }
  return out.str();
}

std::string Describe(const std::vector<FileEvent>& events) {
  std::string text;
  for (const FileEvent& e : events) text += "  " + Describe(e) + "\n";
  return text;
}

}  // namespace testing
}  // namespace grid9
