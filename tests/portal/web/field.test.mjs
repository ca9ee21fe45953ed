// The sound field: WebGL in software, the stream count, the drags and keys
// (cue, ring texture, Vedazar glide) with their exact commands, the graphics
// failures, frame pacing and the pixel-ratio cap, the Vedazar phases and the
// octave readout's texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const MORPH = 'Recall a scene before editing a morph-owned sound';

function zunorState(change) {
  const state = readDocument('state-zunor.json');
  if (change) change(state);
  return state;
}

function ridezirState(change) {
  const state = readDocument('state-ridezir.json');
  if (change) change(state);
  return state;
}

function telemetry(change) {
  const doc = readDocument('telemetry.json');
  if (change) change(doc);
  return doc;
}

async function fieldEditor(state = zunorState(), options = {}) {
  const editor = await openEditor({ webgl: true, ...options });
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', state);
  await editor.emit('zunorTelemetry', telemetry());
  await editor.page.clock.runFor(200);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const diagnostics = (editor) => editor.page.evaluate(() => LiveField.diagnostics);
const sent = (editor, name) => editor.commands().filter((c) => c.command === name);

// A point on the canvas given as fractions of its box.
async function canvasPoint(editor, fx, fy) {
  const box = await editor.page.locator('#liveField').boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height, box };
}

async function drag(editor, from, dx, dy) {
  await editor.page.mouse.move(from.x, from.y);
  await editor.page.mouse.down();
  await editor.page.mouse.move(from.x + dx, from.y + dy);
  await editor.page.mouse.up();
  await editor.settle();
}

test('WebGL draws in headless Chromium with the software renderer, and the stream count follows mute and solo', async () => {
  const editor = await fieldEditor();
  try {
    const first = await diagnostics(editor);
    assert.equal(first.renderer, 'webgl');
    await editor.page.clock.runFor(500);
    assert.ok((await diagnostics(editor)).frames > first.frames, 'frames are drawn');
    assert.equal(await editor.page.textContent('#fieldStreams'), '3 layer streams');

    // While playing each drawn frame says where playback is.
    await editor.page.evaluate(() => { window.__frames = []; addEventListener('livefield:frame', (e) => window.__frames.push(e.detail)); });
    await editor.emit('zunorTelemetry', telemetry((t) => { t.playing = true; t.elapsed = 3; t.duration = 8; }));
    await editor.page.clock.runFor(300);
    const frames = await editor.page.evaluate(() => window.__frames);
    assert.ok(frames.length > 0);
    assert.deepEqual(Object.keys(frames[0]).sort(), ['bass', 'continuous', 'duration', 'elapsed', 'high', 'level', 'position']);
    assert.deepEqual([frames[0].position, frames[0].duration, frames[0].continuous], [3, 8, false]);

    const cases = [
      ['every layer muted', (s) => s.layers.forEach((l, i) => { l.mute = true; s.parameters[`z${i + 1}.mute`] = 1; }), '0 layer streams'],
      ['one layer soloed', (s) => { s.layers[1].solo = true; s.parameters['z2.solo'] = 1; }, '1 layer stream'],
      ['a soloed layer that is muted', (s) => { s.layers[1].solo = true; s.parameters['z2.solo'] = 1; s.layers[1].mute = true; s.parameters['z2.mute'] = 1; }, '2 layer streams']
    ];
    for (const [name, change, expected] of cases) {
      await editor.emit('zunorState', zunorState(change));
      await editor.page.clock.runFor(100);
      assert.equal(await editor.page.textContent('#fieldStreams'), expected, name);
      assert.equal(await editor.page.evaluate(() => document.getElementById('liveField').dataset.visibleStreams), expected.split(' ')[0], name);
    }
  } finally { await editor.close(); }
});

test('the visual model: gains, solo, linked space and width, and the weighted totals', async () => {
  const editor = await openEditor();
  try {
    const derive = (model) => editor.page.evaluate((m) => ZunorVisualMap.derive(m), model);
    const layer = (i, extra = {}) => ({ nativeIndex: i, name: `L${i + 1}`, start: 0, end: 8, pan: 0, ...extra });
    const base = { workspace: 'Zunor', duration: 8, layers: [layer(0), layer(1, { pan: -50, colorIndex: 9 })],
      parameters: { 'z1.gain': 0, 'z2.gain': -40, 'z1.ember.amount': 0.8, 'z2.ember.amount': 0.2, 'z1.spaceLink': 1, 'space': 0.7,
        'z1.space.amount': 0.1, 'z2.space.amount': 0.3, 'z1.grain': 300, 'z2.grain': 10 } };
    const model = await derive(base);
    assert.deepEqual(model.streams.map((s) => [s.gain, s.visible, s.color, s.pan]), [[1, true, '#86c9df', 0], [0.1, true, '#b1a0dc', -0.5]]);
    assert.deepEqual(model.streams.map((s) => s.effects.Space), [0.7, 0.3], 'a linked layer takes the shared space');
    assert.equal(model.weight, 1.1);
    assert.equal(model.strength, 1, 'strength is at least 1');
    assert.ok(Math.abs(model.effects.Ember - (0.8 + 0.02)) < 1e-12);
    assert.ok(Math.abs(model.grain - (((300 * 1 + 10 * 0.1) / 1.1) - 10) / 290) < 1e-12);
    assert.ok(Math.abs(model.brightness - 0.72) < 1e-12, 'brightness defaults to 0.72');

    const cases = [
      ['solo hides the others', { 'z2.solo': 1 }, [false, true], 1],
      ['a muted soloed layer does not count as a solo', { 'z2.solo': 1, 'z2.mute': 1 }, [true, false], 1],
      ['a loud layer is capped at 1.6', { 'z1.gain': 24 }, [true, true], 2]
    ];
    for (const [name, change, visible, count] of cases) {
      const result = await derive({ ...base, parameters: { ...base.parameters, ...change } });
      assert.deepEqual(result.streams.map((s) => s.visible), visible, name);
      assert.equal(result.activeCount, count, name);
      if (change['z1.gain'] === 24) assert.equal(result.streams[0].gain, 1.6, name);
    }
    const ridezir = await derive({ workspace: 'Ridezir Ade', duration: 8, layers: [layer(0)], parameters: { 's1.gain': -40, 's1.widthLink': 1, 's.width': 0.4 } });
    assert.deepEqual([ridezir.streams[0].gain, ridezir.streams[0].effects.Width], [0.1, 0.4]);
  } finally { await editor.close(); }
});

test('a ring drag sculpts Texture through one character gesture; a morph-owned sound refuses it', async () => {
  const editor = await fieldEditor();
  try {
    const base = (await editor.page.evaluate(() => PortalNative.state.parameters.texture)) * 100;
    const { x, y, box } = await canvasPoint(editor, 0.5, 0.52);
    const onRing = { x: x + 0.205 * box.height, y };
    await editor.page.mouse.move(onRing.x, onRing.y);
    await editor.page.mouse.down();
    await editor.page.mouse.move(onRing.x, onRing.y - 40);
    assert.equal(await editor.page.textContent('#fieldCue'), `Aperture texture · ${Math.round(base + 18)}%`);
    await editor.page.mouse.up();
    await editor.settle();
    const gesture = sent(editor, 'character');
    assert.deepEqual(gesture.map((c) => [c.key, c.phase]), [['texture', 'begin'], ['texture', 'change'], ['texture', 'end']]);
    for (const [command, expected] of [[gesture[0], base / 100], [gesture[1], (base + 0.45 * 40) / 100], [gesture[2], (base + 0.45 * 40) / 100]]) {
      assert.deepEqual(Object.keys(command).sort(), ['command', 'key', 'phase', 'value']);
      assert.ok(Math.abs(command.value - expected) < 1e-9, `${command.phase}: ${command.value} is ${expected}`);
    }
    assert.equal(await editor.page.textContent('#fieldCue'), 'Drag the flow to cue · drag the ring to sculpt');

    editor.received.length = 0;
    await editor.emit('zunorState', zunorState((s) => { s.morphOwned = true; }));
    await drag(editor, onRing, 0, -40);
    assert.deepEqual(editor.commands(), []);
    assert.equal(await editor.page.textContent('#fieldCue'), MORPH);
  } finally { await editor.close(); }
});

test('a seek drag sends one seek on release with the cue from the height, and keys seek and move Texture', async () => {
  const editor = await fieldEditor(zunorState(), {});
  try {
    await editor.emit('zunorTelemetry', telemetry((t) => { t.elapsed = 2; t.duration = 8; }));
    const start = await canvasPoint(editor, 0.12, 0.6);
    const end = await canvasPoint(editor, 0.12, 0.3);
    await editor.page.mouse.move(start.x, start.y);
    await editor.page.mouse.down();
    await editor.page.mouse.move(end.x, end.y);
    await editor.settle();
    assert.deepEqual(sent(editor, 'seek'), [], 'nothing is sent while moving');
    assert.equal(await editor.page.textContent('#fieldCue'), `Cue ${Math.round(((0.84 - 0.3) / 0.64) * 100)}%`);
    await editor.page.mouse.up();
    await editor.settle();
    const [seek] = sent(editor, 'seek');
    assert.deepEqual(Object.keys(seek).sort(), ['command', 'value']);
    assert.ok(Math.abs(seek.value - (0.84 - 0.3) / 0.64) < 0.005);

    // Past the stream's ends the cue is clamped.
    editor.received.length = 0;
    await drag(editor, await canvasPoint(editor, 0.5, 0.95), 0, 0);
    assert.deepEqual(sent(editor, 'seek'), [{ command: 'seek', value: 0 }]);

    editor.received.length = 0;
    const texture = (await editor.page.evaluate(() => PortalNative.state.parameters.texture)) * 100;
    await editor.page.focus('#liveField');
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']) await editor.page.keyboard.press(key);
    await editor.settle();
    const commands = editor.commands();
    assert.deepEqual(commands.filter((c) => c.command === 'seek').map((c) => Number(c.value.toFixed(6))), [0.2, 0.3]);
    const keyed = commands.filter((c) => c.command === 'character');
    assert.deepEqual(keyed.map((c) => c.phase), ['begin', 'change', 'end', 'begin', 'change', 'end']);
    for (const [index, expected] of [[1, texture + 2], [4, texture - 2]]) assert.ok(Math.abs(keyed[index].value - expected / 100) < 1e-9);
  } finally { await editor.close(); }
});

test('in Ridezir Ade a drag sets the glide speed of the selected layer, and Left still sends seek whose refusal shows', async () => {
  const editor = await fieldEditor(ridezirState());
  try {
    const speed = await editor.page.evaluate(() => PortalNative.state.layers[0].toneSpeed);
    const point = await canvasPoint(editor, 0.5, 0.52);
    await drag(editor, point, 0, 50);
    const expected = Math.min(60, Math.max(0.5, speed + 0.12 * 50));
    const edits = sent(editor, 'parameter');
    assert.deepEqual(edits.map((c) => [c.id, c.phase]), [['s1.tone.speed', 'begin'], ['s1.tone.speed', 'change'], ['s1.tone.speed', 'end']]);
    assert.ok(Math.abs(edits[1].value - expected) < 1e-4 && Math.abs(edits[2].value - expected) < 1e-4, JSON.stringify(edits));

    // Far down the speed stops at its top.
    editor.received.length = 0;
    await drag(editor, await canvasPoint(editor, 0.5, 0.25), 0, 600);
    assert.equal(sent(editor, 'parameter').find((c) => c.phase === 'change').value, 60);

    editor.received.length = 0;
    await editor.page.focus('#liveField');
    await editor.page.keyboard.press('ArrowLeft');
    await editor.settle();
    assert.deepEqual(sent(editor, 'seek'), [{ command: 'seek', value: 0 }]);
    const refusal = 'Seeking is not available in Ridezir Ade.';
    await editor.emit('zunorCommandResult', { command: 'seek', ok: false, message: refusal });
    assert.equal(await editor.page.textContent('#notice'), refusal);

    editor.received.length = 0;
    await editor.emit('zunorState', ridezirState((s) => { s.morphOwned = true; }));
    await drag(editor, point, 0, 50);
    assert.deepEqual(sent(editor, 'parameter'), []);
    assert.equal(await editor.page.textContent('#fieldCue'), MORPH);
  } finally { await editor.close(); }
});

test('without WebGL, or with a lost context, the field says so; a lost context stops playback', async () => {
  const none = await openEditor({ webgl: true, beforeLoad: () => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl' ? null : original.call(this, kind, ...rest); };
  } });
  try {
    assert.equal(await none.page.textContent('#fieldMessage'), 'Sound-field graphics unavailable. Native sound and controls remain available.');
    assert.equal(await none.page.evaluate(() => LiveField.diagnostics.renderer), 'unavailable');
    await none.emit('zunorState', zunorState());
    assert.equal(await none.page.textContent('#fieldStreams'), '3 layer streams', 'the count follows the state without drawing');
  } finally { await none.close(); }

  const editor = await fieldEditor();
  try {
    await editor.page.evaluate(() => document.getElementById('liveField').getContext('webgl').getExtension('WEBGL_lose_context').loseContext());
    await editor.page.waitForFunction(() => document.getElementById('fieldMessage').textContent !== '');
    await editor.settle();
    assert.equal(await editor.page.textContent('#fieldMessage'), 'Graphics paused. Reload the preview to restore the sound field.');
    assert.deepEqual(sent(editor, 'stop'), [{ command: 'stop', workspace: 0 }]);
    const frames = (await diagnostics(editor)).frames;
    await editor.page.clock.runFor(500);
    assert.equal((await diagnostics(editor)).frames, frames, 'nothing is drawn after the loss');
  } finally { await editor.close(); }
});

test('frames: at most 30 a second, none while hidden, under the loading modal or off screen; the ratio cap drops once', async () => {
  // Hidden until the page's clock is under the test's control, so the rate
  // is measured on that clock only.
  const editor = await fieldEditor(zunorState(), { deviceScaleFactor: 2,
    beforeLoad: () => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }) });
  try {
    await editor.page.evaluate(() => delete document.hidden);
    await editor.page.clock.runFor(100);
    const width = () => editor.page.evaluate(() => { const c = document.getElementById('liveField'); return [c.width, c.clientWidth]; });
    const [startPixels, cssWidth] = await width();
    assert.equal(startPixels, Math.round(cssWidth * 1.75), 'the cap holds the ratio at 1.75 on a 2x screen');

    const counted = async (milliseconds) => {
      const before = (await diagnostics(editor)).frames;
      await editor.page.clock.runFor(milliseconds);
      return (await diagnostics(editor)).frames - before;
    };
    const drawn = await counted(2000);
    assert.ok(drawn > 0 && drawn <= 61, `${drawn} frames in 2 s`);
    // The page's clock fires animation frames every 16 ms, so the field
    // draws about 20 a second: the cap drops to 1.25, and only once.
    assert.equal((await diagnostics(editor)).ratioCap, 1.25);
    assert.equal((await width())[0], Math.round(cssWidth * 1.25));
    await counted(2000);
    assert.equal((await diagnostics(editor)).ratioCap, 1.25);

    const pauses = [
      ['hidden', () => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }),
        () => delete document.hidden],
      ['under the loading modal', () => NativePresetLoading.begin('bench-key', 'Test preset', 0, 0), () => NativePresetLoading.finish()],
      ['off screen', () => { document.getElementById('liveField').style.transform = 'translateY(-5000px)'; },
        () => { document.getElementById('liveField').style.transform = ''; }]
    ];
    for (const [name, pause, resume] of pauses) {
      await editor.page.evaluate(pause);
      assert.equal(await counted(1000), 0, `no frames while ${name}`);
      await editor.page.evaluate(resume);
      assert.ok(await counted(500) > 0, `frames again after ${name}`);
    }
  } finally { await editor.close(); }
});

test('Vedazar ribbons and phases: range 12 draws 9 ribbons, stopped voices move on with idle motion and stand without it', async () => {
  const editor = await fieldEditor(ridezirState((s) => { s.layers[0].toneRange = 12; }));
  try {
    assert.equal((await diagnostics(editor)).streams[0].ribbons, 9);
    await editor.emit('zunorTelemetry', telemetry((t) => {
      t.playing = true; t.continuous = true;
      t.layers = [{ id: 1, phase: 0.3, direction: 1, range: 7, centre: 440, level: 0.05, relativeOctaves: 0.3 }];
    }));
    await editor.page.clock.runFor(200);
    let streams = (await diagnostics(editor)).streams;
    assert.equal(streams[0].phase, 0.3);
    assert.equal(streams[0].source, 'native');

    await editor.emit('zunorTelemetry', telemetry((t) => { t.playing = false; t.layers = []; }));
    await editor.page.clock.runFor(1000);
    streams = (await diagnostics(editor)).streams;
    assert.equal(streams[0].source, 'idle-illustration');
    const speed = await editor.page.evaluate(() => PortalNative.state.layers[0].toneSpeed);
    assert.ok(streams[0].phase > 0.3 && Math.abs(streams[0].phase - (0.3 + 1 / speed)) < 0.05, `idle phase ${streams[0].phase}`);

    await editor.page.evaluate(() => { PortalNative.state.motion = false; });
    const still = (await diagnostics(editor)).streams[0].phase;
    await editor.page.clock.runFor(1000);
    assert.equal((await diagnostics(editor)).streams[0].phase, still);
  } finally { await editor.close(); }
});

test('the octave readout reads stopped, rising and mixed voices', async () => {
  const editor = await fieldEditor(ridezirState());
  try {
    const cases = [
      ['no voice', null, false, { position: 'Waiting', detail: '440 Hz centre' }],
      ['stopped', { relativeOctaves: 0.5, direction: 1, centre: 523.25 }, false, { position: 'Stopped · +0.50 oct', detail: '523 Hz centre' }],
      ['rising', { relativeOctaves: 1.25, direction: 1, dominantFrequencyHz: 880.4 }, true, { position: '↑ +1.25 oct', detail: '880 Hz' }],
      ['falling on phase octaves', { phaseOctaves: -2, direction: -1 }, true, { position: '↓ −2.00 oct', detail: '440 Hz centre' }],
      ['stationary', { relativeOctaves: 0, direction: 0, centre: 300 }, true, { position: 'Stationary · +0.00 oct', detail: '300 Hz centre' }],
      ['mixed', { mixed: true, relativeOctaves: -0.4, direction: -1, dominantFrequencyHz: 310.6, secondary: { phase: 0.625 }, secondaryWeight: 0.354 }, true,
        { position: '↓ −0.40 oct', detail: 'Primary · 311 Hz · Incoming phase 0.63 / bank energy 35%' }]
    ];
    for (const [name, voice, playing, expected] of cases) {
      const texts = await editor.page.evaluate(([v, p]) => ShepardReadout.texts({ toneCentre: 440 }, v, p), [voice, playing]);
      assert.deepEqual(texts, expected, name);
    }

    // The readout's buttons show the same and open the layer on its Tone page.
    await editor.emit('zunorTelemetry', telemetry((t) => {
      t.playing = true;
      t.layers = [{ id: 1, phase: 0.2, direction: 1, range: 7, centre: 440, level: 0.02, relativeOctaves: 1.25, dominantFrequencyHz: 880.4 }];
    }));
    const button = editor.page.locator('.octave-voices .octave-voice').first();
    assert.equal(await button.getAttribute('aria-label'), 'Edit layer 1 Tone');
    assert.equal(await button.locator('.octave-position').textContent(), '↑ +1.25 oct');
    await button.click();
    assert.deepEqual(await editor.page.evaluate(() => [PortalNative.view.editing, PortalNative.view.activeTab]), [true, 'Tone']);
    assert.equal(await editor.page.isHidden('.octave-voices'), true, 'the octave block hides with the editor open');
  } finally { await editor.close(); }
});

