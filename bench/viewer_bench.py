#!/usr/bin/env python3
"""The gallery's spectral viewer on a full-frame cube, in headless Chromium.

  bench/viewer_bench.py [BUILD_DIR] [REPEAT]      (defaults: build, 5)

A full-frame sample cube (64 x 64 positions, 352 bands) is converted with
--viewer and with --viewer=compact, each with its gallery. Each gallery's
page of the cube is opened from file:// REPEAT times, in a fresh browser
each (driven as bench/gallery_bench.py does: real time, no virtual time),
and the medians printed of: first contentful paint, the moment the viewer
has drawn its first band image (the data script loaded, checked, unpacked
and the band drawn); the time to draw another band when the slider moves
(the first time a band is shown, with its percentiles made, and again),
and to redraw the readout and the spectra when the cursor moves (with two
pinned points and a pinned rectangle), each measured in the page with
performance.now() around the input's handler, median and the slowest of
100 moves. Also the data's size per cube in each mode. Console errors fail
the run.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gallery_bench import fresh_browser  # noqa: E402

MEASURE = r'''
(async () => {
  const place = () => document.querySelector('section.viewer');
  while (!place() || !place().dataset.viewer) await new Promise(done => setTimeout(done, 5));
  if (place().dataset.viewer !== 'shown') throw new Error('the viewer is ' + place().dataset.viewer);
  const shown = performance.getEntriesByName('lamina-viewer-shown')[0].startTime;
  const fcp = performance.getEntriesByType('paint').find(entry => entry.name === 'first-contentful-paint');
  const viewer = place();
  const slider = viewer.querySelector('.band-slider');
  const marks = viewer.querySelector('.viewer-marks');
  const frame = () => new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
  const timed = change => {
    const start = performance.now();
    change();
    return performance.now() - start;
  };
  // 100 bands never shown yet, then the same again.
  const bands = Array.from({length: 100}, (_, i) => (i * 37 + 11) % 352);
  const first = [], again = [];
  for (const list of [first, again]) {
    for (const band of bands) {
      list.push(timed(() => { slider.value = band; slider.dispatchEvent(new Event('input')); }));
    }
    await frame();
  }
  viewer.viewer.pin(10, 10, 10, 10);
  viewer.viewer.pin(40, 50, 40, 50);
  viewer.viewer.pin(20, 20, 35, 40);
  const box = marks.getBoundingClientRect();
  const moves = [];
  for (let i = 0; i < 100; ++i) {
    const x = box.left + ((i * 13) % 64 + 0.5) * box.width / 64, y = box.top + ((i * 29) % 64 + 0.5) * box.height / 64;
    moves.push(timed(() => marks.dispatchEvent(new MouseEvent('mousemove', {clientX: x, clientY: y, bubbles: true}))));
  }
  await frame();
  return {shown, fcp: fcp ? fcp.startTime : null, first, again, moves};
})()
'''


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix='lamina-viewer-bench.')
    try:
        os.chdir(work)
        run([build + '/lamina-sample', '--calib', 'calib', '--identity', 'full.qub'])
        modes = (('float32', '--viewer', 'out', 'gallery'), ('float16', '--viewer=compact', 'out16', 'gallery16'))
        for _, option, out, gallery in modes:
            run([build + '/lamina-batch', '-q', '--calib', 'calib', '--fits', '--preview', option, '-o', out,
                 '--gallery', gallery, 'full.qub'])
        print('A full-frame cube (64 x 64 x 352), opened from file:// in headless chromium, median of {} runs'
              .format(repeat))
        for mode, _, out, gallery in modes:
            size = os.path.getsize(os.path.join(out, 'full - viewer.js'))
            runs = []
            url = 'file://' + os.path.abspath(gallery) + '/detail.html#0'
            for _ in range(repeat):
                with fresh_browser(url, 'lamina-viewer-browser.') as browser:
                    runs.append(browser.evaluate(MEASURE))
                    errors = browser.console_errors()
                if errors:
                    sys.exit('console errors:\n  ' + '\n  '.join(errors))
            median = lambda pick: statistics.median(pick(r) for r in runs)
            print('{} ({}): data {:.2f} MB per cube'.format(mode, '--viewer' if mode == 'float32' else '--viewer=compact',
                                                            size / 1e6))
            print('  first contentful paint        {:6.0f} ms'.format(median(lambda r: r['fcp'])))
            print('  first band image drawn        {:6.0f} ms'.format(median(lambda r: r['shown'])))
            for key, what in (('first', 'slider, a band first shown'), ('again', 'slider, a band shown again'),
                              ('moves', 'cursor moved: readout, spectra')):
                print('  {:29} {:6.2f} ms median, {:6.2f} ms slowest of 100'.format(
                    what, median(lambda r: statistics.median(r[key])), median(lambda r: max(r[key]))))
    finally:
        os.chdir('/')
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
