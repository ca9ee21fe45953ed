// The sound field on #liveField: one WebGL fragment shader draws the current
// sound from native data (the telemetry's PCM scope, waveform and voices; the
// state's layers, curves and effect amounts). It never makes sound: dragging
// cues playback, the ring sculpts Texture, and in Ridezir Ade a drag sets the
// glide speed. Also the Vedazar octave readout and the Character dial art.
'use strict';

(function () {
  const DRAW_INTERVAL_MS = 1000 / 30 - 0.5;
  const RATIO_CAP = 1.75;
  const RATIO_CAP_LOW = 1.25;
  const LOW_FRAME_RATE = 28;
  const SAMPLES = 512;
  const STREAMS = 8;
  const RING = { x: 0.5, y: 0.52, radius: 0.205, reach: 0.085 };
  const UNAVAILABLE = 'Sound-field graphics unavailable. Native sound and controls remain available.';
  const PAUSED = 'Graphics paused. Reload the preview to restore the sound field.';
  const MORPH_REFUSED = 'Recall a scene before editing a morph-owned sound';

  const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
  const finite = (v, fallback = 0) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const pageState = () => (window.PortalNative ? window.PortalNative.state : {});
  const telemetry = () => window.NativeTelemetry || {};
  const ridezir = () => pageState().workspace === 'Ridezir Ade';
  const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  const idleMotion = () => pageState().motion !== false && !reducedMotion();
  const setText = (element, text) => { if (element && element.textContent !== text) element.textContent = text; };

  // ---- state ---------------------------------------------------------------

  const field = {
    canvas: null, gl: null, program: null, uniforms: {}, signalTexture: null, curveTexture: null,
    renderer: 'none', error: '', lost: false, cap: RATIO_CAP,
    frames: 0, frameRate: 0, windowStart: -1, windowFrames: 0, lastDraw: -Infinity, lastNow: -1,
    level: 0, bass: 0, high: 0, envelope: new Float32Array(SAMPLES), time: 0,
    model: null, modelState: null, modelAt: -Infinity, curvesKey: '',
    drawnGains: new Float32Array(STREAMS), weights: [], idlePhases: new Map(), voices: [], incoming: null,
    hover: 0, pointer: [0, 0], drag: null, inView: true, signalBytes: new Uint8Array(SAMPLES * 4),
    curveBytes: new Uint8Array(SAMPLES * STREAMS * 4), rafId: 0, disposed: false
  };

  function compile(gl, type, text) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) || 'shader did not compile');
    return shader;
  }

  function makeTexture(gl, width, height) {
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    for (const [key, value] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
      [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, key, value);
    return texture;
  }

  function setUpGraphics(canvas) {
    let gl = null;
    try { gl = canvas.getContext('webgl', { antialias: false, alpha: false, premultipliedAlpha: false }); } catch (error) { gl = null; }
    if (!gl) return fail('WebGL is not available');
    try {
      const program = gl.createProgram();
      const shader = window.ZunorVisualMap.fieldShader;
      gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, shader.vertex));
      gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, shader.fragment));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) || 'shader did not link');
      gl.useProgram(program);
      const buffer = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      const position = gl.getAttribLocation(program, 'a_position');
      gl.enableVertexAttribArray(position);
      gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
      const count = gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS);
      for (let i = 0; i < count; ++i) {
        const name = gl.getActiveUniform(program, i).name.replace(/\[0\]$/, '');
        field.uniforms[name] = gl.getUniformLocation(program, name);
      }
      gl.activeTexture(gl.TEXTURE0);
      field.signalTexture = makeTexture(gl, SAMPLES, 1);
      gl.activeTexture(gl.TEXTURE1);
      field.curveTexture = makeTexture(gl, SAMPLES, STREAMS);
      gl.uniform1i(field.uniforms.u_signal, 0);
      gl.uniform1i(field.uniforms.u_curves, 1);
      Object.assign(field, { gl, program, renderer: 'webgl' });
    } catch (error) {
      return fail(error && error.message ? error.message : String(error));
    }
    canvas.addEventListener('webglcontextlost', (event) => {
      event.preventDefault();
      field.lost = true;
      field.renderer = 'lost';
      window.sendNative('stop', { workspace: ridezir() ? 1 : 0 });
      setText(byId('fieldMessage'), PAUSED);
      writeDiagnostics();
    });
    return true;
  }

  function fail(reason) {
    field.renderer = 'unavailable';
    field.error = reason;
    field.canvas.dataset.error = reason;
    console.warn(`Sound field: ${reason}`);
    setText(byId('fieldMessage'), UNAVAILABLE);
    return false;
  }

  // ---- the visual model and the curve texture --------------------------------

  // Only the ids the visual model reads, through the page's displayed values,
  // so a frame never copies the whole state.
  function readModel(state) {
    const layerPrefix = state.workspace === 'Ridezir Ade' ? 's' : 'z';
    const workspacePrefix = state.workspace === 'Ridezir Ade' ? 's.' : '';
    const parameters = {};
    const fields = ['gain', 'mute', 'solo', 'enabled', 'tune', 'grain', 'brightness', 'spaceLink', 'widthLink',
      'tone.harmonics', 'tone.speed', 'tone.direction', 'tone.range', 'tone.centre',
      ...['ember', 'drive', 'chorus', 'phaser', 'delay', 'space', 'width', 'pulse', 'resonator'].map((f) => `${f}.amount`)];
    const known = state.parameters || {};
    const value = (id) => (typeof window.displayedNativeValue === 'function' ? window.displayedNativeValue(id, known[id]) : known[id]);
    const read = (id) => { if (id in known || (state.resolvedParameters && id in state.resolvedParameters)) parameters[id] = value(id); };
    for (const layer of (state.layers || []).slice(0, STREAMS)) {
      for (const name of fields) read(`${layerPrefix}${finite(layer.nativeIndex) + 1}.${name}`);
    }
    for (const name of ['space', 'width', 'texture', 'motion', 'pitch']) read(`${workspacePrefix}${name}`);
    return { workspace: state.workspace, layers: state.layers || [], duration: state.duration, parameters };
  }

  function refreshModel(now) {
    const state = pageState();
    const gestures = window.PortalNative ? window.PortalNative.activeGestures.length : 0;
    if (field.model && field.modelState === state && (gestures === 0 || now - field.modelAt < 100)) return;
    const read = readModel(state);
    field.model = window.ZunorVisualMap ? window.ZunorVisualMap.derive(read) : { streams: [], effects: {}, activeCount: 0 };
    field.parameters = read.parameters;
    field.modelState = state;
    field.modelAt = now;
    updateCurves(state);
  }

  // Curve values when the graph's model is not on the page: its own points
  // with linear segments.
  function pointsAt(points, x) {
    if (!Array.isArray(points) || points.length === 0) return 0;
    const xy = (p) => (Array.isArray(p) ? [finite(p[0]), finite(p[1])] : [finite(p.x), finite(p.y)]);
    let i = 0;
    while (i < points.length - 2 && xy(points[i + 1])[0] < x) ++i;
    const a = xy(points[i]);
    const b = xy(points[Math.min(points.length - 1, i + 1)]);
    const t = clamp((x - a[0]) / Math.max(0.00001, b[0] - a[0]));
    return a[1] + (b[1] - a[1]) * t;
  }

  function laneValue(state, layer, lane, x) {
    const model = window.AutomationModel;
    if (model && typeof model.value === 'function') return finite(model.value(state, layer, lane, x), 1);
    if (lane !== 'Evolution' && lane !== 'Gain' && lane !== 'Density') return 1;
    const duration = Math.max(0.001, finite(state.duration, 1));
    const local = clamp((x * duration - finite(layer.start)) / Math.max(0.001, finite(layer.end, duration) - finite(layer.start)));
    const curves = isObject(state.curves) ? state.curves : {};
    const own = isObject(curves[String(layer.nativeIndex)]) ? curves[String(layer.nativeIndex)] : {};
    const linked = isObject(state.curveLinked) && isObject(state.curveLinked[String(layer.nativeIndex)])
      ? state.curveLinked[String(layer.nativeIndex)] : {};
    const master = Array.isArray(state.curve) && state.curve.length ? state.curve
      : (isObject(curves.master) ? curves.master.Evolution : []);
    const evolution = linked.Evolution !== false || !Array.isArray(own.Evolution) || own.Evolution.length === 0 ? master : own.Evolution;
    const points = lane !== 'Evolution' && linked[lane] === false && Array.isArray(own[lane]) && own[lane].length ? own[lane] : evolution;
    const curveAt = typeof window.NativeCurveAt === 'function' ? window.NativeCurveAt : pointsAt;
    return finite(curveAt(points, local), 0);
  }

  function fadeGain(state, owner, time) {
    const model = window.AutomationModel;
    if (model && typeof model.fadeGain === 'function') return finite(model.fadeGain(state, owner, time), 1);
    return 1;
  }

  function updateCurves(state) {
    const layers = (state.layers || []).slice(0, STREAMS);
    const key = JSON.stringify([state.workspace, state.duration, state.curve, state.curves, state.curveLinked, state.volumes,
      layers.map((l) => [l.id, l.nativeIndex, l.start, l.end])]);
    if (key === field.curvesKey || !field.gl) return;
    field.curvesKey = key;
    const bytes = field.curveBytes;
    bytes.fill(0);
    const duration = Math.max(0.001, finite(state.duration, 1));
    layers.forEach((layer, row) => {
      for (let i = 0; i < SAMPLES; ++i) {
        const x = i / (SAMPLES - 1);
        const time = x * duration;
        const offset = (row * SAMPLES + i) * 4;
        const gain = laneValue(state, layer, 'Gain', x) * fadeGain(state, 'master', time) * fadeGain(state, layer.id, time);
        bytes[offset] = Math.round(clamp(laneValue(state, layer, 'Evolution', x)) * 255);
        bytes[offset + 1] = Math.round(clamp(gain) * 255);
        bytes[offset + 2] = Math.round(clamp(laneValue(state, layer, 'Density', x)) * 255);
        bytes[offset + 3] = Math.round(clamp(laneValue(state, layer, 'Depth', x)) * 255);
      }
    });
    const gl = field.gl;
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, field.curveTexture);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, SAMPLES, STREAMS, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
  }

  // ---- signal analysis and the voices ------------------------------------------

  function analyse(data) {
    const pcm = Array.isArray(data.pcm) ? data.pcm : [];
    let energy = 0, low = 0, high = 0, f = 0, previous = 0;
    for (let i = 0; i < SAMPLES; ++i) {
      const v = finite(pcm[i]);
      energy += v * v;
      f += 0.07 * (v - f);
      low += f * f;
      high += (v - previous) ** 2;
      previous = v;
    }
    field.level += 0.17 * (Math.tanh(4.2 * Math.sqrt(energy / SAMPLES)) - field.level);
    field.bass += 0.12 * (Math.tanh(4 * Math.sqrt(low / SAMPLES)) - field.bass);
    field.high += 0.12 * (Math.tanh(2 * Math.sqrt(high / SAMPLES)) - field.high);
    const waveform = Array.isArray(data.waveform) ? data.waveform : [];
    for (let i = 0; i < SAMPLES; ++i) field.envelope[i] = clamp(finite(waveform[i]));
  }

  function masterCurveAt(state, x) {
    const points = Array.isArray(state.curve) ? state.curve : [];
    return clamp(typeof window.NativeCurveAt === 'function' ? finite(window.NativeCurveAt(points, x)) : pointsAt(points, x));
  }

  function uploadSignal(state, data) {
    const pcm = Array.isArray(data.pcm) ? data.pcm : [];
    const bytes = field.signalBytes;
    for (let i = 0; i < SAMPLES; ++i) {
      bytes[i * 4] = Math.round(128 + 127 * Math.tanh(1.2 * finite(pcm[i])));
      bytes[i * 4 + 1] = Math.round(field.envelope[i] * 255);
      bytes[i * 4 + 2] = Math.round(masterCurveAt(state, i / (SAMPLES - 1)) * 255);
      bytes[i * 4 + 3] = 255;
    }
    const gl = field.gl;
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, field.signalTexture);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, SAMPLES, 1, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
  }

  function voiceFor(data, layer, position) {
    const voices = Array.isArray(data.layers) ? data.layers.filter(isObject) : [];
    return voices.find((v) => v.id === layer.id) || voices[position] || null;
  }

  // Where each layer's octave bank stands: the native voice while it reports a
  // bank, else the layer's own tone settings with an idle phase.
  function projectVoices(state, data, frameSeconds) {
    const playing = !!data.playing;
    const layers = (state.layers || []).slice(0, STREAMS);
    const idle = ridezir() && idleMotion();
    field.voices = layers.map((layer, position) => {
      const voice = voiceFor(data, layer, position);
      const counts = voice && finite(voice.range) >= 3 && finite(voice.centre) > 0;
      const key = layer.id;
      const direction = counts ? finite(voice.direction, 1) : finite(layer.toneDirection, 1);
      let phase;
      if (playing && voice) {
        phase = counts ? finite(voice.phase) : finite(voice.phase, 0);
        field.idlePhases.set(key, phase);
      } else {
        phase = field.idlePhases.get(key) ?? (counts ? finite(voice.phase) : 0);
        if (idle) phase = ((phase + frameSeconds * direction / Math.max(0.5, finite(layer.toneSpeed, 12))) % 1 + 1) % 1;
        field.idlePhases.set(key, phase);
      }
      const harmonics = finite(field.parameters && field.parameters[`s${finite(layer.nativeIndex) + 1}.tone.harmonics`], finite(layer.harmonics));
      return {
        phase, direction, voice, harmonics,
        range: clamp(counts ? finite(voice.range) : finite(layer.toneRange, 6), 3, 9),
        centre: counts ? finite(voice.centre) : Math.max(20, finite(layer.toneCentre, 440)),
        level: counts ? finite(voice.level) : 0,
        source: playing ? 'native' : 'idle-illustration'
      };
    });
  }

  function smoothStreams(data) {
    const streams = field.model ? field.model.streams : [];
    const playing = !!data.playing;
    let incoming = null;
    let lightSum = 0;
    for (let i = 0; i < STREAMS; ++i) {
      const stream = streams[i];
      const voice = field.voices[i] && field.voices[i].voice;
      const weights = field.weights[i] || (field.weights[i] = { primary: 1, secondary: 0 });
      const mixed = ridezir() && playing && voice && voice.mixed && isObject(voice.secondary);
      weights.primary += 0.22 * ((mixed ? finite(voice.primaryWeight, 1) : 1) - weights.primary);
      weights.secondary += 0.22 * ((mixed ? finite(voice.secondaryWeight, 0) : 0) - weights.secondary);
      const target = stream ? stream.gain * (ridezir() ? weights.primary : 1) : 0;
      field.drawnGains[i] += 0.22 * (target - field.drawnGains[i]);
      lightSum += field.drawnGains[i] ** 2;
      if (mixed && (!incoming || weights.secondary > incoming.weight)) incoming = { index: i, weight: weights.secondary, voice };
    }
    if (incoming) lightSum += (field.drawnGains[incoming.index] * incoming.weight) ** 2;
    field.incoming = incoming;
    return 1 / Math.max(1, lightSum) ** 0.4;
  }

  // ---- drawing ---------------------------------------------------------------

  function safeField(rect) {
    const inside = (element) => {
      if (!element) return null;
      const box = element.getBoundingClientRect();
      return box.height > 0 && box.bottom > rect.top && box.top < rect.bottom ? box : null;
    };
    const head = inside(document.querySelector('.stage .preset-bar')) || inside(document.querySelector('.stage .field-head'));
    const foot = inside(document.querySelector('.stage .portal-signature')) || inside(document.querySelector('.stage .field-foot'));
    const topEdge = head ? head.bottom + 12 : rect.top + 12;
    const bottomEdge = foot ? foot.top - 12 : rect.bottom - 12;
    const centre = ((topEdge + bottomEdge) / 2 - rect.top) / Math.max(1, rect.height);
    return [centre, Math.max(0.05, (bottomEdge - topEdge) / Math.max(1, rect.height))];
  }

  function resize() {
    const canvas = field.canvas;
    const ratio = Math.min(window.devicePixelRatio || 1, field.cap);
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  }

  function setStreams(u, gl, normalisation, state) {
    const streams = field.model ? field.model.streams : [];
    const drawn = streams.filter((s, i) => field.drawnGains[i] > 0.001);
    const arrays = { u_gain: [], u_span: [], u_place: [], u_fx: [], u_fx2: [], u_tone: [], u_response: [] };
    for (let i = 0; i < STREAMS; ++i) {
      const s = streams[i];
      const v = field.voices[i] || { phase: 0, direction: 1, range: 6, centre: 440, level: 0, harmonics: 0 };
      const rank = s ? drawn.indexOf(s) : -1;
      const fan = rank < 0 ? 0 : (rank - (drawn.length - 1) / 2) * (0.34 / Math.max(1, drawn.length));
      const fx = s ? s.effects : {};
      arrays.u_gain.push(field.drawnGains[i] * normalisation, ...(s ? s.rgb : [0, 0, 0]));
      arrays.u_span.push(s ? s.start : 0, s ? s.end : 1, s ? s.exitFade : 0, s ? s.exitShape : 0);
      arrays.u_place.push(fan, s ? s.pan : 0, finite(fx.Width), s ? s.pitch : 0);
      arrays.u_fx.push(finite(fx.Ember), finite(fx.Distortion), finite(fx.Phaser), finite(fx.Space));
      arrays.u_fx2.push(finite(fx.Delay), finite(fx.Pulse), finite(fx.Resonator), finite(fx.Chorus));
      arrays.u_tone.push(v.phase, v.direction, v.range, clamp(v.harmonics));
      arrays.u_response.push(Math.log2(Math.max(20, v.centre) / 440), Math.min(1, 16 * v.level), finite(fx.Resonator), 0);
    }
    for (const [name, values] of Object.entries(arrays)) gl.uniform4fv(u[name], values);
    const incoming = field.incoming;
    if (incoming) {
      const secondary = incoming.voice.secondary;
      gl.uniform4f(u.u_incoming, incoming.index, finite(secondary.phase), incoming.weight * field.drawnGains[incoming.index] * normalisation,
        finite(secondary.direction, 1));
      gl.uniform4f(u.u_incomingBank, clamp(finite(secondary.range, 6), 3, 9), Math.log2(Math.max(20, finite(secondary.centre, 440)) / 440), 0, 0);
    } else {
      gl.uniform4f(u.u_incoming, -1, 0, 0, 0);
      gl.uniform4f(u.u_incomingBank, 3, 0, 0, 0);
    }
    void state;
  }

  function macro(state, name) {
    const prefix = state.workspace === 'Ridezir Ade' ? 's.' : '';
    const parameters = field.parameters || {};
    if (`${prefix}${name}` in parameters) return finite(parameters[`${prefix}${name}`]) * (name === 'pitch' ? 1 : 100);
    return finite(state.macros && state.macros[name]);
  }

  function draw(now, frameSeconds) {
    const state = pageState();
    const data = telemetry();
    refreshModel(now);
    analyse(data);
    projectVoices(state, data, frameSeconds);
    const normalisation = smoothStreams(data);
    if (idleMotion()) field.time += frameSeconds;
    resize();

    const gl = field.gl;
    const u = field.uniforms;
    const canvas = field.canvas;
    const rect = canvas.getBoundingClientRect();
    uploadSignal(state, data);
    gl.viewport(0, 0, canvas.width, canvas.height);
    const length = Math.max(0.001, duration());
    const position = data.continuous ? finite(data.elapsed) % length : finite(data.elapsed);
    const envelope = field.envelope.reduce((sum, v) => sum + v, 0) / SAMPLES;
    gl.uniform2f(u.u_resolution, canvas.width, canvas.height);
    for (const [name, value] of [['u_time', field.time], ['u_level', field.level], ['u_bass', field.bass], ['u_high', field.high],
      ['u_progress', clamp(position / length)], ['u_pitch', macro(state, 'pitch') / 36], ['u_texture', macro(state, 'texture') / 100],
      ['u_motion', macro(state, 'motion') / 100], ['u_space', macro(state, 'space') / 100], ['u_playing', data.playing ? 1 : 0],
      ['u_hover', field.hover], ['u_workspace', ridezir() ? 1 : 0], ['u_presentation', 1], ['u_envelope', envelope],
      ['u_width', finite(field.model && field.model.effects.Width)]]) gl.uniform1f(u[name], value);
    gl.uniform2f(u.u_pointer, field.pointer[0], field.pointer[1]);
    gl.uniform2fv(u.u_safe, safeField(rect));
    gl.uniform3f(u.u_accent, 0.85, 0.43, 0.22);
    gl.uniform3f(u.u_background, 0.013, 0.017, 0.024);
    setStreams(u, gl, normalisation, state);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);

    field.frames += 1;
    if (data.playing) {
      window.dispatchEvent(new CustomEvent('livefield:frame', { detail: { position, duration: length, continuous: !!data.continuous,
        elapsed: finite(data.elapsed), level: field.level, bass: field.bass, high: field.high } }));
    }
  }

  function measure(now) {
    if (field.windowStart < 0) { field.windowStart = now; field.windowFrames = 0; return; }
    field.windowFrames += 1;
    if (now - field.windowStart < 1000) return;
    field.frameRate = field.windowFrames * 1000 / (now - field.windowStart);
    field.windowStart = now;
    field.windowFrames = 0;
    if (field.frameRate < LOW_FRAME_RATE && field.cap > RATIO_CAP_LOW) {
      field.cap = RATIO_CAP_LOW;
      resize();
    }
  }

  function presetLoading() {
    const loading = window.NativePresetLoading;
    return !!(loading && typeof loading === 'object' && loading.active);
  }

  function onScreen() {
    const rect = field.canvas.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0 && rect.bottom > 0 && rect.right > 0
      && rect.top < window.innerHeight && rect.left < window.innerWidth;
  }

  function frame() {
    if (field.disposed) return;
    const now = performance.now();
    field.rafId = requestAnimationFrame(frame);
    const drawable = field.gl && !field.lost && !document.hidden && !presetLoading() && onScreen();
    // A pause in drawing (hidden, covered, off screen) restarts the rate's window.
    if (!drawable) { field.windowStart = -1; field.lastNow = -1; return; }
    if (now - field.lastDraw < DRAW_INTERVAL_MS) return;
    const frameSeconds = field.lastNow < 0 ? 0 : Math.min(0.25, (now - field.lastNow) / 1000);
    field.lastNow = now;
    field.lastDraw = now;
    draw(now, frameSeconds);
    measure(now);
    writeDiagnostics();
  }

  // ---- diagnostics -------------------------------------------------------------

  function diagnostics() {
    const canvas = field.canvas;
    const rect = canvas ? canvas.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
    const data = telemetry();
    return {
      renderer: field.renderer, error: field.error, frames: field.frames, time: field.time,
      bounds: { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
      pixelWidth: canvas ? canvas.width : 0, pixelHeight: canvas ? canvas.height : 0, ratioCap: field.cap,
      frameRate: field.frameRate, level: field.level, bass: field.bass, high: field.high, playing: !!data.playing,
      duration: duration(), visibleStreams: field.model ? field.model.activeCount : 0,
      streams: field.voices.map((v) => ({ phase: v.phase, direction: v.direction, range: v.range, ribbons: Math.ceil(v.range), source: v.source })),
      incoming: field.incoming ? { layer: field.incoming.index, phase: finite(field.incoming.voice.secondary.phase), weight: field.incoming.weight } : null
    };
  }

  function writeDiagnostics() {
    const canvas = field.canvas;
    if (!canvas) return;
    const set = (key, value) => { const text = String(value); if (canvas.dataset[key] !== text) canvas.dataset[key] = text; };
    const first = field.voices[0];
    const incoming = field.incoming;
    set('renderer', field.renderer);
    set('signalLevel', field.level.toFixed(3));
    set('frames', field.frames);
    set('frameRate', field.frameRate.toFixed(1));
    set('playing', telemetry().playing ? 'true' : 'false');
    set('workspace', ridezir() ? '1' : '0');
    set('presentation', 'portal');
    set('shepardPhase', first ? first.phase.toFixed(4) : '');
    set('shepardPhaseSource', first ? first.source : '');
    set('incomingLayer', incoming ? incoming.index : '');
    set('incomingPhase', incoming ? finite(incoming.voice.secondary.phase).toFixed(4) : '');
    set('incomingWeightKind', incoming ? String(incoming.voice.weightKind || '') : '');
    set('visibleStreams', field.model ? field.model.activeCount : 0);
    if (field.model) updateStreamCount(field.model);
  }

  function updateStreamCount(model) {
    const count = model ? model.activeCount : 0;
    setText(byId('fieldStreams'), `${count} layer stream${count === 1 ? '' : 's'}`);
  }

  // Documents reach these listeners after the shell has merged them, so the
  // stream count and the readout follow them even while nothing is drawn.
  function listen() {
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend || typeof backend.addEventListener !== 'function') return;
    backend.addEventListener('zunorState', () => {
      const read = readModel(pageState());
      updateStreamCount(window.ZunorVisualMap ? window.ZunorVisualMap.derive(read) : null);
    });
    backend.addEventListener('zunorTelemetry', () => {
      if (ridezir()) updateReadout(pageState(), telemetry(), !(window.PortalNative && window.PortalNative.view.editing));
    });
  }

  // ---- interaction -----------------------------------------------------------------

  function duration() {
    const data = telemetry();
    return finite(data.duration) > 0 ? finite(data.duration) : finite(pageState().duration);
  }

  function selectedLayer() {
    const state = pageState();
    return (state.layers || [])[state.selected] || null;
  }

  function hasMetadata(id) {
    return (pageState().nativeParamMetadata || []).some((spec) => spec.id === id);
  }

  function setShepardVisualSpeed(seconds) {
    const layer = selectedLayer();
    if (!ridezir() || !layer) return false;
    const id = `s${finite(layer.nativeIndex) + 1}.tone.speed`;
    if (!hasMetadata(id) || typeof window.parameterAction !== 'function') return false;
    window.parameterAction(id, seconds);
    return true;
  }

  function restingCue() {
    if (ridezir()) {
      if (telemetry().playing) return 'Native octave travel · drag for glide speed';
      return idleMotion() ? 'Idle octave preview · stopped' : 'Octave field · stopped';
    }
    return 'Drag the flow to cue · drag the ring to sculpt';
  }

  function cue(text) { setText(byId('fieldCue'), text); }

  // Texture edits go through the Character dials' own gesture (values in
  // percent), so the dial follows the field while it is dragged.
  function sendTexture(phase, value) {
    if (phase === 'begin') window.beginZunorVisualMacro('texture');
    else if (phase === 'change') window.changeZunorVisualMacro('texture', clamp(value, 0, 100));
    else window.endZunorVisualMacro('texture');
  }

  function pointerFraction(event) {
    const rect = field.canvas.getBoundingClientRect();
    return { x: (event.clientX - rect.left) / Math.max(1, rect.width), y: (event.clientY - rect.top) / Math.max(1, rect.height), rect };
  }

  function onPointerDown(event) {
    if (event.button !== 0) return;
    const { x, y, rect } = pointerFraction(event);
    const state = pageState();
    let mode = 'seek';
    if (ridezir()) mode = 'glide';
    else {
      const distance = Math.hypot((x - RING.x) * rect.width / Math.max(1, rect.height), y - RING.y);
      if (Math.abs(distance - RING.radius) < RING.reach) mode = 'ring';
    }
    if (state.morphOwned === true && mode !== 'seek') {
      cue(MORPH_REFUSED);
      return;
    }
    const layer = selectedLayer();
    field.drag = { mode, startY: event.clientY, cue: clamp((0.84 - y) / 0.64),
      base: mode === 'ring' ? macro(state, 'texture') : finite(layer && layer.toneSpeed, 12), value: null };
    if (mode === 'ring') { field.drag.value = field.drag.base; sendTexture('begin', field.drag.base); }
    field.canvas.setPointerCapture(event.pointerId);
    event.preventDefault();
  }

  function onPointerMove(event) {
    const { x, y } = pointerFraction(event);
    field.hover = 1;
    field.pointer = [(x - 0.5) * 2, (y - 0.5) * 2];
    const drag = field.drag;
    if (!drag) return;
    const down = event.clientY - drag.startY;
    if (drag.mode === 'glide') {
      drag.value = clamp(drag.base + 0.12 * down, 0.5, 60);
      setShepardVisualSpeed(drag.value);
      cue(`Vedazar glide · ${drag.value.toFixed(1)} s per octave`);
    } else if (drag.mode === 'ring') {
      drag.value = clamp(drag.base - 0.45 * down, 0, 100);
      sendTexture('change', drag.value);
      cue(`Aperture texture · ${Math.round(drag.value)}%`);
    } else {
      drag.cue = clamp((0.84 - y) / 0.64);
      cue(`Cue ${Math.round(drag.cue * 100)}%`);
    }
  }

  function onPointerUp(event) {
    const drag = field.drag;
    if (!drag) return;
    field.drag = null;
    if (drag.mode === 'ring') sendTexture('end', drag.value);
    if (drag.mode === 'seek' && event.type !== 'pointercancel') {
      const { y } = pointerFraction(event);
      seek(clamp((0.84 - y) / 0.64));
    }
    cue(restingCue());
  }

  function onKeyDown(event) {
    const state = pageState();
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      const length = Math.max(0.001, duration());
      seek(finite(telemetry().elapsed) / length + (event.key === 'ArrowLeft' ? -0.05 : 0.05));
      event.preventDefault();
    } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      if (state.morphOwned === true) { cue(MORPH_REFUSED); return; }
      const base = macro(state, 'texture');
      const next = clamp(base + (event.key === 'ArrowUp' ? 2 : -2), 0, 100);
      window.setZunorVisualMacro('texture', next);
      cue(`Aperture texture · ${Math.round(next)}%`);
    }
  }

  function seek(fraction) { return window.sendNative('seek', { value: clamp(fraction) }); }
  function play() { return window.sendNative('play', { workspace: ridezir() ? 1 : 0 }); }
  function stop() { return window.sendNative('stop', { workspace: ridezir() ? 1 : 0 }); }

  // ---- the octave readout ---------------------------------------------------------

  const readout = { element: null, signature: '', buttons: [] };

  function readoutElement() {
    if (!readout.element) {
      readout.element = document.createElement('div');
      readout.element.className = 'octave-readout';
      readout.element.id = 'octaveReadout';
    }
    return readout.element;
  }

  function openLayer(layer, position) {
    const state = pageState();
    state.selected = position;
    const workflows = window.NativeWorkflows;
    if (workflows && typeof workflows.supports === 'function' && workflows.supports('layer.select')) {
      workflows.command('layer.select', { layer: layer.nativeIndex });
    }
    if (window.NativeInspector && typeof window.NativeInspector.open === 'function') window.NativeInspector.open('Tone');
    else if (typeof window.setEditing === 'function') window.setEditing(true, 'Tone');
    if (typeof window.render === 'function') window.render();
  }

  function rebuildReadout(layers) {
    const host = readoutElement();
    host.replaceChildren();
    readout.buttons = layers.map((layer, position) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'octave-voice';
      const number = String(position + 1).padStart(2, '0');
      button.setAttribute('aria-label', `Edit layer ${position + 1} ${layer.name}`);
      const name = document.createElement('span');
      name.className = 'octave-name';
      name.textContent = `${number} / ${layer.name}`;
      const octave = document.createElement('span');
      octave.className = 'octave-position';
      const detail = document.createElement('span');
      detail.className = 'octave-detail';
      const bar = document.createElement('span');
      bar.className = 'octave-level';
      const fill = document.createElement('span');
      bar.append(fill);
      button.append(name, octave, detail, bar);
      button.addEventListener('click', () => openLayer(layer, position));
      host.append(button);
      return { button, octave, detail, fill };
    });
  }

  function signed(value) { return `${value >= 0 ? '+' : '−'}${Math.abs(value).toFixed(2)}`; }

  function octaveTexts(layer, voice, playing) {
    let position;
    if (!voice) position = 'Waiting';
    else {
      const octaves = finite(voice.relativeOctaves ?? voice.phaseOctaves);
      const value = `${signed(octaves)} oct`;
      if (!playing) position = `Stopped · ${value}`;
      else if (finite(voice.direction) < 0) position = `↓ ${value}`;
      else if (finite(voice.direction) > 0) position = `↑ ${value}`;
      else position = `Stationary · ${value}`;
    }
    const mixed = !!(voice && voice.mixed);
    const dominant = voice ? finite(voice.dominantFrequencyHz) : 0;
    const centre = voice && finite(voice.centre) > 0 ? finite(voice.centre) : finite(layer.toneCentre, 440);
    let detail = `${mixed ? 'Primary · ' : ''}${dominant > 0 ? `${Math.round(dominant)} Hz` : `${centre.toFixed(0)} Hz centre`}`;
    if (mixed) {
      const secondary = isObject(voice.secondary) ? voice.secondary : {};
      detail += ` · Incoming phase ${finite(secondary.phase).toFixed(2)} / bank energy ${Math.round(finite(voice.secondaryWeight) * 100)}%`;
    }
    return { position, detail };
  }

  function updateReadout(scene, data, visible) {
    const state = isObject(scene) ? scene : pageState();
    const info = isObject(data) ? data : telemetry();
    const layers = Array.isArray(state.layers) ? state.layers : [];
    const host = readoutElement();
    host.hidden = !visible;
    const signature = JSON.stringify(layers.map((l) => [l.id, l.name]));
    if (signature !== readout.signature) { readout.signature = signature; rebuildReadout(layers); }
    if (!visible) return;
    const map = window.ZunorVisualMap;
    layers.forEach((layer, position) => {
      const entry = readout.buttons[position];
      if (!entry) return;
      const voice = voiceFor(info, layer, position);
      const texts = octaveTexts(layer, voice, !!info.playing);
      setText(entry.octave, texts.position);
      setText(entry.detail, texts.detail);
      const level = voice ? Math.min(1, 16 * finite(voice.level)) : 0;
      entry.button.classList.toggle('silent', level <= 0);
      entry.button.style.setProperty('--voice-colour', map ? map.colorForLayer(layer, position) : '#dfa673');
      entry.fill.style.width = `${level * 100}%`;
    });
  }

  // ---- start ---------------------------------------------------------------------

  function addOverlay(stage) {
    const overlay = document.createElement('div');
    overlay.className = 'field-overlay';
    for (const [id, className, role] of [['fieldCue', 'field-cue', null], ['fieldStreams', 'field-streams', null],
      ['fieldMessage', 'field-message', 'status']]) {
      const line = document.createElement('span');
      line.id = id;
      line.className = className;
      if (role) line.setAttribute('role', role);
      overlay.append(line);
    }
    stage.append(overlay);
  }

  function start() {
    const canvas = byId('liveField');
    if (!canvas) return;
    field.canvas = canvas;
    canvas.tabIndex = 0;
    canvas.setAttribute('aria-label', 'Sound field: drag to cue, drag the ring to sculpt Texture; arrow keys seek and adjust');
    const stage = canvas.closest('.stage') || canvas.parentElement;
    addOverlay(stage);
    setUpGraphics(canvas);
    canvas.addEventListener('pointerdown', onPointerDown);
    canvas.addEventListener('pointermove', onPointerMove);
    canvas.addEventListener('pointerup', onPointerUp);
    canvas.addEventListener('pointercancel', onPointerUp);
    canvas.addEventListener('pointerleave', () => { field.hover = 0; });
    canvas.addEventListener('keydown', onKeyDown);
    listen();
    writeDiagnostics();
    field.rafId = requestAnimationFrame(frame);
  }

  function dispose() {
    field.disposed = true;
    cancelAnimationFrame(field.rafId);
  }

  window.LiveField = {
    play, stop, seek, dispose,
    get visualModel() { return field.model; },
    get waveform() { return Array.from(field.envelope); },
    get playing() { return !!telemetry().playing; },
    get duration() { return duration(); },
    get position() { return finite(telemetry().elapsed); },
    get diagnostics() { return diagnostics(); },
    get dragging() { return !!field.drag; },
    restingCue
  };
  window.setShepardVisualSpeed = setShepardVisualSpeed;
  window.ShepardReadout = { update: updateReadout, get element() { return readoutElement(); }, texts: octaveTexts };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
