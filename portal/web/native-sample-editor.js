// The Sample Editor (NativeSampleEditor): one layer's retained recording,
// trimmed, reversed and given a sustain treatment as a page draft, auditioned
// as the original or the edited material, and applied only by "Apply to
// layer". Native keeps the recording; the page keeps only the draft.
'use strict';

(function () {
  const WIDTH = 1000;
  const HEIGHT = 180;
  const HANDLE = 12;
  const SVG = 'http://www.w3.org/2000/svg';
  const UNAVAILABLE = 'This action is unavailable. Reopen the sample editor.';
  const STALE = 'This layer’s source changed. Close and reopen Sample Editor.';
  const EDITED = 'Edits are ready to preview. Apply to update this layer.';
  const PLAYBACK = {
    0: [[4, 'Sampler · original playback'], [1, 'Granular · moving detail'], [0, 'Spectral · smooth stretch']],
    1: [[1, 'Granular Vedazar'], [2, 'Smooth Vedazar']]
  };
  const RUNNING = { 'source.edit': 'Applying edits', 'sustain.find': 'Finding region', 'sustain.preview': 'Preparing preview' };

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const flows = () => (typeof window.NativeWorkflows === 'object' ? window.NativeWorkflows : null);
  const supports = (name) => !!flows() && flows().supports(name);
  const state = () => window.PortalNative.state;
  const pageWorkspace = () => (state().workspace === 'Ridezir Ade' ? 1 : 0);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const dialog = () => document.getElementById('dialog');

  let serial = 0;
  let session = null;
  let ui = null;

  const make = window.makeElement;
  const button = (text, onclick, props = {}) => make('button', { type: 'button', text, onclick, ...props });
  const svg = (tag, attributes = {}) => {
    const element = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
  };

  // ---- commands ---------------------------------------------------------------

  function command(name, payload) {
    const workflows = flows();
    if (!workflows) return false;
    return workflows.command(name, { workspace: session.workspace, layer: session.layer, requestToken: session.token, ...payload });
  }

  function run(name, payload = {}) {
    session.operation = name;
    session.busy = true;
    session.jobId = 0;
    session.since = flows() ? flows().lastNativeJobId : 0;
    if (!command(name, payload)) {
      session.busy = false;
      session.operation = '';
      if (name === 'sustain.preview') session.previewRequested = false;
      setStatus(UNAVAILABLE);
    }
    draw();
  }

  function draftPayload() {
    const d = session.draft;
    return { sourceIdentity: session.identity, editRevision: session.revision, trimStart: d.trimStart, trimEnd: d.trimEnd,
      reverse: d.reverse, enabled: d.enabled, method: d.method, levelling: d.levelling, loopMs: d.loopMs, playback: d.playback };
  }

  const previewPlays = () => !!(window.NativeTelemetry && window.NativeTelemetry.sourcePreview);

  // Ends a preview: its preparation job, and what plays.
  function stopPreview() {
    if (!session) return;
    const preparing = session.busy && session.operation === 'sustain.preview' && session.jobId;
    if (preparing) command('task.cancel', { jobId: session.jobId });
    if (session.previewRequested || previewPlays()) command('stop', {});
    session.previewRequested = false;
    session.previewStarted = false;
  }

  // ---- opening and closing -------------------------------------------------------

  function open(layerIndex) {
    if (!supports('source.inspect')) { window.showNotice('The native Sample Editor is unavailable in this build.'); return; }
    if (state().morphOwned === true) { window.showNotice('Recall a scene before editing its sample.'); return; }
    if (session) closeSession();
    else if (previewPlays() && supports('stop')) flows().command('stop', {});
    const layer = Number.isInteger(layerIndex) ? layerIndex : window.PortalNative.view.selectedNativeLayer;
    const entry = state().layers.find((l) => l.nativeIndex === layer);
    session = {
      workspace: pageWorkspace(), layer, selected: window.PortalNative.view.selectedNativeLayer, token: `sample-editor-${++serial}`,
      draft: null, identity: '', revision: '', duration: 0, rate: 0, channels: 0,
      name: (entry && entry.source) || 'Selected source', meta: 'Reading retained original audio…',
      target: 'edited', previewRequested: false, previewStarted: false, seen: false, pendingSeen: false, errorAtStart: '',
      dirty: false, stale: false, busy: false, jobId: 0, since: 0, operation: '',
      originalAllowed: false, editedAllowed: false, regionChosen: false, status: '', help: '', waveSignature: ''
    };
    build();
    window.showDialog('Sample Editor', ui.root);
    dialog().classList.add('sample-editor');
    setStatus('Reading the saved sample…');
    run('source.inspect');
  }

  function closeSession() {
    if (!session) return;
    stopPreview();
    if (session.busy && session.jobId && session.operation !== 'sustain.preview') command('task.cancel', { jobId: session.jobId });
    session = null;
    ui = null;
  }

  function close() {
    const owned = ui && ui.root.isConnected;
    closeSession();
    if (owned) window.closeDialog();
  }

  // ---- the dialog -----------------------------------------------------------------

  function build() {
    const ridezir = session.workspace === 1;
    const u = {};
    u.name = make('h3', { className: 'se-name' });
    u.meta = make('p', { className: 'se-meta' });
    u.saved = make('span', { className: 'se-saved' });
    u.original = button('Original', () => setTarget('source'), { className: 'se-target', 'aria-pressed': 'false' });
    u.edited = button('Edited', () => setTarget('edited'), { className: 'se-target', 'aria-pressed': 'true' });
    u.play = button('Play', togglePlay, { className: 'se-play' });
    u.position = make('span', { className: 'se-position', text: '0.00 s' });

    u.wave = svg('svg', { class: 'se-wave', viewBox: `0 0 ${WIDTH} ${HEIGHT}`, preserveAspectRatio: 'none' });
    u.lines = svg('path', { class: 'se-lines' });
    u.shadeLeft = svg('rect', { class: 'se-shade', y: 0, height: HEIGHT });
    u.shadeRight = svg('rect', { class: 'se-shade', y: 0, height: HEIGHT });
    u.selection = svg('rect', { class: 'se-selection', y: 0, height: HEIGHT });
    u.playhead = svg('line', { class: 'se-playhead', y1: 0, y2: HEIGHT });
    u.waiting = svg('text', { class: 'se-waiting', x: WIDTH / 2, y: HEIGHT / 2, 'text-anchor': 'middle' });
    u.waiting.textContent = 'Waiting for the original waveform…';
    u.startHandle = handle('Sample start', 'start');
    u.endHandle = handle('Sample end', 'end');
    u.wave.append(svg('line', { class: 'se-zero', x1: 0, x2: WIDTH, y1: HEIGHT / 2, y2: HEIGHT / 2 }), u.lines, u.shadeLeft, u.shadeRight,
      u.selection, u.playhead, u.waiting, u.startHandle, u.endHandle);
    u.bar = make('progress', { className: 'se-progress', max: 1, value: 0 });

    u.start = make('input', { type: 'number', step: '0.001', min: '0', className: 'se-time', 'aria-label': 'Start', onchange: () => typedBoundary('start') });
    u.end = make('input', { type: 'number', step: '0.001', min: '0', className: 'se-time', 'aria-label': 'End', onchange: () => typedBoundary('end') });
    u.length = make('span', { className: 'se-length' });
    u.full = button('Use full sample', () => edit(() => { session.draft.trimStart = 0; session.draft.trimEnd = 1; }));
    u.reverse = button('Reverse', () => edit(() => { session.draft.reverse = !session.draft.reverse; }), { 'aria-pressed': 'false' });

    u.keep = button('Keep character', () => setMode('keep'), { className: 'se-mode', 'aria-pressed': 'false' });
    u.loop = button('Loop', () => setMode('loop'), { className: 'se-mode', 'aria-pressed': 'false' });
    u.smooth = button('Smooth', () => setMode('smooth'), { className: 'se-mode', 'aria-pressed': 'false' });
    u.find = button('Find steady region', findRegion);
    u.help = make('p', { className: 'se-help' });

    u.summary = make('summary');
    u.playback = make('select', { 'aria-label': 'Layer playback', onchange: () => edit(() => { session.draft.playback = Number(u.playback.value); }) });
    for (const [value, label] of PLAYBACK[ridezir ? 1 : 0]) u.playback.append(make('option', { value, text: label }));
    u.levelling = make('input', { type: 'range', min: '0', max: '100', step: '1', 'aria-label': 'Even out level',
      oninput: () => edit(() => { session.draft.levelling = clamp(Number(u.levelling.value) / 100, 0, 1); }) });
    u.levellingValue = make('output');
    u.loopMs = make('input', { type: 'number', min: '5', max: '250', step: '1', 'aria-label': 'Loop crossfade', onchange: typedCrossfade });
    const advanced = make('details', { className: 'se-advanced' }, [u.summary,
      make('label', {}, [make('span', { text: 'Layer playback' }), u.playback]),
      make('label', {}, [make('span', { text: 'Even out level' }), u.levelling, u.levellingValue]),
      make('label', {}, [make('span', { text: 'Loop crossfade' }), u.loopMs, make('span', { text: 'ms' })]),
      make('p', { className: 'se-note', text: 'Level and crossfade apply to Loop; level also applies to Smooth. Layer effects and the zunor’s pitch curve stay separate.' })]);

    u.status = make('p', { className: 'se-status', role: 'status' });
    u.cancel = button('Cancel preparation', () => { if (session && session.jobId) command('task.cancel', { jobId: session.jobId }); });
    u.apply = button('Apply to layer', applyDraft, { className: 'se-apply' });

    u.root = make('div', { className: 'sample-editor-view' }, [
      make('header', { className: 'se-head' }, [make('div', {}, [u.name, u.meta]), u.saved]),
      make('div', { className: 'se-toolbar' }, [u.original, u.edited, u.play, u.position, make('span', { className: 'se-hint', text: 'Space to play / stop' })]),
      u.wave, u.bar,
      make('div', { className: 'se-region' }, [make('label', {}, [make('span', { text: 'Start' }), u.start]),
        make('label', {}, [make('span', { text: 'End' }), u.end]), u.length, u.full, u.reverse]),
      make('div', { className: 'se-treatment' }, [u.keep, u.loop, u.smooth, u.find]), u.help, advanced,
      make('footer', { className: 'se-foot' }, [u.status, u.cancel, u.apply]),
      make('p', { className: 'se-note', text: 'Your original recording is kept. Previewing edits does not change the patch.' })
    ]);
    ui = u;
  }

  function handle(label, which) {
    const element = svg('rect', { class: 'se-handle', y: 0, width: HANDLE, height: HEIGHT, tabindex: 0, role: 'slider', 'aria-label': label });
    element.addEventListener('pointerdown', (event) => {
      if (!session || !session.draft) return;
      event.preventDefault();
      element.focus();
      if (element.setPointerCapture) element.setPointerCapture(event.pointerId);
      const move = (e) => setBoundary(which, pointerFraction(e), true);
      const up = () => { element.removeEventListener('pointermove', move); element.removeEventListener('pointerup', up); element.removeEventListener('pointercancel', up); };
      element.addEventListener('pointermove', move);
      element.addEventListener('pointerup', up);
      element.addEventListener('pointercancel', up);
    });
    element.addEventListener('keydown', (event) => {
      if (!session || !session.draft || !session.duration) return;
      const d = session.draft;
      const now = which === 'start' ? d.trimStart : d.trimEnd;
      const step = (event.shiftKey ? 0.01 : 0.001) / session.duration;
      let next = null;
      if (event.key === 'ArrowLeft' || event.key === 'ArrowDown') next = now - step;
      else if (event.key === 'ArrowRight' || event.key === 'ArrowUp') next = now + step;
      else if (event.key === 'Home') next = 0;
      else if (event.key === 'End') next = 1;
      if (next === null) return;
      event.preventDefault();
      setBoundary(which, next, true);
    });
    return element;
  }

  function pointerFraction(event) {
    const box = ui.wave.getBoundingClientRect();
    return box.width > 0 ? clamp((event.clientX - box.left) / box.width, 0, 1) : 0;
  }

  // ---- editing ------------------------------------------------------------------------

  // One sample, as a fraction of the recording.
  function oneSample() {
    const frames = session.rate * session.duration;
    return frames > 0 ? Math.min(1, 1 / frames) : 0.000001;
  }

  function setBoundary(which, fraction, chosen) {
    edit(() => {
      const d = session.draft;
      const gap = oneSample();
      if (which === 'start') d.trimStart = clamp(fraction, 0, Math.max(0, d.trimEnd - gap));
      else d.trimEnd = clamp(fraction, Math.min(1, d.trimStart + gap), 1);
      if (chosen) session.regionChosen = true;
    });
  }

  function typedBoundary(which) {
    if (!session || !session.draft) return;
    const field = which === 'start' ? ui.start : ui.end;
    const text = field.value.trim();
    // A number field holds '' for both an empty field and one with text that is no number.
    if (text === '' && !field.validity.badInput) { drawRegionFields(true); return; }
    const seconds = text === '' ? NaN : Number(text);
    if (!Number.isFinite(seconds)) { setStatus('Enter a time in seconds.'); return; }
    setBoundary(which, session.duration > 0 ? seconds / session.duration : 0, true);
    drawRegionFields(true);
  }

  // Empty restores the previous value; anything else that is not a number is 5.
  function typedCrossfade() {
    if (!session || !session.draft) return;
    const text = ui.loopMs.value.trim();
    if (text === '' && !ui.loopMs.validity.badInput) { ui.loopMs.value = String(session.draft.loopMs); return; }
    const value = text === '' ? NaN : Number(text);
    edit(() => { session.draft.loopMs = Number.isFinite(value) ? clamp(value, 5, 250) : 5; });
    ui.loopMs.value = String(session.draft.loopMs);
  }

  function edit(change) {
    if (!session || !session.draft) return;
    stopPreview();
    change();
    session.dirty = true;
    setStatus(EDITED);
    draw();
  }

  function modeOf(d) { return !d.enabled ? 'keep' : d.method === 1 ? 'smooth' : 'loop'; }

  function setMode(mode) {
    if (!session || !session.draft) return;
    const wasOff = !session.draft.enabled;
    const ridezir = session.workspace === 1;
    edit(() => {
      const d = session.draft;
      d.enabled = mode !== 'keep';
      if (mode !== 'keep') d.method = mode === 'smooth' ? 1 : 0;
      d.playback = ridezir ? (mode === 'smooth' ? 2 : 1) : (mode === 'smooth' ? 0 : 4);
    });
    if (mode === 'loop' && wasOff && !session.regionChosen && !session.busy) {
      setStatus('Finding a steady loop region…');
      run('sustain.find', { sourceIdentity: session.identity });
    }
  }

  function findRegion() {
    if (!session || !session.draft) return;
    setStatus('Finding a steady region. The patch will stay unchanged.');
    run('sustain.find', { sourceIdentity: session.identity });
  }

  // ---- auditioning and applying ---------------------------------------------------------

  function targetAllowed(target) { return target === 'source' ? session.originalAllowed : session.editedAllowed; }
  function canPlay() { return !!session && !session.busy && !!session.draft && !session.stale && targetAllowed(session.target); }

  function startPreview() {
    if (!canPlay()) return;
    setStatus(`Preparing ${session.target === 'source' ? 'original sample' : 'edited region'}…`);
    session.previewRequested = true;
    session.previewStarted = false;
    session.seen = false;
    session.pendingSeen = false;
    session.errorAtStart = String((window.NativeTelemetry && window.NativeTelemetry.sourcePreviewError) || '');
    run('sustain.preview', { ...draftPayload(), mode: session.target });
  }

  function togglePlay() {
    if (!session) return;
    if (session.previewRequested || previewPlays()) { stopPreview(); draw(); return; }
    startPreview();
  }

  function setTarget(target) {
    if (!session || session.target === target || (target === 'source' && !session.originalAllowed)) return;
    const playing = session.previewRequested || previewPlays();
    stopPreview();
    session.target = target;
    draw();
    if (playing) startPreview();
  }

  function canApply() { return !!session && !!session.draft && !session.stale && !session.busy && session.dirty; }

  function applyDraft() {
    if (!canApply()) return;
    stopPreview();
    setStatus('Applying sample edits…');
    run('source.edit', draftPayload());
  }

  // Space plays and stops while the editor is open, before the page's own Space.
  function onKey(event) {
    if (event.key !== ' ' || !session || !ui || !ui.root.isConnected || !dialog().open) return;
    const target = event.target;
    if (target instanceof Element && target.matches('input, select, textarea, button, [role="slider"], [contenteditable=""], [contenteditable="true"]')) return;
    event.preventDefault();
    event.stopPropagation();
    togglePlay();
  }

  // ---- native answers ------------------------------------------------------------------

  function matches(data) {
    return isObject(data) && data.requestToken === session.token && Number(data.workspace) === session.workspace && Number(data.layer) === session.layer;
  }

  function readEditorData(data) {
    if (!session || !matches(data)) return false;
    if (data.sourceEditor) {
      session.identity = String(data.sourceIdentity ?? '');
      session.revision = String(data.editRevision ?? '');
      session.duration = Math.max(0, Number(data.duration) || 0);
      session.rate = Math.max(0, Number(data.sampleRate) || 0);
      session.channels = Number(data.channels) || 0;
      if (data.sourceName) session.name = String(data.sourceName);
      session.meta = `${session.duration.toFixed(3)} s · ${(session.rate / 1000).toFixed(1)} kHz · ${session.channels === 1 ? 'Mono' : 'Stereo'}`;
      session.originalAllowed = data.originalAuditionAllowed === true;
      session.editedAllowed = data.editedAuditionAllowed === true || session.originalAllowed;
      if (!session.originalAllowed) session.target = 'edited';
      const trimStart = clamp(Number(data.trimStart) || 0, 0, 1);
      const trimEnd = clamp(Number.isFinite(Number(data.trimEnd)) ? Number(data.trimEnd) : 1, 0, 1);
      session.regionChosen = trimStart > 0 || trimEnd < 1;
      session.draft = { trimStart, trimEnd, reverse: data.reverse === true, enabled: data.enabled === true, method: Number(data.method) === 1 ? 1 : 0,
        levelling: clamp(Number(data.levelling) || 0, 0, 1), loopMs: clamp(Number(data.loopMs) || 5, 5, 250), playback: Number(data.playback) };
      session.busy = false;
      session.dirty = false;
      session.stale = false;
      session.operation = '';
      setStatus(session.originalAllowed ? 'Trim the waveform, listen, then apply to this layer.'
        : 'Included texture: Edited plays this layer’s processing with your draft. Original file playback stays unavailable.');
      drawRegionFields(true);
      draw();
      return true;
    }
    if (data.draftOnly && session.draft && String(data.sourceIdentity ?? '') === session.identity) {
      const trimStart = Number(data.trimStart);
      const trimEnd = Number(data.trimEnd);
      if (!(trimStart >= 0 && trimEnd <= 1 && trimStart < trimEnd)) return false;
      session.draft.trimStart = trimStart;
      session.draft.trimEnd = trimEnd;
      session.regionChosen = true;
      session.dirty = true;
      setStatus('Suggested region selected. Listen before applying.');
      drawRegionFields(true);
      draw();
      return true;
    }
    return false;
  }

  function receiveResult(answer) {
    if (!session || !isObject(answer)) return;
    if (readEditorData(answer.data)) return;
    if (!session.busy || answer.command !== session.operation || session.jobId) return;
    if (answer.pending) {
      const jobId = Number(answer.jobId) || 0;
      if (jobId > session.since) { session.jobId = jobId; draw(); }
      return;
    }
    if (answer.ok === false) {
      fail(answer.message || 'The sample edit could not be prepared. Previous sound kept.');
    }
  }

  function fail(message) {
    session.busy = false;
    if (session.operation === 'sustain.preview') { session.previewRequested = false; session.previewStarted = false; }
    session.operation = '';
    session.jobId = 0;
    setStatus(message);
    draw();
  }

  function receiveWorkflow(status) {
    if (!session || !isObject(status) || typeof status.status !== 'string' || !session.busy) return;
    const jobId = Number(status.jobId) || 0;
    if (!session.jobId && status.command === session.operation && jobId > session.since) session.jobId = jobId;
    if (!session.jobId || jobId !== session.jobId) return;
    const result = isObject(status.result) ? status.result : {};
    if (status.status === 'running') {
      const share = clamp(Number(status.progress) || 0, 0, 1);
      setStatus(`${RUNNING[session.operation] || 'Preparing'} · ${Math.round(share * 100)}%`);
      ui.bar.value = share;
      draw();
      return;
    }
    if (status.status !== 'completed' && status.status !== 'failed' && status.status !== 'cancelled') return;
    session.since = jobId;
    if (status.status !== 'completed' || result.ok === false) {
      fail(result.message || 'Preparation stopped. Your previous sound is kept.');
      return;
    }
    const operation = session.operation;
    session.busy = false;
    session.operation = '';
    session.jobId = 0;
    if (operation === 'source.edit') {
      session.dirty = false;
      setStatus('Applied. Reading the saved settings…');
      run('source.inspect');
      return;
    }
    readEditorData(result.data);
    if (operation === 'sustain.preview' && session.previewRequested) {
      session.previewStarted = true;
      if (session.target === 'edited' && session.draft.enabled) setStatus('Looping the edited source until Stop. Layer effects are not part of this preview.');
      else if (session.originalAllowed) setStatus(`Playing ${session.target === 'source' ? 'original sample' : 'edited region'}. Layer effects are not part of this source preview.`);
      else setStatus('Playing the edited layer, including its processing. Your patch is unchanged.');
    }
    draw();
  }

  function receiveState() {
    if (!session) return;
    if (!ui || !ui.root.isConnected) { closeSession(); return; }
    if (pageWorkspace() !== session.workspace || window.PortalNative.view.selectedNativeLayer !== session.selected) close();
  }

  function telemetry(t) {
    if (!session || !ui || !ui.root.isConnected || !isObject(t)) return;
    const entry = isObject(t.sourceWaveforms) ? t.sourceWaveforms[String(session.layer)] : null;
    if (session.identity && isObject(entry) && String(entry.sourceIdentity ?? '') !== session.identity && !session.stale) {
      session.stale = true;
      stopPreview();
      setStatus(STALE);
    }
    if (session.previewRequested && session.previewStarted) {
      const error = String(t.sourcePreviewError || '');
      if (t.sourcePreview) session.seen = true;
      if (t.sourcePreviewPending) session.pendingSeen = true;
      if (error && (session.seen || session.pendingSeen || error !== session.errorAtStart)) {
        session.previewRequested = false;
        session.previewStarted = false;
        setStatus(error);
      } else if (!t.sourcePreview && !t.sourcePreviewPending && (session.seen || session.pendingSeen)) {
        session.previewRequested = false;
        session.previewStarted = false;
        setStatus(session.dirty ? 'Preview finished. Apply to update the layer.' : 'Preview finished.');
      }
    }
    draw(t);
  }

  // ---- drawing ---------------------------------------------------------------------------

  function setStatus(text) { if (session) session.status = text; if (ui) ui.status.textContent = text; }

  function seconds(fraction) { return fraction * session.duration; }

  function drawRegionFields(force) {
    if (!ui || !session.draft) return;
    for (const [field, value] of [[ui.start, session.draft.trimStart], [ui.end, session.draft.trimEnd]]) {
      if (force || document.activeElement !== field) field.value = seconds(value).toFixed(3);
    }
    if (force || document.activeElement !== ui.loopMs) ui.loopMs.value = String(session.draft.loopMs);
  }

  function modeHelp(mode) {
    if (mode === 'loop') return 'Repeats the selected material with a short crossfade. Its rhythm and texture stay recognizable.';
    if (mode === 'smooth') return 'Builds a smooth spectral body. Useful for long zunors, but it changes attacks and rhythmic detail.';
    if (session.workspace === 1) return 'Keeps the selected recording untreated; Vedazar voices still turn it into continuous motion.';
    if (session.draft.playback === 4) return 'Keeps the recording’s attacks and texture. Trim and reverse remain editable.';
    return 'No sustain processing. Choose Keep character to switch this layer to Sampler playback.';
  }

  function drawWaveform(t) {
    const telemetryNow = t || window.NativeTelemetry || {};
    const entry = isObject(telemetryNow.sourceWaveforms) ? telemetryNow.sourceWaveforms[String(session.layer)] : null;
    const usable = isObject(entry) && Array.isArray(entry.waveform) && entry.waveform.length > 0 && session.identity !== ''
      && String(entry.sourceIdentity ?? '') === session.identity;
    const signature = usable ? `${session.identity}:${entry.waveform.length}` : '';
    if (signature !== session.waveSignature) {
      session.waveSignature = signature;
      let path = '';
      if (usable) {
        const count = entry.waveform.length;
        entry.waveform.forEach((value, index) => {
          const x = ((index + 0.5) / count) * WIDTH;
          const h = clamp(Math.abs(Number(value) || 0), 0, 1) * 72;
          path += `M${x.toFixed(1)} ${(HEIGHT / 2 - h).toFixed(1)}V${(HEIGHT / 2 + h).toFixed(1)}`;
        });
      }
      ui.lines.setAttribute('d', path);
      ui.waiting.style.display = usable ? 'none' : '';
    }
    const d = session.draft || { trimStart: 0, trimEnd: 1, reverse: false, enabled: false };
    const a = d.trimStart * WIDTH;
    const b = d.trimEnd * WIDTH;
    ui.shadeLeft.setAttribute('x', 0); ui.shadeLeft.setAttribute('width', a.toFixed(2));
    ui.shadeRight.setAttribute('x', b.toFixed(2)); ui.shadeRight.setAttribute('width', (WIDTH - b).toFixed(2));
    ui.selection.setAttribute('x', a.toFixed(2)); ui.selection.setAttribute('width', Math.max(0, b - a).toFixed(2));
    for (const [element, fraction] of [[ui.startHandle, d.trimStart], [ui.endHandle, d.trimEnd]]) {
      const centre = clamp(fraction * WIDTH, 4, WIDTH - 4);
      element.setAttribute('x', (centre - HANDLE / 2).toFixed(2));
      element.setAttribute('aria-valuemin', '0');
      element.setAttribute('aria-valuemax', session.duration.toFixed(3));
      element.setAttribute('aria-valuenow', seconds(fraction).toFixed(3));
      element.setAttribute('aria-valuetext', `${seconds(fraction).toFixed(3)} seconds`);
    }

    // The playhead: the original's own position, or inside the selection
    // while unprocessed edited material plays.
    const playhead = clamp(Number(telemetryNow.sourcePlayhead) || 0, 0, 1);
    const playing = !!telemetryNow.sourcePreview && session.previewRequested;
    const unprocessed = session.target === 'source' || !d.enabled;
    const showHead = playing && session.originalAllowed && unprocessed;
    ui.playhead.style.display = showHead ? '' : 'none';
    if (showHead) {
      const span = d.trimEnd - d.trimStart;
      const at = session.target === 'source' ? playhead : (d.reverse ? d.trimEnd - playhead * span : d.trimStart + playhead * span);
      ui.playhead.setAttribute('x1', (at * WIDTH).toFixed(2));
      ui.playhead.setAttribute('x2', (at * WIDTH).toFixed(2));
    }
    if (playing) {
      ui.bar.value = playhead;
      ui.position.textContent = `${(playhead * (Number(telemetryNow.sourcePreviewDuration) || 0)).toFixed(2)} s`;
    } else if (!session.busy) {
      ui.bar.value = 0;
    }
  }

  function draw(t) {
    if (!session || !ui) return;
    const d = session.draft;
    ui.name.textContent = session.name;
    ui.meta.textContent = session.meta;
    ui.saved.textContent = session.dirty ? 'Unapplied edits' : 'Saved layer settings';
    ui.original.disabled = !session.originalAllowed;
    ui.original.title = session.originalAllowed ? 'Hear the original recording' : 'Included textures are heard through Edited layer playback.';
    ui.edited.textContent = session.originalAllowed ? 'Edited' : 'Edited layer';
    ui.original.setAttribute('aria-pressed', session.target === 'source' ? 'true' : 'false');
    ui.edited.setAttribute('aria-pressed', session.target === 'edited' ? 'true' : 'false');
    const playingNow = session.previewRequested || previewPlays();
    ui.play.textContent = playingNow ? 'Stop' : 'Play';
    ui.play.disabled = !playingNow && !canPlay();

    const editable = !!d;
    for (const element of [ui.start, ui.end, ui.full, ui.reverse, ui.keep, ui.loop, ui.smooth, ui.playback, ui.levelling, ui.loopMs]) element.disabled = !editable;
    ui.find.disabled = !editable || session.busy || session.stale || !supports('sustain.find');
    ui.apply.disabled = !canApply();
    ui.cancel.hidden = !(session.busy && session.jobId);
    if (d) {
      ui.length.textContent = `${seconds(d.trimEnd - d.trimStart).toFixed(3)} s selected`;
      ui.reverse.setAttribute('aria-pressed', d.reverse ? 'true' : 'false');
      const mode = modeOf(d);
      for (const [element, name] of [[ui.keep, 'keep'], [ui.loop, 'loop'], [ui.smooth, 'smooth']]) element.setAttribute('aria-pressed', mode === name ? 'true' : 'false');
      ui.help.textContent = modeHelp(mode);
      const choice = PLAYBACK[session.workspace].find(([value]) => value === d.playback);
      ui.summary.textContent = `Layer playback: ${choice ? choice[1] : 'current engine'}`;
      if (choice && document.activeElement !== ui.playback) ui.playback.value = String(d.playback);
      if (document.activeElement !== ui.levelling) ui.levelling.value = String(Math.round(d.levelling * 100));
      ui.levellingValue.textContent = `${Math.round(d.levelling * 100)} %`;
      drawRegionFields(false);
    } else {
      ui.summary.textContent = 'Layer playback: current engine';
    }
    drawWaveform(t);
  }

  // ---- wiring ------------------------------------------------------------------------------

  function connect() {
    window.addEventListener('keydown', onKey, true);
    dialog().addEventListener('close', () => { if (session && !dialog().open) closeSession(); });
  }
  document.addEventListener('DOMContentLoaded', connect);

  window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
  window.NativeDialogs.closers.push(() => { if (session) close(); });

  window.NativeSampleEditor = {
    open, close, receiveResult, receiveWorkflow, receiveState, telemetry,
    get session() { return session ? { token: session.token, workspace: session.workspace, layer: session.layer, stale: session.stale,
      busy: session.busy, dirty: session.dirty, draft: session.draft ? { ...session.draft } : null } : null; }
  };
})();
