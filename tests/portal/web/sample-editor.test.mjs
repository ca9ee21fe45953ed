// The Sample Editor: reading the native editor data of one session, the
// trim draft, treatments, auditions, applying, staleness and closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));
const TOKEN = 'sample-editor-1';

function zunorState(patch = {}) { return { ...copy(readDocument('state-zunor.json')), ...patch }; }

// The editor data native answers "source.inspect" with: 1 s at 48 kHz.
function editorData(patch = {}) {
  return { sourceEditor: true, requestToken: TOKEN, workspace: 0, layer: 0, sourceIdentity: '10', editRevision: '[0,1,false,false,0,0.5,20,0]',
    sourceName: 'Bowed alloy.wav', duration: 1, sampleRate: 48000, channels: 2, trimStart: 0, trimEnd: 1, reverse: false, enabled: false,
    method: 0, levelling: 0.5, loopMs: 20, playback: 0, originalAuditionAllowed: true, editedAuditionAllowed: true, ...patch };
}

function telemetry(patch = {}) {
  const t = copy(readDocument('telemetry.json'));
  return { ...t, ...patch };
}

async function openSampleEditor({ state = zunorState(), data = editorData() } = {}) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', state);
  await editor.emit('zunorTelemetry', telemetry());
  await editor.settle();
  editor.received.length = 0;
  await editor.page.evaluate(() => NativeSampleEditor.open(0));
  await editor.settle();
  if (data) await editor.emit('zunorCommandResult', { command: 'source.inspect', ok: true, message: 'Native workflow completed', data });
  return editor;
}

const status = (editor) => editor.page.textContent('.se-status');
const draft = (editor) => editor.page.evaluate(() => NativeSampleEditor.session.draft);
const named = (editor, name) => editor.commands().filter((c) => c.command === name);
const click = (editor, label) => editor.page.click(`.sample-editor-view button:text-is("${label}")`);
const enabledButton = (editor, label) => editor.page.$eval(`.sample-editor-view button:text-is("${label}")`, (b) => !b.disabled);

async function finish(editor, command, jobId, result = { command, ok: true, message: 'Native workflow completed' }, final = 'completed') {
  await editor.emit('zunorCommandResult', { command, ok: true, pending: true, jobId, message: 'Native workflow started' });
  await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: final, command, jobId, busy: false, progress: 1, result } } });
}

test('opening is refused without the native editor or while a scene owns the sound', async () => {
  const without = zunorState();
  without.workflow.capabilities = without.workflow.capabilities.filter((name) => name !== 'source.inspect');
  const cases = [[without, 'The native Sample Editor is unavailable in this build.'], [zunorState({ morphOwned: true }), 'Recall a scene before editing its sample.']];
  for (const [state, notice] of cases) {
    const editor = await openSampleEditor({ state, data: null });
    try {
      assert.equal(await editor.page.textContent('#notice'), notice);
      assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
      assert.deepEqual(editor.commands(), []);
    } finally { await editor.close(); }
  }
});

test('only the session\'s own data is read, and the waveform follows the source', async () => {
  const editor = await openSampleEditor({ data: null });
  try {
    assert.deepEqual(editor.commands(), [{ command: 'source.inspect', workspace: 0, layer: 0, requestToken: TOKEN }]);
    assert.equal(await status(editor), 'Reading the saved sample…');
    assert.equal(await editor.page.textContent('.se-meta'), 'Reading retained original audio…');
    assert.equal(await editor.page.textContent('.se-name'), 'Alloy / bowed alloy ensemble');

    for (const other of [{ requestToken: 'sample-editor-0' }, { workspace: 1 }, { layer: 1 }]) {
      await editor.emit('zunorCommandResult', { command: 'source.inspect', ok: true, data: editorData({ ...other, duration: 9 }) });
      assert.equal(await draft(editor), null, JSON.stringify(other));
    }
    assert.equal(await editor.page.isVisible('.se-waiting'), true);

    await editor.emit('zunorCommandResult', { command: 'source.inspect', ok: true, data: editorData({ duration: 4, trimStart: 0.125, trimEnd: 0.75, enabled: true }) });
    assert.equal(await editor.page.textContent('.se-meta'), '4.000 s · 48.0 kHz · Stereo');
    assert.equal(await editor.page.textContent('.se-name'), 'Bowed alloy.wav');
    assert.equal(await editor.page.textContent('.se-saved'), 'Saved layer settings');
    assert.equal(await status(editor), 'Trim the waveform, listen, then apply to this layer.');
    assert.equal(await editor.page.textContent('.se-length'), '2.500 s selected');
    assert.equal(await editor.page.isVisible('.se-waiting'), false);
    assert.ok((await editor.page.getAttribute('.se-lines', 'd')).length > 1000);
    assert.deepEqual(await editor.page.$$eval('.se-handle', (hs) => hs.map((h) => [h.getAttribute('aria-label'), h.getAttribute('aria-valuetext')])),
      [['Sample start', '0.500 seconds'], ['Sample end', '3.000 seconds']]);
    assert.equal(await editor.page.getAttribute('.se-selection', 'x'), '125.00');
    await editor.screenshot('sample-editor-waveform');
  } finally { await editor.close(); }
});

test('start and end never cross or meet, by field, keys and handle', async () => {
  const editor = await openSampleEditor();
  const gap = 1 / 48000;
  try {
    const start = '.se-region input[aria-label=Start]';
    const end = '.se-region input[aria-label=End]';
    // Fields, in seconds.
    await editor.page.fill(start, '2');
    await editor.page.press(start, 'Enter');
    assert.deepEqual(await draft(editor).then((d) => [d.trimStart, d.trimEnd]), [1 - gap, 1]);
    await editor.page.fill(end, '0');
    await editor.page.press(end, 'Enter');
    assert.deepEqual(await draft(editor).then((d) => [d.trimStart, d.trimEnd]), [1 - gap, 1]);
    await editor.page.fill(start, '0.25');
    await editor.page.press(start, 'Enter');
    await editor.page.fill(end, '0');
    await editor.page.press(end, 'Enter');
    assert.deepEqual(await draft(editor).then((d) => [d.trimStart, d.trimEnd]), [0.25, 0.25 + gap]);
    assert.equal(await editor.page.textContent('.se-saved'), 'Unapplied edits');
    assert.equal(await status(editor), 'Edits are ready to preview. Apply to update this layer.');

    // An empty field restores; text that is no number is refused.
    await editor.page.fill(start, '');
    await editor.page.press(start, 'Enter');
    assert.equal(await editor.page.inputValue(start), '0.250');
    await editor.page.click(start, { clickCount: 3 });
    await editor.page.keyboard.type('e');
    await editor.page.press(start, 'Enter');
    assert.equal(await status(editor), 'Enter a time in seconds.');
    assert.equal((await draft(editor)).trimStart, 0.25);

    // Keys on the handles: 0.001 s, Shift 0.01 s, Home, End.
    const keys = [
      ['.se-handle[aria-label="Sample end"]', 'End', 'trimEnd', 1],
      ['.se-handle[aria-label="Sample end"]', 'ArrowLeft', 'trimEnd', 0.999],
      ['.se-handle[aria-label="Sample end"]', 'Shift+ArrowLeft', 'trimEnd', 0.989],
      ['.se-handle[aria-label="Sample start"]', 'ArrowRight', 'trimStart', 0.251],
      ['.se-handle[aria-label="Sample start"]', 'Home', 'trimStart', 0],
      ['.se-handle[aria-label="Sample start"]', 'End', 'trimStart', 0.989 - gap]
    ];
    for (const [handle, key, field, expected] of keys) {
      await editor.page.focus(handle);
      await editor.page.keyboard.press(key);
      const value = (await draft(editor))[field];
      assert.ok(Math.abs(value - expected) < 1e-9, `${key}: ${value}`);
    }
    const d = await draft(editor);
    assert.ok(d.trimEnd - d.trimStart >= gap - 1e-12);

    // Dragging the end handle past the start stops one sample after it.
    await editor.page.focus('.se-handle[aria-label="Sample start"]');
    await editor.page.keyboard.press('Home');
    const box = await editor.page.locator('.se-wave').boundingBox();
    const handle = await editor.page.locator('.se-handle[aria-label="Sample end"]').boundingBox();
    await editor.page.mouse.move(handle.x + handle.width / 2, handle.y + 20);
    await editor.page.mouse.down();
    await editor.page.mouse.move(box.x + box.width * 0.5, box.y + 20);
    assert.ok(Math.abs((await draft(editor)).trimEnd - 0.5) < 0.01);
    await editor.page.mouse.move(box.x - 40, box.y + 20);
    await editor.page.mouse.up();
    assert.deepEqual(await draft(editor).then((x) => [x.trimStart, x.trimEnd]), [0, gap]);
  } finally { await editor.close(); }
});

test('treatments set the draft, and Loop without a chosen region asks for one', async () => {
  const editor = await openSampleEditor();
  try {
    editor.received.length = 0;
    await click(editor, 'Loop');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'sustain.find', workspace: 0, layer: 0, requestToken: TOKEN, sourceIdentity: '10' }]);
    assert.equal(await status(editor), 'Finding a steady loop region…');
    assert.equal(await editor.page.textContent('.se-help'), 'Repeats the selected material with a short crossfade. Its rhythm and texture stay recognizable.');
    assert.deepEqual(await draft(editor).then((d) => [d.enabled, d.method, d.playback]), [true, 0, 4]);

    // An older job never ends this one; the found region does.
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'failed', command: 'sustain.find', jobId: 0,
      result: { command: 'sustain.find', ok: false, message: 'Old' } } } });
    assert.equal(await status(editor), 'Finding a steady loop region…');
    await editor.emit('zunorCommandResult', { command: 'sustain.find', ok: true, pending: true, jobId: 3, message: '' });
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'running', command: 'sustain.find', jobId: 3, progress: 0.5, busy: true } } });
    assert.equal(await status(editor), 'Finding region · 50%');
    assert.equal(await editor.page.isVisible('.se-foot button:text-is("Cancel preparation")'), true);
    await finish(editor, 'sustain.find', 3, { command: 'sustain.find', ok: true, message: '',
      data: { draftOnly: true, requestToken: TOKEN, workspace: 0, layer: 0, sourceIdentity: '10', trimStart: 0.2, trimEnd: 0.6, method: 0 } });
    assert.equal(await status(editor), 'Suggested region selected. Listen before applying.');
    assert.deepEqual(await draft(editor).then((d) => [d.trimStart, d.trimEnd]), [0.2, 0.6]);
    assert.equal(await editor.page.isVisible('.se-foot button:text-is("Cancel preparation")'), false);

    // With a region chosen, Loop asks for nothing more.
    editor.received.length = 0;
    await click(editor, 'Keep character');
    assert.equal(await editor.page.textContent('.se-help'), 'Keeps the recording’s attacks and texture. Trim and reverse remain editable.');
    await click(editor, 'Loop');
    await click(editor, 'Smooth');
    await editor.settle();
    assert.deepEqual(named(editor, 'sustain.find'), []);
    assert.deepEqual(await draft(editor).then((d) => [d.enabled, d.method, d.playback]), [true, 1, 0]);
    assert.equal(await editor.page.textContent('.se-advanced summary'), 'Layer playback: Spectral · smooth stretch');

    // Loop crossfade: empty restores, no number gives 5, numbers are clamped.
    const field = '.se-advanced input[aria-label="Loop crossfade"]';
    await editor.page.click('.se-advanced summary');
    for (const [typed, expected] of [['400', 250], ['', 250], ['e', 5], ['12', 12], ['1', 5]]) {
      await editor.page.click(field, { clickCount: 3 });
      await editor.page.keyboard.press('Backspace');
      if (typed) await editor.page.keyboard.type(typed);
      await editor.page.press(field, 'Enter');
      assert.equal((await draft(editor)).loopMs, expected, typed);
      assert.equal(await editor.page.inputValue(field), String(expected), typed);
    }
  } finally { await editor.close(); }
});

test('previews play the chosen target and end when native stops playing', async () => {
  const editor = await openSampleEditor();
  try {
    editor.received.length = 0;
    await click(editor, 'Original');
    await click(editor, 'Play');
    await editor.settle();
    const payload = { sourceIdentity: '10', editRevision: '[0,1,false,false,0,0.5,20,0]', trimStart: 0, trimEnd: 1, reverse: false, enabled: false,
      method: 0, levelling: 0.5, loopMs: 20, playback: 0 };
    assert.deepEqual(editor.commands(), [{ command: 'sustain.preview', workspace: 0, layer: 0, requestToken: TOKEN, ...payload, mode: 'source' }]);
    assert.equal(await status(editor), 'Preparing original sample…');
    await finish(editor, 'sustain.preview', 4);
    assert.equal(await status(editor), 'Playing original sample. Layer effects are not part of this source preview.');

    await editor.emit('zunorTelemetry', telemetry({ sourcePreview: true, sourcePlayhead: 0.5, sourcePreviewDuration: 1 }));
    assert.equal(await editor.page.textContent('.se-position'), '0.50 s');
    assert.equal(await editor.page.getAttribute('.se-playhead', 'x1'), '500.00');
    assert.equal(await editor.page.textContent('.se-play'), 'Stop');

    // Switching the target while playing stops and plays the other.
    editor.received.length = 0;
    await click(editor, 'Edited');
    await editor.settle();
    assert.deepEqual(editor.commands().map((c) => [c.command, c.mode]), [['stop', undefined], ['sustain.preview', 'edited']]);
    await finish(editor, 'sustain.preview', 5);
    assert.equal(await status(editor), 'Playing edited region. Layer effects are not part of this source preview.');
    await editor.emit('zunorTelemetry', telemetry({ sourcePreview: true, sourcePlayhead: 0.25, sourcePreviewDuration: 1 }));
    await editor.emit('zunorTelemetry', telemetry({ sourcePreview: false }));
    assert.equal(await status(editor), 'Preview finished.');
    assert.equal(await editor.page.textContent('.se-play'), 'Play');

    // A reported preview error ends it with that text.
    await click(editor, 'Play');
    await finish(editor, 'sustain.preview', 6);
    await editor.emit('zunorTelemetry', telemetry({ sourcePreviewPending: true }));
    await editor.emit('zunorTelemetry', telemetry({ sourcePreviewError: 'No source audio to preview.' }));
    assert.equal(await status(editor), 'No source audio to preview.');
  } finally { await editor.close(); }
});

test('Space plays and stops inside the dialog, never the page\'s own playback', async () => {
  const editor = await openSampleEditor();
  try {
    await editor.page.click('.se-meta');
    editor.received.length = 0;
    await editor.page.keyboard.press('Space');
    await editor.settle();
    assert.deepEqual(editor.commands().map((c) => c.command), ['sustain.preview']);
    await editor.emit('zunorCommandResult', { command: 'sustain.preview', ok: true, pending: true, jobId: 7, message: '' });
    editor.received.length = 0;
    await editor.page.keyboard.press('Space');
    await editor.settle();
    assert.deepEqual(editor.commands().map((c) => [c.command, c.jobId]), [['task.cancel', 7], ['stop', undefined]]);
    assert.equal(named(editor, 'play').length, 0);
  } finally { await editor.close(); }
});

test('Apply sends the whole draft and reads the saved settings again', async () => {
  const editor = await openSampleEditor();
  try {
    assert.equal(await enabledButton(editor, 'Apply to layer'), false);
    await click(editor, 'Reverse');
    await editor.page.click('.se-advanced summary');
    await editor.page.selectOption('.se-advanced select', '1');
    editor.received.length = 0;
    await click(editor, 'Apply to layer');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'source.edit', workspace: 0, layer: 0, requestToken: TOKEN, sourceIdentity: '10',
      editRevision: '[0,1,false,false,0,0.5,20,0]', trimStart: 0, trimEnd: 1, reverse: true, enabled: false, method: 0, levelling: 0.5, loopMs: 20, playback: 1 }]);
    assert.equal(await status(editor), 'Applying sample edits…');
    assert.equal(await enabledButton(editor, 'Apply to layer'), false);

    editor.received.length = 0;
    await finish(editor, 'source.edit', 9);
    await editor.settle();
    assert.equal(await status(editor), 'Applied. Reading the saved settings…');
    assert.deepEqual(editor.commands(), [{ command: 'source.inspect', workspace: 0, layer: 0, requestToken: TOKEN }]);

    // A refusal made at once is shown, and the button may be used again.
    await editor.emit('zunorCommandResult', { command: 'source.inspect', ok: true, data: editorData({ reverse: true, playback: 1 }) });
    await click(editor, 'Reverse');
    await click(editor, 'Apply to layer');
    await editor.emit('zunorCommandResult', { command: 'source.edit', ok: false, message: 'Sample settings changed since this draft. Reopen the editor before applying.' });
    assert.equal(await status(editor), 'Sample settings changed since this draft. Reopen the editor before applying.');
    assert.equal(await enabledButton(editor, 'Apply to layer'), true);
  } finally { await editor.close(); }
});

test('a new source in telemetry makes the session stale, stopping the preview and refusing Play and Apply', async () => {
  const editor = await openSampleEditor();
  try {
    await click(editor, 'Reverse');
    await click(editor, 'Play');
    await finish(editor, 'sustain.preview', 4);
    await editor.emit('zunorTelemetry', telemetry({ sourcePreview: true }));
    editor.received.length = 0;
    const replaced = telemetry({ sourcePreview: true });
    replaced.sourceWaveforms['0'].sourceIdentity = '11';
    await editor.emit('zunorTelemetry', replaced);
    await editor.settle();
    assert.equal(await status(editor), 'This layer’s source changed. Close and reopen Sample Editor.');
    assert.deepEqual(editor.commands().map((c) => c.command), ['stop']);
    await editor.emit('zunorTelemetry', { ...replaced, sourcePreview: false });
    assert.equal(await enabledButton(editor, 'Play'), false);
    assert.equal(await enabledButton(editor, 'Apply to layer'), false);
  } finally { await editor.close(); }
});

test('an included texture is heard only through the edited layer', async () => {
  const editor = await openSampleEditor({ data: editorData({ originalAuditionAllowed: false }) });
  try {
    assert.equal(await enabledButton(editor, 'Original'), false);
    assert.equal(await editor.page.getAttribute('.se-target:first-child', 'title'), 'Included textures are heard through Edited layer playback.');
    assert.equal(await enabledButton(editor, 'Edited layer'), true);
    assert.equal(await status(editor), 'Included texture: Edited plays this layer’s processing with your draft. Original file playback stays unavailable.');
    await click(editor, 'Play');
    await finish(editor, 'sustain.preview', 4);
    assert.equal(await status(editor), 'Playing the edited layer, including its processing. Your patch is unchanged.');
  } finally { await editor.close(); }
});

test('closing stops the preview and cancels the job; another layer or workspace closes the editor', async () => {
  const editor = await openSampleEditor();
  try {
    await click(editor, 'Play');
    await editor.emit('zunorCommandResult', { command: 'sustain.preview', ok: true, pending: true, jobId: 4, message: '' });
    editor.received.length = 0;
    await editor.page.keyboard.press('Escape');
    // The dialog's close event comes in a task of its own.
    await editor.page.waitForFunction(() => NativeSampleEditor.session === null);
    await editor.settle();
    assert.deepEqual(editor.commands().map((c) => [c.command, c.jobId]), [['task.cancel', 4], ['stop', undefined]]);
    assert.equal(await editor.page.evaluate(() => NativeSampleEditor.session), null);

    await editor.page.evaluate(() => NativeSampleEditor.open(0));
    await editor.emit('zunorCommandResult', { command: 'source.inspect', ok: true, data: editorData({ requestToken: 'sample-editor-2' }) });
    await editor.emit('zunorState', readDocument('state-ridezir.json'));
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
    assert.equal(await editor.page.evaluate(() => NativeSampleEditor.session), null);
  } finally { await editor.close(); }
});
