// The uncompressed grid file: the whole file mapped once, cells addressed in
// place, the header block written back when the grid is destroyed.
#include <cstdint>
#include <new>

#include "grid9/memfile.h"
#include "header/colors.h"
#include "memfile/memfile_double_griderator.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// File sizes and offsets are 32-bit signed quantities in this format.
constexpr std::int64_t kMaxFileSize = 2147483647;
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
      mode(openMode),
      hillshadeMode(forHillshade) {
  // A path that does not fit the 260-byte field is refused before any file
  // is touched.
  isOpen = CopyPath(p, path) && Open(openMode, forHillshade);
  if (isOpen && forHillshade) Init(hsValues, Size());
}

MemFileGrid::MemFileGrid(const char* p, GridPosition size, double minVal, double maxVal, CellFormat format,
                         GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                         double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                         const RGBQUAD& nullColor)
    : WriteGrid(size, minVal, maxVal, format, kUncompressed, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                nullTransparent, nullColor),
      HillshadeGrid(),
      mode(ReadWrite),
      hillshadeMode(false) {
  isOpen = CopyPath(p, path) && Create(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                                       colors, nullTransparent, nullColor);
}

MemFileGrid::~MemFileGrid() {
  if (file != kInvalidFile) Close();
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
  return NewGriderator(*this, rect);
}

WriteGriderator* MemFileGrid::GetWriteIterator() {
  if (!isOpen || (mode != ReadWrite && !hillshadeMode)) return nullptr;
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
  std::uint32_t error = 0;
  void* mapped = nullptr;

  auto unmap = [&]() {
    CloseMappedFile(&file, &mapping, &mapped, &error);
    view = nullptr;
    data = nullptr;
  };
  auto map = [&](FileMode m, bool existing, std::int64_t bytes) {
    if (!OpenMappedFile(path, m, existing, &file, &mapping, &mapped, static_cast<std::uint64_t>(bytes), &error)) {
      return false;
    }
    view = static_cast<char*>(mapped);
    return true;
  };
  // Takes the header of the mapped file and checks that the file holds what
  // the header says: a known cell format, uncompressed cells, valid
  // dimensions and every cell inside the mapping.
  auto takeHeader = [&](bool reportDimensions) {
    GridHeader read;
    if (!ReadHeader(view, mapping, read)) return false;
    if (read.dataFormat != kLongCells && read.dataFormat != kDoubleCells) return false;
    if (read.compression != kUncompressed) return false;
    if (reportDimensions ? !ValidDimensions(read.size) : !InDimensions(read.size)) return false;
    SetHeader(read);
    return static_cast<std::int64_t>(header.OffsetToData()) + SizeofGridData() <=
           static_cast<std::int64_t>(mapping);
  };

  if (!openExisting) {
    // Creating: the file is made at its full size beside the target, reads
    // as zeros, and takes the target's name only once its room is secured,
    // so a failed creation (no space, a target held by another opener)
    // leaves an existing target as it was. Its header block is written when
    // the grid is closed.
    if (size <= 0 || size > kMaxFileSize) return false;
    char fresh[kMaxPath];
    if (!MakeTempFileBeside(path, kNewFilePrefix, fresh)) return false;
    bool ok = OpenMappedFile(fresh, openMode, true, &file, &mapping, &mapped, static_cast<std::uint64_t>(size),
                             &error);
    if (ok) view = static_cast<char*>(mapped);
    if (ok && (static_cast<std::int64_t>(mapping) < size || !ReplaceUnheldFile(fresh, path))) {
      unmap();
      ok = false;
    }
    if (!ok) {
      RemoveFile(fresh);
      return false;
    }
    data = view + header.OffsetToData();
    return true;
  }

  if (forHillshade) {
    // A header that cannot be read by path leaves the file untouched.
    if (!ReadHeaderFromFile(path, header)) return false;
    // Map the file as it is first, so that a damaged or truncated file is
    // refused before anything is written to it.
    if (!map(ReadWrite, true, 0)) return false;
    if (!takeHeader(true) || SizeofFile() > kMaxFileSize) {
      unmap();
      return false;
    }
    const std::int64_t full = SizeofFile();
    if (static_cast<std::int64_t>(mapping) < full) {
      // Lengthen the file to make room for the extended header and the
      // layer; a longer file is kept whole and never cut.
      unmap();
      if (!map(ReadWrite, true, full)) return false;
      if (!takeHeader(false) || SizeofFile() > static_cast<std::int64_t>(mapping)) {
        unmap();
        return false;
      }
    }
  } else {
    if (size < 0 || size > kMaxFileSize) return false;
    if (!map(openMode, true, size)) return false;
    // A file without the id text, or whose size does not match its header,
    // is refused.
    if (!takeHeader(true)) {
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
  return true;
}

bool MemFileGrid::Create(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                         GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                         double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                         const RGBQUAD& nullColor) {
  if (!ValidDimensions(size)) return false;
  SetHeader(GridHeader(size, minVal, maxVal, format, kUncompressed, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                       colors, nullTransparent, nullColor, 0));
  // Only the two cell formats have a width; a file past the 32-bit signed
  // range is refused before anything is created.
  if (format != kLongCells && format != kDoubleCells) return false;
  if (SizeofFile() > kMaxFileSize) return false;
  return OpenMemFile(ReadWrite, false, SizeofFile(), false);
}

void MemFileGrid::Close() {
  if (view != nullptr && (mode == ReadWrite || hillshadeMode)) WriteHeader(view, mapping);
  std::uint32_t error = 0;
  void* mapped = view;
  CloseMappedFile(&file, &mapping, &mapped, &error);
  file = kInvalidFile;
  view = nullptr;
  data = nullptr;
  hsValues = nullptr;
  Init(nullptr, GridPosition(0, 0));
}

}  // namespace grid9
