"""lamina.convert: lamina-batch's products of one cube and its record."""

import json
import os
import pathlib
import warnings

import pytest

import lamina
from conftest import BANDS, run


def files_of(folder):
    """The products in a folder, without the record, and without what
    lamina-batch keeps for its runs there (hidden files)."""
    return {path.name: path.read_bytes() for path in pathlib.Path(folder).iterdir()
            if path.suffix != ".json" and not path.name.startswith(".")}


def without_run_facts(record):
    """A record without what differs from run to run: the date, the folder,
    the files' stamps and the FITS file's digest (its header holds the
    date)."""
    record = dict(record)
    record.pop("date")
    record["cube"] = dict(record["cube"], absolute_path=None)
    unstamped = {key: files and [dict(entry, stamp=None) for entry in files]
                 for key, files in record["products"].items()}
    if unstamped["fits"]:
        unstamped["fits"] = [dict(entry, sha256=None) for entry in unstamped["fits"]]
    record["products"] = unstamped
    return record


@pytest.mark.parametrize("options, arguments", [
    ([], {}),
    (["--fits", "--preview", "--compression", "libpng"], {"fits": True, "preview": True, "compression": "libpng"}),
    (["--preview", "--rgb", "2.2,1.6,1.25", "--compression", "12", "-s", "2"],
     {"preview": True, "rgb": (2.2, 1.6, 1.25), "compression": 12, "scale": 2.0}),
])
def test_products_are_lamina_batchs(bin_dir, calib, demo_cube, tmp_path, options, arguments):
    run([bin_dir / "lamina-batch", "-q", "--calib", calib, *options, "-o", tmp_path / "batch", demo_cube])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        record = lamina.convert(demo_cube, tmp_path / "python", calib=calib, **arguments)
    batch = files_of(tmp_path / "batch")
    python = files_of(tmp_path / "python")
    assert sorted(batch) == sorted(python)
    assert sum(name.endswith("].png") or "] " in name for name in python) == BANDS
    for name, content in batch.items():
        if name.endswith(".fits"):  # the FITS header holds its date
            assert len(python[name]) == len(content)
        else:
            assert python[name] == content, name
    assert record == json.loads((tmp_path / "python" / "sample.json").read_text())
    batch_record = json.loads((tmp_path / "batch" / "sample.json").read_text())
    assert without_run_facts(record) == without_run_facts(batch_record)
    assert record["outcome"] == "converted" and record["program"] == "lamina-batch"


def test_beside_the_cube(calib, demo_cube, tmp_path):
    cube = tmp_path / "beside.qub"
    cube.write_bytes(pathlib.Path(demo_cube).read_bytes())
    record = lamina.convert(str(cube), None, calib=calib)
    assert (tmp_path / "beside.json").is_file()
    assert record["products"]["images"][0]["path"] == "beside - [000] 0.35054.png"


def test_skip_existing_returns_the_verified_record(calib, demo_cube, tmp_path):
    first = lamina.convert(demo_cube, tmp_path, calib=calib)
    image = tmp_path / "sample - [000] 0.35054.png"
    written = image.stat().st_mtime_ns
    assert lamina.convert(demo_cube, tmp_path, calib=calib, skip_existing=True) == first
    assert image.stat().st_mtime_ns == written
    image.write_bytes(b"changed")
    again = lamina.convert(demo_cube, tmp_path, calib=calib, skip_existing=True)
    assert again["date"] >= first["date"] and image.read_bytes() != b"changed"


def test_a_file_of_the_users_is_not_replaced(calib, demo_cube, tmp_path):
    mine = tmp_path / "sample - [000] 0.35054.png"
    mine.write_bytes(b"mine")
    with pytest.raises(FileExistsError) as raised:
        lamina.convert(demo_cube, tmp_path, calib=calib)
    assert raised.value.filename == str(mine)
    assert "overwrite=True" in str(raised.value)
    assert raised.value.record["outcome"] == "failed"
    assert mine.read_bytes() == b"mine"
    # Nothing left but the user's file, the record, and the cube's lock file.
    assert sorted(path.name for path in tmp_path.iterdir()) == [".lamina_locks", mine.name, "sample.json"]
    assert [path.name for path in (tmp_path / ".lamina_locks").iterdir()] == ["sample.json.lock"]
    record = lamina.convert(demo_cube, tmp_path, calib=calib, overwrite=True)
    assert record["outcome"] == "converted" and mine.read_bytes() != b"mine"


def test_failed_cube_leaves_its_record(calib, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        lamina.convert(tmp_path / "gone.qub", tmp_path / "out", calib=calib)
    record = raised.value.record
    assert record["outcome"] == "failed" and "No such file or directory" in record["messages"][-1]
    assert json.loads((tmp_path / "out" / "gone.json").read_text()) == record


def test_unwritable_product_is_an_os_error(calib, demo_cube, tmp_path):
    (tmp_path / "sample.fits").mkdir()  # a folder where the FITS file goes
    with pytest.raises(IsADirectoryError) as raised:
        lamina.convert(demo_cube, tmp_path, calib=calib, fits=True)
    assert raised.value.filename == str(tmp_path / "sample.fits")
    assert "FITS file" in str(raised.value)


def test_problems_are_warnings(calib, cubes, tmp_path):
    cut = cubes("cut.qub", "--cut-core", "0.5")
    with pytest.warns(lamina.LaminaWarning, match="ends inside its core"):
        record = lamina.convert(cut, tmp_path, calib=calib)
    assert record["outcome"] == "with problems"
    assert os.path.isfile(tmp_path / "cut - [351] 5.10800.png")
