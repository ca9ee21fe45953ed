// Timing, length and audition controls: the timing dialog, the quick length
// row under the graph (seconds or bars and beats, and the hard cut-off
// switch), the audition start row and the "Init patch" dialog. Everything they
// change goes out as "timing", "seek", the hardCutoff parameter or
// "preset.init"; the native side answers with the timing feedback that the
// workflow status carries.
'use strict';

(function () {
  const ZUNOR_MAX = 120;
  const RIDEZIR_MAX = 30;
  const SAME_LENGTH = 0.00001;
  const SECONDS_TITLE = 'Drag to change length, or type 1–120 seconds.';
  const BARS_TITLE = 'Length follows bars. Open Timing to switch to seconds.';

  const byId = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v, fallback = 0) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };
  const pageState = () => window.PortalNative.state;
  const workspace = () => (pageState().workspace === 'Ridezir Ade' ? 1 : 0);
  const workflows = () => (isObject(window.NativeWorkflows) ? window.NativeWorkflows : null);
  const busy = () => { const w = workflows(); return !!(w && w.busy); };
  const notice = (text) => window.showNotice(text);
  const round4 = (v) => Math.round(v * 10000) / 10000;

  function supports(name) { const w = workflows(); return !!(w && w.supports(name)); }
  function command(name, payload) { const w = workflows(); return w ? w.command(name, payload) : false; }
  function enabled(element, name, extra) { const w = workflows(); if (w) w.enabled(element, name, extra); else element.disabled = true; }

  // Typed text as a number; an empty field is no number at all (not 0).
  function numberOf(text) {
    const trimmed = String(text ?? '').trim();
    return trimmed === '' ? NaN : Number(trimmed);
  }

  function element(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else if (key === 'hidden' || key === 'disabled' || key === 'checked') node[key] = !!value;
      else node.setAttribute(key, String(value));
    }
    for (const child of children) node.append(child);
    return node;
  }

  function labelled(text, control) { return element('label', { className: 'timing-field' }, [element('span', { text }), control]); }

  // Enter and a change both confirm a field, once per typed value.
  function onConfirm(field, confirm) {
    let confirmed = field.value;
    const run = () => { if (field.value === confirmed) return; confirmed = field.value; confirm(field.value); };
    field.addEventListener('focus', () => { confirmed = field.value; });
    field.addEventListener('change', run);
    field.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); run(); } });
  }

  // ---- the native timing feedback ---------------------------------------------

  let timing = null;
  let lastStatus = null;

  function takeTiming(feedback) { if (isObject(feedback)) timing = feedback; }

  function currentTiming() {
    if (!timing) return null;
    return timing.workspace === undefined || Number(timing.workspace) === workspace() ? timing : null;
  }

  function beatsPerBarInUse(feedback, followHost = !!(feedback && feedback.followHost), manual = feedback && feedback.manualBeatsPerBar) {
    if (feedback && followHost && feedback.hostAvailable) return Math.max(1, finite(feedback.beatsPerBar, 4));
    return Math.max(1, finite(manual, 4));
  }

  function tempoInEffect(feedback) { return finite(feedback && feedback.bpm, finite(pageState().tempo, 120)); }
  function lengthNow() { return finite(pageState().duration); }
  function hardCutoffOn() { return window.nativeValue('hardCutoff', 0) > 0.5; }

  // ---- timing dialog ----------------------------------------------------------------

  let dialog = null;

  function dialogOpen() { return !!(dialog && dialog.root.isConnected && byId('dialog').open); }

  function feedbackText(feedback) {
    if (!feedback) return 'Awaiting native timing feedback.';
    const length = finite(feedback.effectiveDuration, lengthNow()).toFixed(2);
    const tempo = tempoInEffect(feedback).toFixed(1);
    if (!feedback.barsSupported) return `Native Vedazar cycle · ${length} s · ${tempo} BPM`;
    let text = `Native effective length ${length} s · ${tempo} BPM · ${finite(feedback.beatsPerBar, 4)}/${finite(feedback.beatUnit, 4)}`;
    if (feedback.hostUsed) text += ' · host clock';
    else if (feedback.followHost && !feedback.hostAvailable) text += ' · host unavailable, manual fallback';
    else text += ' · manual clock';
    if (feedback.lengthLimited) text += ' · requested bars retained; render length limited to 120 s';
    return text;
  }

  function openTiming() {
    const ridezir = workspace() === 1;
    const maximum = ridezir ? RIDEZIR_MAX : ZUNOR_MAX;
    const feedback = currentTiming();
    const bars = !ridezir && !!(feedback && feedback.barsSupported);
    const length = lengthNow();

    const lengthField = element('input', { type: 'text', inputmode: 'decimal', id: 'timingLength' });
    lengthField.value = length.toFixed(2);
    const lengthSlider = element('input', { type: 'range', min: 1, max: maximum, step: 0.1, id: 'timingLengthSlider' });
    lengthSlider.value = String(Math.min(maximum, Math.max(1, length)));
    lengthField.addEventListener('input', () => {
      const value = numberOf(lengthField.value);
      if (value >= 1 && value <= maximum) lengthSlider.value = String(value);
    });
    lengthSlider.addEventListener('input', () => { lengthField.value = Number(lengthSlider.value).toFixed(2); });
    for (const name of ['focus', 'click']) lengthField.addEventListener(name, () => lengthField.select());

    const tempoField = element('input', { type: 'number', min: 20, max: 300, step: 0.1, id: 'timingTempo' });
    tempoField.value = String(bars ? finite(feedback.manualBpm, tempoInEffect(feedback)) : finite(pageState().tempo, 120));

    const fields = [
      labelled(`${ridezir ? 'Cycle length' : 'Manual length'} / seconds`, lengthField),
      labelled('Length slider / seconds', lengthSlider),
      labelled(`${ridezir ? 'Tempo' : 'Manual fallback tempo'} / BPM`, tempoField)
    ];

    const form = { root: null, ridezir, maximum, bars, lengthField, lengthSlider, tempoField };
    if (!ridezir) {
      const requested = finite(feedback && feedback.requestedBars, 0);
      const whole = Math.floor(requested + 0.00000001);
      const checkbox = (id, checked) => element('input', { type: 'checkbox', role: 'switch', id, checked, disabled: !bars });
      const number = (id, min, max, step, value) => {
        const input = element('input', { type: 'number', min, max, step, id, disabled: !bars });
        input.value = String(value);
        return input;
      };
      form.barsEnabled = checkbox('timingBarsEnabled', feedback && feedback.barsEnabled);
      form.followHost = checkbox('timingFollowHost', feedback && feedback.followHost);
      form.wholeBars = number('timingBars', 0, 32, 1, whole);
      form.extraBeats = number('timingBeats', 0, 15.9999, 0.25, round4((requested - whole) * beatsPerBarInUse(feedback)));
      form.beatsPerBar = number('timingBeatsPerBar', 1, 16, 1, finite(feedback && feedback.manualBeatsPerBar, 4));
      form.beatUnit = number('timingBeatUnit', 1, 32, 1, finite(feedback && feedback.manualBeatUnit, 4));
      form.hardCutoff = element('input', { type: 'checkbox', role: 'switch', id: 'timingHardCutoff', checked: hardCutoffOn() });
      fields.push(
        element('label', { className: 'timing-switch' }, [form.barsEnabled, element('span', { text: 'Length in bars + beats' })]),
        element('label', { className: 'timing-switch' }, [form.followHost, element('span', { text: 'Follow host tempo and signature' })]),
        labelled('Bars', form.wholeBars), labelled('Additional beats', form.extraBeats),
        labelled('Manual beats per bar', form.beatsPerBar), labelled('Manual beat unit', form.beatUnit),
        element('label', { className: 'timing-switch' },
          [form.hardCutoff, element('span', { text: 'Hard cutoff at climax — stop reverb, delay and all sound at the selected length' })]));
      form.barsEnabled.addEventListener('change', () => lockLengthFields(form));
    }

    form.feedback = element('p', { className: 'timing-feedback', id: 'timingFeedback', text: feedbackText(feedback) });
    form.apply = element('button', { type: 'button', id: 'timingApply', text: 'Apply timing' });
    enabled(form.apply, 'timing', true);
    form.apply.addEventListener('click', () => applyTiming(form));
    form.root = element('div', { className: 'timing-dialog' },
      [element('div', { className: 'timing-fields' }, fields), form.feedback, element('div', { className: 'dialog-actions' }, [form.apply])]);
    lockLengthFields(form);

    dialog = form;
    window.showDialog(ridezir ? 'Vedazar cycle & tempo' : 'Length & tempo', form.root);
    const first = lengthField.disabled ? form.root.querySelector('input:not([disabled])') : lengthField;
    if (first) { first.focus(); if (first === lengthField) lengthField.select(); }
  }

  function lockLengthFields(form) {
    const locked = form.bars && form.barsEnabled.checked;
    form.lengthField.disabled = locked;
    form.lengthSlider.disabled = locked;
  }

  function applyTiming(form) {
    const tempo = numberOf(form.tempoField.value);
    if (!(tempo >= 20 && tempo <= 300)) { notice('Use a manual tempo from20–300 BPM.'); return; }
    const duration = numberOf(form.lengthField.value);
    let payload;
    if (!form.bars) {
      if (!(duration >= 1 && duration <= form.maximum)) { notice(`Use a length from 1–${form.maximum} seconds.`); return; }
      payload = { duration, tempo };
      if (!form.ridezir) payload.hardCutoff = form.hardCutoff.checked;
    } else {
      const whole = numberOf(form.wholeBars.value);
      const extra = numberOf(form.extraBeats.value);
      const manualBeats = numberOf(form.beatsPerBar.value);
      const unit = numberOf(form.beatUnit.value);
      const barsOn = form.barsEnabled.checked;
      const followHost = form.followHost.checked;
      const inUse = beatsPerBarInUse(currentTiming(), followHost, manualBeats);
      const total = whole + extra / inUse;
      const valid = Number.isInteger(whole) && whole >= 0 && extra >= 0 && extra < inUse && total >= 0.25 && total <= 32
        && Number.isInteger(manualBeats) && manualBeats >= 1 && manualBeats <= 16 && Number.isInteger(unit) && unit >= 1 && unit <= 32
        && (barsOn || (duration >= 1 && duration <= ZUNOR_MAX));
      if (!valid) { notice('Use .25–32 bars and a valid manual signature.'); return; }
      payload = { hardCutoff: form.hardCutoff.checked, barsEnabled: barsOn, followHost, bars: total, beatsPerBar: manualBeats, beatUnit: unit, tempo };
      if (!barsOn) payload.duration = duration;
    }
    command('timing', payload);
    window.closeDialog();
  }

  function refreshTimingDialog() {
    if (!dialogOpen()) return;
    const text = feedbackText(currentTiming());
    if (dialog.feedback.textContent !== text) dialog.feedback.textContent = text;
    enabled(dialog.apply, 'timing', true);
  }

  // ---- quick length row ----------------------------------------------------------

  const quick = {};
  // The mode and bars the row shows after its own switch until the next state.
  let quickOverride = null;

  function buildQuickRow() {
    const row = byId('quickLength');
    if (!row || quick.row) return;
    quick.row = row;
    quick.seconds = element('button', { type: 'button', className: 'quick-mode', 'data-quick-mode': 'seconds', text: 'Seconds' });
    quick.bars = element('button', { type: 'button', className: 'quick-mode', 'data-quick-mode': 'bars', text: 'Bars + beats' });
    quick.slider = element('input', { type: 'range', id: 'quickLengthSlider', min: 1, max: ZUNOR_MAX, step: 0.1, 'aria-label': 'Length / seconds' });
    quick.field = element('input', { type: 'text', id: 'quickLengthField', inputmode: 'decimal', 'aria-label': 'Length in seconds' });
    quick.secondsGroup = element('span', { className: 'quick-seconds' }, [quick.slider, quick.field, element('span', { className: 'quick-unit', text: 's' })]);
    quick.wholeBars = element('input', { type: 'number', id: 'quickBars', min: 0, max: 32, step: 1 });
    quick.extraBeats = element('input', { type: 'number', id: 'quickBeats', min: 0, step: 0.25 });
    quick.clock = element('span', { className: 'quick-clock', id: 'quickClock' });
    quick.barsGroup = element('span', { className: 'quick-bars', hidden: true },
      [labelled('bars', quick.wholeBars), labelled('beats', quick.extraBeats), quick.clock]);
    quick.cutoff = element('button', { type: 'button', id: 'quickCutoff', className: 'quick-cutoff', role: 'switch', 'aria-pressed': 'false', text: 'Hard cutoff at climax' });
    row.replaceChildren(element('span', { className: 'quick-label', text: 'Length' }),
      element('span', { className: 'quick-modes', role: 'group', 'aria-label': 'Length unit' }, [quick.seconds, quick.bars]),
      quick.secondsGroup, quick.barsGroup, quick.cutoff);

    quick.slider.addEventListener('input', () => { quick.field.value = Number(quick.slider.value).toFixed(2); });
    quick.slider.addEventListener('change', () => commitSeconds(quick.slider.value));
    onConfirm(quick.field, commitSeconds);
    quick.field.addEventListener('keydown', (event) => { if (event.key === 'Escape') { event.preventDefault(); refreshQuickRow(true); } });
    for (const field of [quick.wholeBars, quick.extraBeats]) onConfirm(field, commitBars);
    quick.seconds.addEventListener('click', switchToSeconds);
    quick.bars.addEventListener('click', switchToBars);
    quick.cutoff.addEventListener('click', () => {
      window.sendNative('parameter', { id: 'hardCutoff', value: hardCutoffOn() ? 0 : 1 });
    });
  }

  function barsShown() {
    if (quickOverride) return quickOverride.barsEnabled;
    const feedback = currentTiming();
    return !!(feedback && feedback.barsEnabled);
  }

  function setValue(input, text, force) {
    if ((force || document.activeElement !== input) && input.value !== text) input.value = text;
  }

  function refreshQuickRow(force = false) {
    if (!quick.row) return;
    const doc = pageState();
    const feedback = currentTiming();
    const off = workspace() !== 0 || busy() || doc.morphOwned === true || !supports('timing');
    const barsOn = barsShown();
    const nativeBars = !!(feedback && feedback.barsEnabled);
    const length = lengthNow();

    for (const [button, on] of [[quick.seconds, !barsOn], [quick.bars, barsOn]]) {
      button.disabled = off;
      button.classList.toggle('selected', on);
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    quick.secondsGroup.hidden = barsOn;
    quick.barsGroup.hidden = !barsOn;
    for (const input of [quick.slider, quick.field]) {
      input.disabled = off || nativeBars;
      input.title = nativeBars ? BARS_TITLE : SECONDS_TITLE;
    }
    setValue(quick.slider, String(Math.min(ZUNOR_MAX, Math.max(1, length))), force);
    setValue(quick.field, length.toFixed(2), force);

    const perBar = beatsPerBarInUse(feedback);
    const total = quickOverride && quickOverride.bars !== undefined ? quickOverride.bars : finite(feedback && feedback.requestedBars, 0);
    const whole = Math.floor(total + 0.00000001);
    quick.wholeBars.disabled = off;
    quick.extraBeats.disabled = off;
    quick.extraBeats.max = String(round4(perBar - 0.0001));
    setValue(quick.wholeBars, String(whole), force);
    setValue(quick.extraBeats, String(round4((total - whole) * perBar)), force);
    const clockLength = finite(feedback && feedback.effectiveDuration, length);
    const clock = `${clockLength.toFixed(2)} s · ${tempoInEffect(feedback).toFixed(1)} BPM · ${feedback && feedback.hostUsed ? 'host' : 'manual'}`
      + (feedback && feedback.lengthLimited ? ' · 120 s limit' : '');
    if (quick.clock.textContent !== clock) quick.clock.textContent = clock;

    quick.cutoff.disabled = off;
    const cut = hardCutoffOn();
    quick.cutoff.setAttribute('aria-pressed', cut ? 'true' : 'false');
    quick.cutoff.classList.toggle('selected', cut);
  }

  function commitSeconds(text) {
    const value = numberOf(text);
    if (!(value >= 1 && value <= ZUNOR_MAX)) {
      notice('Choose a length from 1–120 seconds.');
      refreshQuickRow(true);
      return;
    }
    if (Math.abs(value - lengthNow()) <= SAME_LENGTH) { refreshQuickRow(true); return; }
    command('timing', { workspace: 0, duration: value, barsEnabled: false });
  }

  function switchToSeconds() {
    if (!barsShown()) return;
    quickOverride = { barsEnabled: false };
    refreshQuickRow(true);
    command('timing', { workspace: 0, barsEnabled: false, duration: lengthNow() });
  }

  function switchToBars() {
    if (barsShown()) return;
    const feedback = currentTiming();
    const perBar = Math.max(1, finite(feedback && feedback.beatsPerBar, 4));
    const unit = Math.max(1, finite(feedback && feedback.beatUnit, 4));
    const raw = (lengthNow() * tempoInEffect(feedback) / 60) / (perBar * 4 / unit);
    const bars = Math.min(32, Math.max(0.25, raw));
    quickOverride = { barsEnabled: true, bars };
    refreshQuickRow(true);
    command('timing', { workspace: 0, barsEnabled: true, bars });
  }

  function commitBars() {
    const wholeText = quick.wholeBars.value.trim();
    const beatsText = quick.extraBeats.value.trim();
    if (wholeText === '' || beatsText === '') { refreshQuickRow(true); return; }
    const whole = Number(wholeText);
    const extra = Number(beatsText);
    const perBar = beatsPerBarInUse(currentTiming());
    const total = whole + extra / perBar;
    if (!(Number.isInteger(whole) && whole >= 0 && extra >= 0 && extra < perBar && total >= 0.25 && total <= 32)) {
      notice(`Choose a total of ¼–32 bars. Additional beats must be less than ${perBar}.`);
      refreshQuickRow(true);
      return;
    }
    quickOverride = { barsEnabled: true, bars: total };
    command('timing', { workspace: 0, barsEnabled: true, bars: total });
  }

  // ---- audition row ------------------------------------------------------------------

  const audition = {};

  function buildAuditionRow() {
    const row = byId('auditionRow');
    if (!row || audition.row) return;
    audition.row = row;
    audition.field = element('input', { type: 'text', id: 'auditionField', inputmode: 'decimal', 'aria-label': 'Audition from / seconds' });
    audition.slider = element('input', { type: 'range', id: 'auditionSlider', min: 0, step: 0.01, 'aria-label': 'Audition position' });
    audition.fromStart = element('button', { type: 'button', id: 'auditionFromStart', text: 'From start' });
    audition.last = element('button', { type: 'button', id: 'auditionLast', text: 'Last 10 s' });
    row.replaceChildren(element('span', { className: 'audition-label', text: 'Audition from' }), audition.field,
      element('span', { className: 'quick-unit', text: 's' }), audition.slider, audition.fromStart, audition.last,
      element('span', { className: 'audition-hint', text: 'Play starts here · export keeps the full zunor' }));

    audition.slider.addEventListener('input', () => { audition.field.value = Number(audition.slider.value).toFixed(2); });
    audition.slider.addEventListener('change', () => commitAudition(audition.slider.value));
    onConfirm(audition.field, commitAudition);
    audition.fromStart.addEventListener('click', () => commitAudition('0'));
    audition.last.addEventListener('click', () => commitAudition(String(Math.max(0, lengthNow() - 10))));
  }

  const auditionLimit = () => Math.max(0, lengthNow() - 0.01);

  function refreshAudition(force = false) {
    if (!audition.row) return;
    audition.row.hidden = workspace() !== 0;
    const off = busy() || !supports('seek');
    for (const control of [audition.field, audition.slider, audition.fromStart, audition.last]) control.disabled = off;
    const limit = auditionLimit();
    const start = Math.min(finite(pageState().auditionStart) * lengthNow(), limit);
    audition.slider.max = String(limit);
    setValue(audition.slider, String(start), force);
    setValue(audition.field, start.toFixed(2), force);
  }

  function commitAudition(text) {
    if (String(text).trim() === '') { refreshAudition(true); return; }
    const seconds = numberOf(text);
    const limit = auditionLimit();
    if (!(seconds >= 0 && seconds <= limit)) {
      notice(`Choose an audition position from 0 to ${limit.toFixed(2)} seconds.`);
      refreshAudition(true);
      return;
    }
    command('seek', { workspace: 0, value: seconds / Math.max(1, lengthNow()) });
  }

  // ---- Init patch ---------------------------------------------------------------------

  let init = null;

  const running = (status) => !!(status && (status.busy || status.status === 'running' || status.status === 'choosing'));
  const initOpen = () => !!(init && init.root.isConnected && byId('dialog').open);

  function refreshInitButton() {
    const button = byId('initPatch');
    if (!button) return;
    button.hidden = workspace() !== 0;
    enabled(button, 'preset.init', !busy());
    if (supports('preset.init')) button.title = 'Start a clean Zunor patch with one VCO';
    const preparing = busy() && running(lastStatus) && lastStatus.command === 'preset.init';
    const text = preparing ? 'Preparing…' : 'Init patch';
    if (button.textContent !== text) button.textContent = text;
  }

  function openInitPatch() {
    const create = element('button', { type: 'button', id: 'initCreate', text: 'Create Init patch' });
    const keep = element('button', { type: 'button', id: 'initKeep', text: 'Keep current sound' });
    const status = element('p', { className: 'init-status', id: 'initStatus', role: 'status' });
    const root = element('div', { className: 'init-dialog' }, [
      element('p', { text: 'Start with one saw VCO, a simple octave rise, 8 seconds at 120 BPM and no sample layers or effects. Your saved presets and Vedazar sound stay intact. You can undo this reset.' }),
      element('div', { className: 'dialog-actions' }, [create, keep]), status]);
    init = { root, create, keep, status, since: null, jobId: null, busy: false };
    create.addEventListener('click', () => {
      const w = workflows();
      init.since = w ? w.lastNativeJobId : 0;
      init.jobId = null;
      create.disabled = true;
      status.textContent = 'Preparing VCO…';
      if (!command('preset.init', { workspace: 0 })) { create.disabled = false; status.textContent = ''; init.since = null; }
    });
    keep.addEventListener('click', () => {
      if (init.busy && init.jobId !== null) command('task.cancel', { jobId: init.jobId });
      window.closeDialog();
    });
    enabled(create, 'preset.init', true);
    window.showDialog('Init Zunor patch', root);
  }

  // Follows only a "preset.init" job newer than the one seen when this
  // dialog asked for it, so an older job's result never reads as its own.
  function followInitJob(status) {
    if (!initOpen() || init.since === null || !isObject(status) || status.command !== 'preset.init') return;
    const jobId = Number(status.jobId) || 0;
    if (jobId <= init.since) return;
    init.jobId = jobId;
    init.busy = running(status);
    const result = isObject(status.result) ? status.result : {};
    let text;
    let second;
    if (init.busy) {
      text = `Preparing VCO · ${Math.round(Math.min(1, Math.max(0, finite(status.progress))) * 100)}%`;
      second = 'Cancel Init';
    } else {
      const ok = status.status === 'completed' && result.ok !== false;
      text = ok ? 'Init patch ready. Undo restores your previous sound.' : String(result.message || status.status);
      second = ok ? 'Done' : 'Keep current sound';
      init.create.disabled = false;
      init.create.hidden = ok;
    }
    init.status.textContent = text;
    init.keep.textContent = second;
  }

  function initRefused(answer) {
    if (!initOpen() || init.since === null || init.jobId !== null) return;
    init.status.textContent = String(answer.message || 'Native command was not applied');
    init.create.disabled = false;
    init.since = null;
  }

  // ---- receiving ----------------------------------------------------------------------

  function observeStatus(status) {
    if (!isObject(status) || typeof status.status !== 'string') return;
    lastStatus = status;
    takeTiming(status.timing);
    followInitJob(status);
  }

  function refreshAll() {
    refreshQuickRow();
    refreshAudition();
    refreshInitButton();
    refreshTimingDialog();
  }

  function receive(doc) {
    if (!isObject(doc)) return;
    quickOverride = null;
    if (isObject(doc.workflow)) observeStatus(doc.workflow);
    refreshAll();
  }

  function receiveResult(answer) {
    if (!isObject(answer)) return;
    if (answer.command === 'task.poll' && isObject(answer.data)) {
      observeStatus(isObject(answer.data.workflow) ? answer.data.workflow : answer.data);
    } else if (answer.command === 'timing') {
      if (answer.ok !== false && isObject(answer.data) && 'barsSupported' in answer.data) takeTiming(answer.data);
      if (answer.ok === false) { quickOverride = null; refreshQuickRow(true); refreshAudition(true); }
    } else if (answer.command === 'seek' && answer.ok === false) {
      refreshAudition(true);
    } else if (answer.command === 'preset.init' && answer.ok === false) {
      initRefused(answer);
    }
    refreshAll();
  }

  // The workflow bridge hands its answers to us after its own handling.
  const bridge = workflows();
  if (bridge && typeof bridge.receiveResult === 'function') {
    const previous = bridge.receiveResult;
    bridge.receiveResult = function (answer) {
      const result = previous.apply(this, arguments);
      receiveResult(answer);
      return result;
    };
  }

  window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
  window.NativeDialogs.closers.push(() => { if (dialogOpen() || initOpen()) window.closeDialog(); });

  buildQuickRow();
  buildAuditionRow();
  const timingButton = byId('timingButton');
  if (timingButton) timingButton.addEventListener('click', openTiming);
  const initButton = byId('initPatch');
  if (initButton) {
    initButton.disabled = true;
    initButton.addEventListener('click', openInitPatch);
  }

  window.NativeSessionTools = {
    receive, openTiming, openInitPatch,
    get timing() { return timing ? { ...timing } : null; }
  };
})();
