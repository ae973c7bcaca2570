// The abstract grid classes: readable grids, writable grids and the
// hillshade layer interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid9/export.h"
#include "grid9/geometry.h"
#include "grid9/header.h"
#include "grid9/iterator.h"

namespace grid9 {

class GRID9_EXPORT ReadGrid {
 public:
  ReadGrid();
  virtual ~ReadGrid();

  virtual bool IsOpen() const { return isOpen; }
  // New griderators, owned by the caller; null when the grid cannot give one.
  virtual ReadGriderator* GetReadIterator(const GridRect& rect) = 0;
  virtual ReadGriderator* GetReadIterator() = 0;

  virtual void GetMinVal(double& v) const { header.GetMinVal(v); }
  virtual void GetMinVal(std::int32_t& v) const { header.GetMinVal(v); }
  virtual void GetMaxVal(double& v) const { header.GetMaxVal(v); }
  virtual void GetMaxVal(std::int32_t& v) const { header.GetMaxVal(v); }
  virtual void GetMBR(double& a, double& b, double& c, double& d) const { header.GetMBR(a, b, c, d); }
  virtual void GetCoordSys(char* buffer, int n) const { header.GetCoordSys(buffer, n); }
  virtual void GetColors(ColorInflections* out) const { header.GetColors(out); }
  virtual void GetNullColor(unsigned char* transparent, RGBQUAD* color) const {
    header.GetNullColor(transparent, color);
  }
  virtual GridPosition Size() { return header.size; }
  virtual CellFormat DataFormat() { return header.dataFormat; }
  virtual CellCompression Compression() { return header.compression; }
  virtual GridClass Class() { return header.gridClass; }
  virtual bool HasHillshade() const { return header.HasHillshade(); }
  virtual std::uint32_t OffsetToHillshade() const { return header.OffsetToHillshade(); }
  // One value of the hillshade layer; false when the grid has no layer or p
  // lies outside the grid.
  virtual bool GetHSValue(const GridPosition& p, std::int16_t& value);
  // n values of the hillshade layer along a row, from start on, in one call;
  // false (nothing read) when the grid has no layer or the run leaves the
  // grid's row.
  bool GetHSValues(const GridPosition& start, std::int16_t* values, std::int32_t n) const;

  // Reads the header of the named file (mapped read-only, shared with other
  // readers). False for a missing file, a damaged header or a wrong id text.
  static bool ReadHeaderFromFile(const char* path, GridHeader& header);

 protected:
  ReadGrid(GridPosition size, double minVal, double maxVal, CellFormat format, CellCompression compression,
           GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
           const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor);

  virtual bool ValidDimensions(const GridPosition& size) const { return size.ValidDimensions(); }
  // Reads n values of the hillshade layer along a row from start (inside
  // the grid) for a grid that does not hold the layer in memory (hsValues
  // null); false when it has none. The grids of the library that map their
  // file never need it.
  virtual bool ReadHSValues(const GridPosition& start, std::int16_t* values, std::int32_t n) const;

  std::int16_t CellSize() const { return header.dataFormat == kDoubleCells ? 8 : 4; }
  std::int16_t HillshadeCellSize() const { return 2; }
  std::int64_t SizeofHillshade() const {
    return 2 * static_cast<std::int64_t>(header.size.x) * static_cast<std::int64_t>(header.size.y);
  }

  // Decodes the header of a mapped file of `length` bytes starting at view.
  // Reads nothing outside those bytes; false (header untouched) when the
  // block is damaged or its id text is not "Grid9".
  static bool ReadHeader(const void* view, std::size_t length, GridHeader& header);

  GridHeader header;
  bool isOpen;
  std::int16_t* hsValues;
};

class GRID9_EXPORT WriteGrid : public ReadGrid {
 public:
  WriteGrid(GridPosition size, double minVal, double maxVal, CellFormat format, CellCompression compression,
            GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
            const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor);
  ~WriteGrid() override;

  // New write griderators, owned by the caller; null when the grid cannot be
  // written (for instance when it was opened read-only).
  virtual WriteGriderator* GetWriteIterator(const GridRect& rect) = 0;
  virtual WriteGriderator* GetWriteIterator() = 0;
  virtual void SetColors(const ColorInflections& colors) { header.SetColors(colors); }
  virtual void SetNullColor(const RGBQUAD& color) { header.SetNullColor(color); }
  virtual void SetNullTransparent() { header.SetNullTransparent(); }
  // Sets the minimum and maximum the header records, for a host that learns
  // them while it writes the cells: the close writes them with the header.
  // False, changing nothing, for a grid of scaled codes (its griderators
  // code values by the range the grid was made with).
  bool SetValueRange(double minVal, double maxVal);
  // Gives up a grid being created or written: deleting it then encodes,
  // writes and renames nothing and removes its temporary files, so an
  // existing target keeps its old contents. For interrupted or failed work.
  void Abandon() { abandoned = true; }

 protected:
  virtual bool NeedExtendedHeader() const { return HasHillshade(); }
  virtual std::int32_t SizeofExtendedHeader() const { return 24; }
  // Encodes the header block (and the classification table and extended
  // header where they apply) into a writable view of `length` bytes.
  // False, writing nothing, when they would not fit.
  bool WriteHeader(void* view, std::size_t length);

  bool abandoned = false;  // set by Abandon: the close commits nothing
};

class GRID9_EXPORT HillshadeGrid {
 public:
  HillshadeGrid() : layer(nullptr), layerSize(0, 0) {}
  HillshadeGrid(const HillshadeGrid& o) : layer(o.layer), layerSize(o.layerSize) {}
  HillshadeGrid& operator=(const HillshadeGrid& o) {
    layer = o.layer;
    layerSize = o.layerSize;
    return *this;
  }
  virtual ~HillshadeGrid() = 0;
  // Writes one hillshade value; false before Init or outside the layer.
  virtual bool SetItem(const GridPosition& p, const std::int16_t& value);
  // Writes n values along a row, from start on, in one call; false (nothing
  // written) before Init or when the run leaves the layer's row.
  bool SetItems(const GridPosition& start, const std::int16_t* values, std::int32_t n);

 protected:
  void Init(std::int16_t* values, GridPosition size) {
    layer = values;
    layerSize = size;
  }

  std::int16_t* layer;
  GridPosition layerSize;
};

}  // namespace grid9
