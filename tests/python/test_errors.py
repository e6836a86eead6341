"""The exceptions of read, calibrate and convert: the system's errors as
OSError subclasses with errno and file name, a refused label as LabelError
(a ValueError), bad arguments as ValueError."""

import errno
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import lamina

CALLS = {
    "read": lambda path, calib, out: lamina.read(path),
    "calibrate": lambda path, calib, out: lamina.calibrate(path, calib=calib),
    "convert": lambda path, calib, out: lamina.convert(path, out, calib=calib),
}


@pytest.fixture(params=sorted(CALLS))
def call(request, calib, tmp_path):
    function = CALLS[request.param]
    return lambda path: function(path, calib, tmp_path / "out")


def test_missing_cube(call, tmp_path):
    path = tmp_path / "missing.qub"
    with pytest.raises(FileNotFoundError) as raised:
        call(path)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(path)
    assert "No such file or directory" in str(raised.value)


def test_folder_as_cube(call, tmp_path):
    folder = tmp_path / "folder.qub"
    folder.mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        call(folder)
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(folder)


def test_named_pipe_is_not_opened(call, tmp_path):
    pipe = tmp_path / "pipe.qub"
    os.mkfifo(pipe)
    with pytest.raises(lamina.NotRegularFileError) as raised:
        call(pipe)  # would wait for ever if it were opened
    assert isinstance(raised.value, OSError) and raised.value.errno is None
    assert raised.value.filename == str(pipe)
    assert str(raised.value) == f"cannot read: a named pipe, not a regular file: {str(pipe)!r}"


def test_refused_label(call, tmp_path, demo_cube):
    broken = tmp_path / "broken.qub"
    data = pathlib.Path(demo_cube).read_bytes()
    broken.write_bytes(data.replace(b"SAMPLING_MODE_ID", b"SAMPLING_MODE_XX", 1))
    with pytest.raises(lamina.LabelError) as raised:
        call(broken)
    assert isinstance(raised.value, ValueError)
    assert raised.value.filename == str(broken)
    assert "SAMPLING_MODE_ID" in raised.value.reason
    assert str(broken) in str(raised.value) and raised.value.reason in str(raised.value)


def test_file_name_bytes_round_trip(call, tmp_path):
    path = os.fsencode(str(tmp_path)) + b"/caf\xe9.qub"  # not UTF-8
    with pytest.raises(FileNotFoundError) as raised:
        call(path)
    assert os.fsencode(raised.value.filename) == path


def test_unreadable_cube_as_another_user(demo_cube, calib):
    """PermissionError, in a process that runs as nobody (root reads any file)."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run a process as another user")
    module_dir = os.path.dirname(lamina.__file__)
    if not all(os.stat(folder).st_mode & 0o005 == 0o005 for folder in [module_dir, *pathlib.Path(module_dir).parents]):
        pytest.skip("the module's folder is not open to other users")
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)  # open to nobody: only the cube is not
        shutil.copytree(calib, os.path.join(folder, "calib"))
        cube = os.path.join(folder, "cube.qub")
        shutil.copyfile(demo_cube, cube)
        os.chmod(cube, 0)
        os.mkdir(os.path.join(folder, "out"))
        os.chmod(os.path.join(folder, "out"), 0o777)
        script = textwrap.dedent(f"""
            import errno, lamina
            for call in (lamina.read, lambda path: lamina.calibrate(path, calib={folder!r} + "/calib"),
                         lambda path: lamina.convert(path, {folder!r} + "/out", calib={folder!r} + "/calib")):
                try:
                    call({cube!r})
                except PermissionError as error:
                    assert error.errno == errno.EACCES and error.filename == {cube!r}, error
                else:
                    raise SystemExit("no PermissionError")
            print("ok")
        """)
        done = subprocess.run([sys.executable, "-c", script], env={"PYTHONPATH": module_dir}, cwd="/",
                              user=65534, group=65534, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.stdout.strip() == "ok", done.stderr


def test_calibration_folder_missing(demo_cube, tmp_path):
    for call in (lambda folder: lamina.calibrate(demo_cube, calib=folder),
                 lambda folder: lamina.convert(demo_cube, tmp_path / "out", calib=folder)):
        with pytest.raises(FileNotFoundError) as raised:
            call(tmp_path / "none")
        assert raised.value.filename == str(tmp_path / "none")
        assert "calibration folder" in str(raised.value)
        with pytest.raises(NotADirectoryError):
            call(demo_cube)
    assert not (tmp_path / "out").exists()


# Integers beyond any C++ type's range are refused as those beyond the
# argument's range, with its name, in a line of bounded length (an int of
# 5000 digits has no repr).
@pytest.mark.parametrize("arguments, words", [
    ({"scale": 0.0}, "scale"),
    ({"scale": -1.0}, "scale"),
    ({"scale": float("nan")}, "scale"),
    ({"scale": 1e39}, "scale"),
    ({"scale": 10**400}, "scale"),
    ({"scale": -10**400}, "scale"),
    ({"threads": -1}, "threads"),
    ({"threads": 5000}, "threads"),
    ({"threads": 2**31}, "threads"),
    ({"threads": 2**63}, "threads"),
    ({"threads": 2**64 + 1}, "threads"),
    ({"threads": 2**70}, "threads"),
    ({"threads": -2**70}, "threads"),
    ({"threads": 10**5000}, "threads"),
])
def test_bad_arguments(demo_cube, calib, tmp_path, arguments, words):
    with pytest.raises(ValueError, match=words) as raised:
        lamina.calibrate(demo_cube, calib=calib, **arguments)
    assert "\n" not in str(raised.value) and len(str(raised.value)) < 200
    with pytest.raises(ValueError, match=words):
        lamina.convert(demo_cube, tmp_path, calib=calib, **arguments)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("arguments, words", [
    ({"compression": 0}, "compression"),
    ({"compression": 13}, "compression"),
    ({"compression": "best"}, "compression"),
    ({"compression": True}, "compression"),
    ({"rgb": (0.7, 0.5)}, "rgb"),
    ({"rgb": (0.7, 0.5, -1)}, "rgb"),
    ({"rgb": "0.7,0.5,0.4"}, "rgb"),
    ({"compression": 2**63}, "compression"),
    ({"compression": 2**70}, "compression"),
    ({"compression": -2**70}, "compression"),
    ({"rgb": (10**400, 0.5, 0.4)}, "rgb"),
    ({"rgb": (0.7, None, 0.4)}, "rgb"),
    ({"rgb": (0.7, 0.5, "blue")}, "rgb"),
])
def test_bad_convert_arguments(demo_cube, calib, tmp_path, arguments, words):
    with pytest.raises(ValueError, match=words):
        lamina.convert(demo_cube, tmp_path, calib=calib, **arguments)
    assert list(tmp_path.iterdir()) == []


# A NUL in a path would end the name early for the system (c.qub\0x reads
# c.qub, o\0/../../x writes into o): refused as open() refuses it, before
# anything is read or written. Each call runs in a scratch folder that it
# must leave empty.
NUL_CALLS = {
    "read str": lambda cube, calib: lamina.read(f"{cube}\0x"),
    "read bytes": lambda cube, calib: lamina.read(os.fsencode(cube) + b"\0x"),
    "read PathLike": lambda cube, calib: lamina.read(pathlib.Path(f"{cube}\0x")),
    "calibrate path": lambda cube, calib: lamina.calibrate(f"{cube}\0x", calib=calib),
    "calibrate calib": lambda cube, calib: lamina.calibrate(cube, calib=f"{calib}\0x"),
    "calibrate calib bytes": lambda cube, calib: lamina.calibrate(cube, calib=os.fsencode(calib) + b"\0"),
    "convert path": lambda cube, calib: lamina.convert(f"{cube}\0x", "out", calib=calib),
    "convert output_dir": lambda cube, calib: lamina.convert(cube, "o\0/../../x", calib=calib),
    "convert output_dir bytes": lambda cube, calib: lamina.convert(cube, b"o\0x", calib=calib),
    "convert calib": lambda cube, calib: lamina.convert(cube, "out", calib=f"{calib}\0x"),
    "Calibration": lambda cube, calib: lamina.Calibration(f"{calib}\0x"),
}


@pytest.mark.parametrize("name", sorted(NUL_CALLS))
def test_embedded_null_byte(demo_cube, calib, tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match="embedded null byte"):
        NUL_CALLS[name](demo_cube, calib)
    assert list(tmp_path.iterdir()) == []
