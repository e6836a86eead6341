#!/usr/bin/python3
"""Where a cube's time goes in a batch run, from a profile (linux-perf).

    bench/profile_parts.py [BUILD_DIR] [N] [OPTION...]     (defaults: build, 40)

Writes N full-frame cubes (the demo cube at N exposures) and their
calibration files into a scratch folder, converts them with lamina-batch on
one worker (-j 1) and the OPTIONs given (--fits, --preview, --catalog FILE),
under `perf record -g`, and sorts the samples into the parts of a
conversion: by the function a sample was taken in, and for the system's own
time by the system call it served. Prints each part's time per cube (one
worker, so the times add up to the run) and its share.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

FREQUENCY = 4000  # samples per second

# (part, pattern of the function or library where user time was spent);
# the first that matches counts.
USER_PARTS = [
    ("catalogue (SQLite)", r"sqlite3|libsqlite"),
    ("calibration stages", r"ir_background|flatfield|responsivity|solar|vis_dark|fit_straight_line|line_fit|calib"),
    ("FITS file", r"libcfitsio|fits|band_planes|\bff[a-z0-9_]+\b"),
    ("encoding (libdeflate, PNG container)",
     r"libdeflate|deflate_encoder|choose_filter|filter_rows|picture_rows|encode_picture|libpng|write_png|libz\.|crc32"),
    ("pictures", r"stretch|composite|contact_sheet|spectrum|preview|picture"),
    ("digests (SHA-256)", r"libnettle|sha256|digest"),
    ("statistics", r"statistics_of"),
    ("pixel conversion", r"write_band_images|band_sample|band_file_name"),
    ("reading the cube", r"read_cube_bytes|read_core|read_label|apply_label_line|core_stream|_IO_|fgets|fread"),
    ("record (JSON)", r"nlohmann|json|cube_record|record"),
    # The C library's side of the system calls that create files.
    ("system: file creation (create, write, link, close)",
     r"libc_(open|write|close)|\b(open64|linkat|renameat2?|unlink|flock|__close)\b"),
]
# The system's time by the system call (or fault) it served.
KERNEL_PARTS = [
    ("reading the cube", r"sys_(read|pread64|lseek)\b"),
    ("file creation (create, write, link, close)",
     r"sys_(openat|open|write|pwrite64|linkat|renameat2?|rename|close|unlink|unlinkat|flock|newfstatat|fstat|statx|fsync|fdatasync|mkdir)\b"),
    ("memory (page faults, mappings)", r"exc_page_fault|sys_(mmap|munmap|madvise|brk|mprotect)\b"),
]


def classify(frames):
    leaf_symbol, leaf_dso = frames[0]
    if "kernel" in leaf_dso:
        chain = " ".join(symbol for symbol, _ in frames)
        for part, pattern in KERNEL_PARTS:
            if re.search(pattern, chain):
                return "system: " + part
        return "system: other"
    where = leaf_symbol + " " + os.path.basename(leaf_dso)
    for part, pattern in USER_PARTS:
        if re.search(pattern, where):
            return part
    if "libc.so" in leaf_dso or "libstdc++" in leaf_dso:
        return "other (allocation, copies)"
    return "other"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    options = sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="lamina-profile.") as work:
        sample = os.path.join(build, "lamina-sample")
        subprocess.run([sample, "--calib", os.path.join(work, "calib"), os.path.join(work, "warmup.qub")],
                       check=True, stdout=subprocess.DEVNULL)
        os.mkdir(os.path.join(work, "cubes"))
        os.mkdir(os.path.join(work, "out"))
        for i in range(1, count + 1):
            subprocess.run([sample, "--exposure-ir", str(100 + i), os.path.join(work, "cubes", "cube%03d.qub" % i)],
                           check=True, stdout=subprocess.DEVNULL)
        data = os.path.join(work, "perf.data")
        subprocess.run(["perf", "record", "-q", "-g", "-F", str(FREQUENCY), "-o", data,
                        os.path.join(build, "lamina-batch"), "-q", "-j", "1", "--calib", "calib", *options,
                        "-o", "out", "cubes"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,period,ip,sym,dso"], check=True,
                                capture_output=True, text=True).stdout
    samples = collections.Counter()
    for block in script.split("\n\n"):
        lines = [line.strip() for line in block.strip().splitlines()]
        if len(lines) < 2:
            continue
        frames = []
        for line in lines[1:]:
            match = re.match(r"\S+\s+(.*?)\s+\((.*)\)$", line)
            if match:
                frames.append((match.group(1), match.group(2)))
        if frames:
            samples[classify(frames)] += 1
    total = sum(samples.values())
    print("lamina-batch -j 1 %s, %d full-frame cubes: %.1f ms of processor time per cube" %
          (" ".join(options) or "(default products)", count, total / FREQUENCY / count * 1000))
    for part, n in samples.most_common():
        print("  %-48s %6.2f ms  %5.1f%%" % (part, n / FREQUENCY / count * 1000, 100.0 * n / total))


if __name__ == "__main__":
    main()
