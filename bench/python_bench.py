#!/usr/bin/python3
"""lamina.calibrate on the demo cube, against the same work in numpy alone and
against reading lamina-batch's FITS file of it with astropy.

    PYTHONPATH=build /usr/bin/python3 bench/python_bench.py [BUILD_DIR] [RUNS]

BUILD_DIR (default: build) holds lamina-sample and lamina-batch, which write
the demo cube, its calibration files and its FITS file into a temporary
folder. Each way is timed RUNS times (default 30, after one run that is not
counted) in one process, the ways taking turns; the medians are printed,
with the numpy chain's largest difference from lamina's values. Not a test:
it only measures.

The numpy chain is written from docs/lamina.md ("What a sample means", the
calibration table) and the calibration files' layouts, for the demo cube's
modes only (NORMAL sampling, the IR background fitted, no VIS dark current):
the label read as text, the core with numpy.fromfile at the label's offsets,
each calibration file with numpy.fromfile at its offset.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import lamina

BANDS, VIS = 352, 96
CALIB_FILES = {  # name: (byte offset, bands)
    "vis_flatfield.qub": (23040, VIS),
    "ir_flatfield.qub": (40960, BANDS),
    "vis_perf.qub": (23552, BANDS),
    "ir_perf.qub": (23040, BANDS),
    "solar.qub": (27136, BANDS),
}


def label_of(path):
    """The label's keywords as texts, up to END."""
    values = {}
    with open(path, "rb") as cube:
        for raw in cube:
            line = raw.decode("latin-1").strip()
            if line == "END":
                break
            if "=" in line:
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    return values


def numbers(text):
    return [float(item) for item in re.findall(r"-?[0-9.]+", text)]


def numpy_calibrate(path, calib, scale=1.0):
    """The demo cube's chain in numpy: (352, lines, samples) float32, NaN
    where the core holds the label's null or a saturation value."""
    label = label_of(path)
    w, _, h = (int(n) for n in numbers(label["CORE_ITEMS"]))
    suffix_samples, suffix_bands, _ = (int(n) for n in numbers(label["SUFFIX_ITEMS"]))
    exposure_ir, exposure_vis = numbers(label["EXPOSURE_DURATION"])
    x, z = int(label["X_OFFSET"]) - 1, int(label["Z_OFFSET"]) - 1
    row = 2 * w + 4 * suffix_samples
    line = BANDS * row + 4 * suffix_samples * (w + 1) * suffix_bands
    core = np.fromfile(path, np.uint8, count=h * line, offset=(int(label["^QUBE"]) - 1) * 512)
    rows = core.reshape(h, line)[:, :BANDS * row].reshape(h, BANDS, row)
    counts = rows[:, :, :2 * w].copy().view(">i2").astype(np.int32)  # (lines, bands, samples)
    background = rows[:, :, 2 * w + 2:2 * w + 4].copy().view(">u2")[:, :, 0].astype(np.float64)

    values = np.maximum(counts, 0).astype(np.float64)
    values[:, VIS:, :] += background[:, VIS:, None]
    values = values.astype(np.float32)

    # IR background: per band, a straight line fitted along the lines to the
    # recorded values within 4 sigma of their mean, + 0.5; the measurement
    # where the line falls below 0.92 of it.
    measured = background[:, VIS:]
    lines = np.arange(h, dtype=np.float64)[:, None]
    mean = measured.mean(axis=0).astype(np.float32).astype(np.float64)
    sigma = np.sqrt(((measured - mean) ** 2).sum(axis=0) / (h - 1))
    inside = np.abs(measured - mean) <= 4 * sigma
    count = inside.sum(axis=0)
    mean_line = (lines * inside).sum(axis=0) / count
    t = (lines - mean_line) * inside
    slope = (t * measured).sum(axis=0) / (t * t).sum(axis=0)
    intercept = ((measured * inside).sum(axis=0) - slope * (lines * inside).sum(axis=0)) / count
    fit = lines * slope + intercept + 0.5
    fit = np.where(fit / measured < 0.92, measured, fit).astype(np.float32)
    ir = values[:, VIS:, :].astype(np.float64) - fit[:, :, None]
    values[:, VIS:, :] = np.maximum(ir, 0.0).astype(np.float32)

    def block(name):
        offset, bands = CALIB_FILES[name]
        data = np.fromfile(os.path.join(calib, name), "<f4", count=bands * 64 * 64, offset=offset)
        # (bands, lines, samples) -> the swath as (lines, bands, samples)
        return data.reshape(bands, 64, 64)[:, z:z + h, x:x + w].transpose(1, 0, 2).astype(np.float64)

    vis = values[:, :VIS, :].astype(np.float64) * block("vis_flatfield.qub")
    vis = vis.astype(np.float32).astype(np.float64)
    vis = (block("vis_perf.qub")[:, :VIS, :] / exposure_vis * vis * scale * float(np.float32(1e-7)))
    ir = values[:, VIS:, :].astype(np.float64) / block("ir_flatfield.qub")[:, VIS:, :]
    ir = ir.astype(np.float32).astype(np.float64)
    ir = ir / block("ir_perf.qub")[:, VIS:, :] / ((1.0 / scale) * exposure_ir)
    values = np.concatenate([vis.astype(np.float32), ir.astype(np.float32)], axis=1).astype(np.float64)
    values = (values / (block("solar.qub") * float(np.float32(1e-12)))).astype(np.float32)

    special = [int(label.get(key, default)) for key, default in (
        ("CORE_NULL", -8192), ("CORE_LOW_REPR_SATURATION", -32767), ("CORE_LOW_INSTR_SATURATION", -32766),
        ("CORE_HIGH_REPR_SATURATION", -32764), ("CORE_HIGH_INSTR_SATURATION", -32765))]
    values[np.isin(counts, special)] = np.nan
    return np.ascontiguousarray(values.transpose(1, 0, 2))


def medians_ms(ways, runs):
    """Each way's median time in milliseconds. The ways take turns, run after
    run, so that a change in the machine's load falls on all of them alike."""
    for _, work in ways:
        work()
    times = [[] for _ in ways]
    for _ in range(runs):
        for (_, work), spent in zip(ways, times):
            start = time.perf_counter()
            work()
            spent.append(time.perf_counter() - start)
    return [(name, statistics.median(spent) * 1000.0) for (name, _), spent in zip(ways, times)]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    from astropy.io import fits

    with tempfile.TemporaryDirectory() as folder:
        cube = os.path.join(folder, "sample.qub")
        calib = os.path.join(folder, "calib")
        subprocess.run([os.path.join(build, "lamina-sample"), "--calib", calib, cube], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(build, "lamina-batch"), "-q", "--fits", "--calib", calib, "-o", folder, cube],
                       check=True, stdout=subprocess.DEVNULL)
        fits_file = os.path.join(folder, "sample.fits")

        shared = lamina.Calibration(calib)  # files read once, on first use
        ours = lamina.calibrate(cube, calib=calib).values
        theirs = numpy_calibrate(cube, calib)
        both = ~np.isnan(ours)
        assert np.array_equal(both, ~np.isnan(theirs)), "the numpy chain puts NaN elsewhere"
        difference = np.max(np.abs(theirs[both] - ours[both]) / np.maximum(np.abs(ours[both]), 1e-3))
        equal = np.mean(theirs[both] == ours[both])

        timings = medians_ms([
            ("lamina.calibrate(cube)", lambda: lamina.calibrate(cube, calib=calib)),
            ("lamina.calibrate(cube, threads=1)", lambda: lamina.calibrate(cube, calib=calib, threads=1)),
            ("lamina.calibrate(cube, calib=shared Calibration)", lambda: lamina.calibrate(cube, calib=shared)),
            ("numpy alone: label, core, calibration files, chain", lambda: numpy_calibrate(cube, calib)),
            ("astropy: fits.getdata(FITS file, memmap=False)", lambda: fits.getdata(fits_file, memmap=False)),
            ("astropy: the same, as native float32",
             lambda: fits.getdata(fits_file, memmap=False).astype(np.float32)),
            ("lamina.read(cube)", lambda: lamina.read(cube)),
        ], runs)
    base = timings[0][1]
    print(f"Demo cube, {runs} runs each, medians (Python {sys.version.split()[0]}, numpy {np.__version__}, "
          f"{os.cpu_count()} cores):")
    print(f"{'':52} {'ms':>8} {'x lamina':>9}")
    for name, ms in timings:
        print(f"{name:52} {ms:8.1f} {ms / base:9.2f}")
    print(f"numpy chain vs lamina: largest relative difference {difference:.1e}, {equal:.1%} of values equal")
    numpy_ms, astropy_ms = timings[3][1], timings[4][1]
    print(f"goal: at least 5x faster than numpy: {numpy_ms / base:.1f}x "
          f"({'met' if numpy_ms >= 5 * base else 'NOT met'})")
    print(f"goal: at least as fast as astropy reading the FITS file: {astropy_ms / base:.2f}x "
          f"({'met' if astropy_ms >= base else 'NOT met'})")


if __name__ == "__main__":
    main()
