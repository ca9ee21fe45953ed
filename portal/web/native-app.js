// The page shell and its native bridge: the page state merged from the native
// documents, sending commands (with graph-edit coalescing), notices, the
// shared dialog, global keys and the page lifecycle; and the parameter
// controls with their edit gestures. Later modules add the views; the shell
// calls their hooks only when they are defined.
'use strict';

const COALESCE_MS = 33;
const NOTICE_MS = 3600;
const BINDING_PENDING = 'Native binding pending: ';
const SHELL_PENDING_TITLE = 'Native workflow binding pending in this integration slice';
const SOURCE_PENDING_TITLE = 'Native source workflow binding pending';
const MORPH_TITLE = 'Scene morph owns this sound. Recall a scene before editing.';
const EFFECT_NAMES = { ember: 'Ember', drive: 'Distortion', chorus: 'Chorus', phaser: 'Phaser', delay: 'Delay', space: 'Reverb', width: 'Width', pulse: 'Pulse', resonator: 'Resonator' };

function defaultPageState() {
  return {
    theme: 'obsidian', presentation: 'portal', workspace: 'Zunor', preset: 'Connecting…', presetKey: '',
    layers: [], selected: 0, macros: { pitch: 0, texture: 0, motion: 0, space: 0 }, duration: 0, tempo: 0,
    curve: [], parameters: {}, nativeParamMetadata: [], output: 0, motion: true,
    status: 'Connecting to native engine…', rendering: false, progress: 0, ui: {}
  };
}

let state = defaultPageState();
let connected = false;
const view = {
  editing: false, activeTab: 'Tone', timelineMode: 'Evolution', selectedPoint: 0,
  curveOwner: 'master', curveLane: 'Evolution', presetRows: [], curveDraft: null
};
const parameterDrafts = new Map();
const openGestures = new Set();
let parameterMetadata = new Map();
const groupedEdits = new Map();
const heldGraphEdits = new Map();
let noticeTimer = null;

const NativeTelemetry = {
  playing: false, continuous: false, elapsed: 0, duration: 0, peakDb: -100, pcm: [], waveform: [], layers: []
};

// ---- small helpers --------------------------------------------------------

const byId = (id) => document.getElementById(id);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v, fallback = 0) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };
const hook = (object, name) => (object && typeof object[name] === 'function') ? object[name].bind(object) : null;
const globalObject = (name) => (typeof window[name] === 'object' && window[name] !== null) ? window[name] : null;
function callHook(objectName, name, ...args) {
  const fn = hook(globalObject(objectName), name);
  return fn ? fn(...args) : undefined;
}
function callGlobal(name, ...args) {
  return typeof window[name] === 'function' ? window[name](...args) : undefined;
}
function setText(element, text) { if (element && element.textContent !== String(text)) element.textContent = String(text); }
function workspaceIndex() { return state.workspace === 'Ridezir Ade' ? 1 : 0; }
function workspacePrefix() { return workspaceIndex() === 1 ? 's.' : ''; }
function deepCopy(value) { return value === undefined ? undefined : JSON.parse(JSON.stringify(value)); }

function unwrap(payload) {
  if (isObject(payload) && ['command', 'layers', 'playing', 'ok'].some((k) => k in payload)) return payload;
  if (isObject(payload) && 'detail' in payload) return payload.detail;
  if (isObject(payload) && 'data' in payload) return payload.data;
  return payload;
}

// ---- notices and the shared dialog -----------------------------------------

function showNotice(text) {
  const notice = byId('notice');
  if (!notice) return;
  notice.textContent = String(text);
  notice.classList.add('visible');
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { notice.classList.remove('visible'); notice.textContent = ''; }, NOTICE_MS);
}

// `content` is a node, a list of nodes or plain text; never markup.
function showDialog(title, content) {
  const dialog = byId('dialog');
  setText(byId('dialogTitle'), title);
  const area = byId('dialogContent');
  area.replaceChildren();
  for (const part of Array.isArray(content) ? content : [content]) {
    if (part instanceof Node) area.append(part);
    else if (part !== undefined && part !== null) area.append(document.createTextNode(String(part)));
  }
  dialog.classList.remove('sample-editor');
  if (!dialog.open && typeof dialog.showModal === 'function') dialog.showModal();
}

function closeDialog() { const dialog = byId('dialog'); if (dialog.open) dialog.close(); }

// An element with its text, class, listeners ("on…") and attributes, and its
// children; the views build their markup with it, never from markup text.
function makeElement(tag, props = {}, children = []) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') element.textContent = value;
    else if (key === 'className') element.className = value;
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else if (value !== undefined && value !== null && value !== false) element.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) if (child) element.append(child);
  return element;
}

function paragraph(text) { const p = document.createElement('p'); p.textContent = text; return p; }

function pending(text) {
  showDialog('Native integration in progress',
    paragraph(`${text} This control is awaiting its native workflow binding; no sound state is changed.`));
}

function markBinding(element, command, available, title) {
  if (!element) return;
  element.disabled = !available;
  element.setAttribute('data-native-binding', available ? 'bound' : 'pending');
  element.title = available ? '' : (title || BINDING_PENDING + command);
}

// ---- sending ----------------------------------------------------------------

function bridge() {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  return backend && typeof backend.emitEvent === 'function' && typeof backend.addEventListener === 'function' ? backend : null;
}

function emitNow(command, detail) {
  bridge().emitEvent('zunorCommand', { command, ...detail });
}

function sendNative(command, detail = {}) {
  const loading = globalObject('NativePresetLoading');
  if (loading && typeof loading.allows === 'function' && !loading.allows(command, detail)) return false;
  if (!bridge()) {
    showNotice('Native engine is unavailable. Open this editor inside Zunorium.');
    return false;
  }
  let payload = detail;
  if (command === 'curve') payload = { owner: view.curveOwner, lane: view.curveLane, ...detail };
  if (command === 'curve' || command === 'volume') {
    const key = [command, payload.owner, command === 'volume' ? '' : payload.lane].join(':');
    const held = heldGraphEdits.get(key);
    if (payload.phase === 'change') {
      if (held) { held.payload = deepCopy(payload); return true; }
      const entry = { payload: deepCopy(payload), timer: null };
      entry.timer = setTimeout(() => { heldGraphEdits.delete(key); emitNow(command, entry.payload); }, COALESCE_MS);
      heldGraphEdits.set(key, entry);
      return true;
    }
    if (held) { clearTimeout(held.timer); heldGraphEdits.delete(key); }
  }
  emitNow(command, payload);
  return true;
}

// ---- parameter values --------------------------------------------------------

function nativeValue(id, fallback = 0) {
  if (parameterDrafts.has(id)) return finite(parameterDrafts.get(id), fallback);
  const parameters = state.parameters || {};
  return id in parameters ? finite(parameters[id], fallback) : finite(fallback);
}

function displayedNativeValue(id, fallback = 0) {
  if (state.morphOwned === true && !String(id).includes('sceneMorph')) {
    const resolved = state.resolvedParameters || {};
    if (id in resolved) return finite(resolved[id], fallback);
  }
  const routed = state.routedParameters || {};
  if (!parameterDrafts.has(id) && id in routed) return finite(routed[id], fallback);
  return nativeValue(id, fallback);
}

function decimalsForStep(step) {
  if (!(step > 0 && step < 1)) return 0;
  const tolerance = Math.max(0.0000001, step / 1000000);
  for (let d = 0; d <= 6; ++d) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) <= tolerance * 10 ** d) return d;
  }
  return 6;
}

function displayNumber(value, spec = {}, scale = 1) {
  const step = finite(spec.step) * scale;
  const scaled = finite(value) * scale;
  const tiny = step > 0 ? step / 2 : 0.00000005;
  if (Math.abs(scaled) < tiny) return '0';
  const decimals = decimalsForStep(step);
  return step > 0 ? scaled.toFixed(decimals) : String(Number(scaled.toPrecision(7)));
}

function domConstraint(value) {
  const n = finite(value);
  return Number.isInteger(n) ? n : Number(n.toPrecision(7));
}

function formatControlValue(value, min, max, unit = '', percent = false) {
  const shown = finite(value) * (percent ? 100 : 1);
  let decimals;
  if (unit === 'Hz') decimals = Math.abs(shown) < 100 ? 1 : 0;
  else if (unit === 'ms') decimals = 0;
  else if (unit === '%' || percent) decimals = 1;
  else decimals = (finite(max) - finite(min)) <= 4 ? 2 : 1;
  const text = shown.toFixed(decimals);
  const shownUnit = percent && !unit ? '%' : unit;
  return shownUnit ? `${text} ${shownUnit}` : text;
}

function metadataFor(id) { return parameterMetadata.get(id) || null; }

function nativeParameterEditable(id) {
  if (!connected) return false;
  if (state.morphOwned === true && !String(id).includes('sceneMorph')) return false;
  if (callHook('NativeInspector', 'locksParameter', id) === true) return false;
  const pulseWidth = /^(s\.)?layer(\d+)\.pulseWidth$/.exec(String(id));
  if (pulseWidth && view.timelineMode === 'Pulse') {
    const prefix = pulseWidth[1] || '';
    const shape = nativeValue(`${prefix}layer${pulseWidth[2]}.pulseShape`, 0);
    const patternOn = nativeValue(`${prefix}layer${pulseWidth[2]}.patternOn`, 0) > 0.5;
    return Math.round(shape) === 2 || patternOn;
  }
  return true;
}

// ---- gestures ----------------------------------------------------------------

function clampToSpec(id, value) {
  const spec = metadataFor(id);
  const n = Number(value);
  if (!spec || !Number.isFinite(n)) return null;
  return Math.min(spec.max, Math.max(spec.min, n));
}

function beginParameter(id) {
  if (!metadataFor(id) || openGestures.has(id)) return;
  openGestures.add(id);
  sendNative('parameter', { id, value: nativeValue(id), phase: 'begin' });
}

function changeParameter(id, value) {
  const clamped = clampToSpec(id, value);
  if (clamped === null) return;
  parameterDrafts.set(id, clamped);
  sendNative('parameter', { id, value: clamped, phase: 'change' });
  syncParameterViews();
}

function endParameter(id) {
  if (!openGestures.has(id)) return;
  const value = nativeValue(id);
  openGestures.delete(id);
  parameterDrafts.delete(id);
  sendNative('parameter', { id, value, phase: 'end' });
}

function cancelParameter(id) {
  if (!openGestures.has(id)) return;
  openGestures.delete(id);
  parameterDrafts.delete(id);
  sendNative('parameter', { id, phase: 'cancel' });
}

function parameterAction(id, value) {
  beginParameter(id);
  changeParameter(id, value);
  endParameter(id);
}

function editTargetsOf(id, single) {
  const workflows = globalObject('NativeWorkflows');
  if (single || !workflows || typeof workflows.targets !== 'function') return [id];
  return workflows.targets(id);
}

function beginParameterEdit(id, single = false) {
  if (!groupedEdits.has(id)) groupedEdits.set(id, editTargetsOf(id, single));
  for (const target of groupedEdits.get(id)) beginParameter(target);
}

function changeParameterEdit(id, value) {
  for (const target of groupedEdits.get(id) || [id]) changeParameter(target, value);
}

function endParameterEdit(id) {
  for (const target of groupedEdits.get(id) || [id]) endParameter(target);
  groupedEdits.delete(id);
}

// ---- controls ------------------------------------------------------------------

function controlLabel(spec) {
  const id = String(spec.id || '');
  const effect = /(?:^|\.)(ember|drive|chorus|phaser|delay|space|width|pulse|resonator)\.(amount|curve|depth|left|right)$/.exec(id);
  if (effect) {
    if (effect[2] === 'amount') return `${EFFECT_NAMES[effect[1]]} amount`;
    if (effect[2] === 'left') return 'Left level';
    if (effect[2] === 'right') return 'Right level';
    return 'Follow curve';
  }
  const text = String(spec.label || spec.name || id);
  return text.replace(/^(Zunor|Vedazar)(\s+\d+)?\s*\/\s*/, '');
}

function specChoices(spec) {
  const list = Array.isArray(spec.enumValues) ? spec.enumValues : (Array.isArray(spec.choices) ? spec.choices : null);
  if (!list) return null;
  return list.map((entry, index) => isObject(entry)
    ? { value: finite(entry.value, index), label: String(entry.label ?? entry.name ?? entry.value) }
    : { value: index, label: String(entry) });
}

function specControl(spec) {
  const id = String(spec.id);
  const wrapper = document.createElement('div');
  wrapper.className = 'param-control';
  const label = document.createElement('label');
  label.textContent = controlLabel(spec);
  wrapper.append(label);
  const value = displayedNativeValue(id, spec.default ?? spec.defaultNativeValue ?? 0);
  const choices = specChoices(spec);

  if (choices) {
    const select = document.createElement('select');
    select.dataset.param = id;
    for (const choice of choices) {
      const option = document.createElement('option');
      option.value = String(choice.value);
      option.textContent = choice.label;
      option.selected = Math.abs(choice.value - value) <= 0.000001;
      select.append(option);
    }
    wrapper.append(select);
    return wrapper;
  }

  if (spec.min === 0 && spec.max === 1 && spec.step === 1) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'param-switch';
    button.dataset.param = id;
    button.setAttribute('role', 'switch');
    button.setAttribute('aria-pressed', value >= 0.5 ? 'true' : 'false');
    button.textContent = value >= 0.5 ? 'On' : 'Off';
    wrapper.append(button);
    return wrapper;
  }

  const scale = spec.percent ? 100 : 1;
  const number = document.createElement('input');
  number.type = 'number';
  number.dataset.param = id;
  number.dataset.scale = String(scale);
  number.min = String(domConstraint(spec.min * scale));
  number.max = String(domConstraint(spec.max * scale));
  number.step = spec.step > 0 ? String(domConstraint(spec.step * scale)) : 'any';
  number.value = displayNumber(value, spec, scale);
  const unit = document.createElement('span');
  unit.className = 'param-unit';
  unit.textContent = spec.percent ? '%' : (spec.unit || '');
  const range = document.createElement('input');
  range.type = 'range';
  range.dataset.param = id;
  range.min = String(domConstraint(spec.min));
  range.max = String(domConstraint(spec.max));
  range.step = spec.step > 0 ? String(domConstraint(spec.step)) : 'any';
  range.value = String(value);
  range.dataset.unit = spec.unit || '';
  range.dataset.percent = spec.percent ? 'true' : 'false';
  range.dataset.default = String(finite(spec.default ?? spec.defaultNativeValue ?? value));
  const output = document.createElement('output');
  output.textContent = formatControlValue(value, spec.min, spec.max, spec.unit, spec.percent);
  wrapper.append(number, unit, range, output);
  return wrapper;
}

const GESTURE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

function inputValue(element) {
  const text = String(element.value).trim();
  if (text === '' || text === '-' || !Number.isFinite(Number(text))) return null;
  return Number(text) / finite(element.dataset.scale, 1);
}

function bindParameters(root = document) {
  for (const element of root.querySelectorAll('[data-param]')) {
    if (element.dataset.nativeBound === 'true') continue;
    element.dataset.nativeBound = 'true';
    const id = element.dataset.param;
    const single = element.dataset.scope === 'single';

    if (element.tagName === 'BUTTON') {
      element.addEventListener('click', () => {
        if (!metadataFor(id) || !nativeParameterEditable(id)) return;
        const next = displayedNativeValue(id) >= 0.5 ? 0 : 1;
        beginParameterEdit(id, single);
        changeParameterEdit(id, next);
        endParameterEdit(id);
      });
      continue;
    }

    if (element.tagName === 'SELECT') {
      element.addEventListener('change', () => {
        const value = Number(element.value);
        if (!metadataFor(id) || !Number.isFinite(value)) return;
        beginParameterEdit(id, single);
        changeParameterEdit(id, value);
        endParameterEdit(id);
      });
      continue;
    }

    const begin = () => { if (metadataFor(id) && nativeParameterEditable(id)) beginParameterEdit(id, single); };
    const end = () => { if (groupedEdits.has(id)) endParameterEdit(id); };
    element.addEventListener('pointerdown', () => { element.focus(); begin(); });
    element.addEventListener('nativeGestureBegin', begin);
    element.addEventListener('keydown', (event) => { if (GESTURE_KEYS.has(event.key)) begin(); });
    element.addEventListener('input', () => {
      const value = inputValue(element);
      if (value === null || !metadataFor(id) || !nativeParameterEditable(id)) return;
      if (!groupedEdits.has(id)) { beginParameterEdit(id, single); changeParameterEdit(id, value); endParameterEdit(id); return; }
      changeParameterEdit(id, value);
    });
    for (const name of ['pointerup', 'pointercancel', 'blur', 'keyup', 'nativeGestureEnd']) element.addEventListener(name, end);
  }
}

function syncParameterViews(root = document) {
  for (const element of root.querySelectorAll('[data-param]')) {
    const id = element.dataset.param;
    const spec = metadataFor(id);
    if (!spec || element.hasAttribute('data-painted')) continue;
    element.disabled = !nativeParameterEditable(id);
    const value = displayedNativeValue(id, spec.default ?? 0);
    const focused = document.activeElement === element;

    if (element.tagName === 'BUTTON') {
      const on = value >= 0.5;
      element.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (element.classList.contains('param-switch')) setText(element, on ? 'On' : 'Off');
    } else if (element.tagName === 'SELECT') {
      if (!focused) for (const option of element.options) option.selected = Math.abs(Number(option.value) - value) <= 0.000001;
    } else if (!focused) {
      const scale = finite(element.dataset.scale, 1);
      const text = element.type === 'number' ? displayNumber(value, spec, scale) : String(value);
      if (element.value !== text) element.value = text;
    }

    const output = element.parentElement && element.parentElement.querySelector('output');
    const panRow = element.type === 'range' ? element.closest('.layer-pan') : null;
    if (panRow) {
      panRow.style.setProperty('--pan-from', `${Math.min(50, (value + 1) * 50)}%`);
      panRow.style.setProperty('--pan-to', `${Math.max(50, (value + 1) * 50)}%`);
      if (output) setText(output, HomeViews.panText(value));
    } else if (output && element.type === 'range') setText(output, formatControlValue(value, spec.min, spec.max, spec.unit, spec.percent));
  }
  callHook('CraftedControls', 'sync');
}

function getZunorVisualState() {
  const copy = deepCopy(state);
  if (state.morphOwned === true && isObject(state.resolvedParameters)) copy.parameters = { ...state.resolvedParameters };
  else copy.parameters = { ...(state.parameters || {}), ...(state.routedParameters || {}), ...Object.fromEntries(parameterDrafts), ...Object.fromEntries(HomeViews.macroDrafts) };
  copy.curve = view.curveDraft && view.curveOwner === 'master' && view.curveLane === 'Evolution' ? deepCopy(view.curveDraft) : copy.curve;
  const map = globalObject('ZunorVisualMap');
  copy.visual = map && typeof map.derive === 'function' ? map.derive(copy) : null;
  return copy;
}

// The Character macros as the sound field drives them: the dials' own
// "character" gesture, values in the dials' units (semitones, percent).
function setZunorVisualMacro(name, value) { HomeViews.setMacro(name, value); }
function beginZunorVisualMacro(name) { HomeViews.beginMacro(name); }
function changeZunorVisualMacro(name, value) { HomeViews.changeMacro(name, value); }
function endZunorVisualMacro(name) { HomeViews.endMacro(name); }

// ---- receiving -----------------------------------------------------------------

const TONE_UNITS = [[/tone\.(speed|motionPeriod)$/, 's', false], [/tone\.centre$/, 'Hz', false], [/tone\.range$/, 'oct', false],
  [/tone\.(harmonics|spread|motion|oddEven)$/, '%', true]];

function normaliseMetadata(entry) {
  const spec = { ...entry };
  spec.id = String(entry.id);
  spec.min = finite(entry.min ?? entry.minimum);
  spec.max = finite(entry.max ?? entry.maximum);
  spec.step = finite(entry.step ?? entry.interval);
  spec.unit = String(entry.unit ?? '').trim();
  for (const [pattern, unit, percent] of TONE_UNITS) {
    if (pattern.test(spec.id)) { spec.unit = unit; if (percent) { spec.percent = true; spec.unit = ''; } }
  }
  return spec;
}

function clearDrafts() {
  openGestures.clear();
  parameterDrafts.clear();
  groupedEdits.clear();
  view.curveDraft = null;
  HomeViews.clearMacros();
}

function receiveState(payload) {
  const doc = unwrap(payload);
  if (!isObject(doc) || !Array.isArray(doc.layers) || !('parameters' in doc)) return;
  if (connected && doc.workspace !== undefined && doc.workspace !== state.workspace) clearDrafts();
  connected = true;

  const previous = state;
  state = { ...previous, ...doc, ui: previous.ui, motion: previous.motion, theme: 'obsidian', presentation: 'portal' };
  state.duration = finite(doc.duration);
  state.tempo = finite(doc.tempo);
  state.output = finite(doc.output);
  state.progress = Math.min(1, Math.max(0, finite(doc.progress)));
  state.status = doc.status === undefined ? 'Native engine ready' : String(doc.status);
  if (!isObject(state.parameters)) state.parameters = {};

  if (Array.isArray(doc.nativeParamMetadata)) {
    state.nativeParamMetadata = doc.nativeParamMetadata.filter(isObject).map(normaliseMetadata);
    parameterMetadata = new Map(state.nativeParamMetadata.map((spec) => [spec.id, spec]));
  } else {
    state.nativeParamMetadata = previous.nativeParamMetadata;
  }

  state.presetKey = String(doc.presetKey ?? '');
  const preset = String(doc.preset ?? '').trim();
  state.preset = preset || (workspaceIndex() === 1 ? 'Current Vedazar' : 'Current zunor');

  const layerPrefix = workspaceIndex() === 1 ? 's' : 'z';
  state.layers = doc.layers.map((layer, position) => {
    const entry = isObject(layer) ? { ...layer } : {};
    entry.nativeIndex = Number.isInteger(entry.nativeIndex) ? entry.nativeIndex : position;
    entry.id = entry.id ?? position + 1;
    entry.name = String(entry.name ?? '').replace(/^\s*\d+\s*\/\s*/, '') || 'Layer';
    entry.source = String(entry.source ?? '');
    entry.gain = finite(entry.gain);
    entry.pan = finite(entry.pan);
    entry.start = finite(entry.start);
    entry.end = Number.isFinite(Number(entry.end)) && entry.end !== null ? Number(entry.end) : state.duration;
    entry.params = isObject(entry.params) ? entry.params : {};
    entry.colorIndex = entry.colorIndex ?? position;
    entry.harmonics = nativeValue(`${layerPrefix}${entry.nativeIndex + 1}.tone.harmonics`, 0);
    return entry;
  });

  if (view.curveOwner !== 'master' && !state.layers.some((l) => l.nativeIndex === view.curveOwner)) {
    view.curveOwner = 'master'; view.curveLane = 'Evolution'; view.selectedPoint = 0;
  }
  const selectedId = previous.layers[previous.selected] && previous.layers[previous.selected].id;
  const kept = state.layers.findIndex((l) => l.id === selectedId);
  state.selected = kept >= 0 ? kept : Math.max(0, Math.min(previous.selected, state.layers.length - 1));

  if (Array.isArray(doc.presets)) {
    state.presets = doc.presets.map((row) => Array.isArray(row) ? row
      : [String(row.name ?? ''), row.category || 'Presets', row.description || 'Native preset', row.key, row.categories || [], !!row.favourite]);
  }

  for (const id of [...parameterDrafts.keys()]) if (!openGestures.has(id)) parameterDrafts.delete(id);

  render();
  callHook('NativeWorkflows', 'receiveState', state);
  callHook('NativeSessionTools', 'receive', state);
  callHook('NativeUpdates', 'receive', state.updates);
}

function receiveTelemetry(payload) {
  const doc = unwrap(payload);
  if (!isObject(doc)) return;
  Object.assign(NativeTelemetry, doc);
  for (const key of ['layers', 'pcm', 'waveform']) if (!Array.isArray(doc[key])) NativeTelemetry[key] = [];

  const instrument = byId('instrument');
  if (instrument) instrument.classList.toggle('playing', !!NativeTelemetry.playing);
  const elapsed = finite(NativeTelemetry.elapsed);
  setText(byId('timeReadout'), elapsed.toFixed(2).padStart(5, '0'));
  const meter = byId('fieldMeter');
  if (meter) meter.style.width = `${Math.min(1, Math.max(0, (finite(NativeTelemetry.peakDb, -100) + 60) / 60)) * 100}%`;

  if (workspaceIndex() === 1) {
    const mixed = NativeTelemetry.layers.some((voice) => isObject(voice) && voice.mixed);
    const stopped = !NativeTelemetry.playing;
    setText(byId('fieldNote'), stopped ? (state.motion ? 'Idle octave preview · stopped' : 'Octave field · stopped')
      : mixed ? 'Native primary + incoming octave banks · signal-reactive illustration'
      : 'Native octave movement · signal-reactive illustration');
  } else {
    setText(byId('fieldNote'), '');
  }
  HomeViews.syncPlayButton();
  if (view.timelineMode === 'Waveform' && !view.editing) callGlobal('renderTimeline');
  callHook('NativeSourceTrim', 'telemetry', NativeTelemetry);
  callHook('NativeInspector', 'telemetry', NativeTelemetry);
  callHook('NativeSampleEditor', 'telemetry', NativeTelemetry);
  callHook('NativeCloud', 'telemetry', NativeTelemetry);
}

function receiveResult(payload) {
  const answer = unwrap(payload);
  if (!isObject(answer)) return;
  if (answer.ok === false) {
    showNotice(answer.message || 'Native command was not applied');
    if (answer.id !== undefined && answer.id !== null) {
      const id = String(answer.id);
      parameterDrafts.delete(id);
      syncParameterViews();
    }
    if (answer.command === 'character') HomeViews.dropMacros();
  }
  callHook('NativeWorkflows', 'receiveResult', answer);
  callHook('NativeUpdates', 'receiveResult', answer);
  HomeViews.syncHome();
}

// ---- render --------------------------------------------------------------------

function renderMasterOutput() {
  const slider = byId('masterOutput');
  const id = `${workspacePrefix()}master`;
  slider.dataset.param = id;
  const spec = metadataFor(id);
  if (spec) { slider.min = String(domConstraint(spec.min)); slider.max = String(domConstraint(spec.max)); slider.step = spec.step > 0 ? String(domConstraint(spec.step)) : 'any'; }
  const value = displayedNativeValue(id, state.output);
  if (document.activeElement !== slider) slider.value = String(value);
  setText(byId('masterOutputValue'), `${value.toFixed(1)} dB`);
  slider.disabled = !spec || !nativeParameterEditable(id);
}

function render() {
  const ridezir = workspaceIndex() === 1;
  document.documentElement.dataset.theme = 'obsidian';
  callGlobal('applyTheme');
  callGlobal('renderLayers');
  callGlobal('renderMacros');
  callGlobal('renderTimeline');
  if (view.editing) callGlobal('renderEditor');

  setText(byId('presetName'), state.preset);
  setText(byId('fieldName'), state.preset);
  setText(byId('durationReadout'), ridezir ? '/ continuous' : `/ ${state.duration.toFixed(2)} s`);
  setText(byId('timingValue'), `${ridezir ? `${state.duration.toFixed(2)} s · ` : ''}${state.tempo.toFixed(0)} BPM`);
  byId('quickLength').hidden = ridezir;
  setText(byId('layerCount'), String(state.layers.length).padStart(2, '0'));
  setText(byId('layerSummary'), `${state.layers.length} layers / stereo`);
  setText(byId('workspaceLabel'), ridezir ? 'Continuous Vedazar instrument' : 'Layered rise instrument');
  const percent = `${Math.round(state.progress * 100)}%`;
  const status = state.rendering
    ? (state.status.startsWith('Ready to play') ? `Ready to play · waveform ${percent}` : `Preparing ${percent}`)
    : state.status;
  setText(byId('statusText'), status);
  setText(byId('fieldStatus'), status);
  renderMasterOutput();
  for (const button of document.querySelectorAll('[data-workspace]')) {
    button.classList.toggle('selected', Number(button.dataset.workspace) === workspaceIndex());
  }
  bindParameters();
  syncParameterViews();
  callHook('CraftedControls', 'refresh');
  callHook('NativeWorkflows', 'sync');
  HomeViews.syncHome();
}

// ---- view: the layer editor, the graph's mode and curve ------------------------

// Opens or closes the layer editor; `tab`, when given, is shown on opening.
function setEditing(open, tab) {
  HomeViews.closePresetBrowser();
  if (typeof tab === 'string' && tab) view.activeTab = tab;
  view.editing = !!open;
  document.body.dataset.view = view.editing ? 'editor' : 'field';
  const area = document.querySelector('.work-area');
  if (area) area.classList.toggle('editing', view.editing);
  byId('instrument').classList.toggle('detail-page', view.editing);
  const editor = byId('layerEditor');
  editor.hidden = !view.editing;
  if (view.editing) {
    callGlobal('renderEditor');
    if (!editor.hasAttribute('tabindex')) editor.tabIndex = -1;
    editor.focus({ preventScroll: true });
    window.scrollTo(0, 0);
  }
  HomeViews.syncViewSwitch();
}

// The view keys other modules may change: the editor tab, the graph mode and
// the edited curve (owner "master" or a layer's index, lane, point).
const VIEW_KEYS = ['activeTab', 'timelineMode', 'selectedPoint', 'curveOwner', 'curveLane', 'curveDraft'];

function setView(changes) {
  for (const key of VIEW_KEYS) if (isObject(changes) && key in changes) view[key] = changes[key];
}

// ---- the home surface: layer rack, Character dials, transport --------------------

// Kept in its own scope so its small helpers (command, supports, enabled)
// never become page globals; the shell reaches it through `HomeViews`.
const HomeViews = (function () {
  const MAX_LAYERS = 8;
  const FALLBACK_TINT = '#dfa673';
  const DIAL_TITLE = 'Drag vertically. Shift for fine control. Arrow keys adjust.';
  const ARC_LENGTH = 188.5; // 270° of a circle of radius 40
  const CIRCLE_LENGTH = 251.3;
  const MACROS = [
    { key: 'pitch', label: 'Pitch rise', min: 0, max: 36, unit: 'st', percent: false },
    { key: 'texture', label: 'Texture', min: 0, max: 100, unit: '%', percent: true },
    { key: 'motion', label: 'Motion', min: 0, max: 100, unit: '%', percent: true },
    { key: 'space', label: 'Space', min: 0, max: 100, unit: '%', percent: true }
  ];
  const TUNE = { key: 'pitch', label: 'Tune', min: -24, max: 24, unit: 'st', percent: false, tune: true };
  const SVG = 'http://www.w3.org/2000/svg';

  const macroGestures = new Map(); // macro key -> { base, draft } (page units)
  const macroDrafts = new Map(); // macro parameter id -> native value, for the visuals
  let rackSignature = null;
  let macroSignature = null;

  // ---- small helpers ----------------------------------------------------------

  const workflows = () => globalObject('NativeWorkflows');
  function supports(name) {
    const w = workflows();
    return w && typeof w.supports === 'function' ? !!w.supports(name) : false;
  }
  function command(name, payload = {}) {
    const w = workflows();
    return w && typeof w.command === 'function' ? w.command(name, payload) : false;
  }
  function enabled(element, name, extra = true) {
    const w = workflows();
    if (w && typeof w.enabled === 'function') w.enabled(element, name, extra);
    else markBinding(element, name, false);
  }
  const morphOwned = () => state.morphOwned === true;
  const selectedLayer = () => state.layers[state.selected] || null;
  function comparison() {
    const w = workflows();
    const flags = w && isObject(w.comparison) ? w.comparison : {};
    const status = isObject(state.workflow) ? state.workflow : {};
    const read = (key) => (key in flags ? flags[key] : status[key]);
    return { hasA: !!read('hasA'), hasB: !!read('hasB'), active: Number(read('activeComparison')), matched: !!read('comparisonMatched') };
  }
  function element(tag, attributes = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role' || key === 'title') node.setAttribute(key, value);
      else node[key] = value;
    }
    node.append(...children);
    return node;
  }
  const button = (text, attributes = {}) => element('button', { type: 'button', text, ...attributes });
  function callView(objectName, method, ...args) {
    const object = globalObject(objectName);
    if (object && typeof object[method] === 'function') { object[method](...args); return true; }
    return false;
  }
  function closePresetBrowser() { callView('PortalPresetBrowser', 'close', false); }

  // ---- layer rack -------------------------------------------------------------

  const layerPrefix = () => (workspaceIndex() === 1 ? 's' : 'z');
  const layerParam = (layer, field) => `${layerPrefix()}${layer.nativeIndex + 1}.${field}`;
  const twoDigits = (n) => String(n).padStart(2, '0');

  function layerTint(layer, position) {
    const map = globalObject('ZunorVisualMap');
    if (map && typeof map.colorForLayer === 'function') {
      const colour = map.colorForLayer(layer, position);
      if (typeof colour === 'string' && colour) return colour;
      if (isObject(colour) && typeof colour.hex === 'string') return colour.hex;
    }
    return FALLBACK_TINT;
  }

  function rangeFor(id, label) {
    const spec = metadataFor(id);
    return element('input', {
      type: 'range', min: String(domConstraint(spec.min)), max: String(domConstraint(spec.max)),
      step: spec.step > 0 ? String(domConstraint(spec.step)) : 'any', value: String(displayedNativeValue(id, 0)),
      'data-param': id, 'data-scope': 'single', 'aria-label': label, 'data-unit': spec.unit || '', 'data-percent': 'false'
    });
  }

  function layerCard(layer, position) {
    const number = layer.nativeIndex + 1;
    const card = element('article', { className: 'layer-card', 'data-layer-index': String(layer.nativeIndex) });
    card.style.setProperty('--layer-tint', layerTint(layer, position));
    card.classList.toggle('selected', position === state.selected);
    card.classList.toggle('disabled-layer', layer.enabled === false);

    const select = button('', { className: 'layer-select', 'aria-label': `Edit layer ${number}, ${layer.name}` });
    select.append(element('span', { className: 'layer-number', text: twoDigits(number) }), element('span', { className: 'layer-name', text: layer.name }));
    select.addEventListener('click', (event) => selectLayer(position, event.altKey || event.metaKey));
    const mute = button('M', { className: 'layer-mute', 'aria-label': `Mute layer ${number}`, 'data-param': layerParam(layer, 'mute'), 'data-scope': 'single' });
    const solo = button('S', { className: 'layer-solo', 'aria-label': `Solo layer ${number}`, 'data-param': layerParam(layer, 'solo'), 'data-scope': 'single' });
    const remove = button('×', { className: 'layer-remove', 'aria-label': `Remove layer ${number}` });
    remove.addEventListener('click', () => command('layer.remove', { layer: layer.nativeIndex }));
    const source = button(layer.source || 'Choose source', { className: 'layer-source' });
    source.addEventListener('click', () => openSources(layer.nativeIndex));
    card.append(element('div', { className: 'layer-head' }, [select, mute, solo, remove]), source);

    const gainId = layerParam(layer, 'gain');
    if (metadataFor(gainId)) {
      card.append(element('label', { className: 'layer-level' }, [element('span', { className: 'layer-row-label', text: 'Level' }),
        rangeFor(gainId, `Level of layer ${number}`), element('output', { text: `${displayedNativeValue(gainId, layer.gain).toFixed(1)} dB` })]));
    } else {
      card.append(element('p', { className: 'layer-level unavailable', text: 'Level binding unavailable' }));
    }
    const panId = layerParam(layer, 'pan');
    if (metadataFor(panId)) {
      card.append(element('div', { className: 'layer-pan' }, [element('span', { text: 'L' }), rangeFor(panId, `Pan of layer ${number}`),
        element('span', { text: 'R' }), element('output', { text: panText(displayedNativeValue(panId, layer.pan / 100)) })]));
    }
    return card;
  }

  // The pan readout: "Centre" within half a percent of the middle.
  function panText(value) {
    const v = finite(value);
    if (Math.abs(v) < 0.005) return 'Centre';
    return `${v < 0 ? 'L' : 'R'} ${Math.round(Math.abs(v) * 100)}`;
  }

  function renderLayers() {
    const rack = byId('layerRack');
    if (!rack) return;
    byId('instrument').classList.toggle('compact-rack', state.layers.length > 4);
    const signature = JSON.stringify([workspaceIndex(), state.selected, parameterMetadata.size > 0,
      state.layers.map((l) => [l.id, l.nativeIndex, l.name, l.source, l.enabled, l.colorIndex])]);
    if (signature === rackSignature) return;
    rackSignature = signature;
    if (!state.layers.length) {
      rack.replaceChildren(element('p', { className: 'rack-waiting', text: 'Waiting for native layers…' }));
      return;
    }
    rack.replaceChildren(...state.layers.map(layerCard));
  }

  function selectLayer(position, extend) {
    const layer = state.layers[position];
    if (!layer) return;
    if (supports('layer.select')) {
      command('layer.select', extend ? { layer: layer.nativeIndex, extend: true } : { layer: layer.nativeIndex });
    } else {
      callView('NativeWorkflows', 'applyData', { selection: [layer.nativeIndex], focusedLayer: layer.nativeIndex });
    }
    if (extend) { syncHome(); return; }
    state.selected = position;
    setEditing(true);
    render();
  }

  // Opens the first view that exists: a global function (object null) or a
  // method of a view object; without any the pending dialog says so.
  function openFirst(candidates, fallbackText) {
    for (const [objectName, method, ...args] of candidates) {
      if (objectName === null) {
        if (typeof window[method] === 'function') { window[method](...args); return; }
      } else if (callView(objectName, method, ...args)) return;
    }
    pending(fallbackText);
  }

  function openSources(layerIndex) {
    const layer = Number.isInteger(layerIndex) ? layerIndex : (selectedLayer() ? selectedLayer().nativeIndex : -1);
    openFirst([[null, 'showSources', { target: 'layer', layer }], ['NativeWorkflows', 'openSources', { target: 'layer', layer }]], 'Native source preparation');
  }
  const openImport = () => openFirst([[null, 'showSampleImport'], ['NativeWorkflows', 'openImport']], 'Native sample import');
  const openLayerChoice = () => openFirst([[null, 'showLayerChoice'], ['NativeWorkflows', 'openLayerChoice']], 'Native layer choice');
  const openPresets = () => openFirst([[null, 'showPresets'], ['NativeWorkflows', 'openPresets']], 'Native preset browser');

  // ---- Character dials ---------------------------------------------------------

  function macroSpec(key) {
    if (key === 'pitch' && workspaceIndex() === 1) return TUNE;
    return MACROS.find((m) => m.key === key) || null;
  }
  const macroParamId = (key) => `${workspacePrefix()}${key}`;
  const toNative = (spec, value) => (spec.percent ? value / 100 : value);
  const clampMacro = (spec, value) => Math.min(spec.max, Math.max(spec.min, value));
  const macroEditable = () => connected && supports('character') && !morphOwned();

  // What a dial shows: its own gesture first, then the native value.
  function macroShown(key) {
    const spec = macroSpec(key);
    const open = macroGestures.get(key);
    if (open) return open.draft ?? open.base;
    const macros = isObject(state.macros) ? state.macros : {};
    if (spec.tune) return Number.isFinite(Number(state.groupTune)) && state.groupTune !== null ? Number(state.groupTune) : finite(macros.pitch);
    if (morphOwned()) return finite(macros[key]);
    const id = macroParamId(key);
    if (isObject(state.parameters) && id in state.parameters) return finite(state.parameters[id]) * (spec.percent ? 100 : 1);
    return finite(macros[key]);
  }

  function sendCharacter(key, phase, value) {
    const spec = macroSpec(key);
    sendNative('character', { key, value: toNative(spec, value), phase });
  }

  function beginMacro(key) {
    const spec = macroSpec(key);
    if (!spec || macroGestures.has(key) || !macroEditable()) return false;
    const base = macroShown(key);
    macroGestures.set(key, { base, draft: null });
    sendCharacter(key, 'begin', base);
    return true;
  }

  function changeMacro(key, value) {
    const spec = macroSpec(key);
    const open = macroGestures.get(key);
    const n = Number(value);
    if (!spec || !open || !Number.isFinite(n)) return;
    open.draft = clampMacro(spec, n);
    macroDrafts.set(macroParamId(key), toNative(spec, open.draft));
    sendCharacter(key, 'change', open.draft);
    updateMacroViews();
  }

  function endMacro(key, phase = 'end') {
    const open = macroGestures.get(key);
    if (!open) return;
    macroGestures.delete(key);
    macroDrafts.delete(macroParamId(key));
    sendCharacter(key, phase, open.draft ?? open.base);
    updateMacroViews();
  }

  function setMacro(key, value) {
    if (!beginMacro(key)) return;
    changeMacro(key, value);
    endMacro(key);
  }

  function dialFace() {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 100 100');
    svg.setAttribute('aria-hidden', 'true');
    svg.classList.add('macro-face');
    const circle = (className) => {
      const c = document.createElementNS(SVG, 'circle');
      for (const [k, v] of [['cx', 50], ['cy', 50], ['r', 40], ['class', className], ['transform', 'rotate(135 50 50)']]) c.setAttribute(k, String(v));
      return c;
    };
    const track = circle('macro-track');
    track.setAttribute('stroke-dasharray', `${ARC_LENGTH} ${CIRCLE_LENGTH}`);
    const pointer = document.createElementNS(SVG, 'line');
    for (const [k, v] of [['x1', 50], ['y1', 22], ['x2', 50], ['y2', 34], ['class', 'macro-pointer']]) pointer.setAttribute(k, String(v));
    svg.append(track, circle('macro-arc'), pointer);
    return svg;
  }

  function macroDial(spec) {
    const id = macroParamId(spec.key);
    const card = element('div', { className: 'macro', 'data-macro': spec.key });
    const dial = button('', {
      className: 'macro-dial', role: 'slider', title: DIAL_TITLE, 'aria-label': spec.label, 'aria-valuemin': String(spec.min),
      'aria-valuemax': String(spec.max), 'data-param': id, 'data-painted': 'macro', 'data-native-bound': 'true', 'data-macro-key': spec.key
    });
    if (spec.tune) dial.setAttribute('data-no-learn', '');
    dial.append(dialFace());
    const number = element('input', { type: 'number', className: 'macro-number', min: String(spec.min), max: String(spec.max), step: '0.1',
      'aria-label': `${spec.label} value` });
    card.append(dial, element('span', { className: 'macro-label', text: spec.label }),
      element('span', { className: 'macro-value' }, [number, element('span', { className: 'macro-unit', text: spec.unit })]));

    let drag = null;
    dial.addEventListener('pointerdown', (event) => {
      if (dial.disabled || event.button !== 0) return;
      dial.focus();
      if (!beginMacro(spec.key)) return;
      drag = { y: event.clientY, base: macroGestures.get(spec.key).base, pointer: event.pointerId };
      if (dial.setPointerCapture) try { dial.setPointerCapture(event.pointerId); } catch (_) { /* synthetic pointers */ }
    });
    dial.addEventListener('pointermove', (event) => {
      if (!drag || event.pointerId !== drag.pointer) return;
      const pixels = event.shiftKey ? 650 : 180;
      changeMacro(spec.key, drag.base + (drag.y - event.clientY) * (spec.max - spec.min) / pixels);
    });
    const release = (event) => {
      if (!drag || event.pointerId !== drag.pointer) return;
      drag = null;
      endMacro(spec.key);
    };
    dial.addEventListener('pointerup', release);
    dial.addEventListener('pointercancel', release);
    dial.addEventListener('keydown', (event) => {
      const current = macroShown(spec.key);
      const targets = { ArrowUp: current + 0.1, ArrowRight: current + 0.1, ArrowDown: current - 0.1, ArrowLeft: current - 0.1, Home: spec.min, End: spec.max };
      if (!(event.key in targets) || dial.disabled || macroGestures.has(spec.key)) return;
      event.preventDefault();
      setMacro(spec.key, targets[event.key]);
    });
    dial.addEventListener('dblclick', () => {
      if (dial.disabled) return;
      const meta = metadataFor(id);
      const fallback = spec.tune ? 0 : spec.min;
      const reset = spec.tune || !meta ? fallback : finite(meta.default ?? meta.defaultNativeValue, fallback / (spec.percent ? 100 : 1)) * (spec.percent ? 100 : 1);
      setMacro(spec.key, reset);
    });

    number.addEventListener('focus', () => beginMacro(spec.key));
    number.addEventListener('input', () => {
      const text = number.value.trim();
      if (text !== '' && Number.isFinite(Number(text))) changeMacro(spec.key, Number(text));
    });
    number.addEventListener('blur', () => {
      const text = number.value.trim();
      const open = macroGestures.get(spec.key);
      if (open && text !== '' && Number.isFinite(Number(text))) open.draft = clampMacro(spec, Number(text));
      endMacro(spec.key);
    });
    number.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); number.blur(); } });
    return card;
  }

  function renderMacros() {
    const host = byId('macros');
    if (!host) return;
    const signature = `${workspaceIndex()}:${connected}`;
    if (signature !== macroSignature) {
      macroSignature = signature;
      host.replaceChildren(...MACROS.map((m) => macroDial(macroSpec(m.key))));
    }
    updateMacroViews();
  }

  function updateMacroViews() {
    const editable = macroEditable();
    const bound = !connected || supports('character');
    for (const card of document.querySelectorAll('#macros .macro')) {
      const key = card.dataset.macro;
      const spec = macroSpec(key);
      if (!spec) continue;
      const value = macroShown(key);
      const t = Math.min(1, Math.max(0, (value - spec.min) / (spec.max - spec.min)));
      const dial = card.querySelector('.macro-dial');
      dial.disabled = !editable;
      dial.setAttribute('data-native-binding', bound ? 'bound' : 'pending');
      dial.title = bound ? DIAL_TITLE : 'Native binding pending: character';
      dial.setAttribute('aria-valuenow', String(value));
      dial.setAttribute('aria-valuetext', `${value.toFixed(1)}${spec.unit === '%' ? '%' : ' st'}`);
      dial.dataset.position = String(t);
      const arc = dial.querySelector('.macro-arc');
      if (arc) arc.setAttribute('stroke-dasharray', `${t * ARC_LENGTH} ${CIRCLE_LENGTH}`);
      const pointer = dial.querySelector('.macro-pointer');
      if (pointer) pointer.setAttribute('transform', `rotate(${-135 + 270 * t} 50 50)`);
      const number = card.querySelector('.macro-number');
      number.disabled = !editable;
      if (document.activeElement !== number && number.value !== value.toFixed(1)) number.value = value.toFixed(1);
    }
  }

  // ---- transport, comparison, glide and the rack's availability -------------------

  function togglePlayback() {
    sendNative(NativeTelemetry.playing ? 'stop' : 'play', { workspace: workspaceIndex() });
  }

  function syncPlayButton() {
    const play = byId('playButton');
    if (!play) return;
    const label = NativeTelemetry.playing ? 'Stop native audition' : 'Play native audition';
    play.setAttribute('aria-label', label);
    setText(play, NativeTelemetry.playing ? 'Stop' : 'Play');
    play.classList.toggle('selected', !!NativeTelemetry.playing);
  }

  function directionIds() {
    if (workspaceIndex() !== 1) return [];
    return state.layers.map((layer) => layerParam(layer, 'tone.direction')).filter((id) => metadataFor(id));
  }

  function setDirection(value) {
    for (const id of directionIds()) parameterAction(id, value);
  }

  function syncGlide() {
    const group = byId('glideGroup');
    if (!group) return;
    const ridezir = workspaceIndex() === 1;
    group.hidden = !ridezir;
    const layer = selectedLayer();
    const bound = connected && ridezir && !!layer && !!metadataFor(layerParam(layer, 'tone.direction'));
    const directions = state.layers.map((l) => Math.sign(finite(l.toneDirection)));
    for (const [id, value, word] of [['glideRise', 1, 'rise'], ['glideFall', -1, 'fall']]) {
      const control = byId(id);
      control.disabled = !bound || morphOwned();
      control.title = morphOwned() ? 'Recall a scene before changing its direction' : bound ? `Set native voices to ${word}` : 'Native direction binding pending';
      const chosen = ridezir && directions.length > 0 && directions.every((d) => d === value);
      control.classList.toggle('selected', chosen);
      control.setAttribute('aria-pressed', chosen ? 'true' : 'false');
    }
  }

  function syncTrigger() {
    const choice = byId('triggerChoice');
    if (!choice) return;
    const available = connected && supports('trigger');
    choice.disabled = !available;
    choice.setAttribute('data-native-binding', available ? 'bound' : 'pending');
    choice.title = available ? 'Choose MIDI notes or the DAW transport' : 'Native trigger binding pending';
    const shown = String(((Math.trunc(finite(state.triggerMode)) % 2) + 2) % 2);
    if (document.activeElement !== choice && choice.value !== shown) choice.value = shown;
  }

  // After the workflow bridge's own bindings: the rules only this view knows.
  function syncHome() {
    const count = state.layers.length;
    const layer = selectedLayer();
    const morph = morphOwned();
    enabled(byId('addLayer'), 'layer.add', !morph && count < MAX_LAYERS);
    enabled(byId('duplicateLayer'), 'layer.duplicate', !morph && !!layer && count < MAX_LAYERS);
    enabled(byId('removeLayer'), 'layer.remove', !morph && !!layer && count > 1);
    enabled(byId('lockLayer'), 'layer.lock', !morph && !!layer);
    enabled(byId('sourcesButton'), 'source.list', !morph && !!layer);
    enabled(byId('importButton'), 'source.import', !morph && !!layer);
    enabled(byId('fieldLoad'), 'source.import', !morph);
    enabled(byId('selectAllLayers'), 'layer.selectAll', count > 0);
    for (const id of ['addLayer', 'duplicateLayer', 'removeLayer', 'lockLayer', 'sourcesButton', 'importButton', 'fieldLoad']) {
      const control = byId(id);
      if (morph && control && control.getAttribute('data-native-binding') === 'bound') control.title = MORPH_TITLE;
    }
    setText(byId('importButton'), workspaceIndex() === 1 ? 'Use your sample' : 'Import your audio');
    const lock = byId('lockLayer');
    if (lock) setText(lock, layer && layer.locked ? 'Unlock' : 'Lock');

    const selection = workflows() ? workflows().selection : null;
    const chosen = new Set(selection && Array.isArray(selection.layers) ? selection.layers : []);
    for (const card of document.querySelectorAll('#layerRack .layer-card')) {
      const index = Number(card.dataset.layerIndex);
      card.classList.toggle('multi-selected', chosen.has(index) && chosen.size > 1);
      const remove = card.querySelector('.layer-remove');
      enabled(remove, 'layer.remove', !morph && count > 1);
      if (morph && remove.getAttribute('data-native-binding') === 'bound') remove.title = MORPH_TITLE;
      const source = card.querySelector('.layer-source');
      enabled(source, 'source.list', !morph);
      if (morph && source.getAttribute('data-native-binding') === 'bound') source.title = MORPH_TITLE;
      card.querySelector('.layer-select').disabled = !connected;
    }

    const flags = comparison();
    for (const [id, slot, has] of [['recallA', 0, flags.hasA], ['recallB', 1, flags.hasB]]) {
      const control = byId(id);
      enabled(control, 'compare.recall', has);
      control.classList.toggle('selected', has && flags.active === slot);
    }
    const match = byId('matchButton');
    if (match) {
      enabled(match, 'compare.match');
      if (match.getAttribute('data-native-binding') === 'bound') match.title = 'Native level matching';
      match.classList.toggle('selected', flags.matched);
      match.setAttribute('aria-pressed', flags.matched ? 'true' : 'false');
    }
    syncTrigger();
    syncGlide();
    syncPlayButton();
    syncViewSwitch();
    updateMacroViews();
  }

  function syncViewSwitch() {
    byId('viewField').classList.toggle('selected', !view.editing);
    byId('viewEdit').classList.toggle('selected', view.editing);
    byId('viewField').setAttribute('aria-pressed', view.editing ? 'false' : 'true');
    byId('viewEdit').setAttribute('aria-pressed', view.editing ? 'true' : 'false');
  }

  function syncIdle() {
    const idle = byId('fieldIdle');
    if (!idle) return;
    setText(idle, state.motion ? 'Idle on' : 'Idle off');
    idle.setAttribute('aria-pressed', state.motion ? 'true' : 'false');
  }

  // ---- building the static additions and their listeners ---------------------------

  function install() {
    const sources = byId('sourcesButton');
    const selectAll = button('Select all', { id: 'selectAllLayers' });
    sources.before(selectAll);
    selectAll.addEventListener('click', () => callView('NativeWorkflows', 'selectScope', 'all'));
    sources.addEventListener('click', () => openSources());
    byId('libraryButton').addEventListener('click', openPresets);
    byId('importButton').addEventListener('click', openImport);
    byId('addLayer').addEventListener('click', openLayerChoice);

    const head = document.querySelector('#layerEditor .editor-head');
    const back = button('Back to sound field', { id: 'backToField', className: 'back-to-field' });
    head.prepend(back);
    back.addEventListener('click', () => setEditing(false));
    byId('viewField').addEventListener('click', () => setEditing(false));
    byId('viewEdit').addEventListener('click', () => setEditing(true));
    const layerAction = (name, extra) => () => { const layer = selectedLayer(); if (layer) command(name, { layer: layer.nativeIndex, ...extra(layer) }); };
    byId('duplicateLayer').addEventListener('click', layerAction('layer.duplicate', () => ({})));
    byId('removeLayer').addEventListener('click', layerAction('layer.remove', () => ({})));
    byId('lockLayer').addEventListener('click', layerAction('layer.lock', (layer) => ({ value: !layer.locked })));

    for (const control of document.querySelectorAll('[data-compare-store]')) {
      control.addEventListener('click', () => command('compare.store', { slot: Number(control.dataset.compareStore) }));
    }
    for (const control of document.querySelectorAll('[data-compare-recall]')) {
      control.addEventListener('click', () => command('compare.recall', { slot: Number(control.dataset.compareRecall) }));
    }
    const match = button('Match', { id: 'matchButton', title: 'Native level matching', 'aria-pressed': 'false' });
    byId('storeB').after(match);
    match.addEventListener('click', () => command('compare.match', { value: !comparison().matched }));

    const play = byId('playButton');
    play.addEventListener('click', togglePlayback);
    const trigger = byId('triggerChoice');
    trigger.options[0].textContent = 'MIDI Notes';
    trigger.options[1].textContent = 'Transport';
    trigger.addEventListener('change', () => {
      const option = Number(trigger.value);
      if (!supports('trigger') || !Number.isInteger(option)) return;
      sendNative('trigger', { value: option + (workspaceIndex() === 1 ? 2 : 0) });
    });

    const load = byId('fieldLoad');
    load.textContent = 'Load audio';
    load.addEventListener('click', openImport);
    const stop = byId('fieldStop');
    stop.textContent = 'Stop audition';
    stop.setAttribute('aria-label', 'Stop editor and source audition');
    stop.addEventListener('click', () => sendNative('stop', { workspace: workspaceIndex() }));
    const idle = button('Idle on', { id: 'fieldIdle', className: 'field-idle', 'aria-pressed': 'true' });
    idle.addEventListener('click', () => { state.motion = !state.motion; syncIdle(); });
    const rise = button('Rise', { id: 'glideRise' });
    const fall = button('Fall', { id: 'glideFall' });
    rise.addEventListener('click', () => setDirection(1));
    fall.addEventListener('click', () => setDirection(-1));
    const glide = element('div', { id: 'glideGroup', className: 'glide-group', role: 'group', 'aria-label': 'Glide' },
      [element('span', { className: 'glide-label', text: 'Glide' }), rise, fall]);
    glide.hidden = true;
    stop.after(idle, glide);
    syncIdle();
  }

  return {
    renderLayers, renderMacros, syncHome, syncPlayButton, syncViewSwitch, closePresetBrowser, install, togglePlayback, panText,
    setMacro, beginMacro, changeMacro, endMacro,
    get macroDrafts() { return macroDrafts; },
    cancelMacros() { for (const key of [...macroGestures.keys()]) endMacro(key, 'cancel'); },
    // A refused dial edit opened nothing natively: forget it, show the native value.
    dropMacros() { macroGestures.clear(); macroDrafts.clear(); updateMacroViews(); },
    clearMacros() { macroGestures.clear(); macroDrafts.clear(); }
  };
})();

function renderLayers() { HomeViews.renderLayers(); }
function renderMacros() { HomeViews.renderMacros(); }
function togglePlayback() { HomeViews.togglePlayback(); }

// ---- keys, fit view, about, lifecycle ----------------------------------------------

function focusIsTextual(target) {
  if (!(target instanceof Element)) return false;
  return target.matches('input, select, textarea, [contenteditable=""], [contenteditable="true"]');
}

function onKeyDown(event) {
  if (focusIsTextual(event.target) || byId('dialog').open) return;
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (command && key === 'a') { event.preventDefault(); return; }
  if (command && key === 'z') {
    event.preventDefault();
    sendNative(event.shiftKey ? 'redo' : 'undo', { workspace: workspaceIndex() });
    return;
  }
  if (event.key === ' ' && !(event.target instanceof Element && event.target.matches('button, [role="slider"], [role="switch"], [role="combobox"], input[type="range"]'))) {
    event.preventDefault();
    if (typeof window.togglePlayback === 'function') window.togglePlayback();
    else sendNative(NativeTelemetry.playing ? 'stop' : 'play', { workspace: workspaceIndex() });
  }
}

function fitView() {
  const instrument = byId('instrument');
  const body = getComputedStyle(document.body);
  const height = Math.ceil(instrument.getBoundingClientRect().height + parseFloat(body.paddingTop || '0') + parseFloat(body.paddingBottom || '0'));
  if (Number.isFinite(height) && height > 0) sendNative('editor.fit', { height, viewportHeight: window.innerHeight });
}

function showAbout() {
  showDialog('Zunorium', [
    paragraph(`Version ${state.version ?? ''}`),
    paragraph('Zunorium combines a layered zunor engine with Ridezir Ade for continuous evolving tones. Standalone and VST3 share the same native sound engine and saved project format.'),
    paragraph('The Portal field and effect response studies illustrate the sound. Waveforms, meters, playhead and octave readouts use native engine data.')
  ]);
}

function markShellBindings() {
  const shell = ['presetPrevious', 'presetNext', 'savePreset', 'exportButton', 'storeA', 'recallA', 'recallB', 'storeB', 'addLayer',
    'newVariation', 'duplicateLayer', 'removeLayer', 'lockLayer', 'timingButton', 'reverseButton', 'performanceButton', 'fieldStop', 'triggerChoice'];
  for (const id of shell) markBinding(byId(id), id, false, SHELL_PENDING_TITLE);
  for (const element of document.querySelectorAll('[data-lab-control]')) markBinding(element, 'lab', false, SHELL_PENDING_TITLE);
  for (const id of ['sourcesButton', 'importButton', 'fieldLoad']) markBinding(byId(id), id, false, SOURCE_PENDING_TITLE);
}

function leavePage() {
  for (const id of [...openGestures]) cancelParameter(id);
  HomeViews.cancelMacros();
  if (view.curveDraft) sendNative('curve', { phase: 'cancel' });
  for (const entry of heldGraphEdits.values()) clearTimeout(entry.timer);
  heldGraphEdits.clear();
  callHook('NativeGraph', 'dispose');
  callHook('NativeFeatures', 'dispose');
  callHook('NativeWorkflows', 'dispose');
}

function connect() {
  markShellBindings();
  HomeViews.install();
  byId('dialogClose').addEventListener('click', closeDialog);
  byId('fitView').addEventListener('click', fitView);
  byId('aboutButton').addEventListener('click', showAbout);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('dragstart', (event) => {
    if (!(event.target instanceof Element && event.target.closest('[data-native-export-drag]'))) event.preventDefault();
  });
  document.addEventListener('selectstart', (event) => { if (!focusIsTextual(event.target)) event.preventDefault(); });
  window.addEventListener('pagehide', leavePage);
  window.addEventListener('beforeunload', leavePage);
  for (const button of document.querySelectorAll('[data-workspace]')) {
    button.addEventListener('click', () => sendNative('workspace', { value: Number(button.dataset.workspace) }));
  }

  const backend = bridge();
  if (!backend) { render(); return; }
  backend.addEventListener('zunorState', receiveState);
  backend.addEventListener('zunorTelemetry', receiveTelemetry);
  backend.addEventListener('zunorError', (payload) => showNotice(isObject(payload) && payload.message ? payload.message : String(payload)));
  backend.addEventListener('zunorCommandResult', receiveResult);
  sendNative('refresh');
  render();
}

const PortalNative = {
  receiveState, receiveTelemetry,
  get state() { return state; },
  get activeGestures() { return [...openGestures]; },
  get view() {
    const layer = state.layers[state.selected];
    return { editing: view.editing, activeTab: view.activeTab, timelineMode: view.timelineMode, selectedNativeLayer: layer ? layer.nativeIndex : -1,
      selectedPoint: view.selectedPoint, curveOwner: view.curveOwner, curveLane: view.curveLane, curveDraft: deepCopy(view.curveDraft) };
  },
  setView,
  get connected() { return connected; }
};

window.sendNative = sendNative;
window.NativeTelemetry = NativeTelemetry;
window.PortalNative = PortalNative;
window.formatControlValue = formatControlValue;
window.NativeRack = { sync: () => HomeViews.syncHome() };
Object.assign(window, { showNotice, showDialog, closeDialog, pending, makeElement, markBinding, render, setEditing, specControl, bindParameters,
  syncParameterViews, nativeValue, displayedNativeValue, displayNumber, domConstraint, nativeParameterEditable,
  beginParameterEdit, changeParameterEdit, endParameterEdit, parameterAction, getZunorVisualState,
  setZunorVisualMacro, beginZunorVisualMacro, changeZunorVisualMacro, endZunorVisualMacro });

document.addEventListener('DOMContentLoaded', connect);
