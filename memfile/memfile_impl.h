// What an uncompressed grid keeps besides its header and its cells'
// address: the file, its mapping and its names. Internal.
#pragma once

#include "grid9/memfile.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"

namespace grid9 {

struct MemFileGrid::Impl {
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;  // length of the mapped view, 0 when none
  char* view = nullptr;
  char path[kMaxPath] = {};
  char newPath[kMaxPath] = {};  // the file being created, until it takes path's name
};

}  // namespace grid9
