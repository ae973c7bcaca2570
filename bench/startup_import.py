#!/usr/bin/env python3
"""gridtool's start-up and its import of a GeoTIFF, beside GDAL's own tools.

Rows, each the median of several runs (wall, CPU = user + system, and the
peak resident memory of the child):
  start-up: `gridtool version` and `gridtool info` of the demo grid, against
            `gdalinfo --version` and `gdalinfo` of the same file (through the
            GRID9 plugin when it is built, else of its GeoTIFF export);
  import:   `gridtool import` of terra's DEM warped to 15 m UTM cells
            (4015 x 5714: gdalwarp -tr 15 15 -t_srs EPSG:32631 elev.tif),
            against `gdal_translate` of the same file to GeoTIFF.

Give --before BUILD_DIR (a build of an older commit) to put its gridtool in
the same table, run for run in turn with this one.

usage: bench/startup_import.py [--build build] [--before DIR] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ELEV = "/usr/lib/R/site-library/terra/ex/elev.tif"


def run_once(cmd, env=None):
    """Wall seconds, CPU seconds and peak RSS (MiB) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def measure(rows, runs, cleanup=None):
    """rows: [(label, cmd, env)]; runs them in turn, `runs` times each."""
    results = {label: [] for label, _, _ in rows}
    for _ in range(runs):
        for label, cmd, env in rows:
            results[label].append(run_once(cmd, env))
            if cleanup:
                cleanup()
    table = []
    for label, _, _ in rows:
        samples = results[label]
        table.append((label, statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
                      max(s[2] for s in samples)))
    return table


def print_table(title, table, peer):
    print("\n### %s\n" % title)
    print("| command | wall ms | CPU ms | peak MiB | wall / peer | CPU / peer |")
    print("|---|---:|---:|---:|---:|---:|")
    base = {t[0]: t for t in table}[peer]
    for label, wall, cpu, rss in table:
        print("| %s | %.1f | %.1f | %.1f | %.2f | %.2f |" % (label, wall * 1e3, cpu * 1e3, rss, wall / base[1],
                                                            cpu / base[2] if base[2] > 0 else float("nan")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--before", help="build folder of an older commit, timed beside this one")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--import-runs", type=int, default=7)
    ap.add_argument("--work", help="scratch folder (default: a new temporary one)")
    args = ap.parse_args()

    tool = os.path.abspath(os.path.join(args.build, "tools/gridtool/gridtool"))
    before = os.path.abspath(os.path.join(args.before, "tools/gridtool/gridtool")) if args.before else None
    plugins = os.path.abspath(os.path.join(args.build, "gdal/plugins"))
    for exe in [tool] + ([before] if before else []):
        if not os.path.exists(exe):
            sys.exit("no gridtool at %s (build it first)" % exe)
    if not shutil.which("gdalinfo") or not shutil.which("gdal_translate"):
        sys.exit("needs GDAL's tools (gdal-bin)")
    work = args.work or tempfile.mkdtemp(prefix="gridtool-bench-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ)
    env.pop("GRIDTOOL_GDAL_MODULE", None)
    gdal_env = dict(env, GDAL_DRIVER_PATH=plugins)

    # Start-up.
    demo = os.path.join(work, "demo")
    if not os.path.exists(os.path.join(demo, "terrain-plain.grid9")):
        subprocess.run([tool, "demo", demo], check=True, stdout=subprocess.DEVNULL)
    grid = os.path.join(demo, "terrain-plain.grid9")
    same = grid
    if not os.path.exists(os.path.join(plugins, "gdal_GRID9.so")):
        same = os.path.join(work, "terrain-plain.tif")
        subprocess.run([tool, "export", grid, same], check=True)
    rows = [("`gridtool version`", [tool, "version"], env), ("`gridtool info`", [tool, "info", grid], env)]
    if before:
        rows += [("`gridtool version` (before)", [before, "version"], env),
                 ("`gridtool info` (before)", [before, "info", grid], env)]
    rows += [("`gdalinfo --version`", ["gdalinfo", "--version"], gdal_env),
             ("`gdalinfo` (%s)" % os.path.basename(same), ["gdalinfo", same], gdal_env)]
    print_table("Start-up: demo grid (480 x 320), %d runs each, median" % args.runs, measure(rows, args.runs),
                "`gdalinfo --version`")

    # Import of the 15 m DEM.
    dem = os.path.join(work, "elev-15m-utm.tif")
    if not os.path.exists(dem):
        if not os.path.exists(ELEV):
            sys.exit("the import rows need terra's elev.tif (r-cran-terra)")
        subprocess.run(["gdalwarp", "-q", "-overwrite", "-tr", "15", "15", "-t_srs", "EPSG:32631", ELEV, dem],
                       check=True)
    outs = [os.path.join(work, n) for n in ("after.grid9", "before.grid9", "peer.tif")]

    def cleanup():
        for o in outs:
            for f in (o, o + ".aux.xml"):
                if os.path.exists(f):
                    os.remove(f)

    rows = [("`gridtool import`", [tool, "import", dem, outs[0]], env)]
    if before:
        rows.append(("`gridtool import` (before)", [before, "import", dem, outs[1]], env))
    rows.append(("`gdal_translate` (to GeoTIFF)", ["gdal_translate", "-q", dem, outs[2]], env))
    table = measure(rows, args.import_runs, cleanup)
    print_table("Import of %s (4015 x 5714), %d runs each, median" % (os.path.basename(dem), args.import_runs),
                table, "`gdal_translate` (to GeoTIFF)")
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
