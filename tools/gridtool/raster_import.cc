#include "raster_import.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cell_buffer.h"
#include "errors.h"
#include "grid_io.h"
#include "progress.h"

namespace gridtool {

RasterSurvey SurveyRaster(GdalSource& source) {
  RasterSurvey r;
  for (std::int64_t& at : r.firstAt) at = -1;
  AsciiGridSummary& s = r.summary;
  s.header = source.Header();
  const std::int32_t columns = s.header.columns, rows = s.header.rows, band = source.BandRows();
  std::vector<double> cells(static_cast<std::size_t>(band) * columns);
  bool any = false;
  double lo = 0, hi = 0;
  bool whole = true;
  std::int64_t nulls = 0;
  Progress progress("import: checking", static_cast<std::int64_t>(columns) * rows);
  for (std::int32_t y = 0; y < rows; y += band) {
    const std::int32_t n = std::min(band, rows - y);
    source.Read(y, n, cells.data());
    const std::int64_t base = static_cast<std::int64_t>(y) * columns;
    const std::size_t count = static_cast<std::size_t>(n) * columns;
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
      const bool isWhole = v == std::floor(v);
      whole = whole && isWhole;
      if (isWhole && v >= 0 && v <= 254) {
        std::int64_t& at = r.firstAt[static_cast<int>(v)];
        if (at < 0) at = base + static_cast<std::int64_t>(i);
      } else if (r.otherAt < 0) {
        r.otherAt = base + static_cast<std::int64_t>(i);
        r.other = v;
      }
    }
    if (any && (std::isinf(lo) || std::isinf(hi))) {
      for (std::size_t i = 0; i < count; ++i) {
        if (std::isinf(cells[i]))
          Fail(Format("%s: the cell at column %lld, row %lld is infinite", source.Path().c_str(),
                      static_cast<long long>(i % columns), static_cast<long long>(y + i / columns)));
      }
    }
    progress.Update(base + static_cast<std::int64_t>(count));
  }
  s.nulls = nulls;
  s.minValue = lo;
  s.maxValue = hi;
  s.allIntegers = whole && (!any || (lo >= -2147483647.0 && hi <= 2147483647.0));
  return r;
}

void CopyRaster(GdalSource& source, CreatedGrid& grid, bool integerCells, const std::string& shown) {
  const AsciiGridHeader& h = source.Header();
  const std::int32_t columns = h.columns, rows = h.rows, band = source.BandRows();
  grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
  if (cells.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  std::vector<double> values(static_cast<std::size_t>(band) * columns);
  std::vector<std::int32_t> ints(integerCells ? values.size() : 0);
  Progress progress("import", static_cast<std::int64_t>(columns) * rows);
  cells->First();
  for (std::int32_t y = 0; y < rows; y += band) {
    const std::int32_t n = std::min(band, rows - y);
    source.Read(y, n, values.data());
    const std::int32_t count = n * columns;
    std::int32_t written = 0;
    if (integerCells) {
      RoundToIntegerCells(values.data(), ints.data(), count, columns, static_cast<std::int64_t>(y) * columns);
      written = grid9::WriteRun(*cells, ints.data(), count);
    } else {
      written = grid9::WriteRun(*cells, values.data(), count);
    }
    if (written != count) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a row was refused"));
    progress.Update(static_cast<std::int64_t>(y + n) * columns);
  }
}

}  // namespace gridtool
