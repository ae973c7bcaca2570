/*
 * Creates a grid on GDAL's virtual file systems by writing it to a temporary folder and copying
 * the result over. CreateCopyAnywhere hands local paths straight to CreateCopy; for virtual ones
 * it runs Begin, CreateCopy, GDALClose and Commit in that order, then opens the target. The
 * VirtualOutput owns the folder, so each return after a successful Begin also removes it.
 */
#include "vsi_output.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include "create_copy.h"
#include "dataset.h"

namespace grid9_gdal {

namespace {

bool Exists(const std::string& path) {
  VSIStatBufL st;
  return VSIStatL(path.c_str(), &st) == 0;
}

// Copies from to to through GDAL's VSI calls. A partly written target is
// removed; a target that cannot even be opened is left as it was.
bool CopyFile(const std::string& from, const std::string& to) {
  VSILFILE* in = VSIFOpenL(from.c_str(), "rb");
  if (in == nullptr) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: the written grid cannot be read back: %s", to.c_str(), VSIStrerror(errno));
    return false;
  }
  VSILFILE* out = VSIFOpenL(to.c_str(), "wb");
  if (out == nullptr) {
    VSIFCloseL(in);
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot be opened for writing", to.c_str());
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const size_t got = VSIFReadL(buffer.data(), 1, buffer.size(), in);
    if (got > 0 && VSIFWriteL(buffer.data(), 1, got, out) != got) {
      ok = false;
      break;
    }
    // A short read is either the end of the file or a read error, and only the end-of-file flag
    // tells them apart. A file of exactly 1 MiB fills the buffer once, then a read of 0 bytes ends
    // the loop here.
    if (got < buffer.size()) {
      ok = VSIFEofL(in) != 0;
      break;
    }
  }
  VSIFCloseL(in);
  // Object stores upload at the close: its result is the copy's.
  if (VSIFCloseL(out) != 0) ok = false;
  if (!ok) {
    VSIUnlink(to.c_str());
    CPLError(CE_Failure, CPLE_FileIO, "%s: the grid could not be written there", to.c_str());
  }
  return ok;
}

}  // namespace

VirtualOutput::VirtualOutput(std::string target, std::string folder, std::string local)
    : target(std::move(target)), folder(std::move(folder)), local(std::move(local)) {}

std::unique_ptr<VirtualOutput> VirtualOutput::Begin(const char* target) {
  // Asked first, so that a file system without write support is refused before a grid is encoded.
  // A target that passes can still fail in Commit.
  if (!VSISupportsSequentialWrite(target, false)) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: this file system cannot be written to", target);
    return nullptr;
  }
  const char* base = CPLGetConfigOption("CPL_TMPDIR", nullptr);
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  // mkdtemp makes a folder of a fresh name that only this user can enter, so
  // no other process can put or read a file in it.
  std::string folder = std::string(base) + "/grid9-XXXXXX";
  // mkdtemp overwrites the six X's in place, so folder holds the real name afterwards.
  if (mkdtemp(&folder[0]) == nullptr) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot make a temporary folder in %s to write the grid in: %s",
             target, base, VSIStrerror(errno));
    return nullptr;
  }
  const char* name = CPLGetFilename(target);
  // A target ending in a slash has an empty file name and gets the fixed one.
  std::string local = folder + "/" + (name[0] != '\0' ? name : "grid.grid9");
  return std::unique_ptr<VirtualOutput>(new VirtualOutput(target, std::move(folder), std::move(local)));
}

VirtualOutput::~VirtualOutput() { VSIRmdirRecursive(folder.c_str()); }

bool VirtualOutput::Commit() {
  if (!CopyFile(local, target)) return false;
  const std::string aux = local + ".aux.xml";
  // The grid is already at the target here. If its side file cannot follow, the grid is removed
  // too, so that a failed Commit does not leave it there without its metadata.
  if (Exists(aux) && !CopyFile(aux, target + ".aux.xml")) {
    VSIUnlink(target.c_str());
    return false;
  }
  return true;
}

GDALDataset* CreateCopyAnywhere(const char* path, GDALDataset* source, int strict, char** options,
                                GDALProgressFunc progress, void* progressData) {
  if (!IsVirtualPath(path)) return CreateCopy(path, source, strict, options, progress, progressData);
  std::unique_ptr<VirtualOutput> output = VirtualOutput::Begin(path);
  if (output == nullptr) return nullptr;
  GDALDataset* local = CreateCopy(output->LocalPath(), source, strict, options, progress, progressData);
  if (local == nullptr) return nullptr;
  // Closing flushes what the dataset still holds, which can include the .aux.xml, so it has to
  // come before Commit copies the files.
  GDALClose(local);
  if (!output->Commit()) return nullptr;
  GDALOpenInfo info(path, GA_ReadOnly);
  return Grid9Dataset::Open(&info);
}

}  // namespace grid9_gdal
