// Output files are written beside their target under a fresh name and
// renamed into place only once complete, so a failed command leaves no
// partial file behind and never damages an existing one. A target that is
// a symbolic link is written through: the file it names is replaced, in
// that file's directory, and the link stays. Only regular files are ever
// replaced; streams (FIFOs, character devices, "-" for standard output)
// are written directly where a command writes a stream.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace gridtool {

// The file a target path finally names: symbolic links followed (a link
// to nothing names the file it would make). The path itself when it is no
// link. Throws Failure for a loop of links or a link that cannot be read.
std::string ResolveLinks(const std::string& path);

// The file that an output written to `target` replaces (links followed),
// for a grid the library creates there itself: its creation writes beside
// that file and renames over it once complete, keeping the replaced file's
// permissions and owner. Throws Failure for an empty or too long path, a
// directory, or something other than a regular file at that name.
std::string ReplaceableTarget(const std::string& target);

class PendingOutput {
 public:
  // Creates an empty file with a unique name in the directory of the file
  // the target names (exclusively, with mkstemp). Throws Failure when that
  // is not possible, or when the target exists and is not a regular file.
  explicit PendingOutput(const std::string& target);
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PendingOutput();

  const std::string& TempPath() const { return temp; }
  // The target as given, for messages.
  const std::string& Target() const { return target; }
  // Stops on a pending interruption; then gives the file the usual
  // permissions (0666 less the umask) and renames it to the file the
  // target names. Throws Failure (the temporary is then removed later).
  void Commit();

 private:
  std::string target;
  std::string resolved;  // the regular file (or the new name) that is replaced
  std::string temp;
  bool committed = false;
};

// A stream output: a FIFO, a character device or "-" (standard output)
// is written directly; any other target as a PendingOutput.
class StreamOutput {
 public:
  // Throws Failure when the target cannot be opened.
  explicit StreamOutput(const std::string& target);
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;
  // Closes the stream (a temporary file is removed unless committed).
  ~StreamOutput();

  std::FILE* File() const { return file; }
  // Flushes and closes the stream and, for a file, renames it into place.
  // Throws Failure naming the target.
  void Commit();

 private:
  std::string target;
  std::unique_ptr<PendingOutput> pending;  // null for a stream
  std::FILE* file = nullptr;
  bool ownsFile = true;  // false for standard output
};

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// Throws Failure when the two paths name the same existing file: no command
// overwrites one of its inputs.
void RefuseSameFile(const std::string& input, const std::string& output);

// Unlinks every temporary file not yet committed or removed; safe to call
// from a signal handler.
void RemovePendingOutputsNow();

}  // namespace gridtool
