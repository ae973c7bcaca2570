// The table of functions that gridtool's GDAL module (gridtool_gdal.so)
// offers. gridtool opens the module with dlopen the first time a command
// needs GDAL, so that every other command starts without loading GDAL and
// its libraries. Only plain C types cross the boundary: a function that
// fails returns 0 (or null) and LastError() gives the reason as one line.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table or a structure below changes.
#define GRIDTOOL_GDAL_ABI 3

// The module's one exported symbol: a function returning its table.
#define GRIDTOOL_GDAL_ENTRY "gridtool_gdal_api"

typedef struct GridtoolGdalSource GridtoolGdalSource;

// Integer band types that ReadNativeRows gives as they are stored.
#define GRIDTOOL_GDAL_UINT8 1
#define GRIDTOOL_GDAL_INT8 2
#define GRIDTOOL_GDAL_UINT16 3
#define GRIDTOOL_GDAL_INT16 4
#define GRIDTOOL_GDAL_INT32 5
typedef struct GridtoolGdalSink GridtoolGdalSink;

// OpenSource's wantCoordSys for a handle that reads cells alone.
#define GRIDTOOL_GDAL_CELLS_ONLY 2

// What a raster opened for reading holds (band 1).
typedef struct GridtoolGdalSourceInfo {
  int columns, rows;
  int bands;
  int hasGeoTransform;  // 0: the raster has no georeferencing
  double geoTransform[6];
  int hasNodata;
  double nodata;
  int integerKind;       // band 1's type, when it fits 32-bit integers: a GRIDTOOL_GDAL_* below; else 0
  int blockRows;         // rows per block of band 1, at least 1
  int classCount;        // colour-table entries of a paletted band 1, else 0
  char coordSys[256];    // the grid file's text of its CRS, "" for none
  char driver[64];       // the GDAL driver that opened it
} GridtoolGdalSourceInfo;

// One entry of a colour table with its category name ("" for none).
typedef struct GridtoolGdalClass {
  unsigned char red, green, blue, alpha;
  const char* name;
} GridtoolGdalClass;

// A raster to write: band 1 of `type` (a GDAL type name: "Byte", "Int16",
// "UInt16", "Int32", "Float32", "Float64").
typedef struct GridtoolGdalSinkShape {
  const char* driver;
  int columns, rows;
  const char* type;
  double geoTransform[6];
  const char* coordSys;  // a grid file's text, "" for none
  int hasNodata;
  double nodata;
  int classCount;  // >0: a colour table and category names for 0..classCount-1
  const GridtoolGdalClass* classes;
} GridtoolGdalSinkShape;

typedef struct GridtoolGdalApi {
  int abi;  // GRIDTOOL_GDAL_ABI
  // The reason for the last failure of a call on this thread.
  const char* (*LastError)(void);
  // GDAL's release name ("3.6.2").
  const char* (*GdalVersion)(void);

  // Coordinate systems: the shortest grid-file text (at most 255
  // characters) for a CRS given as text; 0 with the reason when GDAL knows
  // none or none fits.
  int (*CoordSysFromText)(const char* text, char* out, int outSize);
  // The name of the CRS a grid file's text names; 0 when it names none.
  int (*CoordSysName)(const char* coordSys, char* out, int outSize);

  // The GDAL driver that writes files with this extension (lower case, no
  // dot); 0 when none claims it.
  int (*DriverForExtension)(const char* extension, char* out, int outSize);

  // Reading: a raster opened through GDAL (block cache kept small), rows
  // read in bands as doubles, row `first` of the file first. wantCoordSys:
  // 1 gives the CRS as a grid file's text, 0 leaves it out, and
  // GRIDTOOL_GDAL_CELLS_ONLY opens a further handle that only reads cells:
  // no georeferencing is looked up (hasGeoTransform 0, no CRS), which
  // spares each thread's handle the CRS database.
  GridtoolGdalSource* (*OpenSource)(const char* path, int wantCoordSys, GridtoolGdalSourceInfo* info);
  // Colour-table entry i (0 <= i < classCount) and its category name, valid
  // while the source is open.
  int (*SourceClass)(GridtoolGdalSource* source, int i, GridtoolGdalClass* out);
  int (*ReadRows)(GridtoolGdalSource* source, int first, int count, double* out);
  // The same in the band's own type, for a band of an integerKind.
  int (*ReadNativeRows)(GridtoolGdalSource* source, int first, int count, void* out);
  void (*CloseSource)(GridtoolGdalSource* source);

  // Writing: a raster held in memory, filled with rows of doubles (already
  // in the type's range), then copied by the driver to `path`.
  GridtoolGdalSink* (*CreateSink)(const GridtoolGdalSinkShape* shape);
  int (*WriteRows)(GridtoolGdalSink* sink, int first, int count, const double* rows);
  // Writes the file; *files then lists every file written, one a line
  // (freed by FreeText). 0 with the reason when the driver fails.
  int (*FinishSink)(GridtoolGdalSink* sink, const char* path, char** files);
  void (*FreeText)(char* text);
  void (*CloseSink)(GridtoolGdalSink* sink);

  // The CRS a grid file's text names as the ESRI WKT of a .prj file, as
  // GDAL's AAIGrid driver writes it; 0 when it names none or it does not fit.
  int (*CoordSysPrj)(const char* coordSys, char* out, int outSize);
} GridtoolGdalApi;

typedef const GridtoolGdalApi* (*GridtoolGdalEntry)(void);

#ifdef __cplusplus
}
#endif
