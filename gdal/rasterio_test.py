"""rasterio reads grid9 files through the plugin into the same numpy array as
the GeoTIFF they came from, and writes them with rasterio.shutil.copy and in
write mode.

usage: rasterio_test.py SOURCE.tif SCRATCH_DIR
Exits 77 (skipped) when rasterio is not installed.
"""
import os
import shutil
import sys

try:
    import numpy as np
    import rasterio
    import rasterio.shutil
except ImportError as e:
    print(f"skipped: rasterio is not installed for {sys.executable} ({e})")
    sys.exit(77)


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    tif = os.path.join(scratch, "dem.tif")
    rasterio.shutil.copy(source, tif, driver="GTiff")
    with rasterio.open(tif) as src:
        want = src.read(1)
        nodata = src.nodata
        crs = src.crs
        transform = src.transform

    for storage in ("plain", "rle"):
        path = os.path.join(scratch, f"dem-{storage}.grid9")
        rasterio.shutil.copy(tif, path, driver="GRID9", STORAGE=storage)
        with rasterio.open(path) as grid:
            assert grid.driver == "GRID9", grid.driver
            assert grid.crs == crs, (grid.crs, crs)
            assert grid.transform.almost_equals(transform), (grid.transform, transform)
            assert grid.nodata == -2147483648, grid.nodata
            got = grid.read(1)
            masked = grid.read(1, masked=True)
        expected = np.where(want == nodata, -2147483648, want).astype(np.int32)
        assert got.dtype == np.int32, got.dtype
        assert np.array_equal(got, expected), f"{storage}: cells differ"
        assert np.array_equal(masked.mask, want == nodata), f"{storage}: masks differ"

    # A float array written from numpy through a GeoTIFF, read back exactly.
    floats = os.path.join(scratch, "floats.tif")
    values = np.linspace(-5.5, 5.5, 12 * 7).reshape(7, 12)
    with rasterio.open(floats, "w", driver="GTiff", width=12, height=7, count=1, dtype="float64",
                       crs="EPSG:32631", transform=rasterio.transform.from_origin(500000, 4100000, 30, 30)) as out:
        out.write(values, 1)
    grid = os.path.join(scratch, "floats.grid9")
    rasterio.shutil.copy(floats, grid, driver="GRID9")
    with rasterio.open(grid) as g:
        assert g.crs.to_epsg() == 32631
        assert np.array_equal(g.read(1), values)

    # Written directly in rasterio's write mode (GDAL's Create): a plain grid
    # with the CRS, the transform and NaN as cells without a value.
    direct = os.path.join(scratch, "direct.grid9")
    cells = values.copy()
    cells[3, 4] = np.nan
    with rasterio.open(direct, "w", driver="GRID9", width=12, height=7, count=1, dtype="float64",
                       crs="EPSG:32631", transform=rasterio.transform.from_origin(500000, 4100000, 30, 30),
                       nodata=np.nan) as out:
        out.write(cells, 1)
    with rasterio.open(direct) as g:
        assert g.crs.to_epsg() == 32631
        assert g.transform.almost_equals(rasterio.transform.from_origin(500000, 4100000, 30, 30))
        got = g.read(1, masked=True)
    assert got.mask.sum() == 1 and got.mask[3, 4]
    assert np.array_equal(got.filled(0), np.where(np.isnan(cells), 0, cells))

    shutil.rmtree(scratch)
    print("rasterio reads and writes grid9 files")


if __name__ == "__main__":
    main()
