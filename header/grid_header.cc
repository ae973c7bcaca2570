/*
 * Builds the in-memory header of a grid and gives access to its fields. The full constructor
 * derives where the index and the cells begin from the grid class and the number of index entries.
 * Class descriptions are raw pointers inside the colour record: they point at texts the caller
 * supplied with its record, or at copies that SetClassifications makes and a reference-counted
 * store owns. The record's count decides which descriptions are handled, so it must be set before
 * SetClassifications runs.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "grid9/header.h"
#include "header/colors.h"

namespace grid9 {

// Description texts made by SetClassifications. Headers copied from one
// another share the store, so a text lives as long as some header uses it.
struct GridHeader::DescriptionStore {
  // Growing the vector moves the unique_ptrs but not the character arrays, so the raw pointers
  // kept in the colour record stay valid.
  std::vector<std::unique_ptr<char[]>> texts;
};

const char* const GridHeader::pCurrentIdString = "Grid9";

namespace {

constexpr std::uint32_t kBlockSize = 4416;
// This is 255 slots of 512 bytes, one slot for each colour entry there can be.
constexpr std::uint32_t kTableSize = 130560;

// The number of entries in use, as an index bound.
int EntriesInUse(std::int16_t count) { return std::clamp<int>(count, 0, 255); }

// Zeroing the whole field first leaves no tail of a longer earlier text and supplies the closing
// NUL. With a capacity of 8, "0123456789" becomes "0123456"; a null text leaves the field empty.
void CopyText(char* dest, std::size_t capacity, const char* text) {
  std::memset(dest, 0, capacity);
  if (text != nullptr) std::memcpy(dest, text, ::strnlen(text, capacity - 1));
}

}  // namespace

GridHeader::GridHeader()
    : minVal(0.0),
      maxVal(0.0),
      size(0, 0),
      dataFormat(kLongCells),
      compression(kUncompressed),
      offsetToData(kBlockSize),
      offsetToIndex(-1),
      numIndexEntries(0),
      offsetToHillshade(0xFFFFFFFFu),
      offsetToHeaderEx(0xFFFFFFFFu),
      hasHillshade(false),
      gridClass(kContinuous),
      mbr{0.0, 0.0, 0.0, 0.0},
      nullTransparent(1) {
  std::memset(idString, 0, sizeof idString);
  std::memset(coordSys, 0, sizeof coordSys);
  // All zero means a count of 0 and no descriptions.
  std::memset(&inflections, 0, sizeof inflections);
  nullColor = RgbQuad(0, 0, 0);
}

GridHeader::GridHeader(GridPosition sz, double minV, double maxV, CellFormat format, CellCompression comp,
                       GridClass cls, const char* cs, double mbr0, double mbr1, double mbr2, double mbr3,
                       const ColorInflections* colors, unsigned char transparent, RGBQUAD nullC,
                       std::uint32_t indexEntries)
    : minVal(minV),
      maxVal(maxV),
      size(sz),
      dataFormat(format),
      compression(comp),
      numIndexEntries(indexEntries),
      offsetToHillshade(0xFFFFFFFFu),
      offsetToHeaderEx(0xFFFFFFFFu),
      hasHillshade(false),
      gridClass(cls),
      mbr{mbr0, mbr1, mbr2, mbr3},
      nullTransparent(transparent),
      nullColor(nullC) {
  CopyText(idString, sizeof idString, pCurrentIdString);
  CopyText(coordSys, sizeof coordSys, cs);
  if (colors != nullptr) {
    // This copies the description pointers, not their texts. The texts remain the caller's and
    // must live as long as this header refers to them.
    std::memcpy(&inflections, colors, sizeof inflections);
  } else {
    std::memset(&inflections, 0, sizeof inflections);
  }
  // The blocks follow each other as header, class table, index, cells. A classified grid with 10
  // index entries has its index at 4416 + 130560 = 134976 and its cells at 134976 + 8 + 80 =
  // 135064.
  const std::uint32_t classTable = (cls == kClassified) ? kTableSize : 0;
  if (indexEntries == 0) {
    offsetToIndex = -1;
    offsetToData = kBlockSize + classTable;
  } else {
    // The index block holds 8 + 8 × n bytes, n taken as 16 bits.
    const std::uint32_t n = static_cast<std::uint16_t>(indexEntries);
    offsetToIndex = static_cast<std::int32_t>(kBlockSize + classTable);
    offsetToData = kBlockSize + classTable + 8 + 8 * n;
  }
}

// A memberwise copy takes the raw description pointers together with a reference to the store
// behind them, so neither header depends on the other staying alive.
GridHeader::GridHeader(const GridHeader&) = default;
GridHeader& GridHeader::operator=(const GridHeader&) = default;
GridHeader::~GridHeader() = default;

void GridHeader::IdString(const char* text) { CopyText(idString, sizeof idString, text); }

void GridHeader::GetMinVal(std::int32_t& v) const { v = detail::TruncateToInt32(minVal); }
void GridHeader::GetMaxVal(std::int32_t& v) const { v = detail::TruncateToInt32(maxVal); }

void GridHeader::GetMBR(double& a, double& b, double& c, double& d) const {
  a = mbr[0];
  b = mbr[1];
  c = mbr[2];
  d = mbr[3];
}

void GridHeader::SetMBR(double a, double b, double c, double d) {
  mbr[0] = a;
  mbr[1] = b;
  mbr[2] = c;
  mbr[3] = d;
}

// Writes exactly n bytes. With n = 10, "short" gives 5 characters, 4 zeros from the fill and the
// final NUL; a longer text is cut to 9 characters.
void GridHeader::GetCoordSys(char* buffer, int n) const {
  if (buffer == nullptr || n < 1) return;
  const std::size_t room = static_cast<std::size_t>(n) - 1;
  const std::size_t len = std::min(::strnlen(coordSys, sizeof coordSys), room);
  std::memcpy(buffer, coordSys, len);
  std::memset(buffer + len, 0, room - len);
  buffer[room] = '\0';
}

void GridHeader::SetCoordSys(const char* text) { CopyText(coordSys, sizeof coordSys, text); }

void GridHeader::GetColors(ColorInflections* out) const {
  if (out != nullptr) std::memcpy(out, &inflections, sizeof inflections);
}

// The store is kept, so a record taken with GetColors, altered and set back still points at live
// texts.
void GridHeader::SetColors(const ColorInflections& colors) { std::memcpy(&inflections, &colors, sizeof inflections); }

void GridHeader::GetNullColor(unsigned char* transparent, RGBQUAD* color) const {
  if (transparent != nullptr) *transparent = nullTransparent;
  if (color != nullptr) *color = nullColor;
}

// Choosing a colour also turns transparency off.
void GridHeader::SetNullColor(const RGBQUAD& color) {
  nullColor = color;
  nullTransparent = 0;
}

void GridHeader::SetClassifications(const QelClassificationTable& table) {
  FreeClassificationDescriptions();
  auto store = std::make_shared<DescriptionStore>();
  const int n = EntriesInUse(inflections.count);
  for (int i = 0; i < n; ++i) {
    const char* slot = table.slots[i];
    // A slot may be full and have no NUL, so at most 511 of its 512 bytes are read and the copy
    // adds its own.
    const std::size_t len = ::strnlen(slot, sizeof table.slots[i] - 1);
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), slot, len);
    text[len] = '\0';
    inflections.descriptions[i] = text.get();
    store->texts.push_back(std::move(text));
  }
  ownedDescriptions = std::move(store);
}

void GridHeader::GetClassifications(QelClassificationTable& table) const {
  // Clearing the whole table first makes a null description, or a slot beyond the count, read as
  // an empty text, and ends each copied text with a NUL.
  std::memset(&table, 0, sizeof table);
  const int n = EntriesInUse(inflections.count);
  for (int i = 0; i < n; ++i) {
    const char* text = inflections.descriptions[i];
    if (text != nullptr) std::memcpy(table.slots[i], text, ::strnlen(text, sizeof table.slots[i] - 1));
  }
}

void GridHeader::FreeClassificationDescriptions() {
  const int n = EntriesInUse(inflections.count);
  // The pointers are cleared before the store is let go. A text supplied by the caller is just
  // forgotten here, not deleted.
  for (int i = 0; i < n; ++i) inflections.descriptions[i] = nullptr;
  // The texts themselves go when the last header sharing them lets go.
  ownedDescriptions.reset();
}

}  // namespace grid9
