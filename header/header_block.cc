/*
 * Converts a GridHeader to and from its stored bytes: a 4416-byte block, the classification table
 * that follows it for a classified grid, and an extended header placed wherever the block's offset
 * says. Decoding checks the length, the id text and the codes first, builds a complete header, and
 * hands it over at the end. Encoding checks the room for every part, then assembles the block in a
 * local buffer and copies it out. Both directions share the offsets below, so a change to one of
 * these constants changes the file format.
 */
#include "header/header_block.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "header/byte_order.h"
#include "header/colors.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// Offsets within the header block.
constexpr std::size_t kIdOffset = 0;
constexpr std::size_t kMinOffset = 8;
constexpr std::size_t kMaxOffset = 16;
// Four doubles, filling bytes 24 to 55.
constexpr std::size_t kMbrOffset = 24;
constexpr std::size_t kColsOffset = 56;
constexpr std::size_t kRowsOffset = 60;
constexpr std::size_t kIndexEntriesOffset = 64;
constexpr std::size_t kFormatOffset = 68;
constexpr std::size_t kCompressionOffset = 70;
constexpr std::size_t kClassOffset = 72;
constexpr std::size_t kCountOffset = 74;
constexpr std::size_t kNullTransparentOffset = 76;
constexpr std::size_t kNullColorOffset = 77;
// There is room for 255 entries of 16 bytes: 80 + 4080 = 4160, exactly where the coordinate system
// text starts, and its 256 bytes end the block at 4416.
constexpr std::size_t kEntriesOffset = 80;
constexpr std::size_t kEntrySize = 16;
// This lies inside the first colour entry, at its bytes 12 to 15. An entry uses bytes 0 to 7 for
// its value and 8 to 10 for its colour, so the two do not collide.
constexpr std::size_t kHeaderExOffset = 92;
constexpr std::size_t kCoordSysOffset = 4160;
constexpr std::size_t kCoordSysSize = 256;

// Offsets within the extended header.
constexpr char kExTag[7] = {'H', 'D', 'R', ' ', 'E', 'X', '\0'};
constexpr std::size_t kExSizeOffset = 8;
constexpr std::size_t kExVersionOffset = 12;
constexpr std::size_t kExHillshadeOffset = 16;
constexpr std::uint16_t kExVersion = 1;

// Stored compression code to CellCompression; codes above 3 are refused.
constexpr CellCompression kCompressionFromCode[4] = {kUncompressed, kUncompressed, kRunLength, kScaledRunLength};

// The file stores red, green, blue, while RGBQUAD holds blue first, so the bytes cannot be copied
// as a block.
RGBQUAD ColorFromBytes(const std::uint8_t* rgb) { return RgbQuad(rgb[0], rgb[1], rgb[2]); }

void ColorToBytes(const RGBQUAD& c, std::uint8_t* rgb) {
  rgb[0] = c.rgbRed;
  rgb[1] = c.rgbGreen;
  rgb[2] = c.rgbBlue;
}

// The sum is taken in 64 bits, so a 32-bit offset close to its maximum cannot wrap round and
// appear to fit.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) { return offset + size <= length; }

// The two problems that make bytes no grid header at all.
constexpr char kShorterThanAHeader[] = "is shorter than a grid header (4416 bytes)";
constexpr char kNoIdText[] = "is not a grid file (no Grid9 id text)";

}  // namespace

StatusCode HeaderProblemCode(const char* problem) {
  // The addresses are compared, not the texts, so the pointer must be the one a decoding call
  // handed out. A copy of the same words, or null, counts as damaged.
  return problem == kShorterThanAHeader || problem == kNoIdText ? StatusCode::kNotAGrid : StatusCode::kDamaged;
}

// The caller must supply at least the first 96 bytes of the block; nothing is checked here.
std::uint32_t ExtendedHeaderOffset(const void* block) {
  return le::LoadU32(static_cast<const std::uint8_t*>(block) + kHeaderExOffset);
}

// For a view of the whole file: it finds the extended header by its offset and passes the view's
// length as the file's length too. An offset of 0 or one out of range leaves the pointer null,
// which reads as no extended header.
bool DecodeHeaderBlock(const void* view, std::size_t length, GridHeader& header, const char** problem) {
  const void* ex = nullptr;
  if (view != nullptr && length >= kHeaderBlockSize) {
    const std::uint32_t e = ExtendedHeaderOffset(view);
    if (e != 0 && Fits(e, kExtendedHeaderSize, length)) ex = static_cast<const std::uint8_t*>(view) + e;
  }
  return DecodeHeaderParts(view, length, ex, length, header, problem);
}

// Here length counts the bytes available at the view, while fileLength bounds the extended header
// and the hillshade layer, so those need not lie inside the view.
bool DecodeHeaderParts(const void* view, std::size_t length, const void* extended, std::uint64_t fileLength,
                       GridHeader& header, const char** problem) {
  const char* ignored = nullptr;
  // Gives the checks below one place to write to, whether or not the caller wants the reason.
  const char*& why = problem != nullptr ? *problem : ignored;
  if (view == nullptr || length < kHeaderBlockSize) {
    why = kShorterThanAHeader;
    return false;
  }
  const std::uint8_t* b = static_cast<const std::uint8_t*>(view);

  // The id text up to its NUL must be "Grid9".
  const std::size_t idLen = std::strlen(GridHeader::pCurrentIdString);
  // The NUL is checked as well, so a longer id such as "Grid95" is refused.
  if (std::memcmp(b + kIdOffset, GridHeader::pCurrentIdString, idLen) != 0 || b[kIdOffset + idLen] != 0) {
    why = kNoIdText;
    return false;
  }

  const std::uint16_t formatCode = le::LoadU16(b + kFormatOffset);
  const std::uint16_t compressionCode = le::LoadU16(b + kCompressionOffset);
  const std::uint16_t classCode = le::LoadU16(b + kClassOffset);
  const std::int16_t count = le::LoadI16(b + kCountOffset);
  if (compressionCode > 3) {
    why = "has a damaged header (its compression code is above 3)";
    return false;
  }
  if (classCode != 1 && classCode != 2) {
    why = "has a damaged header (its grid class is neither 1 nor 2)";
    return false;
  }
  if (count < 0 || count > 255) {
    why = "has a damaged header (its colour count lies outside 0 to 255)";
    return false;
  }
  const GridClass gridClass = classCode == 1 ? kContinuous : kClassified;
  // The table must lie inside the view: 4416 + 130560 = 134976 bytes.
  if (gridClass == kClassified && !Fits(kHeaderBlockSize, kClassTableSize, length)) {
    why = "is too short for the classification table its header names";
    return false;
  }

  ColorInflections colors;
  // Entries beyond the count stay zero, and so do the description pointers, which have no place in
  // the block.
  std::memset(&colors, 0, sizeof colors);
  colors.count = count;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = b + kEntriesOffset + kEntrySize * static_cast<std::size_t>(i);
    // The value belongs to continuous grids; in a classified one it stays 0.
    if (gridClass == kContinuous) colors.values[i] = le::LoadF64(entry);
    colors.colors[i] = ColorFromBytes(entry + 8);
  }

  char coordSys[kCoordSysSize];
  const std::size_t csLen = ::strnlen(reinterpret_cast<const char*>(b + kCoordSysOffset), kCoordSysSize - 1);
  std::memcpy(coordSys, b + kCoordSysOffset, csLen);
  coordSys[csLen] = '\0';

  // The constructor works out the index and data offsets again from the class and the index
  // entries, since the block does not store them. Format code 1 means long cells and any other
  // code reads as double cells.
  GridHeader decoded(GridPosition(le::LoadI32(b + kColsOffset), le::LoadI32(b + kRowsOffset)), 0.0, 0.0,
                     formatCode == 1 ? kLongCells : kDoubleCells, kCompressionFromCode[compressionCode], gridClass,
                     coordSys, le::LoadF64(b + kMbrOffset), le::LoadF64(b + kMbrOffset + 8),
                     le::LoadF64(b + kMbrOffset + 16), le::LoadF64(b + kMbrOffset + 24), &colors,
                     b[kNullTransparentOffset], ColorFromBytes(b + kNullColorOffset),
                     le::LoadU32(b + kIndexEntriesOffset));
  decoded.SetMinVal(le::LoadF64(b + kMinOffset));
  decoded.SetMaxVal(le::LoadF64(b + kMaxOffset));

  if (gridClass == kClassified) {
    // The table is copied through an aligned buffer rather than read in place.
    std::unique_ptr<QelClassificationTable> table(new QelClassificationTable);
    std::memcpy(table.get(), b + kHeaderBlockSize, kClassTableSize);
    // This must follow construction, because the number of slots taken over comes from the
    // header's own count. The texts become copies, so the view may go away afterwards.
    decoded.SetClassifications(*table);
  }

  // An extended header that is missing, outside the file or damaged reads as
  // none; so does a hillshade layer that does not lie inside the file, whose
  // offset is kept so that a reader can tell a damaged layer from none.
  const std::uint32_t e = le::LoadU32(b + kHeaderExOffset);
  if (e != 0 && extended != nullptr && Fits(e, kExtendedHeaderSize, fileLength)) {
    const std::uint8_t* ex = static_cast<const std::uint8_t*>(extended);
    if (std::memcmp(ex, kExTag, sizeof kExTag) == 0 && le::LoadU16(ex + kExVersionOffset) == kExVersion) {
      const std::uint32_t hs = le::LoadU32(ex + kExHillshadeOffset);
      // A negative size counts as 0; cast directly to unsigned it would become enormous. At two
      // bytes a cell, 100 by 50 cells need 10000 bytes.
      const std::uint64_t cells = static_cast<std::uint64_t>(std::max(decoded.size.x, 0)) *
                                  static_cast<std::uint64_t>(std::max(decoded.size.y, 0));
      if (hs != kNoOffset) decoded.OffsetToHillshade(hs);
      if (hs != kNoOffset && Fits(hs, 2 * cells, fileLength)) decoded.HasHillshade(true);
      decoded.OffsetToHeaderEx(e);
    }
  }

  // The caller's header is assigned after every check has passed, so a failed decode leaves it
  // unchanged.
  header = decoded;
  return true;
}

// The lengths are checked before the first write, so a false result leaves the view untouched.
// Without an extended header its offset is stored as 0, which decoding reads as none.
bool EncodeHeaderBlock(const GridHeader& header, bool withExtended, void* view, std::size_t length) {
  const bool classified = header.gridClass == kClassified;
  const bool extended = withExtended && header.OffsetToHeaderEx() != kNoOffset;
  if (view == nullptr || length < kHeaderBlockSize) return false;
  if (classified && !Fits(kHeaderBlockSize, kClassTableSize, length)) return false;
  if (extended && !Fits(header.OffsetToHeaderEx(), kExtendedHeaderSize, length)) return false;

  std::uint8_t block[kHeaderBlockSize];
  // Bytes that no field covers are written as zeros, and the texts get their closing NUL from
  // here.
  std::memset(block, 0, sizeof block);
  std::memcpy(block + kIdOffset, GridHeader::pCurrentIdString, std::strlen(GridHeader::pCurrentIdString));
  le::StoreF64(block + kMinOffset, header.minVal);
  le::StoreF64(block + kMaxOffset, header.maxVal);
  for (int i = 0; i < 4; ++i) le::StoreF64(block + kMbrOffset + 8 * static_cast<std::size_t>(i), header.mbr[i]);
  le::StoreI32(block + kColsOffset, header.size.x);
  le::StoreI32(block + kRowsOffset, header.size.y);
  le::StoreU32(block + kIndexEntriesOffset, header.numIndexEntries);
  le::StoreU16(block + kFormatOffset, header.dataFormat == kLongCells ? 1 : 2);
  le::StoreU16(block + kCompressionOffset, static_cast<std::uint16_t>(header.compression));
  le::StoreU16(block + kClassOffset, classified ? 2 : 1);
  // The stored count is clamped because decoding refuses one outside 0 to 255; a count of 300 is
  // written as 255, and the loop below stops there too.
  const std::int16_t count = static_cast<std::int16_t>(std::clamp<int>(header.inflections.count, 0, 255));
  le::StoreI16(block + kCountOffset, count);
  block[kNullTransparentOffset] = header.nullTransparent;
  ColorToBytes(header.nullColor, block + kNullColorOffset);

  const std::size_t csLen = ::strnlen(header.coordSys, kCoordSysSize - 1);
  std::memcpy(block + kCoordSysOffset, header.coordSys, csLen);

  for (int i = 0; i < count; ++i) {
    std::uint8_t* entry = block + kEntriesOffset + kEntrySize * static_cast<std::size_t>(i);
    if (!classified) le::StoreF64(entry, header.inflections.values[i]);
    ColorToBytes(header.inflections.colors[i], entry + 8);
  }

  std::uint8_t* b = static_cast<std::uint8_t*>(view);
  if (extended) {
    const std::uint32_t e = header.OffsetToHeaderEx();
    le::StoreU32(block + kHeaderExOffset, e);
    std::uint8_t ex[kExtendedHeaderSize];
    std::memset(ex, 0, sizeof ex);
    std::memcpy(ex, kExTag, sizeof kExTag);
    le::StoreU32(ex + kExSizeOffset, 8);
    le::StoreU16(ex + kExVersionOffset, kExVersion);
    le::StoreU32(ex + kExHillshadeOffset, header.OffsetToHillshade());
    std::memcpy(b + e, ex, sizeof ex);
  }
  std::memcpy(b, block, sizeof block);

  if (classified) {
    std::unique_ptr<QelClassificationTable> table(new QelClassificationTable);
    // Starts by zeroing the table, so unused slots go to the file as zeros.
    header.GetClassifications(*table);
    std::memcpy(b + kHeaderBlockSize, table.get(), kClassTableSize);
  }
  return true;
}

}  // namespace grid9
