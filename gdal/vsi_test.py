"""grid9 files on GDAL's virtual file systems, through rasterio and GDAL's
tools: read from zip archives (stored and deflated), gzip, an HTTP server
with range requests, and rasterio's MemoryFile, written to a MemoryFile; and
read-only opens that leave the grid's folder as it was.

usage: vsi_test.py SOURCE.tif SCRATCH_DIR
Exits 77 (skipped) when rasterio is not installed.
"""
import gzip
import os
import shutil
import subprocess
import sys
import zipfile

from range_server import RangeServer

try:
    import numpy as np
    import rasterio
    import rasterio.shutil
    from rasterio.io import MemoryFile
    from rasterio.windows import Window
except ImportError as e:
    print(f"skipped: rasterio is not installed for {sys.executable} ({e})")
    sys.exit(77)


def read(path):
    with rasterio.open(path) as ds:
        assert ds.driver == "GRID9", (path, ds.driver)
        return ds.read(1), ds.transform, ds.crs


def snapshot(folder):
    """Every entry of folder with its size and modification time."""
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.stat(os.path.join(folder, name))
        out[name] = (st.st_size, st.st_mtime_ns)
    return out


def check_archives(scratch, grids, want):
    for kind, compression in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
        archive = os.path.join(scratch, f"{kind}.zip")
        with zipfile.ZipFile(archive, "w", compression) as z:
            for storage, path in grids.items():
                z.write(path, f"tiles/{storage}.grid9")
        for storage in grids:
            got, _, _ = read(f"/vsizip/{archive}/tiles/{storage}.grid9")
            assert np.array_equal(got, want), f"/vsizip/ {kind} {storage}: cells differ"
    for storage, path in grids.items():
        packed = path + ".gz"
        with open(path, "rb") as f, gzip.open(packed, "wb") as g:
            g.write(f.read())
        got, _, _ = read(f"/vsigzip/{packed}")
        assert np.array_equal(got, want), f"/vsigzip/ {storage}: cells differ"


def check_http(scratch, grids, want, transform):
    with RangeServer(scratch) as server:
        url = f"/vsicurl/{server.url}"
        with rasterio.Env(GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR"):
            for storage in grids:
                got, got_transform, _ = read(f"{url}/{storage}.grid9")
                assert np.array_equal(got, want), f"/vsicurl/ {storage}: cells differ"
                assert got_transform.almost_equals(transform)
                with rasterio.open(f"{url}/{storage}.grid9") as ds:
                    window = ds.read(1, window=Window(10, 20, 30, 25))
                assert np.array_equal(window, want[20:45, 10:40]), f"/vsicurl/ {storage}: window differs"
        sent, requests = server.counts()
        assert sent > 0 and requests > 0, (sent, requests)


def check_memory_file(grids, want, transform, crs):
    for storage, path in grids.items():
        with open(path, "rb") as f:
            data = f.read()
        with MemoryFile(data) as memory:
            with memory.open() as ds:
                assert ds.driver == "GRID9"
                assert np.array_equal(ds.read(1), want), f"MemoryFile {storage}: cells differ"
    # Written into a MemoryFile (GDAL's Create on /vsimem/), then read back.
    cells = np.where(want == -2147483648, 0, want).astype(np.int32)
    with MemoryFile() as memory:
        with memory.open(driver="GRID9", width=cells.shape[1], height=cells.shape[0], count=1, dtype="int32",
                         crs=crs, transform=transform) as out:
            out.write(cells, 1)
        with memory.open() as ds:
            assert ds.driver == "GRID9"
            assert ds.crs == crs
            assert np.array_equal(ds.read(1), cells), "MemoryFile written: cells differ"


def check_folder_unchanged(scratch, grid, want):
    """A run-length grid's folder, and the temporary folder, stay unchanged
    while it is open read-only and read, by rasterio and by gdalinfo."""
    folder = os.path.join(scratch, "tiles")
    temp = os.path.join(scratch, "tmp")
    os.makedirs(folder)
    os.makedirs(temp)
    shutil.copy(grid, os.path.join(folder, "dem.grid9"))
    before = snapshot(folder)
    env = dict(os.environ, TMPDIR=temp, CPL_TMPDIR=temp, GDAL_PAM_ENABLED="NO")
    os.environ.update(TMPDIR=temp, CPL_TMPDIR=temp)
    with rasterio.Env(GDAL_PAM_ENABLED="NO"), rasterio.open(os.path.join(folder, "dem.grid9")) as ds:
        assert np.array_equal(ds.read(1), want)
        assert snapshot(folder) == before, "reading the grid wrote beside it"
    info = subprocess.run(["gdalinfo", "-checksum", os.path.join(folder, "dem.grid9")], env=env,
                          capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    assert "Checksum=" in info.stdout, info.stdout
    assert snapshot(folder) == before, "gdalinfo wrote beside the grid"
    assert os.listdir(temp) == [], os.listdir(temp)


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    tif = os.path.join(scratch, "dem.tif")
    rasterio.shutil.copy(source, tif, driver="GTiff")
    grids = {}
    for storage in ("plain", "rle"):
        grids[storage] = os.path.join(scratch, f"{storage}.grid9")
        rasterio.shutil.copy(tif, grids[storage], driver="GRID9", STORAGE=storage)
    want, transform, crs = read(grids["rle"])
    assert np.array_equal(read(grids["plain"])[0], want)

    check_archives(scratch, grids, want)
    check_http(scratch, grids, want, transform)
    check_memory_file(grids, want, transform, crs)
    check_folder_unchanged(scratch, grids["rle"], want)

    shutil.rmtree(scratch)
    print("grid9 files read through /vsizip/, /vsigzip/, /vsicurl/ and MemoryFile; read-only opens write nothing")


if __name__ == "__main__":
    main()
