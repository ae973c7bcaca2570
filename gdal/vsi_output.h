// Grids written to paths of GDAL's virtual file systems (/vsimem/, /vsis3/,
// /vsizip/, ...): the library writes a local file in a private temporary
// folder, and the finished file is copied to the target with GDAL's VSI calls.
#pragma once

#include <memory>
#include <string>

#include <gdal_priv.h>

namespace grid9_gdal {

// True for a path that GDAL's virtual file systems handle, not the local disk.
inline bool IsVirtualPath(const char* path) { return STARTS_WITH(path, "/vsi"); }

class VirtualOutput {
 public:
  // A private folder (mode 0700) in CPL_TMPDIR, or /tmp, to write target's
  // grid into. Null, with a GDAL error, when the folder cannot be made.
  static std::unique_ptr<VirtualOutput> Begin(const char* target);
  // Removes the folder and whatever is left in it.
  ~VirtualOutput();
  VirtualOutput(const VirtualOutput&) = delete;
  VirtualOutput& operator=(const VirtualOutput&) = delete;

  // Where the library writes the grid: the target's file name in the folder.
  const char* LocalPath() const { return local.c_str(); }
  const char* Target() const { return target.c_str(); }
  // Copies the finished local file, and the .aux.xml beside it when GDAL
  // wrote one, to the target. False, with a GDAL error, when a copy fails;
  // a target that was only partly written is removed again.
  bool Commit();

 private:
  VirtualOutput(std::string target, std::string folder, std::string local);

  const std::string target;
  const std::string folder;
  const std::string local;
};

// The driver's CreateCopy for any path: a virtual target is written locally
// first, copied at the end and opened from where it now lives.
GDALDataset* CreateCopyAnywhere(const char* path, GDALDataset* source, int strict, char** options,
                                GDALProgressFunc progress, void* progressData);

}  // namespace grid9_gdal
