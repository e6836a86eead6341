"""Python threads: the interpreter lock is let go while a cube is read,
calibrated or written, and threads side by side give the values of one."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import lamina
from conftest import same_values
from test_calibrate import CASES


@pytest.fixture
def long_switch_interval():
    """The interpreter hands its lock to another thread only when the
    holder lets it go: no forced switch within the test."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(before)


@pytest.mark.parametrize("name", ["read", "calibrate", "convert"])
def test_the_lock_is_let_go(long_switch_interval, calib, demo_cube, tmp_path, name):
    call = {
        "read": lambda: lamina.read(demo_cube),
        "calibrate": lambda: lamina.calibrate(demo_cube, calib=calib, threads=1),
        "convert": lambda: lamina.convert(demo_cube, tmp_path, calib=calib, threads=1),
    }[name]
    started = threading.Event()
    done = []

    def work():
        started.set()
        done.append(call())

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    # This thread runs again only once the worker lets the lock go: inside
    # the call, when the call lets it go, else after the call.
    finished_first = len(done)
    worker.join()
    assert finished_first == 0, f"lamina.{name} kept the interpreter lock"
    assert len(done) == 1


def test_threads_give_the_values_of_one(calib, cubes):
    paths = [cubes(f"{case}.qub", *options) for case, options in sorted(CASES.items()) if case != "flagged"]
    jobs = [(path, scale) for path in paths for scale in (1.0, 3.0)] * 3
    alone = {(path, scale): lamina.calibrate(path, calib=calib, scale=scale, threads=1).values
             for path, scale in set(jobs)}
    shared = lamina.Calibration(calib)
    for files in (calib, shared):
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda job: lamina.calibrate(job[0], calib=files, scale=job[1]).values, jobs))
        for job, values in zip(jobs, results):
            assert same_values(values, alone[job]), (job, files)


def test_threads_convert_side_by_side(calib, cubes, tmp_path):
    """Cubes converted on threads sharing one Calibration: the records and
    the band images of one at a time."""
    paths = [cubes(f"{case}.qub", *options) for case, options in sorted(CASES.items()) if case != "flagged"]
    shared = lamina.Calibration(calib)
    with ThreadPoolExecutor(max_workers=3) as pool:
        records = list(pool.map(lambda path: lamina.convert(path, tmp_path / "threads", calib=shared), paths))
    for path, record in zip(paths, records):
        alone = lamina.convert(path, tmp_path / "alone", calib=calib)
        # The same files, each with its own stamp.
        unstamped = [[dict(entry, stamp=None) for entry in r["products"]["images"]] for r in (record, alone)]
        assert unstamped[0] == unstamped[1]
        assert record["stages"] == alone["stages"] and record["bands"] == alone["bands"]
