#!/usr/bin/python3
# A cube at a glance: a colour composite of three bands and the spectrum of
# its brightest position, saved as a PNG figure.
#   examples/plot_cube.py CUBE.qub [FIGURE.png]
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import lamina

cube_path = sys.argv[1]
figure_path = sys.argv[2] if len(sys.argv) > 2 else "cube.png"

cube = lamina.calibrate(cube_path)  # calibration files: LAMINA_CALIB, else the installed ones
values = cube.values  # (352 bands, lines, samples); NaN where no measurement
wavelengths = cube.wavelengths  # micrometres

# Red, green and blue: the bands nearest 0.70, 0.56 and 0.44 micrometres,
# each stretched from its 1st to its 99th percentile.
bands = [int(np.argmin(np.abs(wavelengths - w))) for w in (0.70, 0.56, 0.44)]
rgb = np.stack([values[band] for band in bands], axis=-1)
low, high = np.nanpercentile(rgb, [1, 99], axis=(0, 1))
rgb = np.nan_to_num(np.clip((rgb - low) / (high - low), 0, 1))

# The brightest position: the greatest mean over the bands (no data as 0).
brightness = np.nan_to_num(values).mean(axis=0)
line, sample = np.unravel_index(np.argmax(brightness), brightness.shape)

figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
left.imshow(rgb)
left.plot(sample, line, "w+", markersize=14)
left.set_title(f"{cube.label['target_name'] or os.path.basename(cube_path)}, bands {bands}")
for part, colour, channel in ((slice(0, 96), "tab:blue", "VIS"), (slice(96, 352), "tab:red", "IR")):
    right.plot(wavelengths[part], values[part, line, sample], color=colour, label=channel)
right.set_xlabel("wavelength (µm)")
right.set_ylabel("calibrated value")
right.set_title(f"swath line {line}, sample {sample}")
right.legend()
figure.tight_layout()
figure.savefig(figure_path, dpi=100)
print(f"{figure_path}: bands {bands}, brightest position line {line}, sample {sample}")
