// Preset loading and saving: stepping through the list, the request queue,
// the blocking loading modal and what may be sent while it is up, and the
// save dialog's checks and payloads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const PRESETS = [
  { name: 'Glass Riser', key: 'factory:glass', category: 'Risers', duration: 8, favourite: true },
  { name: 'Dark Tide', key: 'factory:tide', category: 'Swells', duration: 12.25 },
  { name: 'Night Lift', key: 'user:Night Lift.zunor', category: 'User', categories: ['User', 'Drops'], duration: 6 }
];

const zunorState = (extra = {}) => ({ ...readDocument('state-zunor.json'), rendering: false, status: 'Ready to play', ...extra });
// A state whose workflow status is `status`; the status keeps the dump's capabilities.
const withWorkflow = (status, extra = {}) => {
  const doc = zunorState(extra);
  return { ...doc, workflow: { ...doc.workflow, ...status } };
};
const finalStatus = (command, jobId, data, status = 'completed', message = '') =>
  ({ status, command, jobId, busy: false, progress: 1, result: { command, ok: status === 'completed', message, data } });
const poll = (workflow) => ({ command: 'task.poll', ok: true, data: { workflow } });
const pending = (command, jobId) => ({ command, ok: true, pending: true, jobId, message: 'Native workflow started' });

async function connectedEditor(extra = {}) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', zunorState(extra));
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const sent = (editor) => editor.commands().filter((c) => c.command !== 'task.poll');

// Every list answer comes from a job of its own: the bridge handles each job's end once.
let listJob = 0;
async function giveList(editor, presets = PRESETS) {
  const jobId = ++listJob;
  await editor.emit('zunorCommandResult', poll(finalStatus('preset.list', jobId, { workspace: 0, presets, categories: ['Risers', 'Swells', 'User'] })));
  await editor.settle();
}

test('stepping wraps around the list, and steps taken before the list arrive add up', async () => {
  const cases = [
    // current key, clicks, the key loaded
    ['user:Night Lift.zunor', ['presetNext'], 'factory:glass'],
    ['factory:glass', ['presetPrevious'], 'user:Night Lift.zunor'],
    ['factory:glass', ['presetNext', 'presetNext', 'presetNext'], 'factory:glass'],
    ['factory:tide', ['presetNext', 'presetNext', 'presetPrevious'], 'user:Night Lift.zunor'],
    ['factory:gone', ['presetNext'], 'factory:glass'],
    ['factory:gone', ['presetPrevious'], 'user:Night Lift.zunor']
  ];
  const editor = await connectedEditor();
  try {
    for (const [current, clicks, expected] of cases) {
      await editor.emit('zunorState', zunorState({ presetKey: current, preset: 'Whatever' }));
      await editor.page.evaluate(() => { PortalNative.state.presets = []; });
      await editor.settle();
      editor.received.length = 0;
      for (const id of clicks) await editor.page.click(`#${id}`);
      await editor.settle();
      // One list request for all the steps, and nothing loaded before it arrives.
      assert.deepEqual(sent(editor), [{ command: 'preset.list', workspace: 0 }], `${current} ${clicks}`);
      await giveList(editor);
      assert.deepEqual(sent(editor).slice(1), [{ command: 'preset.load', workspace: 0, key: expected }], `${current} ${clicks}`);
      await editor.emit('zunorCommandResult', poll(finalStatus('preset.load', 500 + listJob, { key: expected, workspace: 0 })));
      await editor.emit('zunorState', zunorState({ presetKey: expected }));
      assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), false);
    }
    // With the list at hand a step loads at once.
    await editor.emit('zunorState', zunorState({ presetKey: 'factory:glass' }));
    editor.received.length = 0;
    await editor.page.click('#presetNext');
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'preset.load', workspace: 0, key: 'factory:tide' }]);
  } finally { await editor.close(); }
});

test('a preset chosen during a load is queued, shown as next, and loaded after the first', async () => {
  const editor = await connectedEditor({ presetKey: 'factory:glass', preset: 'Glass Riser' });
  try {
    await giveList(editor);
    await editor.page.evaluate(() => selectPreset('factory:tide'));
    await editor.emit('zunorCommandResult', pending('preset.load', 1007));
    await editor.page.evaluate(() => { selectPreset('user:Night Lift.zunor'); selectPreset('factory:glass'); });
    assert.equal(await editor.page.textContent('#statusText'), 'Preparing Dark Tide · next: Glass Riser');
    assert.equal(await editor.page.textContent('#fieldStatus'), 'Preparing Dark Tide · next: Glass Riser');
    await editor.screenshot('presets-loading-modal');

    // An older job's end leaves the load and its queue alone.
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.load', 1006, { key: 'factory:tide', workspace: 0 })));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), true);

    await editor.emit('zunorCommandResult', poll(finalStatus('preset.load', 1007, { key: 'factory:tide', workspace: 0 })));
    assert.equal(await editor.page.textContent('#presetLoadingDetail'), 'Finishing waveform…');
    await editor.emit('zunorState', zunorState({ presetKey: 'factory:tide', preset: 'Dark Tide', rendering: true, progress: 0.5 }));
    assert.equal(await editor.page.textContent('#presetLoadingDetail'), 'Finishing waveform… 50%');
    await editor.emit('zunorState', zunorState({ presetKey: 'factory:tide', preset: 'Dark Tide' }));
    await editor.settle();
    assert.deepEqual(sent(editor).filter((c) => c.command === 'preset.load'),
      [{ command: 'preset.load', workspace: 0, key: 'factory:tide' }, { command: 'preset.load', workspace: 0, key: 'factory:glass' }]);
    assert.equal(await editor.page.textContent('#statusText'), 'Preparing Glass Riser…');

    // A click on the preset already loading clears the queue.
    await editor.page.evaluate(() => { selectPreset('factory:tide'); selectPreset('factory:glass'); });
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.queued), '');
  } finally { await editor.close(); }
});

test('a key queued behind another task waits until nothing is busy', async () => {
  const editor = await connectedEditor();
  try {
    await giveList(editor);
    await editor.emit('zunorState', withWorkflow({ status: 'running', command: 'export', jobId: 4, busy: true, progress: 0.2 }));
    editor.received.length = 0;
    await editor.page.evaluate(() => selectPreset('factory:tide'));
    assert.equal(await editor.page.textContent('#statusText'), 'Queued Dark Tide · waiting for current task');
    await editor.settle();
    assert.deepEqual(sent(editor), []);
    await editor.emit('zunorState', withWorkflow(finalStatus('export', 4, {})));
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'preset.load', workspace: 0, key: 'factory:tide' }]);
  } finally { await editor.close(); }
});

test('the loading modal lets through only what keeps the page alive, and ends after two stale states', async () => {
  const editor = await connectedEditor({ presetKey: 'factory:glass', preset: 'Glass Riser' });
  try {
    await giveList(editor);
    await editor.page.evaluate(() => {
      const field = document.createElement('button');
      field.id = 'remembered';
      field.textContent = 'remembered';
      document.querySelector('.macro-panel').append(field);
      field.focus();
      selectPreset('factory:tide');
    });
    assert.equal(await editor.page.evaluate(() => document.getElementById('instrument').classList.contains('preset-loading')), true);
    const cases = [
      ['refresh', {}, true], ['task.poll', { jobId: 3 }, true], ['task.cancel', { jobId: 3 }, true], ['stop', {}, true],
      ['updates.status', {}, true], ['parameter', { id: 'z1.gain', value: 0, phase: 'end' }, true],
      ['curve', { phase: 'cancel' }, true], ['groupTune', { value: 1, phase: 'end' }, true],
      ['parameter', { id: 'z1.gain', value: 0, phase: 'change' }, false], ['compare.store', { slot: 0 }, false],
      ['play', {}, false], ['preset.load', { key: 'factory:glass' }, false], ['preset.load', { key: 'factory:tide' }, true]
    ];
    for (const [command, detail, passes] of cases)
      assert.equal(await editor.page.evaluate(([c, d]) => NativePresetLoading.allows(c, d), [command, detail]), passes, command);
    // Once the load's job is known its own load no longer passes either.
    await editor.emit('zunorCommandResult', pending('preset.load', 12));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.allows('preset.load', { key: 'factory:tide' })), false);
    editor.received.length = 0;
    assert.equal(await editor.page.evaluate(() => sendNative('compare.store', { slot: 0 })), false);
    await editor.settle();
    assert.deepEqual(editor.commands(), []);

    await editor.page.keyboard.press('Escape');
    await editor.page.keyboard.press('Escape');
    assert.equal(await editor.page.evaluate(() => document.getElementById('presetLoadingModal').open), true);

    // A host recall replaced the sound: the second stale state ends the modal.
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.load', 12, { key: 'factory:tide', workspace: 0 })));
    await editor.emit('zunorState', zunorState({ presetKey: 'user:Host.zunor', preset: 'Host' }));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), true);
    await editor.emit('zunorState', zunorState({ presetKey: 'user:Host.zunor', preset: 'Host' }));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), false);
    assert.equal(await editor.page.evaluate(() => document.activeElement.id), 'remembered');
    assert.equal(await editor.page.evaluate(() => document.getElementById('instrument').classList.contains('preset-loading')), false);
    assert.equal(await editor.page.textContent('#statusText'), 'Ready to play');
  } finally { await editor.close(); }
});

test('a failed load answer ends the modal and the request', async () => {
  const editor = await connectedEditor();
  try {
    await giveList(editor);
    await editor.page.evaluate(() => selectPreset('factory:tide'));
    await editor.emit('zunorCommandResult', { command: 'preset.load', ok: false, message: 'Choose an actual native preset key' });
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), false);
    assert.equal(await editor.page.evaluate(() => NativeWorkflows.busy), false);
    assert.equal(await editor.page.textContent('#notice'), 'Choose an actual native preset key');

    // A preset opened natively from a file shows the modal too.
    await editor.emit('zunorState', withWorkflow({ status: 'running', command: 'preset.open', jobId: 30, busy: true, progress: 0.1 }));
    assert.equal(await editor.page.textContent('#presetLoadingTitle'), 'Preparing preset…');
    await editor.emit('zunorState', withWorkflow(finalStatus('preset.open', 30, {}, 'failed', 'Preset open cancelled')));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.active), false);
  } finally { await editor.close(); }
});

let saveJob = 100;
async function openSaveDialog(editor, info = {}) {
  const job = ++saveJob;
  await editor.page.click('#savePreset');
  await editor.settle();
  assert.deepEqual(sent(editor).at(-1), { command: 'preset.saveInfo', workspace: 0 });
  assert.equal(await editor.page.textContent('#dialogContent'), 'Preparing your user preset library…');
  await editor.emit('zunorCommandResult', pending('preset.saveInfo', job));
  await editor.emit('zunorCommandResult', poll(finalStatus('preset.saveInfo', job, {
    workspace: 0, saveInfo: true, name: 'Night Lift', rootAvailable: true, notice: '', categories: ['User', 'Risers'],
    tags: ['Cinematic', 'Dark', 'Tension'], ...info })));
  editor.received.length = 0;
}

test('the save dialog checks the name and tags before sending, and sends what the user typed', async () => {
  const editor = await connectedEditor();
  try {
    const cases = [
      // name, category, tags, overwrite, status text or the payload sent
      ['  ', 'Risers', '', false, 'Give your sound a name.'],
      ['Rise', '', Array.from({ length: 33 }, (_, i) => `t${i}`).join(','), false, 'Use up to 32 tags, each up to 64 characters.'],
      ['Rise', '', `ok, ${'x'.repeat(65)}`, false, 'Use up to 32 tags, each up to 64 characters.'],
      [' Rise ', '  ', ' dark, , Tension ,', false, { command: 'preset.save', workspace: 0, name: 'Rise', category: 'User', tags: ['dark', 'Tension'] }],
      ['ignored', 'Risers', 'dark', true, { command: 'preset.save', workspace: 0, name: 'Night Lift', category: 'Risers', tags: ['dark'],
        overwriteKey: 'user:Night Lift.zunor', overwriteVersion: '1700000000000:2048' }]
    ];
    for (const [name, category, tags, overwrite, expected] of cases) {
      await openSaveDialog(editor, { overwriteKey: 'user:Night Lift.zunor', overwriteVersion: '1700000000000:2048', category: 'Risers' });
      const form = editor.page.locator('#dialogContent');
      await form.getByLabel('Preset name').fill(name);
      await form.getByLabel('Category').fill(category);
      await form.getByLabel('Tags').fill(tags);
      if (overwrite) {
        await form.getByRole('checkbox').check();
        assert.equal(await form.locator('.preset-save-submit').textContent(), 'Overwrite preset');
      }
      await form.locator('.preset-save-submit').click();
      await editor.settle();
      if (typeof expected === 'string') {
        assert.equal(await form.locator('.preset-save-status').textContent(), expected, name);
        assert.deepEqual(sent(editor), [], name);
        if (expected.startsWith('Give')) assert.equal(await editor.page.evaluate(() => document.activeElement.id), 'presetSaveName');
        if (expected.startsWith('Use')) await editor.screenshot('presets-save-refused');
      } else {
        assert.deepEqual(sent(editor), [expected]);
        assert.equal(await form.locator('.preset-save-submit').isDisabled(), true);
        assert.equal(await form.locator('.preset-save-status').textContent(), overwrite ? 'Overwriting your preset…' : 'Saving your preset…');
      }
      await editor.page.evaluate(() => closeDialog());
    }
  } finally { await editor.close(); }
});

test('a save that fails shows its message; one that succeeds closes the dialog and lists again', async () => {
  const editor = await connectedEditor();
  try {
    await openSaveDialog(editor);
    const form = editor.page.locator('#dialogContent');
    // Suggested tags add themselves once, compared without case.
    await form.getByLabel('Tags').fill('dark');
    await form.getByRole('button', { name: 'Dark' }).click();
    await form.getByRole('button', { name: 'Cinematic' }).click();
    assert.equal(await form.getByLabel('Tags').inputValue(), 'dark, Cinematic');
    await form.locator('.preset-save-submit').click();
    await editor.emit('zunorCommandResult', pending('preset.save', 201));
    // An older save job's failure is not this dialog's.
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.save', 199, {}, 'failed', 'Old failure')));
    assert.equal(await form.locator('.preset-save-status').textContent(), 'Saving your preset…');
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.save', 201, { saved: false }, 'failed', '')));
    assert.equal(await form.locator('.preset-save-status').textContent(), 'Could not save this preset.');
    assert.equal(await form.locator('.preset-save-submit').isDisabled(), false);

    editor.received.length = 0;
    await form.locator('.preset-save-submit').click();
    await editor.emit('zunorCommandResult', pending('preset.save', 202));
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.save', 202,
      { saved: true, key: 'user:Night Lift 2.zunor', name: 'Night Lift 2', workspace: 0 }, 'completed', 'Preset saved')));
    await editor.settle();
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
    assert.equal(await editor.page.textContent('#presetName'), 'Night Lift 2');
    assert.deepEqual(sent(editor).map((c) => c.command), ['preset.save', 'preset.list']);
  } finally { await editor.close(); }
});

test('save information that cannot be prepared shows the error view with a retry', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#savePreset');
    await editor.emit('zunorCommandResult', pending('preset.saveInfo', 40));
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.saveInfo', 39, {}, 'failed', 'Older')));
    assert.equal(await editor.page.textContent('#dialogContent'), 'Preparing your user preset library…');
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.saveInfo', 40, {}, 'failed', 'The preset folder is missing.')));
    assert.match(await editor.page.textContent('#dialogContent'), /^The preset folder is missing\. Your sound is unchanged\.Try againCancel$/);
    await editor.screenshot('presets-save-error');
    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Try again' }).click();
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'preset.saveInfo', workspace: 0 }]);

    // Without a folder the form says so and cannot save.
    await editor.emit('zunorCommandResult', poll(finalStatus('preset.saveInfo', 41,
      { workspace: 0, saveInfo: true, name: '', rootAvailable: false, notice: '', categories: [], tags: [] })));
    const form = editor.page.locator('#dialogContent');
    assert.equal(await form.locator('.preset-save-status').textContent(), 'Choose an available preset folder in Settings.');
    assert.equal(await form.locator('.preset-save-submit').isDisabled(), true);
    assert.equal(await form.getByLabel('Category').inputValue(), 'User');
    // A sound without a name is offered a name of its own, not the page's stand-in.
    assert.equal(await form.getByLabel('Preset name').inputValue(), 'My sound');
    await editor.screenshot('presets-save-dialog');
  } finally { await editor.close(); }
});

test('a workspace switch drops the queue, the list and the save dialog', async () => {
  const editor = await connectedEditor();
  try {
    await giveList(editor);
    await openSaveDialog(editor);
    await editor.emit('zunorState', withWorkflow({ status: 'running', command: 'export', jobId: 4000, busy: true, progress: 0.2 }));
    await editor.page.evaluate(() => selectPreset('factory:tide'));
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.queued), 'factory:tide');
    await editor.emit('zunorState', { ...readDocument('state-ridezir.json'), rendering: false, status: 'Ready to play' });
    await editor.settle();
    assert.equal(await editor.page.evaluate(() => NativePresetLoading.queued), '');
    assert.deepEqual(await editor.page.evaluate(() => PortalNative.state.presets), []);
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
    assert.equal(await editor.page.textContent('#statusText'), 'Ready to play');
    // Nothing queued in the other workspace is loaded here.
    assert.deepEqual(sent(editor).filter((c) => c.command === 'preset.load'), []);
  } finally { await editor.close(); }
});
