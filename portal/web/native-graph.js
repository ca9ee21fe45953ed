// The timeline graph: curves of every owner and lane (Evolution), the rendered
// waveform with its clip-volume envelope (Waveform), the layers' regions
// (Layer timing) and the Pulse envelope with its pulse train (Pulse), with
// their inspectors and the curve pattern dialog. The native side owns every
// curve and envelope: edits go out as gestures and the graph shows the next
// state again.
'use strict';

(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const LINEAR = 0;
  const SMOOTH = 1;
  const BEND = 2;
  const HOLD = 3;
  const SHAPE_NAMES = ['Linear', 'Smooth', 'Bend', 'Hold'];
  const FADE_NAMES = ['Linear', 'Slow', 'Fast', 'Smooth', 'Equal power'];
  const MODES = ['Evolution', 'Waveform', 'Layer timing', 'Pulse'];
  const MAX_POINTS = 32;
  const MAX_VOLUME_POINTS = 64;
  const GAP = 0.005;
  const DRAG_PIXELS = 4;
  const MIN_REGION = 0.02;
  const TIMING_MOVE = 0.005;
  const COMMITTED_MS = 5000;
  const RAMP = [[0, 0, 0, 0], [1, 1, 0, 0]];
  const MORPH_TEXT = 'Scene morph owns this sound. Recall a scene before editing.';
  const COLOURS = ['#5ac8b8', '#e0a458', '#7d8cf0', '#e06c8a', '#9bd36a', '#c792ea', '#4fb0e8', '#e8d25a'];
  // The lanes whose sound follows a depth parameter of the layer.
  const DEPTH_FIELDS = {
    Ember: 'ember.curve', Drive: 'drive.curve', Chorus: 'chorus.curve', Phaser: 'phaser.curve', Delay: 'delay.curve',
    Space: 'space.curve', Width: 'width.curve', Pulse: 'pulse.curve', Resonance: 'resonator.depth',
    'Close room': 'send1.depth', 'Large hall': 'send2.depth', Echo: 'send3.depth'
  };
  const GRAPH_LABELS = {
    Evolution: 'Evolution curve. Click the line to add a point. Drag points to move, or drag the line to bend. Double-click empty space to add a point.',
    Waveform: 'Waveform. Drag the left and right fade handles inward.'
  };

  // ---- small helpers ------------------------------------------------------------

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const finite = (value, fallback = 0) => { const n = Number(value); return Number.isFinite(n) ? n : fallback; };
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const native = () => window.PortalNative;
  const scene = () => window.PortalNative.state;
  const ridezir = (doc = scene()) => doc.workspace === 'Ridezir Ade';
  const workspaceIndex = (doc = scene()) => (ridezir(doc) ? 1 : 0);
  const globalCall = (object, name, ...args) => {
    const target = window[object];
    return target && typeof target[name] === 'function' ? target[name](...args) : undefined;
  };
  const supports = (name) => globalCall('NativeWorkflows', 'supports', name) === true;
  const command = (name, payload) => globalCall('NativeWorkflows', 'command', name, payload);
  const enabled = (element, name, extra) => globalCall('NativeWorkflows', 'enabled', element, name, extra);
  const notice = (text) => { if (typeof window.showNotice === 'function') window.showNotice(text); };
  const editable = () => native().connected && scene().morphOwned !== true;
  const seconds = (value) => finite(value).toFixed(2);
  const copyPoints = (list) => list.map((p) => p.slice());

  function svg(tag, attributes = {}, parent = null) {
    const element = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) if (value !== undefined && value !== null) element.setAttribute(name, String(value));
    if (parent) parent.append(element);
    return element;
  }

  function html(tag, attributes = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'text') element.textContent = String(value);
      else if (name === 'className') element.className = value;
      else if (name.startsWith('on')) element.addEventListener(name.slice(2), value);
      else if (name === 'disabled') element.disabled = !!value;
      else element.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children) if (child !== null && child !== undefined) element.append(child);
    return element;
  }

  const button = (text, onclick, extra = {}) => html('button', { type: 'button', text, onclick, ...extra });

  function numberField(label, value, { min, max, step = 'any', disabled = false, onchange, key }) {
    const input = html('input', { type: 'number', min, max, step, 'data-inspector-key': key, disabled });
    input.value = String(value);
    input.addEventListener('change', () => {
      const n = Number(input.value);
      if (String(input.value).trim() !== '' && Number.isFinite(n)) onchange(n);
    });
    return html('label', { className: 'graph-field' }, label, input);
  }

  function selectField(label, options, value, { disabled = false, onchange, key }) {
    const select = html('select', { disabled, 'data-inspector-key': key });
    for (const [optionValue, text] of options) {
      const option = html('option', { value: String(optionValue), text });
      option.selected = String(optionValue) === String(value);
      select.append(option);
    }
    select.addEventListener('change', () => onchange(select.value));
    return html('label', { className: 'graph-field' }, label, select);
  }

  function metadataFor(id) {
    const list = scene().nativeParamMetadata;
    if (list !== metadataFor.list) { metadataFor.list = list; metadataFor.map = new Map((list || []).map((spec) => [spec.id, spec])); }
    return metadataFor.map.get(id) || null;
  }

  const value = (id, fallback = 0) => (typeof window.displayedNativeValue === 'function' ? window.displayedNativeValue(id, fallback) : fallback);
  const layerPrefix = (index, doc = scene()) => `${ridezir(doc) ? 's' : 'z'}${index + 1}.`;
  const patternPrefix = (index, doc = scene()) => `${ridezir(doc) ? 's.' : ''}layer${index + 1}.`;
  const layerOf = (doc, index) => doc.layers.find((layer) => layer.nativeIndex === index) || null;

  // One gesture over several parameters: begin all, change all, end all.
  function setParameters(ids, newValue) {
    const known = ids.filter((id) => metadataFor(id));
    if (!known.length || typeof window.beginParameterEdit !== 'function') return;
    for (const id of known) window.beginParameterEdit(id, true);
    for (const id of known) window.changeParameterEdit(id, newValue);
    for (const id of known) window.endParameterEdit(id);
  }

  // ---- curves -------------------------------------------------------------------

  function shapeNumber(shape) {
    if (typeof shape === 'string') {
      const named = SHAPE_NAMES.indexOf(shape);
      if (named >= 0) return named;
    }
    return clamp(Math.round(finite(shape)), 0, 3);
  }

  function pointOf(point) {
    if (Array.isArray(point)) return [finite(point[0]), finite(point[1]), shapeNumber(point[2]), clamp(finite(point[3]), -1, 1)];
    if (isObject(point)) return [finite(point.x), finite(point.y), shapeNumber(point.shape), clamp(finite(point.tension), -1, 1)];
    return [0, 0, 0, 0];
  }

  const normalise = (points) => (Array.isArray(points) ? points.map(pointOf) : []);

  // `list` holds normalised points.
  function curveAt(list, x) {
    if (!list.length) return 0;
    let index = 0;
    while (index < list.length - 2 && list[index + 1][0] < x) ++index;
    const a = list[index];
    const b = list[index + 1] || a;
    let t = clamp((x - a[0]) / Math.max(0.00001, b[0] - a[0]), 0, 1);
    if (a[2] === HOLD) t = t >= 1 ? 1 : 0;
    else if (a[2] === SMOOTH) t = t * t * (3 - 2 * t);
    else if (a[2] === BEND) t += a[3] * t * (1 - t);
    return a[1] + (b[1] - a[1]) * t;
  }

  function NativeCurveAt(points, x) { return curveAt(normalise(points), finite(x)); }

  function validForm(points) {
    const list = normalise(points);
    if (list.length >= 2) return list;
    if (list.length === 1) return [[0, list[0][1], 0, 0], [1, list[0][1], 0, 0]];
    return copyPoints(RAMP);
  }

  function laneLinked(doc, owner, lane) {
    if (owner === 'master') return false;
    const flags = isObject(doc.curveLinked) ? doc.curveLinked[String(owner)] : null;
    return !(isObject(flags) && flags[lane] === false);
  }

  function ownPoints(doc, owner, lane) {
    const lanes = isObject(doc.curves) ? doc.curves[String(owner)] : null;
    return isObject(lanes) && Array.isArray(lanes[lane]) ? lanes[lane] : [];
  }

  // A linked or empty lane is never a blank graph: it shows what it follows.
  function nativeDisplayCurve(doc, owner, lane) {
    const master = validForm(doc.curve);
    if (owner === 'master' || owner === undefined || owner === null) return master;
    const evolution = laneLinked(doc, owner, 'Evolution') ? master : validForm(ownPoints(doc, owner, 'Evolution'));
    if (lane === 'Evolution') return evolution;
    return laneLinked(doc, owner, lane) ? evolution : validForm(ownPoints(doc, owner, lane));
  }

  function ownerLanes(doc, owner) {
    const lanes = isObject(doc.curves) && isObject(doc.curves[String(owner)]) ? Object.keys(doc.curves[String(owner)]) : [];
    return ['Evolution', ...lanes.filter((lane) => lane !== 'Evolution')];
  }

  // The Bend tension whose middle meets `middle` between the levels lo and hi.
  function fittedTension(low, high, middle) {
    if (Math.abs(high - low) <= 0.00000001) return 0;
    return clamp(4 * ((middle - low) / (high - low) - 0.5), -1, 1);
  }

  function insert(points, x, y) {
    const list = normalise(points);
    const level = y === undefined ? curveAt(list, finite(x, NaN)) : Number(y);
    if (!Number.isFinite(Number(x)) || !Number.isFinite(level) || list.length < 2 || list.length >= MAX_POINTS) return null;
    const at = clamp(Number(x), 0, 1);
    if (list.some((point) => Math.abs(point[0] - at) < GAP)) return null;
    let before = 0;
    while (before < list.length - 1 && list[before + 1][0] < at) ++before;
    const a = list[before];
    const b = list[before + 1];
    let left = [a[2], a[3]];
    let right = [a[2], a[3]];
    const onCurve = Math.abs(level - curveAt(list, at)) <= 0.0000001;
    if (onCurve && (a[2] === SMOOTH || a[2] === BEND)) {
      left = [BEND, fittedTension(a[1], level, curveAt(list, (a[0] + at) / 2))];
      right = [BEND, fittedTension(level, b[1], curveAt(list, (at + b[0]) / 2))];
    } else if (a[2] === HOLD) {
      left = [HOLD, 0];
      right = [HOLD, 0];
    }
    const result = copyPoints(list);
    result[before][2] = left[0];
    result[before][3] = left[1];
    result.splice(before + 1, 0, [at, clamp(level, 0, 1), right[0], right[1]]);
    return { points: result, index: before + 1 };
  }

  function quickShape(name, flat = 1) {
    if (name === 'Smooth') return [[0, 0, SMOOTH, 0], [1, 1, LINEAR, 0]];
    const formulas = {
      Linear: (x) => x, 'Ease in': (x) => x * x, 'Ease out': (x) => 1 - (1 - x) ** 2, 'Late rise': (x) => x ** 4,
      Steps: (x) => Math.floor(4 * x) / 4, Flat: () => flat
    };
    const formula = formulas[name];
    if (!formula) return null;
    const count = name === 'Late rise' ? 9 : 5;
    const shape = name === 'Steps' ? HOLD : LINEAR;
    return Array.from({ length: count }, (_, i) => { const x = i / (count - 1); return [x, clamp(formula(x), 0, 1), shape, 0]; });
  }

  const flatLevel = (lane) => (lane === 'Pitch' || lane === 'Pulse rate' ? 0.5 : 1);

  // An interior point stays GAP inside its neighbours; the ends keep x 0 and 1.
  function placePoint(list, index, x, y) {
    const result = copyPoints(list);
    const last = result.length - 1;
    let at = result[index][0];
    if (index === 0) at = 0;
    else if (index === last) at = 1;
    else {
      const low = result[index - 1][0] + GAP;
      const high = result[index + 1][0] - GAP;
      if (low <= high) at = clamp(x, low, high);
    }
    result[index][0] = at;
    result[index][1] = clamp(y, 0, 1);
    return result;
  }

  function removePoint(list, index) {
    if (index <= 0 || index >= list.length - 1) return null;
    const result = copyPoints(list);
    result.splice(index, 1);
    return result;
  }

  function widestGap(xs) {
    let best = 0;
    for (let i = 1; i < xs.length - 1; ++i) if (xs[i + 1] - xs[i] > xs[best + 1] - xs[best]) best = i;
    return best;
  }

  // ---- curve pattern text (".zunorcurve") -----------------------------------------

  function patternText(points) {
    return JSON.stringify({ kind: 'zunor-curve', version: 1, points: normalise(points).map(([x, y, shape, tension]) => ({ x, y, shape, tension })) });
  }

  function parsePattern(text) {
    let doc;
    try { doc = typeof text === 'string' ? JSON.parse(text) : text; } catch { return null; }
    if (!isObject(doc) || doc.kind !== 'zunor-curve' || doc.version !== 1 || !Array.isArray(doc.points)) return null;
    const list = doc.points;
    if (list.length < 2 || list.length > 1024) return null;
    const result = [];
    for (const point of list) {
      if (!isObject(point)) return null;
      const { x, y, shape, tension } = point;
      if (![x, y, shape, tension].every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
      if (x < 0 || x > 1 || y < 0 || y > 1 || !Number.isInteger(shape) || shape < 0 || shape > 3 || tension < -1 || tension > 1) return null;
      if (result.length && !(x > result[result.length - 1][0])) return null;
      result.push([x, y, shape, tension]);
    }
    if (result[0][0] !== 0 || result[result.length - 1][0] !== 1) return null;
    return result;
  }

  // ---- fades and clip volume ---------------------------------------------------------

  function fadeShapeNumber(shape) {
    if (typeof shape === 'string') {
      const named = FADE_NAMES.indexOf(shape);
      if (named >= 0) return named;
    }
    return clamp(Math.round(finite(shape)), 0, 4);
  }

  function fade(x, shape) {
    const t = clamp(finite(x), 0, 1);
    switch (fadeShapeNumber(shape)) {
      case 1: return t * t;
      case 2: return 1 - (1 - t) ** 2;
      case 3: return t * t * (3 - 2 * t);
      case 4: return Math.sin(t * Math.PI / 2);
      default: return t;
    }
  }

  function NativeVolumeAt(volume, x) {
    if (!isObject(volume)) return 1;
    const at = finite(x);
    let gain = 1;
    const points = Array.isArray(volume.points) ? volume.points.map(pointOf) : [];
    if (points.length) {
      let index = 0;
      while (index < points.length - 2 && points[index + 1][0] < at) ++index;
      const a = points[index];
      const b = points[index + 1] || a;
      const t = fade((at - a[0]) / Math.max(0.000001, b[0] - a[0]), volume.pointShape);
      gain = a[1] + (b[1] - a[1]) * t;
    }
    const fadeIn = finite(volume.fadeIn);
    const fadeOut = finite(volume.fadeOut);
    if (fadeIn > 0) gain *= fade(at / fadeIn, volume.inShape);
    if (fadeOut > 0) gain *= fade((1 - at) / fadeOut, volume.outShape);
    return clamp(gain, 0, 1);
  }

  function volumeOf(doc, owner) {
    const volumes = isObject(doc.volumes) ? doc.volumes : {};
    const entry = volumes[String(owner)];
    return isObject(entry) ? entry : null;
  }

  function envelopeOf(volume, duration) {
    return {
      points: (Array.isArray(volume.points) ? volume.points : [[0, 1], [1, 1]]).map((p) => { const q = pointOf(p); return [q[0], q[1]]; }),
      fadeIn: finite(volume.fadeIn), fadeOut: finite(volume.fadeOut),
      inShape: fadeShapeNumber(volume.inShape), outShape: fadeShapeNumber(volume.outShape), pointShape: fadeShapeNumber(volume.pointShape),
      span: finite(volume.span) > 0 ? finite(volume.span) : duration
    };
  }

  const AutomationModel = {
    // x is a position over the whole sound; a layer reads at its local position.
    value(doc, layer, lane, x) {
      const entry = typeof layer === 'number' ? layerOf(doc, layer) : layer;
      let at = finite(x);
      if (entry) at = clamp((at * finite(doc.duration) - finite(entry.start)) / Math.max(0.001, finite(entry.end) - finite(entry.start)), 0, 1);
      const master = validForm(doc.curve);
      if (!entry) return lane === 'Evolution' || lane === 'Gain' || lane === 'Volume' || lane === 'Density' ? curveAt(master, at) : 1;
      const owner = entry.nativeIndex;
      const own = ownPoints(doc, owner, 'Evolution');
      const evolution = laneLinked(doc, owner, 'Evolution') || !own.length ? master : validForm(own);
      const name = lane === 'Volume' ? 'Gain' : lane;
      if (name === 'Evolution') return curveAt(evolution, at);
      if (name === 'Gain' || name === 'Density') {
        const points = ownPoints(doc, owner, name);
        return curveAt(!laneLinked(doc, owner, name) && points.length ? validForm(points) : evolution, at);
      }
      return 1;
    },
    fadeGain(doc, id, time) {
      const layer = id === 'master' ? null : doc.layers.find((entry) => entry.id === id || String(entry.id) === String(id)) || null;
      const volume = volumeOf(doc, layer ? layer.nativeIndex : 'master');
      if (!volume) return 1;
      const span = finite(volume.span) > 0 ? finite(volume.span) : finite(doc.duration);
      const start = layer ? finite(layer.start) : 0;
      return NativeVolumeAt(volume, clamp((finite(time) - start) / Math.max(0.001, span), 0, 1));
    }
  };

  // ---- page view of the graph ----------------------------------------------------------

  const graph = {
    signature: '', inspectorSignature: '', stateRef: null, drag: null, clipboard: null, showVolumePoints: false,
    volumeDraft: null, timingLayer: -1, drawRegion: false, selectedRegion: 0, committed: null, patternDialog: null,
    panelVisible: true, resizeObserver: null, visibilityObserver: null, frame: 0, bound: false, serial: 0
  };

  function curveTarget(v = native().view) { return { owner: v.curveOwner, lane: v.curveLane }; }

  function setView(changes) { native().setView(changes); }

  function contextKey(doc = scene(), v = native().view) {
    return [workspaceIndex(doc), doc.preset, doc.presetKey, v.curveOwner, v.curveLane].join('\u0001');
  }

  function commitCurve(points, target) {
    if (!editable() || !Array.isArray(points) || points.length < 2) return false;
    const where = target ? { owner: target.owner, lane: target.lane } : {};
    const list = points.map((p) => pointOf(p));
    window.sendNative('curve', { ...where, phase: 'begin', points: list });
    window.sendNative('curve', { ...where, phase: 'change', points: list });
    window.sendNative('curve', { ...where, phase: 'end', points: list });
    return true;
  }

  // The time structure of the graph: five labels at quarters of the length.
  function renderTimeScale(doc) {
    const scale = byId('timeScale');
    if (!scale) return;
    const duration = finite(doc.duration);
    const texts = [0, 1, 2, 3, 4].map((k) => `${(duration * k / 4).toFixed(1)}${k === 4 ? ' s' : ''}`);
    if (scale.dataset.labels === texts.join('|')) return;
    scale.dataset.labels = texts.join('|');
    scale.replaceChildren(...texts.map((text) => html('span', { text })));
  }

  // The graph box's size, kept by the resize observer so a telemetry redraw
  // forces no layout of its own.
  function graphSize() {
    if (!graph.size) {
      const box = byId('timeline').getBoundingClientRect();
      graph.size = { width: box.width, height: box.height };
    }
    return graph.size;
  }

  function geometry(mode) {
    const box = graphSize();
    const w = Math.max(400, Math.round(box.width));
    const h = Math.max(180, Math.round(box.height));
    const left = mode === 'Layer timing' ? 150 : 40;
    const top = 22;
    const pw = w - left - 24;
    const ph = h - top - 28;
    return { w, h, left, top, pw, ph, x: (v) => left + v * pw, y: (v) => top + (1 - v) * ph };
  }

  function pointerAt(event, g) {
    const box = byId('timeline').getBoundingClientRect();
    const sx = (event.clientX - box.left) * (g.w / Math.max(1, box.width));
    const sy = (event.clientY - box.top) * (g.h / Math.max(1, box.height));
    return { x: clamp((sx - g.left) / g.pw, 0, 1), y: clamp(1 - (sy - g.top) / g.ph, 0, 1), px: event.clientX, py: event.clientY };
  }

  // Fast content hash of a list of levels, so unchanged telemetry costs no redraw.
  function levelsHash(list) {
    if (!Array.isArray(list)) return 'none';
    let h = list.length;
    for (let i = 0; i < list.length; ++i) h = (h * 31 + Math.round(finite(list[i]) * 100000)) | 0;
    return `${list.length}:${h}`;
  }

  function waveformOf(owner) {
    const telemetry = window.NativeTelemetry || {};
    const own = isObject(telemetry.waveforms) ? telemetry.waveforms[String(owner)] : null;
    if (Array.isArray(own)) return { levels: own, own: true };
    return { levels: Array.isArray(telemetry.waveform) ? telemetry.waveform : [], own: false };
  }

  function layerWaveform(index) {
    const telemetry = window.NativeTelemetry || {};
    const own = isObject(telemetry.waveforms) ? telemetry.waveforms[String(index)] : null;
    if (Array.isArray(own)) return own;
    const source = isObject(telemetry.sourceWaveforms) ? telemetry.sourceWaveforms[String(index)] : null;
    if (isObject(source) && Array.isArray(source.waveform)) return source.waveform;
    return [];
  }

  function backdrop(root, g) {
    svg('rect', { class: 'graph-plot', x: g.left, y: g.top, width: g.pw, height: g.ph }, root);
    svg('rect', { class: 'graph-played', id: 'graphPlayed', x: g.left, y: g.top, width: 0, height: g.ph }, root);
    for (let k = 0; k <= 8; ++k) {
      const x = g.x(k / 8);
      svg('line', { class: 'graph-grid', x1: x, x2: x, y1: g.top, y2: g.top + g.ph }, root);
    }
  }

  function updatePlayed(g) {
    const rect = byId('graphPlayed');
    if (!rect) return;
    const telemetry = window.NativeTelemetry || {};
    const duration = finite(telemetry.duration) || finite(scene().duration);
    let played = 0;
    if (telemetry.playing && duration > 0) {
      const elapsed = finite(telemetry.elapsed);
      played = clamp((telemetry.continuous ? elapsed % duration : elapsed) / duration, 0, 1);
    }
    const width = String(played * g.pw);
    if (rect.getAttribute('width') !== width) rect.setAttribute('width', width);
  }

  function focusable(element, key, label, role = 'slider') {
    element.setAttribute('tabindex', '0');
    element.setAttribute('role', role);
    element.setAttribute('aria-label', label);
    element.dataset.key = key;
    return element;
  }

  function slider(element, now, min, max) {
    element.setAttribute('aria-valuenow', String(Math.round(now * 100) / 100));
    element.setAttribute('aria-valuemin', String(min));
    element.setAttribute('aria-valuemax', String(max));
  }

  // ---- Evolution -------------------------------------------------------------------------

  function evolutionPoints(doc, v) {
    if (graph.drag && graph.drag.kind !== 'volume' && graph.drag.points) return graph.drag.points;
    return nativeDisplayCurve(doc, v.curveOwner, v.curveLane);
  }

  function drawEvolution(root, g, points, selected) {
    for (const level of [0, 0.5, 1]) {
      svg('line', { class: 'graph-level', x1: g.left, x2: g.left + g.pw, y1: g.y(level), y2: g.y(level) }, root);
      svg('text', { class: 'graph-axis', x: g.left - 8, y: g.y(level) + 4, 'text-anchor': 'end' }, root).textContent = String(level * 100);
    }
    const samples = [];
    for (let i = 0; i < 256; ++i) { const x = i / 255; samples.push(`${g.x(x).toFixed(2)},${g.y(curveAt(points, x)).toFixed(2)}`); }
    svg('path', { class: 'graph-area', d: `M${g.x(0)},${g.y(0)} L${samples.join(' L')} L${g.x(1)},${g.y(0)} Z` }, root);
    svg('path', { class: 'graph-line', d: `M${samples.join(' L')}` }, root);
    for (let i = 0; i < points.length - 1; ++i) {
      const a = points[i];
      const b = points[i + 1];
      const line = [];
      for (let k = 0; k <= 32; ++k) { const x = a[0] + (b[0] - a[0]) * k / 32; line.push(`${g.x(x).toFixed(2)},${g.y(curveAt(points, x)).toFixed(2)}`); }
      const hit = svg('polyline', { class: 'graph-segment', points: line.join(' ') }, root);
      focusable(hit, `segment:${i}`, `Curve segment ${i + 1}. Click to add a point; drag to bend.`);
      slider(hit, Math.round(a[3] * 100), -100, 100);
    }
    points.forEach((point, i) => {
      const hit = svg('circle', { class: 'graph-point-hit', cx: g.x(point[0]), cy: g.y(point[1]), r: 14 }, root);
      focusable(hit, `point:${i}`, `Evolution point ${i + 1} level`);
      slider(hit, Math.round(point[1] * 1000) / 10, 0, 100);
      svg('circle', { class: i === selected ? 'graph-point selected' : 'graph-point', cx: g.x(point[0]), cy: g.y(point[1]), r: i === selected ? 6 : 4.5 }, root);
    });
  }

  function evolutionKey(event, key) {
    const doc = scene();
    const v = native().view;
    const points = nativeDisplayCurve(doc, v.curveOwner, v.curveLane);
    const [kind, text] = key.split(':');
    const index = Number(text);
    let next = null;
    let select = index;
    if (kind === 'point' && points[index]) {
      const p = points[index];
      if (event.key === 'ArrowUp' || event.key === 'ArrowDown') next = placePoint(points, index, p[0], p[1] + (event.key === 'ArrowUp' ? 0.01 : -0.01));
      else if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && index > 0 && index < points.length - 1) {
        next = placePoint(points, index, p[0] + (event.key === 'ArrowRight' ? GAP : -GAP), p[1]);
      } else if (event.key === 'Delete' || event.key === 'Backspace') {
        next = removePoint(points, index);
        select = Math.max(0, index - 1);
      }
    } else if (kind === 'segment' && points[index + 1] && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      const rise = points[index + 1][1] - points[index][1];
      const direction = (event.key === 'ArrowUp' ? 1 : -1) * (rise < 0 ? -1 : 1);
      next = copyPoints(points);
      const start = next[index][2] === BEND ? next[index][3] : 0;
      next[index][2] = BEND;
      next[index][3] = clamp(Math.round((start + 0.1 * direction) * 1000) / 1000, -1, 1);
    }
    if (!next && !['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Delete', 'Backspace'].includes(event.key)) return false;
    if (next) {
      setView({ selectedPoint: select });
      commitCurve(next);
      if (kind === 'point' && select !== index) graph.refocus = `point:${select}`;
    }
    return true;
  }

  // ---- Waveform and clip volume ---------------------------------------------------------

  function volumeSpan(doc, owner, envelope) {
    const layer = owner === 'master' ? null : layerOf(doc, owner);
    const start = layer ? finite(layer.start) : 0;
    return { start, length: envelope.span };
  }

  function currentEnvelope(doc, owner) {
    if (graph.drag && graph.drag.kind === 'volume') return graph.drag.envelope;
    if (graph.volumeDraft && graph.volumeDraft.owner === owner) return graph.volumeDraft.envelope;
    const volume = volumeOf(doc, owner);
    return volume ? envelopeOf(volume, finite(doc.duration)) : null;
  }

  function drawWaveform(root, g, doc, owner) {
    const { levels } = waveformOf(owner);
    const middle = g.top + g.ph / 2;
    if (!levels.length) {
      svg('text', { class: 'graph-empty', x: g.left + g.pw / 2, y: middle, 'text-anchor': 'middle' }, root).textContent = 'Waveform is preparing…';
    } else {
      const parts = [];
      for (let i = 0; i < levels.length; ++i) {
        const x = (g.left + (i + 0.5) / levels.length * g.pw).toFixed(2);
        const half = Math.max(0.5, clamp(finite(levels[i]), 0, 1) * 0.43 * g.ph);
        parts.push(`M${x},${(middle - half).toFixed(2)}V${(middle + half).toFixed(2)}`);
      }
      svg('path', { class: 'graph-wave', d: parts.join('') }, root);
    }
    const envelope = currentEnvelope(doc, owner);
    if (!envelope) return;
    const duration = Math.max(0.001, finite(doc.duration));
    const span = volumeSpan(doc, owner, envelope);
    const sx = (p) => g.x(clamp((span.start + p * span.length) / duration, 0, 1));
    if (graph.showVolumePoints) {
      const line = [];
      for (let i = 0; i < 256; ++i) { const p = i / 255; line.push(`${sx(p).toFixed(2)},${g.y(NativeVolumeAt(envelope, p)).toFixed(2)}`); }
      svg('path', { class: 'graph-envelope', d: `M${line.join(' L')}` }, root);
    } else {
      for (const [name, length] of [['in', envelope.fadeIn], ['out', envelope.fadeOut]]) {
        if (!(length > 0)) continue;
        const line = [];
        for (let k = 0; k <= 64; ++k) {
          const p = name === 'in' ? length * k / 64 : 1 - length + length * k / 64;
          line.push(`${sx(p).toFixed(2)},${g.y(NativeVolumeAt(envelope, p)).toFixed(2)}`);
        }
        svg('path', { class: 'graph-envelope', d: `M${line.join(' L')}` }, root);
      }
    }
    for (const [name, edge, label] of [['in', envelope.fadeIn, 'Fade in'], ['out', 1 - envelope.fadeOut, 'Fade out']]) {
      const x = sx(edge);
      const direction = name === 'in' ? 1 : -1;
      svg('path', { class: 'graph-fade-handle', d: `M${x},${g.top} L${x + 10 * direction},${g.top} L${x},${g.top + 12} Z` }, root);
      const hit = svg('rect', { class: 'graph-handle-hit', x: x - 14, y: g.top - 17, width: 28, height: 34 }, root);
      focusable(hit, `fade:${name}`, `${label} handle`);
      slider(hit, (name === 'in' ? envelope.fadeIn : envelope.fadeOut) * span.length, 0, Math.round(span.length * 100) / 100);
    }
    if (graph.showVolumePoints) {
      envelope.points.forEach((point, i) => {
        const circle = svg('circle', { class: 'graph-volume-point', cx: sx(point[0]), cy: g.y(point[1]), r: 6 }, root);
        focusable(circle, `vpoint:${i}`, `Clip volume point ${i + 1}`);
        slider(circle, Math.round(point[1] * 1000) / 10, 0, 100);
      });
    }
  }

  function volumeFields(envelope) {
    return { points: envelope.points.map((p) => [p[0], p[1]]), fadeIn: envelope.fadeIn, fadeOut: envelope.fadeOut,
      inShape: envelope.inShape, outShape: envelope.outShape, pointShape: envelope.pointShape };
  }

  // A one-step clip-volume edit: begin, change and end with the same fields.
  function commitVolume(owner, fields) {
    if (!editable()) return false;
    for (const phase of ['begin', 'change', 'end']) window.sendNative('volume', { owner, phase, ...fields });
    return true;
  }

  function volumeKey(event, key) {
    const doc = scene();
    const owner = native().view.curveOwner;
    const envelope = currentEnvelope(doc, owner);
    if (!envelope) return false;
    const [kind, which] = key.split(':');
    if (kind === 'fade') {
      const field = which === 'in' ? 'fadeIn' : 'fadeOut';
      const step = event.shiftKey ? 0.001 : 0.01;
      let next = null;
      if (event.key === 'ArrowUp' || event.key === 'ArrowRight') next = envelope[field] + step;
      else if (event.key === 'ArrowDown' || event.key === 'ArrowLeft') next = envelope[field] - step;
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = 1;
      if (next === null) return false;
      commitVolume(owner, { [field]: Math.round(clamp(next, 0, 1) * 1000000) / 1000000 });
      return true;
    }
    if (kind === 'vpoint' && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      const index = Number(which);
      const points = envelope.points.map((p) => p.slice());
      if (!points[index]) return false;
      points[index][1] = clamp(points[index][1] + (event.key === 'ArrowUp' ? 0.02 : -0.02), 0, 1);
      commitVolume(owner, { points });
      return true;
    }
    return false;
  }

  // ---- Layer timing ----------------------------------------------------------------------

  function timingLayerIndex(doc) {
    if (graph.timingLayer >= 0 && layerOf(doc, graph.timingLayer)) return graph.timingLayer;
    const selection = window.NativeWorkflows ? window.NativeWorkflows.selection : null;
    if (selection && selection.focused >= 0 && layerOf(doc, selection.focused)) return selection.focused;
    return native().view.selectedNativeLayer;
  }

  function layerTiming(doc, layer) {
    const draft = graph.drag && graph.drag.kind === 'timing' && graph.drag.layer === layer.nativeIndex ? graph.drag.draft : null;
    const volume = volumeOf(doc, layer.nativeIndex);
    const start = draft ? draft.start : finite(layer.start);
    const end = draft ? draft.end : finite(layer.end, finite(doc.duration));
    const span = Math.max(0.001, volume && finite(volume.span) > 0 ? finite(volume.span) : end - start);
    const fadeIn = draft && draft.fadeIn !== undefined ? draft.fadeIn : (volume ? finite(volume.fadeIn) : 0);
    return { start, end, span, fadeInSeconds: fadeIn * span, fadeIn, inShape: volume ? fadeShapeNumber(volume.inShape) : 0,
      exitFade: draft ? draft.exitFade : finite(layer.exitFade), exitShape: fadeShapeNumber(layer.exitShape), auto: layer.endAuto === true };
  }

  function drawTiming(root, g, doc) {
    const duration = Math.max(0.001, finite(doc.duration));
    const layers = doc.layers;
    const selected = timingLayerIndex(doc);
    const rowHeight = clamp(g.ph / Math.max(1, layers.length), 36, 64);
    const tx = (t) => g.x(clamp(t / duration, 0, 1));
    layers.forEach((layer, row) => {
      const top = g.top + row * rowHeight;
      const colour = COLOURS[finite(layer.colorIndex, row) % COLOURS.length];
      const timing = layerTiming(doc, layer);
      const index = layer.nativeIndex;
      const number = String(index + 1).padStart(2, '0');
      svg('rect', { class: index === selected ? 'timing-row selected' : 'timing-row', x: 0, y: top + 1, width: g.w, height: rowHeight - 2 }, root);
      svg('text', { class: 'timing-name', x: 10, y: top + 16, fill: colour }, root).textContent = `${number} ${layer.name}`;
      svg('text', { class: 'timing-times', x: 10, y: top + 30 }, root).textContent = `${seconds(timing.start)}–${seconds(timing.end)} s`;
      const x0 = tx(timing.start);
      const x1 = Math.max(x0 + 2, tx(timing.end));
      const width = x1 - x0;
      const regionTop = top + 4;
      const regionHeight = rowHeight - 8;
      const region = svg('rect', { class: 'timing-region', x: x0, y: regionTop, width, height: regionHeight, fill: colour, stroke: colour }, root);
      focusable(region, `timing:${index}:move`, `Move layer ${index + 1} timing`, 'button');
      const levels = layerWaveform(index);
      if (levels.length) {
        const k = Math.max(1, Math.floor(levels.length / 90));
        const middle = regionTop + regionHeight / 2;
        const parts = [];
        for (let i = 0; i < levels.length; i += k) {
          const x = (x0 + (i + 0.5) / levels.length * width).toFixed(2);
          const half = Math.max(0.5, clamp(finite(levels[i]), 0, 1) * regionHeight * 0.42);
          parts.push(`M${x},${(middle - half).toFixed(2)}V${(middle + half).toFixed(2)}`);
        }
        svg('path', { class: 'timing-wave', d: parts.join(''), stroke: colour }, root);
      }
      const level = (v) => regionTop + (1 - v) * regionHeight;
      const fadeInWidth = clamp(timing.fadeInSeconds / duration * g.pw, 0, width);
      const fadeOutWidth = clamp(timing.exitFade / duration * g.pw, 0, width);
      for (const [name, span, shape] of [['in', fadeInWidth, timing.inShape], ['out', fadeOutWidth, timing.exitShape]]) {
        if (!(span > 0)) continue;
        const line = [];
        for (let k = 0; k <= 32; ++k) {
          const t = k / 32;
          const x = name === 'in' ? x0 + span * t : x1 - span + span * t;
          line.push(`${x.toFixed(2)},${level(fade(name === 'in' ? t : 1 - t, shape)).toFixed(2)}`);
        }
        svg('path', { class: 'timing-fade', d: `M${line.join(' L')}` }, root);
      }
      const inset = Math.min(12, width / 3);
      const handles = [
        ['fadeIn', clamp(x0 + fadeInWidth, x0 + inset, x1 - inset), 1, 'Fade in', timing.fadeInSeconds, timing.span],
        ['fadeOut', clamp(x1 - fadeOutWidth, x0 + inset, x1 - inset), -1, 'Fade out', timing.exitFade, timing.end - timing.start]
      ];
      for (const [name, x, direction, label, fadeSeconds, max] of handles) {
        svg('path', { class: 'timing-fade-handle', d: `M${x},${regionTop} L${x + 9 * direction},${regionTop} L${x},${regionTop + 10} Z` }, root);
        const handle = svg('rect', { class: 'timing-handle-hit', x: direction > 0 ? x - 3 : x - 13, y: regionTop - 2, width: 16, height: 16 }, root);
        focusable(handle, `timing:${index}:${name}`, `${label} · ${seconds(fadeSeconds)} s`);
        slider(handle, fadeSeconds, 0, Math.round(max * 100) / 100);
        svg('title', {}, handle).textContent = `${label} · ${seconds(fadeSeconds)} s`;
      }
      const bars = [['start', x0, 'Start', timing.start, 0, duration - MIN_REGION], ['end', x1 - 12, 'End', timing.end, MIN_REGION, duration]];
      for (const [name, x, label, now, min, max] of bars) {
        const bar = svg('rect', { class: 'timing-edge', x, y: regionTop, width: 12, height: regionHeight }, root);
        focusable(bar, `timing:${index}:${name}`, `${label} of layer ${index + 1}`);
        slider(bar, now, min, Math.round(max * 100) / 100);
      }
    });
  }

  function sendTiming(layer, fields) {
    if (!editable()) return false;
    return command('layer.timing', { layer, ...fields });
  }

  function timingKey(event, key) {
    const doc = scene();
    const [, text, part] = key.split(':');
    const index = Number(text);
    const layer = layerOf(doc, index);
    if (!layer) return false;
    const timing = layerTiming(doc, layer);
    const duration = finite(doc.duration);
    const step = event.shiftKey ? 0.01 : 0.05;
    const delta = event.key === 'ArrowRight' ? step : event.key === 'ArrowLeft' ? -step : 0;
    const round = (v) => Math.round(v * 1000) / 1000;
    if (part === 'fadeIn' || part === 'fadeOut') {
      const max = part === 'fadeIn' ? timing.span : timing.end - timing.start;
      const now = part === 'fadeIn' ? timing.fadeInSeconds : timing.exitFade;
      let next = null;
      if (delta) next = now + (part === 'fadeOut' ? -delta : delta);
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = max;
      if (next === null) return false;
      next = clamp(next, 0, max);
      if (part === 'fadeIn') { if (editable()) window.sendNative('volume', { owner: index, fadeIn: round(clamp(next / timing.span, 0, 1)) }); }
      else sendTiming(index, { exitFade: round(next) });
      return true;
    }
    if (!delta) return false;
    if (part === 'move') {
      const width = timing.end - timing.start;
      const start = clamp(timing.start + delta, 0, Math.max(0, duration - width));
      sendTiming(index, { start: round(start), end: round(start + width) });
    } else if (part === 'start') {
      const start = clamp(timing.start + delta, 0, timing.end - MIN_REGION);
      sendTiming(index, { start: round(start), end: timing.auto ? 0 : round(timing.end) });
    } else if (part === 'end') {
      sendTiming(index, { start: round(timing.start), end: round(clamp(timing.end + delta, timing.start + MIN_REGION, duration)) });
    }
    return true;
  }

  // ---- Pulse -----------------------------------------------------------------------------

  function coveredLayers(doc, owner) {
    if (owner === 'master') return doc.layers.map((layer) => layer.nativeIndex);
    return layerOf(doc, owner) ? [owner] : [];
  }

  function previewLayer(doc, owner) {
    if (owner !== 'master') return owner;
    const selected = native().view.selectedNativeLayer;
    return selected >= 0 ? selected : (doc.layers[0] ? doc.layers[0].nativeIndex : -1);
  }

  const layerMask = (layers) => layers.reduce((mask, index) => mask | (1 << index), 0);

  function pulsePattern(doc, layer) {
    const features = isObject(doc.features) && Array.isArray(doc.features.workspaces) ? doc.features.workspaces : [];
    const entry = features.find((w) => isObject(w) && Number(w.workspace) === workspaceIndex(doc));
    const list = entry && Array.isArray(entry.pulsePatterns) ? entry.pulsePatterns : [];
    return list.find((p) => isObject(p) && Number(p.layer) === layer) || null;
  }

  function pulseSpan(doc, layer) {
    const duration = finite(doc.duration);
    const entry = layerOf(doc, layer);
    if (ridezir(doc) || !entry) return { start: 0, length: Math.max(MIN_REGION, duration) };
    const start = finite(entry.start);
    return { start, length: Math.max(MIN_REGION, finite(entry.end, duration) - start) };
  }

  function decodeRegions(points, span) {
    const list = (Array.isArray(points) ? points : []).map((p) => (Array.isArray(p) ? [finite(p[0]), finite(p[1])] : [finite(p && p.x), finite(p && p.y)]));
    const regions = [];
    let i = 0;
    while (i < list.length) {
      if (list[i][1] <= 0.00001) { ++i; continue; }
      const first = i;
      let depth = 0;
      while (i < list.length && list[i][1] > 0.00001) { depth = Math.max(depth, list[i][1]); ++i; }
      const last = i - 1;
      const startX = list[first > 0 ? first - 1 : first][0];
      const endX = list[last < list.length - 1 ? last + 1 : last][0];
      regions.push({
        start: span.start + startX * span.length, end: span.start + endX * span.length,
        fadeIn: (list[first][0] - startX) * span.length, fadeOut: (endX - list[last][0]) * span.length, depth
      });
    }
    return regions;
  }

  function pulseContext(doc, owner) {
    const pattern = pulsePattern(doc, previewLayer(doc, owner));
    return [workspaceIndex(doc), doc.preset, doc.presetKey, owner, pattern ? pattern.sourceCurveIdentity : ''].join('\u0001');
  }

  function wholeRegion(span) { return [{ start: span.start, end: span.start + span.length, fadeIn: 0, fadeOut: 0, depth: 1, whole: true }]; }

  function pulseRegions(doc, owner) {
    if (graph.drag && graph.drag.kind === 'pulse') return graph.drag.regions;
    if (graph.committed && Date.now() - graph.committed.at < COMMITTED_MS && graph.committed.context === pulseContext(doc, owner)) {
      return graph.committed.regions;
    }
    const layer = previewLayer(doc, owner);
    const span = pulseSpan(doc, layer);
    const pattern = pulsePattern(doc, layer);
    if (!pattern || finite(pattern.depthModulation) < 0.001 || pattern.depthCurveLinked === true) return wholeRegion(span);
    return decodeRegions(pattern.depthCurve, span);
  }

  // Dropped when too short, sorted, overlapping ones merged (the later fade-out wins).
  function mergeRegions(regions) {
    const kept = regions.filter((r) => r.end - r.start >= MIN_REGION - 0.0000001).map((r) => ({ ...r })).sort((a, b) => a.start - b.start);
    const merged = [];
    for (const region of kept) {
      const last = merged[merged.length - 1];
      if (last && region.start < last.end) {
        last.end = Math.max(last.end, region.end);
        last.fadeOut = region.fadeOut;
        last.depth = Math.max(last.depth, region.depth);
      } else merged.push(region);
    }
    return merged;
  }

  function encodeRegions(regions, span) {
    const raw = [[0, 0]];
    for (const region of regions) {
      const rs = clamp((region.start - span.start) / span.length, 0, 1);
      const re = clamp((region.end - span.start) / span.length, 0, 1);
      const half = (re - rs) / 2;
      const fi = Math.max(0.00002, Math.min(region.fadeIn / span.length, half));
      const fo = Math.max(0.00002, Math.min(region.fadeOut / span.length, half));
      const depth = clamp(finite(region.depth, 1), 0, 1);
      raw.push([rs, 0], [rs + fi, depth], [re - fo, depth], [re, 0]);
    }
    raw.push([1, 0]);
    raw.sort((a, b) => a[0] - b[0]);
    const points = [];
    for (const [x, y] of raw) {
      const point = [clamp(x, 0, 1), y, 0, 0];
      if (points.length && point[0] - points[points.length - 1][0] < 0.00001) points[points.length - 1] = point;
      else points.push(point);
    }
    points[0][0] = 0;
    points[points.length - 1][0] = 1;
    return points;
  }

  function commitRegions(regions) {
    const doc = scene();
    const owner = native().view.curveOwner;
    if (!editable()) return false;
    const merged = mergeRegions(regions);
    for (const layer of coveredLayers(doc, owner)) {
      const prefix = layerPrefix(layer, doc);
      if (value(`${prefix}pulse.amount`, 0) === 0) setParameters([`${prefix}pulse.amount`], 0.75);
      setParameters([`${prefix}pulse.curve`], 1);
      commitCurve(encodeRegions(merged, pulseSpan(doc, layer)), { owner: layer, lane: 'Pulse' });
    }
    graph.committed = { at: Date.now(), context: pulseContext(doc, owner), regions: merged };
    graph.selectedRegion = clamp(graph.selectedRegion, 0, Math.max(0, merged.length - 1));
    return true;
  }

  // Pulse train of one layer over the whole sound, as amplitudes 0..1.5 per column.
  function patternWindows(pattern, width) {
    const count = clamp(Math.round(finite(pattern.count, 8)), 1, 64);
    const swing = clamp(finite(pattern.swing), -0.95, 0.95);
    const steps = Array.from({ length: count }, (_, i) => {
      const step = (Array.isArray(pattern.steps) ? pattern.steps : []).find((s) => isObject(s) && Number(s.index) === i) || {};
      return { mode: Math.round(finite(step.mode)), level: finite(step.level, 1), ratchets: Math.max(1, Math.round(finite(step.ratchets, 1))) };
    });
    const lengths = steps.map((_, i) => (i % 2 === 0 ? 1 + swing : 1 - swing));
    const starts = [];
    let total = 0;
    for (const length of lengths) { starts.push(total); total += length; }
    const windows = [];
    for (let i = 0; i < count; ++i) {
      if (steps[i].mode !== 0) continue;
      let tied = 0;
      for (let j = i + 1; j < count && steps[j].mode === 2; ++j) tied += lengths[j];
      const unit = lengths[i] / steps[i].ratchets;
      for (let k = 0; k < steps[i].ratchets; ++k) {
        const last = k === steps[i].ratchets - 1;
        windows.push({ start: starts[i] + k * unit, length: (last ? unit + tied : unit) * width, level: steps[i].level });
      }
    }
    return { windows, total };
  }

  function pulseTrain(doc, layer, regions) {
    const prefix = layerPrefix(layer, doc);
    const duration = Math.max(0.001, finite(doc.duration));
    const synced = value(`${prefix}pulseSync`, 0) >= 0.5;
    const tempo = finite(doc.tempo, 120) || 120;
    const rateOf = (beatsId, hzId, beatsDefault, hzDefault) => (synced
      ? tempo / (60 * Math.max(0.0625, value(beatsId, beatsDefault))) : value(hzId, hzDefault));
    const startRate = rateOf(`${prefix}pulseStartBeats`, `${prefix}pulseStart`, 1, 2);
    const endRate = rateOf(`${prefix}pulseEndBeats`, `${prefix}pulseEnd`, 0.25, 8);
    const evolve = value(`${prefix}pulseEvolve`, 0) >= 0.5;
    const shape = Math.round(value(`${prefix}pulseShape`, 0));
    const width = value(`${prefix}pulseWidth`, 0.5);
    const depthParameter = value(`${prefix}pulse.amount`, 0);
    const pattern = pulsePattern(doc, layer);
    const patternOn = !!(pattern && pattern.enabled);
    const windows = patternOn ? patternWindows(pattern, width) : null;
    const rateCurve = nativeDisplayCurve(doc, layer, 'Pulse rate');
    const span = pulseSpan(doc, layer);
    const amplitudes = new Float64Array(1024);
    let phase = 0;
    for (let c = 0; c < 1024; ++c) {
      const time = c / 1023 * duration;
      const local = (time - span.start) / span.length;
      const inside = local >= 0 && local <= 1;
      const rate = evolve ? startRate + (endRate - startRate) * curveAt(rateCurve, clamp(local, 0, 1)) : startRate;
      if (inside && c > 0) phase += rate * duration / 1023;
      let wave = 0;
      if (!inside) wave = 0;
      else if (windows) {
        if (windows.total > 0) {
          const q = phase % windows.total;
          for (const w of windows.windows) {
            if (q < w.start || q >= w.start + w.length || w.length <= 0) continue;
            const x = (q - w.start) / w.length;
            if (shape === 1) wave = 1 - Math.abs(2 * x - 1);
            else if (shape === 0) wave = 0.5 - 0.5 * Math.cos(2 * Math.PI * x);
            else {
              const edge = Math.min(0.25, Math.max(0.000001, rate * (0.002 + 2 / 48000) / Math.max(0.000001, w.length / Math.max(0.000001, rate))));
              wave = 0.5 - 0.5 * Math.cos(Math.PI * clamp(Math.min(x, 1 - x) / edge, 0, 1));
            }
            wave *= w.level;
            break;
          }
        }
      } else {
        const p = phase - Math.floor(phase);
        if (shape === 0) wave = 0.5 + 0.5 * Math.cos(2 * Math.PI * p);
        else if (shape === 1) wave = Math.abs(2 * p - 1);
        else {
          const d = clamp(width, 0.05, 0.95);
          const edge = Math.min(0.45 * Math.min(d, 1 - d), Math.max(rate * 0.003, rate * 2 / 48000));
          const shifted = (p + d / 2) % 1;
          wave = shifted >= d ? 0 : 0.5 - 0.5 * Math.cos(Math.PI * clamp(Math.min(shifted, d - shifted) / Math.max(0.000001, edge), 0, 1));
        }
      }
      let envelope = 0;
      for (const region of regions) {
        if (time < region.start || time > region.end) continue;
        const rising = region.fadeIn > 0 ? (time - region.start) / region.fadeIn : 1;
        const falling = region.fadeOut > 0 ? (region.end - time) / region.fadeOut : 1;
        envelope = Math.max(envelope, Math.min(1, rising, falling) * finite(region.depth, 1));
      }
      amplitudes[c] = clamp(wave * envelope, 0, 1.5) * (depthParameter > 0 ? depthParameter : 0.45);
    }
    return { amplitudes, depth: depthParameter };
  }

  function drawPulse(root, g, doc, owner) {
    const layer = previewLayer(doc, owner);
    const duration = Math.max(0.001, finite(doc.duration));
    const regions = pulseRegions(doc, owner);
    const middle = g.top + g.ph / 2;
    if (layer >= 0) {
      const { amplitudes, depth } = pulseTrain(doc, layer, regions);
      const top = [];
      const bottom = [];
      for (let c = 0; c < 1024; ++c) {
        const x = g.x(c / 1023).toFixed(2);
        const a = amplitudes[c] * 0.32 * g.ph;
        top.push(`${x},${(middle - a).toFixed(2)}`);
        bottom.push(`${x},${(middle + a).toFixed(2)}`);
      }
      svg('path', { class: depth > 0 ? 'pulse-trace' : 'pulse-trace off', d: `M${top.join(' L')} L${bottom.reverse().join(' L')} Z` }, root);
      if (!(depth > 0)) {
        svg('text', { class: 'graph-empty', x: g.left + g.pw / 2, y: g.top + 14, 'text-anchor': 'middle' }, root).textContent = 'Pulse off · enable to hear this envelope';
      }
    }
    const tx = (t) => g.x(clamp(t / duration, 0, 1));
    const level = (d) => g.top + (1 - clamp(d, 0, 1)) * g.ph;
    regions.forEach((region, i) => {
      const x0 = tx(region.start);
      const x1 = tx(region.end);
      const xi = tx(region.start + region.fadeIn);
      const xo = tx(region.end - region.fadeOut);
      const y = level(finite(region.depth, 1));
      svg('path', { class: i === graph.selectedRegion ? 'pulse-region selected' : 'pulse-region', d: `M${x0},${g.top + g.ph} L${xi},${y} L${xo},${y} L${x1},${g.top + g.ph} Z` }, root);
      const body = svg('rect', { class: 'pulse-region-hit', x: x0, y: g.top, width: Math.max(2, x1 - x0), height: g.ph }, root);
      focusable(body, `pulse:${i}:move`, `Pulse region ${i + 1}`, 'button');
      for (const [part, x, label, now] of [['start', x0, 'start', region.start], ['end', x1, 'end', region.end]]) {
        const edge = svg('rect', { class: 'pulse-edge', x: x - 5, y: g.top, width: 10, height: g.ph }, root);
        focusable(edge, `pulse:${i}:${part}`, `Pulse region ${i + 1} ${label}`);
        slider(edge, now, 0, Math.round(duration * 100) / 100);
      }
      for (const [part, x, direction, label, now] of [['fadeIn', xi, 1, 'fade in', region.fadeIn], ['fadeOut', xo, -1, 'fade out', region.fadeOut]]) {
        svg('path', { class: 'pulse-fade-handle', d: `M${x},${y - 2} L${x + 9 * direction},${y - 2} L${x},${y + 9} Z` }, root);
        const handle = svg('rect', { class: 'pulse-handle-hit', x: direction > 0 ? x - 3 : x - 13, y: y - 5, width: 16, height: 16 }, root);
        focusable(handle, `pulse:${i}:${part}`, `Pulse region ${i + 1} ${label}`);
        slider(handle, now, 0, Math.round((region.end - region.start) / 2 * 100) / 100);
      }
    });
  }

  function pulseKey(event, key) {
    const [, text, part] = key.split(':');
    const index = Number(text);
    const regions = pulseRegions(scene(), native().view.curveOwner).map((r) => ({ ...r }));
    const region = regions[index];
    if (!region) return false;
    const delta = event.key === 'ArrowRight' ? (event.shiftKey ? 0.01 : 0.05) : event.key === 'ArrowLeft' ? -(event.shiftKey ? 0.01 : 0.05) : 0;
    if (!delta) return false;
    graph.selectedRegion = index;
    applyRegionMove(region, part, delta, region, finite(scene().duration));
    commitRegions(regions);
    renderTimeline();
    return true;
  }

  // Moves one handle of `region` by `delta` seconds from the `from` copy.
  function applyRegionMove(region, part, delta, from, duration) {
    const length = from.end - from.start;
    if (part === 'move') {
      region.start = clamp(from.start + delta, 0, Math.max(0, duration - length));
      region.end = region.start + length;
    } else if (part === 'start') region.start = clamp(from.start + delta, 0, from.end - MIN_REGION);
    else if (part === 'end') region.end = clamp(from.end + delta, from.start + MIN_REGION, duration);
    else if (part === 'fadeIn') region.fadeIn = clamp(from.fadeIn + delta, 0, length / 2);
    else if (part === 'fadeOut') region.fadeOut = clamp(from.fadeOut - delta, 0, length / 2);
    const half = (region.end - region.start) / 2;
    region.fadeIn = Math.min(region.fadeIn, half);
    region.fadeOut = Math.min(region.fadeOut, half);
    delete region.whole;
  }

  // ---- drawing ---------------------------------------------------------------------------

  function modeSignature(doc, v, g) {
    const owner = v.curveOwner;
    const parts = [g.w, g.h, v.timelineMode, owner, v.curveLane, v.selectedPoint, doc.duration, v.selectedNativeLayer, doc.morphOwned === true,
      doc.layers.map((l) => [l.nativeIndex, l.name, l.colorIndex, l.start, l.end, l.endAuto, l.exitFade, l.exitShape].join(',')).join(';')];
    if (v.timelineMode === 'Evolution') parts.push(JSON.stringify(evolutionPoints(doc, v)));
    else if (v.timelineMode === 'Waveform') parts.push(levelsHash(waveformOf(owner).levels), JSON.stringify(currentEnvelope(doc, owner)), graph.showVolumePoints);
    else if (v.timelineMode === 'Layer timing') {
      parts.push(timingLayerIndex(doc), JSON.stringify(doc.volumes || {}), graph.drag && graph.drag.kind === 'timing' ? JSON.stringify(graph.drag.draft) : '');
      for (const layer of doc.layers) parts.push(levelsHash(layerWaveform(layer.nativeIndex)));
    } else {
      const layer = previewLayer(doc, owner);
      const prefix = layer >= 0 ? layerPrefix(layer, doc) : '';
      parts.push(JSON.stringify(pulseRegions(doc, owner)), graph.selectedRegion, doc.tempo, JSON.stringify(pulsePattern(doc, layer)),
        ['pulseSync', 'pulseStart', 'pulseEnd', 'pulseStartBeats', 'pulseEndBeats', 'pulseEvolve', 'pulseShape', 'pulseWidth', 'pulse.amount']
          .map((field) => value(prefix + field, 0)).join(','), JSON.stringify(nativeDisplayCurve(doc, layer, 'Pulse rate')));
    }
    return parts.join('|');
  }

  function redraw(svgElement, g, doc, v) {
    const focusKey = graph.refocus || (document.activeElement && svgElement.contains(document.activeElement) ? document.activeElement.dataset.key : null);
    graph.refocus = null;
    svgElement.setAttribute('viewBox', `0 0 ${g.w} ${g.h}`);
    svgElement.setAttribute('aria-label', GRAPH_LABELS[v.timelineMode] || v.timelineMode);
    const root = document.createDocumentFragment();
    backdrop(root, g);
    if (v.timelineMode === 'Evolution') drawEvolution(root, g, evolutionPoints(doc, v), v.selectedPoint);
    else if (v.timelineMode === 'Waveform') drawWaveform(root, g, doc, v.curveOwner);
    else if (v.timelineMode === 'Layer timing') drawTiming(root, g, doc);
    else drawPulse(root, g, doc, v.curveOwner);
    svgElement.replaceChildren(root);
    if (focusKey) {
      const again = svgElement.querySelector(`[data-key="${focusKey}"]`);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function renderModeTabs(mode) {
    if (graph.tabsMode === mode) return;
    graph.tabsMode = mode;
    for (const tab of document.querySelectorAll('[data-graph-mode]')) {
      const on = tab.dataset.graphMode === mode;
      tab.classList.toggle('selected', on);
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
  }

  function renderTarget(doc, v) {
    let select = byId('graphTarget');
    if (!select) {
      const modes = document.querySelector('.graph-modes');
      if (!modes) return;
      select = html('select', { id: 'graphTarget', 'aria-label': 'Target' });
      select.addEventListener('change', () => {
        const owner = select.value === 'master' ? 'master' : Number(select.value);
        setView({ curveOwner: owner, curveLane: 'Evolution', selectedPoint: 0 });
        renderTimeline();
      });
      modes.before(html('label', { className: 'graph-target' }, 'Target', select));
    }
    const options = [['master', 'Master'], ...doc.layers.map((l) => [String(l.nativeIndex), `${l.name} / ${l.nativeIndex + 1}`])];
    const signature = JSON.stringify(options);
    if (select.dataset.signature !== signature) {
      select.dataset.signature = signature;
      select.replaceChildren(...options.map(([optionValue, text]) => html('option', { value: optionValue, text })));
    }
    if (document.activeElement !== select && select.value !== String(v.curveOwner)) select.value = String(v.curveOwner);
  }

  function renderTimeline() {
    const svgElement = byId('timeline');
    if (!svgElement || !window.PortalNative) return;
    bindOnce();
    const doc = scene();
    if (doc !== graph.stateRef) {
      graph.stateRef = doc;
      graph.volumeDraft = null;
    }
    checkDragContext(doc);
    let v = native().view;
    if (!MODES.includes(v.timelineMode)) { setView({ timelineMode: 'Evolution' }); v = native().view; }
    renderModeTabs(v.timelineMode);
    renderTarget(doc, v);
    // Layer timing rows keep their least height: the graph grows with the rack.
    const height = v.timelineMode === 'Layer timing' ? `${50 + doc.layers.length * 40}px` : '';
    if (svgElement.style.minHeight !== height) { svgElement.style.minHeight = height; graph.size = null; }
    renderTimeScale(doc);
    // Off screen, the telemetry's waveform waits until the panel shows again.
    if (graph.panelVisible || v.timelineMode !== 'Waveform') {
      const g = geometry(v.timelineMode);
      const signature = modeSignature(doc, v, g);
      if (signature !== graph.signature) {
        graph.signature = signature;
        redraw(svgElement, g, doc, v);
      }
      updatePlayed(g);
    } else graph.signature = '';
    graph.refocus = null;
    if (!graph.drag) renderInspector(doc, v);
  }

  // ---- inspectors -------------------------------------------------------------------------

  function inspectorHost() {
    let host = byId('graphInspector');
    if (!host) {
      const head = document.querySelector('.timeline-head');
      if (!head) return null;
      host = html('div', { id: 'graphInspector', className: 'graph-inspector', role: 'group', 'aria-label': 'Graph inspector' });
      head.after(host);
    }
    return host;
  }

  function renderInspector(doc, v) {
    const host = inspectorHost();
    if (!host) return;
    const owner = v.curveOwner;
    let signature = [v.timelineMode, owner, v.curveLane, doc.morphOwned === true, native().connected, workspaceIndex(doc), doc.duration].join('|');
    if (v.timelineMode === 'Evolution') {
      signature += JSON.stringify([nativeDisplayCurve(doc, owner, v.curveLane), v.selectedPoint, laneLinked(doc, owner, v.curveLane),
        ownPoints(doc, owner, v.curveLane).length, ownerLanes(doc, owner), !!graph.clipboard, supports('curve.link'), depthSignature(doc, owner, v.curveLane)]);
    } else if (v.timelineMode === 'Waveform') {
      const telemetry = window.NativeTelemetry || {};
      signature += JSON.stringify([currentEnvelope(doc, owner), graph.showVolumePoints, !!telemetry.waveformPending, waveformOf(owner).own]);
    } else if (v.timelineMode === 'Layer timing') {
      const index = timingLayerIndex(doc);
      const layer = layerOf(doc, index);
      signature += JSON.stringify([index, layer ? layerTiming(doc, layer) : null, layer && layer.name, supports('layer.timing')]);
    } else {
      const layer = previewLayer(doc, owner);
      const prefix = layer >= 0 ? layerPrefix(layer, doc) : '';
      signature += JSON.stringify([layer, pulseRegions(doc, owner), graph.selectedRegion, graph.drawRegion, pulsePattern(doc, layer),
        ['pulseSync', 'pulseStart', 'pulseEnd', 'pulseStartBeats', 'pulseEndBeats', 'pulseEvolve', 'pulseShape', 'pulseWidth', 'pulse.amount']
          .map((field) => value(prefix + field, 0)), supports('pulse.pattern'), supports('pulse.editStep'), doc.layers.map((l) => l.name)]);
    }
    if (signature === graph.inspectorSignature) return;
    // A field being typed into is never swept away by a state.
    if (host.contains(document.activeElement) && document.activeElement.matches('input, select, textarea')) return;
    graph.inspectorSignature = signature;
    const focusKey = host.contains(document.activeElement) ? document.activeElement.dataset.inspectorKey : null;
    let rows;
    if (v.timelineMode === 'Evolution') rows = evolutionInspector(doc, v);
    else if (v.timelineMode === 'Waveform') rows = waveformInspector(doc, v);
    else if (v.timelineMode === 'Layer timing') rows = timingInspector(doc);
    else rows = pulseInspector(doc, v);
    host.dataset.mode = v.timelineMode;
    host.replaceChildren(...rows);
    if (focusKey) {
      const again = host.querySelector(`[data-inspector-key="${focusKey}"]`);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function keyed(element, key) { element.dataset.inspectorKey = key; return element; }

  function depthId(doc, owner, lane) {
    if (owner === 'master' || !(lane in DEPTH_FIELDS)) return null;
    return layerPrefix(owner, doc) + DEPTH_FIELDS[lane];
  }

  function depthSignature(doc, owner, lane) {
    const id = depthId(doc, owner, lane);
    return id ? [id, value(id, 0), !!metadataFor(id)] : null;
  }

  function depthHint(doc, owner, lane) {
    const id = depthId(doc, owner, lane);
    if (!id) return null;
    const depth = value(id, 0);
    const spec = metadataFor(id);
    const off = depth === 0;
    const action = keyed(button(off ? 'Enable depth' : 'Edit depth', () => {
      if (off) { if (typeof window.parameterAction === 'function') window.parameterAction(id, 1); return; }
      openDepthDialog(id, lane);
    }, { disabled: !spec || doc.morphOwned === true }), 'depth');
    return html('div', { className: 'graph-depth-hint' },
      html('span', { text: `Depth ${(depth * 100).toFixed(1)}% · ${off ? 'curve stored, modulation inactive' : 'native curve modulation enabled'}` }), action);
  }

  function openDepthDialog(id, lane) {
    const spec = metadataFor(id);
    if (!spec || typeof window.specControl !== 'function') return;
    const body = html('div', { className: 'curve-depth-dialog' }, html('p', { text: `The saved ${lane} points affect sound through this native modulation depth.` }));
    const control = window.specControl(spec);
    body.append(control);
    window.showDialog('Curve depth', body);
    window.bindParameters(body);
    window.syncParameterViews(body);
  }

  function evolutionInspector(doc, v) {
    const owner = v.curveOwner;
    const lane = v.curveLane;
    const points = nativeDisplayCurve(doc, owner, lane);
    const index = clamp(Math.round(finite(v.selectedPoint)), 0, points.length - 1);
    const point = points[index];
    const last = index === points.length - 1;
    const interior = index > 0 && !last;
    const canEdit = editable();
    const duration = finite(doc.duration);
    const commitWith = (next, select = index) => { if (next) { setView({ selectedPoint: select }); commitCurve(next); } };
    const row = html('div', { className: 'graph-inspector-row' });
    row.append(
      html('span', { className: 'graph-point-name', title: 'Click the line to add a point. Drag points to move; drag the line to bend.', text: `Point ${index + 1} / ${points.length}` }),
      numberField('Time', seconds(point[0] * duration), { min: 0, max: seconds(duration), step: 0.01, disabled: !canEdit || !interior, key: 'time',
        onchange: (n) => commitWith(placePoint(points, index, duration > 0 ? n / duration : point[0], point[1])) }),
      numberField('Level', (point[1] * 100).toFixed(1), { min: 0, max: 100, step: 0.1, disabled: !canEdit, key: 'level',
        onchange: (n) => commitWith(placePoint(points, index, point[0], n / 100)) }),
      keyed(button('Add point', () => {
        const gap = widestGap(points.map((p) => p[0]));
        const inserted = insert(points, (points[gap][0] + points[gap + 1][0]) / 2);
        if (inserted) commitWith(inserted.points, inserted.index);
      }, { disabled: !canEdit || points.length >= MAX_POINTS }), 'add'),
      keyed(button('Remove point', () => commitWith(removePoint(points, index), Math.max(0, index - 1)), { disabled: !canEdit || !interior }), 'remove'),
      selectField('Control', ownerLanes(doc, owner).map((name) => [name, name]), lane, { key: 'lane',
        onchange: (name) => { setView({ curveLane: name, selectedPoint: 0 }); renderTimeline(); } }),
      linkButton(doc, owner, lane, points),
      keyed(button('Undo', () => window.sendNative('undo', { workspace: workspaceIndex(doc) })), 'undo'),
      keyed(button('Copy', () => { graph.clipboard = copyPoints(points); notice('Native curve copied.'); renderTimeline(); }), 'copy'),
      keyed(button('Paste', () => { if (graph.clipboard) commitCurve(graph.clipboard); }, { disabled: !graph.clipboard || !canEdit }), 'paste'));
    const shapes = html('div', { className: 'graph-shapes', role: 'group', 'aria-label': 'Segment shape' });
    SHAPE_NAMES.forEach((name, shape) => {
      shapes.append(keyed(button(name, () => {
        const next = copyPoints(points);
        next[index][2] = shape;
        commitWith(next);
      }, { disabled: !canEdit || last, 'aria-pressed': point[2] === shape ? 'true' : 'false', className: point[2] === shape ? 'selected' : '' }), `shape:${name}`));
    });
    row.append(shapes,
      numberField('Tension', point[3].toFixed(2), { min: -1, max: 1, step: 0.01, disabled: !canEdit || last, key: 'tension',
        onchange: (n) => { const next = copyPoints(points); next[index][3] = clamp(n, -1, 1); commitWith(next); } }),
      selectField('Quick shape', [['', 'Choose…'], ...['Linear', 'Smooth', 'Ease in', 'Ease out', 'Late rise', 'Steps', 'Flat'].map((n) => [n, n])], '',
        { disabled: !canEdit, key: 'quick', onchange: (name) => { const shape = quickShape(name, flatLevel(lane)); if (shape) commitWith(shape, 0); } }));
    const rows = [row];
    const hint = depthHint(doc, owner, lane);
    if (hint) rows.push(hint);
    return rows;
  }

  function linkButton(doc, owner, lane, points) {
    const linked = laneLinked(doc, owner, lane);
    const text = !linked ? 'Independent' : lane === 'Evolution' ? 'Follow master' : 'Follow layer';
    const element = keyed(button(text, () => {
      if (owner === 'master' || !editable()) return;
      if (linked && !ownPoints(doc, owner, lane).length) { commitCurve(points); return; }
      window.sendNative('curve.link', { owner, lane, value: !linked });
    }, { 'aria-pressed': linked ? 'true' : 'false', className: 'graph-link' }), 'link');
    element.disabled = owner === 'master' || !supports('curve.link') || doc.morphOwned === true;
    return element;
  }

  function waveformInspector(doc, v) {
    const owner = v.curveOwner;
    const volume = volumeOf(doc, owner);
    if (!volume) return [html('div', { className: 'graph-inspector-row' }, html('span', { text: 'Awaiting native clip-volume state' }))];
    const envelope = currentEnvelope(doc, owner);
    const telemetry = window.NativeTelemetry || {};
    let scope;
    if (telemetry.waveformPending) scope = 'Live sound ready · waveform preparing';
    else if (owner === 'master') scope = 'Native mix waveform · master clip volume';
    else scope = `${waveformOf(owner).own ? 'Native layer waveform' : 'Live output scope'} · clip volume for layer ${owner + 1}`;
    const canEdit = editable();
    const span = envelope.span;
    const shapes = FADE_NAMES.map((name, i) => [i, name]);
    const row = html('div', { className: 'graph-inspector-row' },
      html('span', { className: 'graph-scope', text: scope }),
      keyed(button(graph.showVolumePoints ? 'Hide volume points' : 'Edit volume points', () => {
        graph.showVolumePoints = !graph.showVolumePoints;
        renderTimeline();
      }, { disabled: !canEdit }), 'points'));
    if (graph.showVolumePoints) {
      row.append(keyed(button('Add point', () => {
        if (envelope.points.length >= MAX_VOLUME_POINTS) return;
        const points = envelope.points.map((p) => p.slice());
        const gap = widestGap(points.map((p) => p[0]));
        points.splice(gap + 1, 0, [(points[gap][0] + points[gap + 1][0]) / 2, (points[gap][1] + points[gap + 1][1]) / 2]);
        commitVolume(owner, { points });
      }, { disabled: !canEdit || envelope.points.length >= MAX_VOLUME_POINTS }), 'addVolume'));
    }
    row.append(
      keyed(button('Reset', () => commitVolume(owner, { points: [[0, 1], [1, 1]], fadeIn: 0, fadeOut: 0 }), { disabled: !canEdit }), 'reset'),
      numberField('Fade in', seconds(envelope.fadeIn * span), { min: 0, max: seconds(span), step: 0.01, disabled: !canEdit, key: 'fadeIn',
        onchange: (n) => commitVolume(owner, { fadeIn: clamp(n / Math.max(0.001, span), 0, 1) }) }),
      numberField('Fade out', seconds(envelope.fadeOut * span), { min: 0, max: seconds(span), step: 0.01, disabled: !canEdit, key: 'fadeOut',
        onchange: (n) => commitVolume(owner, { fadeOut: clamp(n / Math.max(0.001, span), 0, 1) }) }),
      selectField('In', shapes, envelope.inShape, { disabled: !canEdit, key: 'inShape', onchange: (s) => commitVolume(owner, { inShape: Number(s) }) }),
      selectField('Out', shapes, envelope.outShape, { disabled: !canEdit, key: 'outShape', onchange: (s) => commitVolume(owner, { outShape: Number(s) }) }));
    if (graph.showVolumePoints) {
      row.append(selectField('Line', shapes, envelope.pointShape, { disabled: !canEdit, key: 'pointShape', onchange: (s) => commitVolume(owner, { pointShape: Number(s) }) }));
    }
    return [row];
  }

  function timingInspector(doc) {
    const index = timingLayerIndex(doc);
    const layer = layerOf(doc, index);
    if (!layer) return [html('div', { className: 'graph-inspector-row' }, html('span', { text: 'Choose a layer' }))];
    const timing = layerTiming(doc, layer);
    const duration = finite(doc.duration);
    const canEdit = editable() && supports('layer.timing');
    const shapes = FADE_NAMES.map((name, i) => [i, name]);
    const round = (n) => Math.round(n * 1000) / 1000;
    const row = html('div', { className: 'graph-inspector-row' },
      html('span', { className: 'graph-point-name', text: `${String(index + 1).padStart(2, '0')} / ${layer.name}` }),
      numberField('Start', seconds(timing.start), { min: 0, max: seconds(Math.max(0, duration - MIN_REGION)), step: 0.01, disabled: !canEdit, key: 'start',
        onchange: (n) => sendTiming(index, { start: round(clamp(n, 0, Math.max(0, duration - MIN_REGION))) }) }),
      numberField('End', seconds(timing.end), { min: MIN_REGION, max: seconds(duration), step: 0.01, disabled: !canEdit, key: 'end',
        onchange: (n) => sendTiming(index, { end: round(clamp(n, MIN_REGION, duration)) }) }),
      keyed(button(ridezir(doc) ? 'Endless' : 'To end', () => sendTiming(index, { end: 0 }), { disabled: !canEdit, 'aria-pressed': timing.auto ? 'true' : 'false' }), 'auto'),
      numberField('Fade in', seconds(timing.fadeInSeconds), { min: 0, max: seconds(timing.span), step: 0.01, disabled: !editable(), key: 'fadeIn',
        onchange: (n) => { if (editable()) window.sendNative('volume', { owner: index, fadeIn: round(clamp(n / timing.span, 0, 1)), inShape: timing.inShape }); } }),
      selectField('In curve', shapes, timing.inShape, { disabled: !editable(), key: 'inShape',
        onchange: (s) => { if (editable()) window.sendNative('volume', { owner: index, fadeIn: round(timing.fadeIn), inShape: Number(s) }); } }),
      numberField('Fade out', seconds(timing.exitFade), { min: 0, max: seconds(timing.end - timing.start), step: 0.01, disabled: !canEdit, key: 'exitFade',
        onchange: (n) => sendTiming(index, { start: round(timing.start), end: timing.auto ? 0 : round(timing.end), exitFade: round(clamp(n, 0, timing.end - timing.start)), exitShape: timing.exitShape }) }),
      selectField('Out curve', shapes, timing.exitShape, { disabled: !canEdit, key: 'exitShape',
        onchange: (s) => sendTiming(index, { start: round(timing.start), end: timing.auto ? 0 : round(timing.end), exitFade: round(timing.exitFade), exitShape: Number(s) }) }),
      html('span', { className: 'graph-help', text: 'Drag a region to move · edges to trim · triangles to fade' }));
    if (doc.morphOwned === true) row.title = MORPH_TEXT;
    return [row];
  }

  // Musical divisions in beats, limited to the parameter's range.
  function divisionOptions(id, current) {
    const spec = metadataFor(id);
    const low = spec ? spec.min : 0.0625;
    const high = spec ? spec.max : 16;
    const options = [[16, '4 bars'], [8, '2 bars']];
    for (const n of [1, 2, 4, 8, 16, 32, 64]) options.push([4 / n, `1/${n}`], [6 / n, `1/${n} dotted`], [8 / (3 * n), `1/${n} triplet`]);
    const kept = options.filter(([beats]) => beats >= low - 0.0000001 && beats <= high + 0.0000001);
    if (!kept.some(([beats]) => Math.abs(beats - current) <= 0.00001)) kept.unshift([current, `${Number(current.toFixed(4))} beats`]);
    return kept;
  }

  function pulseInspector(doc, v) {
    const owner = v.curveOwner;
    const layers = coveredLayers(doc, owner);
    const layer = previewLayer(doc, owner);
    if (layer < 0 || !layers.length) return [html('div', { className: 'graph-inspector-row' }, html('span', { text: 'Choose a layer' }))];
    const prefix = layerPrefix(layer, doc);
    const ids = (field) => layers.map((index) => layerPrefix(index, doc) + field);
    const canEdit = editable();
    const depth = value(`${prefix}pulse.amount`, 0);
    const synced = value(`${prefix}pulseSync`, 0) >= 0.5;
    const evolve = value(`${prefix}pulseEvolve`, 0) >= 0.5;
    const shape = Math.round(value(`${prefix}pulseShape`, 0));
    const pattern = pulsePattern(doc, layer);
    const patternOn = !!(pattern && pattern.enabled);
    const entry = layerOf(doc, layer);
    const ownerText = owner === 'master' ? 'All layers' : `${String(owner + 1).padStart(2, '0')} / ${entry ? entry.name : 'Layer'}`;

    const depthInput = html('input', { type: 'range', min: 0, max: 1, step: 0.01, disabled: !canEdit, 'data-inspector-key': 'depth', 'aria-label': 'Depth' });
    depthInput.value = String(depth);
    const depthText = html('output', { text: `${Math.round(depth * 100)}%` });
    let depthOpen = false;
    const depthBegin = () => { if (depthOpen || !canEdit) return; depthOpen = true; for (const id of ids('pulse.amount')) if (metadataFor(id)) window.beginParameterEdit(id, true); };
    const depthEnd = () => { if (!depthOpen) return; depthOpen = false; for (const id of ids('pulse.amount')) if (metadataFor(id)) window.endParameterEdit(id); };
    depthInput.addEventListener('pointerdown', depthBegin);
    depthInput.addEventListener('keydown', depthBegin);
    depthInput.addEventListener('input', () => {
      const wasOpen = depthOpen;
      depthBegin();
      for (const id of ids('pulse.amount')) if (metadataFor(id)) window.changeParameterEdit(id, Number(depthInput.value));
      depthText.textContent = `${Math.round(Number(depthInput.value) * 100)}%`;
      if (!wasOpen && !depthInput.matches(':active')) depthEnd();
    });
    for (const name of ['pointerup', 'pointercancel', 'keyup', 'blur', 'change']) depthInput.addEventListener(name, depthEnd);

    const rateFields = (from, to, fallbacks, label) => {
      const other = (field) => (field === from ? to : from);
      const change = (field, n) => changeRate(doc, layers, field, other(field), n);
      if (synced) {
        return [from, to].map((field, i) => {
          const current = value(prefix + field, fallbacks[i]);
          const options = divisionOptions(prefix + field, current);
          // A single-precision value still selects its division.
          const match = options.find(([beats]) => Math.abs(beats - current) <= 0.00001);
          return selectField(label[i], options, match ? match[0] : current, { disabled: !canEdit, key: field, onchange: (s) => change(field, Number(s)) });
        });
      }
      return [from, to].map((field, i) => numberField(label[i], value(prefix + field, fallbacks[i]).toFixed(2),
        { min: 0.1, max: 40, step: 0.01, disabled: !canEdit, key: field, onchange: (n) => change(field, clamp(n, 0.1, 40)) }));
    };

    const row1 = html('div', { className: 'graph-inspector-row' },
      html('span', { className: 'graph-point-name', text: ownerText }),
      keyed(button(depth > 0 ? 'Pulse on' : 'Pulse off', () => setParameters(ids('pulse.amount'), depth > 0 ? 0 : 0.75),
        { disabled: !canEdit, 'aria-label': 'Enable / bypass', 'aria-pressed': depth > 0 ? 'true' : 'false' }), 'enable'),
      html('label', { className: 'graph-field' }, 'Depth', depthInput, depthText),
      keyed(button(synced ? 'Tempo sync' : 'Free rate', () => setParameters(ids('pulseSync'), synced ? 0 : 1), { disabled: !canEdit }), 'sync'),
      ...(synced ? rateFields('pulseStartBeats', 'pulseEndBeats', [1, 0.25], ['From', 'To']) : rateFields('pulseStart', 'pulseEnd', [2, 8], ['Rate', 'End'])),
      keyed(button(evolve ? 'Sweep on' : 'Fixed rate', () => setSweep(doc, layers, !evolve, false),
        { disabled: !canEdit, title: 'Different From and To values enable a sweep automatically. Click to hold the From rate.' }), 'sweep'),
      keyed(button('Reset sweep', () => setSweep(doc, layers, true, true), { disabled: !canEdit }), 'resetSweep'),
      keyed(button('Rate curve', () => showLane(layer, 'Pulse rate', 'Evolution')), 'rateCurve'),
      selectField('Shape', [[0, 'Sine'], [1, 'Triangle'], [2, 'Gate']], shape, { disabled: !canEdit, key: 'shape', onchange: (s) => setParameters(ids('pulseShape'), Number(s)) }),
      numberField(patternOn ? 'Pulse width' : 'Gate width', value(`${prefix}pulseWidth`, 0.5).toFixed(2),
        { min: 0.05, max: 0.95, step: 0.01, disabled: !canEdit || !(shape === 2 || patternOn), key: 'width',
          onchange: (n) => setParameters(ids('pulseWidth'), clamp(n, 0.05, 0.95)) }));
    row1.lastChild.title = 'Width shapes Gate pulses and enabled pattern hit windows.';

    const regions = pulseRegions(doc, owner);
    const region = regions[clamp(graph.selectedRegion, 0, Math.max(0, regions.length - 1))];
    const editRegion = (field, n) => {
      const list = regions.map((r) => ({ ...r }));
      const target = list[clamp(graph.selectedRegion, 0, list.length - 1)];
      if (!target) return;
      target[field] = Math.max(0, n);
      delete target.whole;
      if (!(target.end > target.start)) { notice('Region end must follow its start.'); graph.inspectorSignature = ''; renderTimeline(); return; }
      const half = (target.end - target.start) / 2;
      target.fadeIn = Math.min(target.fadeIn, half);
      target.fadeOut = Math.min(target.fadeOut, half);
      commitRegions(list);
      renderTimeline();
    };
    const mask = layerMask(layers);
    const patternButton = keyed(button(patternOn ? 'Pattern on' : 'Pattern', () => window.sendNative('pulse.pattern', { layerMask: mask, enabled: !patternOn }),
      { 'aria-pressed': patternOn ? 'true' : 'false' }), 'pattern');
    enabled(patternButton, 'pulse.pattern', canEdit);
    const count = pattern ? clamp(Math.round(finite(pattern.count, 8)), 1, 64) : 8;
    const steps = selectField('Steps', [4, 8, 12, 16].map((n) => [n, String(n)]), count, { disabled: !canEdit || !supports('pulse.pattern'), key: 'steps',
      onchange: (s) => window.sendNative('pulse.pattern', { layerMask: mask, count: Number(s), enabled: true }) });
    const row2 = html('div', { className: 'graph-inspector-row' },
      keyed(button('Draw region', () => { graph.drawRegion = !graph.drawRegion; graph.inspectorSignature = ''; renderTimeline(); },
        { 'aria-pressed': graph.drawRegion ? 'true' : 'false', className: graph.drawRegion ? 'selected' : '', disabled: !canEdit }), 'draw'),
      keyed(button('Clear regions', () => { commitRegions([]); renderTimeline(); }, { disabled: !canEdit }), 'clear'),
      ...[['Start', 'start'], ['End', 'end'], ['Fade in', 'fadeIn'], ['Fade out', 'fadeOut']].map(([label, field]) =>
        numberField(label, region ? seconds(region[field]) : '', { min: 0, max: seconds(doc.duration), step: 0.01, disabled: !canEdit || !region, key: `region:${field}`,
          onchange: (n) => editRegion(field, n) })),
      patternButton, steps,
      keyed(button('More Pulse controls', () => {
        if (window.NativeInspector && typeof window.NativeInspector.open === 'function') window.NativeInspector.open('Pulse');
        else if (typeof window.setEditing === 'function') window.setEditing(true, 'Pulse');
      }), 'more'));

    const strip = html('div', { className: 'pulse-steps', role: 'group', 'aria-label': 'Pulse steps' });
    const MODE_NAMES = ['Hit', 'Rest', 'Tie'];
    for (let i = 0; i < count; ++i) {
      const step = pattern && Array.isArray(pattern.steps) ? pattern.steps.find((s) => isObject(s) && Number(s.index) === i) || {} : {};
      const mode = clamp(Math.round(finite(step.mode)), 0, 2);
      const ratchets = Math.max(1, Math.round(finite(step.ratchets, 1)));
      const shown = mode === 1 ? '—' : mode === 2 ? 'Tie' : ratchets > 1 ? `×${ratchets}` : 'Hit';
      const element = keyed(button('', () => window.sendNative('pulse.editStep', { layerMask: mask, step: i, mode: (mode + 1) % 3 }),
        { className: `pulse-step ${['hit', 'rest', 'tie'][mode]}`, 'aria-label': `Step ${i + 1}: ${MODE_NAMES[mode]}. Click to cycle.` }), `step:${i}`);
      element.append(html('span', { className: 'pulse-step-number', text: String(i + 1) }), html('span', { text: shown }));
      enabled(element, 'pulse.editStep', canEdit);
      strip.append(element);
    }
    const help = html('p', { className: 'graph-help',
      text: `${owner === 'master' ? `Preview: layer ${layer + 1} · edits apply to all layers` : 'Pulse envelope preview'} · drag edges or fades · click steps for Hit / Rest / Tie` });
    return [row1, row2, strip, help];
  }

  const RAMP_DETAIL = () => copyPoints(RAMP);

  function rateLaneFollows(doc, layer) {
    return laneLinked(doc, layer, 'Pulse rate') || !ownPoints(doc, layer, 'Pulse rate').length;
  }

  function changeRate(doc, layers, field, otherField, newValue) {
    if (!editable()) return;
    const sweeping = [];
    for (const layer of layers) {
      const other = value(layerPrefix(layer, doc) + otherField, newValue);
      const sweep = Math.abs(other - newValue) > 0.000001;
      sweeping.push(sweep);
      if (sweep && rateLaneFollows(doc, layer)) commitCurve(RAMP_DETAIL(), { owner: layer, lane: 'Pulse rate' });
    }
    setParameters(layers.map((layer) => layerPrefix(layer, doc) + field), newValue);
    const on = layers.filter((_, i) => sweeping[i]).map((layer) => layerPrefix(layer, doc) + 'pulseEvolve');
    const off = layers.filter((_, i) => !sweeping[i]).map((layer) => layerPrefix(layer, doc) + 'pulseEvolve');
    if (on.length) setParameters(on, 1);
    if (off.length) setParameters(off, 0);
  }

  function setSweep(doc, layers, on, reset) {
    if (!editable()) return;
    if (on) {
      for (const layer of layers) if (reset || laneLinked(doc, layer, 'Pulse rate')) commitCurve(RAMP_DETAIL(), { owner: layer, lane: 'Pulse rate' });
    }
    setParameters(layers.map((layer) => layerPrefix(layer, doc) + 'pulseEvolve'), on ? 1 : 0);
  }

  // ---- pointer gestures --------------------------------------------------------------------

  function hitOf(event) {
    const target = event.target instanceof Element ? event.target.closest('[data-key]') : null;
    return target ? target.dataset.key : null;
  }

  function onPointerDown(event) {
    if (event.button !== 0 || graph.drag) return;
    const v = native().view;
    const doc = scene();
    const g = geometry(v.timelineMode);
    const at = pointerAt(event, g);
    const key = hitOf(event);
    const base = { pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, at, g, moved: false, context: contextKey(doc, v) };
    if (v.timelineMode === 'Evolution' && key) {
      const [kind, text] = key.split(':');
      const index = Number(text);
      const points = nativeDisplayCurve(doc, v.curveOwner, v.curveLane);
      setView({ selectedPoint: index });
      if (!editable()) { renderTimeline(); return; }
      const target = curveTarget(v);
      if (kind === 'point') graph.drag = { ...base, kind: 'point', index, target, points: copyPoints(points) };
      else {
        const a = points[index];
        graph.drag = { ...base, kind: 'segment', index, target, points: copyPoints(points), original: copyPoints(points),
          tension: a[2] === BEND ? a[3] : 0, level: at.y };
      }
      setView({ curveDraft: graph.drag.points });
    } else if (v.timelineMode === 'Waveform' && key && (key.startsWith('fade:') || key.startsWith('vpoint:'))) {
      const envelope = currentEnvelope(doc, v.curveOwner);
      if (!envelope || !editable()) return;
      const span = volumeSpan(doc, v.curveOwner, envelope);
      graph.drag = { ...base, kind: 'volume', key, owner: v.curveOwner, span, envelope: JSON.parse(JSON.stringify(envelope)),
        context: [workspaceIndex(doc), doc.preset, doc.presetKey, v.curveOwner].join('\u0001') };
      window.sendNative('volume', { owner: v.curveOwner, phase: 'begin' });
    } else if (v.timelineMode === 'Layer timing' && key && key.startsWith('timing:')) {
      const [, text, part] = key.split(':');
      const index = Number(text);
      const layer = layerOf(doc, index);
      if (!layer) return;
      graph.timingLayer = index;
      if (!editable()) { renderTimeline(); return; }
      if (window.NativeWorkflows && typeof window.NativeWorkflows.selectScope === 'function') window.NativeWorkflows.selectScope(index);
      const timing = layerTiming(doc, layer);
      graph.drag = { ...base, kind: 'timing', layer: index, part, from: timing, workspace: workspaceIndex(doc), preset: [doc.preset, doc.presetKey].join('\u0001'),
        draft: { start: timing.start, end: timing.end, exitFade: timing.exitFade, fadeIn: timing.fadeIn }, volumeOpen: false };
      renderTimeline();
    } else if (v.timelineMode === 'Pulse' && editable()) {
      const regions = pulseRegions(doc, v.curveOwner).map((r) => ({ ...r }));
      const duration = finite(doc.duration);
      const time = at.x * duration;
      if (graph.drawRegion) {
        const replace = regions.length === 1 && regions[0].whole;
        const list = replace ? [] : regions.filter((r) => !r.whole);
        const drawn = { start: clamp(time, 0, Math.max(0, duration - MIN_REGION)), end: 0, fadeIn: 0, fadeOut: 0, depth: 1 };
        drawn.end = drawn.start + MIN_REGION;
        list.push(drawn);
        graph.selectedRegion = list.length - 1;
        graph.drag = { ...base, kind: 'pulse', part: 'draw', index: list.length - 1, regions: list, from: { ...drawn }, time };
      } else if (key && key.startsWith('pulse:')) {
        const [, text, part] = key.split(':');
        const index = Number(text);
        graph.selectedRegion = index;
        graph.drag = { ...base, kind: 'pulse', part, index, regions, from: { ...regions[index] }, time };
      } else return;
      renderTimeline();
    } else return;
    event.preventDefault();
    byId('timeline').setPointerCapture(event.pointerId);
  }

  function onPointerMove(event) {
    const drag = graph.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    const doc = scene();
    if (!checkDragContext(doc)) return;
    const at = pointerAt(event, drag.g);
    const duration = finite(doc.duration);
    if (drag.kind === 'point' || drag.kind === 'segment') {
      if (!drag.moved) {
        if (Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < DRAG_PIXELS) return;
        drag.moved = true;
        window.sendNative('curve', { ...drag.target, phase: 'begin', points: copyPoints(drag.points) });
      }
      if (drag.kind === 'point') drag.points = placePoint(drag.points, drag.index, at.x, at.y);
      else {
        const a = drag.original[drag.index];
        const b = drag.original[drag.index + 1];
        const rise = Math.abs(b[1] - a[1]) <= 0.001 ? 1 : b[1] - a[1];
        drag.points = copyPoints(drag.original);
        drag.points[drag.index][2] = BEND;
        drag.points[drag.index][3] = clamp(drag.tension + (at.y - drag.level) * 4 / rise, -1, 1);
      }
      setView({ curveDraft: drag.points });
      window.sendNative('curve', { ...drag.target, phase: 'change', points: copyPoints(drag.points) });
    } else if (drag.kind === 'volume') {
      drag.moved = true;
      const p = clamp((at.x * duration - drag.span.start) / Math.max(0.001, drag.span.length), 0, 1);
      const envelope = drag.envelope;
      const [kind, which] = drag.key.split(':');
      if (kind === 'fade') {
        if (which === 'in') envelope.fadeIn = p; else envelope.fadeOut = 1 - p;
      } else {
        const index = Number(which);
        const points = envelope.points;
        const last = points.length - 1;
        let x = p;
        if (index === 0) x = 0;
        else if (index === last) x = 1;
        else {
          const low = points[index - 1][0] + GAP;
          const high = points[index + 1][0] - GAP;
          x = low <= high ? clamp(p, low, high) : points[index][0];
        }
        points[index] = [x, at.y];
      }
      window.sendNative('volume', { owner: drag.owner, phase: 'change', ...volumeFields(envelope) });
    } else if (drag.kind === 'timing') {
      const delta = (at.x - drag.at.x) * duration;
      if (!drag.moved && Math.abs(delta) < TIMING_MOVE) return;
      drag.moved = true;
      const from = drag.from;
      const width = from.end - from.start;
      const draft = drag.draft;
      if (drag.part === 'move') { draft.start = clamp(from.start + delta, 0, Math.max(0, duration - width)); draft.end = draft.start + width; }
      else if (drag.part === 'start') draft.start = clamp(from.start + delta, 0, from.end - MIN_REGION);
      else if (drag.part === 'end') draft.end = clamp(from.end + delta, from.start + MIN_REGION, duration);
      else if (drag.part === 'fadeOut') draft.exitFade = clamp(from.exitFade - delta, 0, width);
      else if (drag.part === 'fadeIn') {
        if (!drag.volumeOpen) { drag.volumeOpen = true; window.sendNative('volume', { owner: drag.layer, phase: 'begin' }); }
        draft.fadeIn = clamp((from.fadeInSeconds + delta) / from.span, 0, 1);
        window.sendNative('volume', { owner: drag.layer, phase: 'change', fadeIn: draft.fadeIn });
      }
    } else if (drag.kind === 'pulse') {
      const time = at.x * duration;
      const delta = time - drag.time;
      if (!drag.moved && Math.abs(delta) < TIMING_MOVE) return;
      drag.moved = true;
      const region = drag.regions[drag.index];
      if (drag.part === 'draw') {
        const low = Math.min(drag.time, time);
        const high = Math.max(drag.time, time);
        region.start = clamp(low, 0, duration);
        region.end = clamp(Math.max(high, region.start + MIN_REGION), 0, duration);
        if (region.end - region.start < MIN_REGION) region.start = Math.max(0, region.end - MIN_REGION);
      } else applyRegionMove(region, drag.part, delta, drag.from, duration);
    }
    renderTimeline();
  }

  function onPointerUp(event, cancelled = false) {
    const drag = graph.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    graph.drag = null;
    const svgElement = byId('timeline');
    if (svgElement.hasPointerCapture && svgElement.hasPointerCapture(event.pointerId)) svgElement.releasePointerCapture(event.pointerId);
    const doc = scene();
    if (drag.kind === 'point' || drag.kind === 'segment') {
      setView({ curveDraft: null });
      if (drag.moved) window.sendNative('curve', { ...drag.target, phase: cancelled ? 'cancel' : 'end', ...(cancelled ? {} : { points: copyPoints(drag.points) }) });
      else if (drag.kind === 'segment' && !cancelled) {
        const inserted = insert(drag.original, drag.at.x);
        if (inserted && commitCurve(inserted.points, drag.target)) setView({ selectedPoint: inserted.index });
      }
      graph.refocus = drag.kind === 'point' ? `point:${drag.index}` : null;
    } else if (drag.kind === 'volume') {
      if (cancelled) window.sendNative('volume', { owner: drag.owner, phase: 'cancel' });
      else {
        window.sendNative('volume', { owner: drag.owner, phase: 'end', ...volumeFields(drag.envelope) });
        graph.volumeDraft = { owner: drag.owner, envelope: drag.envelope };
        graph.stateRef = doc;
      }
      graph.refocus = drag.key;
    } else if (drag.kind === 'timing') {
      const round = (n) => Math.round(n * 1000) / 1000;
      if (drag.part === 'fadeIn') {
        if (drag.volumeOpen) window.sendNative('volume', cancelled ? { owner: drag.layer, phase: 'cancel' } : { owner: drag.layer, phase: 'end', fadeIn: drag.draft.fadeIn });
      } else if (drag.moved && !cancelled) {
        if (drag.part === 'fadeOut') sendTiming(drag.layer, { exitFade: round(drag.draft.exitFade) });
        else sendTiming(drag.layer, { start: round(drag.draft.start), end: drag.part === 'start' && drag.from.auto ? 0 : round(drag.draft.end) });
      }
      graph.refocus = `timing:${drag.layer}:${drag.part}`;
    } else if (drag.kind === 'pulse') {
      if (!cancelled && (drag.moved || drag.part === 'draw')) commitRegions(drag.regions);
      if (drag.part === 'draw') graph.drawRegion = false;
      graph.inspectorSignature = '';
    }
    graph.signature = '';
    renderTimeline();
  }

  // A drag whose sound changes under it is cancelled, never applied elsewhere.
  function checkDragContext(doc) {
    const drag = graph.drag;
    if (!drag) return true;
    let same;
    if (drag.kind === 'volume') same = drag.context === [workspaceIndex(doc), doc.preset, doc.presetKey, drag.owner].join('\u0001');
    else if (drag.kind === 'timing') same = drag.workspace === workspaceIndex(doc) && drag.preset === [doc.preset, doc.presetKey].join('\u0001');
    else same = drag.context === contextKey(doc);
    if (same) return true;
    graph.drag = null;
    if (drag.kind === 'volume') window.sendNative('volume', { owner: drag.owner, phase: 'cancel' });
    else if (drag.kind === 'timing' && drag.volumeOpen) {
      // Same workspace, other preset: the gesture ends without values.
      window.sendNative('volume', drag.workspace === workspaceIndex(doc) ? { owner: drag.layer, phase: 'end' } : { owner: drag.layer, phase: 'cancel' });
    } else if ((drag.kind === 'point' || drag.kind === 'segment') && drag.moved && native().view.curveDraft) {
      // The shell drops the draft on a workspace change, whose gestures the native side ends itself.
      window.sendNative('curve', { ...drag.target, phase: 'cancel' });
    }
    if (drag.kind === 'point' || drag.kind === 'segment') setView({ curveDraft: null });
    graph.signature = '';
    return false;
  }

  function onDoubleClick(event) {
    const v = native().view;
    if (v.timelineMode !== 'Evolution' || hitOf(event) || !editable()) return;
    const at = pointerAt(event, geometry('Evolution'));
    const inserted = insert(nativeDisplayCurve(scene(), v.curveOwner, v.curveLane), at.x, at.y);
    if (inserted && commitCurve(inserted.points)) { setView({ selectedPoint: inserted.index }); renderTimeline(); }
  }

  function onKeyDown(event) {
    const key = event.target instanceof Element ? event.target.dataset.key : null;
    if (!key || graph.drag) return;
    const mode = native().view.timelineMode;
    let handled = false;
    if (key.startsWith('point:') || key.startsWith('segment:')) handled = editable() ? evolutionKey(event, key) : false;
    else if (key.startsWith('fade:') || key.startsWith('vpoint:')) handled = volumeKey(event, key);
    else if (key.startsWith('timing:')) handled = timingKey(event, key);
    else if (key.startsWith('pulse:') && mode === 'Pulse') handled = editable() ? pulseKey(event, key) : false;
    if (handled) { event.preventDefault(); event.stopPropagation(); graph.refocus = graph.refocus || key; renderTimeline(); }
  }

  function onFocusIn(event) {
    const key = event.target instanceof Element ? event.target.dataset.key : null;
    if (!key) return;
    if (key.startsWith('point:') && native().view.selectedPoint !== Number(key.split(':')[1])) {
      setView({ selectedPoint: Number(key.split(':')[1]) });
      graph.refocus = key;
      renderTimeline();
    }
  }

  // ---- curve patterns ----------------------------------------------------------------------

  function openCurvePatterns() {
    const doc = scene();
    const v = native().view;
    const points = nativeDisplayCurve(doc, v.curveOwner, v.curveLane);
    const context = {
      requestToken: `curve-${Date.now()}-${++graph.serial}`, workspace: workspaceIndex(doc), owner: v.curveOwner, lane: v.curveLane,
      source: patternText(points), loaded: null, awaiting: null, decided: new Set()
    };
    const status = html('p', { className: 'curve-pattern-status', role: 'status', text: 'Load a saved pattern or choose a built-in shape.' });
    const builtIns = html('div', { className: 'curve-pattern-list' });
    const apply = button('Apply loaded pattern', () => { if (context.loaded) applyPattern(context, context.loaded); }, { disabled: true });
    const target = v.curveOwner === 'master' ? 'Master' : `layer ${v.curveOwner + 1}`;
    const save = button('Save .zunorcurve', () => {
      context.awaiting = 'curve.save';
      command('curve.save', { requestToken: context.requestToken, workspace: context.workspace, owner: context.owner, lane: context.lane, text: context.source });
    }, { disabled: !supports('curve.save') });
    const load = button('Load .zunorcurve', () => {
      if (!editable()) return;
      context.awaiting = 'curve.load';
      command('curve.load', { requestToken: context.requestToken, workspace: context.workspace, owner: context.owner, lane: context.lane });
    }, { disabled: !supports('curve.load') || !editable() });
    const body = html('div', { className: 'curve-patterns' },
      html('p', { text: `Apply to ${target} · ${v.curveLane}` }),
      html('p', { text: 'Native patterns retain segment shapes and tension; curve edits remain undoable.' }),
      builtIns, html('div', { className: 'curve-pattern-actions' }, save, load, apply), status);
    context.elements = { status, builtIns, apply };
    graph.patternDialog = context;
    window.showDialog('Curve patterns', body);
    if (supports('curve.patterns')) command('curve.patterns');
  }

  function patternDialogOpen(context) {
    const dialog = byId('dialog');
    return context && dialog && dialog.open && dialog.contains(context.elements.status);
  }

  function applyPattern(context, points) {
    const doc = scene();
    const v = native().view;
    const now = patternText(nativeDisplayCurve(doc, v.curveOwner, v.curveLane));
    if (context.workspace !== workspaceIndex(doc) || context.owner !== v.curveOwner || context.lane !== v.curveLane || context.source !== now) {
      notice('The curve target changed. Reopen Curve patterns before applying.');
      return false;
    }
    if (!commitCurve(points, { owner: context.owner, lane: context.lane })) return false;
    graph.patternDialog = null;
    window.closeDialog();
    return true;
  }

  function applyData(data) {
    const context = graph.patternDialog;
    if (!isObject(data) || !patternDialogOpen(context) || Number(data.workspace) !== context.workspace) return;
    if (Array.isArray(data.patterns)) {
      context.elements.builtIns.replaceChildren(...data.patterns.filter(isObject).map((pattern) => button(String(pattern.name || 'Pattern'), () => {
        const points = parsePattern(pattern.text);
        if (!points) { notice('The native pattern could not be read.'); return; }
        applyPattern(context, points);
      })));
    }
    if (data.requestToken !== context.requestToken) return;
    if (context.awaiting === 'curve.load' && 'text' in data) {
      const points = parsePattern(data.text);
      context.loaded = points;
      context.elements.apply.disabled = !points;
      context.elements.status.textContent = points ? `Loaded ${points.length} points. Apply when ready; your current curve has not changed.`
        : 'The pattern could not be read. Your curve is unchanged.';
      context.awaiting = null;
    }
  }

  // A save's verdict comes with the job's final status: its data alone would
  // report a refused file as saved.
  function observeStatus(status) {
    const context = graph.patternDialog;
    if (!isObject(status) || !patternDialogOpen(context) || !['completed', 'failed', 'cancelled'].includes(status.status)) return;
    const result = isObject(status.result) ? status.result : null;
    const data = result && isObject(result.data) ? result.data : null;
    if (!data || data.requestToken !== context.requestToken) return;
    const key = `${status.jobId}:${status.status}`;
    if (context.decided.has(key)) return;
    context.decided.add(key);
    if (result.ok === true && context.awaiting === 'curve.save') {
      context.elements.status.textContent = 'Curve pattern saved.';
      context.awaiting = null;
    } else if (result.ok !== true && context.awaiting) {
      context.elements.status.textContent = result.message || status.status;
      context.awaiting = null;
    }
  }

  function wrapWorkflows() {
    const workflows = window.NativeWorkflows;
    if (!workflows || workflows.graphWrapped) return;
    workflows.graphWrapped = true;
    const receiveResult = workflows.receiveResult;
    const receiveState = workflows.receiveState;
    if (typeof receiveResult === 'function') {
      workflows.receiveResult = function (answer) {
        const result = receiveResult.call(this, answer);
        if (isObject(answer) && answer.command === 'task.poll' && isObject(answer.data)) observeStatus(isObject(answer.data.workflow) ? answer.data.workflow : answer.data);
        return result;
      };
    }
    if (typeof receiveState === 'function') {
      workflows.receiveState = function (doc) {
        const result = receiveState.call(this, doc);
        if (isObject(doc)) observeStatus(doc.workflow);
        return result;
      };
    }
  }

  // ---- lanes, lifecycle --------------------------------------------------------------------

  function showLane(owner, lane, mode) {
    if (typeof window.setEditing === 'function') window.setEditing(false);
    setView({ curveOwner: owner === 'master' ? 'master' : Number(owner), curveLane: lane || 'Evolution',
      timelineMode: MODES.includes(mode) ? mode : 'Evolution', selectedPoint: 0 });
    graph.inspectorSignature = '';
    renderTimeline();
    const panel = byId('timelinePanel');
    if (panel && typeof panel.scrollIntoView === 'function') panel.scrollIntoView({ block: 'nearest' });
  }

  function scheduleRender() {
    if (graph.frame) return;
    graph.frame = requestAnimationFrame(() => { graph.frame = 0; renderTimeline(); });
  }

  function bindOnce() {
    if (graph.bound) return;
    graph.bound = true;
    wrapWorkflows();
    const svgElement = byId('timeline');
    svgElement.addEventListener('pointerdown', onPointerDown);
    svgElement.addEventListener('pointermove', onPointerMove);
    svgElement.addEventListener('pointerup', (event) => onPointerUp(event, false));
    svgElement.addEventListener('pointercancel', (event) => onPointerUp(event, true));
    svgElement.addEventListener('dblclick', onDoubleClick);
    svgElement.addEventListener('keydown', onKeyDown);
    svgElement.addEventListener('focusin', onFocusIn);
    for (const tab of document.querySelectorAll('[data-graph-mode]')) {
      tab.addEventListener('click', () => {
        setView({ timelineMode: tab.dataset.graphMode });
        graph.inspectorSignature = '';
        renderTimeline();
      });
    }
    const tools = byId('curveTools');
    if (tools) tools.addEventListener('click', openCurvePatterns);
    window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
    window.NativeDialogs.closers.push(() => { if (patternDialogOpen(graph.patternDialog)) window.closeDialog(); graph.patternDialog = null; });
    if (typeof ResizeObserver === 'function') {
      graph.resizeObserver = new ResizeObserver(() => { graph.size = null; scheduleRender(); });
      graph.resizeObserver.observe(svgElement);
    }
    const panel = byId('timelinePanel');
    if (panel && typeof IntersectionObserver === 'function') {
      graph.visibilityObserver = new IntersectionObserver((entries) => {
        const visible = entries.some((entry) => entry.isIntersecting);
        if (visible !== graph.panelVisible) { graph.panelVisible = visible; if (visible) renderTimeline(); }
      });
      graph.visibilityObserver.observe(panel);
    }
  }

  function dispose() {
    const drag = graph.drag;
    graph.drag = null;
    if (drag && drag.kind === 'volume') window.sendNative('volume', { owner: drag.owner, phase: 'cancel' });
    if (drag && drag.kind === 'timing' && drag.volumeOpen) window.sendNative('volume', { owner: drag.layer, phase: 'cancel' });
    if (graph.frame) cancelAnimationFrame(graph.frame);
    graph.frame = 0;
    if (graph.resizeObserver) graph.resizeObserver.disconnect();
    if (graph.visibilityObserver) graph.visibilityObserver.disconnect();
  }

  const NativeCurveEditing = { insert, shape: quickShape, flatLevel, parsePattern, patternText, displayCurve: nativeDisplayCurve, place: placePoint, remove: removePoint };

  window.renderTimeline = renderTimeline;
  window.nativeDisplayCurve = nativeDisplayCurve;
  window.NativeCurveAt = NativeCurveAt;
  window.NativeCurveEditing = NativeCurveEditing;
  window.NativeVolumeAt = NativeVolumeAt;
  window.AutomationModel = AutomationModel;
  window.NativeGraph = {
    showLane, dispose, applyData, render: renderTimeline, fade, decodeRegions, encodeRegions, mergeRegions, divisionOptions,
    get drawRegion() { return graph.drawRegion; }
  };
})();
