// Helpers shared by the fuzz targets: a scratch directory of the process,
// files written from fuzz input, a small deterministic random source, and
// checks that end the run (so that libFuzzer reports the input) when the
// library broke one of its promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grid9 {
namespace fuzz {

// A directory of this process under $TMPDIR (or /tmp), made on first use and
// removed with its contents when the process exits normally.
const std::string& ScratchDir();
// ScratchDir()/name
std::string ScratchFile(const std::string& name);

// Replaces the file at path with the given bytes.
void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Names of the entries of the scratch directory, sorted.
std::vector<std::string> ScratchEntries();

// Aborts, printing what, unless the scratch directory holds exactly `names`:
// no cache or output file may stay behind once a grid is gone.
void ExpectScratchHolds(const std::vector<std::string>& names, const char* what);
// Aborts, printing what, unless the file holds exactly the given bytes.
void ExpectFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size, const char* what);

// Prints the message and aborts: libFuzzer keeps the input that led here.
[[noreturn]] void Fail(const char* what);

// True when the check named id is listed in $GRID9_FUZZ_SKIP (names
// separated by commas): a known failure that is waiting for its fix can be
// set aside so that a long run goes on looking for others.
bool Skipped(const char* id);

// SplitMix64, seeded from the input so that every run of an input is the same.
class Rng {
 public:
  Rng(const std::uint8_t* data, std::size_t size);
  std::uint64_t Next();
  // A value in [lo, hi] (hi >= lo).
  std::int64_t Range(std::int64_t lo, std::int64_t hi);

 private:
  std::uint64_t state;
};

}  // namespace fuzz
}  // namespace grid9
