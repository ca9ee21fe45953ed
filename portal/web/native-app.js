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
    if (!spec) continue;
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
    if (output && element.type === 'range') setText(output, formatControlValue(value, spec.min, spec.max, spec.unit, spec.percent));
  }
}

function getZunorVisualState() {
  const copy = deepCopy(state);
  if (state.morphOwned === true && isObject(state.resolvedParameters)) copy.parameters = { ...state.resolvedParameters };
  else copy.parameters = { ...(state.parameters || {}), ...(state.routedParameters || {}), ...Object.fromEntries(parameterDrafts) };
  copy.curve = view.curveDraft && view.curveOwner === 'master' && view.curveLane === 'Evolution' ? deepCopy(view.curveDraft) : copy.curve;
  const map = globalObject('ZunorVisualMap');
  copy.visual = map && typeof map.derive === 'function' ? map.derive(copy) : null;
  return copy;
}

// The Character macros as the sound field drives them: one gesture per macro.
const macroKey = (name) => `${workspacePrefix()}macro.${name}`;
function setZunorVisualMacro(name, value) { parameterAction(macroKey(name), value); }
function beginZunorVisualMacro(name) { beginParameterEdit(macroKey(name), true); }
function changeZunorVisualMacro(name, value) { changeParameterEdit(macroKey(name), value); }
function endZunorVisualMacro(name) { endParameterEdit(macroKey(name)); }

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
  }
  callHook('NativeWorkflows', 'receiveResult', answer);
  callHook('NativeUpdates', 'receiveResult', answer);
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
}

// ---- view: the layer editor, the graph's mode and curve ------------------------

// Opens or closes the layer editor; `tab`, when given, is shown on opening.
function setEditing(open, tab) {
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
}

// The view keys other modules may change: the editor tab, the graph mode and
// the edited curve (owner "master" or a layer's index, lane, point).
const VIEW_KEYS = ['activeTab', 'timelineMode', 'selectedPoint', 'curveOwner', 'curveLane', 'curveDraft'];

function setView(changes) {
  for (const key of VIEW_KEYS) if (isObject(changes) && key in changes) view[key] = changes[key];
}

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
  if (view.curveDraft) sendNative('curve', { phase: 'cancel' });
  for (const entry of heldGraphEdits.values()) clearTimeout(entry.timer);
  heldGraphEdits.clear();
  callHook('NativeGraph', 'dispose');
  callHook('NativeFeatures', 'dispose');
  callHook('NativeWorkflows', 'dispose');
}

function connect() {
  markShellBindings();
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
Object.assign(window, { showNotice, showDialog, closeDialog, pending, markBinding, render, setEditing, specControl, bindParameters,
  syncParameterViews, nativeValue, displayedNativeValue, displayNumber, domConstraint, nativeParameterEditable,
  beginParameterEdit, changeParameterEdit, endParameterEdit, parameterAction, getZunorVisualState,
  setZunorVisualMacro, beginZunorVisualMacro, changeZunorVisualMacro, endZunorVisualMacro });

document.addEventListener('DOMContentLoaded', connect);
