"""The documents' Python: the example block in docs/python.md is
examples/plot_cube.py, and the script draws its figure of a sample cube; the
README's lines run on a sample cube and print what they say."""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

import lamina

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "plot_cube.py"


def document_block(document, name):
    """The code block of ROOT/document between <!-- begin NAME --> and
    <!-- end NAME -->, without its four spaces of indentation."""
    text = (ROOT / document).read_text()
    found = re.search(rf"^<!-- begin {re.escape(name)} -->\n(.*?)^<!-- end {re.escape(name)} -->$", text,
                      re.S | re.M)
    assert found, f"no block {name} in {document}"
    lines = found.group(1).strip("\n").split("\n")
    assert all(line == "" or line.startswith("    ") for line in lines), "the block is not indented by 4 spaces"
    return "\n".join(line[4:] for line in lines) + "\n"


def test_docs_show_the_example():
    assert document_block("docs/python.md", "examples/plot_cube.py") == EXAMPLE.read_text()


def test_example_draws_its_figure(calib, demo_cube, tmp_path):
    figure = tmp_path / "figure.png"
    environment = dict(os.environ, LAMINA_CALIB=calib, MPLCONFIGDIR=str(tmp_path / "matplotlib"),
                       PYTHONPATH=os.path.dirname(lamina.__file__))
    done = subprocess.run([sys.executable, "-W", "error", str(EXAMPLE), demo_cube, str(figure)], env=environment,
                          cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"{figure}: bands [48, 29, 12]")
    data = figure.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1100, 450)
    assert len(data) > 20_000  # a drawing, not a blank page


def test_readme_lines_run(calib, demo_cube, tmp_path):
    """The README's lines, run where sample.qub is the demo cube: its
    target, the shape of the values, band 48 (0.70 micrometres) and the
    composite lamina.convert wrote."""
    shutil.copy(demo_cube, tmp_path / "sample.qub")
    environment = dict(os.environ, LAMINA_CALIB=calib, PYTHONPATH=os.path.dirname(lamina.__file__))
    done = subprocess.run([sys.executable, "-W", "error", "-c", document_block("README.md", "README python")],
                          env=environment, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3, done.stdout
    assert lines[0].endswith(" (352, 64, 64)")
    assert re.fullmatch(r"band 48: mean [0-9.]+, max [0-9.]+", lines[1]), lines[1]
    assert lines[2] == "converted sample - RGB.png"
    assert (tmp_path / "out" / "sample - RGB.png").is_file()
    assert len(list((tmp_path / "out").glob("sample - ?[0-9][0-9][0-9]? *.png"))) == 352
