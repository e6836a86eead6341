"""Label identity texts in every product: each read from its whole label
line, one rule for quotes and "not applicable" in the record, the
catalogue, the Python label dict and the FITS header, and FITS cards that
astropy reads back exactly whatever the text holds."""

import json
import re
import shutil
import sqlite3
import subprocess
import urllib.parse
import warnings

import pytest
from astropy.io import fits

import lamina
from conftest import run

# The record's identity texts and their FITS keywords.
FITS_KEYWORDS = {"target_name": "OBJECT", "observation_id": "OBS_ID", "product_id": "PRODUCT",
                 "spacecraft_clock_start_count": "SCLK", "instrument_id": "INSTRUME",
                 "instrument_host_name": "TELESCOP", "mission_name": "MISSION", "target_desc": "TARGDESC"}


def with_label_lines(source, target, lines):
    """The cube `source` written to `target` with label lines KEYWORD = VALUE
    (bytes) in place of its own, or added before END; the core moves to the
    record after the new label."""
    data = open(source, "rb").read()
    pointer = re.search(rb"\^QUBE = +(\d+)", data)
    core = data[(int(pointer.group(1)) - 1) * 512:]
    label = data[:data.index(b"\r\nEND\r\n") + 2]
    for keyword, value in lines.items():
        line = keyword + b" = " + value + b"\r\n"
        label, count = re.subn(rb"(?m)^" + re.escape(keyword) + rb" = [^\r\n]*\r\n", lambda _: line, label)
        if count == 0:
            label += line
    label += b"END\r\n"
    records = (len(label) + 511) // 512
    label = label.replace(pointer.group(0), b"^QUBE = %8d" % (records + 1)).ljust(records * 512, b" ")
    open(target, "wb").write(label + core)


def quoted(text):
    return b'"' + text.encode() + b'"'


# Cubes whose labels hold hostile identity texts: the label's lines, and
# what the record (and every other product) gives for them where the rule
# has something to show (the rest: the text without its quotes).
CUBES = {
    "long-and-quotes": (
        {b"TARGET_NAME": quoted("T" * 300),
         b"MISSION_NAME": b'""TITAN""',
         b"INSTRUMENT_ID": quoted("it's 'Titan' / a moon's"),
         b"TARGET_DESC": b'"N/A"',
         b"PRODUCT_ID": quoted("P" * 70 + "&"),
         b"INSTRUMENT_HOST_NAME": quoted("ORBITER HOST&")},
        {"target_name": "T" * 300, "mission_name": '"TITAN"', "target_desc": None,
         "product_id": "P" * 70 + "&", "instrument_host_name": "ORBITER HOST&"}),
    "equals-and-bytes": (
        {b"OBSERVATION_ID": quoted("x" * 67 + "lOWER=case MODE=fast"),
         b"TARGET_NAME": quoted("x" * 60 + "lOWER=case MODE=fast" + "y" * 60 + "A = b"),
         b"INSTRUMENT_ID": quoted("AXIS.1: 1"),
         b"MISSION_NAME": quoted("Mission \u00e9t\u00e9 100% \u2013 " + "z" * 80),
         b"PRODUCT_ID": quoted("'" * 90),
         b"TARGET_DESC": b"N/A"},
        {"observation_id": "x" * 67 + "lOWER=case MODE=fast", "instrument_id": "AXIS.1: 1",
         "target_desc": None}),
}


@pytest.fixture(scope="module")
def converted(bin_dir, calib, cubes, tmp_path_factory):
    """The hostile cubes converted by lamina-batch with their FITS files and
    a catalogue: (folder, catalogue)."""
    folder = tmp_path_factory.mktemp("labels")
    base = cubes("identity.qub", "--identity", "--width", "3", "--height", "2")
    (folder / "cubes").mkdir()
    for name, (lines, _) in CUBES.items():
        with_label_lines(base, folder / "cubes" / f"{name}.qub", lines)
    catalogue = folder / "catalogue.sqlite"
    run([bin_dir / "lamina-batch", "-q", "--fits", "--calib", calib, "--catalog", catalogue,
         "-o", folder / "out", folder / "cubes"])
    return folder, catalogue


def fits_bytes(text):
    """A FITS header text's bytes: its %XX escapes undone."""
    return urllib.parse.unquote_to_bytes(text)


@pytest.mark.parametrize("name", sorted(CUBES))
def test_identity_texts_agree_in_every_product(converted, name):
    folder, catalogue = converted
    expected = CUBES[name][1]
    record = json.loads((folder / "out" / f"{name}.json").read_text())["identity"]
    python = lamina.read(str(folder / "cubes" / f"{name}.qub")).label
    with sqlite3.connect(catalogue) as db:
        db.row_factory = sqlite3.Row
        row = db.execute("SELECT * FROM cubes WHERE cube_name = ?", (f"{name}.qub",)).fetchone()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # astropy's warnings of a card it cannot parse
        header = fits.getheader(folder / "out" / f"{name}.fits")
    for key, keyword in FITS_KEYWORDS.items():
        text = record[key]
        if key in expected:
            assert text == expected[key], key
        assert python[key] == text, key
        assert row[key] == text, key
        if text is None:
            assert keyword not in header, key
        else:
            assert keyword in header, key
            assert fits_bytes(header[keyword]) == text.encode(), key


@pytest.mark.skipif(shutil.which("fitsverify") is None, reason="no fitsverify (Debian's fitsverify)")
@pytest.mark.parametrize("name", sorted(CUBES))
def test_fits_files_verify(converted, name):
    folder, _ = converted
    result = subprocess.run(["fitsverify", str(folder / "out" / f"{name}.fits")], capture_output=True, text=True)
    assert "0 warning(s) and 0 error(s)" in result.stdout, result.stdout[-1500:]
