"""Ctrl-C: SIGINT during a call ends it with KeyboardInterrupt, leaving no
half-written product. Each case runs in a process of its own, which the
test interrupts; the time allowed it only tells a call that went on to its
end (a huge cube's digest takes minutes) from one that stopped."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import lamina

pytestmark = pytest.mark.skipif(os.name != "posix", reason="SIGINT sent to a process is POSIX")

# A call that stopped has long ended by then; one that went on has not.
ALLOWED = 60


def interrupted(script, *arguments, started):
    """Runs `script` with `arguments` in a process of its own, sends it SIGINT
    once `started()` holds, and gives its output lines."""
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, arguments)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        while not started():
            assert child.poll() is None, child.stderr.read()
            time.sleep(0.02)
        child.send_signal(signal.SIGINT)
        out, errors = child.communicate(timeout=ALLOWED)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, errors
    return out.splitlines()


def products_in(folder):
    """The files in `folder` but the cubes' lock files, by name."""
    folder = pathlib.Path(folder)
    if not folder.is_dir():
        return {}
    return {path.name: path.read_bytes() for path in folder.iterdir() if path.name != ".lamina_locks"}


CONVERT = """
    import sys, lamina
    try:
        print("ready", flush=True)
        lamina.convert(sys.argv[1], sys.argv[2], calib=sys.argv[3], fits=True, preview=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    else:
        print("converted")
"""


@pytest.fixture
def huge_cube(demo_cube, tmp_path):
    """A copy of the demo cube, made 64 GiB long (sparse) by the caller, and
    taken away after the test."""
    cube = tmp_path / "huge.qub"
    shutil.copy(demo_cube, cube)
    yield cube
    cube.unlink()


@pytest.mark.parametrize("earlier", [False, True], ids=["first conversion", "converted before"])
def test_convert_of_a_huge_cube(calib, huge_cube, tmp_path, earlier):
    """SIGINT while the cube's file is read for its digest (64 GiB, the
    label's core at its start): the cube is not started. Its folder is left
    as it was: empty, or the whole earlier conversion, record and products,
    untouched."""
    cube = huge_cube
    out = tmp_path / "out"
    if earlier:
        lamina.convert(cube, out, calib=calib, fits=True, preview=True)
    before = products_in(out)
    os.truncate(cube, 64 << 30)
    # The cube's lock file appears as the call takes the lock, just before
    # it reads the cube (the earlier conversion's is taken away, which no
    # run holds).
    lock = out / ".lamina_locks" / "huge.json.lock"
    if lock.exists():
        lock.unlink()
    lines = interrupted(CONVERT, cube, out, calib, started=lock.exists)
    assert lines == ["KeyboardInterrupt"]
    assert products_in(out) == before


CALIBRATE = """
    import sys, lamina, numpy as np
    first = lamina.calibrate(sys.argv[1], calib=sys.argv[2]).values
    try:
        print("ready", flush=True)
        while True:
            lamina.calibrate(sys.argv[1], calib=sys.argv[2])
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    # Nothing of the stop is left over for the next call.
    again = lamina.calibrate(sys.argv[1], calib=sys.argv[2]).values
    print("same" if np.array_equal(first, again, equal_nan=True) else "different")
"""


def test_calibrate(calib, demo_cube):
    lines = interrupted(CALIBRATE, demo_cube, calib, started=lambda: True)
    assert lines == ["KeyboardInterrupt", "same"]


# A handler that does not raise stops nothing: each call converts its cube.
# Converting on a thread of its own while the main thread waits, a call is
# not interrupted either: Python runs the handlers on its main thread, where
# KeyboardInterrupt ends the wait.
CONVERT_ON = """
    import signal, sys, threading, lamina
    cube, out, calib, where = sys.argv[1:]
    handled = threading.Event()
    done = threading.Event()  # join() interrupted once may not wait again
    outcomes = []

    def convert():
        while not handled.is_set():
            outcomes.append(lamina.convert(cube, out, calib=calib, overwrite=True)["outcome"])
        outcomes.append(lamina.convert(cube, out, calib=calib, overwrite=True)["outcome"])
        done.set()

    if where == "main thread":
        signal.signal(signal.SIGINT, lambda number, frame: handled.set())
        print("ready", flush=True)
        convert()
    else:
        threading.Thread(target=convert).start()
        try:
            print("ready", flush=True)
            done.wait()
        except KeyboardInterrupt:
            handled.set()
            done.wait()
    print(handled.is_set(), set(outcomes))
"""


@pytest.mark.parametrize("where", ["main thread", "another thread"])
def test_conversions_that_go_on(calib, demo_cube, tmp_path, where):
    lines = interrupted(CONVERT_ON, demo_cube, tmp_path / "out", calib, where, started=lambda: True)
    assert lines == ["True {'converted'}"]
