"""What users of GDAL's tools, rasterio and rioxarray rely on, on a real DEM
(hillshaded), a classified grid and a small float grid with NaN: nothing is
lost or reported as done when it is not.

usage: trust_test.py SOURCE.tif SCRATCH_DIR
Exits 77 (skipped) when GDAL's Python bindings, rasterio or rioxarray are
not installed.
"""
import math
import os
import shutil
import subprocess
import sys
import warnings

try:
    import numpy as np
    import rasterio
    import rioxarray
    from osgeo import gdal
except ImportError as e:
    print(f"skipped: {e} for {sys.executable}")
    sys.exit(77)

gdal.UseExceptions()
NULL = -2147483648
FAILURES = []


def check(name):
    def wrap(fn):
        try:
            fn()
            print(f"ok    {name}")
        except Exception as e:  # report every check, not just the first
            FAILURES.append(name)
            print(f"FAIL  {name}: {type(e).__name__}: {e}")
        return fn
    return wrap


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def cells(path, band=1):
    ds = gdal.Open(path)  # held while its band is read
    values = ds.GetRasterBand(band).ReadAsArray()
    ds = None
    return values


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    os.chdir(scratch)

    # The DEM, its shading as band 2 described "hillshade", as a grid.
    gdal.Translate("dem.tif", source, format="GTiff")
    gdal.DEMProcessing("shade.tif", "dem.tif", "hillshade")
    dem = gdal.Open("dem.tif")
    nodata = dem.GetRasterBand(1).GetNoDataValue()
    dem_cells = dem.GetRasterBand(1).ReadAsArray()
    nulls = int((dem_cells == nodata).sum())
    both = gdal.GetDriverByName("GTiff").Create("both.tif", dem.RasterXSize, dem.RasterYSize, 2, gdal.GDT_Int16)
    both.SetGeoTransform(dem.GetGeoTransform())
    both.SetProjection(dem.GetProjection())
    both.GetRasterBand(1).WriteArray(dem_cells)
    both.GetRasterBand(1).SetNoDataValue(nodata)
    both.GetRasterBand(2).WriteArray(cells("shade.tif").astype(np.int16))
    both.GetRasterBand(2).SetDescription("hillshade")
    both = None
    gdal.Translate("e.grid9", "both.tif", format="GRID9")
    assert nulls > 0

    @check("a hillshaded grid opens as one band; its layer is a subdataset named in the metadata")
    def _():
        ds = gdal.Open("e.grid9")
        assert ds.RasterCount == 1, ds.RasterCount
        name = ds.GetMetadataItem("GRID9_HILLSHADE")
        assert name == 'GRID9:"e.grid9":hillshade', name
        shade = gdal.Open(name)
        assert shade.RasterCount == 1 and shade.GetRasterBand(1).DataType == gdal.GDT_Int16
        assert np.array_equal(shade.GetRasterBand(1).ReadAsArray(), cells("shade.tif").astype(np.int16))

    @check("gdalwarp of a hillshaded grid to GeoTIFF keeps the cells without a value")
    def _():
        run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3035", "e.grid9", "w.tif")
        run("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:3035", "dem.tif", "w-ref.tif")
        warped = gdal.Open("w.tif")
        band = warped.GetRasterBand(1)
        assert warped.RasterCount == 1, warped.RasterCount
        got = band.ReadAsArray()
        masked = got == band.GetNoDataValue()
        ref_ds = gdal.Open("w-ref.tif")
        ref = ref_ds.GetRasterBand(1)
        want = ref.ReadAsArray() == ref.GetNoDataValue()
        assert np.array_equal(masked, want), f"{masked.sum()} cells without a value, want {want.sum()}"
        assert got[~masked].min() >= dem_cells[dem_cells != nodata].min()

    @check("gdalwarp -of GRID9 from a hillshaded grid")
    def _():
        run("gdalwarp", "-q", "-overwrite", "-of", "GRID9", "e.grid9", "ew.grid9")
        got = cells("ew.grid9")
        assert np.array_equal(got == NULL, dem_cells == nodata)

    @check("rioxarray opens a hillshaded grid in chunks")
    def _():
        da = rioxarray.open_rasterio("e.grid9", chunks={"x": 32, "y": 32}, masked=True)
        assert da.chunks is not None and len(da.chunks[1]) > 1, da.chunks
        values = da.values[0]
        assert np.array_equal(np.isnan(values), dem_cells == nodata)
        assert float(da.mean().compute()) == float(dem_cells[dem_cells != nodata].mean())

    # A small float grid, written with NaN in update mode.
    gdal.Translate("f.grid9", "dem.tif", format="GRID9", outputType=gdal.GDT_Float64,
                   creationOptions=["CELL_TYPE=float"])

    @check("r+ writes of NaN become cells without a value and the range follows")
    def _():
        with rasterio.open("f.grid9", "r+") as g:
            block = g.read(1, window=((0, 4), (0, 10)))
            block[0, :] = np.nan
            block[1, 0] = 2147483647
            g.write(block, 1, window=((0, 4), (0, 10)))
        ds = gdal.Open("f.grid9")
        got = ds.GetRasterBand(1).ReadAsArray()
        assert (got[0, :10] == NULL).all(), got[0, :10]
        assert ds.GetRasterBand(1).GetMaximum() == 2147483647, ds.GetRasterBand(1).GetMaximum()
        ds = None
        info = gdal.Info("f.grid9", format="json")
        assert info["bands"][0]["max"] == 2147483647, info["bands"][0]

    @check("rioxarray to_raster with a lock writes the cells without a value")
    def _():
        import dask  # noqa: F401  (to_raster's lock path writes through dask)
        da = rioxarray.open_rasterio("dem.tif", chunks={"x": 40, "y": 40})
        da.rio.to_raster("x.grid9", driver="GRID9", lock=True)
        got = cells("x.grid9")
        assert int((got == NULL).sum()) == nulls, (int((got == NULL).sum()), nulls)
        ds = gdal.Open("x.grid9")
        valid = dem_cells[dem_cells != nodata]
        assert ds.GetRasterBand(1).GetMinimum() == valid.min()
        assert ds.GetRasterBand(1).GetMaximum() == valid.max()

    @check("gdal_edit persists the CRS and bounds, or fails")
    def _():
        gdal.Translate("ed.grid9", "dem.tif", format="GRID9")
        run("gdal_edit.py", "-a_srs", "EPSG:32631", "-a_ullr", "500000", "4100000", "509500", "4091000", "ed.grid9")
        ds = gdal.Open("ed.grid9")
        assert ds.GetMetadataItem("GRID9_COORDSYS") == "EPSG:32631", ds.GetMetadataItem("GRID9_COORDSYS")
        assert ds.GetGeoTransform() == (500000, 100, 0, 4100000, 0, -100), ds.GetGeoTransform()
        ds = None
        # A flipped geotransform cannot be stored: the driver refuses it with
        # the reason (gdal_edit.py of GDAL 3.6 prints it, but exits 0).
        bad = subprocess.run(["gdal_edit.py", "-a_ullr", "0", "0", "10", "10", "ed.grid9"], capture_output=True)
        assert b"north-up" in bad.stderr, bad
        ds = gdal.Open("ed.grid9", gdal.GA_Update)
        try:
            ds.SetGeoTransform((0, 1, 0, 0, 0, 1))
            raise AssertionError("a flipped geotransform was taken")
        except RuntimeError as e:
            assert "north-up" in str(e), str(e)
        ds = None
        assert gdal.Open("ed.grid9").GetGeoTransform() == (500000, 100, 0, 4100000, 0, -100)

    @check("Create with a relative path survives a change of directory before the close")
    def _():
        os.makedirs("elsewhere", exist_ok=True)
        with rasterio.open("rel.grid9", "w", driver="GRID9", width=4, height=3, count=1, dtype="int32") as out:
            out.write(np.arange(12, dtype=np.int32).reshape(3, 4), 1)
            os.chdir("elsewhere")
        os.chdir("..")
        assert np.array_equal(cells("rel.grid9"), np.arange(12).reshape(3, 4))
        assert os.listdir("elsewhere") == [], os.listdir("elsewhere")
        assert [n for n in os.listdir(".") if n.startswith("rvx")] == []

    @check("strict copies refuse what grid9 cannot store; non-strict ones warn")
    def _():
        mem = gdal.GetDriverByName("MEM")
        grid9 = gdal.GetDriverByName("GRID9")
        cases = []
        c = mem.Create("", 3, 2, 1, gdal.GDT_CFloat64)
        c.GetRasterBand(1).WriteArray(np.full((2, 3), 1 + 2j))
        cases.append(("complex", c, [], "real part"))
        i = mem.Create("", 3, 2, 1, gdal.GDT_Int64)
        i.GetRasterBand(1).WriteArray(np.full((2, 3), 2**60 + 1, dtype=np.int64))
        cases.append(("int64", i, [], "beyond 2^53"))
        f = mem.Create("", 3, 2, 1, gdal.GDT_Float64)
        f.GetRasterBand(1).WriteArray(np.array([[1.0, math.inf, 2.0], [3.0, 4.0, 5.0]]))
        cases.append(("inf scaled", f, ["STORAGE=scaled"], "infinite"))
        r = mem.Create("", 3, 2, 1, gdal.GDT_Int32)
        r.GetRasterBand(1).WriteArray(np.array([[1, NULL, 2], [3, 4, 5]], dtype=np.int32))
        cases.append(("reserved", r, [], "-2147483648"))
        for what, src, options, message in cases:
            try:
                grid9.CreateCopy(f"strict-{what}.grid9", src, strict=1, options=options)
                raise AssertionError(f"{what}: the strict copy was made")
            except RuntimeError as e:
                assert message in str(e), (what, str(e))
            assert not os.path.exists(f"strict-{what}.grid9")
            gdal.ErrorReset()
            with collected_warnings() as seen:
                grid9.CreateCopy(f"loose-{what}.grid9", src, strict=0, options=options)
            assert any(message in m for m in seen), (what, seen)

    @check("classes survive grid9 -> GeoTIFF -> grid9")
    def _():
        tif = gdal.GetDriverByName("GTiff").Create("lc.tif", 20, 10, 1, gdal.GDT_Byte)
        tif.SetGeoTransform((0, 1, 0, 10, 0, -1))
        values = (np.arange(200).reshape(10, 20) % 3).astype(np.uint8)
        values[0, 0] = 255
        band = tif.GetRasterBand(1)
        band.WriteArray(values)
        band.SetNoDataValue(255)
        table = gdal.ColorTable()
        for k in range(3):
            table.SetColorEntry(k, (k * 80, 100, 50, 255))
        band.SetColorTable(table)
        band.SetCategoryNames(["forest", "water", "urban"])
        tif = None
        gdal.Translate("lc.grid9", "lc.tif", format="GRID9")
        grid = gdal.Open("lc.grid9")
        assert grid.GetMetadataItem("GRID9_CLASS") == "classified"
        grid = None
        gdal.Translate("lc2.tif", "lc.grid9")
        back_ds = gdal.Open("lc2.tif")
        back = back_ds.GetRasterBand(1)
        assert back.DataType == gdal.GDT_Byte, gdal.GetDataTypeName(back.DataType)
        assert back.GetNoDataValue() == 255, back.GetNoDataValue()
        assert back.GetCategoryNames()[:3] == ["forest", "water", "urban"], back.GetCategoryNames()
        assert back.GetColorTable().GetColorEntry(2) == (160, 100, 50, 255), back.GetColorTable().GetColorEntry(2)
        assert np.array_equal(back.ReadAsArray(), values), "GeoTIFF cells"
        gdal.Translate("lc3.grid9", "lc2.tif", format="GRID9")
        again = gdal.Open("lc3.grid9")
        assert again.GetMetadataItem("GRID9_CLASS") == "classified"
        assert again.GetRasterBand(1).GetCategoryNames() == ["forest", "water", "urban"]
        assert np.array_equal(again.GetRasterBand(1).ReadAsArray(), values), "grid9 cells"

    @check("gdaladdo builds external overviews that GDAL reads")
    def _():
        gdal.Translate("ov.grid9", "dem.tif", format="GRID9", creationOptions=["STORAGE=rle"])
        run("gdaladdo", "-q", "-r", "nearest", "ov.grid9", "2", "4")
        assert os.path.exists("ov.grid9.ovr")
        ds = gdal.Open("ov.grid9")
        band = ds.GetRasterBand(1)
        assert band.GetOverviewCount() == 2, band.GetOverviewCount()
        overview = band.GetOverview(0)
        assert (overview.XSize, overview.YSize) == (48, 45), (overview.XSize, overview.YSize)
        half = overview.ReadAsArray()
        # A zoomed-out read is served from the overview.
        assert np.array_equal(band.ReadAsArray(buf_xsize=48, buf_ysize=45), half)
        assert (half == NULL).any() and (half != NULL).any()

    @check("compressed Create through rasterio, rio.to_raster and gdal_retile.py")
    def _():
        data = dem_cells.astype(np.int32)
        profile = dict(driver="GRID9", width=dem.RasterXSize, height=dem.RasterYSize, count=1, dtype="int32",
                       crs="EPSG:4326", transform=rasterio.transform.from_origin(*dem.GetGeoTransform()[0:4:3],
                                                                                    1 / 120, 1 / 120),
                       nodata=nodata, STORAGE="rle")
        with rasterio.open("w-rle.grid9", "w", **profile) as out:
            for y in reversed(range(0, data.shape[0], 16)):  # blocks in any order
                out.write(data[y:y + 16], 1, window=((y, min(y + 16, data.shape[0])), (0, data.shape[1])))
        g = gdal.Open("w-rle.grid9")
        assert g.GetMetadataItem("GRID9_STORAGE") == "rle", g.GetMetadataItem("GRID9_STORAGE")
        assert np.array_equal(g.GetRasterBand(1).ReadAsArray(), np.where(data == nodata, NULL, data)), "rle cells"
        g = None
        da = rioxarray.open_rasterio("dem.tif", masked=True)
        da.rio.to_raster("rio-rle.grid9", driver="GRID9", STORAGE="rle")
        g = gdal.Open("rio-rle.grid9")
        # rioxarray writes the masked DEM back as its encoded Int16 with -32768.
        assert g.GetMetadataItem("GRID9_STORAGE") == "rle", g.GetMetadataItem("GRID9_STORAGE")
        got = g.GetRasterBand(1).ReadAsArray()
        assert np.array_equal(got == NULL, dem_cells == nodata), "to_raster's cells without a value"
        assert np.allclose(got[got != NULL], dem_cells[dem_cells != nodata], atol=1e-6), "to_raster's cells"
        g = None
        # Tiles of a float source, one of them all null, all float.
        src = gdal.Translate("float.tif", "dem.tif", outputType=gdal.GDT_Float32)
        src.GetRasterBand(1).WriteArray(np.full((32, 32), nodata, dtype=np.float32), 0, 0)
        src = None
        os.makedirs("tiles", exist_ok=True)
        run("gdal_retile.py", "-q", "-ps", "32", "32", "-of", "GRID9", "-co", "STORAGE=rle", "-targetDir", "tiles",
            "float.tif")
        # (each tile's writer no-data stays in the .aux.xml of gdal_retile's
        # temporary name, which gdal_retile.py renames without it)
        tiles = sorted(t for t in os.listdir("tiles") if t.endswith(".grid9"))
        assert len(tiles) == 9, tiles
        kinds = {gdal.Open(os.path.join("tiles", t)).GetMetadataItem("GRID9_STORAGE") for t in tiles}
        types = {gdal.Open(os.path.join("tiles", t)).GetRasterBand(1).DataType for t in tiles}
        assert kinds == {"scaled"} and types == {gdal.GDT_Float64}, (kinds, types)

    if FAILURES:
        print(f"{len(FAILURES)} failed: {', '.join(FAILURES)}")
        sys.exit(1)
    shutil.rmtree(scratch)


class collected_warnings:
    """Collects GDAL's warnings while the block runs."""

    def __enter__(self):
        self.seen = []
        gdal.PushErrorHandler(lambda level, code, msg: self.seen.append(msg))
        return self.seen

    def __exit__(self, *exc):
        gdal.PopErrorHandler()
        return False


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    main()
