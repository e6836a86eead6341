"""The xarray backend (lamina_xarray, engine "lamina"): the dataset of a cube
against lamina.calibrate, its coordinates and CF attributes, that opening
reads no core and that the values are calibrated once, pickles, and
open_mfdataset on a Dask cluster of worker processes."""

import contextlib
import os
import pickle
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import lamina
from conftest import BANDS, same_values

xr = pytest.importorskip("xarray", reason="no xarray (Debian's python3-xarray)")
import lamina_xarray  # noqa: E402  (after the skip: it imports xarray)

# Cubes the dataset must describe: the whole frame; a small swath at an
# offset with an identity; the VIS channel off; negative IR counts; and a
# core cut short (NaN and QUALITY_MISSING where it ends).
CASES = {
    "frame": (),
    "swath": ("--width", "16", "--height", "4", "--x-offset", "20", "--z-offset", "30", "--target", "Titan",
              "--observation-id", "OBS_1", "--start-time", "2009-120T06:12:43.001Z"),
    "vis-off": ("--vis-off", "--null-fraction", "0.2"),
    "negative": ("--negative-fraction", "0.2", "--saturated", "3,2"),
    "cut": ("--width", "9", "--height", "7", "--cut-core", "0.6"),
    "one-centre": (),  # the label's BAND_BIN_CENTER closed after its first value
}


@contextlib.contextmanager
def chain_warnings(case):
    """The cut cube's calibration warns of its short core; the others warn of nothing."""
    if case == "cut":
        with pytest.warns(lamina.LaminaWarning, match="ends inside its core"):
            yield
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            yield


def cube(cubes, case):
    path = cubes(f"xr-{case}.qub", *CASES[case])
    if case == "one-centre":
        data = open(path, "rb").read()
        open(path, "wb").write(data.replace(b"BAND_BIN_CENTER = (0.35054,", b"BAND_BIN_CENTER = (0.35054)", 1))
    return path


@pytest.mark.parametrize("case", sorted(CASES))
def test_dataset_is_the_calibrated_cube(calib, cubes, case):
    path = cube(cubes, case)
    label = lamina.read_label(path)
    with chain_warnings(case):
        expected = lamina.calibrate(path, calib=calib)
    for engine in ("lamina", None):  # None: xarray guesses it from the name
        ds = xr.open_dataset(path, engine=engine, calib=calib)
        h, w = label["swath_height"], label["swath_width"]
        assert ds.value.dims == ds.quality.dims == ("band", "line", "sample")
        assert ds.value.shape == (BANDS, h, w)
        assert ds.value.dtype == np.float32 and ds.quality.dtype == np.uint8
        with chain_warnings(case):
            assert same_values(ds.value.values, expected.values)
        assert np.array_equal(ds.quality.values, expected.quality)

        # Coordinates: frame positions from 1, the label's band centres when
        # it lists all 352 (the sample cubes' last one differs from the
        # table's), else the table's.
        assert np.array_equal(ds.band, np.arange(BANDS))
        assert np.array_equal(ds.line, np.arange(label["z_offset"], label["z_offset"] + h))
        assert np.array_equal(ds.sample, np.arange(label["x_offset"], label["x_offset"] + w))
        if case == "one-centre":
            assert expected.label_wavelengths is None
            assert np.array_equal(ds.wavelength.values, lamina.WAVELENGTHS)
        else:
            assert np.array_equal(ds.wavelength.values, expected.label_wavelengths)
            assert ds.wavelength.values[351] != lamina.WAVELENGTHS[351]
        assert np.array_equal(ds.wavelength_table.values, lamina.WAVELENGTHS)
        assert ds.wavelength.attrs["units"] == ds.wavelength_table.attrs["units"] == "um"
        assert list(ds.channel.values) == ["VIS"] * 96 + ["IR"] * 256
        assert ds.wavelength.dims == ds.channel.dims == ("band",)

        # CF: the quality flags, the value's ancillary variable, no invented units.
        assert ds.value.attrs["ancillary_variables"] == "quality" and "units" not in ds.value.attrs
        assert list(ds.quality.attrs["flag_values"]) == [0, 1, 2, 4, 8, 16]
        assert ds.quality.attrs["flag_meanings"].split() == [
            "valid", "clipped", "null", "low_saturation", "high_saturation", "missing"]
        assert ds.quality.attrs["flag_values"].dtype == np.uint8

        # Attributes netCDF keeps: the label's values, the calibration.
        for value in ds.attrs.values():
            assert isinstance(value, (str, int, float, np.ndarray)), value
        assert ds.attrs["swath_width"] == w and ds.attrs["x_offset"] == label["x_offset"]
        assert ds.attrs["lamina_version"] == lamina.__version__
        assert ds.attrs["calibration_folder"] == calib and ds.attrs["calibration_until"] == "solar"
        if case == "vis-off":
            assert "exposure_vis" not in ds.attrs and ds.attrs["raw_exposure_vis"] == -999

    if case == "swath":
        assert ds.time.values == np.datetime64("2009-04-30T06:12:43.001", "ns")
        assert ds.target.values == "Titan" and ds.observation_id.values == "OBS_1"
        assert ds.attrs["target_name"] == "Titan"
        # Selecting IR bands by wavelength.
        ir = ds.sel(band=ds.channel == "IR").swap_dims(band="wavelength")
        nearest = ir.sel(wavelength=2.0, method="nearest")
        assert nearest.band == int(np.argmin(np.abs(np.where(np.arange(BANDS) >= 96,
                                                             expected.label_wavelengths, np.inf) - 2.0)))
    else:
        assert "time" not in ds.coords and "target" not in ds.coords


def test_the_netcdf_file_of_a_dataset_reads_back(calib, cubes, tmp_path):
    pytest.importorskip("scipy", reason="no scipy (netCDF 3 writer)")
    ds = xr.open_dataset(cube(cubes, "swath"), engine="lamina", calib=calib)
    ds.to_netcdf(tmp_path / "cube.nc", engine="scipy")
    with xr.open_dataset(tmp_path / "cube.nc", engine="scipy") as again:
        assert same_values(again.value.values, ds.value.values)
        assert np.array_equal(again.quality.values, ds.quality.values)
        assert again.attrs == ds.attrs


@pytest.mark.parametrize("until", lamina.STAGES)
def test_until_gives_the_chain_after_each_stage(calib, cubes, until):
    path = cubes("xr-hires.qub", "--vis-dark", "--sampling-vis", "HI-RES", "--sampling-ir", "HI-RES",
                 "--width", "12", "--height", "5", "--x-offset", "17", "--z-offset", "5")
    ds = xr.open_dataset(path, engine="lamina", calib=calib, until=until)
    assert ds.attrs["calibration_until"] == until
    assert same_values(ds.value.values, lamina.calibrate(path, calib=calib, until=until).values)


@pytest.mark.parametrize("missing", [None, "solar.qub", "ir_perf.qub"])
def test_stages_are_those_of_the_record(calib, cubes, tmp_path, missing):
    """stage_outcome, stage_file and stage_sha256 as lamina.convert's record
    gives them, a stage whose file is missing too."""
    folder = tmp_path / "calib"
    shutil.copytree(calib, folder)
    if missing:
        (folder / missing).unlink()
    path = cube(cubes, "swath")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", lamina.LaminaWarning)
        record = lamina.convert(path, tmp_path / "out", calib=str(folder))
        ds = xr.open_dataset(path, engine="lamina", calib=str(folder)).load()
    assert list(ds.stage.values) == list(lamina.STAGES) == [stage["stage"] for stage in record["stages"]]
    assert list(ds.stage_outcome.values) == [stage["outcome"] for stage in record["stages"]]
    assert list(ds.stage_file.values) == [(stage["file"] or {}).get("path", "") for stage in record["stages"]]
    assert list(ds.stage_sha256.values) == [(stage["file"] or {}).get("sha256") or "" for stage in record["stages"]]
    assert ("file not opened" in list(ds.stage_outcome.values)) == (missing is not None)


def test_options_and_dropped_variables(calib, cubes):
    path = cube(cubes, "swath")
    ds = xr.open_dataset(path, engine="lamina", calib=lamina.Calibration(calib), scale=2.5,
                         drop_variables=["quality", "stage_file", "wavelength_table", "time"])
    assert set(ds.data_vars) == {"value", "stage_outcome", "stage_sha256"}
    assert "wavelength_table" not in ds.coords and "time" not in ds.coords
    assert ds.attrs["calibration_scale"] == 2.5
    assert same_values(ds.value.values, lamina.calibrate(path, calib=calib, scale=2.5).values)
    for options, words in (({"until": "solr"}, "until"), ({"scale": 0.0}, "scale"),
                           ({"scale": float("nan")}, "scale")):
        with pytest.raises(ValueError, match=words):
            xr.open_dataset(path, engine="lamina", calib=calib, **options)
    with pytest.raises(FileNotFoundError):
        xr.open_dataset(path, engine="lamina", calib=os.path.join(calib, "none"))


def test_opening_reads_the_label_alone_and_values_calibrate_once(calib, cubes, tmp_path, monkeypatch):
    calls = []
    calibrate = lamina.calibrate

    def counted(*args, **options):
        calls.append(args[0])
        return calibrate(*args, **options)

    monkeypatch.setattr(lamina, "calibrate", counted)
    # A cube whose core is cut away opens; its values are those of a core
    # that holds nothing.
    no_core = cubes("xr-no-core.qub", "--width", "3", "--height", "2", "--cut-core", "0")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds = xr.open_dataset(no_core, engine="lamina", calib=calib)
    assert calls == []
    with pytest.warns(lamina.LaminaWarning, match="ends inside its core"):
        assert np.isnan(ds.value.values).all()
    assert (ds.quality.values == lamina.QUALITY_MISSING).all()
    assert list(ds.stage_outcome.values)[-1] == "ran"
    assert len(calls) == 1  # value, quality and the stages share one calibration

    # A cube written again between two openings: the second gives its new
    # values; one written again with another swath after it was opened
    # fails at the first access, naming it, rather than give values that do
    # not fit the coordinates.
    rewritten = tmp_path / "rewritten.qub"
    shutil.copy(cube(cubes, "frame"), rewritten)
    before = xr.open_dataset(rewritten, engine="lamina", calib=calib).value.values
    shutil.copy(cube(cubes, "vis-off"), rewritten)
    after = xr.open_dataset(rewritten, engine="lamina", calib=calib)
    assert same_values(after.value.values, lamina.calibrate(str(rewritten), calib=calib).values)
    assert not same_values(after.value.values, before)
    opened = xr.open_dataset(rewritten, engine="lamina", calib=calib)
    shutil.copy(cube(cubes, "swath"), rewritten)
    with pytest.raises(ValueError, match="rewritten.qub: the cube changed after it was opened"):
        opened.value.values

    # A cube removed after it was opened: the first access fails, naming it.
    moved = tmp_path / "moved.qub"
    shutil.copy(cube(cubes, "swath"), moved)
    ds = xr.open_dataset(moved, engine="lamina", calib=calib)
    quality = ds.quality  # a lazy selection too
    moved.unlink()
    with pytest.raises(FileNotFoundError, match="moved.qub"):
        quality.isel(band=100).values


def test_pickled_datasets_round_trip(calib, cubes):
    path = cube(cubes, "swath")
    expected = lamina.calibrate(path, calib=calib)
    unloaded = xr.open_dataset(path, engine="lamina", calib=calib)
    again = pickle.loads(pickle.dumps(unloaded))
    assert same_values(again.value.values, expected.values)
    assert np.array_equal(again.quality.values, expected.quality)
    loaded = xr.open_dataset(path, engine="lamina", calib=calib).load()
    assert pickle.loads(pickle.dumps(loaded)).identical(loaded)
    assert again.identical(loaded)
    # A Calibration's pickled copies share its identity, by which a worker
    # keeps the files it read for the next cube.
    shared = lamina.Calibration(calib)
    assert pickle.loads(pickle.dumps(shared)).identity == shared.identity != lamina.Calibration(calib).identity


@pytest.fixture(scope="module")
def dask_client():
    """A cluster of two worker processes on this machine, with time enough
    to start on a busy one; closed after the module's tests."""
    distributed = pytest.importorskip("distributed", reason="no dask.distributed (python3-distributed)")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  death_timeout=300, timeout=300) as cluster:
        with distributed.Client(cluster, timeout=300) as client:
            yield client


def test_open_mfdataset_on_worker_processes(dask_client, calib, cubes):
    paths = [cubes(f"xr-stack-{i}.qub", "--null-fraction", f"0.{i}", "--negative-fraction", "0.1")
             for i in range(5)]
    shared = lamina.Calibration(calib)
    stack = xr.open_mfdataset(paths, engine="lamina", parallel=True, combine="nested", concat_dim="cube",
                              calib=shared)
    assert stack.value.dims == ("cube", "band", "line", "sample") and stack.value.shape == (5, BANDS, 64, 64)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the mean of bands without data
        means = stack.value.mean(("line", "sample")).compute()
        for at, path in enumerate(paths):
            expected = np.nanmean(lamina.calibrate(path, calib=shared).values, axis=(1, 2))
            assert same_values(means.values[at], expected), path


def test_the_module_functions_run_on_worker_processes(dask_client, calib, cubes, tmp_path):
    """The Dask recipe: client.map(lamina.convert, ...) sends the module's
    functions to the workers by name."""
    paths = [cube(cubes, case) for case in ("frame", "swath")]
    assert pickle.loads(pickle.dumps(lamina.convert)) is lamina.convert
    assert dask_client.submit(lamina.read_label, paths[1]).result() == lamina.read_label(paths[1])
    records = dask_client.gather(dask_client.map(lamina.convert, paths, [str(tmp_path)] * 2,
                                                 calib=lamina.Calibration(calib), threads=1, pure=False))
    assert [record["outcome"] for record in records] == ["converted"] * 2
    assert len(list(tmp_path.glob("xr-swath - [[]*[]] *.png"))) == BANDS


@pytest.fixture(scope="module")
def archive_folder(cubes, tmp_path_factory):
    """sample.qub and archive/: three cubes of TITAN and one of RHEA."""
    folder = tmp_path_factory.mktemp("archive")
    shutil.copy(cube(cubes, "frame"), folder / "sample.qub")
    (folder / "archive").mkdir()
    for i, (target, day) in enumerate((("TITAN", 130), ("RHEA", 120), ("TITAN", 110), ("TITAN", 125))):
        path = cubes(f"xr-archive-{i}.qub", "--target", target, "--start-time", f"2009-{day}T01:00:00Z",
                     "--null-fraction", "0.1")
        shutil.copy(path, folder / "archive" / f"cube_{i}.qub")
    return folder


@pytest.mark.parametrize("block", ["xarray example", "dask recipe"])
def test_the_documents_examples_run(calib, archive_folder, tmp_path, block):
    from test_example import document_block
    pytest.importorskip("dask", reason="no Dask (python3-dask), which open_mfdataset needs")
    if block == "dask recipe":
        pytest.importorskip("distributed", reason="no dask.distributed (python3-distributed)")
    script = tmp_path / "example.py"
    script.write_text(document_block("docs/python.md", block))
    environment = dict(os.environ, LAMINA_CALIB=calib, PYTHONPATH=os.path.dirname(lamina.__file__))
    done = subprocess.run([sys.executable, str(script)], env=environment, cwd=archive_folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    if block == "xarray example":
        assert re.fullmatch(r"band \d+ at 2\.\d{4} um: mean [0-9.]+", lines[0]), lines[0]
        times = [line.split()[0] for line in lines if line.startswith("2009-")]
        assert times == ["2009-04-20", "2009-05-05", "2009-05-10"], done.stdout  # TITAN's, in order
    else:
        assert lines == ["4 of 4 converted", "{'cube': 4, 'band': 352}"], done.stdout
        assert len(list((archive_folder / "images").glob("cube_0 - [[]*[]] *.png"))) == BANDS
