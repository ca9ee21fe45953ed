// The page shell: connection, sending with graph-edit coalescing, drafts and
// gestures against the state documents, global keys and binding marks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const zunorState = () => readDocument('state-zunor.json');
const ridezirState = () => readDocument('state-ridezir.json');

async function connectedEditor(extra = {}) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', { ...zunorState(), ...extra });
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const sent = (editor) => editor.commands().filter((c) => c.command !== 'refresh');

test('without a bridge the page stays connecting and every send says why', async () => {
  const editor = await openEditor({ bridge: false });
  try {
    assert.equal(await editor.page.textContent('#presetName'), 'Connecting…');
    assert.equal(await editor.page.evaluate(() => sendNative('play')), false);
    assert.equal(await editor.page.textContent('#notice'), 'Native engine is unavailable. Open this editor inside Zunorium.');
  } finally { await editor.close(); }
});

test('the first state connects the page and shows the preset', async () => {
  const editor = await connectedEditor();
  try {
    assert.notEqual(await editor.page.textContent('#presetName'), 'Connecting…');
    assert.equal(await editor.page.evaluate(() => PortalNative.connected), true);
    await editor.screenshot('shell-connected');
    const layer = await editor.page.evaluate(() => {
      PortalNative.receiveState({ ...PortalNative.state, layers: [{ name: '03 / Air' }], parameters: PortalNative.state.parameters });
      return PortalNative.state.layers[0].name;
    });
    assert.equal(layer, 'Air');
  } finally { await editor.close(); }
});

test('graph edits are coalesced: an end or a cancel replaces held changes', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => {
      sendNative('curve', { phase: 'change', points: [[0, 0.1, 0, 0]] });
      sendNative('curve', { phase: 'change', points: [[0, 0.2, 0, 0]] });
      sendNative('curve', { phase: 'end', points: [[0, 0.3, 0, 0]] });
    });
    await editor.page.clock.runFor(100);
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'curve', owner: 'master', lane: 'Evolution', phase: 'end', points: [[0, 0.3, 0, 0]] }]);

    editor.received.length = 0;
    await editor.page.evaluate(() => {
      sendNative('volume', { owner: 2, phase: 'change', points: [1] });
      sendNative('volume', { owner: 2, phase: 'change', points: [2] });
      sendNative('volume', { owner: 2, phase: 'cancel' });
    });
    await editor.page.clock.runFor(100);
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'volume', owner: 2, phase: 'cancel' }]);

    // A lone change goes out once its window closes, as its newest copy.
    editor.received.length = 0;
    await editor.page.evaluate(() => {
      const points = [[0, 0.4, 0, 0]];
      sendNative('curve', { phase: 'change', points });
      points[0][1] = 0.9; // the held copy is the page's own
    });
    await editor.page.clock.runFor(20);
    await editor.settle();
    assert.equal(sent(editor).length, 0);
    await editor.page.clock.runFor(20);
    await editor.settle();
    assert.deepEqual(sent(editor).map((c) => c.points), [[[0, 0.4, 0, 0]]]);
  } finally { await editor.close(); }
});

test('a parameter drag sends one gesture, and a failed answer drops its draft', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const native = await page.evaluate(() => PortalNative.state.parameters.master);
    await page.evaluate(() => {
      const slider = document.getElementById('masterOutput');
      slider.dispatchEvent(new PointerEvent('pointerdown'));
      slider.dispatchEvent(new PointerEvent('pointerdown')); // a second begin on the same id
      slider.value = '-6';
      slider.dispatchEvent(new Event('input'));
    });
    await editor.settle();
    assert.deepEqual(sent(editor).map((c) => [c.command, c.id, c.phase, c.value]),
      [['parameter', 'master', 'begin', native], ['parameter', 'master', 'change', -6]]);
    assert.equal(await page.evaluate(() => nativeValue('master')), -6);

    await editor.emit('zunorCommandResult', { command: 'parameter', id: 'master', ok: false, message: 'Parameter refused. Previous sound kept.' });
    assert.equal(await page.evaluate(() => nativeValue('master')), native);
    assert.equal(await page.textContent('#notice'), 'Parameter refused. Previous sound kept.');
  } finally { await editor.close(); }
});

test('a state of the other workspace clears drafts and gestures without a word', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => {
      const slider = document.getElementById('masterOutput');
      slider.dispatchEvent(new PointerEvent('pointerdown'));
      slider.value = '-9';
      slider.dispatchEvent(new Event('input'));
    });
    await editor.settle();
    editor.received.length = 0;

    await editor.emit('zunorState', ridezirState());
    await editor.settle();
    assert.deepEqual(sent(editor), []);
    assert.deepEqual(await editor.page.evaluate(() => PortalNative.activeGestures), []);
    // No draft is left: the value is the document's (every host parameter is in it).
    assert.equal(await editor.page.evaluate(() => nativeValue('master', 42)), ridezirState().parameters.master);

    // The pointer coming up later ends nothing: the gesture is gone.
    await editor.page.evaluate(() => document.getElementById('masterOutput').dispatchEvent(new PointerEvent('pointerup')));
    await editor.settle();
    assert.deepEqual(sent(editor), []);
  } finally { await editor.close(); }
});

test('number fields send nothing for an unfinished entry', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await page.evaluate(() => {
      const spec = PortalNative.state.nativeParamMetadata.find((s) => s.id === 'master');
      const control = specControl(spec);
      control.id = 'probe';
      document.body.append(control);
      bindParameters(control);
    });
    const native = await page.evaluate(() => PortalNative.state.parameters.master);
    const field = page.locator('#probe input[type=number]');
    await field.fill('');
    await field.pressSequentially('-');
    await editor.settle();
    assert.deepEqual(sent(editor), []);
    await field.pressSequentially('3');
    await editor.settle();
    assert.deepEqual(sent(editor).map((c) => [c.phase, c.value]), [['begin', native], ['change', -3], ['end', -3]]);
  } finally { await editor.close(); }
});

test('Ctrl+Z undoes from the page but not from a text field', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'textProbe';
      document.body.append(input);
    });
    await page.focus('#textProbe');
    await page.keyboard.press('Control+z');
    await editor.settle();
    assert.deepEqual(sent(editor), []);

    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+Shift+Z');
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'undo', workspace: 0 }, { command: 'redo', workspace: 0 }]);
  } finally { await editor.close(); }
});

test('controls whose command is not offered are marked pending', async () => {
  const doc = zunorState();
  const editor = await connectedEditor({ capabilities: ['layer.add', 'stop'], workflow: { ...doc.workflow, capabilities: [] } });
  try {
    const marks = await editor.page.evaluate(() => ['addLayer', 'triggerChoice', 'fieldStop', 'savePreset'].map((id) => {
      const element = document.getElementById(id);
      return [id, element.getAttribute('data-native-binding'), element.disabled, element.title];
    }));
    assert.deepEqual(marks, [
      ['addLayer', 'bound', false, ''],
      ['triggerChoice', 'pending', true, 'Native trigger binding pending'],
      ['fieldStop', 'bound', false, ''],
      ['savePreset', 'pending', true, 'Native binding pending: preset.save']
    ]);
    assert.equal(await editor.page.evaluate(() => NativeWorkflows.command('preset.save')), false);
    await editor.settle();
    assert.deepEqual(sent(editor), []);
    assert.equal(await editor.page.textContent('#notice'), 'Native binding pending: preset.save');
  } finally { await editor.close(); }
});

test('outside text reaches the page as text only', async () => {
  const editor = await connectedEditor();
  try {
    const name = '<img src=x onerror="window.pwned=1">';
    await editor.emit('zunorState', { ...zunorState(), preset: name });
    await editor.emit('zunorCommandResult', { command: 'x', ok: false, message: '<b>bold</b>' });
    assert.equal(await editor.page.textContent('#presetName'), name);
    assert.equal(await editor.page.evaluate(() => document.querySelectorAll('#presetName *, #notice *').length), 0);
    assert.equal(await editor.page.evaluate(() => window.pwned), undefined);
  } finally { await editor.close(); }
});
