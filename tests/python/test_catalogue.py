"""The catalogue as pandas users read it: the reference's pandas line, taken
from docs/products.md as it stands, run on a catalogue of sample cubes."""

import pathlib
import re
import sqlite3
import subprocess

from conftest import run

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "products.md"


def test_the_documented_pandas_line_reads_the_catalogue(bin_dir, calib, cubes, tmp_path):
    paths = [cubes(f"pandas_{name}.qub", "--identity", "--target", target, "--width", "8", "--height", "4")
             for name, target in (("a", "TITAN"), ("b", "Titan"), ("c", "RHEA"))]
    run([bin_dir / "lamina-batch", "-q", "--calib", calib, "--catalog", tmp_path / "archive.db", "-o",
         tmp_path / "out", *paths])
    line = re.search(r'^    (python3 -c "import pandas.*)$', DOCS.read_text(), re.M).group(1)
    # The line as a user runs it, with Debian's python3, in the catalogue's folder.
    command = line.replace("python3 -c", "", 1).strip()[1:-1]
    printed = subprocess.run(["/usr/bin/python3", "-c", command], cwd=tmp_path, check=True,
                             capture_output=True, text=True).stdout
    # TITAN and Titan are one target, RHEA another; every sample holds data.
    rows = [row.split() for row in printed.splitlines()[1:]]
    assert sorted((row[1].upper(), row[2], row[3]) for row in rows) == [("RHEA", "1", "1.0"), ("TITAN", "2", "1.0")]
    with sqlite3.connect(tmp_path / "archive.db") as db:
        assert db.execute("SELECT count(*) FROM cubes WHERE target_name = 'titan'").fetchone() == (2,)
