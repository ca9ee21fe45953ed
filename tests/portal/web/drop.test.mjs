// Page-side audio drop: refusals before anything is sent, the drop target,
// the drag feedback and the chunked Base64 transfer with its time-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const TOKEN = '5f0c7d0e2a9b4c1d8e3f6a7b9c0d1e2f';
const copy = (value) => JSON.parse(JSON.stringify(value));

function zunorState({ layers, ...patch } = {}) {
  const doc = copy(readDocument('state-zunor.json'));
  if (layers) {
    const first = doc.layers[0];
    doc.layers = Array.from({ length: layers }, (_, i) => ({ ...copy(first), id: i + 1, nativeIndex: i, name: `Layer ${i + 1}` }));
  }
  return { ...doc, nativeFileDrop: true, ...patch };
}

// The editor with a fake native transfer: `answers` decides each "drop."
// answer ({ ok, data } or null for no answer at all).
async function dropEditor(state = zunorState(), answers = {}) {
  let editor = null;
  const chunks = [];
  const reply = {
    'drop.begin': () => ({ ok: true, data: { token: TOKEN, chunkBytes: 262144 } }),
    'drop.chunk': () => ({ ok: true }),
    'drop.finish': () => ({ ok: true, pending: true, jobId: 3, command: 'source.import' }),
    'drop.cancel': () => ({ ok: true }),
    ...answers
  };
  const onEvent = ({ name, payload }) => {
    if (name !== 'zunorCommand' || !reply[payload.command]) return;
    if (payload.command === 'drop.chunk') chunks.push(payload);
    const answer = reply[payload.command](payload);
    // Answers still on their way when a test closes the page go nowhere.
    if (answer) queueMicrotask(() => editor.emit('zunorCommandResult', { command: payload.command, id: payload.id, message: '', ...answer }).catch(() => {}));
  };
  editor = await openEditor({ onEvent });
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', state);
  await editor.settle();
  editor.received.length = 0;
  editor.chunks = chunks;
  return editor;
}

// Drags one (or `count`) file(s) over `on` and drops them; returns the drop effect the page set.
function drop(editor, { size, name = 'take.wav', on = '#liveField', count = 1, pattern = false, release = true }) {
  return editor.page.evaluate(({ size, name, on, count, pattern, release }) => {
    const bytes = new Uint8Array(size);
    if (pattern) for (let i = 0; i < size; ++i) bytes[i] = i % 256;
    const transfer = new DataTransfer();
    for (let i = 0; i < count; ++i) transfer.items.add(new File([bytes], name));
    // A page-made transfer keeps no drop effect of its own: record what the page sets.
    let dropEffect = 'unset';
    Object.defineProperty(transfer, 'dropEffect', { get: () => dropEffect, set: (value) => { dropEffect = value; } });
    const target = document.querySelector(on);
    const fire = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    fire('dragenter');
    fire('dragover');
    const effect = transfer.dropEffect;
    if (release) fire('drop');
    return effect;
  }, { size, name, on, count, pattern, release });
}

const drops = (editor) => editor.commands().filter((c) => String(c.command).startsWith('drop.'));
const notice = (editor) => editor.page.textContent('#notice');
const idle = (editor) => editor.page.waitForFunction(() => !NativeDrop.uploading);

test('files that cannot be dropped are refused before anything is sent', async () => {
  const refused = 'Drop one WAV, AIFF or FLAC file under 128 MB and up to 30 seconds.';
  const cases = [
    [{ size: 15 }, zunorState(), refused],
    [{ size: 134217729 }, zunorState(), refused],
    [{ size: 4096, name: 'take.mp3' }, zunorState(), refused],
    [{ size: 4096, count: 2 }, zunorState(), 'Drop one audio file at a time.']
  ];
  // States merge over the page's, so the one without the native drop comes first.
  const unhosted = { ...zunorState(), nativeFileDrop: undefined };
  cases.unshift([{ size: 4096 }, unhosted, 'Open the native instrument to drop audio.']);
  const editor = await dropEditor(unhosted);
  try {
    for (const [file, state, text] of cases) {
      await editor.emit('zunorState', state);
      await editor.page.evaluate(() => window.showNotice(''));
      await drop(editor, file);
      await editor.settle();
      assert.deepEqual(drops(editor), [], JSON.stringify(file));
      assert.equal(await notice(editor), text, JSON.stringify(file));
      assert.equal(await editor.page.$('#dropStatus'), null);
    }
  } finally { await editor.close(); }
});

test('the drop target is the layer card under the pointer, else a new layer', async () => {
  const cases = [
    ['.layer-card[data-layer-index="1"]', 'take.WAV', { workspace: 0, layer: 1, createLayer: false }, 'Preparing take.WAV · replace layer 2 · granular'],
    ['#liveField', 'take.flac', { workspace: 0, layer: -1, createLayer: true }, 'Preparing take.flac · add audio as a new layer']
  ];
  for (const [on, name, target, prepared] of cases) {
    const refusal = 'Another audio drop is transferring. Wait for it to finish.';
    const editor = await dropEditor(zunorState(), name === 'take.flac' ? { 'drop.begin': () => ({ ok: false, message: refusal }) } : {});
    try {
      // Exactly 128 MiB is still accepted; a begin refused by native ends it.
      const size = name === 'take.flac' ? 134217728 : 262144;
      await drop(editor, { size, name, on });
      await idle(editor);
      await editor.settle();
      assert.deepEqual(drops(editor)[0], { command: 'drop.begin', ...target, name, size, id: 'file-drop-1' });
      if (size === 262144) {
        // One chunk, at offset 0.
        assert.deepEqual(drops(editor).map((c) => [c.command, c.offset, c.token, c.id]),
          [['drop.begin', undefined, undefined, 'file-drop-1'], ['drop.chunk', 0, TOKEN, 'file-drop-2'], ['drop.finish', undefined, TOKEN, 'file-drop-3']]);
        assert.equal(Buffer.from(editor.chunks[0].bytes, 'base64').length, 262144);
        assert.equal(await notice(editor), prepared);
      } else {
        assert.deepEqual(drops(editor).map((c) => c.command), ['drop.begin']);
        assert.equal(await notice(editor), refusal);
      }
    } finally { await editor.close(); }
  }

  const editor = await dropEditor();
  try {
    // The editor window's own drop asks in window pixels.
    const target = await editor.page.evaluate(() => {
      const card = document.querySelector('.layer-card[data-layer-index="1"]');
      card.scrollIntoView();
      const box = card.getBoundingClientRect();
      return NativeDrop.nativeTarget((box.left + 5) * 2, (box.top + 5) * 2, innerWidth * 2, innerHeight * 2);
    });
    assert.deepEqual(target, { workspace: 0, layer: 1, createLayer: false, uploading: false });
  } finally { await editor.close(); }
});

test('the chunks of a file of every byte value decode to the file, with progress shown', async () => {
  const editor = await dropEditor(zunorState(), { 'drop.begin': () => ({ ok: true, data: { token: TOKEN, chunkBytes: 100000 } }) });
  try {
    await drop(editor, { size: 300000, pattern: true });
    await idle(editor);
    await editor.settle();
    assert.deepEqual(editor.chunks.map((c) => c.offset), [0, 100000, 200000]);
    const bytes = Buffer.concat(editor.chunks.map((c) => Buffer.from(c.bytes, 'base64')));
    assert.equal(bytes.length, 300000);
    assert.ok(bytes.every((value, index) => value === index % 256));
    assert.equal(drops(editor).at(-1).command, 'drop.finish');
  } finally { await editor.close(); }
});

test('the status box shows the target while dragging and the transfer while sending', async () => {
  const editor = await dropEditor(zunorState(), { 'drop.chunk': (chunk) => (chunk.offset === 0 ? { ok: true } : null) });
  try {
    assert.equal(await drop(editor, { size: 4096, on: '.layer-card[data-layer-index="0"]', release: false }), 'copy');
    assert.equal(await editor.page.textContent('#dropStatus'), 'Replace layer 1 · Spectral');
    assert.equal(await editor.page.$eval('.layer-card[data-layer-index="0"]', (card) => card.classList.contains('drop-target')), true);
    assert.equal(await editor.page.evaluate(() => document.body.classList.contains('dragging-audio')), true);

    await drop(editor, { size: 600000, on: '.layer-card[data-layer-index="0"]' });
    await editor.waitForCommand((c) => c.command === 'drop.chunk');
    await editor.page.waitForFunction(() => document.getElementById('dropStatus').textContent.includes('transferring'));
    assert.equal(await editor.page.textContent('#dropStatus'), 'Replace layer 1 · Spectral · transferring 44%');
    await editor.screenshot('drop-status');
  } finally { await editor.close(); }
});

test('with a full rack a drag outside the cards shows the full-rack text and no drop effect', async () => {
  const editor = await dropEditor(zunorState({ layers: 8 }));
  try {
    assert.equal(await drop(editor, { size: 4096, release: false }), 'none');
    assert.equal(await editor.page.textContent('#dropStatus'), 'All eight layers are in use — drop onto a layer to replace it');
    await editor.screenshot('drop-status-full-rack');
    assert.equal(await drop(editor, { size: 4096, on: '.layer-card[data-layer-index="7"]', release: false }), 'copy');
    await editor.page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x'], 'x.wav'));
      for (let i = 0; i < 2; ++i) document.body.dispatchEvent(new DragEvent('dragleave', { dataTransfer: transfer, bubbles: true }));
    });
    assert.equal(await editor.page.$('#dropStatus'), null);
  } finally { await editor.close(); }
});

test('an unanswered chunk times out after 20 seconds and cancels the transfer', async () => {
  const editor = await dropEditor(zunorState(), { 'drop.chunk': () => null, 'drop.cancel': () => ({ ok: false, message: 'This audio-drop transfer has expired.' }) });
  try {
    await drop(editor, { size: 4096 });
    await editor.waitForCommand((c) => c.command === 'drop.chunk');
    await editor.page.clock.runFor(19999);
    await editor.settle();
    assert.equal(drops(editor).filter((c) => c.command === 'drop.cancel').length, 0);
    await editor.page.clock.runFor(2);
    await idle(editor);
    await editor.settle();
    assert.deepEqual(drops(editor).at(-1), { command: 'drop.cancel', token: TOKEN, id: 'file-drop-3' });
    // The refused cancel does not replace the transfer's own message.
    assert.equal(await notice(editor), 'The audio-drop connection timed out. Your current sound is unchanged.');
    assert.equal(await editor.page.$('#dropStatus'), null);
  } finally { await editor.close(); }
});

test('a refused call ends the transfer with its message, and leaving the page mid-transfer cancels it', async () => {
  const refusal = 'Audio transfer was incomplete or out of order. The current sound is unchanged.';
  const editor = await dropEditor(zunorState(), { 'drop.chunk': () => ({ ok: false, message: refusal }) });
  try {
    await drop(editor, { size: 4096 });
    await idle(editor);
    await editor.settle();
    assert.deepEqual(drops(editor).map((c) => c.command), ['drop.begin', 'drop.chunk', 'drop.cancel']);
    assert.equal(await notice(editor), refusal);
  } finally { await editor.close(); }

  const leaving = await dropEditor(zunorState(), { 'drop.chunk': () => null });
  try {
    await drop(leaving, { size: 4096 });
    await leaving.waitForCommand((c) => c.command === 'drop.chunk');
    await leaving.page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await leaving.settle();
    assert.deepEqual(drops(leaving).at(-1), { command: 'drop.cancel', token: TOKEN, id: 'file-drop-3' });
  } finally { await leaving.close(); }
});

test('a second drop during a transfer is refused', async () => {
  const editor = await dropEditor(zunorState(), { 'drop.chunk': () => null });
  try {
    await drop(editor, { size: 4096 });
    await editor.waitForCommand((c) => c.command === 'drop.chunk');
    await drop(editor, { size: 4096 });
    await editor.settle();
    assert.equal(await notice(editor), 'An audio file is already transferring.');
    assert.equal(drops(editor).filter((c) => c.command === 'drop.begin').length, 1);
    assert.deepEqual(await editor.page.evaluate(() => NativeDrop.nativeTarget(10, 10, innerWidth, innerHeight).uploading), true);
  } finally { await editor.close(); }
});
