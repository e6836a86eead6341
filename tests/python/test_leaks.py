"""No leak: 1,000 calls leave the process's peak memory where it was after
the first ones, and no Python object behind."""

import gc
import resource
import tracemalloc

import pytest

import lamina

PEAK_GROWTH_KIB = 16 * 1024  # a leaked result would be 1.4 to 5.8 MiB a call
PYTHON_GROWTH_BYTES = 64 * 1024


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def measure(call, warmup, count):
    for _ in range(warmup):
        call()
    gc.collect()
    tracemalloc.start()
    before_python = tracemalloc.get_traced_memory()[0]
    before_peak = peak_kib()
    for _ in range(count):
        call()
    gc.collect()
    python_growth = tracemalloc.get_traced_memory()[0] - before_python
    tracemalloc.stop()
    return peak_kib() - before_peak, python_growth


def test_read_and_calibrate(calib, cubes):
    path = cubes("small.qub", "--width", "8", "--height", "8")
    shared = lamina.Calibration(calib)
    calls = [lambda: lamina.read(path).counts.sum(),
             lambda: lamina.calibrate(path, calib=calib, threads=1).values.sum(),
             lambda: lamina.calibrate(path, calib=shared).values.sum()]
    state = {"next": 0}

    def call():
        state["next"] += 1
        return calls[state["next"] % len(calls)]()

    peak, python = measure(call, 50, 1000)
    assert peak < PEAK_GROWTH_KIB, f"peak memory grew by {peak} KiB"
    assert python < PYTHON_GROWTH_BYTES, f"Python objects grew by {python} bytes"


def test_failures(calib, tmp_path):
    broken = tmp_path / "broken.qub"
    broken.write_bytes(b"PDS_VERSION_ID = PDS3\r\nEND\r\n")

    def call():
        for path in (tmp_path / "missing.qub", broken):
            try:
                lamina.calibrate(path, calib=calib)
            except (OSError, ValueError):
                pass

    peak, python = measure(call, 50, 500)
    assert peak < PEAK_GROWTH_KIB and python < PYTHON_GROWTH_BYTES, (peak, python)


def test_convert(calib, cubes, tmp_path):
    path = cubes("small.qub", "--width", "8", "--height", "8")
    peak, python = measure(lambda: lamina.convert(path, tmp_path, calib=calib, fits=True, threads=1), 5, 60)
    assert peak < PEAK_GROWTH_KIB and python < PYTHON_GROWTH_BYTES, (peak, python)


@pytest.mark.parametrize("keep", ["counts", "quality"])
def test_an_array_outlives_its_result(demo_cube, keep):
    arrays = [getattr(lamina.read(demo_cube), keep) for _ in range(20)]
    total = sum(int(array.sum()) for array in arrays)
    del arrays
    gc.collect()
    peak, _ = measure(lambda: getattr(lamina.read(demo_cube), keep).sum(), 5, 200)
    assert peak < PEAK_GROWTH_KIB and total >= 0
