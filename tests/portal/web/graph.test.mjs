// The timeline graph: the curve and envelope models, pointer and key edits in
// every mode, the curve pattern dialog and the lane links, each checked on
// the exact commands the page sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const zunorState = () => readDocument('state-zunor.json');
const telemetry = () => readDocument('telemetry.json');
const near = (a, b, tolerance = 0.000001) => Math.abs(a - b) <= tolerance;

async function connectedEditor(doc = zunorState(), { mode = 'Evolution', owner = 'master', lane = 'Evolution' } = {}) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.page.evaluate(([m, o, l]) => NativeGraph.showLane(o, l, m), [mode, owner, lane]);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

// Every held graph change goes out, then the page's emissions are in.
async function flush(editor) {
  await editor.page.clock.runFor(40);
  await editor.settle();
}

const sent = (editor, name) => editor.commands().filter((c) => !name || c.command === name);

async function centreOf(editor, key) {
  const box = await editor.page.locator(`[data-key="${key}"]`).boundingBox();
  assert.ok(box, `no graph element ${key}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Page pixels of a time (seconds) on the graph of the given left margin.
async function timeToPixel(editor, seconds, left = 40) {
  return editor.page.evaluate(([t, margin]) => {
    const box = document.getElementById('timeline').getBoundingClientRect();
    const w = Math.max(400, Math.round(box.width));
    const pw = w - margin - 24;
    return box.left + (margin + t / PortalNative.state.duration * pw) * (box.width / w);
  }, [seconds, left]);
}

test('curve, fade and envelope evaluation', async () => {
  const editor = await connectedEditor();
  try {
    const curves = await editor.page.evaluate(() => {
      const cases = [
        ['linear middle', [[0, 0, 0, 0], [1, 1, 0, 0]], 0.25],
        ['smooth quarter', [[0, 0, 1, 0], [1, 1, 0, 0]], 0.25],
        ['bend up', [[0, 0, 2, 1], [1, 1, 0, 0]], 0.5],
        ['bend down', [[0, 0, 2, -1], [1, 1, 0, 0]], 0.5],
        ['hold before end', [[0, 0.2, 3, 0], [1, 0.9, 0, 0]], 0.999],
        ['hold at end', [[0, 0.2, 3, 0], [1, 0.9, 0, 0]], 1],
        ['named shape', [[0, 0, 'Smooth', 0], [1, 1, 0, 0]], 0.25],
        ['second segment', [[0, 0, 0, 0], [0.5, 1, 0, 0], [1, 0, 0, 0]], 0.75],
        ['before the first point', [[0.2, 0.4, 0, 0], [1, 1, 0, 0]], 0],
        ['empty', [], 0.5]
      ];
      return cases.map(([name, points, x]) => [name, NativeCurveAt(points, x)]);
    });
    const expected = { 'linear middle': 0.25, 'smooth quarter': 0.15625, 'bend up': 0.75, 'bend down': 0.25, 'hold before end': 0.2,
      'hold at end': 0.9, 'named shape': 0.15625, 'second segment': 0.5, 'before the first point': 0.4, empty: 0 };
    for (const [name, got] of curves) assert.ok(near(got, expected[name]), `${name}: ${got}`);

    const fades = await editor.page.evaluate(() => [0, 1, 2, 3, 4, 'Equal power'].map((shape) => NativeGraph.fade(0.5, shape)));
    assert.deepEqual(fades.map((v) => Number(v.toFixed(4))), [0.5, 0.25, 0.75, 0.5, 0.7071, 0.7071]);

    const volumes = await editor.page.evaluate(() => {
      const flat = { points: [[0, 1], [1, 1]], fadeIn: 0.25, fadeOut: 0.5, inShape: 0, outShape: 4, pointShape: 0 };
      const ramp = { points: [[0, 0], [1, 1]], fadeIn: 0, fadeOut: 0, pointShape: 1 };
      return [NativeVolumeAt(null, 0.3), NativeVolumeAt(flat, 0.1), NativeVolumeAt(flat, 0.4), NativeVolumeAt(flat, 0.75),
        NativeVolumeAt(flat, 1), NativeVolumeAt(ramp, 0.25)];
    });
    const expectedVolumes = [1, 0.4, 1, Math.sin(Math.PI / 4), 0, 0.0625];
    volumes.forEach((got, i) => assert.ok(near(got, expectedVolumes[i]), `volume case ${i}: ${got}`));
  } finally { await editor.close(); }
});

test('displayed curves never leave a lane blank', async () => {
  const doc = zunorState();
  doc.curves['1'].Evolution = [[0, 0.3, 0, 0], [1, 0.6, 0, 0]];
  doc.curveLinked['1'].Evolution = false;
  doc.curves['1'].Drive = [[0.5, 0.7, 0, 0]];
  doc.curveLinked['1'].Drive = false;
  doc.curveLinked['1'].Chorus = false; // unlinked and empty
  const editor = await connectedEditor(doc);
  try {
    const shown = await editor.page.evaluate(() => {
      const s = PortalNative.state;
      return {
        master: nativeDisplayCurve(s, 'master', 'Evolution'),
        linkedLane: nativeDisplayCurve(s, 0, 'Drive'),
        layerLinkedLane: nativeDisplayCurve(s, 1, 'Pitch'),
        onePoint: nativeDisplayCurve(s, 1, 'Drive'),
        emptyOwn: nativeDisplayCurve(s, 1, 'Chorus')
      };
    });
    const master = doc.curve;
    assert.deepEqual(shown.master, master);
    assert.deepEqual(shown.linkedLane, master, 'a linked lane of a linked layer follows the master');
    assert.deepEqual(shown.layerLinkedLane, [[0, 0.3, 0, 0], [1, 0.6, 0, 0]], 'a linked lane follows its own layer');
    assert.deepEqual(shown.onePoint, [[0, 0.7, 0, 0], [1, 0.7, 0, 0]]);
    assert.deepEqual(shown.emptyOwn, [[0, 0, 0, 0], [1, 1, 0, 0]]);

    // The one-point lane draws flat: every sample of its line sits at one height.
    await editor.page.evaluate(() => NativeGraph.showLane(1, 'Drive', 'Evolution'));
    const heights = await editor.page.evaluate(() => {
      const d = document.querySelector('.graph-line').getAttribute('d');
      return [...new Set(d.slice(1).split(' L').map((pair) => pair.split(',')[1]))];
    });
    assert.equal(heights.length, 1);

    const values = await editor.page.evaluate(() => {
      const s = PortalNative.state;
      return [AutomationModel.value(s, 1, 'Evolution', 0.5), AutomationModel.value(s, 0, 'Volume', 0.5),
        AutomationModel.value(s, 1, 'Drive', 0.5), AutomationModel.fadeGain(s, 'master', 2), NativeCurveAt(s.curve, 0.5)];
    });
    assert.ok(near(values[0], 0.45), 'own Evolution of layer 2');
    assert.ok(near(values[1], values[4]), 'a linked Gain lane reads the master');
    assert.deepEqual(values.slice(2, 4), [1, 1]);
  } finally { await editor.close(); }
});

test('point insertion keeps the contour and its limits', async () => {
  const editor = await connectedEditor();
  try {
    const result = await editor.page.evaluate(() => {
      const smooth = [[0, 0, 1, 0], [1, 1, 0, 0]];
      const onLine = NativeCurveEditing.insert(smooth, 0.4);
      // Each half meets the old curve at its middle and stays close elsewhere.
      const contour = [0.2, 0.4, 0.7, 0.1, 0.3, 0.55, 0.9].map((x) => [NativeCurveAt(smooth, x), NativeCurveAt(onLine.points, x)]);
      const full = Array.from({ length: 32 }, (_, i) => [i / 31, i / 31, 0, 0]);
      return {
        onLine, contour,
        tooClose: NativeCurveEditing.insert([[0, 0, 0, 0], [0.5, 0.5, 0, 0], [1, 1, 0, 0]], 0.504),
        thirtyThird: NativeCurveEditing.insert(full, 0.015),
        offLine: NativeCurveEditing.insert(smooth, 0.5, 0.9),
        hold: NativeCurveEditing.insert([[0, 0.2, 3, 0.4], [1, 1, 0, 0]], 0.5),
        notFinite: NativeCurveEditing.insert(smooth, Number.NaN)
      };
    });
    assert.equal(result.onLine.index, 1);
    assert.deepEqual(result.onLine.points.map((p) => p[2]), [2, 2, 0], 'both halves become Bend');
    result.contour.forEach(([before, after], i) => assert.ok(Math.abs(before - after) < (i < 3 ? 0.000001 : 0.025), `contour ${before} → ${after}`));
    assert.equal(result.tooClose, null);
    assert.equal(result.thirtyThird, null);
    assert.deepEqual(result.offLine.points, [[0, 0, 1, 0], [0.5, 0.9, 1, 0], [1, 1, 0, 0]], 'off the line both halves keep the shape');
    assert.deepEqual(result.hold.points, [[0, 0.2, 3, 0], [0.5, 0.2, 3, 0], [1, 1, 0, 0]]);
    assert.equal(result.notFinite, null);
  } finally { await editor.close(); }
});

test('pattern text is read only when every rule holds', async () => {
  const editor = await connectedEditor();
  try {
    const p = (points, extra = {}) => JSON.stringify({ kind: 'zunor-curve', version: 1, points, ...extra });
    const ok = [{ x: 0, y: 0, shape: 0, tension: 0 }, { x: 0.5, y: 0.3, shape: 2, tension: -0.5 }, { x: 1, y: 1, shape: 0, tension: 0 }];
    const cases = [
      ['valid', p(ok), [[0, 0, 0, 0], [0.5, 0.3, 2, -0.5], [1, 1, 0, 0]]],
      ['x not increasing', p([ok[0], { ...ok[1], x: 0 }, ok[2]]), null],
      ['shape 1.5', p([ok[0], { ...ok[1], shape: 1.5 }, ok[2]]), null],
      ['other kind', p(ok, { kind: 'zunor-preset' }), null],
      ['other version', p(ok, { version: 2 }), null],
      ['first x not 0', p([{ ...ok[0], x: 0.1 }, ok[1], ok[2]]), null],
      ['tension beyond 1', p([ok[0], { ...ok[1], tension: 1.5 }, ok[2]]), null],
      ['level beyond 1', p([ok[0], { ...ok[1], y: 1.2 }, ok[2]]), null],
      ['one point', p([ok[0]]), null],
      ['not JSON', '{"kind": "zunor-curve",', null]
    ];
    const results = await editor.page.evaluate((list) => list.map(([, text]) => NativeCurveEditing.parsePattern(text)), cases);
    cases.forEach(([name, , expected], i) => assert.deepEqual(results[i], expected, name));
  } finally { await editor.close(); }
});

test('a point drag sends nothing under 4 pixels, then begin, changes and an end with the whole points', async () => {
  const editor = await connectedEditor();
  try {
    const start = await centreOf(editor, 'point:1');
    await editor.page.mouse.move(start.x, start.y);
    await editor.page.mouse.down();
    await editor.page.mouse.move(start.x + 2, start.y - 2);
    await flush(editor);
    assert.deepEqual(sent(editor), [], 'a movement under 4 pixels');

    await editor.page.mouse.move(start.x + 20, start.y - 30, { steps: 3 });
    await flush(editor);
    await editor.page.mouse.up();
    await flush(editor);
    const curve = sent(editor, 'curve');
    assert.deepEqual(curve.map((c) => c.phase), ['begin', 'change', 'end']);
    for (const c of curve) {
      assert.equal(c.owner, 'master');
      assert.equal(c.lane, 'Evolution');
      assert.equal(c.points.length, 4);
    }
    assert.deepEqual(curve[0].points, zunorState().curve, 'begin carries the curve as it was');
    const moved = curve[2].points[1];
    assert.ok(moved[0] > zunorState().curve[1][0] && moved[1] > zunorState().curve[1][1], 'the point followed the pointer');
    assert.deepEqual(curve[2].points.filter((_, i) => i !== 1), zunorState().curve.filter((_, i) => i !== 1));
    assert.equal(await editor.page.evaluate(() => document.activeElement.dataset.key), 'point:1', 'the point keeps focus');
    assert.equal(await editor.page.evaluate(() => PortalNative.view.curveDraft), null, 'the draft is dropped');
  } finally { await editor.close(); }
});

test('keys on points and segments commit the new points', async () => {
  const base = [[0, 0, 0, 0], [0.4, 0.8, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]];
  const cases = [
    ['point:1', 'ArrowUp', [[0, 0, 0, 0], [0.4, 0.81, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['point:1', 'ArrowDown', [[0, 0, 0, 0], [0.4, 0.79, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['point:1', 'ArrowRight', [[0, 0, 0, 0], [0.405, 0.8, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['point:1', 'ArrowLeft', [[0, 0, 0, 0], [0.395, 0.8, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['point:0', 'ArrowRight', null, 0],
    ['point:2', 'Delete', [[0, 0, 0, 0], [0.4, 0.8, 2, 0.3], [1, 1, 0, 0]], 1],
    ['point:3', 'Backspace', null, 3],
    // A falling segment inverts the keys: Down raises its tension.
    ['segment:1', 'ArrowDown', [[0, 0, 0, 0], [0.4, 0.8, 2, 0.4], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['segment:1', 'ArrowUp', [[0, 0, 0, 0], [0.4, 0.8, 2, 0.2], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 1],
    ['segment:0', 'ArrowUp', [[0, 0, 2, 0.1], [0.4, 0.8, 2, 0.3], [0.7, 0.2, 2, 0.3], [1, 1, 0, 0]], 0]
  ];
  const doc = zunorState();
  doc.curve = base;
  const editor = await connectedEditor(doc);
  try {
    for (const [key, press, expected, selected] of cases) {
      editor.received.length = 0;
      await editor.page.focus(`[data-key="${key}"]`);
      await editor.page.keyboard.press(press);
      await flush(editor);
      const curve = sent(editor, 'curve');
      const label = `${key} ${press}`;
      if (!expected) { assert.deepEqual(curve, [], label); continue; }
      assert.deepEqual(curve.map((c) => c.phase), ['begin', 'end'], label);
      const points = curve[1].points.map((p) => p.map((n) => Number(n.toFixed(6))));
      assert.deepEqual(points, expected, label);
      assert.equal(await editor.page.evaluate(() => PortalNative.view.selectedPoint), selected, label);
    }
  } finally { await editor.close(); }
});

test('a click on a segment inserts a point and a state keeps the focused point', async () => {
  const editor = await connectedEditor();
  try {
    const x = await timeToPixel(editor, 4);
    const y = await editor.page.evaluate((px) => {
      // The line's height at the pointer: the segment's hit line passes there.
      const segment = document.querySelector('[data-key="segment:1"]');
      const box = segment.getBoundingClientRect();
      return box.top + box.height / 2;
    }, x);
    const segment = await editor.page.locator('[data-key="segment:1"]').boundingBox();
    await editor.page.mouse.click(x, Math.min(Math.max(y, segment.y), segment.y + segment.height));
    await flush(editor);
    const curve = sent(editor, 'curve');
    assert.deepEqual(curve.map((c) => c.phase), ['begin', 'end']);
    assert.equal(curve[1].points.length, 5);
    assert.ok(near(curve[1].points[2][0], 0.5, 0.01), `inserted at ${curve[1].points[2][0]}`);
    assert.ok(near(curve[1].points[2][1], NativeCurveAtLinear(zunorState().curve, curve[1].points[2][0]), 0.000001), 'on the line');
    assert.equal(await editor.page.evaluate(() => PortalNative.view.selectedPoint), 2);

    await editor.page.focus('[data-key="point:2"]');
    const doc = zunorState();
    doc.curve = curve[1].points;
    await editor.emit('zunorState', doc);
    await editor.settle();
    assert.equal(await editor.page.evaluate(() => document.activeElement.dataset.key), 'point:2');
  } finally { await editor.close(); }
});

// The fixture's master curve is linear between its points.
function NativeCurveAtLinear(points, x) {
  let i = 0;
  while (i < points.length - 2 && points[i + 1][0] < x) ++i;
  const [a, b] = [points[i], points[i + 1]];
  return a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]);
}

test('the link button copies a linked empty lane and otherwise toggles the link', async () => {
  const doc = zunorState();
  doc.curves['0'].Drive = [[0, 0.2, 0, 0], [1, 0.4, 0, 0]];
  doc.curveLinked['0'].Drive = false;
  const cases = [
    // [lane, button text, expected commands]
    ['Chorus', 'Follow layer', [
      { command: 'curve', owner: 0, lane: 'Chorus', phase: 'begin', points: doc.curve },
      { command: 'curve', owner: 0, lane: 'Chorus', phase: 'end', points: doc.curve }]],
    ['Drive', 'Independent', [{ command: 'curve.link', owner: 0, lane: 'Drive', value: true }]]
  ];
  const editor = await connectedEditor(doc, { owner: 0, lane: 'Chorus' });
  try {
    for (const [lane, text, expected] of cases) {
      await editor.page.evaluate((l) => NativeGraph.showLane(0, l, 'Evolution'), lane);
      editor.received.length = 0;
      const link = editor.page.locator('.graph-link');
      assert.equal(await link.textContent(), text, lane);
      await link.click();
      await flush(editor);
      assert.deepEqual(sent(editor), expected, lane);
    }
    await editor.page.evaluate(() => NativeGraph.showLane('master', 'Evolution', 'Evolution'));
    assert.equal(await editor.page.locator('.graph-link').isDisabled(), true, 'the master curve has no link');
  } finally { await editor.close(); }
});

test('the depth hint enables a stored lane through its depth parameter', async () => {
  const editor = await connectedEditor(zunorState(), { owner: 0, lane: 'Resonance' });
  try {
    const hint = editor.page.locator('.graph-depth-hint');
    assert.equal(await hint.locator('span').textContent(), 'Depth 0.0% · curve stored, modulation inactive');
    await hint.getByRole('button', { name: 'Enable depth' }).click();
    await flush(editor);
    assert.deepEqual(sent(editor, 'parameter'), [
      { command: 'parameter', id: 'z1.resonator.depth', value: 0, phase: 'begin' },
      { command: 'parameter', id: 'z1.resonator.depth', value: 1, phase: 'change' },
      { command: 'parameter', id: 'z1.resonator.depth', value: 1, phase: 'end' }]);
  } finally { await editor.close(); }
});

test('the curve pattern dialog loads, saves and applies only to its own target', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#curveTools');
    await flush(editor);
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Curve patterns');
    assert.deepEqual(sent(editor, 'curve.patterns'), [{ command: 'curve.patterns', workspace: 0 }]);

    const ramp = JSON.stringify({ kind: 'zunor-curve', version: 1, points: [{ x: 0, y: 0, shape: 1, tension: 0 }, { x: 1, y: 1, shape: 0, tension: 0 }] });
    await editor.emit('zunorCommandResult', { command: 'curve.patterns', ok: true, message: 'Native workflow completed',
      data: { workspace: 0, patterns: [{ name: 'Smooth ascent', text: ramp }, { name: 'Broken', text: '{' }] } });
    await editor.page.getByRole('button', { name: 'Broken' }).click();
    assert.equal(await editor.page.textContent('#notice'), 'The native pattern could not be read.');

    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Save .zunorcurve' }).click();
    await editor.page.getByRole('button', { name: 'Load .zunorcurve' }).click();
    await flush(editor);
    const token = sent(editor)[0].requestToken;
    assert.match(token, /^curve-\d+-\d+$/);
    const source = JSON.stringify({ kind: 'zunor-curve', version: 1, points: zunorState().curve.map(([x, y, shape, tension]) => ({ x, y, shape, tension })) });
    assert.deepEqual(sent(editor), [
      { command: 'curve.save', workspace: 0, requestToken: token, owner: 'master', lane: 'Evolution', text: source },
      { command: 'curve.load', workspace: 0, requestToken: token, owner: 'master', lane: 'Evolution' }]);

    // A load for another dialog is not taken; an unreadable one says so.
    const finished = (command, data, ok = true, jobId = 7) => {
      const doc = zunorState();
      doc.workflow = { ...doc.workflow, status: ok ? 'completed' : 'failed', command, jobId,
        result: { command, ok, message: ok ? 'Native workflow completed' : 'Choose a new curve filename; existing patterns are preserved', data } };
      return doc;
    };
    const status = () => editor.page.textContent('.curve-pattern-status');
    await editor.emit('zunorState', finished('curve.load', { workspace: 0, requestToken: 'curve-1-99', path: '/x.zunorcurve', text: ramp }, true, 3));
    assert.equal(await status(), 'Load a saved pattern or choose a built-in shape.');
    await editor.emit('zunorState', finished('curve.load', { workspace: 0, requestToken: token, path: '/x.zunorcurve', text: '{"kind":1}' }, true, 4));
    assert.equal(await status(), 'The pattern could not be read. Your curve is unchanged.');
    assert.equal(await editor.page.getByRole('button', { name: 'Apply loaded pattern' }).isDisabled(), true);

    await editor.page.getByRole('button', { name: 'Load .zunorcurve' }).click();
    await editor.emit('zunorState', finished('curve.load', { workspace: 0, requestToken: token, path: '/x.zunorcurve', text: ramp }, true, 5));
    assert.equal(await status(), 'Loaded 2 points. Apply when ready; your current curve has not changed.');

    // A refused save is not reported as saved.
    await editor.page.getByRole('button', { name: 'Save .zunorcurve' }).click();
    await editor.emit('zunorState', finished('curve.save', { workspace: 0, requestToken: token, path: '/x.zunorcurve' }, false, 6));
    assert.equal(await status(), 'Choose a new curve filename; existing patterns are preserved');
    await editor.page.getByRole('button', { name: 'Save .zunorcurve' }).click();
    await editor.emit('zunorState', finished('curve.save', { workspace: 0, requestToken: token, path: '/y.zunorcurve' }, true, 8));
    assert.equal(await status(), 'Curve pattern saved.');

    // The curve moved since the dialog opened: nothing is applied.
    const moved = finished('curve.save', { workspace: 0, requestToken: token, path: '/y.zunorcurve' }, true, 8);
    moved.curve = [[0, 0.5, 0, 0], [1, 0.5, 0, 0]];
    await editor.emit('zunorState', moved);
    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Apply loaded pattern' }).click();
    await flush(editor);
    assert.equal(await editor.page.textContent('#notice'), 'The curve target changed. Reopen Curve patterns before applying.');
    assert.deepEqual(sent(editor, 'curve'), []);

    await editor.emit('zunorState', finished('curve.save', { workspace: 0, requestToken: token, path: '/y.zunorcurve' }, true, 8));
    await editor.page.getByRole('button', { name: 'Apply loaded pattern' }).click();
    await flush(editor);
    assert.deepEqual(sent(editor, 'curve').map((c) => [c.phase, c.owner, c.lane, c.points]), [
      ['begin', 'master', 'Evolution', [[0, 0, 1, 0], [1, 1, 0, 0]]], ['end', 'master', 'Evolution', [[0, 0, 1, 0], [1, 1, 0, 0]]]]);
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
  } finally { await editor.close(); }
});

test('clip volume: fade handles by pointer and keys, a drag cancelled by a preset change, and the 64-point limit', async () => {
  const editor = await connectedEditor(zunorState(), { mode: 'Waveform' });
  try {
    assert.equal(await editor.page.textContent('.graph-scope'), 'Native mix waveform · master clip volume');
    const handle = await centreOf(editor, 'fade:in');
    const twoSeconds = await timeToPixel(editor, 2);
    await editor.page.mouse.move(handle.x, handle.y);
    await editor.page.mouse.down();
    await editor.page.mouse.move(twoSeconds, handle.y, { steps: 2 });
    await flush(editor);
    await editor.page.mouse.up();
    await flush(editor);
    const volume = sent(editor, 'volume');
    assert.deepEqual(volume.map((c) => c.phase), ['begin', 'change', 'end']);
    assert.deepEqual(volume[0], { command: 'volume', owner: 'master', phase: 'begin' });
    assert.ok(near(volume[2].fadeIn, 0.25, 0.005), `fade in ${volume[2].fadeIn}`);
    assert.deepEqual({ ...volume[2], fadeIn: 0 }, { command: 'volume', owner: 'master', phase: 'end', points: [[0, 1], [1, 1]], fadeIn: 0,
      fadeOut: 0, inShape: 0, outShape: 0, pointShape: 0 });

    // The preset changes under a drag: the gesture is cancelled, its held change never sent.
    editor.received.length = 0;
    const out = await centreOf(editor, 'fade:out');
    await editor.page.mouse.move(out.x, out.y);
    await editor.page.mouse.down();
    await editor.page.mouse.move(out.x - 80, out.y, { steps: 2 });
    await editor.emit('zunorState', { ...zunorState(), preset: 'Night Tide', presetKey: 'user:night-tide' });
    await editor.page.mouse.move(out.x - 120, out.y);
    await editor.page.mouse.up();
    await flush(editor);
    assert.deepEqual(sent(editor, 'volume'), [{ command: 'volume', owner: 'master', phase: 'begin' }, { command: 'volume', owner: 'master', phase: 'cancel' }]);

    const keys = [['ArrowRight', {}, 0.01], ['ArrowUp', { shift: true }, 0.001], ['End', {}, 1]];
    for (const [key, { shift }, fadeIn] of keys) {
      editor.received.length = 0;
      await editor.page.focus('[data-key="fade:in"]');
      await editor.page.keyboard.press(shift ? `Shift+${key}` : key);
      await flush(editor);
      assert.deepEqual(sent(editor, 'volume'), [{ command: 'volume', owner: 'master', phase: 'begin', fadeIn },
        { command: 'volume', owner: 'master', phase: 'end', fadeIn }], key);
    }

    const doc = zunorState();
    doc.volumes.master.points = Array.from({ length: 64 }, (_, i) => [i / 63, 1, 0, 0]);
    await editor.emit('zunorState', doc);
    await editor.page.getByRole('button', { name: 'Edit volume points' }).click();
    editor.received.length = 0;
    const add = editor.page.locator('.graph-inspector').getByRole('button', { name: 'Add point' });
    assert.equal(await add.isDisabled(), true);
    await add.evaluate((element) => element.click());
    await flush(editor);
    assert.deepEqual(sent(editor), []);
    assert.equal(await editor.page.locator('[data-key^="vpoint:"]').count(), 64);
  } finally { await editor.close(); }
});

test('layer timing: trimming, moving and fading regions send their timing edits', async () => {
  const doc = zunorState();
  Object.assign(doc.layers[1], { start: 1, end: 4, endAuto: false, exitFade: 0.5 });
  const editor = await connectedEditor(doc, { mode: 'Layer timing' });
  try {
    const drag = async (key, seconds) => {
      editor.received.length = 0;
      const from = await centreOf(editor, key);
      const offset = (await timeToPixel(editor, seconds, 150)) - (await timeToPixel(editor, 0, 150));
      await editor.page.mouse.move(from.x, from.y);
      await editor.page.mouse.down();
      await editor.page.mouse.move(from.x + offset, from.y, { steps: 3 });
      await flush(editor);
      await editor.page.mouse.up();
      await flush(editor);
      return sent(editor).filter((c) => c.command !== 'layer.select');
    };
    const cases = [
      // The start of a layer whose end follows the sound keeps its end automatic.
      ['timing:0:start', 1, (c) => c.layer === 0 && near(c.start, 1, 0.03) && c.end === 0],
      ['timing:1:move', 1, (c) => c.layer === 1 && near(c.start, 2, 0.03) && near(c.end - c.start, 3, 0.002)],
      ['timing:1:end', -1, (c) => c.layer === 1 && c.start === 1 && near(c.end, 3, 0.03)],
      ['timing:1:fadeOut', -1, (c) => c.layer === 1 && near(c.exitFade, 1.5, 0.03) && Object.keys(c).length === 4]
    ];
    for (const [key, seconds, check] of cases) {
      const commands = await drag(key, seconds);
      assert.equal(commands.length, 1, key);
      assert.equal(commands[0].command, 'layer.timing', key);
      assert.equal(commands[0].workspace, 0, key);
      assert.ok(check(commands[0]), `${key}: ${JSON.stringify(commands[0])}`);
    }
    assert.deepEqual(sent(editor, 'layer.select'), [{ command: 'layer.select', workspace: 0, layer: 1 }], 'the press selects the layer');

    const fade = await drag('timing:2:fadeIn', 2);
    assert.deepEqual(fade.map((c) => c.phase), ['begin', 'change', 'end']);
    assert.deepEqual(fade[0], { command: 'volume', owner: 2, phase: 'begin' });
    assert.ok(near(fade[2].fadeIn, 0.25, 0.01), `entry fade ${fade[2].fadeIn}`);

    editor.received.length = 0;
    await editor.page.focus('[data-key="timing:1:move"]');
    await editor.page.keyboard.press('Shift+ArrowRight');
    await editor.page.getByRole('button', { name: 'To end' }).click();
    await flush(editor);
    assert.deepEqual(sent(editor, 'layer.timing'), [
      { command: 'layer.timing', workspace: 0, layer: 1, start: 1.01, end: 4.01 },
      { command: 'layer.timing', workspace: 0, layer: 2, end: 0 }], 'the inspector edits the layer pressed last');
  } finally { await editor.close(); }
});

function pulseState({ depthModulation = 0.5, linked = false, depthCurve, pattern = {} } = {}) {
  const doc = zunorState();
  const patterns = doc.features.workspaces[0].pulsePatterns;
  Object.assign(patterns[0], { depthModulation, depthCurveLinked: linked, ...pattern });
  if (depthCurve) patterns[0].depthCurve = depthCurve;
  return doc;
}

test('pulse regions come from the depth curve unless it is linked or unused', async () => {
  const twoRuns = [[0, 0], [0.1, 0], [0.2, 0.8], [0.3, 0.8], [0.4, 0], [0.6, 0], [0.7, 1], [0.8, 0], [1, 0]].map(([x, y]) => ({ x, y, shape: 0, tension: 0 }));
  const cases = [
    ['all zero', { depthCurve: [{ x: 0, y: 0 }, { x: 1, y: 0 }] }, []],
    ['linked', { linked: true, depthCurve: twoRuns }, [{ start: 0, end: 8, fadeIn: 0, fadeOut: 0, depth: 1 }]],
    ['no depth modulation', { depthModulation: 0, depthCurve: twoRuns }, [{ start: 0, end: 8, fadeIn: 0, fadeOut: 0, depth: 1 }]],
    ['two runs', { depthCurve: twoRuns }, [{ start: 0.8, end: 3.2, fadeIn: 0.8, fadeOut: 0.8, depth: 0.8 }, { start: 4.8, end: 6.4, fadeIn: 0.8, fadeOut: 0.8, depth: 1 }]]
  ];
  const editor = await connectedEditor(pulseState(), { mode: 'Pulse', owner: 0, lane: 'Evolution' });
  try {
    for (const [name, options, expected] of cases) {
      await editor.emit('zunorState', pulseState(options));
      const shown = await editor.page.evaluate(() => [...document.querySelectorAll('[data-key$=":start"]')].length);
      assert.equal(shown, expected.length, name);
      const inspector = await editor.page.evaluate(() => ['start', 'end', 'fadeIn', 'fadeOut'].map((k) => document.querySelector(`[data-inspector-key="region:${k}"]`).value));
      if (expected.length) assert.deepEqual(inspector.map(Number), [expected[0].start, expected[0].end, expected[0].fadeIn, expected[0].fadeOut], name);
    }
    const decoded = await editor.page.evaluate((points) => NativeGraph.decodeRegions(points, { start: 0, length: 8 }), twoRuns);
    assert.deepEqual(decoded.map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Number(v.toFixed(6))]))), cases[3][2]);
  } finally { await editor.close(); }
});

test('two overlapping drawn regions commit one merged Pulse lane and switch the Pulse on', async () => {
  const editor = await connectedEditor(pulseState({ depthModulation: 0 }), { mode: 'Pulse', owner: 0, lane: 'Evolution' });
  try {
    const draw = async (from, to) => {
      await editor.page.getByRole('button', { name: 'Draw region' }).click();
      const y = (await editor.page.locator('#timeline').boundingBox()).y + 100;
      await editor.page.mouse.move(await timeToPixel(editor, from), y);
      await editor.page.mouse.down();
      await editor.page.mouse.move(await timeToPixel(editor, to), y, { steps: 3 });
      await editor.page.mouse.up();
      await flush(editor);
    };
    await draw(1, 3);
    editor.received.length = 0;
    await draw(2.5, 5);
    assert.equal(await editor.page.evaluate(() => NativeGraph.drawRegion), false, 'drawing switches off');
    const parameters = sent(editor, 'parameter').map((c) => [c.id, c.phase, c.value]);
    assert.deepEqual(parameters, [['z1.pulse.amount', 'begin', 0], ['z1.pulse.amount', 'change', 0.75], ['z1.pulse.amount', 'end', 0.75],
      ['z1.pulse.curve', 'begin', 0], ['z1.pulse.curve', 'change', 1], ['z1.pulse.curve', 'end', 1]]);
    const curve = sent(editor, 'curve');
    assert.deepEqual(curve.map((c) => [c.owner, c.lane, c.phase]), [[0, 'Pulse', 'begin'], [0, 'Pulse', 'end']]);
    const points = curve[1].points;
    assert.equal(points.length, 6, JSON.stringify(points));
    const expected = [[0, 0], [0.125, 0], [0.12502, 1], [0.62498, 1], [0.625, 0], [1, 0]];
    points.forEach((p, i) => {
      assert.ok(near(p[0], expected[i][0], 0.004) && p[1] === expected[i][1] && p[2] === 0 && p[3] === 0, `point ${i}: ${p}`);
    });
    assert.ok(near(points[2][0] - points[1][0], 0.00002, 0.0000001), 'the shortest fade');
  } finally { await editor.close(); }
});

test('Pulse controls: steps, pattern, divisions, bypass and rate sweep', async () => {
  const steps = Array.from({ length: 16 }, (_, index) => ({ index, mode: [0, 1, 2, 0][index % 4], level: 1, ratchets: index === 3 ? 3 : 1 }));
  const doc = pulseState({ pattern: { enabled: true, count: 4, steps } });
  doc.parameters['z3.pulseSync'] = 1;
  doc.parameters['z3.pulseStartBeats'] = 2.5;
  doc.parameters['z3.pulseEndBeats'] = 3.0000002; // as a single-precision value arrives
  const editor = await connectedEditor(doc, { mode: 'Pulse', owner: 2, lane: 'Evolution' });
  try {
    // A value that matches no division is listed first; 3 beats is the dotted half.
    const from = editor.page.locator('[data-inspector-key="pulseStartBeats"]');
    assert.deepEqual((await from.locator('option').allTextContents()).slice(0, 4), ['2.5 beats', '4 bars', '2 bars', '1/1']);
    assert.equal(await from.evaluate((select) => select.selectedOptions[0].textContent), '2.5 beats');
    const to = editor.page.locator('[data-inspector-key="pulseEndBeats"]');
    assert.equal(await to.evaluate((select) => select.selectedOptions[0].textContent), '1/2 dotted');
    assert.deepEqual((await to.locator('option').allTextContents()).slice(0, 2), ['4 bars', '2 bars']);

    await editor.emit('zunorState', pulseState({ pattern: { enabled: true, count: 4, steps, layer: 2 } }));
    const labels = await editor.page.locator('.pulse-step').evaluateAll((list) => list.map((b) => [b.getAttribute('aria-label'), b.className, b.textContent]));
    assert.deepEqual(labels, [['Step 1: Hit. Click to cycle.', 'pulse-step hit', '1Hit'], ['Step 2: Rest. Click to cycle.', 'pulse-step rest', '2—'],
      ['Step 3: Tie. Click to cycle.', 'pulse-step tie', '3Tie'], ['Step 4: Hit. Click to cycle.', 'pulse-step hit', '4×3']]);
    for (const [step, next] of [[0, 1], [1, 2], [2, 0]]) {
      editor.received.length = 0;
      await editor.page.locator('.pulse-step').nth(step).click();
      await flush(editor);
      assert.deepEqual(sent(editor), [{ command: 'pulse.editStep', layerMask: 4, step, mode: next }]);
    }
    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Pattern on' }).click();
    await editor.page.locator('[data-inspector-key="steps"]').selectOption('12');
    await flush(editor);
    assert.deepEqual(sent(editor), [{ command: 'pulse.pattern', layerMask: 4, enabled: false },
      { command: 'pulse.pattern', layerMask: 4, count: 12, enabled: true }]);

    // The master covers every layer: one gesture each, begun, changed and ended together.
    await editor.page.evaluate(() => NativeGraph.showLane('master', 'Evolution', 'Pulse'));
    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Enable / bypass' }).click();
    await flush(editor);
    assert.deepEqual(sent(editor).map((c) => [c.id, c.phase]), [['z1.pulse.amount', 'begin'], ['z2.pulse.amount', 'begin'], ['z3.pulse.amount', 'begin'],
      ['z1.pulse.amount', 'change'], ['z2.pulse.amount', 'change'], ['z3.pulse.amount', 'change'],
      ['z1.pulse.amount', 'end'], ['z2.pulse.amount', 'end'], ['z3.pulse.amount', 'end']]);
    assert.ok(sent(editor).filter((c) => c.phase !== 'begin').every((c) => c.value === 0.75));

    // A differing end rate makes a sweep: the followed rate lane becomes a ramp first.
    await editor.page.evaluate(() => NativeGraph.showLane(0, 'Evolution', 'Pulse'));
    editor.received.length = 0;
    await editor.page.locator('[data-inspector-key="pulseEnd"]').fill('12');
    await editor.page.locator('[data-inspector-key="pulseEnd"]').press('Tab');
    await flush(editor);
    assert.deepEqual(sent(editor).map((c) => (c.command === 'curve' ? [c.command, c.owner, c.lane, c.phase, c.points] : [c.command, c.id, c.phase, c.value])), [
      ['curve', 0, 'Pulse rate', 'begin', [[0, 0, 0, 0], [1, 1, 0, 0]]], ['curve', 0, 'Pulse rate', 'end', [[0, 0, 0, 0], [1, 1, 0, 0]]],
      ['parameter', 'z1.pulseEnd', 'begin', 7.999999523162842], ['parameter', 'z1.pulseEnd', 'change', 12], ['parameter', 'z1.pulseEnd', 'end', 12],
      ['parameter', 'z1.pulseEvolve', 'begin', 0], ['parameter', 'z1.pulseEvolve', 'change', 1], ['parameter', 'z1.pulseEvolve', 'end', 1]]);

    await editor.page.getByRole('button', { name: 'Rate curve' }).click();
    assert.deepEqual(await editor.page.evaluate(() => [PortalNative.view.timelineMode, PortalNative.view.curveOwner, PortalNative.view.curveLane]),
      ['Evolution', 0, 'Pulse rate']);
  } finally { await editor.close(); }
});

test('showing a lane closes the editor and puts the graph on that owner, lane and mode', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => setEditing(true, 'Tone'));
    await editor.page.evaluate(() => NativeGraph.showLane(1, 'Drive', 'Evolution'));
    const shown = await editor.page.evaluate(() => ({
      editing: PortalNative.view.editing, owner: PortalNative.view.curveOwner, lane: PortalNative.view.curveLane,
      target: document.getElementById('graphTarget').value, lane2: document.querySelector('[data-inspector-key="lane"]').value,
      tab: document.querySelector('[data-graph-mode].selected').dataset.graphMode, label: document.getElementById('timeline').getAttribute('aria-label')
    }));
    assert.deepEqual(shown, { editing: false, owner: 1, lane: 'Drive', target: '1', lane2: 'Drive', tab: 'Evolution',
      label: 'Evolution curve. Click the line to add a point. Drag points to move, or drag the line to bend. Double-click empty space to add a point.' });
    await editor.page.selectOption('#graphTarget', 'master');
    assert.deepEqual(await editor.page.evaluate(() => [PortalNative.view.curveOwner, PortalNative.view.curveLane, PortalNative.view.selectedPoint]), ['master', 'Evolution', 0]);
  } finally { await editor.close(); }
});

test('inspector edits commit at once, a focused field is kept and a morph-owned sound refuses edits', async () => {
  const doc = zunorState();
  doc.curve = [[0, 0, 0, 0], [0.25, 0.5, 1, 0], [1, 1, 0, 0]];
  const editor = await connectedEditor(doc);
  try {
    const inspector = editor.page.locator('.graph-inspector');
    const commit = async (act, name = '') => {
      editor.received.length = 0;
      await act();
      await flush(editor);
      const curve = sent(editor, 'curve');
      assert.deepEqual(curve.map((c) => c.phase), curve.length ? ['begin', 'end'] : [], `${name} ${JSON.stringify(curve)}`);
      return curve.length ? curve[1].points.map((p) => p.map((n) => Number(n.toFixed(6)))) : null;
    };
    const setField = (key, text) => async () => {
      const field = editor.page.locator(`[data-inspector-key="${key}"]`);
      await field.fill(text);
      await field.press('Tab');
    };
    await editor.page.evaluate(() => { PortalNative.setView({ selectedPoint: 1 }); renderTimeline(); });
    const cases = [
      ['time', setField('time', '4'), [[0, 0, 0, 0], [0.5, 0.5, 1, 0], [1, 1, 0, 0]]],
      ['level', setField('level', '62.5'), [[0, 0, 0, 0], [0.25, 0.625, 1, 0], [1, 1, 0, 0]]],
      ['tension', setField('tension', '0.4'), [[0, 0, 0, 0], [0.25, 0.5, 1, 0.4], [1, 1, 0, 0]]],
      ['Hold', () => inspector.getByRole('button', { name: 'Hold' }).click(), [[0, 0, 0, 0], [0.25, 0.5, 3, 0], [1, 1, 0, 0]]],
      ['Add point', () => inspector.getByRole('button', { name: 'Add point' }).click(),
        [[0, 0, 0, 0], [0.25, 0.5, 2, -0.75], [0.625, 0.75, 2, 0.75], [1, 1, 0, 0]]],
      ['Remove point', () => inspector.getByRole('button', { name: 'Remove point' }).click(), [[0, 0, 0, 0], [1, 1, 0, 0]]]
    ];
    for (const [name, act, expected] of cases) {
      await editor.page.evaluate(() => { PortalNative.setView({ selectedPoint: 1 }); renderTimeline(); });
      assert.deepEqual(await commit(act, name), expected, name);
    }

    await inspector.getByRole('button', { name: 'Copy' }).click();
    assert.equal(await editor.page.textContent('#notice'), 'Native curve copied.');
    await editor.page.evaluate(() => NativeGraph.showLane(0, 'Drive', 'Evolution'));
    assert.deepEqual(await commit(() => inspector.getByRole('button', { name: 'Paste' }).click()), doc.curve);
    assert.deepEqual(sent(editor, 'curve').map((c) => [c.owner, c.lane]), [[0, 'Drive'], [0, 'Drive']]);

    // A field being typed into survives a state that changes what it shows.
    await editor.page.evaluate(() => NativeGraph.showLane('master', 'Evolution', 'Evolution'));
    await editor.page.focus('[data-inspector-key="level"]');
    await editor.page.evaluate(() => { window.__levelField = document.activeElement; });
    await editor.emit('zunorState', { ...doc, curve: [[0, 0.2, 0, 0], [1, 1, 0, 0]] });
    assert.equal(await editor.page.evaluate(() => document.activeElement === window.__levelField && window.__levelField.isConnected), true);

    await editor.page.focus('[data-key="point:0"]');
    await editor.emit('zunorState', { ...doc, morphOwned: true });
    assert.equal(await commit(() => editor.page.keyboard.press('ArrowUp')), null);
    const point = await centreOf(editor, 'point:1');
    assert.equal(await commit(async () => {
      await editor.page.mouse.move(point.x, point.y);
      await editor.page.mouse.down();
      await editor.page.mouse.move(point.x + 30, point.y - 30, { steps: 3 });
      await editor.page.mouse.up();
    }), null, 'a drag on a morph-owned sound');
    assert.equal(await editor.page.locator('[data-inspector-key="add"]').isDisabled(), true);
    await editor.page.evaluate(() => NativeGraph.showLane('master', 'Evolution', 'Layer timing'));
    assert.equal(await editor.page.locator('[data-inspector-key="start"]').isDisabled(), true);
  } finally { await editor.close(); }
});

test('a double-click on empty graph space adds a point at the pointer; a region end before its start is refused', async () => {
  const editor = await connectedEditor();
  try {
    const box = await editor.page.locator('#timeline').boundingBox();
    await editor.page.mouse.dblclick(await timeToPixel(editor, 6), box.y + 40);
    await flush(editor);
    const curve = sent(editor, 'curve');
    assert.ok(curve.length >= 2 && curve.at(-1).phase === 'end');
    const added = curve.at(-1).points.find((p) => near(p[0], 0.75, 0.01));
    assert.ok(added && added[1] > 0.8, `added ${JSON.stringify(curve.at(-1).points)}`);

    await editor.page.evaluate(() => NativeGraph.showLane(0, 'Evolution', 'Pulse'));
    editor.received.length = 0;
    const end = editor.page.locator('[data-inspector-key="region:end"]');
    await end.fill('0');
    await end.press('Tab');
    await flush(editor);
    assert.equal(await editor.page.textContent('#notice'), 'Region end must follow its start.');
    assert.deepEqual(sent(editor), []);
  } finally { await editor.close(); }
});

// A sound as a user leaves it: a shaped master curve, staggered layers with
// fades, a master fade and a rising waveform while playing, a gated Pulse
// pattern over two regions.
function realisticState() {
  const doc = zunorState();
  doc.preset = 'Glass Ascent';
  doc.curve = [[0, 0.04, 1, 0], [0.42, 0.3, 2, 0.55], [0.78, 0.72, 2, -0.35], [0.92, 0.95, 3, 0], [1, 1, 0, 0]];
  Object.assign(doc.layers[1], { start: 1.5, end: 8, endAuto: false, exitFade: 0.6, exitShape: 3 });
  Object.assign(doc.layers[2], { start: 3.2, end: 7.4, endAuto: false, exitFade: 1.2, exitShape: 4 });
  doc.volumes['1'] = { ...doc.volumes['1'], fadeIn: 0.25, inShape: 1, span: 6.5 };
  doc.volumes['2'] = { ...doc.volumes['2'], fadeIn: 0.15, inShape: 3, span: 4.2 };
  doc.volumes.master = { ...doc.volumes.master, fadeIn: 0.08, fadeOut: 0.06, inShape: 3, outShape: 4 };
  const pattern = doc.features.workspaces[0].pulsePatterns[0];
  Object.assign(pattern, { enabled: true, count: 8, swing: 0.12, depthModulation: 1, depthCurveLinked: false,
    depthCurve: [[0, 0], [0.12, 0], [0.2, 0.85], [0.42, 0.85], [0.5, 0], [0.58, 0], [0.7, 1], [0.93, 1], [1, 0]].map(([x, y]) => ({ x, y, shape: 0, tension: 0 })) });
  pattern.steps.forEach((step, i) => Object.assign(step, { mode: [0, 0, 1, 0, 2, 0, 1, 0][i % 8], ratchets: i === 5 ? 2 : 1, level: i % 4 === 0 ? 1 : 0.7 }));
  Object.assign(doc.parameters, { 'z1.pulse.amount': 0.7, 'z1.pulse.curve': 1, 'z1.pulseShape': 2, 'z1.pulseWidth': 0.55, 'z1.pulseEvolve': 1, 'z1.pulseStart': 3, 'z1.pulseEnd': 14 });
  return doc;
}

function realisticTelemetry() {
  const tele = telemetry();
  const source = tele.sourceWaveforms['0'].waveform;
  tele.waveform = source.map((level, i) => Math.min(1, level * (0.25 + 2.6 * (i / source.length) ** 2)));
  Object.assign(tele, { playing: true, elapsed: 3.2, peakDb: -9, rendering: false });
  return tele;
}

test('screenshots of every graph mode with a shaped sound', async () => {
  const editor = await openEditor({ viewport: { width: 1200, height: 1200 } });
  try {
    await editor.waitForCommand((c) => c.command === 'refresh');
    await editor.emit('zunorState', realisticState());
    await editor.emit('zunorTelemetry', realisticTelemetry());
    for (const [mode, owner] of [['Evolution', 'master'], ['Waveform', 'master'], ['Layer timing', 'master'], ['Pulse', 0]]) {
      await editor.page.evaluate(([m, o]) => NativeGraph.showLane(o, 'Evolution', m), [mode, owner]);
      if (mode === 'Waveform') await editor.emit('zunorTelemetry', realisticTelemetry());
      if (mode === 'Layer timing') await editor.page.focus('[data-key="timing:1:fadeIn"]');
      await editor.settle();
      const drawn = await editor.page.evaluate(() => document.getElementById('timeline').childElementCount);
      assert.ok(drawn > 10, `${mode} drew ${drawn} elements`);
      await editor.screenshot(`graph-${mode.toLowerCase().replace(' ', '-')}`);
    }
  } finally { await editor.close(); }
});

test('in Ridezir Ade the graph edits the Vedazar layer ids and offers an endless end', async () => {
  const editor = await connectedEditor(readDocument('state-ridezir.json'), { mode: 'Layer timing' });
  try {
    await editor.page.getByRole('button', { name: 'Endless' }).click();
    await editor.page.evaluate(() => NativeGraph.showLane(0, 'Evolution', 'Pulse'));
    await editor.page.getByRole('button', { name: 'Enable / bypass' }).click();
    await flush(editor);
    assert.deepEqual(sent(editor), [
      { command: 'layer.timing', workspace: 1, layer: 0, end: 0 },
      { command: 'parameter', id: 's1.pulse.amount', value: 0, phase: 'begin' },
      { command: 'parameter', id: 's1.pulse.amount', value: 0.75, phase: 'change' },
      { command: 'parameter', id: 's1.pulse.amount', value: 0.75, phase: 'end' }]);
    // The Vedazar layer's own Evolution is shown, not the master's.
    const own = readDocument('state-ridezir.json').curves['0'].Evolution;
    assert.deepEqual(await editor.page.evaluate(() => nativeDisplayCurve(PortalNative.state, 0, 'Brightness')), own);
  } finally { await editor.close(); }
});
