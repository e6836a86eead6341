#!/bin/bash
# Makes the README's pictures from the project's own sample cubes:
#
#   docs/images/make-images.sh [BUILD_DIR]      (after a build; needs chromium)
#
# Seven sample cubes (one of them broken) are converted with --preview,
# --viewer, --catalog and --gallery; the pictures are one band image and the
# colour composite of saturn_001, the top five rows of its contact sheet,
# the gallery as headless chromium shows it, and the spectral viewer on
# rhea_007's page with two pinned spectra and a pinned rectangle. The PNG files are packed again
# (zlib level 9, the same pixels) to keep them small.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
images=$root/docs/images
work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-images.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

sample() { "$build/lamina-sample" --identity "$@" > /dev/null; }
mkdir archive
sample --calib calib --target SATURN --observation-id SATURN_A --start-time 2009-120T06:12:43.001Z archive/saturn_001.qub
sample --target TITAN --observation-id TITAN_A --start-time 2009-187T11:02:00Z --width 48 --height 32 --x-offset 9 \
  archive/titan_014.qub
sample --target TITAN --observation-id TITAN_B --start-time 2009-301T23:40:10Z --vis-off archive/titan_022.qub
sample --target RHEA --observation-id RHEA_A --start-time 2009-250T04:00:00Z --null-fraction 0.05 --saturated 20,30 \
  archive/rhea_007.qub
sample --target ENCELADUS --observation-id ENC_A --start-time 2010-012T08:30:00Z --cut-core 0.8 archive/enceladus_003.qub
sample --target DIONE --observation-id DIONE_A --start-time 2009-330T17:15:00Z --width 32 --height 64 --x-offset 17 \
  archive/dione_002.qub
printf 'END\r\n' > archive/broken_009.qub
status=0
"$build/lamina-batch" -q --calib calib --preview --viewer --catalog archive.db --gallery gallery --subdirs -o images archive ||
  status=$?
[ "$status" = 1 ] || { echo "make-images: lamina-batch ended with status $status, not 1 (one failed cube)" >&2; exit 1; }

profile=$(mktemp -d)
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)  # root: chromium's sandbox refuses to start
chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars \
  --screenshot="$work/gallery.png" --window-size=980,600 "file://$work/gallery/index.html#sort=time" 2> /dev/null
# The viewer: a copy of the cube's page with a script that finds rhea_007,
# pins two positions and a rectangle, moves the cursor and leaves only the
# viewer on the page.
/usr/bin/python3 - gallery/detail.html gallery/viewer-shot.html << 'PYTHON'
import sys
page = open(sys.argv[1]).read()
script = """<script>
window.addEventListener('load', async () => {
  const until = async test => { while (!test()) await new Promise(done => setTimeout(done, 10)); };
  for (let n = 0; ; ++n) {
    location.hash = String(n);
    await until(() => document.body.dataset.shown === String(n));
    if (document.querySelector('#cube h1').textContent === 'rhea_007.qub') break;
  }
  const place = document.querySelector('section.viewer');
  await until(() => place.dataset.viewer === 'shown');
  place.viewer.set_band(200);
  place.viewer.pin(22, 30, 22, 30);
  place.viewer.pin(44, 14, 44, 14);
  place.viewer.pin(8, 20, 16, 34);
  place.viewer.hover(36, 44);
  for (const part of [...document.querySelectorAll('#cube > *')]) {
    if (part !== place && part.tagName !== 'H1') part.remove();
  }
});
</script>
"""
open(sys.argv[2], 'w').write(page.replace('</body>', script + '</body>'))
PYTHON
chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars --virtual-time-budget=5000 \
  --screenshot="$work/viewer.png" --window-size=820,1010 "file://$work/gallery/viewer-shot.html" 2> /dev/null
rm -rf "$profile"

# repack SOURCE TARGET [ROWS]: the same pixels, ROWS rows from the top.
repack() {
  /usr/bin/python3 - "$@" << 'PYTHON'
import struct, sys, zlib

source, target = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
header, compressed, at = None, b"", 8
while at < len(data):
    size, = struct.unpack(">I", data[at:at + 4])
    kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
    header = body if kind == b"IHDR" else header
    compressed += body if kind == b"IDAT" else b""
    at += 12 + size
width, height, depth, colour = struct.unpack(">IIBB", header[:10])
pixel = {0: 1, 2: 3, 4: 2, 6: 4}[colour] * depth // 8  # bytes per pixel (depth 8 or 16)
stride = width * pixel
raw, rows, previous = zlib.decompress(compressed), [], bytearray(stride)
for row in range(height):
    kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
    for x in range(stride):
        a, b = line[x - pixel] if x >= pixel else 0, previous[x]
        c = previous[x - pixel] if x >= pixel else 0
        if kind == 4:
            p = a + b - c
            a = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
        line[x] = (line[x] + (0, a, b, (a + b) // 2, a)[kind]) & 255
    rows.append(bytes(line))
    previous = line
if len(sys.argv) > 3:
    rows = rows[:int(sys.argv[3])]
    header = struct.pack(">II", width, len(rows)) + header[8:]
# Each row with the Up filter where it differs from the row above, else none.
packed, previous = bytearray(), bytes(stride)
for line in rows:
    packed += b"\x02" + bytes((v - u) & 255 for v, u in zip(line, previous))
    previous = line
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
open(target, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(packed), 9))
                         + chunk(b"IEND", b""))
PYTHON
}
cube=images/saturn_001/saturn_001
repack "$cube - [048] 0.70288.png" "$images/band.png"
repack "$cube - RGB.png" "$images/composite.png"
repack "$cube - bands.png" "$images/contact-sheet.png" 326
repack gallery.png "$images/gallery.png"
repack viewer.png "$images/viewer.png"
ls -l "$images"/*.png
