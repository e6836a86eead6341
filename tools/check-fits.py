#!/usr/bin/python3
"""A reader's check of lamina-batch's FITS files.

Converts a few sample cubes with `lamina-batch --fits`, among them one with
every quality flag and the label's identity keywords and one with its VIS
channel switched off, and reads each FITS file as a reader would:

- fitsverify finds 0 warnings and 0 errors (CHECKSUM and DATASUM included);
- astropy's checksum=True verifies every unit without a warning;
- astropy reads the primary image (the swath's samples x lines x 352 bands,
  float32) and the QUALITY image of the same shape (unsigned bytes, stored
  tile-compressed);
- astropy's WCS of either image, given the file for its WCS-TAB table, maps
  array columns and rows to frame samples and lines from 1 (XOFFSET,
  ZOFFSET) and each band to its wavelength in the table;
- NaN stands exactly where QUALITY holds a no-data flag (2, 4, 8 or 16);
- at every other position of the swath the band image's stored sample
  equals min(65535, trunc(10 x value)) of the FITS value (0 for negatives);
- the identity cube has DATE-OBS, OBJECT and OBS_ID; a cube whose label
  has no identity has none of them; no file has BUNIT; the cube with its
  VIS channel off has no EXPVIS;
- the BANDS table names the band images.

    tools/check-fits.py BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import png
from astropy.io import fits
from astropy.wcs import WCS

CUBES = {  # name: lamina-sample options
    "full": [],
    "narrow": ["--width", "16", "--height", "4", "--x-offset", "25", "--z-offset", "30"],
    "hires": ["--sampling-vis", "HI-RES", "--sampling-ir", "HI-RES", "--vis-dark",
              "--width", "32", "--height", "20", "--x-offset", "17", "--z-offset", "9"],
    # Every quality flag: negative counts (1), NULL (2), low and high
    # saturation (4, 8), a core cut short (16).
    "flagged": ["--identity", "--null-fraction", "0.05", "--saturated", "3,2",
                "--negative-fraction", "0.1", "--cut-core", "0.8",
                "--width", "24", "--height", "10", "--x-offset", "30", "--z-offset", "50"],
    "vis-off": ["--identity", "--vis-off", "--saturated", "1,1",
                "--width", "5", "--height", "3", "--x-offset", "60", "--z-offset", "2"],
}
IDENTITY = ("DATE-OBS", "OBJECT", "OBS_ID")
NO_DATA = 2 | 4 | 8 | 16
ALL_FLAGS = {1, 2, 4, 8, 16}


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


def fitsverify_problems(path):
    """fitsverify's count of warnings and errors, as its summary gives them."""
    result = subprocess.run(["fitsverify", path], capture_output=True, text=True)
    summary = re.search(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)", result.stdout)
    if summary is None:
        return [f"fitsverify gave no summary: {result.stdout[-400:]}{result.stderr[-400:]}"]
    warnings_found, errors = int(summary.group(1)), int(summary.group(2))
    if warnings_found or errors:
        details = [line for line in result.stdout.splitlines() if "***" in line]
        return [f"fitsverify: {warnings_found} warnings, {errors} errors: {details[:6]}"]
    return []


def checksum_problems(path):
    """astropy's verification of every unit's CHECKSUM and DATASUM, which warns of a wrong one."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fits.open(path, checksum=True) as hdus:
            for hdu in hdus:
                hdu.data  # a compressed image's table is verified as it is read
    return [f"astropy: {warning.message}" for warning in caught if "checksum" in str(warning.message).lower()]


def wcs_problems(hdus, unit, x0, z0, width, height):
    """The unit's WCS against frame positions and the wavelength table."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # astropy's notes, such as MJD-OBS derived from DATE-OBS
        wcs = WCS(hdus[unit].header, fobj=hdus)
    problems = []
    table = np.asarray(hdus["WCS-TAB"].data["COORDS"][0], dtype=np.float64).ravel()
    if table.shape != (352,):
        return [f"{unit}: WCS-TAB COORDS holds {table.shape} values"]
    bands = np.arange(352)
    samples, lines, wavelengths = wcs.pixel_to_world_values(bands % width, bands % height, bands)
    if not np.array_equal(wavelengths, table):
        worst = int(np.argmax(np.abs(wavelengths - table)))
        problems.append(f"{unit}: WCS gives band {worst} {wavelengths[worst]} um, the table {table[worst]}")
    if str(wcs.wcs.cunit[2]) != "um":
        problems.append(f"{unit}: spectral unit {wcs.wcs.cunit[2]}")
    if not (np.array_equal(samples, x0 + 1 + bands % width) and np.array_equal(lines, z0 + 1 + bands % height)):
        problems.append(f"{unit}: WCS does not give frame samples and lines from 1")
    return problems


def check_cube(folder, name):
    path = os.path.join(folder, "out", name + ".fits")
    if not os.path.isfile(path):
        return [f"{name}: no FITS file"], set()
    problems = [f"{name}: {problem}" for problem in fitsverify_problems(path) + checksum_problems(path)]
    with fits.open(path) as hdus:
        cube = hdus[0].data
        header = hdus[0].header
        flags = hdus["QUALITY"].data
        x0, z0 = header["XOFFSET"] - 1, header["ZOFFSET"] - 1
        width, height = header["SWATHW"], header["SWATHH"]
        shape = (352, height, width)
        if cube.shape != shape or cube.dtype.kind != "f" or cube.dtype.itemsize != 4:
            return problems + [f"{name}: primary image is {cube.shape} {cube.dtype}, not {shape} float32"], set()
        if not isinstance(hdus["QUALITY"], fits.CompImageHDU):
            problems.append(f"{name}: QUALITY is not tile-compressed")
        if flags.shape != shape or flags.dtype != np.uint8:
            return problems + [f"{name}: QUALITY is {flags.shape} {flags.dtype}, not {shape} uint8"], set()
        for unit in (0, "QUALITY"):
            problems += [f"{name}: {problem}" for problem in wcs_problems(hdus, unit, x0, z0, width, height)]
        no_data = (flags & NO_DATA) != 0
        if not np.array_equal(np.isnan(cube), no_data):
            problems.append(f"{name}: NaN at {np.count_nonzero(np.isnan(cube))} places, "
                            f"QUALITY flags no data at {np.count_nonzero(no_data)}")
        has_identity = name in ("flagged", "vis-off")
        for key in IDENTITY:
            if (key in header) != has_identity:
                problems.append(f"{name}: {key} {'missing' if has_identity else 'written'}")
        if "BUNIT" in header:
            problems.append(f"{name}: BUNIT written")
        if ("EXPVIS" in header) == (name == "vis-off"):
            problems.append(f"{name}: EXPVIS {'written' if name == 'vis-off' else 'missing'}")
        files = list(hdus["BANDS"].data["FILE"])
        bands = list(hdus["BANDS"].data["BAND"])
        if bands != list(range(352)):
            problems.append(f"{name}: BANDS rows are not bands 0 to 351")
        for band in range(352):
            image = os.path.join(folder, "out", files[band])
            if not os.path.isfile(image):
                problems.append(f"{name}: BANDS names {files[band]}, which does not exist")
                continue
            stored = png_samples(image)[z0:z0 + height, x0:x0 + width]
            measured = ~no_data[band]
            if not np.array_equal(stored[measured], stored_samples(cube[band])[measured]):
                problems.append(f"{name}: band {band} differs from its image at a measured position")
        return problems, set(int(flag) for flag in np.unique(flags)) - {0}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    with tempfile.TemporaryDirectory(prefix="lamina-fits-check-") as folder:
        os.mkdir(os.path.join(folder, "cubes"))
        for name, options in CUBES.items():
            cube = os.path.join(folder, "cubes", name + ".qub")
            subprocess.run([os.path.join(build, "lamina-sample"), *options, "--calib",
                            os.path.join(folder, "calib"), cube], check=True, stdout=subprocess.DEVNULL)
        # Status 1: the cube cut short is converted with a WARNING.
        batch = subprocess.run([os.path.join(build, "lamina-batch"), "-q", "--fits", "--calib",
                                os.path.join(folder, "calib"), "-o", os.path.join(folder, "out"),
                                os.path.join(folder, "cubes")], stdout=subprocess.DEVNULL)
        problems = [] if batch.returncode in (0, 1) else [f"lamina-batch ended with status {batch.returncode}"]
        flags_seen = set()
        for name in CUBES:
            cube_problems, flags = check_cube(folder, name)
            problems += cube_problems
            flags_seen |= flags
        if flags_seen != ALL_FLAGS:
            problems.append(f"the cubes hold quality flags {sorted(flags_seen)}, not every one of {sorted(ALL_FLAGS)}")
    for problem in problems:
        print("check-fits:", problem)
    if problems:
        return 1
    print(f"check-fits: the FITS files of {len(CUBES)} cubes verify, their WCS gives frame positions and "
          f"wavelengths, NaN stands where QUALITY flags no data (every flag seen), and they match their band images")
    return 0


if __name__ == "__main__":
    sys.exit(main())
