#!/usr/bin/env python3
"""The two halves of bench/gallery_bench.sh.

  gallery_bench.py catalogue SEED.db OUT.db N
      OUT.db: a catalogue of N cubes made from the few converted cubes of
      SEED.db (a catalogue that lamina-batch wrote): each new cube is a copy
      of a seed cube's row and stages, with its own record path, name, target
      (one of 12), start time, observation id and outcome (about 3% failed and
      5% with problems, each with a problem line). Its products are the seed
      cube's files, so that every picture of the gallery exists.

  gallery_bench.py browser INDEX.html [REPEAT]
      Opens the gallery in headless Chromium, driven through
      --remote-debugging-pipe (real time: no virtual time budget), REPEAT
      times in a fresh browser each, and prints the medians of: first
      contentful paint, the moment the first cards are in the page (the mark
      gallery.js sets), the largest contentful paint (the cards drawn), the
      moment the last part of the list is in, and then the time to apply a target filter, a free-text filter and a sort by
      start time, each measured in the page with performance.now() from the
      change to the end of the re-render with its layout, and to the next
      frame; then the moment a cube's page from the middle of the archive
      shows its cube. Prints the console's errors, if any, and fails on one.
"""
import contextlib
import datetime
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

TARGETS = ['CALYPSO', 'DIONE', 'ENCELADUS', 'EPIMETHEUS', 'HYPERION', 'IAPETUS', 'JANUS', 'MIMAS', 'PHOEBE',
           'RHEA', 'SATURN', 'TITAN']


def make_catalogue(seed_path, out_path, count):
    shutil.copyfile(seed_path, out_path)
    db = sqlite3.connect(out_path)
    db.execute('PRAGMA journal_mode = DELETE')
    cursor = db.execute("SELECT * FROM cubes WHERE outcome = 'converted' ORDER BY id")
    columns = [d[0] for d in cursor.description]
    seeds = cursor.fetchall()
    if not seeds:
        sys.exit('the seed catalogue holds no converted cube')
    stages = {row[0]: db.execute('SELECT position, stage, outcome, file, file_size, file_sha256 FROM stages '
                                 'WHERE cube_id = ? ORDER BY position', (row[0],)).fetchall() for row in seeds}
    db.execute('DELETE FROM bands')
    db.execute('DELETE FROM stages')
    db.execute('DELETE FROM cubes')
    at = {name: i for i, name in enumerate(columns)}
    insert = 'INSERT INTO cubes ({}) VALUES ({})'.format(', '.join(columns), ', '.join('?' * len(columns)))
    random.seed(20090430)
    time = 1104537600  # 2005-01-01T00:00:00Z, then a few hours apart
    for n in range(count):
        seed = seeds[n % len(seeds)]
        row = list(seed)
        row[at['id']] = n + 1
        stem = 'V{:010d}_1'.format(1500000000 + n * 37)
        folder = os.path.dirname(seed[at['record_path']])
        row[at['record_path']] = os.path.join(folder, 'archive', stem + '.json')
        row[at['cube_path']] = os.path.join('/archive', 'orbit{:03d}'.format(n // 1000), stem + '.qub')
        row[at['cube_name']] = stem + '.qub'
        target = random.choice(TARGETS)
        row[at['target_name']] = target
        time += random.randint(60, 1800)
        moment = datetime.datetime.fromtimestamp(time, datetime.timezone.utc)
        row[at['start_time']] = moment.strftime('%Y-%m-%dT%H:%M:%S') + '.{:03d}'.format(n % 1000)
        row[at['observation_id']] = 'ORB{:03d}_{}_{:05d}'.format(n // 1000, target, n)
        luck = random.random()
        if luck < 0.03:
            row[at['outcome']] = 'failed'
            row[at['problem']] = 'label refused: The label does not set ^QUBE'
            for product in ('images', 'fits', 'composite', 'bands', 'spectrum'):
                if product + '_path' in at:
                    row[at[product + '_path']] = None
        elif luck < 0.08:
            row[at['outcome']] = 'with problems'
            row[at['problem']] = 'ERROR opening /calib/vis_hires_flatfield.qub! VIS flatfielding not performed'
        db.execute(insert, row)
        db.executemany('INSERT INTO stages (cube_id, position, stage, outcome, file, file_size, file_sha256) '
                       'VALUES (?, ?, ?, ?, ?, ?, ?)', [(n + 1,) + tuple(s) for s in stages[seed[0]]])
    db.commit()
    db.close()


class Browser:
    """Headless Chromium, spoken to in its DevTools protocol over a pipe:
    JSON messages ended by a NUL byte, commands on its fd 3, answers on fd 4."""

    def __init__(self, profile):
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()

        def pipes():  # in the child: its ends as fds 3 and 4, kept across exec
            ends = os.dup(to_browser), os.dup(from_browser)
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        # As the root user chromium runs only without its sandbox.
        self.process = subprocess.Popen(
            ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--window-size=1280,900', '--user-data-dir=' + profile, '--remote-debugging-pipe', 'about:blank'],
            preexec_fn=pipes, close_fds=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b''
        self.next_id = 0
        self.events = []
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.commands, json.dumps(message).encode() + b'\0')
        return self.next_id

    def receive(self):
        while b'\0' not in self.buffer:
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise RuntimeError('the browser closed its pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get('id') == wanted:
                if 'error' in message:
                    raise RuntimeError(method + ': ' + json.dumps(message['error']))
                return message['result']
            self.events.append(message)

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def wait_for(self, event):
        while True:
            for i, message in enumerate(self.events):
                if message.get('method') == event:
                    del self.events[i]
                    return message
            self.events.append(self.receive())

    def evaluate(self, expression):
        result = self.page('Runtime.evaluate', {'expression': expression, 'awaitPromise': True,
                                                'returnByValue': True})
        if 'exceptionDetails' in result:
            raise RuntimeError(json.dumps(result['exceptionDetails']))
        return result['result']['value']

    def console_errors(self):
        errors = []
        for message in self.events:
            params = message.get('params', {})
            if message.get('method') == 'Runtime.exceptionThrown':
                errors.append(params['exceptionDetails'].get('text', 'exception'))
            elif message.get('method') == 'Runtime.consoleAPICalled' and params.get('type') == 'error':
                errors.append(' '.join(str(a.get('value', a.get('description'))) for a in params['args']))
            elif message.get('method') == 'Log.entryAdded' and params['entry']['level'] == 'error':
                errors.append(params['entry']['text'] + ' ' + params['entry'].get('url', ''))
        return errors

    def close(self):
        try:
            self.call('Browser.close')
        except RuntimeError:
            pass
        self.process.wait(timeout=30)


# Run in the page once it has loaded: the paint entries, then each change
# timed from the change to the end of the re-render (its layout forced), and
# to the next frame.
MEASURE = r'''
(async () => {
  const entry = type => new Promise(done => {
    new PerformanceObserver((list, observer) => { observer.disconnect(); done(list.getEntries().at(-1)); })
        .observe({type, buffered: true});
    setTimeout(() => done(null), 3000);
  });
  const fcp = await entry('paint');
  const lcp = await entry('largest-contentful-paint');
  const mark = performance.getEntriesByName('lamina-first-cards')[0];
  while (document.body.dataset.cubes !== 'loaded') await new Promise(done => setTimeout(done, 20));
  const all = performance.getEntriesByName('lamina-all-cubes')[0];
  const frame = () => new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
  const timed = async change => {
    await frame();
    const start = performance.now();
    change();
    document.getElementById('list').getBoundingClientRect();
    document.body.offsetHeight;
    const rendered = performance.now() - start;
    await frame();
    return [rendered, performance.now() - start, document.getElementById('count').textContent,
            document.querySelectorAll('#list .card').length];
  };
  const set = (id, value) => {
    const control = document.getElementById(id);
    control.value = value;
    control.dispatchEvent(new Event(id === 'text' ? 'input' : 'change'));
  };
  const target = await timed(() => set('target', '7'));
  const text = await timed(() => set('text', 'orb042'));
  const cleared = await timed(() => { set('text', ''); set('target', 'all'); });
  const sort = await timed(() => set('sort', 'time'));
  const count = document.getElementById('summary').textContent.split(' ')[0].replace(/,/g, '');
  return {count, fcp: fcp && fcp.startTime, cards: mark && mark.startTime, lcp: lcp && lcp.startTime, all: all.startTime,
          target, text, cleared, sort, cubes: document.getElementById('summary').textContent};
})()
'''


# Run on a cube's page once it has loaded: the moment it showed its cube.
DETAIL = r'''
(async () => {
  while (!/^\d+$/.test(document.body.dataset.shown || '')) await new Promise(done => setTimeout(done, 5));
  return performance.getEntriesByName('lamina-cube-shown')[0].startTime;
})()
'''


@contextlib.contextmanager
def fresh_browser(url, prefix):
    """A browser of a fresh profile (made under `prefix`) with the page at
    `url` loaded; closed, and its profile removed, after."""
    profile = tempfile.mkdtemp(prefix=prefix)
    browser = Browser(profile)
    try:
        for domain in ('Page', 'Runtime', 'Log'):
            browser.page(domain + '.enable')
        browser.page('Page.navigate', {'url': url})
        browser.wait_for('Page.loadEventFired')
        yield browser
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def measure(index, repeat):
    url = 'file://' + os.path.abspath(index)
    runs = []
    for _ in range(repeat):
        with fresh_browser(url, 'lamina-gallery-browser.') as browser:
            runs.append(browser.evaluate(MEASURE))
            # A cube's page from the middle of the archive: its chunk loaded
            # and the page drawn.
            cube = min(54321, int(runs[-1]['count']) - 1)
            browser.page('Page.navigate', {'url': url[:url.rindex('/')] + '/detail.html#' + str(cube)})
            browser.wait_for('Page.loadEventFired')
            runs[-1]['detail'] = browser.evaluate(DETAIL)
            errors = browser.console_errors()
        if errors:
            sys.exit('console errors:\n  ' + '\n  '.join(errors))
    median = lambda pick: statistics.median(pick(run) for run in runs)
    print(runs[0]['cubes'])
    print('first contentful paint   {:7.0f} ms'.format(median(lambda r: r['fcp'])))
    print('first cards in the page  {:7.0f} ms'.format(median(lambda r: r['cards'])))
    print('largest contentful paint {:7.0f} ms'.format(median(lambda r: r['lcp'])))
    print('every cube loaded        {:7.0f} ms'.format(median(lambda r: r['all'])))
    print('a cube\'s page shown     {:7.0f} ms (its chunk of 1,000 cubes loaded)'.format(
        median(lambda r: r['detail'])))
    for key, what in (('target', 'filter by one target'), ('text', 'and by free text'),
                      ('cleared', 'both filters cleared'), ('sort', 'sort by start time')):
        print('{:24} {:7.0f} ms re-rendered, {:4.0f} ms to the next frame ({}, {} cards in the page)'.format(
            what, median(lambda r: r[key][0]), median(lambda r: r[key][1]), runs[0][key][2], runs[0][key][3]))


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'catalogue':
        make_catalogue(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) in (3, 4) and sys.argv[1] == 'browser':
        measure(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 3)
    else:
        sys.exit(__doc__)
