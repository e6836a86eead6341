#!/usr/bin/python3
"""The xarray backend and Dask over an archive of sample cubes:

  - opening CUBES cubes lazily with xarray (the labels alone);
  - the masked mean spectrum of each cube on a LocalCluster of 2 worker
    processes (open_mfdataset(parallel=True) as docs/python.md shows it),
    against lamina.calibrate and numpy's nanmean in a loop;
  - converting the cubes with client.map(lamina.convert, ...) on that
    cluster, against lamina-batch -j 2.

    PYTHONPATH=build /usr/bin/python3 bench/xarray_bench.py [BUILD_DIR] [CUBES] [RUNS]

BUILD_DIR (default: build) holds lamina-sample and lamina-batch; CUBES
(default 40) full-frame cubes and their calibration files go into a
temporary folder. Each way runs RUNS times (default 3), the ways taking
turns, each conversion into a fresh folder; the medians are printed. Not a
test: it only measures (pin it: taskset -c 2,3).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import xarray as xr
from distributed import Client, LocalCluster

import lamina


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory(prefix="lamina-xarray-bench.") as work:
        measure(build, count, runs, work)


def measure(build, count, runs, work):
    calib = os.path.join(work, "calib")
    paths = []
    for i in range(count):
        path = os.path.join(work, "in", f"cube_{i:03d}.qub")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        options = ["--null-fraction", f"{i % 10 / 20}", "--target", ("TITAN", "RHEA", "DIONE")[i % 3],
                   "--start-time", f"2009-{100 + i:03d}T06:12:43.001Z"]
        subprocess.run([os.path.join(build, "lamina-sample"), *options] + (["--calib", calib] if i == 0 else [])
                       + [path], check=True, stdout=subprocess.DEVNULL)
        paths.append(path)
    shared = lamina.Calibration(calib)

    times = {}

    def note(name, seconds):
        times.setdefault(name, []).append(seconds)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        for run in range(runs):
            note("open lazily", timed(lambda: [xr.open_dataset(p, engine="lamina", calib=shared) for p in paths])[0])

            def cluster_means():
                stack = xr.open_mfdataset(paths, engine="lamina", parallel=True, combine="nested",
                                          concat_dim="cube", coords=["time", "target"], compat="override",
                                          calib=shared)
                return stack.value.mean(("line", "sample")).compute().values

            def numpy_means():
                return np.stack([np.nanmean(lamina.calibrate(p, calib=shared).values, axis=(1, 2)) for p in paths])

            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)  # bands without data
                seconds, on_cluster = timed(cluster_means)
                note("mean spectra, LocalCluster", seconds)
                seconds, in_loop = timed(numpy_means)
                note("mean spectra, lamina.calibrate + numpy", seconds)
            assert np.array_equal(on_cluster, in_loop, equal_nan=True)

            out = os.path.join(work, f"dask-{run}")
            on_workers = client.scatter(shared, broadcast=True)
            seconds, records = timed(lambda: client.gather(client.map(
                lamina.convert, paths, [out] * len(paths), calib=on_workers, threads=1, pure=False)))
            assert all(record["outcome"] == "converted" for record in records)
            note("convert, client.map(lamina.convert)", seconds)
            out = os.path.join(work, f"batch-{run}")
            seconds, _ = timed(lambda: subprocess.run(
                [os.path.join(build, "lamina-batch"), "-q", "-j", "2", "--calib", calib, "-o", out, *paths],
                check=True, stdout=subprocess.DEVNULL))
            note("convert, lamina-batch -j 2", seconds)
            subprocess.run(["rm", "-rf", os.path.join(work, f"dask-{run}"), out], check=True)

    print(f"{count} full-frame cubes, medians of {runs} runs, on {len(os.sched_getaffinity(0))} CPUs")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"{name:42s} {median:8.3f} s  {count / median:7.1f} cubes/s  (range {min(values):.3f} to "
              f"{max(values):.3f})")


if __name__ == "__main__":
    main()
