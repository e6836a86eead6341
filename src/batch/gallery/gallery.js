// The gallery's script, for its two pages: the list of cubes (index.html)
// and one cube (detail.html). Plain script of our own, no library.
//
// The pages are opened from the file system, where a browser refuses fetch()
// of a local file but runs a local <script src>. So lamina-batch writes the
// cubes' data as scripts, each calling one of the two functions below:
//
//   cubes.js         lamina_cubes({columns, targets, target_counts,
//                    samplings, sampling_counts, outcomes, outcome_counts,
//                    total, parts, first, cubes}): the `total` cubes'
//                    targets, sampling modes ([VIS, IR], each null for
//                    N/A) and outcomes with the count of cubes of each,
//                    and the rows of the first cubes, one per cube, each an
//                    array of the values `columns` names: name, target (an
//                    index into `targets`, -1 for none), start_time,
//                    observation_id, outcome (an index into `outcomes`),
//                    problem, composite (a relative URL, "" for none),
//                    composite_wavelengths (its red, green and blue
//                    wavelengths in micrometres, or null) and sampling (an
//                    index into `samplings`, -1 where the label was not
//                    read). Cube N's page is detail.html#N.
//   list/NNNN.js     lamina_more_cubes({part, first, cubes}): the rows of
//                    the next cubes, parts 1 to `parts`, loaded once the
//                    first cards are shown.
//   details/NNNN.js  lamina_details({chunk, first, total, products, cubes,
//                    files}): everything detail.html shows of the cubes
//                    first .. first + 999, NNNN being first / 1000. Each
//                    cube's `products` maps a product's key to its relative
//                    URL; the chunk's `products` lists every product in the
//                    table's order (key, noun, the link's word or null, and
//                    whether its URL is a folder). Each stage is [stage,
//                    outcome, file]: the index of its file in `files`
//                    ([path, size, SHA-256], the calibration files being
//                    shared by the cubes), or null.
//
// Every text is put into the page as text (textContent, attributes set one
// by one), never as markup, so no name can add markup or script.
'use strict';

const CUBES_PER_CHUNK = 1000;  // as src/batch/gallery.cpp writes them
// The products that are pictures, by their names in the record, shown on
// a cube's page in this order.
const PICTURES = ['composite', 'bands', 'spectrum'];
// What the pictures' marks mean, shown beside them (see src/output/preview.h).
const NO_DATA_LEGEND =
    'The pictures show the swath. Magenta marks positions without a measurement (NULL, saturated or ' +
    'missing): solid in the contact sheet, checkered with black in the composite, where a position ' +
    'lacking any of its three bands is marked. The contact sheet labels each row with its first ' +
    "band's number and wavelength in \u00b5m.";

// An element with a class and a text, each when given.
function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined && text !== null) made.textContent = text;
  return made;
}

// The class of an outcome's colour.
function outcome_class(outcome) {
  if (outcome === 'converted') return 'converted';
  if (outcome === 'with problems') return 'problems';
  if (outcome === 'failed') return 'failed';
  return 'other';
}

function whole(n) {
  return n.toLocaleString('en-US');
}

// The composite's wavelengths in micrometres, red, green and blue:
// "R 0.70 · G 0.56 · B 0.44 µm"; a wavelength asked for with more digits
// keeps them.
function rgb_text(wavelengths) {
  const text = w => (Number.isInteger(Math.round(w * 1e6) / 1e4) ? w.toFixed(2) : String(w));
  return ['R', 'G', 'B'].map((channel, c) => channel + ' ' + text(Number(wavelengths[c]))).join(' \u00b7 ') + ' \u00b5m';
}

// ---------------------------------------------------------------- the list

function index_page(data) {
  const column = {};
  data.columns.forEach((name, i) => { column[name] = i; });
  const NAME = column.name, TARGET = column.target, START = column.start_time;
  const OBSERVATION = column.observation_id, OUTCOME = column.outcome;
  const PROBLEM = column.problem, COMPOSITE = column.composite;
  const COMPOSITE_WAVELENGTHS = column.composite_wavelengths, SAMPLING = column.sampling;
  const rows = data.cubes;  // the rows loaded so far, in list order
  const total = data.total;

  const list = document.getElementById('list');
  const count_line = document.getElementById('count');
  const controls = {
    target: document.getElementById('target'),
    sampling: document.getElementById('sampling'),
    from: document.getElementById('from'),
    to: document.getElementById('to'),
    outcome: document.getElementById('outcome'),
    text: document.getElementById('text'),
    sort: document.getElementById('sort'),
    descending: document.getElementById('descending'),
  };
  const style = getComputedStyle(document.documentElement);
  const size = name => parseFloat(style.getPropertyValue(name)) || 0;
  const gap = size('--card-gap');
  const step_x = size('--card-width') + gap;
  const step_y = size('--card-height') + gap;

  // The summary and the choices, with their counts.
  const sum = counts => counts.reduce((all, n) => all + n, 0);
  const without_target = total - sum(data.target_counts);
  const without_sampling = total - sum(data.sampling_counts);
  document.getElementById('summary').textContent =
      whole(total) + (total === 1 ? ' cube: ' : ' cubes: ') +
      data.outcomes.map((outcome, i) => whole(data.outcome_counts[i]) + ' ' + outcome).join(', ');
  const add_option = (select, value, text) => {
    const option = element('option', '', text);
    option.value = value;
    select.appendChild(option);
  };
  data.targets.forEach((target, i) => {
    add_option(controls.target, String(i), target + ' (' + whole(data.target_counts[i]) + ')');
  });
  if (without_target > 0) add_option(controls.target, 'none', 'no target (' + whole(without_target) + ')');
  // A pair of sampling modes in the address: "VIS/IR", N/A where the label
  // says so.
  const mode_text = mode => (mode === null ? 'N/A' : mode);
  const sampling_keys = data.samplings.map(([vis, ir]) => mode_text(vis) + '/' + mode_text(ir));
  data.samplings.forEach(([vis, ir], i) => {
    add_option(controls.sampling, String(i),
               'VIS ' + mode_text(vis) + ', IR ' + mode_text(ir) + ' (' + whole(data.sampling_counts[i]) + ')');
  });
  if (without_sampling > 0) {
    add_option(controls.sampling, 'none', 'label not read (' + whole(without_sampling) + ')');
  }
  data.outcomes.forEach((outcome, i) => {
    add_option(controls.outcome, String(i), outcome + ' (' + whole(data.outcome_counts[i]) + ')');
  });

  // The rows in each order, made when first asked for (again when more
  // rows came). A cube without a start time comes after those with one.
  let orders = {};
  function order_of(key) {
    if (orders[key]) return orders[key];
    const order = Array.from({length: rows.length}, (_, i) => i);
    const by_text = c => (a, b) => {
      const x = rows[a][c], y = rows[b][c];
      if (x === y) return a - b;
      if (x === '') return 1;
      if (y === '') return -1;
      return x < y ? -1 : 1;
    };
    if (key === 'time') order.sort(by_text(START));
    if (key === 'name') order.sort(by_text(NAME));
    if (key === 'outcome') order.sort((a, b) => rows[a][OUTCOME] - rows[b][OUTCOME] || a - b);
    orders[key] = Int32Array.from(order);
    return orders[key];
  }

  // What the free text is looked for in, lower case: made as the rows
  // come, or when first asked.
  const haystacks = [];
  function haystack(i) {
    while (haystacks.length <= i) {
      const row = rows[haystacks.length];
      haystacks.push((row[NAME] + '\n' + (row[TARGET] >= 0 ? data.targets[row[TARGET]] : '') + '\n' +
                      row[OBSERVATION] + '\n' + row[PROBLEM]).toLowerCase());
    }
    return haystacks[i];
  }

  // The cubes that match, in the order asked for: what each position shows.
  let shown = new Int32Array(0);
  let trouble = '';  // why the rest of the list is missing, if it is
  function select_cubes() {
    const order = order_of(controls.sort.value);
    const n = order.length;
    const target = controls.target.value === 'all' ? null
                   : controls.target.value === 'none' ? -1 : Number(controls.target.value);
    const sampling = controls.sampling.value === 'all' ? null
                     : controls.sampling.value === 'none' ? -1 : Number(controls.sampling.value);
    const outcome = controls.outcome.value === 'all' ? null : Number(controls.outcome.value);
    // The first and last days, both whole: a start time's day is its first
    // ten characters (2009-04-30T06:12:43.001).
    const from = controls.from.value, to = controls.to.value;
    const words = controls.text.value.toLowerCase().split(/\s+/).filter(word => word !== '');
    const descending = controls.descending.checked;
    const matching = new Int32Array(n);
    let count = 0;
    for (let k = 0; k < n; ++k) {
      const i = order[descending ? n - 1 - k : k];
      const row = rows[i];
      if (target !== null && row[TARGET] !== target) continue;
      if (sampling !== null && row[SAMPLING] !== sampling) continue;
      if (outcome !== null && row[OUTCOME] !== outcome) continue;
      if (from || to) {
        const day = row[START].slice(0, 10);
        if (day === '' || (from && day < from) || (to && day > to)) continue;
      }
      if (words.length > 0) {
        const text = haystack(i);
        if (!words.every(word => text.includes(word))) continue;
      }
      matching[count++] = i;
    }
    shown = matching.subarray(0, count);
    let line = whole(count) + ' of ' + whole(total) + (total === 1 ? ' cube' : ' cubes');
    if (trouble) {
      line += ' (' + trouble + ')';
    } else if (rows.length < total) {
      line += ' (' + whole(rows.length) + ' loaded so far)';
    }
    count_line.textContent = line;
  }

  // The cards on screen, by position; the others are not in the page.
  const cards = new Map();  // position -> {cube, card}
  let columns = 1;
  let empty = null;

  function card(i, position) {
    const row = rows[i];
    const outcome = data.outcomes[row[OUTCOME]];
    const link = element('a', 'card ' + outcome_class(outcome));
    link.href = 'detail.html#' + i;
    link.dataset.position = position;
    link.style.left = (position % columns) * step_x + 'px';
    link.style.top = Math.floor(position / columns) * step_y + 'px';
    const thumb = element('div', 'thumb');
    if (row[COMPOSITE] !== '') {
      const picture = element('img');
      picture.src = row[COMPOSITE];
      picture.alt = 'colour composite';
      picture.decoding = 'async';
      thumb.appendChild(picture);
      const wavelengths = row[COMPOSITE_WAVELENGTHS];
      if (Array.isArray(wavelengths)) thumb.appendChild(element('span', 'wavelengths', rgb_text(wavelengths)));
    } else {
      thumb.textContent = 'no composite';
    }
    const name = element('h2', '', row[NAME]);
    name.title = row[NAME];
    const target = element('p', 'target', row[TARGET] >= 0 ? data.targets[row[TARGET]] : 'no target');
    const time = element('p', 'time', row[START] || 'no start time');
    const observation = element('p', 'observation', row[OBSERVATION] || 'no observation id');
    const result = element('p', 'outcome', row[PROBLEM] ? outcome + ': ' + row[PROBLEM] : outcome);
    result.title = result.textContent;
    link.append(thumb, name, target, time, observation, result);
    return link;
  }

  function clear() {
    for (const shown_card of cards.values()) shown_card.card.remove();
    cards.clear();
  }

  function lay_out() {
    columns = Math.max(1, Math.floor((list.clientWidth + gap) / step_x));
    list.style.height = Math.ceil(shown.length / columns) * step_y + 'px';
    if (empty) empty.remove();
    empty = null;
    if (shown.length === 0) list.appendChild(empty = element('p', 'empty', 'No cube matches.'));
  }

  // Puts in the cards of the rows on screen and of one row above and
  // below, and takes out the others; a card stays while its position shows
  // the same cube.
  function draw() {
    const top = -list.getBoundingClientRect().top;
    const first_row = Math.max(0, Math.floor(top / step_y) - 1);
    const last_row = Math.ceil((top + window.innerHeight) / step_y) + 1;
    const first = first_row * columns;
    const end = Math.min(shown.length, last_row * columns);
    for (const [position, shown_card] of cards) {
      if (position < first || position >= end || shown[position] !== shown_card.cube) {
        shown_card.card.remove();
        cards.delete(position);
      }
    }
    const added = document.createDocumentFragment();
    for (let position = first; position < end; ++position) {
      if (cards.has(position)) continue;
      const made = card(shown[position], position);
      cards.set(position, {cube: shown[position], card: made});
      added.appendChild(made);
    }
    list.appendChild(added);
  }

  let frame_asked = false;
  function draw_soon() {
    if (frame_asked) return;
    frame_asked = true;
    requestAnimationFrame(() => {
      frame_asked = false;
      draw();
    });
  }

  // The choices live in the address's fragment (index.html#target=TITAN&
  // sort=time), so that a link or the way back from a cube keeps them.
  function read_fragment() {
    const asked = new URLSearchParams(location.hash.slice(1));
    const choose = (select, value) => {
      const known = [...select.options].some(option => option.value === value);
      select.value = known ? value : select.options[0].value;
    };
    const target = asked.get('target');
    choose(controls.target, target === null ? 'all' : target === '' ? 'none' : String(data.targets.indexOf(target)));
    const sampling = asked.get('sampling');
    choose(controls.sampling,
           sampling === null ? 'all' : sampling === '' ? 'none' : String(sampling_keys.indexOf(sampling)));
    choose(controls.outcome, asked.has('outcome') ? String(data.outcomes.indexOf(asked.get('outcome'))) : 'all');
    // A day of the calendar (2009-04-30), or none.
    const day = text => {
      const date = new Date(/^\d{4}-\d\d-\d\d$/.test(text) ? text + 'T00:00:00Z' : NaN);
      return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === text ? text : '';
    };
    controls.from.value = day(asked.get('from') || '');
    controls.to.value = day(asked.get('to') || '');
    controls.text.value = asked.get('find') || '';
    choose(controls.sort, asked.get('sort') || 'list');
    controls.descending.checked = asked.get('order') === 'descending';
  }
  function write_fragment() {
    const chosen = new URLSearchParams();
    if (controls.target.value !== 'all') {
      chosen.set('target', controls.target.value === 'none' ? '' : data.targets[Number(controls.target.value)]);
    }
    if (controls.sampling.value !== 'all') {
      chosen.set('sampling', controls.sampling.value === 'none' ? '' : sampling_keys[Number(controls.sampling.value)]);
    }
    if (controls.from.value !== '') chosen.set('from', controls.from.value);
    if (controls.to.value !== '') chosen.set('to', controls.to.value);
    if (controls.outcome.value !== 'all') chosen.set('outcome', data.outcomes[Number(controls.outcome.value)]);
    if (controls.text.value !== '') chosen.set('find', controls.text.value);
    if (controls.sort.value !== 'list') chosen.set('sort', controls.sort.value);
    if (controls.descending.checked) chosen.set('order', 'descending');
    const fragment = chosen.toString();
    history.replaceState(null, '', fragment ? '#' + fragment : location.pathname + location.search);
  }

  // The cubes that match again: after a new choice, from the top of the
  // list; after more rows came, where the reader is.
  function update() {
    select_cubes();
    lay_out();
    draw();
  }
  function chosen() {
    write_fragment();
    const was_below = list.getBoundingClientRect().top < 0;
    clear();
    update();
    if (was_below) window.scrollTo(0, 0);
  }

  for (const control of Object.values(controls)) {
    control.addEventListener(control === controls.text ? 'input' : 'change', chosen);
  }
  document.getElementById('controls').addEventListener('submit', event => event.preventDefault());
  window.addEventListener('hashchange', () => {
    read_fragment();
    clear();
    update();
  });
  window.addEventListener('scroll', draw_soon, {passive: true});
  window.addEventListener('resize', () => {
    const before = columns;
    lay_out();
    if (columns !== before) clear();
    draw_soon();
  });

  read_fragment();
  update();
  performance.mark('lamina-first-cards');

  // The other rows, once the first cards are drawn with their pictures
  // (the page's load): the parts load side by side and run in their order.
  let parts_in = 0;
  function all_loaded() {
    document.body.dataset.cubes = 'loaded';
    performance.mark('lamina-all-cubes');
  }
  function load_parts() {
    for (let part = 1; part <= data.parts; ++part) {
      const script = element('script');
      script.async = false;
      script.src = 'list/' + String(part).padStart(4, '0') + '.js';
      script.onerror = () => {
        if (trouble) return;
        trouble = script.getAttribute('src') + ' cannot be loaded: ' + whole(rows.length) + ' cubes listed';
        update();
        all_loaded();
      };
      document.head.appendChild(script);
    }
    if (data.parts === 0) all_loaded();
  }
  window.lamina_more_cubes = more => {
    if (trouble || more.part !== parts_in + 1 || more.first !== rows.length) return;
    ++parts_in;
    for (const row of more.cubes) rows.push(row);
    if (rows.length > 0) haystack(rows.length - 1);
    orders = {};
    update();
    if (parts_in === data.parts) all_loaded();
  };
  if (document.readyState === 'complete') {
    load_parts();
  } else {
    window.addEventListener('load', () => setTimeout(load_parts, 0));
  }
}

// ------------------------------------------------------------- one cube

function detail_page() {
  const chunks = new Map();   // the chunks loaded, by number
  const asked = new Set();    // the chunks asked for
  const failed = new Set();   // those that could not be loaded
  const main = document.getElementById('cube');

  // What the page shows: a cube's number, or "note" (for the tests).
  function shown(what) {
    document.body.dataset.shown = what;
  }

  function say(text) {
    main.replaceChildren(element('p', 'note', text));
    document.title = 'LAMINA gallery';
    shown('note');
  }

  function chunk_file(chunk) {
    return 'details/' + String(chunk).padStart(4, '0') + '.js';
  }

  function load(chunk) {
    if (asked.has(chunk)) return;
    asked.add(chunk);
    const script = element('script');
    script.src = chunk_file(chunk);
    script.onerror = () => {
      failed.add(chunk);
      show();
    };
    document.head.appendChild(script);
  }

  window.lamina_details = data => {
    chunks.set(data.chunk, data);
    show();
  };

  function navigation(number, total) {
    const step = (id, to) => {
      const link = document.getElementById(id);
      link.classList.toggle('off', !(to >= 0 && to < total));
      link.href = '#' + to;
    };
    step('previous', number - 1);
    step('next', number + 1);
    document.getElementById('position').textContent = 'cube ' + whole(number + 1) + ' of ' + whole(total);
  }

  function show() {
    const hash = location.hash.slice(1);
    const number = /^\d+$/.test(hash) ? Number(hash) : NaN;
    if (!Number.isSafeInteger(number)) {
      say('Which cube? detail.html#N shows cube N, counted from 0; the list links to each.');
      return;
    }
    const chunk = Math.floor(number / CUBES_PER_CHUNK);
    const data = chunks.get(chunk);
    if (!data) {
      if (failed.has(chunk)) {
        say('There is no cube ' + number + ' here: ' + chunk_file(chunk) + ' cannot be loaded.');
      } else {
        load(chunk);
      }
      return;
    }
    const cube = data.cubes[number - data.first];
    if (!cube) {
      say('There is no cube ' + number + ': the gallery holds ' + whole(data.total) + ' cubes, 0 to ' + (data.total - 1) + '.');
      return;
    }
    navigation(number, data.total);
    main.replaceChildren(...cube_page(cube, data));
    document.title = 'LAMINA gallery: ' + cube.name;
    window.scrollTo(0, 0);
    shown(String(number));
    performance.mark('lamina-cube-shown');
  }

  window.addEventListener('hashchange', show);
  show();
}

// A table of names and values; a value that is no text is written as JSON.
function value_table(object) {
  const table = element('table');
  for (const [key, value] of Object.entries(object || {})) {
    const row = table.insertRow();
    row.appendChild(element('th', '', key));
    const text = value === null ? 'none' : typeof value === 'string' ? value : JSON.stringify(value);
    row.appendChild(element('td', '', text));
  }
  return table;
}

function section(title, ...content) {
  const made = element('section');
  made.append(element('h2', '', title), ...content);
  return made;
}

// The spectral viewer of a cube (a gallery made with --viewer): viewer.js,
// loaded the first time a page shows it, fills the section from the cube's
// viewer data at `url`.
let viewer_script = null;  // the promise of viewer.js
function viewer_section(url) {
  const place = element('section', 'viewer');
  const heading = element('h2', '', 'Spectral viewer');
  place.append(heading, element('p', 'note', 'Loading the values\u2026'));
  if (!viewer_script) {
    viewer_script = new Promise((done, failed) => {
      const script = element('script');
      script.src = 'viewer.js';
      script.onload = done;
      script.onerror = failed;
      document.head.appendChild(script);
    });
  }
  viewer_script.then(() => window.lamina_viewer_page(place, url),
                     () => place.replaceChildren(heading, element('p', 'note', "viewer.js, the viewer's script, cannot be loaded.")));
  return place;
}

// What detail.html shows of one cube: the elements of its <main>.
function cube_page(cube, chunk) {
  const parts = [];
  const heading = element('h1', '', cube.name);
  parts.push(heading, element('p', 'path', cube.cube));
  parts.push(element('p', 'outcome-line ' + outcome_class(cube.outcome),
                     cube.problem ? cube.outcome + ': ' + cube.problem : cube.outcome));

  // The pictures, each a link to its file.
  const products = new Map(chunk.products.map(product => [product.key, product]));
  const pictures = element('div', 'pictures');
  for (const key of PICTURES) {
    const url = cube.products[key];
    if (!url || !products.has(key)) continue;
    const figure = element('figure', key);
    const link = element('a');
    link.href = url;
    const picture = element('img');
    picture.src = url;
    picture.alt = products.get(key).noun;
    link.appendChild(picture);
    let caption = products.get(key).noun;
    if (key === 'composite' && cube.composite && Array.isArray(cube.composite.wavelengths)) {
      caption += ': ' + rgb_text(cube.composite.wavelengths);
      if (Array.isArray(cube.composite.bands)) caption += ' (bands ' + cube.composite.bands.join(', ') + ')';
    }
    figure.append(link, element('figcaption', '', caption));
    pictures.appendChild(figure);
  }
  if (pictures.children.length > 0) {
    parts.push(pictures);
    parts.push(element('p', 'legend', NO_DATA_LEGEND));
  }

  if (chunk.viewer && cube.products.viewer) parts.push(viewer_section(cube.products.viewer));

  // The files, as the product table names them.
  const list = element('ul', 'files');
  for (const product of chunk.products) {
    if (!product.link || !cube.products[product.key]) continue;
    const item = element('li');
    const link = element('a', '', product.link);
    link.href = cube.products[product.key];
    item.append(link, element('span', 'what', product.folder ? product.noun + 's, their folder' : product.noun));
    list.appendChild(item);
  }
  if (list.children.length > 0) parts.push(section('Files', list));

  if (cube.identity) parts.push(section('Observation', value_table(cube.identity)));
  parts.push(section('Label', cube.label ? value_table(cube.label) : element('p', '', 'The label was not read.')));

  const stages = element('table');
  const head = stages.createTHead().insertRow();
  for (const title of ['stage', 'outcome', 'file', 'size', 'SHA-256']) head.appendChild(element('th', '', title));
  for (const [stage, outcome, file_index] of cube.stages) {
    const row = stages.insertRow();
    const file = file_index === null ? null : chunk.files[file_index];
    row.append(element('td', '', stage), element('td', '', outcome), element('td', 'file', file ? file[0] : ''),
               element('td', '', file && file[1] !== null ? whole(file[1]) : ''),
               element('td', 'digest', file ? file[2] : ''));
  }
  parts.push(section('Calibration', cube.stages.length > 0 ? stages : element('p', '', 'No stage ran.')));

  const messages = element('ul', 'messages');
  for (const message of cube.messages) messages.appendChild(element('li', '', message));
  parts.push(section('Messages', cube.messages.length > 0 ? messages : element('p', '', 'None.')));

  const conversion = {
    cube: cube.cube,
    cube_size: cube.cube_size,
    cube_sha256: cube.cube_sha256 || null,
    record: cube.record,
  };
  for (const [key, value] of Object.entries(cube.settings || {})) conversion[key] = value;
  if (cube.composite) conversion.composite = cube.composite;
  conversion.version = cube.version;
  conversion.date = cube.date;
  parts.push(section('Conversion', value_table(conversion)));
  return parts;
}

// -------------------------------------------------------------- start

function lamina_cubes(data) {
  if (document.body.id === 'index') index_page(data);
}

if (document.body.id === 'detail') detail_page();
if (document.body.id === 'index') {
  window.addEventListener('load', () => {
    if (document.getElementById('summary').textContent.startsWith('Loading')) {
      document.getElementById('summary').textContent = 'cubes.js, the list of the cubes, is missing or damaged.';
    }
  });
}
