// The uncompressed grid file: the whole file mapped once, cells addressed in
// place, the header block written back when the grid is destroyed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "grid9/memfile.h"
#include "header/colors.h"
#include "header/header_block.h"
#include "memfile/memfile_double_griderator.h"
#include "memfile/memfile_impl.h"
#include "platform/diagnostics.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// A new file is written under this prefix until it replaces the target.
constexpr char kNewFilePrefix[] = "rvx";

bool InDimensions(const GridPosition& s) { return s.x >= 0 && s.x <= 32767 && s.y >= 0 && s.y <= 32767; }

// A griderator of the class that matches the grid's cell format; null when
// the allocation fails.
WriteGriderator* NewGriderator(MemFileGrid& grid, const GridRect& rect) {
  if (grid.DataFormat() == kLongCells) return new (std::nothrow) MemFileLongGriderator(grid, rect);
  return new (std::nothrow) MemFileDoubleGriderator(grid, rect);
}

}  // namespace

MemFileGrid::MemFileGrid(const char* p, bool forHillshade, FileMode openMode)
    : WriteGrid(GridPosition(0, 0), 0.0, 0.0, kLongCells, kUncompressed, kContinuous, "", 0.0, 0.0, 0.0, 0.0,
                nullptr, 1, RgbQuad(0, 0, 0)),
      HillshadeGrid(),
      impl(new (std::nothrow) Impl),
      mode(openMode),
      hillshadeMode(forHillshade) {
  // A path that does not fit the 260-byte field is refused before any file
  // is touched.
  isOpen = TakePath(p) && Open(openMode, forHillshade);
  if (isOpen && forHillshade) Init(hsValues, Size());
}

MemFileGrid::MemFileGrid(const char* p, GridPosition size, double minVal, double maxVal, CellFormat format,
                         GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                         double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                         const RGBQUAD& nullColor)
    : WriteGrid(size, minVal, maxVal, format, kUncompressed, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                nullTransparent, nullColor),
      HillshadeGrid(),
      impl(new (std::nothrow) Impl),
      mode(ReadWrite),
      hillshadeMode(false) {
  isOpen = TakePath(p) && Create(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                                       colors, nullTransparent, nullColor);
}

MemFileGrid::~MemFileGrid() {
  if (impl != nullptr && impl->file != kInvalidFile) Close();
}

bool MemFileGrid::TakePath(const char* p) {
  if (impl == nullptr) return detail::Fail(StatusCode::kNoMemory, "out of memory for a grid");
  return CopyPath(p, impl->path);
}

ReadGriderator* MemFileGrid::GetReadIterator(const GridRect& rect) {
  if (!isOpen) return nullptr;
  return NewGriderator(*this, rect);
}

ReadGriderator* MemFileGrid::GetReadIterator() {
  if (!isOpen) return nullptr;
  return NewGriderator(*this, GridRect(GridPosition(0, 0), header.size));
}

// A grid opened read-only has a read-only view: it gives no write griderator.
WriteGriderator* MemFileGrid::GetWriteIterator(const GridRect& rect) {
  if (!isOpen || (mode != ReadWrite && !hillshadeMode)) return nullptr;
  impl->cellsWritable = true;
  return NewGriderator(*this, rect);
}

WriteGriderator* MemFileGrid::GetWriteIterator() {
  if (!isOpen || (mode != ReadWrite && !hillshadeMode)) return nullptr;
  impl->cellsWritable = true;
  return NewGriderator(*this, GridRect(GridPosition(0, 0), header.size));
}

std::int64_t MemFileGrid::SizeofGridData() const {
  return static_cast<std::int64_t>(CellSize()) * static_cast<std::int64_t>(header.size.x) *
         static_cast<std::int64_t>(header.size.y);
}

std::int64_t MemFileGrid::SizeofFile() const {
  return static_cast<std::int64_t>(header.OffsetToData()) + SizeofGridData() + SizeofExtendedHeader() +
         SizeofHillshade();
}

bool MemFileGrid::Contains(const GridRect& rect) {
  if (data == nullptr || rect.size.x <= 0 || rect.size.y <= 0) return false;
  const GridRect whole(GridPosition(0, 0), header.size);
  return whole.Within(rect.start) && whole.Within(rect.Last());
}

bool MemFileGrid::OpenMemFile(FileMode openMode, bool openExisting, std::int64_t size, bool forHillshade) {
  FileHandle& file = impl->file;
  MappingHandle& mapping = impl->mapping;
  char*& view = impl->view;
  char* const path = impl->path;
  char* const newPath = impl->newPath;
  auto unmap = [&]() {
    void* mapped = view;
    (void)CloseMappedFile(&file, &mapping, &mapped);
    view = nullptr;
    data = nullptr;
  };
  auto map = [&](FileMode m, bool existing, std::int64_t bytes) {
    void* mapped = nullptr;
    Status opened = OpenMappedFile(path, m, existing, &file, &mapping, &mapped, static_cast<std::uint64_t>(bytes));
    if (!opened.ok()) return detail::Fail(opened);
    view = static_cast<char*>(mapped);
    return true;
  };
  // Takes the header of the mapped file and checks that the file holds what
  // the header says: a known cell format, uncompressed cells, valid
  // dimensions and every cell inside the mapping. The dimensions are checked
  // without the creation's diagnostic line: a damaged file is no request to
  // create a grid.
  auto takeHeader = [&]() {
    GridHeader read;
    const char* problem = "";
    if (!DecodeHeaderBlock(view, mapping, read, &problem)) {
      return detail::Fail(HeaderProblemCode(problem), "%s %s", path, problem);
    }
    if (read.dataFormat != kLongCells && read.dataFormat != kDoubleCells) {
      return detail::Fail(StatusCode::kDamaged, "%s has a damaged header (its cell format is neither 1 nor 2)", path);
    }
    if (read.compression != kUncompressed) return detail::Fail(StatusCode::kDamaged, "%s holds compressed cells", path);
    if (!InDimensions(read.size)) {
      return detail::Fail(StatusCode::kDamaged, "%s has a damaged header (%d x %d cells: a grid holds 0 to 32767 each way)", path,
                          static_cast<int>(read.size.x), static_cast<int>(read.size.y));
    }
    SetHeader(read);
    const std::int64_t need = static_cast<std::int64_t>(header.OffsetToData()) + SizeofGridData();
    if (need > static_cast<std::int64_t>(mapping)) {
      return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes, its cells need %lld", path, static_cast<unsigned long long>(mapping),
                          static_cast<long long>(need));
    }
    return true;
  };

  if (!openExisting) {
    // Creating: the file is made at its full size beside the target under a
    // temporary name and reads as zeros; its header block is written and it
    // takes the target's name when the grid is closed. Until then an
    // existing target stays as it was, also when the process is killed.
    bool targetExists = false;
    if (!CheckCreationTarget(path, &targetExists)) return false;
    if (size <= 0 || size > kMaxGridFileBytes) {
      return detail::Fail(StatusCode::kTooLarge, "%s: %lld bytes is more than a grid file holds", path, static_cast<long long>(size));
    }
    if (!MakeTempFileBeside(path, kNewFilePrefix, newPath)) return false;
    // The room for a hillshade layer stays sparse (zeros on no disk
    // blocks) until a layer is added: most grids never get one.
    void* mapped = nullptr;
    Status opened = OpenMappedFile(newPath, openMode, true, &file, &mapping, &mapped, static_cast<std::uint64_t>(size),
                                   static_cast<std::uint64_t>(SizeofHillshade()));
    if (!opened.ok()) {
      RemoveFile(newPath);
      newPath[0] = '\0';
      return detail::Fail(opened);
    }
    view = static_cast<char*>(mapped);
    data = view + header.OffsetToData();
    impl->lengthChanged = true;
    return true;
  }

  if (forHillshade) {
    // A header that cannot be read by path leaves the file untouched.
    if (!ReadHeaderFromFile(path, header)) return false;
    // Map the file as it is first, so that a damaged or truncated file is
    // refused before anything is written to it.
    if (!map(ReadWrite, true, 0)) return false;
    if (!takeHeader()) {
      unmap();
      return false;
    }
    const std::int64_t full = SizeofFile();
    if (full > kMaxGridFileBytes) {
      unmap();
      return detail::Fail(StatusCode::kTooLarge, "%s: with a hillshade layer the file would need %lld bytes, more than a grid file holds "
                          "(%lld)",
                          path, static_cast<long long>(full), static_cast<long long>(kMaxGridFileBytes));
    }
    if (static_cast<std::int64_t>(mapping) < full) {
      // Lengthen the file to make room for the extended header and the
      // layer, under the lock already held; a failed growth leaves the file
      // as it was. A longer file is kept whole and never cut.
      void* mapped = view;
      Status grown = GrowMappedFile(file, &mapping, &mapped, static_cast<std::uint64_t>(full), path);
      if (!grown.ok()) {
        unmap();
        return detail::Fail(grown);
      }
      view = static_cast<char*>(mapped);
      impl->lengthChanged = true;
    }
  } else {
    if (size < 0 || size > kMaxGridFileBytes) {
      return detail::Fail(StatusCode::kTooLarge, "%s: %lld bytes is more than a grid file holds", path, static_cast<long long>(size));
    }
    if (!map(openMode, true, size)) return false;
    // A file without the id text, or whose size does not match its header,
    // is refused.
    if (!takeHeader()) {
      unmap();
      return false;
    }
  }

  data = view + header.OffsetToData();
  if (forHillshade) {
    const std::uint32_t headerEx = static_cast<std::uint32_t>(header.OffsetToData() + SizeofGridData());
    header.OffsetToHeaderEx(headerEx);
    header.OffsetToHillshade(headerEx + static_cast<std::uint32_t>(SizeofExtendedHeader()));
    header.HasHillshade(true);
  }
  if (header.HasHillshade()) {
    // The layer is used only when it lies wholly inside the mapping.
    if (static_cast<std::int64_t>(header.OffsetToHillshade()) + SizeofHillshade() <=
        static_cast<std::int64_t>(mapping)) {
      hsValues = reinterpret_cast<std::int16_t*>(view + header.OffsetToHillshade());
    } else {
      header.HasHillshade(false);
    }
  }
  if (forHillshade && hsValues != nullptr && !impl->lengthChanged) {
    // A created grid left the layer's room sparse: its blocks come now, so
    // that a full disk fails here and not as a fault in a store. (A file
    // lengthened above has them already.)
    Status allocated = AllocateFileRange(file, header.OffsetToHillshade(), static_cast<std::uint64_t>(SizeofHillshade()));
    if (!allocated.ok()) {
      hsValues = nullptr;
      unmap();
      char what[kMaxPath + 64];
      std::snprintf(what, sizeof what, "no room for the hillshade layer of %s", path);
      return detail::Fail(allocated, what);
    }
  }
  return true;
}

bool MemFileGrid::Create(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                         GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                         double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                         const RGBQUAD& nullColor) {
  if (!ValidDimensions(size)) {
    return detail::Fail(StatusCode::kInvalidArgument, "%d x %d cells: a grid holds 0 to 32767 each way", static_cast<int>(size.x),
                        static_cast<int>(size.y));
  }
  SetHeader(GridHeader(size, minVal, maxVal, format, kUncompressed, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                       colors, nullTransparent, nullColor, 0));
  // Only the two cell formats have a width; a file past the 32-bit signed
  // range is refused before anything is created.
  if (format != kLongCells && format != kDoubleCells) {
    return detail::Fail(StatusCode::kInvalidArgument, "cell format %d is neither 1 (32-bit integers) nor 2 (doubles)", static_cast<int>(format));
  }
  // The file holds the cells, the room for the extended header and 2 bytes
  // a cell of room for the hillshade layer, whether a layer comes or not.
  if (SizeofFile() > kMaxGridFileBytes) {
    const std::int64_t perCell = CellSize() + 2;
    const std::int64_t cells = (kMaxGridFileBytes - header.OffsetToData() - SizeofExtendedHeader()) / perCell;
    std::int64_t side = 0;
    while ((side + 1) * (side + 1) <= cells && side < 32767) ++side;
    const std::int64_t rows = size.x > 0 ? std::min<std::int64_t>(cells / size.x, 32767) : 32767;
    return detail::Fail(StatusCode::kTooLarge, 
        "a %d x %d plain grid of %s cells needs %lld bytes, more than a grid file holds (%lld): the largest that "
        "fits is %lld x %lld, or %d x %lld",
        static_cast<int>(size.x), static_cast<int>(size.y), format == kLongCells ? "integer" : "double",
        static_cast<long long>(SizeofFile()), static_cast<long long>(kMaxGridFileBytes), static_cast<long long>(side),
        static_cast<long long>(side), static_cast<int>(size.x), static_cast<long long>(rows));
  }
  return OpenMemFile(ReadWrite, false, SizeofFile(), false);
}

void MemFileGrid::Close() {
  FileHandle& file = impl->file;
  MappingHandle& mapping = impl->mapping;
  char*& view = impl->view;
  char* const path = impl->path;
  char* const newPath = impl->newPath;
  // An abandoned grid writes nothing back; a created one is then removed.
  const bool creating = newPath[0] != '\0';
  const bool writeBack = !abandoned && view != nullptr && (mode == ReadWrite || hillshadeMode);
  // The syncs started while the cells were written end first (and one that
  // failed fails the close). In place, the cells and the layer reach the
  // disk before the header that names them is written.
  if (!writeBack) (void)impl->flush.Wait();
  bool ok = !writeBack || (impl->flush.Finish(creating ? newPath : path) && impl->SyncWritten(*this, false) &&
                           WriteHeader(view, mapping) && impl->SyncWritten(*this, true));
  void* mapped = view;
  Status closed = CloseMappedFile(&file, &mapping, &mapped);
  if (!closed.ok() && ok) {
    ok = detail::Fail(closed, (std::string("cannot close ") + (creating ? newPath : path)).c_str());
  }
  file = kInvalidFile;
  view = nullptr;
  data = nullptr;
  hsValues = nullptr;
  Init(nullptr, GridPosition(0, 0));
  if (creating) {
    // The complete file takes the target's name in one step.
    if (ok && !abandoned) ok = CommitRename(newPath, path);
    if (!ok || abandoned) RemoveFile(newPath);
    newPath[0] = '\0';
  }
}

bool MemFileGrid::Impl::SyncWritten(const MemFileGrid& grid, bool headerPart) {
  if (newPath[0] != '\0') {
    const SyncRange all = {0, mapping};
    return !headerPart || SyncMappedRanges(file, view, mapping, &all, 1, true, newPath);
  }
  const GridHeader& h = grid.header;
  SyncRange ranges[2];
  std::size_t n = 0;
  if (headerPart) {
    ranges[n++] = {0, h.offsetToData};
    if (grid.NeedExtendedHeader() && h.offsetToHeaderEx != kNoOffset) {
      ranges[n++] = {h.offsetToHeaderEx, static_cast<std::uint64_t>(grid.SizeofExtendedHeader())};
    }
    return SyncMappedRanges(file, view, mapping, ranges, n, false, path);
  }
  if (cellsWritable) ranges[n++] = {h.offsetToData, static_cast<std::uint64_t>(grid.SizeofGridData())};
  if (grid.hillshadeMode && grid.hsValues != nullptr) {
    ranges[n++] = {h.offsetToHillshade, static_cast<std::uint64_t>(grid.SizeofHillshade())};
  }
  return SyncMappedRanges(file, view, mapping, ranges, n, lengthChanged, path);
}

}  // namespace grid9
