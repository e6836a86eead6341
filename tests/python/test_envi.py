"""The ENVI cube (--envi, envi=True): what Spectral Python and GDAL read of
it is the FITS file's values and quality, bit for bit, with each band's
wavelength and NaN as no-data."""

import pathlib
import subprocess
import warnings

import numpy as np
import pytest
import spectral
from astropy.io import fits
from osgeo import gdal

import lamina
from conftest import BANDS, same_values

CUBES = {
    "full frame": (),
    "swath at an offset, VIS off, NULL positions": ("--vis-off", "--width", "16", "--height", "4", "--x-offset",
                                                    "20", "--z-offset", "30", "--null-fraction", "0.1",
                                                    "--identity"),
}


@pytest.mark.parametrize("name, options", CUBES.items())
def test_readers_see_the_fits_values(cubes, calib, tmp_path, name, options):
    path = cubes(name.replace(" ", "_").replace(",", "") + ".qub", *options)
    record = lamina.convert(path, tmp_path, calib=calib, fits=True, envi=True)
    stem = tmp_path / pathlib.Path(path).stem
    assert [entry["path"] for entry in record["products"]["envi"]] == [
        f"{stem.name}.hdr", f"{stem.name}.img", f"{stem.name} - quality.hdr", f"{stem.name} - quality.img"]
    with fits.open(f"{stem}.fits") as hdus:
        values, quality = hdus[0].data, hdus["QUALITY"].data

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", spectral.io.spyfile.NaNValueWarning)
        image = spectral.open_image(f"{stem}.hdr")
        assert len(image.bands.centers) == BANDS
        assert same_values(np.transpose(image.load(), (2, 0, 1)), values)
        flags = spectral.open_image(f"{stem} - quality.hdr").load()
    assert np.array_equal(np.transpose(flags, (2, 0, 1)), quality)

    dataset = gdal.Open(f"{stem}.img")
    assert dataset.RasterCount == BANDS
    assert same_values(dataset.ReadAsArray(), values)
    info = subprocess.run(["gdalinfo", f"{stem}.img"], check=True, capture_output=True, text=True).stdout
    assert info.count("NoData Value=nan") == BANDS
    assert info.count("    wavelength=") == BANDS
    # The bands without any measured value are marked bad.
    header = pathlib.Path(f"{stem}.hdr").read_text()
    bbl = header.split("bbl = {")[1].split("}")[0].split(", ")
    assert [flag == "1" for flag in bbl] == [bool(((quality[band] & lamina.QUALITY_NO_DATA) == 0).any())
                                            for band in range(BANDS)]
