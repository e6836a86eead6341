"""The README's Python example: the block in README.md is examples/plot_cube.py,
and the script draws its figure of a sample cube."""

import os
import pathlib
import re
import struct
import subprocess
import sys

import lamina

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "plot_cube.py"


def readme_block(name):
    """The README's code block between <!-- begin NAME --> and <!-- end NAME -->,
    without its four spaces of indentation."""
    readme = (ROOT / "README.md").read_text()
    found = re.search(rf"^<!-- begin {re.escape(name)} -->\n(.*?)^<!-- end {re.escape(name)} -->$", readme,
                      re.S | re.M)
    assert found, f"no block {name} in README.md"
    lines = found.group(1).strip("\n").split("\n")
    assert all(line == "" or line.startswith("    ") for line in lines), "the block is not indented by 4 spaces"
    return "\n".join(line[4:] for line in lines) + "\n"


def test_readme_shows_the_example():
    assert readme_block("examples/plot_cube.py") == EXAMPLE.read_text()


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
