"""lamina.calibrate: the values of lamina's band images and of lamina-batch's
FITS product, the quality flags' NaN, the stages and the warnings of a
calibration folder that lacks files, and where calib=None looks."""

import contextlib
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from astropy.io import fits

import lamina
from conftest import BANDS, FLAGGED_OPTIONS, band_images, run, same_values, stored_samples, swath_of

# Cubes whose chains differ: the demo cube; every stage active, HI-RES
# windows on a small swath at an offset; no IR background; and the cube
# with every quality flag.
CASES = {
    "demo": (),
    "hires-swath": ("--vis-dark", "--sampling-vis", "HI-RES", "--sampling-ir", "HI-RES", "--width", "32",
                    "--height", "20", "--x-offset", "17", "--z-offset", "5"),
    "zero-sub": ("--background-ir", "ZERO_SUB", "--exposure-ir", "40", "--width", "7", "--height", "64"),
    "flagged": FLAGGED_OPTIONS,
}


@pytest.mark.parametrize("scale", [1.0, 2.5])
@pytest.mark.parametrize("case", sorted(CASES))
def test_values_are_those_of_the_band_images(bin_dir, calib, cubes, tmp_path, case, scale):
    path = cubes(f"{case}.qub", *CASES[case])
    run([bin_dir / "lamina", path, scale, tmp_path])
    images = band_images(tmp_path, case)
    with warnings_of(case):
        cube = lamina.calibrate(path, calib=calib, scale=scale)
    h, w = cube.label["swath_height"], cube.label["swath_width"]
    assert cube.values.shape == (BANDS, h, w) and cube.values.dtype == np.float32
    lines, samples = swath_of(cube.label)
    swath = images[:, lines, samples]
    measured = ~np.isnan(cube.values)
    assert np.array_equal(stored_samples(cube.values)[measured], swath[measured])
    # NaN exactly where the core held no measurement.
    assert np.array_equal(~measured, (cube.quality & lamina.QUALITY_NO_DATA) != 0)
    # Outside the swath the images hold nothing.
    outside = np.ones(images.shape[1:], bool)
    outside[lines, samples] = False
    assert not images[:, outside].any()


@contextlib.contextmanager
def no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


def warnings_of(case):
    """The flagged cube's core is cut short: a warning; the others give none."""
    return pytest.warns(lamina.LaminaWarning, match="ends inside its core") if case == "flagged" else no_warning()


@pytest.mark.parametrize("case", ["demo", "hires-swath", "flagged"])
def test_values_are_those_of_the_fits_file(bin_dir, calib, cubes, tmp_path, case):
    astropy_fits = pytest.importorskip("astropy.io.fits")
    path = cubes(f"{case}.qub", *CASES[case])
    # A cube with problems makes lamina-batch end with status 1.
    subprocess.run([str(bin_dir / "lamina-batch"), "-q", "--fits", "--calib", calib, "-o", str(tmp_path), path],
                   check=case != "flagged", stdout=subprocess.PIPE)
    with warnings_of(case):
        cube = lamina.calibrate(path, calib=calib, threads=1)
    with astropy_fits.open(tmp_path / f"{case}.fits") as fits:
        data = fits[0].data
        h, w = cube.values.shape[1:]
        if data.shape != cube.values.shape:
            # The earlier layout: the whole 64 x 64 frame, NaN outside the swath.
            assert data.shape == (BANDS, 64, 64)
            data = data[(slice(None), *swath_of(cube.label))]
        assert same_values(data, cube.values)
        if "QUALITY" in fits:
            assert np.array_equal(fits["QUALITY"].data, cube.quality)


def test_result_fields(calib, demo_cube, cubes):
    cube = lamina.calibrate(demo_cube, calib=calib)
    assert cube.path == demo_cube
    assert cube.wavelengths.dtype == np.float32 and cube.wavelengths.shape == (BANDS,)
    assert cube.wavelengths[0] == np.float32(0.35054) and cube.wavelengths[96] == np.float32(0.88421)
    assert cube.label_wavelengths.shape == (BANDS,)
    assert cube.label_wavelengths[351] == np.float32(5.1225)  # the label's, where the table keeps 5.10800
    assert [stage["stage"] for stage in cube.stages] == [
        "vis_dark", "ir_background", "vis_flatfield", "ir_flatfield", "vis_responsivity", "ir_responsivity",
        "solar"]
    assert [stage["outcome"] for stage in cube.stages] == ["not needed"] + ["ran"] * 6
    assert cube.stages[6]["file"] == os.path.join(calib, "solar.qub")
    assert cube.stages[1]["file"] is None
    assert cube.messages == []
    assert np.array_equal(cube.quality, lamina.read(demo_cube).quality)
    assert not cube.values.flags.writeable
    # A Cube from read() is calibrated from its file.
    assert same_values(lamina.calibrate(lamina.read(demo_cube), calib=calib).values, cube.values)


def test_a_shared_calibration_gives_the_same_values(calib, cubes, tmp_path):
    shared = lamina.Calibration(calib)
    assert shared.folder == calib
    for case in ("demo", "hires-swath"):
        path = cubes(f"{case}.qub", *CASES[case])
        alone = lamina.calibrate(path, calib=calib)
        for _ in range(2):
            again = lamina.calibrate(path, calib=shared)
            assert same_values(again.values, alone.values) and again.stages == alone.stages
    # Its files were read on first use: they stay as they were read.
    copy = tmp_path / "calib"
    shutil.copytree(calib, copy)
    held = lamina.Calibration(copy)
    before = lamina.calibrate(cubes("demo.qub"), calib=held).values
    (copy / "solar.qub").unlink()
    assert same_values(lamina.calibrate(cubes("demo.qub"), calib=held).values, before)
    with pytest.raises(FileNotFoundError):
        lamina.Calibration(tmp_path / "none")


def test_threads_do_not_change_the_values(calib, cubes):
    path = cubes("hires-swath.qub", *CASES["hires-swath"])
    one = lamina.calibrate(path, calib=calib, threads=1).values
    for threads in (0, 2, 7):
        assert same_values(lamina.calibrate(path, calib=calib, threads=threads).values, one)


def test_missing_calibration_files_are_warnings(calib, demo_cube, tmp_path):
    partial = tmp_path / "calib"
    shutil.copytree(calib, partial)
    (partial / "solar.qub").unlink()
    (partial / "ir_perf.qub").write_bytes((partial / "ir_perf.qub").read_bytes()[:30000])
    with pytest.warns(lamina.LaminaWarning) as caught:
        cube = lamina.calibrate(demo_cube, calib=partial)
    texts = [str(warning.message) for warning in caught]
    assert any("solar.qub" in text and text.startswith("ERROR opening") for text in texts)
    assert any("ir_perf.qub" in text for text in texts)
    assert caught[0].filename == __file__  # it points at the caller
    assert cube.messages == texts
    outcomes = {stage["stage"]: stage["outcome"] for stage in cube.stages}
    assert outcomes["solar"] == "file not opened" and outcomes["ir_responsivity"] == "file too short"
    assert outcomes["vis_responsivity"] == "ran"
    # The stages that did not run left the values as they were.
    full = lamina.calibrate(demo_cube, calib=calib)
    assert not same_values(cube.values, full.values)


# ---- Where calib=None looks: LAMINA_CALIB, calib beside the module, the
# installed <prefix>/share/lamina/calib; each in a fresh interpreter with a
# copy of the module in that layout.

def calib_folder_in(module_dir, environment=None):
    env = {key: value for key, value in os.environ.items() if key != "LAMINA_CALIB"}
    env["PYTHONPATH"] = str(module_dir)
    env.update(environment or {})
    script = textwrap.dedent("""
        import lamina
        try:
            print(lamina.calib_folder())
        except FileNotFoundError as error:
            print("FileNotFoundError", error.errno, error.filename)
    """)
    done = subprocess.run([sys.executable, "-c", script], env=env, cwd="/", check=True, stdout=subprocess.PIPE,
                          text=True)
    return done.stdout.strip()


@pytest.fixture
def module_copy(tmp_path):
    def place(folder):
        folder = tmp_path / folder
        folder.mkdir(parents=True)
        shutil.copy2(lamina.__file__, folder)
        return folder
    return place


def test_calib_beside_the_module(module_copy, calib):
    folder = module_copy("build")
    # Neither there nor where an installed module would find it (three
    # folders above the module's: <prefix>/lib/python3/dist-packages).
    assert calib_folder_in(folder) == f"FileNotFoundError 2 {folder.parents[2]}/share/lamina/calib"
    (folder / "calib").mkdir()
    assert calib_folder_in(folder) == f"{folder}/calib"


@pytest.mark.parametrize("python_dir", ["lib/python3/dist-packages", "lib/python3.11/dist-packages"])
def test_calib_in_the_installed_layout(module_copy, tmp_path, python_dir):
    folder = module_copy(f"prefix/{python_dir}")
    (tmp_path / "prefix/share/lamina/calib").mkdir(parents=True)
    assert calib_folder_in(folder) == f"{tmp_path}/prefix/share/lamina/calib"
    # A link to the module finds the calibration folder of the module's own place.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / pathlib.Path(lamina.__file__).name).symlink_to(folder / pathlib.Path(lamina.__file__).name)
    assert calib_folder_in(elsewhere) == f"{tmp_path}/prefix/share/lamina/calib"


def test_calib_from_the_environment(module_copy, tmp_path, calib, demo_cube, monkeypatch):
    folder = module_copy("build")
    (folder / "calib").mkdir()
    assert calib_folder_in(folder, {"LAMINA_CALIB": calib}) == calib
    assert calib_folder_in(folder, {"LAMINA_CALIB": ""}) == f"{folder}/calib"  # empty: not set
    monkeypatch.setenv("LAMINA_CALIB", calib)
    assert same_values(lamina.calibrate(demo_cube).values, lamina.calibrate(demo_cube, calib=calib).values)
    monkeypatch.setenv("LAMINA_CALIB", str(tmp_path / "none"))
    with pytest.raises(FileNotFoundError, match="LAMINA_CALIB") as raised:
        lamina.calibrate(demo_cube)
    assert raised.value.filename == str(tmp_path / "none")


def test_until_gives_the_chains_own_intermediate_values(demo_cube, calib, tmp_path):
    """Does calibrate(until=...) give the values after that stage, the same
    as the FITS file of lamina-batch --until, and name the stages not reached?"""
    whole = lamina.calibrate(demo_cube, calib=calib)
    assert same_values(lamina.calibrate(demo_cube, calib=calib, until="solar").values, whole.values)
    early = lamina.calibrate(demo_cube, calib=calib, until="ir_responsivity")
    assert not same_values(early.values, whole.values)
    assert [stage["outcome"] for stage in early.stages][-1] == "not reached"
    record = lamina.convert(demo_cube, tmp_path, calib=calib, fits=True, until="ir_responsivity")
    assert record["settings"]["until"] == "ir_responsivity"
    with fits.open(tmp_path / "sample.fits") as hdus:
        assert same_values(hdus[0].data, early.values)
    with pytest.raises(ValueError, match="until must be a stage of the chain"):
        lamina.calibrate(demo_cube, calib=calib, until="responsivity")


def test_module_table_and_calibration_for_workers(calib):
    """Is the built-in table at module level, read-only, and does a
    Calibration pickle by its folder?"""
    assert lamina.WAVELENGTHS.shape == (BANDS,) and lamina.WAVELENGTHS.dtype == np.float32
    assert lamina.WAVELENGTHS[96] == np.float32(0.88421) and not lamina.WAVELENGTHS.flags.writeable
    shared = lamina.Calibration(calib)
    again = pickle.loads(pickle.dumps(shared))
    assert isinstance(again, lamina.Calibration) and again.folder == shared.folder
