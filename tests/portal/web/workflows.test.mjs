// The workflow bridge: following a job by one poll and the states after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const withCapabilities = (names) => ({ ...readDocument('state-zunor.json'), capabilities: names });

async function connectedEditor() {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', withCapabilities(['task.poll', 'preset.list', 'layer.add']));
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const polls = (editor) => editor.commands().filter((c) => c.command === 'task.poll');

test('two pending answers close together give one poll, for the newer job', async () => {
  const editor = await connectedEditor();
  try {
    await editor.emit('zunorCommandResult', { command: 'preset.list', ok: true, pending: true, jobId: 4, message: 'Native workflow started' });
    await editor.page.clock.runFor(200);
    await editor.emit('zunorCommandResult', { command: 'layer.add', ok: true, pending: true, jobId: 5, message: 'Native workflow started' });
    await editor.page.clock.runFor(299);
    await editor.settle();
    assert.deepEqual(polls(editor), []);
    await editor.page.clock.runFor(2);
    await editor.settle();
    assert.deepEqual(polls(editor), [{ command: 'task.poll', workspace: 0, jobId: 5 }]);

    // The poll is not repeated.
    await editor.page.clock.runFor(2000);
    await editor.settle();
    assert.equal(polls(editor).length, 1);
  } finally { await editor.close(); }
});

test('a final status seen in a poll answer and again in a state is handled once', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => {
      window.noticesShown = [];
      const show = window.showNotice;
      window.showNotice = (text) => { window.noticesShown.push(text); show(text); };
    });
    const status = { status: 'completed', command: 'preset.list', jobId: 9, busy: false, progress: 1,
      result: { command: 'preset.list', ok: true, message: 'Presets listed', data: { zunorRoot: '/presets' } } };
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: status } });
    await editor.emit('zunorState', { ...withCapabilities(['task.poll']), workflow: status });
    await editor.emit('zunorState', { ...withCapabilities(['task.poll']), workflow: status });
    assert.deepEqual(await editor.page.evaluate(() => window.noticesShown), ['Presets listed']);
    assert.equal(await editor.page.evaluate(() => NativeWorkflows.roots.zunorRoot), '/presets');
    assert.equal(await editor.page.evaluate(() => NativeWorkflows.lastNativeJobId), 9);

    // A running job shows its progress in the footer.
    await editor.emit('zunorState', { ...withCapabilities(['task.poll']),
      workflow: { status: 'running', command: 'export', jobId: 10, busy: true, progress: 0.426 } });
    assert.equal(await editor.page.textContent('#statusText'), 'Preparing 43%');
    assert.equal(await editor.page.evaluate(() => NativeWorkflows.busy), true);
  } finally { await editor.close(); }
});

test('workflow commands carry the workspace, and a payload of their own wins', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => { NativeWorkflows.command('layer.add'); NativeWorkflows.command('preset.list', { workspace: 1 }); });
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'layer.add', workspace: 0 }, { command: 'preset.list', workspace: 1 }]);
  } finally { await editor.close(); }
});

test('a drag on one of two selected layers edits the same field of both', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => {
      NativeWorkflows.applyData({ selection: [0, 1], focusedLayer: 1 });
      const spec = PortalNative.state.nativeParamMetadata.find((s) => s.id === 'z1.gain');
      const control = specControl(spec);
      document.body.append(control);
      bindParameters(control);
      const range = control.querySelector('input[type=range]');
      range.dispatchEvent(new PointerEvent('pointerdown'));
      range.value = '-6';
      range.dispatchEvent(new Event('input'));
      range.dispatchEvent(new PointerEvent('pointerup'));
    });
    await editor.settle();
    assert.deepEqual(editor.commands().map((c) => [c.command, c.id, c.phase, c.value]), [
      ['parameter', 'z1.gain', 'begin', -3], ['parameter', 'z2.gain', 'begin', -8],
      ['parameter', 'z1.gain', 'change', -6], ['parameter', 'z2.gain', 'change', -6],
      ['parameter', 'z1.gain', 'end', -6], ['parameter', 'z2.gain', 'end', -6]
    ]);
  } finally { await editor.close(); }
});
