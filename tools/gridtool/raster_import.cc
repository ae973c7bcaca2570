#include "raster_import.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cell_buffer.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"

namespace gridtool {

namespace {

// Notes where each class value and the first other value lie.
template <typename T>
void NoteValues(const T* cells, std::size_t count, std::int64_t base, RasterSurvey* r) {
  for (std::size_t i = 0; i < count; ++i) {
    const double v = static_cast<double>(cells[i]);
    if (IsNoValue(v)) continue;
    if (v >= 0 && v <= 254 && v == std::floor(v)) {
      std::int64_t& at = r->firstAt[static_cast<int>(v)];
      if (at < 0) at = base + static_cast<std::int64_t>(i);
    } else if (r->otherAt < 0) {
      r->otherAt = base + static_cast<std::int64_t>(i);
      r->other = v;
    }
  }
}

// Turns n cells of an integer band, in its own type, into 32-bit cells
// (the no-data value and INT32_MIN become INT32_MIN), widening *lo and *hi
// over the others; returns how many have no value. Branch-free, so that
// the compiler vectorises it.
template <typename T>
std::int64_t ToCells(const T* in, std::int32_t* out, std::size_t n, bool hasCode, std::int32_t code,
                     std::int32_t* lo, std::int32_t* hi) {
  const bool match = hasCode && code >= std::numeric_limits<T>::min() && code <= std::numeric_limits<T>::max();
  const T nodata = match ? static_cast<T>(code) : T();
  std::int32_t l = *lo, h = *hi;
  std::int64_t nulls = 0;
  // Counted in 32 bits a stretch at a time, so that the loop stays in
  // 32-bit lanes.
  for (std::size_t start = 0; start < n; start += 1 << 16) {
    const std::size_t end = std::min(n, start + (static_cast<std::size_t>(1) << 16));
    std::uint32_t stretchNulls = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::int32_t v = in[i];
      const bool null = (match && in[i] == nodata) || v == INT32_MIN;
      stretchNulls += null;
      out[i] = null ? INT32_MIN : v;
      l = std::min(l, null ? INT32_MAX : v);
      h = std::max(h, null ? INT32_MIN : v);
    }
    nulls += stretchNulls;
  }
  *lo = l;
  *hi = h;
  return nulls;
}

// The range of n cells of an integer band in its own type, and how many
// have no value: only what the first pass needs, in the type's own width.
template <typename T>
std::int64_t RangeOf(const T* in, std::size_t n, bool hasCode, std::int32_t code, std::int32_t* lo,
                     std::int32_t* hi) {
  const bool match = hasCode && code >= std::numeric_limits<T>::min() && code <= std::numeric_limits<T>::max();
  const T nodata = match ? static_cast<T>(code) : std::numeric_limits<T>::min();
  // INT32_MIN has no value in a 32-bit band; a type narrower than 32 bits
  // never holds it, and its lowest value is a value unless it is no-data.
  const bool lowestIsNull = match || sizeof(T) == 4;
  const T lowest = sizeof(T) == 4 ? std::numeric_limits<T>::min() : nodata;
  T l = std::numeric_limits<T>::max(), h = std::numeric_limits<T>::min();
  std::int64_t nulls = 0;
  bool anyValue = false;
  for (std::size_t start = 0; start < n; start += 1 << 16) {
    const std::size_t end = std::min(n, start + (static_cast<std::size_t>(1) << 16));
    std::uint32_t chunkNulls = 0;
    for (std::size_t i = start; i < end; ++i) {
      const T v = in[i];
      const bool null = lowestIsNull && (v == nodata || v == lowest);
      chunkNulls += null;
      l = std::min(l, null ? std::numeric_limits<T>::max() : v);
      h = std::max(h, null ? std::numeric_limits<T>::min() : v);
    }
    nulls += chunkNulls;
    anyValue = anyValue || chunkNulls < end - start;
  }
  if (anyValue) {
    *lo = std::min<std::int32_t>(*lo, l);
    *hi = std::max<std::int32_t>(*hi, h);
  }
  return nulls;
}

// Reads grid rows [y, y + n) of an integer band as 32-bit cells into out (or,
// when out is null, finds only their range), widening *lo and *hi; returns
// how many cells have no value.
std::int64_t ReadIntegerCells(GdalSource& source, std::int32_t y, std::int32_t n, std::vector<unsigned char>& raw,
                              std::int32_t* out, std::int32_t* lo, std::int32_t* hi) {
  const std::size_t count = static_cast<std::size_t>(n) * source.Header().columns;
  raw.resize(count * 4);
  source.ReadNative(y, n, raw.data());
  std::int32_t code = 0;
  const bool hasCode = source.IntegerNodata(&code);
  const void* in = raw.data();
  if (out == nullptr) {
    switch (source.IntegerKind()) {
      case GRIDTOOL_GDAL_UINT8: return RangeOf(static_cast<const std::uint8_t*>(in), count, hasCode, code, lo, hi);
      case GRIDTOOL_GDAL_INT8: return RangeOf(static_cast<const std::int8_t*>(in), count, hasCode, code, lo, hi);
      case GRIDTOOL_GDAL_UINT16: return RangeOf(static_cast<const std::uint16_t*>(in), count, hasCode, code, lo, hi);
      case GRIDTOOL_GDAL_INT16: return RangeOf(static_cast<const std::int16_t*>(in), count, hasCode, code, lo, hi);
      default: return RangeOf(static_cast<const std::int32_t*>(in), count, hasCode, code, lo, hi);
    }
  }
  switch (source.IntegerKind()) {
    case GRIDTOOL_GDAL_UINT8: return ToCells(static_cast<const std::uint8_t*>(in), out, count, hasCode, code, lo, hi);
    case GRIDTOOL_GDAL_INT8: return ToCells(static_cast<const std::int8_t*>(in), out, count, hasCode, code, lo, hi);
    case GRIDTOOL_GDAL_UINT16: return ToCells(static_cast<const std::uint16_t*>(in), out, count, hasCode, code, lo, hi);
    case GRIDTOOL_GDAL_INT16: return ToCells(static_cast<const std::int16_t*>(in), out, count, hasCode, code, lo, hi);
    default: return ToCells(static_cast<const std::int32_t*>(in), out, count, hasCode, code, lo, hi);
  }
}

// What the values of a floating-point band hold, band after band.
struct FloatRange {
  bool any = false;
  double lo = 0, hi = 0;
  bool whole = true;  // every value a whole number
  std::int64_t nulls = 0;
};

// Widens *r over the cells of grid rows [y, y + count / columns) (kNoValue
// for a cell without a value); an infinite value is a Failure naming its
// cell, the first in row order.
void NoteFloats(const double* cells, std::size_t count, std::int32_t y, std::int32_t columns, const std::string& path,
                FloatRange* r) {
  bool any = r->any, whole = r->whole;
  double lo = r->lo, hi = r->hi;
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = cells[i];
    if (IsNoValue(v)) {
      ++nulls;
      continue;
    }
    if (!any) lo = hi = v;
    any = true;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    whole = whole && v == std::floor(v);
  }
  if (any && (std::isinf(lo) || std::isinf(hi))) {
    for (std::size_t i = 0; i < count; ++i) {
      if (std::isinf(cells[i]))
        Fail(Format("%s: the cell at column %lld, row %lld is infinite", path.c_str(),
                    static_cast<long long>(i % columns), static_cast<long long>(y + i / columns)));
    }
  }
  r->any = any;
  r->whole = whole;
  r->lo = lo;
  r->hi = hi;
  r->nulls += nulls;
}

}  // namespace

RasterSurvey SurveyRaster(GdalSource& source, bool wantValues) {
  RasterSurvey r;
  for (std::int64_t& at : r.firstAt) at = -1;
  AsciiGridSummary& s = r.summary;
  s.header = source.Header();
  const std::int32_t columns = s.header.columns, rows = s.header.rows, band = source.BandRows();
  const bool ints = source.IntegerKind() != 0;
  std::vector<unsigned char> raw;
  std::vector<double> cells(ints ? 0 : static_cast<std::size_t>(band) * columns);
  std::vector<std::int32_t> intCells(ints && wantValues ? static_cast<std::size_t>(band) * columns : 0);
  FloatRange floats;
  std::int32_t intLo = INT32_MAX, intHi = INT32_MIN;
  std::int64_t nulls = 0;
  Progress progress("import: checking", static_cast<std::int64_t>(columns) * rows);
  for (std::int32_t y = 0; y < rows; y += band) {
    const std::int32_t n = std::min(band, rows - y);
    const std::int64_t base = static_cast<std::int64_t>(y) * columns;
    const std::size_t count = static_cast<std::size_t>(n) * columns;
    if (ints) {
      nulls += ReadIntegerCells(source, y, n, raw, wantValues ? intCells.data() : nullptr, &intLo, &intHi);
      if (wantValues) NoteValues(intCells.data(), count, base, &r);
    } else {
      source.Read(y, n, cells.data());
      NoteFloats(cells.data(), count, y, columns, source.Path(), &floats);
      if (wantValues) NoteValues(cells.data(), count, base, &r);
    }
    progress.Update(base + static_cast<std::int64_t>(count));
  }
  if (ints) {
    floats.any = nulls < static_cast<std::int64_t>(columns) * rows;
    floats.lo = floats.any ? intLo : 0;
    floats.hi = floats.any ? intHi : 0;
    floats.nulls = nulls;
  }
  s.nulls = floats.nulls;
  s.minValue = floats.lo;
  s.maxValue = floats.hi;
  s.allIntegers = floats.whole && (!floats.any || (floats.lo >= -2147483647.0 && floats.hi <= 2147483647.0));
  return r;
}

void CopyRaster(GdalSource& source, const AsciiGridSummary& survey, CreatedGrid& grid, bool integerCells,
                const std::string& shown) {
  const AsciiGridHeader& h = source.Header();
  const std::int32_t columns = h.columns, rows = h.rows, band = source.BandRows();
  grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
  if (cells.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  const bool intSource = source.IntegerKind() != 0;
  std::vector<unsigned char> raw;
  std::int32_t lo = INT32_MAX, hi = INT32_MIN;
  // What this pass reads, to compare with the first pass.
  std::int64_t nulls = 0;
  FloatRange floats;
  std::vector<double> values(static_cast<std::size_t>(band) * columns);
  std::vector<std::int32_t> ints(integerCells || intSource ? values.size() : 0);
  Progress progress("import", static_cast<std::int64_t>(columns) * rows);
  cells->First();
  for (std::int32_t y = 0; y < rows; y += band) {
    const std::int32_t n = std::min(band, rows - y);
    const std::int32_t count = n * columns;
    std::int32_t written = 0;
    if (intSource) {
      nulls += ReadIntegerCells(source, y, n, raw, ints.data(), &lo, &hi);
      if (integerCells) {
        written = grid9::WriteRun(*cells, ints.data(), count);
      } else {
        // INT32_MIN, a cell without a value, is kNoValue as a double.
        for (std::int32_t i = 0; i < count; ++i) values[i] = static_cast<double>(ints[i]);
        written = grid9::WriteRun(*cells, values.data(), count);
      }
    } else {
      source.Read(y, n, values.data());
      NoteFloats(values.data(), static_cast<std::size_t>(count), y, columns, source.Path(), &floats);
      if (integerCells) {
        RoundToIntegerCells(values.data(), ints.data(), count, columns, static_cast<std::int64_t>(y) * columns);
        written = grid9::WriteRun(*cells, ints.data(), count);
      } else {
        written = grid9::WriteRun(*cells, values.data(), count);
      }
    }
    if (written != count) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a row was refused"));
    // The walk stands on the next row: a run-length grid encodes these.
    grid9::RowsWritten(*grid, y, y + n);
    progress.Update(static_cast<std::int64_t>(y + n) * columns);
  }
  // A source that changed between the passes would break the header's
  // range or the choice of cell type: refused, and no grid is made.
  if (intSource) {
    floats.any = nulls < static_cast<std::int64_t>(columns) * rows;
    floats.lo = floats.any ? lo : 0;
    floats.hi = floats.any ? hi : 0;
    floats.nulls = nulls;
  }
  const bool allIntegers =
      floats.whole && (!floats.any || (floats.lo >= -2147483647.0 && floats.hi <= 2147483647.0));
  if (floats.nulls != survey.nulls || floats.lo != survey.minValue || floats.hi != survey.maxValue ||
      allIntegers != survey.allIntegers)
    Fail(source.Path() + " changed while it was read (its cells differ between the two passes)");
}

AsciiGridSummary StreamRaster(GdalSource& source, CreatedGrid& grid, bool integerCells, int threads,
                              const std::string& shown) {
  const AsciiGridHeader& h = source.Header();
  const std::int32_t columns = h.columns, rows = h.rows, band = source.BandRows(), block = source.BlockRows();
  const bool intSource = source.IntegerKind() != 0;
  // A float band's failures name a cell (infinite, or out of integer
  // cells' range): one thread, so that it is the first in row order.
  if (grid->Compression() != grid9::kUncompressed || !intSource) threads = 1;
  // Parts of whole blocks, each at least a band, so that no thread opens
  // the source for a few rows.
  const std::int32_t blocks = (rows + block - 1) / block;
  const std::int32_t minBlocks = std::max<std::int32_t>(1, (band + block - 1) / block);
  std::mutex lock;  // griderators are made one at a time; the parts' figures join under it
  FloatRange all;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::int64_t> rowsDone{0};
  Progress progress("import", rows);
  ForEachRowBand(blocks, threads, minBlocks, [&](std::int32_t firstBlock, std::int32_t lastBlock) {
    const std::int32_t first = firstBlock * block, last = std::min(rows, lastBlock * block);
    // The first part reads through the caller's handle, the others each
    // through one of their own.
    std::unique_ptr<GdalSource> own = first == 0 ? nullptr : source.Reopen();
    GdalSource& from = own ? *own : source;
    grid9::WriteGrideratorPtr cells([&] {
      std::lock_guard<std::mutex> hold(lock);
      return grid->GetWriteIterator(
          grid9::GridRect(grid9::GridPosition(0, first), grid9::GridPosition(columns, last - first)));
    }());
    if (cells.operator->() == nullptr) Fail("cannot write the cells of " + shown);
    std::vector<unsigned char> raw;
    const std::size_t bandCells = static_cast<std::size_t>(band) * columns;
    std::vector<std::int32_t> ints(integerCells || intSource ? bandCells : 0);
    std::vector<double> values(integerCells && intSource ? 0 : bandCells);
    std::int32_t partLo = INT32_MAX, partHi = INT32_MIN;
    FloatRange part;
    cells->First();
    for (std::int32_t y = first; y < last; y += band) {
      StopIfInterrupted();
      const std::int32_t n = std::min(band, last - y);
      const std::int32_t count = n * columns;
      if (intSource) {
        part.nulls += ReadIntegerCells(from, y, n, raw, ints.data(), &partLo, &partHi);
        // INT32_MIN, a cell without a value, is kNoValue as a double.
        if (!integerCells)
          for (std::int32_t i = 0; i < count; ++i) values[i] = static_cast<double>(ints[i]);
      } else {
        from.Read(y, n, values.data());
        NoteFloats(values.data(), static_cast<std::size_t>(count), y, columns, from.Path(), &part);
        if (integerCells)
          RoundToIntegerCells(values.data(), ints.data(), count, columns, static_cast<std::int64_t>(y) * columns);
      }
      const std::int32_t written = integerCells ? grid9::WriteRun(*cells, ints.data(), count)
                                                : grid9::WriteRun(*cells, values.data(), count);
      if (written != count) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a row was refused"));
      grid9::RowsWritten(*grid, y, y + n);  // the walk stands on the next row
      const std::int64_t done = rowsDone += n;
      if (std::this_thread::get_id() == caller) progress.Update(done);
    }
    if (intSource && part.nulls < static_cast<std::int64_t>(last - first) * columns) {
      part.any = true;
      part.lo = partLo;
      part.hi = partHi;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (part.any) {
      all.lo = all.any ? std::min(all.lo, part.lo) : part.lo;
      all.hi = all.any ? std::max(all.hi, part.hi) : part.hi;
      all.any = true;
    }
    all.nulls += part.nulls;
  });
  AsciiGridSummary s;
  s.header = h;
  s.nulls = all.nulls;
  s.minValue = all.lo;
  s.maxValue = all.hi;
  s.allIntegers = intSource;
  return s;
}

}  // namespace gridtool
