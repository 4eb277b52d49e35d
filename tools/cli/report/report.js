// The report page's own script: it draws every view from the JSON document
// in #inkband-data (made by `inkband report`) and the stream bytes inside it.
(function () {
  'use strict';

  const report = { ready: false, errors: [] };
  window.inkbandReport = report;
  window.addEventListener('error', (event) => report.errors.push(String(event.message)));

  const data = JSON.parse(document.getElementById('inkband-data').textContent);
  const app = document.getElementById('app');
  const ROWS_PER_PAGE = 100;

  // ---- small helpers ----------------------------------------------------

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'style') node.style.cssText = value;
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }
  const SVG = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs, ...children) {
    const node = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value);
    }
    for (const child of children.flat()) if (child) node.append(child);
    return node;
  }
  const fmt = (n) => Number(n).toLocaleString('en-US');
  function bytesText(n) {
    if (n < 10000) return fmt(n) + ' B';
    if (n < 10 * 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1024 / 1024).toFixed(2) + ' MiB';
  }
  const hex2 = (b) => b.toString(16).padStart(2, '0').toUpperCase();
  const hexOffset = (n) => '0x' + n.toString(16);
  const pct = (x) => (x * 100).toFixed(x < 0.1 ? 2 : 1) + ' %';
  function decodeBase64(text) {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
    return out;
  }
  const planeName = (code) => String.fromCharCode(code & 0x7f) + (code & 0x80 ? "'" : '');
  const PLANE_COLOURS = { C: '#00a3e0', M: '#e0197d', Y: '#f2c500', K: '#222831', "C'": '#7fd3f2', "M'": '#f08dbf', "Y'": '#f8e27f' };
  const planeColour = (name) => PLANE_COLOURS[name] || '#888';
  const KIND_NAMES = { b: 'page start', I: 'page header', J: 'band height', L: 'plane set', e: 'skip', F: 'band data', '\f': 'form feed' };
  const KIND_COLOURS = { b: '#7c5cff', I: '#9b87f5', J: '#b9aaf8', L: '#12b886', e: '#868e96', F: '#3451d1', '\f': '#f08c00' };
  const kindLabel = (letter) => (letter === '\f' ? '0C' : 'ESC ( ' + letter);

  // ---- the streams ------------------------------------------------------

  const streams = data.streams.map((s, index) => {
    const c = s.commands;
    // A stream of more pages than are drawn in full gives their counts.
    if (s.pageCount === undefined) Object.assign(s, { pageCount: s.pages.length, commandCount: c.offset.length });
    const stream = { doc: s, index, count: c.offset.length, c, whole: s.bytes !== null };
    // The bytes of every command: the whole stream, or (for large streams)
    // the first headLength bytes of each command, one after the other.
    if (stream.whole) {
      const bytes = decodeBase64(s.bytes);
      stream.cmd = (i) => bytes.subarray(c.offset[i], c.offset[i] + c.length[i]);
    } else {
      const heads = decodeBase64(s.heads);
      const starts = new Float64Array(stream.count + 1);
      for (let i = 0; i < stream.count; ++i) starts[i + 1] = starts[i] + Math.min(c.length[i], s.headLength);
      stream.cmd = (i) => heads.subarray(starts[i], starts[i + 1]);
    }
    stream.window = { from: s.window.from, bytes: decodeBase64(s.window.data) };
    // Per page: band number -> position in page.bands.
    stream.pages = s.pages.map((page) => {
      const byBand = new Map();
      page.bands.band.forEach((band, i) => byBand.set(band, i));
      // The page the fault cut short: the last one begun before it.
      const faulted = s.fault !== null && page.index === s.pageCount - 1 && page.offset <= s.fault.offset;
      return Object.assign({}, page, { byBand, faulted });
    });
    return stream;
  });
  const compare = data.mode === 'compare' ? data.compare : null;
  const differing = new Map(); // page -> Set of band numbers
  if (compare) {
    for (const { page, band } of compare.bands) {
      if (!differing.has(page)) differing.set(page, new Set());
      differing.get(page).add(band);
    }
  }

  function commandText(stream, i) {
    const c = stream.c;
    const letter = c.letter[i];
    const params = stream.cmd(i).subarray(letter === '\f' ? 1 : 5);
    switch (letter) {
      case 'b': return 'page start';
      case 'I': return 'page header';
      case 'J': return 'band height ' + (params[0] !== undefined ? params[0] : '?');
      case 'L': return 'planes ' + Array.from(params, planeName).join(' ');
      case 'e': return 'skip ' + fmt(c.skip[i]) + ' band' + (c.skip[i] === 1 ? '' : 's') + ' from ' + c.band[i];
      case 'F': return 'plane ' + planeName(c.plane[i]) + ', band ' + c.band[i] + ', ' +
        (c.records[i] ? c.records[i] + ' records' : 'no ink');
      case '\f': return 'form feed: end of page';
      default: return 'unknown';
    }
  }

  // Bytes start .. end of a command's bytes as hex, at most `limit` of them.
  function hexOf(bytes, start, end, limit) {
    const stop = Math.min(end, start + limit, bytes.length);
    const parts = [];
    for (let i = start; i < stop; ++i) parts.push(hex2(bytes[i]));
    if (stop < Math.min(end, start + limit)) return parts.join(' ') + ' \u2026 (the rest is not in this report)';
    return parts.join(' ') + (end > stop ? ' \u2026 +' + fmt(end - stop) + ' B' : '');
  }
  const commandHex = (stream, i, limit) => hexOf(stream.cmd(i), 0, stream.c.length[i], limit);

  // The line records of one band data command: codes of each record.
  // Offsets are within the command; null when its bytes are not all in the report.
  function decodeRecords(stream, i) {
    const bytes = stream.cmd(i);
    const end = stream.c.length[i];
    if (bytes.length < end) return null;
    let at = 5;
    const records = [];
    while (at < end) {
      const start = at;
      const codes = [];
      let decoded = 0;
      let closed = false;
      while (at < end) {
        const k = bytes[at];
        if (k === 0x80) { at += 1; closed = true; break; }
        if (k < 0x80) {
          const n = Math.min(k + 1, end - at - 1);
          codes.push({ t: 'lit', n, at: at + 1 });
          decoded += n; at += 1 + n;
        } else {
          const n = 257 - k;
          const v = bytes[at + 1];
          codes.push({ t: decoded === 0 && v === 0 ? 'blank' : 'run', n, v });
          decoded += n; at += 2;
        }
      }
      records.push({ offset: start, length: at - start, decoded, codes, closed, bytes });
    }
    return records;
  }

  function codeTokens(stream, record) {
    const shown = record.codes.slice(0, 24).map((code) => {
      if (code.t === 'blank') return el('span', { class: 'tok blank', title: 'leading blank: ' + code.n + ' zero bytes' }, 'blank ' + code.n);
      if (code.t === 'run') return el('span', { class: 'tok run', title: code.n + ' bytes of ' + hex2(code.v) }, code.n + '\u00d7' + hex2(code.v));
      return el('span', { class: 'tok lit', title: 'literal: ' + code.n + ' bytes' },
        'lit ' + code.n + ': ' + hexOf(record.bytes, code.at, code.at + code.n, 8));
    });
    if (record.codes.length > 24) shown.push(el('span', { class: 'muted' }, '\u2026 ' + (record.codes.length - 24) + ' more codes'));
    if (record.codes.length === 0) shown.push(el('span', { class: 'tok end' }, 'no ink'));
    return shown;
  }

  // ---- charts -------------------------------------------------------------

  // Horizontal bars: items {label, value, colour, note}.
  function barChart(title, items, unit) {
    const max = Math.max(1, ...items.map((item) => item.value));
    const rowHeight = 22;
    const labelWidth = 96;
    const width = 420;
    const height = items.length * rowHeight + 4;
    const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, width, height, role: 'img', 'aria-label': title });
    items.forEach((item, i) => {
      const y = i * rowHeight + 2;
      const w = Math.max(item.value > 0 ? 1.5 : 0, (width - labelWidth - 110) * item.value / max);
      chart.append(
        svg('text', { x: 0, y: y + 14, text: item.label }),
        svg('rect', { x: labelWidth, y: y + 3, width: width - labelWidth - 110, height: 14, rx: 3, fill: '#eef0f4' }),
        svg('rect', { x: labelWidth, y: y + 3, width: w, height: 14, rx: 3, fill: item.colour }),
        svg('text', { x: width - 104, y: y + 14, text: unit(item.value) + (item.note ? '  ' + item.note : ''), class: 'dim' }));
    });
    return el('div', { class: 'chart' }, el('h3', { text: title }), chart);
  }

  function figure(label, value, sub, key, stream) {
    return el('div', { class: 'figure' }, el('div', { class: 'label', text: label }),
      el('div', { class: 'value', text: value, 'data-figure': key, 'data-stream': stream }),
      sub ? el('div', { class: 'sub', text: sub }) : null);
  }

  function summary(stream) {
    const s = stream.doc;
    const total = s.size;
    const commands = s.commandCount;
    const configs = [...new Set(s.pages.map((page) => page.config))].join(', ') || '\u2013';
    const ratio = s.rawBytes > 0 && total > 0 ? s.rawBytes / total : 0;
    const figures = el('div', { class: 'figures' },
      figure('Job size', bytesText(total), fmt(total) + ' bytes', 'size', stream.index),
      figure('Pages', fmt(s.pageCount), 'configuration ' + configs, 'pages', stream.index),
      figure('Bands sent', fmt(s.bandsSent), null, 'bands-sent', stream.index),
      figure('Bands skipped', fmt(s.bandsSkipped), null, 'bands-skipped', stream.index),
      figure('Commands', fmt(commands), null, 'commands', stream.index),
      figure('Compression', ratio ? ratio.toFixed(ratio < 10 ? 2 : 1) + ' \u00d7' : '\u2013',
        'raw planes ' + bytesText(s.rawBytes), 'compression', stream.index));
    const kinds = s.kinds.filter((kind) => kind.count > 0).map((kind) => ({
      label: kind.name, value: kind.bytes, colour: KIND_COLOURS[kind.letter] || '#888', note: '\u00d7' + fmt(kind.count),
    }));
    const planes = s.planeBytes.map((plane) => ({ label: 'plane ' + plane.name, value: plane.bytes, colour: planeColour(plane.name) }));
    const raw = [
      { label: 'raw planes', value: s.rawBytes, colour: '#c4cad6' },
      { label: 'stream', value: total, colour: '#3451d1', note: ratio ? (100 / ratio).toFixed(1) + ' %' : '' },
    ];
    return el('div', {}, figures, el('div', { class: 'charts' },
      barChart('Bytes per command kind', kinds, bytesText),
      planes.length ? barChart('Band data bytes per plane', planes, bytesText) : null,
      barChart('Against the raw planes', raw, bytesText)));
  }

  function faultBanner(stream) {
    const fault = stream.doc.fault;
    if (!fault) return null;
    const w = stream.window;
    const from = w.from;
    const hex = [];
    for (let i = 0; i < w.bytes.length; ++i) {
      const b = hex2(w.bytes[i]);
      hex.push(from + i === fault.offset ? el('span', { class: 'at' }, b) : b, ' ');
    }
    if (fault.offset >= stream.doc.size) hex.push(el('span', { class: 'at' }, 'end'));
    return el('div', { class: 'banner bad', 'data-fault': fault.offset },
      el('b', {}, 'Malformed stream' + (data.mode === 'compare' ? ' (' + 'AB'[stream.index] + ')' : '') + ' at offset ' +
        fmt(fault.offset) + ' (' + hexOffset(fault.offset) + '): '), fault.message,
      el('div', {}, 'The report shows everything before the fault.'),
      el('div', { class: 'hexline' }, hexOffset(from) + ':  ', hex));
  }

  // ---- page views ---------------------------------------------------------

  const selection = { page: 0, band: 0 };
  const previews = []; // {canvas, stream, page, draw}
  const imageLoads = [];

  function zoomFor(preview) {
    return Math.max(1, Math.min(8, Math.floor(480 / preview.width)));
  }

  // The band of a click at canvas row y.
  function bandAt(page, canvas, y) {
    const zoom = Number(canvas.dataset.zoom);
    const line = (y / zoom) * page.preview.scale;
    return Math.max(0, Math.floor(line / page.bandHeight));
  }

  function bandRows(page, band, zoom) {
    const per = page.bandHeight / page.preview.scale * zoom;
    return [band * per, per];
  }

  function previewCanvas(stream, page, highlight, kind) {
    const p = page.preview;
    const zoom = zoomFor(p);
    const canvas = el('canvas', {
      class: kind || 'preview', width: p.width * zoom, height: p.height * zoom, 'data-stream': stream.index,
      'data-page': page.index, 'data-zoom': zoom, 'data-scale': p.scale, 'data-band-height': page.bandHeight,
      'data-highlight': highlight ? [...highlight].sort((a, b) => a - b).join(',') : null,
      title: 'Click a band to see its commands',
    });
    const image = new Image();
    const context = canvas.getContext('2d');
    const draw = () => {
      context.imageSmoothingEnabled = zoom === 1;
      context.clearRect(0, 0, canvas.width, canvas.height);
      if (image.complete && image.naturalWidth) context.drawImage(image, 0, 0, canvas.width, canvas.height);
      const per = page.bandHeight / p.scale * zoom;
      // The band grid: every band where bands are 5 pixels apart or more, else every n-th.
      let step = 1;
      while (per * step < 5) step *= 2;
      context.strokeStyle = 'rgba(52, 81, 209, 0.22)';
      context.lineWidth = 1;
      context.beginPath();
      for (let band = 0; band * per <= canvas.height; band += step) {
        const y = Math.round(band * per) + 0.5;
        context.moveTo(0, y); context.lineTo(canvas.width, y);
      }
      context.stroke();
      context.fillStyle = 'rgba(52, 81, 209, 0.55)';
      context.font = '10px ' + getComputedStyle(document.body).fontFamily;
      const labelStep = step * Math.max(1, Math.ceil(60 / (per * step)));
      for (let band = labelStep; band * per < canvas.height; band += labelStep) {
        context.fillText(String(band), 3, Math.round(band * per) - 2);
      }
      if (page.faulted) {
        // Where decoding stopped: below the last band read.
        context.strokeStyle = 'rgba(210, 20, 50, 1)';
        context.lineWidth = 2;
        context.setLineDash([6, 4]);
        context.beginPath();
        context.moveTo(0, canvas.height - 1); context.lineTo(canvas.width, canvas.height - 1);
        context.stroke();
        context.setLineDash([]);
      }
      if (highlight) {
        for (const band of highlight) {
          const [y, h] = bandRows(page, band, zoom);
          const tall = Math.max(4, h);
          const top = y + h / 2 - tall / 2;
          context.fillStyle = 'rgba(230, 20, 60, 0.30)';
          context.fillRect(0, top, canvas.width, tall);
          context.strokeStyle = 'rgba(210, 20, 50, 1)';
          context.lineWidth = 2;
          context.strokeRect(1, top - 1, canvas.width - 2, tall + 2);
          // A tab on both edges, so that a thin band is found at a glance.
          context.fillStyle = 'rgba(210, 20, 50, 1)';
          const tab = Math.max(10, tall);
          context.fillRect(0, top + tall / 2 - tab / 2, 6, tab);
          context.fillRect(canvas.width - 6, top + tall / 2 - tab / 2, 6, tab);
        }
      }
      if (selection.page === page.index && selection.active) {
        const [y, h] = bandRows(page, selection.band, zoom);
        const tall = Math.max(4, h);
        context.strokeStyle = '#ff7a00';
        context.lineWidth = 1.5;
        context.setLineDash([5, 3]);
        context.strokeRect(8, y + h / 2 - tall / 2 - 4, canvas.width - 16, tall + 8);
        context.setLineDash([]);
      }
    };
    image.src = p.png;
    imageLoads.push(image.decode().then(draw, draw));
    canvas.addEventListener('click', (event) => {
      const rect = canvas.getBoundingClientRect();
      const y = (event.clientY - rect.top) * canvas.height / rect.height;
      selectBand(page.index, bandAt(page, canvas, y), true);
    });
    previews.push({ canvas, page: page.index, draw });
    return canvas;
  }

  // Bytes per band as a heat strip, and the plane set of every band.
  function strips(stream, page, canvasHeight, zoom) {
    const planes = page.planes.map((plane) => plane.name);
    const heat = el('canvas', { class: 'strip heat', width: 22, height: canvasHeight, 'data-page': page.index, 'data-stream': stream.index, title: 'Bytes per band' });
    const set = el('canvas', { class: 'strip planes', width: Math.max(1, planes.length) * 8, height: canvasHeight, 'data-page': page.index, 'data-stream': stream.index, title: 'Plane set per band' });
    const hc = heat.getContext('2d');
    const sc = set.getContext('2d');
    hc.fillStyle = '#f4f5f8'; hc.fillRect(0, 0, heat.width, heat.height);
    sc.fillStyle = '#fafbfc'; sc.fillRect(0, 0, set.width, set.height);
    const bands = page.bands;
    const max = Math.max(1, ...bands.bytes);
    for (let i = 0; i < bands.band.length; ++i) {
      const [y, h] = bandRows(page, bands.band[i], zoom);
      const t = Math.sqrt(bands.bytes[i] / max);
      hc.fillStyle = `hsl(${Math.round(48 - 48 * t)}, 95%, ${Math.round(88 - 50 * t)}%)`;
      hc.fillRect(0, y, heat.width, Math.max(1, h));
      const letters = page.sets[bands.set[i]] || [];
      letters.forEach((name, k) => {
        const column = planes.indexOf(name);
        if (column < 0) return;
        const inked = (bands.inked[i] >> k) & 1;
        sc.globalAlpha = inked ? 1 : 0.25;
        sc.fillStyle = planeColour(name);
        sc.fillRect(column * 8 + 1, y, 6, Math.max(1, h));
      });
      sc.globalAlpha = 1;
    }
    for (const canvas of [heat, set]) {
      canvas.addEventListener('click', (event) => {
        const rect = canvas.getBoundingClientRect();
        const y = (event.clientY - rect.top) * canvas.height / rect.height;
        selectBand(page.index, Math.max(0, Math.floor(y / (page.bandHeight / page.preview.scale * zoom))), true);
      });
    }
    return [
      el('div', { class: 'stack' }, heat, el('div', { class: 'axis', text: 'bytes' })),
      el('div', { class: 'stack' }, set, el('div', { class: 'axis', text: planes.join('') || '\u2013' })),
    ];
  }

  function coverageBars(page) {
    return el('div', {}, el('h3', { text: 'Ink coverage' }),
      page.planes.map((plane) => el('div', { class: 'bar', title: pct(plane.inkedPixels) + ' of pixels inked' },
        el('span', { class: 'name', text: plane.name }),
        el('span', { class: 'track' }, el('span', { class: 'fill', style: `display:block;width:${Math.min(100, plane.coverage * 100)}%;background:${planeColour(plane.name)}` })),
        el('span', { class: 'num', text: pct(plane.coverage) }))));
  }

  function pageFacts(page) {
    const dl = el('dl', { class: 'kv' });
    const add = (k, v) => dl.append(el('dt', { text: k }), el('dd', { text: v }));
    add('size', fmt(page.width) + ' \u00d7 ' + fmt(page.lines) + ' px');
    add('offset', fmt(page.offset) + ' (' + hexOffset(page.offset) + ')');
    add('band height', page.bandHeight + ' lines');
    add('bands', fmt(page.bandsSent) + ' sent, ' + fmt(page.bandsSkipped) + ' skipped');
    add('planes', page.planeSet || '\u2013');
    add('data bytes', page.planes.map((plane) => plane.name + ' ' + bytesText(plane.dataBytes)).join(', ') || '\u2013');
    add('ends', page.formFed ? 'form feed' : page.headerOnly ? 'header only' : 'next page or end');
    return dl;
  }

  function pageCard(stream, page) {
    const head = el('div', { class: 'page-head' }, el('h2', { text: 'Page ' + (page.index + 1) }),
      el('span', { class: 'tag', text: page.config }),
      el('span', { class: 'tag plain', text: page.planeSet || 'no planes' }),
      page.formFed ? el('span', { class: 'tag plain', text: 'form feed' }) : null,
      page.faulted ? el('span', { class: 'tag bad', text: 'the stream faults in this page at ' + hexOffset(stream.doc.fault.offset) + ': what follows is lost' }) : null,
      el('span', { class: 'muted', text: fmt(page.width) + ' \u00d7 ' + fmt(page.lines) + ' px \u00b7 ' + fmt(page.bandsSent) + ' bands sent \u00b7 ' + fmt(page.bandsSkipped) + ' skipped' }));
    if (!page.preview) {
      return el('section', { class: 'card page', 'data-page': page.index }, head, el('p', { class: 'muted', text: 'This page sends no band.' }));
    }
    const canvas = previewCanvas(stream, page, null);
    const zoom = Number(canvas.dataset.zoom);
    return el('section', { class: 'card page', 'data-page': page.index }, head,
      el('div', { class: 'row' },
        el('div', { class: 'view' }, el('div', { class: 'stack' }, canvas,
          el('div', { class: 'axis', text: '1 preview pixel = ' + page.preview.scale + ' \u00d7 ' + page.preview.scale + ' page pixels' })),
          strips(stream, page, canvas.height, zoom)),
        el('div', { class: 'side' }, coverageBars(page), el('h3', { text: 'Page', style: 'margin-top:14px' }), pageFacts(page),
          el('div', { class: 'legend' }, page.planes.map((plane) => el('span', {}, el('i', { style: 'background:' + planeColour(plane.name) }), plane.name + ' in band set')),
            el('span', {}, el('i', { style: 'background:hsl(0,95%,38%)' }), 'most bytes'),
            el('span', {}, el('i', { style: 'background:#f4f5f8' }), 'skipped')))));
  }

  // ---- band detail ----------------------------------------------------------

  const detail = el('section', { class: 'card', id: 'band-detail' });

  function bandCommands(stream, page, band) {
    const at = stream.pages[page] ? stream.pages[page].byBand.get(band) : undefined;
    if (at === undefined) return null;
    const b = stream.pages[page].bands;
    const list = [];
    for (let i = b.first[at]; i <= b.last[at]; ++i) list.push(i);
    return list;
  }

  function skipCovering(stream, page, band) {
    const c = stream.c;
    for (let i = 0; i < stream.count; ++i) {
      if (c.letter[i] === 'e' && c.page[i] === page && band >= c.band[i] && band < c.band[i] + c.skip[i]) return i;
    }
    return -1;
  }

  // Rows of the commands `list`; a click on one calls pick(i).
  function commandRows(stream, list, limit, pick) {
    const c = stream.c;
    return list.map((i) => el('tr', { 'data-command': i, class: 'pick', onclick: () => pick(i) },
      el('td', { class: 'num', text: fmt(i) }),
      el('td', { class: 'num mono', text: hexOffset(c.offset[i]) }),
      el('td', { class: 'num', text: fmt(c.offset[i]) }),
      el('td', { class: 'num', text: fmt(c.length[i]) }),
      el('td', { class: 'mono', text: kindLabel(c.letter[i]) }),
      el('td', { text: commandText(stream, i) }),
      el('td', { class: 'hex', text: commandHex(stream, i, limit) })));
  }

  function commandTableHead() {
    return el('thead', {}, el('tr', {}, ['#', 'offset', 'dec', 'bytes', 'command', 'meaning', 'bytes (hex)'].map((h, k) =>
      el('th', { class: k > 0 && k < 4 ? 'num' : null, text: h }))));
  }

  function showCommandBytes(stream, i) {
    const c = stream.c;
    const box = document.getElementById('command-bytes-' + stream.index);
    if (!box) return;
    box.replaceChildren(el('h3', { text: 'Command ' + fmt(i) + ' at ' + hexOffset(c.offset[i]) + ': ' + commandText(stream, i) }),
      el('div', { class: 'hexline' }, commandHex(stream, i, 4096)));
  }

  function bandDetailFor(stream, page, band) {
    const list = bandCommands(stream, page, band);
    const title = (data.mode === 'compare' ? ('AB'[stream.index] + ': ') : '') + stream.doc.name;
    const box = el('div', { class: 'grow', 'data-stream': stream.index });
    box.append(el('h3', { class: 'muted', text: title }));
    if (!list) {
      const skip = skipCovering(stream, page, band);
      box.append(el('p', { class: 'detail-empty' }, skip >= 0
        ? 'Band ' + band + ' is skipped by the skip command ' + skip + ' at ' + hexOffset(stream.c.offset[skip]) + ' (' + commandText(stream, skip) + ').'
        : stream.pages[page] ? 'Band ' + band + ' is not sent (blank, after the last band of the page).' : 'This stream has no page ' + (page + 1) + '.'));
      return box;
    }
    const at = stream.pages[page].byBand.get(band);
    if (!stream.pages[page].bands.complete[at]) {
      box.append(el('div', { class: 'banner bad' }, 'This band is incomplete: the stream faults before its last plane.'));
    }
    box.append(el('div', { class: 'scroll', style: 'max-height:260px' }, el('table', { class: 'band-commands' }, commandTableHead(), el('tbody', {}, commandRows(stream, list, 48, (i) => showCommandBytes(stream, i))))));
    box.append(el('div', { id: 'command-bytes-' + stream.index, class: 'muted', style: 'margin-top:8px' }, 'Click a command for all its bytes.'));
    const pageInfo = stream.pages[page];
    for (const i of list) {
      if (stream.c.letter[i] !== 'F') continue;
      const name = planeName(stream.c.plane[i]);
      const records = decodeRecords(stream, i);
      const first = band * pageInfo.bandHeight;
      if (records === null) {
        box.append(el('div', { class: 'records', 'data-plane': name },
          el('h3', {}, el('span', { class: 'swatch', style: 'background:' + planeColour(name) }), 'Plane ' + name,
            el('span', { class: 'muted', text: stream.c.records[i] + ' line records, ' + fmt(stream.c.length[i] - 5) + ' bytes' })),
          el('p', { class: 'muted', text: 'This stream is too large for all its bytes to be in the report; ' +
            'run inkband report with a larger --embed-limit, or inkband inspect --hex, for this band\'s records.' })));
        continue;
      }
      box.append(el('div', { class: 'records', 'data-plane': name },
        el('h3', {}, el('span', { class: 'swatch', style: 'background:' + planeColour(name) }), 'Plane ' + name,
          el('span', { class: 'muted', text: records.length ? records.length + ' line records, ' + fmt(stream.c.length[i] - 5) + ' bytes' : 'no ink in this band (empty band data)' })),
        records.length ? el('div', { class: 'scroll', style: 'max-height:240px' }, el('table', {},
          el('thead', {}, el('tr', {}, ['line', 'offset', 'coded', 'line bytes', 'codes'].map((h, k) => el('th', { class: k > 0 && k < 4 ? 'num' : null, text: h })))),
          el('tbody', {}, records.map((record, r) => el('tr', {},
            el('td', { class: 'num', text: fmt(first + r) }),
            el('td', { class: 'num mono', text: hexOffset(stream.c.offset[i] + record.offset) }),
            el('td', { class: 'num', text: record.length }),
            el('td', { class: 'num', text: record.decoded }),
            el('td', {}, codeTokens(stream, record))))))) : null));
    }
    return box;
  }

  function selectBand(page, band, scroll) {
    selection.page = page;
    selection.band = band;
    selection.active = true;
    for (const preview of previews) preview.draw();
    const pageCount = Math.max(...streams.map((s) => s.pages.length));
    const pageInput = el('input', { type: 'number', min: 1, max: Math.max(1, pageCount), value: page + 1, id: 'pick-page' });
    const bandInput = el('input', { type: 'number', min: 0, value: band, id: 'pick-band' });
    const go = () => selectBand(Math.max(0, Number(pageInput.value) - 1), Math.max(0, Number(bandInput.value)), false);
    pageInput.addEventListener('change', go);
    bandInput.addEventListener('change', go);
    const p = streams[0].pages[page] || streams[streams.length - 1].pages[page];
    const lines = p ? ' \u00b7 lines ' + fmt(band * p.bandHeight) + '\u2013' + fmt(band * p.bandHeight + p.bandHeight - 1) : '';
    detail.dataset.page = page;
    detail.dataset.band = band;
    detail.replaceChildren(
      el('div', { class: 'page-head' }, el('h2', { text: 'Band ' + band + ' of page ' + (page + 1) }),
        el('span', { class: 'muted', text: lines }),
        streams.map((stream) => {
          const info = stream.pages[page];
          const at = info ? info.byBand.get(band) : undefined;
          if (at === undefined) return el('span', { class: 'tag plain', text: (compare ? 'AB'[stream.index] + ': ' : '') + 'not sent' });
          return el('span', { class: 'tag', title: 'plane set of the band', text: (compare ? 'AB'[stream.index] + ': ' : '') +
            'planes ' + (info.sets[info.bands.set[at]] || []).join('') + ' \u00b7 ' + bytesText(info.bands.bytes[at]) });
        }),
        compare && differing.has(page) && differing.get(page).has(band) ? el('span', { class: 'tag bad', text: 'differs' }) : null,
        el('span', { class: 'muted', text: 'keys k and j: previous and next band' })),
      el('div', { class: 'controls' }, el('label', {}, 'page ', pageInput), el('label', {}, 'band ', bandInput),
        el('button', { onclick: () => { bandInput.value = Math.max(0, band - 1); go(); } }, '\u2191 previous'),
        el('button', { onclick: () => { bandInput.value = band + 1; go(); } }, 'next \u2193')),
      el('div', { class: compare ? 'pair' : '' }, streams.map((stream) => bandDetailFor(stream, page, band))));
    if (scroll) detail.scrollIntoView({ behavior: 'auto', block: 'start' });
  }

  // ---- the command table ------------------------------------------------------

  function commandTable(stream) {
    const c = stream.c;
    let rows = [];
    let start = 0;
    const kind = el('select', {}, el('option', { value: '', text: 'every kind' }),
      Object.entries(KIND_NAMES).map(([letter, name]) => el('option', { value: letter, text: name })));
    const page = el('select', {}, el('option', { value: '', text: 'every page' }),
      stream.pages.map((p) => el('option', { value: p.index, text: 'page ' + (p.index + 1) })));
    const offset = el('input', { type: 'text', placeholder: 'offset, e.g. 0x1a2b', size: 16 });
    const info = el('span', { class: 'muted' });
    const body = el('tbody');
    const prev = el('button', { onclick: () => show(start - ROWS_PER_PAGE) }, '\u2190 previous');
    const next = el('button', { onclick: () => show(start + ROWS_PER_PAGE) }, 'next \u2192');
    const first = el('button', { onclick: () => show(0) }, 'first');
    const last = el('button', { onclick: () => show(rows.length - 1) }, 'last');
    function filter() {
      rows = [];
      const k = kind.value;
      const p = page.value === '' ? null : Number(page.value);
      for (let i = 0; i < stream.count; ++i) {
        if ((k === '' || c.letter[i] === k) && (p === null || c.page[i] === p)) rows.push(i);
      }
      show(0);
    }
    function show(from) {
      start = Math.max(0, Math.min(from, rows.length - 1));
      start -= start % ROWS_PER_PAGE;
      const slice = rows.slice(start, start + ROWS_PER_PAGE);
      const trs = commandRows(stream, slice, 24, (i) => {
        if (c.page[i] >= 0 && (c.letter[i] === 'F' || c.letter[i] === 'e')) selectBand(c.page[i], c.band[i], true);
      });
      const atEnd = start + ROWS_PER_PAGE >= rows.length;
      if (stream.doc.fault && atEnd) {
        const f = stream.doc.fault;
        trs.push(el('tr', { class: 'fault', 'data-fault': f.offset }, el('td', { text: '\u2013' }),
          el('td', { class: 'num mono', text: hexOffset(f.offset) }), el('td', { class: 'num', text: fmt(f.offset) }),
          el('td', {}), el('td', { text: 'fault' }), el('td', { colspan: 2, text: f.message })));
      }
      body.replaceChildren(...trs);
      info.textContent = rows.length ? 'rows ' + fmt(start + 1) + '\u2013' + fmt(Math.min(rows.length, start + ROWS_PER_PAGE)) + ' of ' + fmt(rows.length) : 'no commands';
      prev.disabled = first.disabled = start === 0;
      next.disabled = last.disabled = atEnd;
    }
    offset.addEventListener('change', () => {
      const target = Number(offset.value.trim());
      if (!Number.isFinite(target)) return;
      kind.value = ''; page.value = '';
      filter();
      let lo = 0, hi = stream.count - 1;
      while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (c.offset[mid] <= target) lo = mid; else hi = mid - 1; }
      show(lo);
      const tr = body.querySelector(`tr[data-command="${lo}"]`);
      if (tr) tr.classList.add('sel');
    });
    kind.addEventListener('change', filter);
    page.addEventListener('change', filter);
    filter();
    return el('div', { class: 'grow command-table', 'data-stream': stream.index },
      data.mode === 'compare' ? el('h3', { class: 'muted', text: 'AB'[stream.index] + ': ' + stream.doc.name }) : null,
      el('div', { class: 'controls' }, kind, page, el('label', {}, 'go to ', offset), first, prev, next, last, info),
      el('div', { class: 'scroll', style: 'max-height:520px' }, el('table', {}, commandTableHead(), body)));
  }

  // ---- compare ------------------------------------------------------------------

  function compareBanner() {
    if (compare.identical) {
      return el('div', { class: 'banner good', 'data-compare': 'identical' }, el('b', {}, 'The streams are identical: '), fmt(streams[0].doc.size) + ' bytes, byte for byte.');
    }
    const parts = [el('b', {}, 'The streams differ. ')];
    if (compare.firstByte !== null) parts.push('First differing byte at offset ' + fmt(compare.firstByte) + ' (' + hexOffset(compare.firstByte) + '). ');
    // Bands are compared on the pages drawn in full.
    const drawnOnly = streams.some((stream) => stream.doc.pageCount > stream.doc.pages.length) ? ' on the pages drawn in full' : '';
    parts.push(fmt(compare.bands.length) + (compare.bands.length === 1 ? ' band differs' : ' bands differ') + drawnOnly + '.');
    const fc = compare.firstCommand;
    const firstBox = [];
    if (fc) {
      firstBox.push(el('h3', { style: 'margin-top:10px', text: 'First differing command: #' + fmt(fc.index) }));
      firstBox.push(el('div', { class: 'pair' }, streams.map((stream) => {
        const i = fc.index;
        if (i >= stream.count) return el('div', {}, el('b', {}, 'AB'[stream.index] + ': '), 'no command (the stream ends' + (stream.doc.fault ? ' at its fault' : '') + ')');
        return el('div', { 'data-first-command': stream.c.offset[i] }, el('b', {}, 'AB'[stream.index] + ': '),
          kindLabel(stream.c.letter[i]) + ' at ' + hexOffset(stream.c.offset[i]) + ', ' + commandText(stream, i),
          el('div', { class: 'hexline' }, commandHex(stream, i, 64)));
      })));
    }
    const chips = el('div', { class: 'chips', style: 'margin-top:10px' }, compare.bands.slice(0, 200).map(({ page, band }) =>
      el('span', { class: 'chip', 'data-page': page, 'data-band': band, onclick: () => selectBand(page, band, true) }, 'page ' + (page + 1) + ' band ' + band)),
    compare.bands.length > 200 ? el('span', { class: 'muted', text: '\u2026 and ' + (compare.bands.length - 200) + ' more' }) : null);
    const only = el('input', { type: 'checkbox', id: 'only-differing' });
    only.addEventListener('change', () => {
      for (const section of document.querySelectorAll('section.cmp-pages')) {
        section.style.display = only.checked && section.dataset.differs !== 'true' ? 'none' : '';
      }
    });
    return el('div', { class: 'banner diff', 'data-compare': 'differ' }, parts, firstBox, compare.bands.length ? chips : null,
      el('label', { style: 'display:block;margin-top:10px' }, only, ' show only the pages that differ'));
  }

  // The figures of both streams side by side; rows that differ are marked.
  function compareSummary() {
    const rows = [];
    const add = (label, key, values, show) => rows.push({ label, key, values, show: show || fmt });
    const [a, b] = streams.map((stream) => stream.doc);
    add('job size (bytes)', 'size', [a.size, b.size]);
    add('pages', 'pages', [a.pageCount, b.pageCount]);
    add('bands sent', 'bands-sent', [a.bandsSent, b.bandsSent]);
    add('bands skipped', 'bands-skipped', [a.bandsSkipped, b.bandsSkipped]);
    add('commands', 'commands', [a.commandCount, b.commandCount]);
    add('configuration', 'config', [a, b].map((s) => [...new Set(s.pages.map((page) => page.config))].join(', ') || '\u2013'), String);
    add('compression', 'compression', [a, b].map((s) => (s.size ? s.rawBytes / s.size : 0)), (x) => x.toFixed(2) + ' \u00d7');
    for (const kind of a.kinds) {
      const other = b.kinds.find((k) => k.letter === kind.letter) || { bytes: 0, count: 0 };
      add(kind.name + ' (bytes / count)', 'kind-' + kind.name, [[kind.bytes, kind.count], [other.bytes, other.count]], (v) => fmt(v[0]) + ' / ' + fmt(v[1]));
    }
    const planes = [...new Set(a.planeBytes.concat(b.planeBytes).map((p) => p.name))];
    for (const name of planes) {
      const get = (s) => (s.planeBytes.find((p) => p.name === name) || { bytes: 0 }).bytes;
      add('plane ' + name + ' band data (bytes)', 'plane-' + name, [get(a), get(b)]);
    }
    return el('section', { class: 'card' }, el('h2', { text: 'Figures' }),
      streams.map(faultBanner),
      el('table', { class: 'figures-table' },
        el('thead', {}, el('tr', {}, el('th', { text: '' }), el('th', { class: 'num', text: 'A: ' + a.name }), el('th', { class: 'num', text: 'B: ' + b.name }), el('th', { class: 'num', text: 'B \u2212 A' }))),
        el('tbody', {}, rows.map((row) => {
          const same = JSON.stringify(row.values[0]) === JSON.stringify(row.values[1]);
          const delta = typeof row.values[0] === 'number' && row.show === fmt ? row.values[1] - row.values[0] : null;
          return el('tr', { class: same ? null : 'changed' }, el('td', { text: row.label }),
            row.values.map((value, s) => el('td', { class: 'num', 'data-figure': row.key, 'data-stream': s, text: row.show(value) })),
            el('td', { class: 'num', text: same ? '' : delta !== null ? (delta > 0 ? '+' : '') + fmt(delta) : 'differs' }));
        }))));
  }

  function comparePages() {
    const out = [];
    for (const entry of compare.pages) {
      const index = entry.index;
      const cells = streams.map((stream) => {
        const page = stream.pages[index];
        const label = 'AB'[stream.index] + ': ' + stream.doc.name;
        if (!page) return el('figure', {}, el('figcaption', { text: label }), el('p', { class: 'muted', text: 'no page ' + (index + 1) }));
        if (!page.preview) return el('figure', {}, el('figcaption', { text: label }), el('p', { class: 'muted', text: 'sends no band' }));
        const canvas = previewCanvas(stream, page, differing.get(index) || new Set());
        return el('figure', {}, el('figcaption', { text: label + ' \u00b7 ' + page.config + ' \u00b7 ' + fmt(page.bandsSent) + ' bands' }), canvas);
      });
      const pageA = streams[0].pages[index];
      if (entry.diff && pageA && pageA.preview) {
        const diffPage = Object.assign({}, pageA, { preview: Object.assign({}, pageA.preview, { png: entry.diff }) });
        cells.push(el('figure', {}, el('figcaption', { text: 'pixels that differ (red, over A faded)' }),
          previewCanvas(streams[0], diffPage, differing.get(index) || new Set(), 'diff-image')));
      }
      out.push(el('section', { class: 'card cmp-pages', 'data-page': index, 'data-differs': String(entry.bands > 0 || entry.inA !== entry.inB) },
        el('div', { class: 'page-head' }, el('h2', { text: 'Page ' + (index + 1) }),
          entry.bands ? el('span', { class: 'tag bad', text: entry.bands + (entry.bands === 1 ? ' band differs' : ' bands differ') }) : el('span', { class: 'tag plain', text: 'same bands' })),
        el('div', { class: 'view' }, cells)));
    }
    return out;
  }

  // ---- the whole page ---------------------------------------------------------------

  function sizeNote() {
    const large = streams.filter((stream) => !stream.whole);
    if (!large.length) return null;
    return el('div', { class: 'banner diff' }, el('b', {}, 'Large stream: '),
      large.map((stream) => stream.doc.name).join(', ') + ' is kept in this page by the first ' + large[0].doc.headLength +
      ' bytes of each command; the figures and previews' + (compare ? ' and the comparison' : '') + ' cover every byte. For the line records of every band, ' +
      'make the report with a larger --embed-limit.');
  }

  function build() {
    const note = sizeNote();
    if (note) app.append(note);
    if (compare) {
      app.append(compareBanner());
      app.append(...comparePages());
      app.append(compareSummary());
    } else {
      const stream = streams[0];
      const fault = faultBanner(stream);
      if (fault) app.append(fault);
      app.append(el('section', { class: 'card' }, el('h2', { text: 'Summary' }), summary(stream)));
      for (const page of stream.pages) app.append(pageCard(stream, page));
    }
    app.append(detail);
    const tables = el('section', { class: 'card' }, el('h2', { text: 'Every command' }),
      el('div', { class: compare ? 'pair' : '' }, streams.map(commandTable)));
    app.append(tables);
    const firstBand = compare && compare.bands.length ? compare.bands[0] : null;
    if (firstBand) selectBand(firstBand.page, firstBand.band, false);
    else {
      const page = streams[0].pages.find((p) => p.bands.band.length);
      selectBand(page ? page.index : 0, page ? page.bands.band[0] : 0, false);
    }
    selection.active = true;
  }

  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
    if (event.key !== 'j' && event.key !== 'k') return;
    selectBand(selection.page, Math.max(0, selection.band + (event.key === 'k' ? -1 : 1)), false);
  });

  try {
    build();
  } catch (error) {
    report.errors.push(String(error && error.stack || error));
    app.append(el('div', { class: 'banner bad' }, 'The report could not be drawn: ' + error));
    throw error;
  }
  // Ready once every preview image has been drawn.
  const images = Array.from(document.images).map((img) => img.decode().catch(() => {}));
  Promise.all(imageLoads.concat(images)).then(() => {
    for (const preview of previews) preview.draw();
    report.ready = true;
  });
  report.selectBand = (page, band) => selectBand(page, band, false);
})();
