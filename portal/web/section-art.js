// The response study beside each layer editor page: its caption, the
// drawing loop of the study canvases, the canvas as a two-axis control over
// the page's two main parameters, and the studies of the pages that are not
// a single effect (harmonics, grains, the octave glide, the synth voice,
// finishing, performance macros, modulation routes, variation).
'use strict';

(function () {
  const CAPTIONS = {
    Vedazar: ['Octave window', 'Speed, centre and range shape a continuous glide.'],
    Tone: ['Harmonic profile', 'Harmonic spacing follows pitch and octave. The lower line traces pitch rise.'],
    Texture: ['Grain scheduler', 'Event length follows grain size; density adds events. Brightness and atmosphere shape each grain.'],
    Synth: ['Oscillator weave', 'Oscillator balance and tuning shape the weave.'],
    Space: ['Shared room network', 'Room, hall and echo share a connected space.'],
    Pulse: ['Rhythm field', 'Depth and width shape each pulse.'],
    Stereo: ['Stereo image', 'Pan and width move the sound field.'],
    Master: ['Finishing contour', 'Tone and dynamics shape this response study.'],
    Perform: ['Performance field', 'Six axes display the native performance macro values.'],
    Motion: ['Modulation sources', 'Two LFOs and sixteen routes shape the evolving sound.'],
    Vary: ['Variation family', 'Five possible contours show allowed deviation. Locked dimensions stay anchored.'],
    Ember: ['Harmonic lift', 'A rising waveform gains density, saturation and harmonic weight.'],
    Distortion: ['Transfer curve', 'Drive bends the transfer shape.'],
    Chorus: ['Chorus voices', 'Companion voices diverge and recombine.'],
    Phaser: ['Phase interference', 'Moving notches cross the spectrum.'],
    Delay: ['Stereo echo field', 'Time, offset, regeneration, tone and ducking shape the repeats.'],
    Reverb: ['Reflection room', 'Scale, decay and diffusion shape the room.'],
    Width: ['Stereo aperture', 'A wider image opens the field.'],
    Resonator: ['Modal structure', 'Frequency and decay shape the resonant bands.']
  };
  const OTHER_CAPTION = 'A visual study of the selected controls.';
  const SECTION_PAIRS = {
    Tone: ['Pitch', 'Pitch rise'], Texture: ['Grain size', 'Density'], Vedazar: ['Speed', 'Range'], Master: ['BODY', 'PRESENCE'],
    Perform: ['Tension', 'Weight'], Motion: ['LFO 1 rate', 'LFO 2 rate'], Vary: ['Variation amount']
  };
  const SYNTH_PAIRS = { Oscillators: ['OSC B MIX', 'OSC B TUNE'], 'Filter & texture': ['FILTER CEILING', 'RESONANCE'], Movement: ['VOICE DRIFT', 'VIBRATO'] };
  const WAVES = ['Sine', 'Triangle', 'Saw', 'Pulse', 'Bowed', 'Reed', 'Prism'];
  const LFO_WAVES = ['Sine', 'Triangle', 'Rise', 'Fall'];
  const ROUTE_SOURCES = ['Master curve', 'Layer curve', 'LFO 1', 'LFO 2', 'Steps', 'Smooth random'];
  const ROUTE_DESTINATIONS = ['Pitch', 'Pan', 'Brightness', 'Filter', 'Ember', 'Drive', 'Chorus', 'Phaser', 'Echo', 'Space', 'Room size', 'Decay'];
  const MACROS = ['Tension', 'Weight', 'Air', 'Movement', 'Space', 'Edge'];
  const DRAG_PIXELS = 300;
  const FRAME_MS = 32;
  const MAX_RATIO = 1.5;

  const attached = new Map(); // canvas -> { figure, tab, effect, kind, pair, model }
  let previewTime = null;
  let frameHandle = null;
  let lastFrame = -Infinity;
  const loadedAt = performance.now();

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const finite = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const effects = () => (isObject(window.EffectWindows) ? window.EffectWindows : null);
  const pageState = () => window.PortalNative.state;
  const workspace = () => (pageState().workspace === 'Ridezir Ade' ? 1 : 0);
  const selectedLayer = () => pageState().layers[pageState().selected] || null;

  function studyKind(tab, effect, layer) {
    if (tab === 'Tone' && workspace() === 1) return 'Vedazar';
    if (tab === 'Effects') return effect || 'Ember';
    if (tab === 'Texture' && layer && workspace() === 0 && Number(layer.engine) === 5) return 'Synth';
    return tab;
  }

  function pairFor(kind, group) {
    if (kind === 'Synth') return SYNTH_PAIRS[group] || [];
    const fx = effects();
    if (fx && fx.interactions[kind]) return fx.interactions[kind];
    return SECTION_PAIRS[kind] || [];
  }

  function axesText(pair) {
    const [first, second] = pair.map((label) => label.toLowerCase());
    if (first && second) return `↔ ${first}   ↕ ${second}`;
    if (first) return `↔ ${first}`;
    return 'Response study';
  }

  // The page's range control with this label (without case), when it is
  // shown and can be edited.
  function pairControl(figure, label) {
    const root = figure.closest('.inspector-page') || document;
    const wanted = label.toLowerCase();
    const candidates = [...root.querySelectorAll('.param-control')].filter((node) => node.querySelector('input[type="range"]'));
    const named = (node) => (node.querySelector('label') || {}).textContent || '';
    const exact = candidates.find((node) => named(node).trim().toLowerCase() === wanted);
    // "Width" on the Pulse page reads "Pulse Width" or "Gate Width".
    const suffix = exact || candidates.find((node) => named(node).trim().toLowerCase().endsWith(` ${wanted}`));
    const input = suffix ? suffix.querySelector('input[type="range"]') : null;
    if (!input || input.disabled || input.getClientRects().length === 0) return null;
    return input;
  }

  function pairControls(entry) {
    return entry.pair.map((label) => pairControl(entry.figure, label));
  }

  // ---- interaction ------------------------------------------------------------------

  const bounds = (input) => {
    const min = finite(input.min, 0);
    const max = finite(input.max, 100);
    return { min, max, range: max - min };
  };

  // Only a value that moved is sent, so a purely horizontal drag leaves the
  // vertical control alone.
  function setControl(input, value) {
    const { min, max } = bounds(input);
    const before = input.value;
    input.value = String(clamp(value, min, max));
    if (input.value !== before) input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  const gesture = (input, name) => input && input.dispatchEvent(new CustomEvent(name, { bubbles: false }));

  function bindCanvas(canvas) {
    if (canvas.dataset.studyBound === 'true') return;
    canvas.dataset.studyBound = 'true';
    let drag = null;
    canvas.addEventListener('pointerdown', (event) => {
      const entry = attached.get(canvas);
      if (!entry) return;
      const controls = pairControls(entry);
      if (!controls.some(Boolean)) return;
      drag = { x: event.clientX, y: event.clientY, controls, start: controls.map((input) => (input ? Number(input.value) : 0)) };
      for (const input of controls) gesture(input, 'nativeGestureBegin');
      if (canvas.setPointerCapture) { try { canvas.setPointerCapture(event.pointerId); } catch (error) { /* synthetic pointers */ } }
      event.preventDefault();
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!drag) return;
      const [first, second] = drag.controls;
      if (first) setControl(first, drag.start[0] + ((event.clientX - drag.x) * bounds(first).range) / DRAG_PIXELS);
      if (second) setControl(second, drag.start[1] + ((drag.y - event.clientY) * bounds(second).range) / DRAG_PIXELS);
    });
    const release = () => {
      if (!drag) return;
      for (const input of drag.controls) gesture(input, 'nativeGestureEnd');
      drag = null;
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener('lostpointercapture', release);
    canvas.addEventListener('keydown', (event) => {
      const entry = attached.get(canvas);
      if (!entry) return;
      const [first, second] = pairControls(entry);
      let input = null;
      let sign = 0;
      if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') { input = first; sign = event.key === 'ArrowRight' ? 1 : -1; }
      else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') { input = second || first; sign = event.key === 'ArrowUp' ? 1 : -1; }
      if (!input) return;
      event.preventDefault();
      const step = Number(input.step) > 0 ? Number(input.step) : 1;
      gesture(input, 'nativeGestureBegin');
      setControl(input, Number(input.value) + sign * step);
      gesture(input, 'nativeGestureEnd');
    });
  }

  // ---- attaching ---------------------------------------------------------------------

  function attach(figure, tab, effect) {
    const canvas = figure && figure.querySelector('canvas');
    if (!canvas) return;
    const kind = studyKind(tab, effect, selectedLayer());
    const [title, description] = CAPTIONS[kind] || [kind, OTHER_CAPTION];
    const titleNode = figure.querySelector('.study-title');
    const descriptionNode = figure.querySelector('.study-description');
    if (titleNode) titleNode.textContent = title;
    if (descriptionNode) descriptionNode.textContent = description;
    const pair = pairFor(kind, figure.dataset.group || '');
    const axes = figure.querySelector('.study-axes');
    if (axes) axes.textContent = axesText(pair);
    const [first, second] = pair.map((label) => label.toLowerCase());
    let label = `${kind} response study. `;
    if (first) label += `Horizontal arrows: ${first}. `;
    if (first) label += `Vertical arrows: ${second || first}.`;
    canvas.setAttribute('aria-label', label.trim());
    figure.dataset.kind = kind;
    const entry = { figure, canvas, tab, effect, kind, pair, model: null };
    entry.model = modelFor(entry);
    for (const [other, old] of attached) if (!other.isConnected || old.figure === figure) attached.delete(other);
    attached.set(canvas, entry);
    bindCanvas(canvas);
    startLoop();
  }

  // ---- the scene a study reads -----------------------------------------------------------

  function sceneFor(entry) {
    const st = pageState();
    const layer = selectedLayer();
    const ws = workspace();
    const number = layer ? layer.nativeIndex + 1 : 1;
    const wsPrefix = ws === 1 ? 's.' : '';
    const value = (id, fallback = 0) => finite(window.displayedNativeValue(id, fallback), fallback);
    const curves = isObject(st.curves) ? st.curves : {};
    const linked = isObject(st.curveLinked) ? st.curveLinked : {};
    const lane = (name) => {
      if (!layer) return null;
      const own = isObject(curves[String(layer.nativeIndex)]) ? curves[String(layer.nativeIndex)] : {};
      const points = own[name];
      const isLinked = isObject(linked[String(layer.nativeIndex)]) && linked[String(layer.nativeIndex)][name];
      if ((!Array.isArray(points) || points.length === 0) && isLinked) return own.Evolution || st.curve || [];
      return points || [];
    };
    return { kind: entry.kind, group: entry.figure.dataset.group || '', workspace: ws, layer, wsPrefix,
      prefix: layer ? `${ws === 1 ? 's' : 'z'}${number}.` : '', sectionPrefix: `${wsPrefix}layer${number}.`,
      tempo: finite(st.tempo, 120), length: finite(st.duration, 8), value, lane, spec: (id) => (st.nativeParamMetadata || []).find((s) => s.id === id) };
  }

  function modelFor(entry) {
    const scene = sceneFor(entry);
    const fx = effects();
    if (fx && fx.supports(entry.kind)) { const m = fx.model(scene); m.length = scene.length; return m; }
    return sectionModel(scene);
  }

  // ---- section models -----------------------------------------------------------------------

  // Values of the layer with the workspace's where the layer follows it.
  function linkedValue(scene, field, workspaceField = field) {
    if (scene.value(`${scene.prefix}${field}Link`) >= 0.5) return scene.value(scene.wsPrefix + workspaceField);
    return scene.value(scene.prefix + field);
  }

  const toPercent = (v) => v * 100;

  function enumLabel(scene, id, fallback) {
    const spec = scene.spec(id);
    const value = scene.value(id, 0);
    const list = spec && (spec.enumValues || spec.choices);
    if (!Array.isArray(list)) return fallback;
    const found = list.find((entry, index) => Math.abs((isObject(entry) ? Number(entry.value) : index) - value) < 0.000001);
    return found === undefined ? fallback : String(isObject(found) ? found.label ?? found.name : found);
  }

  function sectionModel(scene) {
    const p = scene.prefix;
    const v = (field, fallback = 0) => scene.value(p + field, fallback);
    const w = (field, fallback = 0) => scene.value(scene.wsPrefix + field, fallback);
    const layer = scene.layer;
    switch (scene.kind) {
      case 'Tone': {
        const engine = layer ? Number(layer.engine) : 0;
        const root = engine === 5 ? v('synth.frequency', 55) : engine === 3 ? v('subFrequency', 55) : 55;
        return { kind: 'Tone', root, pitch: v('tune'), octave: v('octave'), rise: linkedValue(scene, 'rise', 'pitch') };
      }
      case 'Texture':
        return { kind: 'Texture', grain: linkedValue(scene, 'grain'), density: toPercent(linkedValue(scene, 'density')),
          brightness: toPercent(linkedValue(scene, 'brightness')), atmosphere: toPercent(linkedValue(scene, 'texture')), motion: toPercent(linkedValue(scene, 'motion')) };
      case 'Vedazar':
        return { kind: 'Vedazar', centre: v('tone.centre', 440), rising: v('tone.direction', 1) >= 0, speed: v('tone.speed', 8), range: v('tone.range', 7),
          harmonics: toPercent(v('tone.harmonics')) };
      case 'Synth': {
        const synth = layer && isObject(layer.synth) ? layer.synth : {};
        return { kind: 'Synth', group: scene.group || 'Oscillators', root: v('synth.frequency', 110), voices: finite(synth.voices, 1),
          waveA: WAVES[clamp(finite(synth.waveA), 0, 6)], waveB: WAVES[clamp(finite(synth.waveB), 0, 6)], mix: v('synth.blend'), tuneB: v('synth.tuneB'),
          detune: v('synth.detune'), spread: v('synth.spread'), cutoff: v('synth.cutoff', 20000), resonance: v('synth.resonance'), sweep: v('synth.sweep'),
          fm: v('synth.fm'), noise: v('synth.noise'), drift: v('synth.drift'), vibrato: v('synth.vibrato'), vibratoRate: v('synth.vibratoRate', 5),
          pwm: v('synth.pwm'), motionBuild: v('synth.motionBuild') };
      }
      case 'Master': {
        const threshold = w('finish.threshold');
        const ratio = Math.max(1, w('finish.ratio', 1));
        const mix = w('finish.mix');
        return { kind: 'Master', on: w('finish.on') >= 0.5, ceiling: w('finish.ceiling'), makeup: w('finish.makeup'), body: w('finish.body'),
          presence: w('finish.presence'), air: w('finish.air'), lowcut: w('finish.lowcut'), attack: w('finish.attack'), release: w('finish.release'),
          reduction: Math.max(0, (-6 - threshold) * (1 - 1 / ratio)) * mix };
      }
      case 'Perform': {
        const macros = MACROS.map((name, i) => w(`performance.macro${i + 1}`));
        return { kind: 'Perform', macros, on: w('performance.on') >= 0.5, group: layerGroup(layer), mode: enumLabel(scene, `${scene.wsPrefix}performance.mode`, 'Gate'),
          wheel: enumLabel(scene, `${scene.wsPrefix}performance.wheel`, 'Unassigned'), touch: enumLabel(scene, `${scene.wsPrefix}performance.pressure`, 'Unassigned') };
      }
      case 'Motion': {
        const tempo = scene.tempo > 0 ? scene.tempo : 120;
        const lfo = (n) => {
          const sync = w(`matrix.lfo${n}.sync`) >= 0.5;
          const beats = Math.max(0.0625, w(`matrix.lfo${n}.beats`, 1));
          return { wave: LFO_WAVES[clamp(Math.round(w(`matrix.lfo${n}.wave`)), 0, 3)], rate: sync ? tempo / 60 / beats : w(`matrix.lfo${n}.hz`, 1) };
        };
        const routes = [];
        for (let n = 1; n <= 16; ++n) {
          routes.push({ on: w(`matrix.route${n}.on`) >= 0.5, depth: w(`matrix.route${n}.depth`),
            source: ROUTE_SOURCES[clamp(Math.round(w(`matrix.route${n}.source`)), 0, 5)], destination: ROUTE_DESTINATIONS[clamp(Math.round(w(`matrix.route${n}.destination`)), 0, 11)] });
        }
        return { kind: 'Motion', on: w('matrix.on') >= 0.5, lfo1: lfo(1), lfo2: lfo(2), routes, active: routes.filter((r) => r.on && r.depth !== 0).length };
      }
      case 'Vary': {
        const feature = variationFeature();
        const locks = {};
        for (const axis of ['Tone', 'Effects', 'Movement', 'Balance']) {
          const key = axis.toLowerCase();
          const shown = switchState(axis);
          locks[axis] = shown === null ? !(feature && feature[key]) : !shown;
        }
        return { kind: 'Vary', amount: toPercent(finite(feature && feature.amount)), locks };
      }
      default:
        return { kind: scene.kind };
    }
  }

  function workspaceFeature() {
    const features = pageState().features;
    if (!isObject(features) || !Array.isArray(features.workspaces)) return null;
    return features.workspaces.find((item) => isObject(item) && Number(item.workspace) === workspace()) || null;
  }

  // The named performance group the selected layer belongs to.
  function layerGroup(layer) {
    const feature = workspaceFeature();
    const performance = feature && isObject(feature.performance) ? feature.performance : null;
    if (!layer || !performance || !Array.isArray(performance.membership)) return 'No group';
    const index = performance.membership[layer.nativeIndex];
    const group = Array.isArray(performance.groups) ? performance.groups.find((g) => isObject(g) && g.index === index) : null;
    return group ? String(group.name) : 'No group';
  }

  function variationFeature() {
    const entry = workspaceFeature();
    return entry && isObject(entry.variation) ? entry.variation : null;
  }

  // A switch of the page by its label: true when on, null when absent.
  function switchState(label) {
    const page = document.querySelector('#editorContent .inspector-page');
    if (!page) return null;
    for (const control of page.querySelectorAll('[aria-pressed], input[type="checkbox"]')) {
      const text = (control.closest('label') || control).textContent.trim();
      if (text.toLowerCase() === label.toLowerCase() || (control.getAttribute('aria-label') || '').toLowerCase() === label.toLowerCase()) {
        return control.type === 'checkbox' ? control.checked : control.getAttribute('aria-pressed') === 'true';
      }
    }
    return null;
  }

  // ---- section drawings -----------------------------------------------------------------------

  function text(ctx, value, x, y, { align = 'left', color, size = 11, weight = '' } = {}) {
    ctx.font = `${weight} ${size}px Manrope, system-ui, sans-serif`.trim();
    ctx.fillStyle = color;
    ctx.textAlign = align;
    ctx.fillText(value, x, y);
    ctx.textAlign = 'left';
  }

  function line(ctx, points, color, width = 1.5) {
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.beginPath();
    points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.stroke();
  }

  const logX = (hz, box, lo = 20, hi = 20000) => box.x + ((Math.log10(clamp(hz, lo, hi)) - Math.log10(lo)) / (Math.log10(hi) - Math.log10(lo))) * box.w;
  const signed = (n, digits = 1) => `${n >= 0 ? '+' : ''}${n.toFixed(digits)}`;

  const SECTIONS = {
    Tone(ctx, box, m, time, c) {
      text(ctx, 'HARMONIC LADDER', box.x, box.y - 18, { color: c.text, weight: '600' });
      const base = m.root * 2 ** ((m.pitch + 12 * m.octave) / 12);
      for (const mark of [1, 2, 4, 8]) {
        const x = logX(base * mark, box);
        line(ctx, [[x, box.y], [x, box.y + box.h * 0.7]], c.grid, 1);
        text(ctx, `${mark}×`, x, box.y + box.h * 0.7 + 12, { align: 'center', color: c.muted, size: 10 });
      }
      for (let n = 1; n <= 14; ++n) {
        const x = logX(base * n, box);
        const height = (box.h * 0.6) / n ** 0.55;
        ctx.fillStyle = n % 2 ? c.accent : c.secondary;
        ctx.fillRect(x - 1.5, box.y + box.h * 0.7 - height, 3, height);
      }
      const y = (st) => box.y + box.h - 6 - ((st + 36) / 72) * (box.h * 0.22);
      line(ctx, [[box.x, y(m.pitch)], [box.x + box.w, y(m.pitch + m.rise)]], c.accent, 2);
      return [`Pitch ${m.pitch.toFixed(1)} st`, `${signed(m.rise)} st rise`];
    },
    Texture(ctx, box, m, time, c) {
      text(ctx, `GRAIN SCHEDULER · ${Math.round(m.grain)} ms · ${m.density.toFixed(0)}%`, box.x, box.y - 18, { color: c.text, weight: '600' });
      const count = Math.round(4 + 16 * (m.density / 100));
      const laneH = box.h / 3;
      for (let lane = 0; lane < 3; ++lane) {
        for (let i = 0; i < count; ++i) {
          const seed = Math.sin((i + 1) * 12.9898 + lane * 78.233) * 43758.5453;
          const jitter = seed - Math.floor(seed);
          const x = box.x + ((i + jitter * 0.8 + time * 0.3) % count) / count * box.w;
          const width = clamp(m.grain / 300, 0.03, 1) * (box.w / count) * 2.2;
          ctx.globalAlpha = 0.35 + 0.6 * (m.brightness / 100) * (0.5 + 0.5 * jitter);
          ctx.fillStyle = lane === 1 ? c.secondary : c.accent;
          const top = box.y + lane * laneH + laneH * (0.25 - 0.15 * (m.atmosphere / 100));
          ctx.fillRect(x, top, width, laneH * (0.5 + 0.3 * (m.atmosphere / 100)));
        }
      }
      ctx.globalAlpha = 1;
      return ['0 ms', 'Illustrated event window'];
    },
    Vedazar(ctx, box, m, time, c) {
      text(ctx, `OCTAVE GLIDE · ${Math.round(m.centre)} Hz`, box.x, box.y - 18, { color: c.text, weight: '600' });
      text(ctx, `${m.rising ? '↑ Rise' : '↓ Fall'} · ${m.speed.toFixed(1)} s / oct`, box.x + box.w, box.y - 18, { align: 'right', color: c.muted });
      const plotW = box.w * 0.82;
      const ribbons = Math.max(1, Math.round(m.range));
      const shift = ((time / Math.max(0.5, m.speed)) % 1) * (m.rising ? 1 : -1);
      for (let r = 0; r < ribbons; ++r) {
        // A ribbon that leaves the window re-enters at the other end.
        let pts = [];
        let last = null;
        ctx.globalAlpha = 0.25 + 0.75 * Math.sin(Math.PI * (r + 0.5) / ribbons);
        for (let i = 0; i <= 60; ++i) {
          const t = i / 60;
          const octave = (((r + shift + (m.rising ? t : -t)) % ribbons) + ribbons) % ribbons;
          if (last !== null && Math.abs(octave - last) > ribbons / 2) { line(ctx, pts, r % 2 ? c.secondary : c.accent, 1.6); pts = []; }
          last = octave;
          pts.push([box.x + t * plotW, box.y + box.h - (octave / ribbons) * box.h]);
        }
        line(ctx, pts, r % 2 ? c.secondary : c.accent, 1.6);
      }
      ctx.globalAlpha = 1;
      const windowX = box.x + plotW + 10;
      const pts = [];
      for (let i = 0; i <= 40; ++i) { const t = i / 40; pts.push([windowX + Math.sin(Math.PI * t) * (box.w - plotW - 14), box.y + box.h - t * box.h]); }
      line(ctx, pts, c.muted, 1.2);
      return [`${m.range.toFixed(1)} octaves`, 'Level window'];
    },
    Synth(ctx, box, m, time, c) {
      if (m.group === 'Filter & texture') {
        text(ctx, `FILTER + HARMONIC COLOUR · ${Math.round(m.cutoff)} Hz`, box.x, box.y - 18, { color: c.text, weight: '600' });
        const pts = [];
        for (let i = 0; i <= 120; ++i) {
          const hz = 80 * 250 ** (i / 120);
          const ratio = hz / Math.max(80, m.cutoff);
          const peak = 1 + m.resonance * 3 * Math.exp(-((Math.log2(ratio)) ** 2) * 8);
          const gain = peak / Math.sqrt(1 + ratio ** 4);
          pts.push([logX(hz, box, 80, 20000), box.y + box.h - clamp(gain / 2.5, 0, 1) * box.h * 0.9]);
        }
        line(ctx, pts, c.accent, 2);
        const sweepX = logX(Math.min(20000, m.cutoff * 2 ** m.sweep), box, 80, 20000);
        line(ctx, [[logX(m.cutoff, box, 80, 20000), box.y + 6], [sweepX, box.y + 6]], c.secondary, 3);
        text(ctx, `${signed(m.sweep, 2)} oct sweep`, box.x + box.w / 2, box.y + 20, { align: 'center', color: c.muted, size: 10 });
        return ['80 Hz', '20 kHz'];
      }
      if (m.group === 'Movement') {
        text(ctx, 'THREE MOTION COMPONENTS', box.x, box.y - 18, { color: c.text, weight: '600' });
        const rows = [['Drift', m.drift / 30, 0.3], ['Vibrato', m.vibrato / 100, m.vibratoRate], ['Pulse', m.pwm / 0.4, 1.2]];
        rows.forEach(([name, depth, rate], row) => {
          const mid = box.y + (row + 0.5) * (box.h / 3);
          const pts = [];
          for (let i = 0; i <= 120; ++i) {
            const t = i / 120;
            const build = 1 - m.motionBuild + m.motionBuild * t;
            pts.push([box.x + t * box.w, mid - Math.sin(t * Math.PI * 2 * (2 + rate * 2) + time * 2) * depth * build * (box.h / 8)]);
          }
          line(ctx, pts, row === 1 ? c.secondary : c.accent, 1.6);
          text(ctx, name, box.x, mid - box.h / 8 - 2, { color: c.muted, size: 10 });
        });
        return ['Start', `Motion build ${Math.round(m.motionBuild * 100)}%`];
      }
      text(ctx, `TWO SOURCES → ONE VOICE · ${Math.round(m.root)} Hz · ${m.voices} voices`, box.x, box.y - 18, { color: c.text, weight: '600' });
      const wave = (name, t) => {
        const ph = t - Math.floor(t);
        switch (name) {
          case 'Triangle': return 1 - 4 * Math.abs(ph - 0.5);
          case 'Saw': return 2 * ph - 1;
          case 'Pulse': return ph < 0.5 ? 1 : -1;
          case 'Bowed': return Math.sin(2 * Math.PI * ph) * 0.7 + (2 * ph - 1) * 0.3;
          case 'Reed': return Math.tanh(3 * Math.sin(2 * Math.PI * ph));
          case 'Prism': return (Math.sin(2 * Math.PI * ph) + Math.sin(6 * Math.PI * ph) / 3 + Math.sin(10 * Math.PI * ph) / 5) * 0.8;
          default: return Math.sin(2 * Math.PI * ph);
        }
      };
      const rowH = box.h / 3;
      const bRatio = 2 ** (m.tuneB / 12);
      const rows = [[m.waveA, 1, c.accent, `A · ${m.waveA}`], [m.waveB, bRatio, c.secondary, `B · ${m.waveB}`]];
      rows.forEach(([name, ratio, color, label], row) => {
        const mid = box.y + (row + 0.5) * rowH;
        const pts = [];
        for (let i = 0; i <= 120; ++i) { const t = i / 120; pts.push([box.x + t * box.w, mid - wave(name, t * 3 * ratio + time * 0.2) * rowH * 0.3]); }
        line(ctx, pts, color, 1.5);
        text(ctx, label, box.x, mid - rowH * 0.35, { color: c.muted, size: 10 });
      });
      const mid = box.y + 2.5 * rowH;
      for (let voice = 0; voice < Math.max(1, m.voices); ++voice) {
        const offset = (voice - (m.voices - 1) / 2) * m.spread * 0.08;
        const pts = [];
        for (let i = 0; i <= 120; ++i) {
          const t = i / 120;
          const y = (1 - m.mix) * wave(m.waveA, t * 3 * (1 + offset) + time * 0.2) + m.mix * wave(m.waveB, t * 3 * bRatio * (1 + offset) + time * 0.2);
          pts.push([box.x + t * box.w, mid - y * rowH * 0.3]);
        }
        ctx.globalAlpha = 0.35 + 0.65 / Math.max(1, m.voices);
        line(ctx, pts, c.text, 1);
      }
      ctx.globalAlpha = 1;
      return [`Mix ${Math.round(m.mix * 100)}% B`, `Unison spread ${Math.round(m.spread * 100)}%`];
    },
    Master(ctx, box, m, time, c) {
      text(ctx, 'EQ RESPONSE STUDY', box.x, box.y - 18, { color: c.text, weight: '600' });
      text(ctx, m.on ? `Limit ${m.ceiling.toFixed(1)} dB · gain ${m.makeup.toFixed(1)} dB` : 'Finishing bypassed', box.x + box.w, box.y - 18, { align: 'right', color: c.muted });
      const plotH = box.h * 0.68;
      const zero = box.y + plotH / 2;
      const dbY = (db) => zero - (db / 9) * (plotH / 2);
      const pts = [];
      for (let i = 0; i <= 140; ++i) {
        const t = i / 140;
        const hz = 20 * 1000 ** t;
        let db = m.body * Math.exp(-(((t - 0.32) / 0.1) ** 2)) + m.presence * Math.exp(-(((t - 0.69) / 0.08) ** 2)) + m.air / (1 + Math.exp(-(t - 0.8) * 30));
        if (m.lowcut > 0) db -= 12 * Math.max(0, Math.log2(m.lowcut / hz));
        pts.push([box.x + t * box.w, dbY(clamp(db, -12, 12))]);
      }
      line(ctx, [[box.x, zero], [box.x + box.w, zero]], c.grid, 1);
      line(ctx, pts, c.accent, 2);
      [['20', 0], ['200', 1 / 3], ['2k', 2 / 3], ['20k Hz', 1]].forEach(([label, t]) => text(ctx, label, box.x + t * box.w, box.y + plotH + 12, { align: t === 1 ? 'right' : t === 0 ? 'left' : 'center', color: c.muted, size: 10 }));
      text(ctx, '+9 dB', box.x, box.y + 10, { color: c.muted, size: 10 });
      text(ctx, '0', box.x, zero - 3, { color: c.muted, size: 10 });
      text(ctx, 'Body', box.x + 0.32 * box.w, dbY(m.body) - 6, { align: 'center', color: c.text, size: 10 });
      text(ctx, 'Presence', box.x + 0.69 * box.w, dbY(m.presence) - 6, { align: 'center', color: c.text, size: 10 });
      const barY = box.y + plotH + 22;
      ctx.fillStyle = c.grid;
      ctx.fillRect(box.x, barY, box.w, 6);
      ctx.fillStyle = c.secondary;
      ctx.fillRect(box.x, barY, clamp(m.reduction / 24, 0, 1) * box.w, 6);
      return [`−6 dB in → ${m.reduction.toFixed(1)} dB GR`, `${Math.round(m.attack)}/${Math.round(m.release)} ms`];
    },
    Perform(ctx, box, m, time, c) {
      text(ctx, `SIX PERFORMANCE MACROS · ${m.group} · ${m.mode}`, box.x, box.y - 18, { color: c.text, weight: '600' });
      const cx = box.x + box.w / 2;
      const cy = box.y + box.h / 2;
      const r = Math.min(box.w, box.h) * 0.36;
      const corner = (i, scale) => [cx + Math.cos(-Math.PI / 2 + (i * Math.PI) / 3) * r * scale, cy + Math.sin(-Math.PI / 2 + (i * Math.PI) / 3) * r * scale];
      for (const ring of [0.33, 0.66, 1]) line(ctx, [...MACROS.map((_, i) => corner(i, ring)), corner(0, ring)], c.grid, 1);
      const shape = m.macros.map((value, i) => corner(i, clamp(value, 0, 1)));
      ctx.fillStyle = c.accent;
      ctx.globalAlpha = 0.25;
      ctx.beginPath();
      shape.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.closePath();
      ctx.fill();
      ctx.globalAlpha = 1;
      line(ctx, [...shape, shape[0]], c.accent, 2);
      MACROS.forEach((name, i) => { const [x, y] = corner(i, 1.18); text(ctx, name, x, y + 4, { align: 'center', color: c.muted, size: 10 }); });
      return [`Wheel: ${m.wheel}`, `Touch: ${m.touch}`];
    },
    Motion(ctx, box, m, time, c) {
      text(ctx, m.on ? `MODULATION SOURCES · ${m.active} active routes` : 'MODULATION SOURCES · Motion bypassed', box.x, box.y - 18, { color: c.text, weight: '600' });
      const shape = (wave, ph) => {
        const t = ph - Math.floor(ph);
        if (wave === 'Triangle') return 1 - 4 * Math.abs(t - 0.5);
        if (wave === 'Rise') return 2 * t - 1;
        if (wave === 'Fall') return 1 - 2 * t;
        return Math.sin(2 * Math.PI * t);
      };
      const lfoH = box.h * 0.22;
      [[m.lfo1, c.accent, 'LFO 1'], [m.lfo2, c.secondary, 'LFO 2']].forEach(([lfo, color, name], row) => {
        const mid = box.y + lfoH * (row + 0.5);
        const pts = [];
        for (let i = 0; i <= 100; ++i) { const t = i / 100; pts.push([box.x + t * box.w, mid - shape(lfo.wave, t * 2 + time * lfo.rate) * lfoH * 0.35]); }
        line(ctx, pts, color, 1.5);
        text(ctx, `${name} · ${lfo.wave} · ${lfo.rate.toFixed(2)} Hz`, box.x, mid - lfoH * 0.38, { color: c.muted, size: 10 });
      });
      const barTop = box.y + lfoH * 2 + 8;
      const barH = box.h - lfoH * 2 - 8;
      const mid = barTop + barH / 2;
      const slot = box.w / 16;
      line(ctx, [[box.x, mid], [box.x + box.w, mid]], c.grid, 1);
      m.routes.forEach((route, i) => {
        const height = route.depth * barH * 0.45;
        ctx.fillStyle = route.on ? (route.depth >= 0 ? c.accent : c.secondary) : c.grid;
        ctx.fillRect(box.x + i * slot + 2, Math.min(mid, mid - height), slot - 4, Math.abs(height) || 1);
      });
      return ['1', '16 · SIGNED ROUTE DEPTH'];
    },
    Vary(ctx, box, m, time, c) {
      text(ctx, `CONSTRAINED VARIATION · ${Math.round(m.amount)}% · selected layers`, box.x, box.y - 18, { color: c.text, weight: '600' });
      const axes = Object.keys(m.locks);
      const cx = box.x + box.w / 2;
      const cy = box.y + box.h / 2;
      const r = Math.min(box.w, box.h) * 0.34;
      const corner = (i, scale) => [cx + Math.cos(-Math.PI / 2 + (i * Math.PI) / 2) * r * scale, cy + Math.sin(-Math.PI / 2 + (i * Math.PI) / 2) * r * scale];
      const spread = (m.amount / 100) * 0.65;
      for (let k = 0; k < 5; ++k) {
        const pts = axes.map((axis, i) => {
          const seed = Math.sin((k + 1) * 91.7 + i * 17.3) * 1000;
          const offset = m.locks[axis] ? 0 : ((seed - Math.floor(seed)) * 2 - 1) * spread;
          return corner(i, clamp(0.6 + offset, 0.05, 1.2));
        });
        ctx.globalAlpha = 0.5;
        line(ctx, [...pts, pts[0]], k % 2 ? c.secondary : c.accent, 1.2);
      }
      ctx.globalAlpha = 1;
      const current = axes.map((_, i) => corner(i, 0.6));
      line(ctx, [...current, current[0]], c.text, 2);
      axes.forEach((axis, i) => {
        const [x, y] = corner(i, 1.25);
        text(ctx, `${axis} · ${m.locks[axis] ? 'LOCK' : 'OPEN'}`, x, y + 4, { align: 'center', color: m.locks[axis] ? c.muted : c.text, size: 10 });
      });
      return ['Current → five possible contours', ''];
    }
  };

  function drawSection(ctx, width, height, m, time, colors) {
    const box = { x: 16, y: 42, w: width - 32, h: height - 72 };
    const fn = SECTIONS[m.kind];
    if (!fn) {
      text(ctx, m.kind.toUpperCase(), width / 2, height / 2, { align: 'center', color: colors.muted, size: 13, weight: '600' });
      return m;
    }
    const [left, right] = fn(ctx, box, m, time, colors);
    if (left) text(ctx, left, 12, height - 10, { color: colors.muted, size: 10 });
    if (right) text(ctx, right, width - 12, height - 10, { align: 'right', color: colors.muted, size: 10 });
    m.captions = [left, right];
    return m;
  }

  // ---- the drawing loop --------------------------------------------------------------------------

  const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  function studyTime() {
    if (previewTime !== null) return previewTime;
    if (reducedMotion()) return 0;
    return (performance.now() - loadedAt) / 1000;
  }

  function onScreen(canvas) {
    const rect = canvas.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0 && rect.bottom > 0 && rect.top < window.innerHeight && rect.right > 0 && rect.left < window.innerWidth;
  }

  function drawEntry(entry, time) {
    const canvas = entry.canvas;
    const rect = canvas.getBoundingClientRect();
    const ratio = Math.min(MAX_RATIO, window.devicePixelRatio || 1);
    const width = Math.max(1, Math.round(rect.width * ratio));
    const height = Math.max(1, Math.round(rect.height * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const style = getComputedStyle(canvas);
    const read = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
    const colors = { accent: read('--accent', '#e8a478'), secondary: read('--signal-secondary', '#85bed0'), grid: read('--plot-grid', 'rgba(150,168,190,.10)'),
      muted: read('--muted', '#8b97a8'), text: read('--text', '#e6ebf2') };
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, rect.width, rect.height);
    ctx.strokeStyle = colors.grid;
    ctx.lineWidth = 1;
    for (let i = 1; i < 6; ++i) {
      ctx.beginPath(); ctx.moveTo((rect.width * i) / 6, 0); ctx.lineTo((rect.width * i) / 6, rect.height); ctx.stroke();
      ctx.beginPath(); ctx.moveTo(0, (rect.height * i) / 6); ctx.lineTo(rect.width, (rect.height * i) / 6); ctx.stroke();
    }
    const fx = effects();
    if (fx && fx.supports(entry.kind)) {
      const scene = sceneFor(entry);
      scene.model = modelFor(entry);
      scene.secondary = colors.secondary;
      scene.text = colors.text;
      entry.model = fx.draw(scene, ctx, rect.width, rect.height, time, colors.accent, colors.muted);
    } else {
      entry.model = drawSection(ctx, rect.width, rect.height, modelFor(entry), time, colors);
    }
    entry.canvas.classList.toggle('study-locked', !pairControls(entry).some(Boolean));
  }

  function drawAll() {
    const time = studyTime();
    for (const [canvas, entry] of [...attached]) {
      if (!canvas.isConnected) { attached.delete(canvas); continue; }
      if (!onScreen(canvas)) continue;
      drawEntry(entry, time);
    }
  }

  function tick(now) {
    frameHandle = null;
    if (attached.size === 0) return;
    frameHandle = requestAnimationFrame(tick);
    if (document.hidden || now - lastFrame < FRAME_MS) return;
    lastFrame = now;
    drawAll();
  }

  function startLoop() {
    if (frameHandle === null) frameHandle = requestAnimationFrame(tick);
  }

  function setPreviewTime(seconds) {
    previewTime = seconds === null || seconds === undefined || !Number.isFinite(Number(seconds)) ? null : Number(seconds);
  }

  function inspect() {
    return [...attached.values()].filter((entry) => entry.canvas.isConnected).map((entry) => ({ kind: entry.kind, model: entry.model }));
  }

  window.SectionArt = { attach, setPreviewTime, inspect, captions: CAPTIONS };
})();
