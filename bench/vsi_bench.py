#!/usr/bin/python3
"""grid9 through the GDAL plugin against LZW GeoTIFF, on the same cells:
terra's DEM warped to 15 m UTM (about 4000 x 5700 cells; --metres 5 for
12045 x 17141) as a run-length
grid and as an Int32 LZW GeoTIFF.

Rows:
  http      bytes (and requests) fetched over /vsicurl/ from a local HTTP
            server with ranges, for one 256 x 256 window
  stats     peak memory (max RSS) of gdalinfo -stats
  checksum  wall time and peak memory of gdalinfo -checksum on the local file
  dask      wall time of a threaded dask mean (rioxarray) over a mosaic of
            1024 x 1024 tiles (--tile), the median of 7 alternating rounds
            (--rounds; the ratio takes the time inside the process, from the
            open to the result)

With --baseline DIR (a folder holding an older gdal_GRID9.so), the checksum
and dask rows run with that plugin too, side by side.

usage: bench/vsi_bench.py --plugin DIR [--baseline DIR] [--work DIR] [--threads N] [--metres M] [--tile N] [--cache-mb N]
Run it with /usr/bin/python3 (Debian's rasterio, rioxarray and dask).
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gdal"))
from range_server import RangeServer  # noqa: E402

DEM = "/usr/lib/R/site-library/terra/ex/elev.tif"
TILE = 1024
WINDOW = 256

DASK_MEAN = """
import sys, time
import dask, rioxarray
tile = int(sys.argv[3])
with dask.config.set(scheduler="threads", num_workers=int(sys.argv[2])):
    start = time.perf_counter()
    data = rioxarray.open_rasterio(sys.argv[1], chunks={"band": 1, "y": tile, "x": tile}, masked=True, lock=False)
    mean = float(data.mean().compute())
    print(time.perf_counter() - start, mean)
"""


def run(args, env=None):
    return subprocess.run(args, check=True, capture_output=True, text=True, env=env)


def measured(args, env):
    """Wall seconds and peak memory (MiB) of a command, through wait4."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.stdout.close()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {err}")
    return wall, usage.ru_maxrss / 1024.0, out


CACHE_MB = None


def env_for(plugin):
    env = dict(os.environ, GDAL_DRIVER_PATH=plugin, GDAL_PAM_ENABLED="NO")
    if CACHE_MB is not None:
        env["GRID9_CACHE_MB"] = CACHE_MB
    return env


def prepare(work, env, metres):
    """The DEM as a run-length grid, an LZW GeoTIFF of the same cells, and a
    mosaic of tiles of each; their paths."""
    os.makedirs(work, exist_ok=True)
    stem = os.path.join(work, f"dem{metres:g}")
    files = {"warped": stem + ".tif", "grid9": stem + ".grid9", "gtiff": stem + "-lzw.tif"}
    if not os.path.exists(files["warped"]):
        run(["gdalwarp", "-q", "-t_srs", "EPSG:32632", "-tr", f"{metres:g}", f"{metres:g}", "-r", "bilinear", "-ot", "Int32", DEM,
             files["warped"]], env)
    if not os.path.exists(files["grid9"]):
        run(["gdal_translate", "-q", "-of", "GRID9", "-co", "STORAGE=rle", files["warped"], files["grid9"]], env)
    if not os.path.exists(files["gtiff"]):
        run(["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=LZW", files["grid9"], files["gtiff"]], env)
    info = run(["gdalinfo", files["grid9"]], env).stdout
    size = next(line for line in info.splitlines() if line.startswith("Size is"))
    width, height = (int(v) for v in size[len("Size is "):].split(","))
    for kind, options, ext in (("grid9", ["-of", "GRID9", "-co", "STORAGE=rle"], "grid9"),
                               ("gtiff", ["-of", "GTiff", "-co", "COMPRESS=LZW"], "tif")):
        folder = f"{stem}-tiles{TILE}-{kind}"
        mosaic = folder + ".vrt"
        files[f"{kind}-mosaic"] = mosaic
        if os.path.exists(mosaic):
            continue
        os.makedirs(folder, exist_ok=True)
        for row in range(0, height, TILE):
            for col in range(0, width, TILE):
                w, h = min(TILE, width - col), min(TILE, height - row)
                run(["gdal_translate", "-q", *options, "-srcwin", str(col), str(row), str(w), str(h),
                     files["warped"], os.path.join(folder, f"r{row:05d}_c{col:05d}.{ext}")], env)
        run(["gdalbuildvrt", "-q", mosaic, *sorted(glob.glob(os.path.join(folder, f"*.{ext}")))], env)
    return files, width, height


def http_row(files, width, height, env, work):
    col, row = (width - WINDOW) // 2, (height - WINDOW) // 2
    out = {}
    with RangeServer(work) as server:
        for kind in ("grid9", "gtiff"):
            name = os.path.basename(files[kind])
            server.counts(reset=True)
            run(["gdal_translate", "-q", "-of", "GTiff", "-srcwin", str(col), str(row), str(WINDOW), str(WINDOW),
                 f"/vsicurl/{server.url}/{name}", os.path.join(work, f"window-{kind}.tif")],
                dict(env, GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR"))
            sent, requests = server.counts()
            out[kind] = (sent, requests, os.path.getsize(files[kind]))
    return out


def best_of(count, job):
    return min((job() for _ in range(count)), key=lambda r: r[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plugin", required=True, help="folder holding gdal_GRID9.so")
    parser.add_argument("--baseline", help="folder holding an older gdal_GRID9.so, for side-by-side rows")
    parser.add_argument("--work", default="/tmp/grid9-vsi-bench", help="scratch folder (kept for reruns)")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--metres", type=float, default=15, help="cell size of the warped DEM (5: 12045 x 17141)")
    parser.add_argument("--tile", type=int, default=1024, help="tile size of the mosaics")
    parser.add_argument("--rounds", type=int, default=7, help="alternating rounds of the dask jobs")
    parser.add_argument("--cache-mb", help="GRID9_CACHE_MB for the plugin (default: the plugin's own)")
    args = parser.parse_args()
    global CACHE_MB, TILE
    CACHE_MB = args.cache_mb
    TILE = args.tile
    plugins = {"grid9": os.path.abspath(args.plugin)}
    if args.baseline:
        plugins["grid9 baseline"] = os.path.abspath(args.baseline)
    env = env_for(plugins["grid9"])
    files, width, height = prepare(args.work, env, args.metres)
    print(f"DEM {width} x {height} cells; run-length grid {os.path.getsize(files['grid9'])} bytes, "
          f"LZW GeoTIFF {os.path.getsize(files['gtiff'])} bytes; tiles {TILE} x {TILE}\n")

    http = http_row(files, width, height, env, args.work)
    print(f"| http: one {WINDOW} x {WINDOW} window over /vsicurl/ | bytes fetched | requests | share of the file |")
    print("|---|---|---|---|")
    for kind, (sent, requests, size) in http.items():
        print(f"| {kind} | {sent} | {requests} | {sent / size:.3f} |")

    print("\n| job | format | wall s | peak MiB |")
    print("|---|---|---|---|")
    stats = {}
    for kind in ("grid9", "gtiff"):
        wall, rss, _ = measured(["gdalinfo", "-stats", files[kind]], env)
        stats[kind] = rss
        print(f"| gdalinfo -stats | {kind} | {wall:.3f} | {rss:.1f} |")
    jobs = [(name, plugin, "grid9") for name, plugin in plugins.items()] + [("gtiff", plugins["grid9"], "gtiff")]
    for name, plugin, kind in jobs:
        wall, rss, _ = best_of(3, lambda: measured(["gdalinfo", "-checksum", files[kind]], env_for(plugin)))
        print(f"| gdalinfo -checksum | {name} | {wall:.3f} | {rss:.1f} |")
    # Alternating rounds, so that a change of the machine's load meets every
    # job alike; the medians are compared.
    dask = {}
    commands = {}
    for name, plugin, kind in jobs:
        commands[name] = ([sys.executable, "-c", DASK_MEAN, files[f"{kind}-mosaic"], str(args.threads), str(TILE)],
                          env_for(plugin))
        measured(*commands[name])  # warms the page cache
    runs = {name: [] for name in commands}
    for _ in range(args.rounds):
        for name, (command, env) in commands.items():
            runs[name].append(measured(command, env))
    for name in commands:
        inner = statistics.median(float(r[2].split()[0]) for r in runs[name])
        wall = statistics.median(r[0] for r in runs[name])
        rss = max(r[1] for r in runs[name])
        dask[name] = inner
        print(f"| dask mean, {args.threads} threads (inside: {inner:.3f} s) | {name} | {wall:.3f} | {rss:.1f} |")

    print(f"\nhttp window: grid9 fetched {http['grid9'][0] / http['grid9'][2]:.3f} of its file (goal <= 0.1)")
    print(f"gdalinfo -stats peak memory: grid9 / gtiff = {stats['grid9'] / stats['gtiff']:.2f} (goal <= 1.2)")
    print(f"dask mean wall time: grid9 / gtiff = {dask['grid9'] / dask['gtiff']:.2f} (goal <= 0.8)")


if __name__ == "__main__":
    main()
