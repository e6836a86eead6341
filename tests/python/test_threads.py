"""Python threads: the interpreter lock is let go while a cube is read,
calibrated or written, and threads side by side give the values of one."""

import os
import subprocess
import sys
import textwrap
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


def test_first_calls_on_threads_at_once(demo_cube):
    """A process's first calls, on eight threads at the same moment: none
    waits for ever for another (numpy's functions, looked up on the first
    array made, are looked up on import). In a process of its own, whose
    first arrays these are; the time allowed only tells a hang."""
    script = textwrap.dedent(f"""
        import threading, lamina
        barrier = threading.Barrier(8)
        def work():
            barrier.wait()
            lamina.read({demo_cube!r})
        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300)
    assert done.stdout.strip() == "ok", done.stderr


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


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no affinity masks on this system")
@pytest.mark.parametrize("name", ["calibrate", "convert"])
def test_every_core_is_one_the_thread_may_use(calib, demo_cube, tmp_path, name):
    """threads=0 on a thread held to one processor (os.sched_setaffinity(0)
    sets the calling thread's mask) starts no helper threads, as threads=1.
    While the call runs with the interpreter lock let go, this thread looks
    at the process's threads over and over: a helper started would be seen
    (one per core of the machine, each living through a calibration stage)."""
    call = {
        "calibrate": lambda: lamina.calibrate(demo_cube, calib=calib, threads=0),
        "convert": lambda: lamina.convert(demo_cube, tmp_path, calib=calib, overwrite=True, threads=0),
    }[name]
    mask = os.sched_getaffinity(0)
    processor = min(mask)
    before = []
    running = threading.Event()
    failure = []

    def work():
        try:
            os.sched_setaffinity(0, {processor})
            before.append(len(os.listdir("/proc/self/task")))
            running.set()
            for _ in range(3):
                call()
        except BaseException as error:  # seen by the test's thread
            failure.append(error)
        finally:
            running.set()

    worker = threading.Thread(target=work)
    worker.start()
    running.wait()
    most = 0
    while worker.is_alive():
        most = max(most, len(os.listdir("/proc/self/task")))
    worker.join()
    assert not failure, failure
    assert os.sched_getaffinity(0) == mask  # the worker's mask was its own
    assert most <= before[0], f"{most - before[0]} helper threads on one processor"
