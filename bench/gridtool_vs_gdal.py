#!/usr/bin/env python3
"""Times gridtool's commands against what a user would run instead (GDAL's
command-line tools, scipy, GRASS GIS) on a real DEM, and how gridtool's time
and memory grow with the grid's size.

  gridtool_vs_gdal.py GRIDTOOL WORKDIR [--before GRIDTOOL] [--runs N]
                      [--mode table|scaling|both] [--quick] [--float] [--tr M]
                      [--only NAME,...]

table:   terra's elev.tif reprojected to UTM 31N and upsampled to 6000 x 8000
         cells (or at M metres a cell with --tr), exported as an ASCII grid;
         each command and its peers run as whole commands, alternating, N
         times, once with every side on one thread and once with each at its
         default (gridtool: the cores, GDAL: GDAL_NUM_THREADS=ALL_CPUS and
         NUM_THREADS=ALL_CPUS where a command takes it, GRASS: nprocs where
         a module takes it); the medians of wall and CPU time (user +
         system) are printed as a markdown table. With --before, a second
         gridtool binary runs in the same rounds (A/B pairs of whole
         commands). GRASS GIS (grass-core) is timed where `grass` is
         installed, each module through `grass --exec` in a temporary
         location made from the DEM; its start-up is a row of its own.
scaling: every gridtool command on the same terrain resampled to 1000^2,
         4000^2 and 16000^2 cells: median time, time per cell, peak memory.

Peers that are not installed are left out with a note in the table. Files
made from the DEM stay in WORKDIR and are reused by the next run; the
outputs of the commands are removed before each run. Peak memory is the
child's maximum resident set (wait4), which for gridtool includes the pages
of its mapped grid files that it touched.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

ELEV_PATTERN = "/usr/lib/R/site-library/terra/ex/elev.tif"


def find_elev():
    if os.path.exists(ELEV_PATTERN):
        return ELEV_PATTERN
    for pattern in ("/usr/lib/R/*library/terra/ex/elev.tif", "/usr/local/lib/R/*library/terra/ex/elev.tif",
                    "/usr/share/R/*library/terra/ex/elev.tif"):
        hits = glob.glob(pattern)
        if hits:
            return hits[0]
    return None


def find_scipy_python():
    """A python interpreter that has numpy, scipy and rasterio (or GDAL's
    bindings), with the reader it has; (None, None) when there is none."""
    seen = set()
    for exe in (sys.executable, "/usr/bin/python3", shutil.which("python3")):
        if not exe or exe in seen or not os.path.exists(exe):
            continue
        seen.add(exe)
        for reader, probe in (("rasterio", "import rasterio"), ("gdal", "from osgeo import gdal")):
            code = "import numpy, scipy.ndimage; " + probe
            if subprocess.run([exe, "-c", code], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return exe, reader
    return None, None


# The peer of `gridtool focal --stat mean --radius 1`: a 3 x 3 mean that
# leaves out cells without a value and cells beyond the edge, as gridtool
# does: the sum of the values over the count of values, each a
# uniform_filter with zeros beyond the edge.
FOCAL_SCRIPT = r"""
import sys
import numpy as np
from scipy.ndimage import uniform_filter
reader, src, dst = sys.argv[1:4]
if reader == "rasterio":
    import rasterio
    with rasterio.open(src) as d:
        a = d.read(1)
        nodata = d.nodata
        profile = d.profile
else:
    from osgeo import gdal
    d = gdal.Open(src)
    band = d.GetRasterBand(1)
    a = band.ReadAsArray()
    nodata = band.GetNoDataValue()
valid = np.ones(a.shape, dtype=np.float64) if nodata is None else (a != nodata).astype(np.float64)
values = np.where(valid > 0, a, 0).astype(np.float64)
s = uniform_filter(values, size=3, mode="constant", cval=0.0)
c = uniform_filter(valid, size=3, mode="constant", cval=0.0)
out = np.where(c > 1e-9, s / np.where(c > 1e-9, c, 1.0), -9999.0)
if reader == "rasterio":
    profile.update(dtype="float64", nodata=-9999.0, compress=None)
    with rasterio.open(dst, "w", **profile) as o:
        o.write(out, 1)
else:
    o = gdal.GetDriverByName("GTiff").Create(dst, a.shape[1], a.shape[0], 1, gdal.GDT_Float64)
    o.SetGeoTransform(d.GetGeoTransform())
    o.SetProjection(d.GetProjection())
    ob = o.GetRasterBand(1)
    ob.SetNoDataValue(-9999.0)
    ob.WriteArray(out)
    o = None
"""

# A terrain ramp for gdaldem color-relief over the value range, cells
# without a value transparent.
RAMP = """nv 0 0 0 0
0% 0 97 71
20% 16 122 47
40% 232 215 125
60% 161 67 0
80% 130 30 30
100% 255 255 255
"""


class Failure(Exception):
    pass


# /usr/bin/time starts each command from its own small process, so that the
# peak resident set is the command's alone; a child forked by this script
# would start its count from the interpreter's.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
PEAK_FILE = None


def run(argv, env=None):
    """Runs a whole command; returns (milliseconds, peak resident MiB, CPU
    seconds: user + system of the command and what it waited for). Raises
    Failure with its standard error when it fails."""
    prefix = [GNU_TIME, "-f", "%M", "-o", PEAK_FILE] if GNU_TIME and PEAK_FILE else []
    os.sync()  # no run pays for the pages an earlier one left dirty
    t0 = time.perf_counter()
    proc = subprocess.Popen(prefix + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    ms = (time.perf_counter() - t0) * 1000.0
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stderr.close()
    if proc.returncode != 0:
        raise Failure("%s failed (exit %d): %s" % (" ".join(argv), proc.returncode,
                                                   err.decode(errors="replace").strip()[:400]))
    kib = usage.ru_maxrss
    # The child's times include those of the processes it waited for (the
    # command under /usr/bin/time), to the microsecond.
    cpu = usage.ru_utime + usage.ru_stime
    if prefix:
        with open(PEAK_FILE) as f:
            kib = int(f.read().split()[-1])
    return ms, kib / 1024.0, cpu


def remove(*paths):
    for p in paths:
        for q in (p, p + ".aux.xml"):
            if os.path.exists(q):
                os.remove(q)


def step(msg):
    print("... " + msg, file=sys.stderr, flush=True)


def have(tool):
    return shutil.which(tool) is not None


def make_dem(work, cols, rows, as_float, gridtool, with_tif=True, metres=None):
    """Makes (once) the DEM of cols x rows cells: a GeoTIFF straight from
    gdalwarp, its ASCII grid, the GeoTIFF GDAL makes of that ASCII grid (so
    both sides hold the same cells; only when with_tif) and the grid file
    gridtool imports."""
    elev = find_elev()
    if elev is None or not have("gdalwarp") or not have("gdal_translate"):
        raise Failure("the DEM needs terra's elev.tif (r-cran-terra), gdalwarp and gdal_translate")
    tag = ("dem-%gm" % metres if metres else "dem-%dx%d" % (cols, rows)) + ("-float" if as_float else "-int")
    base = os.path.join(work, tag)
    names = {k: base + ext for k, ext in (("warp", "-warp.tif"), ("asc", ".asc"), ("tif", ".tif"),
                                          ("grid", ".grid9"))}
    if not os.path.exists(names["asc"]):
        step("making %s from %s" % (names["asc"], elev))
        warp = ["gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:32631"]
        warp += ["-tr", str(metres), str(metres)] if metres else ["-ts", str(cols), str(rows), "-r", "bilinear"]
        if as_float:
            warp += ["-ot", "Float32"]
        run(warp + [elev, names["warp"]])
        asc = ["gdal_translate", "-q", "-of", "AAIGrid"]
        if as_float:
            asc += ["-co", "DECIMAL_PRECISION=3"]
        run(asc + [names["warp"], names["asc"] + ".part"])
        os.replace(names["asc"] + ".part", names["asc"])
        remove(names["warp"], names["asc"] + ".part")
    if with_tif and not os.path.exists(names["tif"]):
        run(["gdal_translate", "-q", names["asc"], names["tif"]])
        remove(names["tif"] + ".aux.xml")
    if not os.path.exists(names["grid"]):
        run([gridtool, "import", names["asc"], names["grid"]])
    return names


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def fmt_ms(v):
    if v != v:
        return "n/a"
    return "%.0f" % v if v >= 100 else "%.1f" % v


def fmt_ratio(a, b):
    if a != a or b != b or b <= 0:
        return "n/a"
    return "%.2f" % (a / b)


def fmt_s(v):
    return "n/a" if v != v else "%.3f" % v


def fmt_mib(v):
    return "n/a" if v != v else "%.0f" % v


# The threads each side may use, by mode: "1" puts every side on one thread,
# "default" leaves each to its own default or asks for every core where a
# command must be told.
CORES = min(os.cpu_count() or 1, 16)


def mode_env(mode):
    env = dict(os.environ)
    env.pop("GRIDTOOL_THREADS", None)
    if mode == "1":
        env.update(GRIDTOOL_THREADS="1", GDAL_NUM_THREADS="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    else:
        env["GDAL_NUM_THREADS"] = "ALL_CPUS"
    return env


class Grass:
    """GRASS GIS modules run through `grass --exec` in a temporary location
    in UTM 31N (the DEM's system), the DEM imported once as the raster dem
    and the region set to it."""

    def __init__(self, work, tif):
        self.ok = False
        self.note = "GRASS GIS (grass-core) not installed"
        if not have("grass"):
            return
        self.location = os.path.join(work, "grass-location")
        shutil.rmtree(self.location, ignore_errors=True)
        try:
            # The DEM's own system (its GeoTIFF made from the ASCII grid
            # states it through the .prj only, which GRASS reads as -o takes it).
            run(["grass", "-c", "EPSG:32631", "-e", self.location])
            run(self.argv("r.in.gdal", "-o", "input=" + tif, "output=dem", "--overwrite", "--quiet"))
            run(self.argv("g.region", "raster=dem"))
            self.ok = True
            self.note = None
        except Failure as e:
            self.note = "GRASS failed to set up: " + str(e)[:120]

    def argv(self, *module):
        return ["grass", os.path.join(self.location, "PERMANENT"), "--exec"] + list(module)

    def close(self):
        if self.ok:
            shutil.rmtree(self.location, ignore_errors=True)


def table_mode(args, work):
    cols, rows = (1500, 2000) if args.quick else (6000, 8000)
    dem = make_dem(work, cols, rows, args.float, args.gridtool, metres=args.tr)
    asc, tif, grid = dem["asc"], dem["tif"], dem["grid"]
    with open(asc) as f:
        head = dict(line.split()[:2] for line in (f.readline() for _ in range(2)))
    cols, rows = int(head["ncols"]), int(head["nrows"])
    out = lambda name: os.path.join(work, "out-" + name)  # noqa: E731
    ramp = os.path.join(work, "terrain-ramp.txt")
    with open(ramp, "w") as f:
        f.write(RAMP)
    py, reader = find_scipy_python()
    grass = Grass(work, tif)
    gdal_calc = shutil.which("gdal_calc.py")

    binaries = [("grid9", args.gridtool)] + ([("before", args.before)] if args.before else [])
    # Hillshade writes into its file: every binary shades a copy of its own.
    shade_copy = {}
    for label, _ in binaries:
        shade_copy[label] = out("shade-%s.grid9" % label)
        shutil.copyfile(grid, shade_copy[label])

    def grid_cmd(label, exe, name):
        o = out("%s-%s" % (label, name))
        table = {
            "import": ([exe, "import", asc, o + ".grid9"], [o + ".grid9"]),
            "import tif": ([exe, "import", tif, o + ".grid9"], [o + ".grid9"]),
            "hillshade": ([exe, "hillshade", shade_copy[label]], []),
            "focal": ([exe, "focal", grid, o + ".grid9", "--stat", "mean", "--radius", "1"], [o + ".grid9"]),
            "calc": ([exe, "calc", o + ".grid9", "--expr", "A * 2 + 1", "A=" + grid], [o + ".grid9"]),
            "convert": ([exe, "convert", grid, o + ".grid9", "--storage", "rle"], [o + ".grid9"]),
            "render": ([exe, "render", grid, o + ".png"], [o + ".png"]),
            "info": ([exe, "info", grid, "--stats"], []),
            "grass start-up": (None, []),
        }
        return table[name]

    gdal_note = None if have("gdal_translate") else "GDAL's tools not installed"

    def peers(name, mode):
        threads = "1" if mode == "1" else "ALL_CPUS"
        nprocs = "nprocs=%d" % (1 if mode == "1" else CORES)
        g = grass.note
        table = {
            "import": [("`gdal_translate` (asc -> tif)", ["gdal_translate", "-q", asc, out("peer-import.tif")],
                        [out("peer-import.tif")], gdal_note),
                       ("GRASS `r.in.gdal`", grass.argv("r.in.gdal", "-o", "input=" + tif, "output=imported",
                                                        "--overwrite", "--quiet") if grass.ok else None, [], g)],
            "import tif": [("`gdal_translate` (tif -> tif)", ["gdal_translate", "-q", tif, out("peer-import-tif.tif")],
                            [out("peer-import-tif.tif")], gdal_note),
                           ("GRASS `r.in.gdal`", grass.argv("r.in.gdal", "-o", "input=" + tif, "output=imported",
                                                            "--overwrite", "--quiet") if grass.ok else None, [], g)],
            "hillshade": [("`gdaldem hillshade -compute_edges`",
                           ["gdaldem", "hillshade", "-q", "-compute_edges", tif, out("peer-shade.tif")],
                           [out("peer-shade.tif")], None if have("gdaldem") else "gdaldem not installed"),
                          ("GRASS `r.relief`", grass.argv("r.relief", "input=dem", "output=shade", "--overwrite",
                                                         "--quiet") if grass.ok else None, [], g)],
            "focal": [("scipy `uniform_filter` (%s)" % (reader or "-"),
                       [py or "python3", "-c", FOCAL_SCRIPT, reader or "", tif, out("peer-focal.tif")],
                       [out("peer-focal.tif")],
                       None if py else "no python3 with numpy, scipy and rasterio or GDAL's bindings"),
                      ("GRASS `r.neighbors method=average size=3`",
                       grass.argv("r.neighbors", "input=dem", "output=mean3", "method=average", "size=3", nprocs,
                                  "--overwrite", "--quiet") if grass.ok else None, [], g)],
            "calc": [("`gdal_calc.py`", [gdal_calc or "gdal_calc.py", "--quiet", "--overwrite", "-A", tif,
                                         "--calc=A*2+1", "--type=Float64", "--outfile=" + out("peer-calc.tif")],
                      [out("peer-calc.tif")], None if gdal_calc else "gdal_calc.py not installed"),
                     ("GRASS `r.mapcalc`", grass.argv("r.mapcalc", "expression=calc = dem * 2 + 1", "--overwrite",
                                                      "--quiet") if grass.ok else None, [], g)],
            "convert": [("`gdal_translate -co COMPRESS=LZW`",
                         ["gdal_translate", "-q", "-co", "COMPRESS=LZW", "-co", "NUM_THREADS=" + threads, tif,
                          out("peer-lzw.tif")], [out("peer-lzw.tif")], gdal_note),
                        ("`gdal_translate -co COMPRESS=DEFLATE`",
                         ["gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", "-co", "NUM_THREADS=" + threads, tif,
                          out("peer-deflate.tif")], [out("peer-deflate.tif")], gdal_note)],
            "render": [("`gdaldem color-relief -alpha` to PNG",
                        ["gdaldem", "color-relief", "-q", "-of", "PNG", "-alpha", tif, ramp, out("peer-relief.png")],
                        [out("peer-relief.png")], None if have("gdaldem") else "gdaldem not installed")],
            # gdalinfo keeps the statistics it computed in tif.aux.xml and would
            # only read them back on the next run: removed before every run.
            "info": [("`gdalinfo -stats`", ["gdalinfo", "-stats", tif], [tif + ".aux.xml"],
                      None if have("gdalinfo") else "gdalinfo not installed"),
                     ("GRASS `r.univar`", grass.argv("r.univar", "map=dem", "-g")
                      if grass.ok else None, [], g)],
            # What `grass --exec` costs before a module does anything.
            "grass start-up": [("GRASS `g.region -p`", grass.argv("g.region", "-p") if grass.ok else None, [], g)],
        }
        return table[name]

    commands = [("import", "`gridtool import` (asc)"), ("import tif", "`gridtool import` (GeoTIFF)"),
                ("hillshade", "`gridtool hillshade`"),
                ("focal", "`gridtool focal --stat mean --radius 1`"), ("calc", "`gridtool calc --expr 'A * 2 + 1'`"),
                ("convert", "`gridtool convert --storage rle`"), ("render", "`gridtool render` (PNG)"),
                ("info", "`gridtool info --stats`"), ("grass start-up", "-")]

    if args.only:
        wanted = [w.strip() for w in args.only.split(",")]
        commands = [c for c in commands if c[0] in wanted]
    results = []
    failures = []
    for name, title in commands:
        for mode in ("1", "default"):
            env = mode_env(mode)
            jobs = []  # (key, argv, outputs)
            for label, exe in binaries:
                argv, outs = grid_cmd(label, exe, name)
                if argv:
                    jobs.append((label, argv, outs))
            plist = peers(name, mode)
            for i, (ptitle, argv, outs, note) in enumerate(plist):
                if note is None:
                    jobs.append(("peer%d" % i, argv, outs))
            times = {k: [] for k, _, _ in jobs}
            cpus = {k: [] for k, _, _ in jobs}
            peaks = {k: [] for k, _, _ in jobs}
            step("timing %s, threads %s (%d runs)" % (name, mode, args.runs))
            try:
                for r in range(args.runs if jobs else 0):
                    # Rotate the order so that no side always runs first.
                    order = jobs[r % len(jobs):] + jobs[:r % len(jobs)]
                    for key, argv, outs in order:
                        remove(*outs)
                        ms, mib, cpu = run(argv, env)
                        times[key].append(ms)
                        cpus[key].append(cpu)
                        peaks[key].append(mib)
            except Failure as e:
                failures.append(str(e))

            def figures(key):
                return (median(times.get(key, [])), median(cpus.get(key, [])),
                        max(peaks.get(key, []), default=float("nan")))
            for i, (ptitle, _, _, note) in enumerate(plist):
                results.append((title, mode, figures("grid9"), figures("before"), ptitle, figures("peer%d" % i),
                                note))
            for _, _, outs in jobs:
                remove(*outs)

    print("\n### gridtool against GDAL, scipy and GRASS: %d x %d cells (%s), medians of %d runs\n" %
          (cols, rows, "float" if args.float else "integer", args.runs))
    warp = "-tr %g %g" % (args.tr, args.tr) if args.tr else "-ts %d %d -r bilinear" % (cols, rows)
    print("DEM: terra's elev.tif, `gdalwarp -t_srs EPSG:32631 %s`, exported as an ASCII grid (%s MiB); %d cores "
          "(nproc), load average %.1f at the start; whole commands, outputs removed before each run. Threads "
          "1: every side on one thread (GRIDTOOL_THREADS=1, GDAL_NUM_THREADS=1, NUM_THREADS=1, nprocs=1); "
          "default: gridtool's default, GDAL_NUM_THREADS=ALL_CPUS, NUM_THREADS=ALL_CPUS, nprocs=%d. CPU: "
          "user + system seconds.\n" % (warp, "%.0f" % (os.path.getsize(asc) / 2**20), os.cpu_count() or 0,
                                       os.getloadavg()[0], CORES))
    head = "| command | threads | grid9 ms | grid9 CPU s |"
    rule = "|---|---|---:|---:|"
    if args.before:
        head += " before ms | before CPU s | grid9 / before (wall) |"
        rule += "---:|---:|---:|"
    head += " peer | peer ms | peer CPU s | grid9 / peer (wall) | grid9 / peer (CPU) | grid9 peak MiB | peer peak MiB |"
    rule += "---|---:|---:|---:|---:|---:|---:|"
    print(head)
    print(rule)
    for title, mode, g, b, ptitle, p, note in results:
        line = "| %s | %s | %s | %s |" % (title, mode, fmt_ms(g[0]), fmt_s(g[1]))
        if args.before:
            line += " %s | %s | %s |" % (fmt_ms(b[0]), fmt_s(b[1]), fmt_ratio(g[0], b[0]))
        if note:
            line += " %s | n/a (%s) | n/a | n/a | n/a | %s | n/a |" % (ptitle, note, fmt_mib(g[2]))
        else:
            line += " %s | %s | %s | %s | %s | %s | %s |" % (ptitle, fmt_ms(p[0]), fmt_s(p[1]), fmt_ratio(g[0], p[0]),
                                                            fmt_ratio(g[1], p[1]), fmt_mib(g[2]), fmt_mib(p[2]))
        print(line)
    print("\nPeak MiB: the largest resident set of the runs (%s); gridtool's includes the touched pages of "
          "its mapped files. GRASS rows include `grass --exec` start-up (its own row)." %
          ("/usr/bin/time" if GNU_TIME else "wait4, counted from this script's own"))
    for label, _ in binaries:
        remove(shade_copy[label])
    grass.close()
    return failures


def scaling_mode(args, work):
    sides = (500, 1000, 2000) if args.quick else (1000, 4000, 16000)
    exe = args.gridtool
    rows_out = {}
    failures = []
    for side in sides:
        try:
            dem = make_dem(work, side, side, False, exe, with_tif=False)
        except Failure as e:
            failures.append(str(e))
            continue
        asc, grid = dem["asc"], dem["grid"]
        o = lambda n: os.path.join(work, "scale-%d-%s" % (side, n))  # noqa: E731
        shade = o("shade.grid9")
        shutil.copyfile(grid, shade)
        commands = [
            ("import", [exe, "import", asc, o("import.grid9")], [o("import.grid9")]),
            ("export", [exe, "export", grid, o("export.asc")], [o("export.asc")]),
            ("info --stats", [exe, "info", grid, "--stats"], []),
            ("convert --storage rle", [exe, "convert", grid, o("rle.grid9"), "--storage", "rle"], [o("rle.grid9")]),
            ("hillshade", [exe, "hillshade", shade], []),
            ("render", [exe, "render", grid, o("render.png")], [o("render.png")]),
            # Integer results: a plain grid of 16000² double cells would pass
            # the 2 GiB limit of a grid file.
            ("focal --stat mean --radius 1 --type int",
             [exe, "focal", grid, o("focal.grid9"), "--stat", "mean", "--type", "int"], [o("focal.grid9")]),
            ("calc --op sum (2 inputs)", [exe, "calc", o("calc.grid9"), "--op", "sum", grid, grid],
             [o("calc.grid9")]),
        ]
        step("scaling: %d x %d cells" % (side, side))
        for name, argv, outs in commands:
            times, peaks = [], []
            try:
                for _ in range(args.scaling_runs):
                    remove(*outs)
                    ms, mib, _ = run(argv)
                    times.append(ms)
                    peaks.append(mib)
            except Failure as e:
                failures.append(str(e))
            rows_out.setdefault(name, {})[side] = (median(times), max(peaks, default=float("nan")))
            remove(*outs)
        remove(shade)

    print("\n### How gridtool's cost grows (medians of %d runs, %d cores)\n" % (args.scaling_runs,
                                                                             os.cpu_count() or 0))
    print("Integer DEM (terra's elev.tif, reprojected and resampled to each size), about half the cells without a "
          "value. ns/cell = time / cells.\n")
    head = "| command |" + "".join(" %d² ms | ns/cell | peak MiB |" % s for s in sides)
    print(head)
    print("|---|" + "---:|---:|---:|" * len(sides))
    for name, by_side in rows_out.items():
        line = "| %s |" % name
        for s in sides:
            ms, mib = by_side.get(s, (float("nan"), float("nan")))
            ns = ms * 1e6 / (s * s) if ms == ms else float("nan")
            line += " %s | %s | %s |" % (fmt_ms(ms), "n/a" if ns != ns else "%.1f" % ns, fmt_mib(mib))
        print(line)
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("gridtool", help="the gridtool binary to time")
    p.add_argument("workdir", help="folder for the DEM and the outputs (made when missing)")
    p.add_argument("--before", help="a second gridtool binary, timed in the same rounds")
    p.add_argument("--runs", type=int, default=None, help="runs per figure, median (default 3; 1 with --quick)")
    p.add_argument("--scaling-runs", type=int, default=1, help="runs per figure of the scaling table (default 1)")
    p.add_argument("--mode", choices=("table", "scaling", "both"), default="table")
    p.add_argument("--quick", action="store_true",
                   help="a DEM of 1500 x 2000 cells, scaling on 500², 1000², 2000²")
    p.add_argument("--tr", type=float, default=None,
                   help="cells of this many metres (gdalwarp -tr, nearest neighbour) instead of 6000 x 8000")
    p.add_argument("--only", help="the table's rows for these commands alone, by name, comma-separated: import, "
                   "'import tif', hillshade, focal, calc, convert, render, info, 'grass start-up'")
    p.add_argument("--float", action="store_true", help="floating-point DEM (Float32 from gdalwarp) instead of "
                   "the integer metres of elev.tif")
    args = p.parse_args()
    if args.runs is None:
        args.runs = 1 if args.quick else 3
    args.runs = max(1, args.runs)
    args.scaling_runs = max(1, args.scaling_runs)
    for exe in [args.gridtool] + ([args.before] if args.before else []):
        if not os.access(exe, os.X_OK):
            print("gridtool_vs_gdal: %s is not an executable" % exe, file=sys.stderr)
            return 2
    args.gridtool = os.path.abspath(args.gridtool)
    if args.before:
        args.before = os.path.abspath(args.before)
    work = os.path.abspath(args.workdir)
    os.makedirs(work, exist_ok=True)
    global PEAK_FILE
    PEAK_FILE = os.path.join(work, "peak.txt")
    failures = []
    try:
        if args.mode in ("table", "both"):
            failures += table_mode(args, work)
        if args.mode in ("scaling", "both"):
            failures += scaling_mode(args, work)
    except Failure as e:
        failures.append(str(e))
    for f in failures:
        print("gridtool_vs_gdal: FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
