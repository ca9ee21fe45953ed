// Getting audio out: the export dialog with "Drag to DAW", the circular
// passage and Vedazar capture dialogs, and the Delivery, Takes and Scenes
// pages of the layer editor, each checked on the exact payload it sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWithState, recordNotices, readDocument, renderPanel, deliverStatus, showEditorAlone } from './harness.mjs';

const zunorState = () => readDocument('state-zunor.json');
const ridezirState = () => readDocument('state-ridezir.json');

async function connectedEditor(doc = zunorState()) {
  const editor = await openWithState(doc);
  await showEditorAlone(editor);
  await recordNotices(editor);
  editor.received.length = 0;
  return editor;
}

const sent = async (editor) => { await editor.settle(); return editor.commands(); };
const notices = (editor) => editor.page.evaluate(() => window.noticesShown);
const clear = (editor) => { editor.received.length = 0; return editor.page.evaluate(() => { window.noticesShown = []; }); };
const dialog = (editor) => editor.page.locator('#dialog');
// Selects are painted over by the crafted controls: choose on the select itself.
const choose = (scope, label, value) => scope.locator(`select[aria-label="${label}"]`)
  .evaluate((select, v) => { select.value = v; select.dispatchEvent(new Event('change', { bubbles: true })); }, String(value));
const pick = (editor, label, value) => choose(dialog(editor), label, value);
const fill = (editor, label, value) => dialog(editor).getByLabel(label, { exact: true }).fill(String(value));

test('the export dialog sends its payload by "Export WAV", "Drag to DAW" and "Cancel render"', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#exportButton');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Export audio');
    const values = await editor.page.evaluate(() => [...document.querySelectorAll('#dialogContent select')].map((s) => s.value));
    assert.deepEqual(values, ['mix', '0', '48000', '24']);
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('#dialogContent select')][1].options.length), 3 + 3);
    await editor.screenshot('export-dialog');

    await dialog(editor).getByRole('button', { name: 'Export WAV' }).click();
    assert.deepEqual(await sent(editor), [{ command: 'export', workspace: 0, mode: 'mix', layer: 0, sampleRate: 48000, bits: 24, seconds: 8 }]);

    await clear(editor);
    await pick(editor, 'Delivery', 'layer');
    await pick(editor, 'Layer / return', 9);
    await pick(editor, 'Sample rate', 96000);
    await pick(editor, 'Format', 32);
    const drag = dialog(editor).getByRole('button', { name: 'Drag to DAW' });
    assert.equal(await drag.getAttribute('data-native-export-drag'), '');
    await drag.dispatchEvent('pointerdown');
    await drag.focus();
    await editor.page.keyboard.press('Enter');
    await editor.page.keyboard.press('Space');
    const payload = { workspace: 0, mode: 'layer', layer: 9, sampleRate: 96000, bits: 32, seconds: 8 };
    assert.deepEqual(await sent(editor), [1, 2, 3].map(() => ({ command: 'export.drag', ...payload })));

    await clear(editor);
    await dialog(editor).getByRole('button', { name: 'Cancel render' }).click();
    assert.deepEqual(await sent(editor), [{ command: 'task.cancel', workspace: 0 }]);
    assert.equal(await dialog(editor).getByRole('button', { name: 'Circular passage' }).count(), 0);

    // A refusal lands in the dialog's progress line.
    await editor.emit('zunorCommandResult', { command: 'export', ok: false, message: 'A native workflow is already running' });
    assert.equal(await editor.page.textContent('#exportProgress'), 'A native workflow is already running');

    // A running render shows its progress; an idle native side shows nothing.
    await deliverStatus(editor, { jobId: 4, command: 'export', status: 'running', progress: 0.25 });
    assert.equal(await editor.page.textContent('#exportProgress'), 'Preparing 25%');
    await deliverStatus(editor, { jobId: 4, status: 'idle' });
    assert.equal(await editor.page.textContent('#exportProgress'), '');
  } finally { await editor.close(); }
});

test('in Ridezir Ade the export takes its capture seconds, "Drag to DAW" is disabled and the passage starts from the export', async () => {
  const doc = ridezirState();
  doc.captureSeconds = 12;
  const editor = await connectedEditor(doc);
  try {
    await editor.page.click('#exportButton');
    const drag = dialog(editor).getByRole('button', { name: 'Drag to DAW' });
    assert.equal(await drag.isDisabled(), true);
    await drag.dispatchEvent('pointerdown');
    assert.equal(await fill(editor, 'Capture / seconds', '20.6'), undefined);
    await pick(editor, 'Delivery', 'stems');
    await dialog(editor).getByRole('button', { name: 'Export WAV' }).click();
    assert.deepEqual(await sent(editor), [{ command: 'export', workspace: 1, mode: 'stems', layer: 0, sampleRate: 48000, bits: 24, seconds: 21 }]);

    await dialog(editor).getByRole('button', { name: 'Circular passage' }).click();
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Circular passage');
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('#dialogContent input, #dialogContent select')].map((e) => e.value)),
      ['21', '250', 'stems', '48000', '24']);
    assert.equal(await editor.page.textContent('#passageProgress'), 'Transition must be no longer than one quarter of the passage.');
    await deliverStatus(editor, { jobId: 5, status: 'idle' });
    assert.equal(await editor.page.textContent('#passageProgress'), 'Transition must be no longer than one quarter of the passage.');
  } finally { await editor.close(); }
});

test('a circular passage is sent only within its limits', async () => {
  const editor = await connectedEditor(ridezirState());
  try {
    const cases = [
      ['4', '1500', false], ['4', '1000', true], ['0.9', '50', false], ['30.1', '250', false], ['8', '40', false],
      ['12', '2010', false], ['', '250', false], ['8', '', false], ['30', '2000', true]
    ];
    for (const [seconds, transition, accepted] of cases) {
      await editor.page.evaluate(() => NativeWorkflows.openPassage({ seconds: 8, mode: 'mix', sampleRate: 44100, bits: 32 }));
      await clear(editor);
      await fill(editor, 'Passage / seconds', seconds);
      await fill(editor, 'Join transition / ms', transition);
      await dialog(editor).getByRole('button', { name: 'Choose destination and render' }).click();
      const expected = accepted
        ? [{ command: 'passage.export', workspace: 1, seconds: Number(seconds), transitionMs: Number(transition), mode: 'mix', sampleRate: 44100, bits: 32 }]
        : [];
      assert.deepEqual(await sent(editor), expected, `${seconds} s with ${transition} ms`);
      assert.deepEqual(await notices(editor), accepted ? [] : ['Use 1–30 seconds and a 50–2000 ms transition no longer than one quarter of the passage.']);
    }

    // Outside Ridezir Ade the passage is refused with its sentence.
    await editor.emit('zunorState', zunorState());
    await clear(editor);
    await editor.page.evaluate(() => NativeWorkflows.openPassage({}));
    assert.deepEqual(await notices(editor), ['Circular passages belong to Ridezir Ade.']);
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
  } finally { await editor.close(); }
});

test('the capture dialog sends its transfer with the layer it opened on, and closes on a workspace switch', async () => {
  const doc = ridezirState();
  doc.captureSeconds = 10;
  const editor = await connectedEditor(doc);
  try {
    await deliverStatus(editor, { ...doc.workflow, status: 'idle', zunorDuration: 6 });
    const page = await renderPanel(editor, 'Delivery');
    assert.deepEqual(await page.locator('button').allTextContents(),
      ['Mix, layer and aligned stem export', 'Circular passage', 'Capture Vedazar into Zunor']);
    await page.getByRole('button', { name: 'Capture Vedazar into Zunor' }).click();
    const seconds = dialog(editor).getByLabel('Capture / seconds');
    assert.equal(await seconds.inputValue(), '10');
    assert.equal(await dialog(editor).locator('.production-hint').textContent(), 'The current Zunor scene is replaced with the captured voices.');

    await clear(editor);
    await pick(editor, 'Transfer', 'selected');
    assert.equal(await seconds.inputValue(), '6');
    assert.equal(await seconds.getAttribute('readonly'), '');
    assert.equal(await dialog(editor).locator('.production-hint').textContent(), 'Capture voice 1 into the next free Zunor slot.');
    await dialog(editor).getByRole('button', { name: 'Capture into Zunor' }).click();
    assert.deepEqual(await sent(editor), [{ command: 'shepard.transfer', workspace: 1, mode: 'selected', layer: 0, seconds: 6 }]);

    await clear(editor);
    await pick(editor, 'Transfer', 'newScene');
    await seconds.fill('31');
    await dialog(editor).getByRole('button', { name: 'Capture into Zunor' }).click();
    assert.deepEqual(await sent(editor), []);
    assert.deepEqual(await notices(editor), ['Choose a 1–30 second transfer.']);
    await seconds.fill('12.5');
    await pick(editor, 'Transfer', 'appendScene');
    await pick(editor, 'Transfer', 'newScene');
    assert.equal(await seconds.inputValue(), '12.5');

    // A morph-owned sound cannot capture one voice.
    await editor.emit('zunorState', { ...doc, morphOwned: true });
    await editor.page.click('#dialogClose');
    await page.getByRole('button', { name: 'Capture Vedazar into Zunor' }).click();
    await pick(editor, 'Transfer', 'selected');
    assert.equal(await dialog(editor).getByRole('button', { name: 'Capture into Zunor' }).isDisabled(), true);

    await editor.emit('zunorState', zunorState());
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
    assert.deepEqual(await page.locator('button').allTextContents(), ['Mix, layer and aligned stem export']);
  } finally { await editor.close(); }
});

test('the Takes page refuses lists outside their limits and sends the whole build', async () => {
  const editor = await connectedEditor();
  try {
    const page = await renderPanel(editor, 'Takes');
    const set = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
    const build = async () => { await clear(editor); await page.getByRole('button', { name: 'Build take set' }).click(); return sent(editor); };
    const refusal = 'Use 1–120 second durations, 0–1 intensity/variation and whole-number seeds up to 16777215.';
    assert.equal(await page.getByLabel('Set name').inputValue(), 'Zunor delivery');
    assert.equal(await editor.page.textContent('#takeProgress'), 'Choose a native destination folder when starting the build.');

    const refused = [
      ['Lengths / seconds', '4, soft'], ['Lengths / seconds', '0.5'], ['Lengths / seconds', '121'], ['Lengths / seconds', ' , '],
      ['Intensity / 0–1 · .5 keeps current', '1.2'], ['Variation seeds', '16777216'], ['Variation seeds', '8191.5'],
      ['Variation seeds', '0x10'], ['Variation amount', '']
    ];
    for (const [label, value] of refused) {
      await renderPanel(editor, 'Takes');
      const before = await page.getByLabel(label, { exact: true }).inputValue();
      await set(label, value);
      assert.deepEqual(await build(), [], `${label} ${value}`);
      assert.deepEqual(await notices(editor), [refusal], `${label} ${value}`);
      await set(label, before);
    }

    await set('Set name', '  Trailer rises ');
    await set('Lengths / seconds', '4, ,8');
    await set('Intensity / 0–1 · .5 keeps current', '0, .5, 1');
    await set('Variation seeds', '1, 16777215');
    await set('Variation amount', '0.25');
    await choose(page, 'Space', 'set');
    await choose(page, 'Rate', '44100');
    await page.getByLabel('Portable source project').uncheck();
    const [payload] = await build();
    assert.deepEqual(payload, {
      command: 'takeBuilder.build', workspace: 0, name: 'Trailer rises', durations: [4, 8], intensities: [0, 0.5, 1],
      spaces: [
        { name: 'Current', layerScale: 1, sendScale: 1, sizeScale: 1, decayScale: 1, reverbStyle: -1 },
        { name: 'Intimate', layerScale: 0.8, sendScale: 0.8, sizeScale: 0.8, decayScale: 0.75, reverbStyle: -1 },
        { name: 'Expansive', layerScale: 1.15, sendScale: 1.15, sizeScale: 1.25, decayScale: 1.25, reverbStyle: -1 }
      ],
      seeds: [1, 16777215], variation: { amount: 0.25, tone: true, effects: true, movement: true, balance: true },
      sampleRate: 44100, bits: 24, mix: true, stems: true, includeSourceProject: false, scaleLayerTiming: true
    });

    // The fields survive a redraw; "Current authored space" sends only the current variant.
    await editor.emit('zunorState', { ...zunorState(), preset: 'Night Rise' });
    await renderPanel(editor, 'Takes');
    assert.equal(await page.getByLabel('Lengths / seconds').inputValue(), '4, ,8');
    await choose(page, 'Space', 'current');
    const [again] = await build();
    assert.deepEqual(again.spaces, [{ name: 'Current', layerScale: 1, sendScale: 1, sizeScale: 1, decayScale: 1, reverbStyle: -1 }]);

    // Progress of the build, then its outcome.
    await deliverStatus(editor, { status: 'running', command: 'takeBuilder.build', jobId: 7, busy: true, progress: 0.4, completed: 2, total: 6, takeName: 'Rise 8s seed 1' });
    assert.equal(await editor.page.textContent('#takeProgress'), 'Preparing 40% · 2 / 6 takes · Rise 8s seed 1');
    await editor.screenshot('takes-progress');
    await deliverStatus(editor, { status: 'running', command: 'takeBuilder.build', jobId: 7, busy: true, progress: 0.05, completed: 0, total: 0, takeName: '' });
    assert.equal(await editor.page.textContent('#takeProgress'), 'Preparing 5%');
    await deliverStatus(editor, { status: 'failed', command: 'takeBuilder.build', jobId: 7, busy: false, progress: 0.5,
      result: { command: 'takeBuilder.build', ok: false, message: 'Delivery folder already exists' } });
    assert.equal(await editor.page.textContent('#takeProgress'), 'Delivery folder already exists');
  } finally { await editor.close(); }
});

test('in Ridezir Ade take lengths stop at 30 seconds', async () => {
  const editor = await connectedEditor(ridezirState());
  try {
    const page = await renderPanel(editor, 'Takes');
    await page.getByLabel('Lengths / seconds').fill('30, 31');
    await page.getByRole('button', { name: 'Build take set' }).click();
    assert.deepEqual(await sent(editor), []);
    assert.deepEqual(await notices(editor), ['Use 1–30 second durations, 0–1 intensity/variation and whole-number seeds up to 16777215.']);
    await page.getByLabel('Lengths / seconds').fill('30');
    await page.getByRole('button', { name: 'Build take set' }).click();
    assert.deepEqual((await sent(editor)).map((c) => [c.command, c.workspace, c.durations]), [['takeBuilder.build', 1, [30]]]);
  } finally { await editor.close(); }
});

test('the Scenes page asks once for the slots, shows a missing one and sends its anchors', async () => {
  const editor = await connectedEditor();
  try {
    const page = await renderPanel(editor, 'Scenes');
    await renderPanel(editor, 'Scenes');
    assert.deepEqual(await sent(editor), [{ command: 'scene.status', workspace: 0 }]);

    await editor.emit('zunorCommandResult', { command: 'scene.status', ok: true, message: 'Native workflow completed',
      data: { slots: [{ slot: 0, name: 'Big lift', present: true }, { slot: 1, name: '', present: false },
        { slot: 2, name: 'Drop', present: true }, { slot: 3, name: 'Air', present: true }], morphStatus: '' } });
    const anchor = (slot) => page.locator(`[data-scene-slot="${slot}"]`);
    assert.equal(await anchor(0).locator('.production-anchor-name').textContent(), 'Big lift');
    assert.equal(await anchor(1).locator('.production-anchor-name').textContent(), 'No stored scene reported');
    const states = async (slot) => Promise.all(['Store', 'Recall', 'Clear'].map((name) => anchor(slot).getByRole('button', { name }).isDisabled()));
    assert.deepEqual(await states(1), [false, true, true]);
    assert.deepEqual(await states(0), [false, false, false]);
    await editor.screenshot('scenes-page');

    editor.received.length = 0;
    await anchor(1).getByRole('button', { name: 'Store B' }).click();
    await anchor(2).getByRole('button', { name: 'Recall' }).click();
    await anchor(3).getByRole('button', { name: 'Clear' }).click();
    await page.getByRole('button', { name: 'Undo scene edit' }).click();
    await page.getByRole('button', { name: 'Redo scene edit' }).click();
    assert.deepEqual(await sent(editor), [
      { command: 'scene.store', workspace: 0, slot: 1 }, { command: 'scene.recall', workspace: 0, slot: 2 },
      { command: 'scene.clear', workspace: 0, slot: 3 }, { command: 'scene.undo', workspace: 0 }, { command: 'scene.redo', workspace: 0 }
    ]);
    const params = () => page.locator('[data-param]').evaluateAll((list) => [...new Set(list.map((e) => e.dataset.param))]);
    assert.deepEqual(await params(), ['sceneMorph.on', 'sceneMorph.from', 'sceneMorph.to', 'sceneMorph.position', 'sceneMorph.slew']);

    // The slots of each state's workflow status follow the sound.
    const doc = zunorState();
    doc.workflow.sceneSlots = doc.workflow.sceneSlots.map((slot) => ({ ...slot, present: slot.slot === 1, name: slot.slot === 1 ? 'Lift B' : '' }));
    await editor.emit('zunorState', doc);
    assert.equal(await anchor(1).locator('.production-anchor-name').textContent(), 'Lift B');
    assert.deepEqual(await states(0), [false, true, true]);

    // In Ridezir Ade the page asks again and adds the selected layer's cycle fields.
    editor.received.length = 0;
    await editor.emit('zunorState', ridezirState());
    await renderPanel(editor, 'Scenes');
    assert.deepEqual(await sent(editor), [{ command: 'scene.status', workspace: 1 }]);
    const ids = await params();
    assert.ok(ids.includes('s.sceneMorph.on') && ids.includes('s1.cycle.travelRatio') && !ids.includes('sceneMorph.on'), ids.join());
  } finally { await editor.close(); }
});
