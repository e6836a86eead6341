// The spectral viewer on a cube's page (detail.html) of a gallery written
// with lamina-batch --viewer. gallery.js loads this script the first time a
// page shows a viewer and calls lamina_viewer_page(section, url) with the
// relative URL of the cube's viewer data ("<cube> - viewer.js", see
// src/products/viewer_data.h): a script calling lamina_viewer({...}) with the
// swath's shape, the wavelengths, the composite's bands, and the values and
// quality flags gzipped in base64. Before any use the page checks the
// declared shape against the frame and every length against the shape; a
// script that is cut or edited shows "The data of this cube is damaged".
//
// What it shows: a band (slider, keys) or three wavelengths in colour, with
// a stretch and a colour map with its scale; under the cursor (mouse or
// arrow keys) the frame line and sample, the value as stored and the
// quality flag; the spectrum under the cursor and the pinned ones (a click
// pins a position, a dragged rectangle its mean and standard deviation),
// VIS and IR each in a panel of its own scale, broken where there is no
// data; the pinned spectra as CSV. No-data positions are drawn magenta, a
// colour no value is drawn in. Every text goes in as text.
'use strict';

(() => {
  const FRAME = 64;
  const BANDS = 352;
  const VIS_BANDS = 96;  // bands 0 to 95 are the VIS channel's
  const NO_DATA = [255, 0, 255];
  // Quality flags (src/cube/quality.h), by name.
  const FLAGS = [[1, 'clipped (a negative count, held as 0)'], [2, 'NULL (no data taken)'],
                 [4, 'low saturation'], [8, 'high saturation'], [16, 'missing (the file was cut short)']];
  const PIN_COLOURS = ['#d62728', '#1f77b4', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#17becf', '#7f7f7f'];
  const STRETCHES = [['1-99', '1 \u2013 99 %', 1, 99], ['2-98', '2 \u2013 98 %', 2, 98],
                     ['minmax', 'min \u2013 max', 0, 100], ['hand', 'by hand', null, null]];
  // Colour maps: anchors from low to high, spread evenly.
  const MAPS = {
    grey: [[0, 0, 0], [255, 255, 255]],
    viridis: [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]],
    heat: [[0, 0, 4], [87, 16, 110], [188, 55, 84], [249, 142, 9], [252, 255, 164]],
  };
  const SHOWN_SIZE = 384;  // the image's longer side on the page, in CSS pixels

  function make(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  function flag_name(flag) {
    if (flag === 0) return 'valid';
    const names = FLAGS.filter(([bit]) => (flag & bit) !== 0).map(([, name]) => name);
    return names.length > 0 ? names.join(', ') : 'flags ' + flag;
  }

  // 256 colours of a map, none of them the no-data mark.
  function colour_table(anchors) {
    const table = new Uint8Array(256 * 3);
    for (let i = 0; i < 256; ++i) {
      const at = i / 255 * (anchors.length - 1);
      const k = Math.min(anchors.length - 2, Math.floor(at));
      const f = at - k;
      for (let c = 0; c < 3; ++c) table[3 * i + c] = Math.round(anchors[k][c] * (1 - f) + anchors[k + 1][c] * f);
      if (table[3 * i] === NO_DATA[0] && table[3 * i + 1] === NO_DATA[1] && table[3 * i + 2] === NO_DATA[2]) {
        table[3 * i + 2] = 254;
      }
    }
    return table;
  }

  // Every binary16 as the float32 it stands for.
  function float16_table() {
    const table = new Float32Array(65536);
    for (let h = 0; h < 65536; ++h) {
      const sign = h & 0x8000 ? -1 : 1;
      const exponent = (h >> 10) & 31, mantissa = h & 1023;
      table[h] = exponent === 31 ? (mantissa ? NaN : sign * Infinity)
                 : exponent === 0 ? sign * mantissa * 2 ** -24
                 : sign * (1 + mantissa / 1024) * 2 ** (exponent - 15);
    }
    return table;
  }

  // ------------------------------------------------------------ the data

  function damage(why) {
    const error = new Error(why);
    error.damaged = true;
    return error;
  }

  async function unpacked(text, length, what) {
    if (typeof text !== 'string') throw damage('its ' + what + ' are missing');
    let packed;
    try {
      if (Uint8Array.fromBase64) {
        packed = Uint8Array.fromBase64(text);
      } else {
        const binary = atob(text);
        packed = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; ++i) packed[i] = binary.charCodeAt(i);
      }
    } catch (error) {
      throw damage('its ' + what + ' are no base64');
    }
    let bytes;
    try {
      const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
      bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    } catch (error) {
      throw damage('its ' + what + ' do not unpack');
    }
    if (bytes.byteLength !== length) {
      throw damage('its ' + what + ' are ' + bytes.byteLength + ' bytes, not the ' + length + ' of its shape');
    }
    return bytes;
  }

  // The cube's values and flags from the data script's object, every part
  // checked against the declared shape and the frame.
  async function cube_of(data) {
    const whole = (n, low, high) => Number.isInteger(n) && n >= low && n <= high;
    if (data === null || typeof data !== 'object' || data.layout !== 1) throw damage('it is of no layout this page reads');
    const size = data.encoding === 'float32' ? 4 : data.encoding === 'float16' ? 2 : 0;
    if (size === 0) throw damage('its values are in no encoding this page reads');
    if (!whole(data.width, 1, FRAME) || !whole(data.height, 1, FRAME) || data.bands !== BANDS ||
        !whole(data.sample, 1, FRAME - data.width + 1) || !whole(data.line, 1, FRAME - data.height + 1)) {
      throw damage('its shape is no swath of the frame');
    }
    if (!Array.isArray(data.wavelengths) || data.wavelengths.length !== BANDS ||
        !data.wavelengths.every(w => typeof w === 'number' && Number.isFinite(w))) {
      throw damage('its wavelengths are not ' + BANDS + ' numbers');
    }
    if (!Array.isArray(data.composite) || data.composite.length !== 3 ||
        !data.composite.every(band => whole(band, 0, BANDS - 1))) {
      throw damage("its composite's bands are not three bands");
    }
    const positions = data.width * data.height;
    const count = positions * BANDS;
    if (data.values_bytes !== count * size || data.quality_bytes !== count) {
      throw damage('its lengths are not those of its shape');
    }
    const [value_bytes, flags] = await Promise.all(
        [unpacked(data.values, count * size, 'values'), unpacked(data.quality, count, 'quality flags')]);
    let values;
    if (size === 4) {
      // Little-endian, as the data hold them: the byte order of every
      // machine a browser runs on.
      values = new Float32Array(value_bytes.buffer, value_bytes.byteOffset, count);
    } else {
      const halves = new Uint16Array(value_bytes.buffer, value_bytes.byteOffset, count);
      const table = float16_table();
      values = new Float32Array(count);
      for (let i = 0; i < count; ++i) values[i] = table[halves[i]];
    }
    return {
      width: data.width, height: data.height, first_sample: data.sample, first_line: data.line,
      positions, compact: size === 2, wavelengths: data.wavelengths, composite: data.composite, values, flags,
    };
  }

  // The viewer shown: a page shown later takes the place of an earlier one,
  // whose data arriving late are left alone.
  let shown = 0;
  let delivered = null;  // what the last data script handed over
  window.lamina_viewer = data => { delivered = data; };

  window.lamina_viewer_page = (place, url) => {
    const mine = ++shown;
    const heading = place.firstChild;
    const say = (state, text) => {
      place.replaceChildren(heading, make('p', 'note', text));
      place.dataset.viewer = state;
    };
    const script = document.createElement('script');
    script.src = url;
    script.onload = () => {
      // Taken whether or not this page is still shown: a later page's
      // script that hands over nothing must not find this one's data.
      const data = delivered;
      delivered = null;
      script.remove();
      if (mine !== shown) return;
      if (data === null) {
        say('damaged', 'The data of this cube is damaged: its script hands over no values.');
        return;
      }
      cube_of(data).then(cube => {
        if (mine === shown) viewer(place, heading, cube);
      }, error => {
        if (mine !== shown) return;
        if (!error.damaged) throw error;
        say('damaged', 'The data of this cube is damaged: ' + error.message + '.');
      });
    };
    script.onerror = () => {
      if (mine !== shown) return;
      // The path the URL stands for, a byte that is no UTF-8 shown as
      // U+FFFD as the page shows names (decodeURI would throw).
      const bytes = (url.match(/%[0-9A-Fa-f]{2}|[^%]/g) || [])
                        .map(part => (part.length === 3 ? parseInt(part.slice(1), 16) : part.charCodeAt(0)));
      say('missing', "The viewer's data cannot be loaded from " + new TextDecoder().decode(Uint8Array.from(bytes)) + '.');
    };
    document.head.appendChild(script);
  };

  // ------------------------------------------------------------ the viewer

  function viewer(place, heading, cube) {
    const W = cube.width, H = cube.height, N = cube.positions;
    const values = cube.values;
    const wavelength = band => cube.wavelengths[band];
    const plane = band => values.subarray(band * N, (band + 1) * N);

    // A value as stored: float32 in the fewest digits that read back as
    // the same float32; float16 in the three digits it holds.
    const value_text = cube.compact ? v => (v === v ? v.toPrecision(3) : 'no data') : v => {
      if (v !== v) return 'no data';
      if (Object.is(v, -0)) return '-0';
      for (let digits = 1; digits < 10; ++digits) {
        const text = v.toPrecision(digits);
        if (Math.fround(Number(text)) === v) return String(Number(text));
      }
      return String(v);
    };
    const stat_text = v => v.toPrecision(cube.compact ? 3 : 7);
    const band_text = band => 'band ' + band + ' \u00b7 ' + wavelength(band).toFixed(5) + ' \u00b5m';

    // Each band's sorted finite values and percentiles, made when first drawn.
    const sorted = new Array(BANDS);
    function percentile(band, p) {
      if (!sorted[band]) sorted[band] = plane(band).filter(Number.isFinite).sort();
      const list = sorted[band];
      if (list.length === 0) return NaN;
      return list[Math.round(p / 100 * (list.length - 1))];
    }

    const state = {
      mode: 'band', band: cube.composite[0], rgb: cube.composite.slice(), stretch: '1-99', map: 'grey',
      low: NaN, high: NaN, cursor: null, pins: [], drag: null,
    };

    // The controls.
    const controls = make('div', 'viewer-controls');
    const field = (text, ...inputs) => {
      const label = make('label', '', text + ' ');
      label.append(...inputs);
      return label;
    };
    const select = (choices, value) => {
      const made = make('select');
      for (const [key, text] of choices) {
        const option = make('option', '', text);
        option.value = key;
        made.appendChild(option);
      }
      made.value = value;
      return made;
    };
    const mode = select([['band', 'one band'], ['rgb', 'three wavelengths in colour']], 'band');
    const slider = make('input', 'band-slider');
    Object.assign(slider, {type: 'range', min: 0, max: BANDS - 1, step: 1, value: state.band});
    slider.setAttribute('aria-label', 'band');
    const band_label = make('output', 'band-label');
    const band_field = field('Band', slider, band_label);
    const rgb_inputs = ['R', 'G', 'B'].map((name, c) => {
      const input = make('input', 'rgb-wavelength');
      Object.assign(input, {type: 'number', step: 0.001, min: wavelength(0), max: wavelength(BANDS - 1)});
      input.value = wavelength(state.rgb[c]).toFixed(3);
      input.setAttribute('aria-label', name + ' wavelength in \u00b5m');
      return input;
    });
    const rgb_label = make('output', 'rgb-label');
    const rgb_field = field('R, G, B (\u00b5m)', ...rgb_inputs, rgb_label);
    const stretch = select(STRETCHES.map(([key, text]) => [key, text]), state.stretch);
    const low = make('input', 'stretch-low'), high = make('input', 'stretch-high');
    for (const input of [low, high]) Object.assign(input, {type: 'number', step: 'any', size: 9});
    low.setAttribute('aria-label', 'low end of the stretch');
    high.setAttribute('aria-label', 'high end of the stretch');
    const map = select(Object.keys(MAPS).map(key => [key, key]), state.map);
    const map_field = field('Colours', map);
    controls.append(field('Show', mode), band_field, rgb_field, field('Stretch', stretch, low, high), map_field);

    // The image, its marks over it, and the scale.
    const k = Math.max(1, Math.floor(SHOWN_SIZE / Math.max(W, H)));
    const frame = make('div', 'viewer-image');
    frame.tabIndex = 0;
    frame.setAttribute('aria-label', 'the band image: arrow keys move the cursor, Enter pins its spectrum');
    frame.style.width = W * k + 'px';
    frame.style.height = H * k + 'px';
    const canvas = make('canvas', 'viewer-band');
    canvas.width = W;
    canvas.height = H;
    // Drawn from the values with putImageData only: a canvas in memory
    // loses nothing, and reading its pixels back (as the tests do) is cheap.
    const context = canvas.getContext('2d', {willReadFrequently: true});
    const image = context.createImageData(W, H);
    const marks = make('canvas', 'viewer-marks');
    marks.width = W * k;
    marks.height = H * k;
    const ink = marks.getContext('2d');
    frame.append(canvas, marks);
    const scale = make('div', 'viewer-scale');
    const bar = make('canvas', 'viewer-bar');
    bar.width = 256;
    bar.height = 1;
    const scale_low = make('span', 'scale-low'), scale_high = make('span', 'scale-high');
    const scale_text = make('p', 'scale-text');
    scale.append(bar, make('div', 'scale-ends'), scale_text);
    scale.children[1].append(scale_low, scale_high);
    const picture = make('div', 'viewer-picture');
    picture.append(frame, scale);

    const readout = make('p', 'viewer-readout', 'Move over the image (or focus it and use the arrow keys).');
    const spectrum = make('canvas', 'viewer-spectrum');
    spectrum.width = 760;
    spectrum.height = 280;
    const pen = spectrum.getContext('2d');
    const pins_list = make('ul', 'viewer-pins');
    const download = make('button', 'viewer-csv', 'Download the pinned spectra (CSV)');
    download.type = 'button';
    const hint = make('p', 'legend',
                      'Click a position to pin its spectrum, drag a rectangle to pin the mean and standard ' +
                      'deviation of its positions with data. Magenta marks positions without a measurement ' +
                      '(NULL, saturated or missing); in colour, a position lacking any of the three bands.');
    const parts = [heading];
    if (cube.compact) {
      parts.push(make('p', 'viewer-rounding',
                      'Values rounded to 3 significant digits (float16, lamina-batch --viewer=compact): ' +
                      'the FITS file holds them whole.'));
    }
    parts.push(controls, picture, readout, spectrum, pins_list, download, hint);
    place.replaceChildren(...parts);
    place.dataset.viewer = 'shown';

    // ---- drawing the image

    let table = colour_table(MAPS[state.map]);
    function range_of(band) {
      if (state.stretch === 'hand') return [state.low, state.high];
      const [, , from, to] = STRETCHES.find(([key]) => key === state.stretch);
      return [percentile(band, from), percentile(band, to)];
    }
    function draw_image() {
      const px = image.data;
      if (state.mode === 'band') {
        const values_of = plane(state.band);
        const [lo, hi] = range_of(state.band);
        const factor = hi > lo ? 256 / (hi - lo) : 0;
        for (let i = 0, o = 0; i < N; ++i, o += 4) {
          const v = values_of[i];
          if (v !== v) {
            px[o] = NO_DATA[0];
            px[o + 1] = NO_DATA[1];
            px[o + 2] = NO_DATA[2];
          } else {
            let t = (v - lo) * factor;
            t = t < 0 ? 0 : t > 255 ? 255 : t | 0;
            px[o] = table[3 * t];
            px[o + 1] = table[3 * t + 1];
            px[o + 2] = table[3 * t + 2];
          }
          px[o + 3] = 255;
        }
        scale_low.textContent = Number.isFinite(lo) ? value_text(Math.fround(lo)) : 'no data';
        scale_high.textContent = Number.isFinite(hi) ? value_text(Math.fround(hi)) : 'no data';
        if (state.stretch !== 'hand') {
          low.value = Number.isFinite(lo) ? value_text(Math.fround(lo)) : '';
          high.value = Number.isFinite(hi) ? value_text(Math.fround(hi)) : '';
        }
      } else {
        const planes = state.rgb.map(plane);
        const ranges = state.rgb.map(range_of);
        const factors = ranges.map(([lo, hi]) => (hi > lo ? 256 / (hi - lo) : 0));
        for (let i = 0, o = 0; i < N; ++i, o += 4) {
          let measured = true;
          for (let c = 0; c < 3; ++c) {
            const v = planes[c][i];
            if (v !== v) measured = false;
            const t = (v - ranges[c][0]) * factors[c];
            px[o + c] = t < 0 ? 0 : t > 255 ? 255 : t | 0;
          }
          if (!measured) {
            px[o] = NO_DATA[0];
            px[o + 1] = NO_DATA[1];
            px[o + 2] = NO_DATA[2];
          } else if (px[o] === NO_DATA[0] && px[o + 1] === NO_DATA[1] && px[o + 2] === NO_DATA[2]) {
            px[o + 2] = 254;
          }
          px[o + 3] = 255;
        }
        scale_text.textContent = ['R', 'G', 'B'].map((name, c) => {
          const [lo, hi] = ranges[c];
          return name + ' ' + band_text(state.rgb[c]) + ': ' +
                 (Number.isFinite(lo) ? value_text(Math.fround(lo)) + ' \u2013 ' + value_text(Math.fround(hi)) : 'no data');
        }).join('\n');
      }
      context.putImageData(image, 0, 0);
    }

    function draw_bar() {
      const strip = bar.getContext('2d').createImageData(256, 1);
      for (let i = 0; i < 256; ++i) {
        for (let c = 0; c < 3; ++c) strip.data[4 * i + c] = table[3 * i + c];
        strip.data[4 * i + 3] = 255;
      }
      bar.getContext('2d').putImageData(strip, 0, 0);
    }

    function draw_marks() {
      ink.clearRect(0, 0, marks.width, marks.height);
      const square = (l0, s0, l1, s1, colour, width) => {
        ink.lineWidth = width + 2;
        ink.strokeStyle = 'white';
        ink.strokeRect(s0 * k + 1, l0 * k + 1, (s1 - s0 + 1) * k - 2, (l1 - l0 + 1) * k - 2);
        ink.lineWidth = width;
        ink.strokeStyle = colour;
        ink.strokeRect(s0 * k + 1, l0 * k + 1, (s1 - s0 + 1) * k - 2, (l1 - l0 + 1) * k - 2);
      };
      for (const pin of state.pins) square(pin.l0, pin.s0, pin.l1, pin.s1, pin.colour, 2);
      if (state.drag && state.drag.moved) {
        const d = state.drag;
        square(Math.min(d.l, d.l1), Math.min(d.s, d.s1), Math.max(d.l, d.l1), Math.max(d.s, d.s1), 'black', 1);
      }
      if (state.cursor) {
        const {line, sample} = state.cursor;
        ink.lineWidth = 1;
        ink.strokeStyle = 'black';
        ink.strokeRect(sample * k - 0.5, line * k - 0.5, k + 1, k + 1);
        ink.strokeStyle = 'white';
        ink.strokeRect(sample * k + 0.5, line * k + 0.5, k - 1, k - 1);
      }
    }

    // ---- the readout and the spectra

    const frame_line = line => cube.first_line + line;
    const frame_sample = sample => cube.first_sample + sample;
    function point_spectrum(line, sample) {
      const out = new Float32Array(BANDS);
      const at = line * W + sample;
      for (let band = 0; band < BANDS; ++band) out[band] = values[band * N + at];
      return out;
    }
    // Mean and standard deviation per band over the rectangle's positions
    // that hold data in that band, in double.
    function region_spectra(l0, s0, l1, s1) {
      const mean = new Float64Array(BANDS), std = new Float64Array(BANDS), count = new Uint32Array(BANDS);
      for (let band = 0; band < BANDS; ++band) {
        const values_of = plane(band);
        let sum = 0, n = 0;
        for (let l = l0; l <= l1; ++l) {
          for (let s = s0; s <= s1; ++s) {
            const v = values_of[l * W + s];
            if (Number.isFinite(v)) {
              sum += v;
              ++n;
            }
          }
        }
        const m = n > 0 ? sum / n : NaN;
        let squares = 0;
        for (let l = l0; l <= l1 && n > 0; ++l) {
          for (let s = s0; s <= s1; ++s) {
            const v = values_of[l * W + s];
            if (Number.isFinite(v)) squares += (v - m) * (v - m);
          }
        }
        mean[band] = m;
        std[band] = n > 0 ? Math.sqrt(squares / n) : NaN;
        count[band] = n;
      }
      return {mean, std, count};
    }

    const readout_parts = {
      where: make('span', 'where'), value: make('span', 'value'), flag: make('span', 'flag'),
    };
    function update_readout() {
      if (!state.cursor) return;
      const {line, sample} = state.cursor;
      const at = line * W + sample;
      const where = 'frame line ' + frame_line(line) + ', sample ' + frame_sample(sample);
      const bands = state.mode === 'band' ? [state.band] : state.rgb;
      const value = bands.map(band => {
        const v = values[band * N + at];
        return (bands.length > 1 ? 'band ' + band + ' ' : '') + (v === v ? value_text(v) : 'no data');
      }).join(', ');
      const flag = bands.map(band => flag_name(cube.flags[band * N + at])).join(', ');
      readout_parts.where.textContent = where;
      readout_parts.value.textContent = value;
      readout_parts.flag.textContent = flag;
      readout.replaceChildren(readout_parts.where, ' \u00b7 ' + band_text(state.band) + ': ', readout_parts.value,
                              ' \u00b7 quality: ', readout_parts.flag);
    }

    // The VIS and IR panels, each scaled to the finite values shown in it.
    const PANELS = [{first: 0, end: VIS_BANDS, name: 'VIS'}, {first: VIS_BANDS, end: BANDS, name: 'IR'}];
    function draw_spectra() {
      const series = state.pins.map(pin => ({values: pin.kind === 'point' ? pin.values : pin.mean, colour: pin.colour}));
      if (state.cursor) series.push({values: point_spectrum(state.cursor.line, state.cursor.sample), colour: 'black'});
      const width = spectrum.width, height = spectrum.height;
      pen.clearRect(0, 0, width, height);
      pen.font = '11px sans-serif';
      const top = 16, bottom = height - 28, left_margin = 56, gap = 64;
      const inner = width - left_margin - gap - 28;
      let x = left_margin;
      for (const panel of PANELS) {
        const panel_width = inner * (panel === PANELS[0] ? 0.32 : 0.68);
        const w0 = wavelength(panel.first), w1 = wavelength(panel.end - 1);
        let lo = Infinity, hi = -Infinity;
        for (const {values: list} of series) {
          for (let band = panel.first; band < panel.end; ++band) {
            const v = list[band];
            if (Number.isFinite(v)) {
              if (v < lo) lo = v;
              if (v > hi) hi = v;
            }
          }
        }
        pen.strokeStyle = '#999';
        pen.lineWidth = 1;
        pen.strokeRect(x + 0.5, top + 0.5, panel_width, bottom - top);
        pen.fillStyle = '#444';
        pen.textAlign = 'left';
        pen.fillText(panel.name, x + 4, top - 4);
        pen.textAlign = 'center';
        pen.fillText(w0.toFixed(2), x, bottom + 14);
        pen.fillText(w1.toFixed(2) + ' \u00b5m', x + panel_width, bottom + 14);
        const in_panel = state.band >= panel.first && state.band < panel.end;
        const x_of = band => x + (wavelength(band) - w0) / (w1 - w0) * panel_width;
        if (in_panel) {
          pen.strokeStyle = '#bbb';
          pen.beginPath();
          pen.moveTo(x_of(state.band) + 0.5, top);
          pen.lineTo(x_of(state.band) + 0.5, bottom);
          pen.stroke();
        }
        if (lo <= hi) {
          if (hi === lo) {
            hi += Math.abs(hi) * 1e-6 || 1e-6;
            lo -= Math.abs(lo) * 1e-6 || 1e-6;
          }
          const y_of = v => bottom - (v - lo) / (hi - lo) * (bottom - top - 4) - 2;
          pen.textAlign = 'right';
          pen.fillText(stat_text(hi), x - 3, top + 9);
          pen.fillText(stat_text(lo), x - 3, bottom);
          pen.lineWidth = 1.25;
          for (const {values: list, colour} of series) {
            pen.strokeStyle = colour;
            pen.fillStyle = colour;
            pen.beginPath();
            let open = false;
            for (let band = panel.first; band < panel.end; ++band) {
              const v = list[band];
              if (!Number.isFinite(v)) {
                open = false;
                continue;
              }
              const next = band + 1 < panel.end && Number.isFinite(list[band + 1]);
              if (!open && !next) pen.fillRect(x_of(band) - 1, y_of(v) - 1, 2, 2);  // a lone value
              if (open) {
                pen.lineTo(x_of(band), y_of(v));
              } else {
                pen.moveTo(x_of(band), y_of(v));
              }
              open = true;
            }
            pen.stroke();
          }
        } else {
          pen.textAlign = 'center';
          pen.fillText('no data', x + panel_width / 2, (top + bottom) / 2);
        }
        x += panel_width + gap;
      }
    }

    function pin_text(pin) {
      const band = state.band;
      if (pin.kind === 'point') {
        const v = pin.values[band];
        return 'frame line ' + frame_line(pin.l0) + ', sample ' + frame_sample(pin.s0) + ': ' +
               (v === v ? value_text(v) : 'no data') + ' at band ' + band;
      }
      const n = pin.count[band];
      return 'frame lines ' + frame_line(pin.l0) + '\u2013' + frame_line(pin.l1) + ', samples ' +
             frame_sample(pin.s0) + '\u2013' + frame_sample(pin.s1) + ': ' +
             (n > 0 ? 'mean ' + stat_text(pin.mean[band]) + ', std ' + stat_text(pin.std[band]) : 'no data') +
             ' over ' + n + (n === 1 ? ' position' : ' positions') + ' at band ' + band;
    }
    function update_pins() {
      pins_list.replaceChildren(...state.pins.map(pin => {
        const item = make('li', 'pin');
        const swatch = make('span', 'swatch');
        swatch.style.background = pin.colour;
        const remove = make('button', 'remove', 'remove');
        remove.type = 'button';
        remove.addEventListener('click', () => {
          state.pins = state.pins.filter(other => other !== pin);
          redraw_all();
        });
        item.append(swatch, make('span', 'pin-text', pin_text(pin)), ' ', remove);
        return item;
      }));
      download.disabled = state.pins.length === 0;
    }

    let next_colour = 0;
    function pin(l0, s0, l1, s1) {
      const colour = PIN_COLOURS[next_colour++ % PIN_COLOURS.length];
      if (l0 === l1 && s0 === s1) {
        state.pins.push({kind: 'point', l0, s0, l1, s1, colour, values: point_spectrum(l0, s0)});
      } else {
        state.pins.push(Object.assign({kind: 'region', l0, s0, l1, s1, colour}, region_spectra(l0, s0, l1, s1)));
      }
      redraw_all();
    }

    // The pinned spectra as CSV: the wavelength, the band, and a column per
    // point, two (mean, standard deviation) per rectangle; empty where
    // there is no data.
    function csv() {
      const columns = [];
      for (const pin of state.pins) {
        if (pin.kind === 'point') {
          columns.push(['line ' + frame_line(pin.l0) + ' sample ' + frame_sample(pin.s0),
                        band => (pin.values[band] === pin.values[band] ? value_text(pin.values[band]) : '')]);
        } else {
          const name = 'lines ' + frame_line(pin.l0) + '-' + frame_line(pin.l1) + ' samples ' +
                       frame_sample(pin.s0) + '-' + frame_sample(pin.s1);
          columns.push([name + ' mean', band => (pin.count[band] > 0 ? stat_text(pin.mean[band]) : '')]);
          columns.push([name + ' std', band => (pin.count[band] > 0 ? stat_text(pin.std[band]) : '')]);
        }
      }
      const rows = [['wavelength', 'band'].concat(columns.map(([name]) => name)).join(',')];
      for (let band = 0; band < BANDS; ++band) {
        rows.push([wavelength(band).toFixed(5), String(band)].concat(columns.map(([, cell]) => cell(band))).join(','));
      }
      return rows.join('\r\n') + '\r\n';
    }
    download.addEventListener('click', () => {
      const link = make('a');
      link.href = URL.createObjectURL(new Blob([csv()], {type: 'text/csv'}));
      link.download = 'spectra.csv';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 0);
    });

    // ---- the choices

    function show_band_label() {
      band_label.textContent = band_text(state.band);
    }
    function show_rgb_label() {
      rgb_label.textContent = 'bands ' + state.rgb.join(', ');
    }
    function redraw_all() {
      draw_image();
      draw_marks();
      update_readout();
      draw_spectra();
      update_pins();
    }
    function set_band(band) {
      state.band = Math.max(0, Math.min(BANDS - 1, band));
      slider.value = state.band;
      show_band_label();
      draw_image();
      update_readout();
      draw_spectra();
      update_pins();
    }
    function show_mode() {
      band_field.hidden = false;
      rgb_field.hidden = state.mode !== 'rgb';
      map_field.hidden = state.mode === 'rgb';
      bar.hidden = state.mode === 'rgb';
      scale.children[1].hidden = state.mode === 'rgb';
      scale_text.hidden = state.mode !== 'rgb';
    }
    slider.addEventListener('input', () => set_band(Number(slider.value)));
    mode.addEventListener('change', () => {
      state.mode = mode.value;
      show_mode();
      redraw_all();
    });
    const nearest_band = w => {
      let best = 0;
      for (let band = 1; band < BANDS; ++band) {
        if (Math.abs(wavelength(band) - w) < Math.abs(wavelength(best) - w)) best = band;
      }
      return best;
    };
    rgb_inputs.forEach((input, c) => input.addEventListener('change', () => {
      const w = Number(input.value);
      if (input.value === '' || !Number.isFinite(w)) return;
      state.rgb[c] = nearest_band(w);
      show_rgb_label();
      draw_image();
      update_readout();
    }));
    stretch.addEventListener('change', () => {
      state.stretch = stretch.value;
      low.disabled = high.disabled = state.stretch !== 'hand';
      if (state.stretch === 'hand') {
        state.low = Number(low.value);
        state.high = Number(high.value);
      }
      draw_image();
    });
    for (const input of [low, high]) {
      input.addEventListener('change', () => {
        const lo = Number(low.value), hi = Number(high.value);
        if (low.value === '' || high.value === '' || !Number.isFinite(lo) || !Number.isFinite(hi)) return;
        state.low = lo;
        state.high = hi;
        draw_image();
      });
    }
    map.addEventListener('change', () => {
      state.map = map.value;
      table = colour_table(MAPS[state.map]);
      draw_bar();
      draw_image();
    });

    // ---- the cursor: mouse and keys

    function position_of(event) {
      const box = marks.getBoundingClientRect();
      const sample = Math.floor((event.clientX - box.left) / box.width * W);
      const line = Math.floor((event.clientY - box.top) / box.height * H);
      return {line: Math.max(0, Math.min(H - 1, line)), sample: Math.max(0, Math.min(W - 1, sample))};
    }
    function move_cursor(position) {
      state.cursor = position;
      draw_marks();
      update_readout();
      draw_spectra();
    }
    marks.addEventListener('mousemove', event => {
      const at = position_of(event);
      if (state.drag && (at.line !== state.drag.l || at.sample !== state.drag.s)) state.drag.moved = true;
      if (state.drag) {
        state.drag.l1 = at.line;
        state.drag.s1 = at.sample;
      }
      move_cursor(at);
    });
    // The drag ends wherever the button is let go. The window holds the
    // handler for one drag only: one kept would keep this cube's values
    // after the page has moved on to another cube.
    const end_drag = event => {
      const drag = state.drag;
      if (!drag || !marks.isConnected) return;
      state.drag = null;
      const at = event.target === marks ? position_of(event) : {line: drag.l1, sample: drag.s1};
      pin(Math.min(drag.l, at.line), Math.min(drag.s, at.sample), Math.max(drag.l, at.line),
          Math.max(drag.s, at.sample));
    };
    marks.addEventListener('mousedown', event => {
      if (event.button !== 0) return;
      event.preventDefault();
      const at = position_of(event);
      frame.focus({preventScroll: true});
      state.drag = {l: at.line, s: at.sample, l1: at.line, s1: at.sample, moved: false};
      window.addEventListener('mouseup', end_drag, {once: true});
    });
    frame.addEventListener('keydown', event => {
      const steps = {ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0]};
      if (steps[event.key]) {
        const at = state.cursor || {line: Math.floor(H / 2), sample: Math.floor(W / 2)};
        const [dl, ds] = state.cursor ? steps[event.key] : [0, 0];
        move_cursor({line: Math.max(0, Math.min(H - 1, at.line + dl)),
                     sample: Math.max(0, Math.min(W - 1, at.sample + ds))});
      } else if ((event.key === 'Enter' || event.key === ' ') && state.cursor) {
        pin(state.cursor.line, state.cursor.sample, state.cursor.line, state.cursor.sample);
      } else if (event.key === 'PageUp' || event.key === ']') {
        set_band(state.band + 1);
      } else if (event.key === 'PageDown' || event.key === '[') {
        set_band(state.band - 1);
      } else {
        return;
      }
      event.preventDefault();
    });

    // What a test or a benchmark reads back of the viewer.
    place.viewer = {
      csv, set_band, pin,
      hover: (line, sample) => move_cursor({line, sample}),
      spectrum: () => (state.cursor ? Array.from(point_spectrum(state.cursor.line, state.cursor.sample), value_text) : []),
      redraw_spectra: draw_spectra,
    };

    low.disabled = high.disabled = true;
    show_mode();
    show_band_label();
    show_rgb_label();
    draw_bar();
    redraw_all();
    performance.mark('lamina-viewer-shown');
  }
})();
