// What an uncompressed grid keeps besides its header and its cells'
// address: the file, its mapping and its names. Internal.
#pragma once

#include "grid9/memfile.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/mapped_file.h"

namespace grid9 {

struct MemFileGrid::Impl {
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;  // length of the mapped view, 0 when none
  char* view = nullptr;
  char path[kMaxPath] = {};
  char newPath[kMaxPath] = {};  // the file being created, until it takes path's name
  bool cellsWritable = false;   // a write griderator was handed out
  bool lengthChanged = false;   // the file was made or lengthened
  EarlyFlush flush;             // the file's syncs while griderators write it

  // Puts on disk what the grid wrote: its header (headerPart), or the cells
  // and the hillshade layer where they may have been written. A created
  // file is synced whole with the header part.
  bool SyncWritten(const MemFileGrid& grid, bool headerPart);
};

}  // namespace grid9
