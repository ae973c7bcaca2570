// The in-memory grid header with its enumerations and colour records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "grid9/export.h"
#include "grid9/geometry.h"

namespace grid9 {

namespace detail {
// double to 32-bit integer by truncation toward zero, saturating at the
// 32-bit range; NaN gives -2147483648, the code of a cell without a value.
inline std::int32_t TruncateToInt32(double v) {
  if (!(v > -2147483649.0)) return INT32_MIN;  // NaN, -inf and below range
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}
}  // namespace detail

// Offsets and lengths in a grid file are signed 32-bit: no grid file is
// longer than this many bytes, whatever its storage kind.
constexpr std::int64_t kMaxGridFileBytes = 2147483647;

// The code of a cell without a value: -2147483648 in integer cells (and
// scaled codes), -2147483648.0 read or written as a double. The library
// gives it no meaning of its own; tools and hosts use it by convention.
constexpr std::int32_t kNoValue = INT32_MIN;
constexpr double kNoValueDouble = -2147483648.0;

// Width of each cell. The three enumerations have int as their fixed type, so
// that any number read from a file or passed by a host is a value of them
// that the library can refuse, not undefined behaviour.
enum CellFormat : int {
  kLongCells = 1,    // 32-bit signed integers, 4 bytes
  kDoubleCells = 2,  // IEEE 754 doubles, 8 bytes
};

// How the cells are stored.
enum CellCompression : int {
  kUncompressed = 1,   // row after row
  kRunLength = 2,      // run-length encoded chunks of rows
  kScaledRunLength = 3 // as 2, values scaled between minimum and maximum
};

enum GridClass : int {
  kContinuous = 1,  // the colour record holds inflection values
  kClassified = 2,  // the colour record holds class descriptions
};

struct RGBQUAD {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};

// A colour ramp (continuous grids) or a class list (classified grids).
struct ColorInflections {
  std::int16_t count;
  union {
    double values[255];
    char* descriptions[255];
  };
  RGBQUAD colors[255];
};

// A colour as the text "#rrggbb" (red, green, blue in lower-case hex) into
// out, which holds the 7 characters and a NUL.
GRID9_EXPORT void FormatColorText(const RGBQUAD& color, char out[8]);

// Reads "#rrggbb" (hex digits of either case, nothing before or after) into
// *color, with rgbReserved 0. False, leaving *color alone, for any other text.
GRID9_EXPORT bool ParseColorText(const char* text, RGBQUAD* color);

// The same pair for std::string; a text holding a NUL is not a colour.
inline std::string ColorText(const RGBQUAD& color) {
  char text[8];
  FormatColorText(color, text);
  return text;
}
inline bool ParseColorText(const std::string& text, RGBQUAD* color) {
  return text.size() == 7 && ParseColorText(text.c_str(), color);
}

// Class descriptions in fixed NUL-terminated slots, as stored in a file.
struct QelClassificationTable {
  char slots[255][512];
};

class GRID9_EXPORT GridHeader {
 public:
  // "Grid9": the identification text of every grid file.
  static const char* const pCurrentIdString;

  char idString[8];
  double minVal;
  double maxVal;
  GridPosition size;
  CellFormat dataFormat;
  CellCompression compression;
  std::uint32_t offsetToData;
  std::int32_t offsetToIndex;
  std::uint32_t numIndexEntries;
  std::uint32_t offsetToHillshade;
  std::uint32_t offsetToHeaderEx;
  bool hasHillshade;
  GridClass gridClass;
  double mbr[4];
  char coordSys[256];
  ColorInflections inflections;
  std::uint8_t nullTransparent;
  RGBQUAD nullColor;

  GridHeader();
  GridHeader(GridPosition size, double minVal, double maxVal, CellFormat format, CellCompression compression,
             GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
             const ColorInflections* colors, unsigned char nullTransparent, RGBQUAD nullColor,
             std::uint32_t numIndexEntries);
  GridHeader(const GridHeader&);
  GridHeader& operator=(const GridHeader&);
  virtual ~GridHeader();

  GridPosition Size() { return size; }
  void Size(const GridPosition& s) { size = s; }
  CellFormat DataFormat() { return dataFormat; }
  void DataFormat(const CellFormat& f) { dataFormat = f; }
  CellCompression Compression() { return compression; }
  void Compression(const CellCompression& c) { compression = c; }
  GridClass Class() { return gridClass; }
  void Class(const GridClass& c) { gridClass = c; }

  const char* IdString() const { return idString; }
  void IdString(const char* text);

  std::uint32_t OffsetToData() const { return offsetToData; }
  std::int32_t OffsetToIndex() const { return offsetToIndex; }
  std::uint32_t NumIndexEntries() const { return numIndexEntries; }
  std::uint32_t OffsetToHillshade() const { return offsetToHillshade; }
  void OffsetToHillshade(std::uint32_t v) { offsetToHillshade = v; }
  std::uint32_t OffsetToHeaderEx() const { return offsetToHeaderEx; }
  void OffsetToHeaderEx(std::uint32_t v) { offsetToHeaderEx = v; }
  bool HasHillshade() const { return hasHillshade; }
  void HasHillshade(bool v) { hasHillshade = v; }

  void GetMinVal(double& v) const { v = minVal; }
  void GetMaxVal(double& v) const { v = maxVal; }
  // Truncated toward zero; saturates outside the 32-bit range, NaN gives -2147483648.
  void GetMinVal(std::int32_t& v) const;
  void GetMaxVal(std::int32_t& v) const;
  void SetMinVal(double v) { minVal = v; }
  void SetMaxVal(double v) { maxVal = v; }
  void SetMinVal(std::int32_t v) { minVal = v; }
  void SetMaxVal(std::int32_t v) { maxVal = v; }

  void GetMBR(double& a, double& b, double& c, double& d) const;
  void SetMBR(double a, double b, double c, double d);

  // Copies at most n - 1 characters and a NUL into buffer (n >= 1).
  void GetCoordSys(char* buffer, int n) const;
  void SetCoordSys(const char* text);

  void GetColors(ColorInflections* out) const;
  void SetColors(const ColorInflections& colors);
  void GetNullColor(unsigned char* transparent, RGBQUAD* color) const;
  void SetNullColor(const RGBQUAD& color);
  void SetNullTransparent() { nullTransparent = 1; }

  // Gives the header its own copies of the first `count` descriptions of the
  // table. The copies are shared with copies of this header and released when
  // the last header that holds them goes away.
  void SetClassifications(const QelClassificationTable& table);
  void GetClassifications(QelClassificationTable& table) const;
  // Drops the descriptions made by SetClassifications (pointers become null;
  // texts a host supplied are never freed).
  void FreeClassificationDescriptions();

 private:
  struct DescriptionStore;
  std::shared_ptr<DescriptionStore> ownedDescriptions;
};

// Reads the header of the grid file at path without opening the grid.
GRID9_EXPORT bool ReadGridHeader(const char* path, GridHeader& header);

}  // namespace grid9
