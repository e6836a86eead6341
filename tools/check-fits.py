#!/usr/bin/python3
"""A reader's check of lamina-batch's FITS files.

Converts a few sample cubes with `lamina-batch --fits` and opens each FITS
file with astropy: the primary image holds 352 bands of 64 x 64 float32
values; inside the swath every stored sample of the band images equals
min(65535, trunc(10 x value)) of the FITS value (0 for negatives and NaN);
outside it the FITS file holds NaN; the BANDS table names the band images.

    tools/check-fits.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import png
from astropy.io import fits

CUBES = {  # name: lamina-sample options
    "full": [],
    "narrow": ["--width", "16", "--height", "4", "--x-offset", "25", "--z-offset", "30"],
    "hires": ["--sampling-vis", "HI-RES", "--sampling-ir", "HI-RES", "--vis-dark",
              "--width", "32", "--height", "20", "--x-offset", "17", "--z-offset", "9"],
}


def stored_samples(values):
    """The band image samples lamina writes for float32 values."""
    product = values.astype(np.float64) * 10.0
    product = np.where(product > 65535.0, 65535.0, product)
    product = np.where(np.isnan(product) | (product <= 0.0), 0.0, product)
    return np.trunc(product).astype(np.int64)


def png_samples(path):
    width, height, rows, info = png.Reader(filename=path).read()
    if (width, height, info["bitdepth"], info["greyscale"]) != (64, 64, 16, True):
        raise ValueError(f"{path}: not a 64 x 64 16-bit greyscale image")
    return np.array([list(row) for row in rows], dtype=np.int64)


def check_cube(folder, name):
    problems = []
    with fits.open(os.path.join(folder, "out", name + ".fits")) as hdus:
        cube = hdus[0].data
        header = hdus[0].header
        if cube.shape != (352, 64, 64) or cube.dtype.kind != "f" or cube.dtype.itemsize != 4:
            return [f"{name}: primary image is {cube.shape} {cube.dtype}"]
        x0, z0 = header["XOFFSET"] - 1, header["ZOFFSET"] - 1
        width, height = header["SWATHW"], header["SWATHH"]
        inside = np.zeros((64, 64), dtype=bool)
        inside[z0:z0 + height, x0:x0 + width] = True
        files = list(hdus["BANDS"].data["FILE"])
        bands = list(hdus["BANDS"].data["BAND"])
        if bands != list(range(352)):
            problems.append(f"{name}: BANDS rows are not bands 0 to 351")
        for band in range(352):
            image = os.path.join(folder, "out", files[band])
            if not os.path.isfile(image):
                problems.append(f"{name}: BANDS names {files[band]}, which does not exist")
                continue
            stored = png_samples(image)
            expected = stored_samples(cube[band])
            if not np.array_equal(stored[inside], expected[inside]):
                problems.append(f"{name}: band {band} differs from its image inside the swath")
            if not np.all(np.isnan(cube[band][~inside])):
                problems.append(f"{name}: band {band} holds values outside the swath")
    return problems


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    with tempfile.TemporaryDirectory(prefix="lamina-fits-check-") as folder:
        os.mkdir(os.path.join(folder, "cubes"))
        for name, options in CUBES.items():
            cube = os.path.join(folder, "cubes", name + ".qub")
            subprocess.run([os.path.join(build, "lamina-sample"), *options, "--calib",
                            os.path.join(folder, "calib"), cube], check=True)
        subprocess.run([os.path.join(build, "lamina-batch"), "-q", "--fits", "--calib",
                        os.path.join(folder, "calib"), "-o", os.path.join(folder, "out"),
                        os.path.join(folder, "cubes")], check=True, stdout=subprocess.DEVNULL)
        problems = []
        for name in CUBES:
            problems += check_cube(folder, name)
    for problem in problems:
        print("check-fits:", problem)
    if problems:
        return 1
    print(f"check-fits: the FITS files of {len(CUBES)} cubes match their band images")
    return 0


if __name__ == "__main__":
    sys.exit(main())
