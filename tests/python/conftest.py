"""Fixtures of the Python module's tests: the built programs, a calibration
folder beside a copy of them, sample cubes written by lamina-sample, and
readers of what the programs write (PNG band images).

ctest runs these with the build's module on PYTHONPATH and the programs in
LAMINA_BIN, LAMINA_BATCH_BIN and LAMINA_SAMPLE_BIN; without those they are
looked for beside the module (a build folder).
"""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import png
import pytest

import lamina

BANDS = 352
FRAME = 64


def program(variable, name):
    path = os.environ.get(variable) or str(pathlib.Path(lamina.__file__).parent / name)
    if not os.access(path, os.X_OK):
        pytest.skip(f"no {name} program ({variable})")
    return path


@pytest.fixture(scope="session")
def bin_dir(tmp_path_factory):
    """lamina and lamina-batch copied into a folder with the sample
    calibration files in calib/ beside them, where they look for them."""
    folder = tmp_path_factory.mktemp("bin")
    for variable, name in (("LAMINA_BIN", "lamina"), ("LAMINA_BATCH_BIN", "lamina-batch"),
                           ("LAMINA_SAMPLE_BIN", "lamina-sample")):
        source = program(variable, name)
        try:
            os.link(source, folder / name)
        except OSError:
            shutil.copy2(source, folder / name)
    subprocess.run([str(folder / "lamina-sample"), "--calib", str(folder / "calib"),
                    str(folder / "calib-sample.qub")], check=True, stdout=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="session")
def calib(bin_dir):
    return str(bin_dir / "calib")


@pytest.fixture(autouse=True)
def no_calib_variable(monkeypatch):
    """Each test chooses its calibration folder itself."""
    monkeypatch.delenv("LAMINA_CALIB", raising=False)


@pytest.fixture(scope="session")
def cubes(bin_dir, tmp_path_factory):
    """make(name, *options): a cube written by lamina-sample with those
    options, made once per session."""
    folder = tmp_path_factory.mktemp("cubes")
    made = {}

    def make(name, *options):
        path = folder / name
        if name not in made:
            subprocess.run([str(bin_dir / "lamina-sample"), *options, str(path)], check=True,
                           stdout=subprocess.DEVNULL)
            made[name] = options
        assert made[name] == options, f"{name} made with other options"
        return str(path)

    return make


@pytest.fixture(scope="session")
def demo_cube(cubes):
    return cubes("sample.qub")


# The cube with every quality flag: NULL positions, a saturated one, the VIS
# channel off, negative IR counts, the core cut short.
FLAGGED_OPTIONS = ("--null-fraction", "0.2", "--saturated", "3,2", "--vis-off", "--negative-fraction", "0.1",
                   "--cut-core", "0.9")


@pytest.fixture(scope="session")
def flagged_cube(cubes):
    return cubes("flagged.qub", *FLAGGED_OPTIONS)


def run(command, **options):
    return subprocess.run([str(part) for part in command], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **options)


def band_images(folder, stem):
    """The 352 band images lamina wrote for `stem` into `folder`: uint16
    (352, 64, 64), row l of band b's image at [b, l]."""
    images = sorted(pathlib.Path(folder).glob(f"{stem} - [[]*[]] *.png"))
    assert len(images) == BANDS, f"{len(images)} band images of {stem} in {folder}"
    samples = np.empty((BANDS, FRAME, FRAME), np.uint16)
    for band, image in enumerate(images):
        width, height, rows, info = png.Reader(filename=str(image)).read()
        assert (width, height, info["bitdepth"], info["greyscale"]) == (FRAME, FRAME, 16, True)
        samples[band] = np.array(list(rows), np.uint16)
    return samples


def stored_samples(values):
    """What a band image stores of each value: min(65535, trunc(10 x v)),
    0 for a negative value and for NaN (the product taken in double)."""
    product = np.asarray(values, np.float64) * 10.0
    product = np.where(product > 65535.0, 65535.0, product)
    return np.where(product > 0.0, np.trunc(np.nan_to_num(product, nan=0.0)), 0.0).astype(np.uint16)


def swath_of(label):
    """Band images' (lines, samples) slices of the swath."""
    z, x = label["z_offset"] - 1, label["x_offset"] - 1
    return slice(z, z + label["swath_height"]), slice(x, x + label["swath_width"])


def same_values(a, b):
    """Bit for bit the same float32 values, NaN at the same places."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    if a.shape != b.shape:
        return False
    nan = np.isnan(a)
    return bool(np.array_equal(nan, np.isnan(b)) and np.array_equal(a[~nan].view(np.uint32),
                                                                      b[~nan].view(np.uint32)))
