// Output files are written beside their target under a fresh name and
// renamed into place only once complete, so a failed command leaves no
// partial file behind and never damages an existing one.
#pragma once

#include <string>

namespace gridtool {

class PendingOutput {
 public:
  // Creates an empty file with a unique name in the target's directory
  // (exclusively, with mkstemp). Throws Failure when that is not possible.
  explicit PendingOutput(const std::string& target);
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PendingOutput();

  const std::string& TempPath() const { return temp; }
  const std::string& Target() const { return target; }
  // Gives the file the usual permissions (0666 less the umask) and renames
  // it to the target. Throws Failure (the temporary is then removed later).
  void Commit();

 private:
  std::string target;
  std::string temp;
  bool committed = false;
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
