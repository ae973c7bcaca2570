"""The README's scale-out recipe, small: a raster cut into run-length grid9
tiles with gdal_translate -srcwin, mosaicked with gdalbuildvrt, read with
rioxarray into dask, a focal step with map_overlap, written back as
run-length grid9 tiles by the workers, first with dask's threads, then on a
dask.distributed LocalCluster of two worker processes. Every step gives the
same cells as the same pipeline on LZW GeoTIFF tiles.

usage: scale_out_test.py SOURCE.tif SCRATCH_DIR
Exits 77 (skipped) when rioxarray, dask or distributed is not installed.
"""
import glob
import os
import shutil
import subprocess
import sys

try:
    import dask
    import dask.array as da
    import numpy as np
    import rasterio
    import rioxarray
    from dask.distributed import Client, LocalCluster
    from rasterio.transform import Affine
except ImportError as e:
    print(f"skipped: rioxarray, dask or distributed is not installed for {sys.executable} ({e})")
    sys.exit(77)

TILE = 128

# The two tile formats: how gdal_translate writes a tile, and its extension.
FORMATS = {
    "grid9": (["-of", "GRID9", "-co", "STORAGE=rle"], "grid9"),
    "gtiff": (["-of", "GTiff", "-co", "COMPRESS=LZW"], "tif"),
}


def run(*args):
    subprocess.run(args, check=True, capture_output=True, text=True)


def tile(source, folder, kind):
    """source cut into TILE x TILE tiles of kind in folder; the mosaic's path."""
    options, ext = FORMATS[kind]
    os.makedirs(folder)
    with rasterio.open(source) as src:
        width, height = src.width, src.height
    for row in range(0, height, TILE):
        for col in range(0, width, TILE):
            w, h = min(TILE, width - col), min(TILE, height - row)
            run("gdal_translate", "-q", *options, "-srcwin", str(col), str(row), str(w), str(h), source,
                os.path.join(folder, f"r{row:05d}_c{col:05d}.{ext}"))
    mosaic = folder + ".vrt"
    run("gdalbuildvrt", "-q", mosaic, *sorted(glob.glob(os.path.join(folder, f"*.{ext}"))))
    return mosaic


def focal_max(block):
    """The largest value in each cell's 3 x 3 window, ignoring cells without
    a value; none where the cell itself has none."""
    pad = np.pad(block, 1, mode="constant", constant_values=np.nan)
    out = np.full(block.shape, np.nan)
    rows, cols = block.shape
    for dy in range(3):
        for dx in range(3):
            out = np.fmax(out, pad[dy:dy + rows, dx:dx + cols])
    return np.where(np.isnan(block), np.nan, out)


def write_tile(block, folder, kind, transform, crs, block_info=None):
    """Writes one block of the result as a tile of kind; returns its cell count."""
    (row, _), (col, _) = block_info[0]["array-location"]
    _, ext = FORMATS[kind]
    path = os.path.join(folder, f"r{row:05d}_c{col:05d}.{ext}")
    nodata = -2147483648 if kind == "grid9" else -32768
    cells = np.where(np.isnan(block), nodata, block).astype(np.int32)
    profile = dict(width=cells.shape[1], height=cells.shape[0], count=1, dtype="int32", crs=crs,
                   transform=transform * Affine.translation(col, row), nodata=nodata)
    options = dict(driver="GRID9", STORAGE="rle", CELL_TYPE="int") if kind == "grid9" else \
        dict(driver="GTiff", COMPRESS="LZW")
    with rasterio.open(path, "w", **options, **profile) as out:
        out.write(cells, 1)
    return np.array([[block.size]])


def pipeline(mosaic, out_folder, kind):
    """The mean of the mosaic, and its focal maximum written as tiles of kind
    into out_folder; returns the mean, the written cell count and the
    rewritten mosaic's path."""
    data = rioxarray.open_rasterio(mosaic, chunks={"band": 1, "y": TILE, "x": TILE}, masked=True, lock=False)
    cells = data.isel(band=0).astype(np.float64)
    mean = float(cells.mean().compute())
    focal = cells.data.map_overlap(focal_max, depth=1, boundary=np.nan, dtype=np.float64)
    os.makedirs(out_folder)
    transform = data.rio.transform()
    written = focal.map_blocks(write_tile, out_folder, kind, transform, data.rio.crs, dtype=np.int64,
                               chunks=(1, 1))
    count = int(written.sum().compute())
    _, ext = FORMATS[kind]
    rewritten = out_folder + ".vrt"
    run("gdalbuildvrt", "-q", rewritten, *sorted(glob.glob(os.path.join(out_folder, f"*.{ext}"))))
    return mean, count, rewritten


def masked_cells(path):
    with rasterio.open(path) as ds:
        return ds.read(1, masked=True)


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # A raster four times as fine as the sample, 380 x 360 for terra's DEM.
    big = os.path.join(scratch, "big.tif")
    run("gdal_translate", "-q", "-of", "GTiff", "-ot", "Int16", "-r", "bilinear", "-outsize", "400%", "400%",
        source, big)
    mosaics = {kind: tile(big, os.path.join(scratch, f"tiles-{kind}"), kind) for kind in FORMATS}
    reference = masked_cells(big)
    for kind, mosaic in mosaics.items():
        got = masked_cells(mosaic)
        assert np.array_equal(got.mask, reference.mask) and np.array_equal(got.filled(0), reference.filled(0)), kind

    results = {}
    with dask.config.set(scheduler="threads", num_workers=4):
        for kind, mosaic in mosaics.items():
            results[("threads", kind)] = pipeline(mosaic, os.path.join(scratch, f"threads-{kind}"), kind)
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None) as cluster, \
            Client(cluster):
        for kind, mosaic in mosaics.items():
            results[("cluster", kind)] = pipeline(mosaic, os.path.join(scratch, f"cluster-{kind}"), kind)

    want_mean, want_count, want_path = results[("threads", "gtiff")]
    want = masked_cells(want_path)
    assert want_count == reference.size, (want_count, reference.size)
    assert abs(want_mean - float(reference.mean())) < 1e-9 * abs(want_mean), (want_mean, reference.mean())
    for (scheduler, kind), (mean, count, path) in results.items():
        assert mean == want_mean, (scheduler, kind, mean, want_mean)
        assert count == want_count, (scheduler, kind, count)
        got = masked_cells(path)
        assert np.array_equal(got.mask, want.mask), (scheduler, kind, "masks differ")
        assert np.array_equal(got.filled(0), want.filled(0)), (scheduler, kind, "cells differ")
        if kind == "grid9":
            with rasterio.open(glob.glob(os.path.join(os.path.dirname(path), f"{scheduler}-grid9", "*"))[0]) as t:
                assert t.tags()["GRID9_STORAGE"] == "rle", t.tags()

    shutil.rmtree(scratch)
    print("the scale-out recipe gives the GeoTIFF pipeline's cells on grid9 tiles, threaded and on a cluster")


if __name__ == "__main__":
    main()
