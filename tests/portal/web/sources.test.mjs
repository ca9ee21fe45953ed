// Sources, sample import and new layers: the source dialog, the import
// dialog, the layer choice and the progress dialog that follows each job.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));

// A state of the workspace, with `layers` layers when given.
function stateOf(name, { layers, ...patch } = {}) {
  const doc = copy(readDocument(name));
  if (layers) {
    const first = doc.layers[0];
    doc.layers = Array.from({ length: layers }, (_, i) => ({ ...copy(first), id: i + 1, nativeIndex: i, name: `Layer ${i + 1}`, source: `Source ${i + 1}` }));
  }
  return { ...doc, ...patch };
}

async function connected(doc = stateOf('state-zunor.json')) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const SOURCES = [
  { id: 0, label: 'Alloy', kind: 'procedural' },
  { id: 'texture:glass-bloom', label: 'Glass bloom', kind: 'designed' },
  { id: 'tone:3', label: 'Hollow reed', kind: 'tone' }
];

// A job answered pending, then its final status, as native sends them.
async function finishJob(editor, command, jobId, result, status = 'completed') {
  await editor.emit('zunorCommandResult', { command, ok: true, pending: true, jobId, message: 'Native workflow started' });
  await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true,
    data: { workflow: { status, command, jobId, busy: false, progress: 1, result } } });
}

const last = (editor, name) => editor.commands().filter((c) => c.command === name).at(-1);
const dialogOpen = (editor) => editor.page.evaluate(() => document.getElementById('dialog').open);
const text = (editor, selector) => editor.page.textContent(selector);

test('the source dialog lists, searches and chooses sources for its target', async () => {
  const editor = await connected(stateOf('state-ridezir.json'));
  try {
    await editor.page.click('#sourcesButton');
    await editor.settle();
    assert.equal(await text(editor, '#dialogTitle'), 'Vedazar source');
    assert.deepEqual(last(editor, 'source.list'), { command: 'source.list', workspace: 1, target: 'layer', layer: 0 });
    assert.equal(editor.commands().filter((c) => c.command === 'source.list').length, 1, 'one click opens the dialog once');

    await finishJob(editor, 'source.list', 3, { command: 'source.list', ok: true, message: 'Sources listed',
      data: { workspace: 1, target: 'layer', sources: SOURCES } });
    assert.deepEqual(await editor.page.$$eval('.source-item .source-label', (rows) => rows.map((r) => r.textContent)), ['Alloy', 'Glass bloom', 'Hollow reed']);
    assert.equal(await text(editor, '#sourceScope'), 'Independent source for layer 1 · Pure / classic');

    // The kind matches as well as the label.
    const cases = [['tone', ['Hollow reed'], ['Internal Vedazar character']], ['GLASS', ['Glass bloom'], ['Native source']], ['zzz', [], []]];
    for (const [search, labels, notes] of cases) {
      await editor.page.fill('#sourceSearch', search);
      assert.deepEqual(await editor.page.$$eval('.source-item .source-label', (rows) => rows.map((r) => r.textContent)), labels, search);
      assert.deepEqual(await editor.page.$$eval('.source-item .source-note', (rows) => rows.map((r) => r.textContent)), notes, search);
    }
    assert.equal(await text(editor, '.source-empty'), 'No matching source. Try another name or import your audio.');
    await editor.page.fill('#sourceSearch', '');
    await editor.screenshot('sources-dialog-ridezir');

    // The Vedazar engine row sends source modes.
    await editor.page.selectOption('#sourceEngine', '2');
    await editor.settle();
    assert.deepEqual(last(editor, 'source.mode'), { command: 'source.mode', workspace: 1, layer: 0, mode: 2 });

    editor.received.length = 0;
    await editor.page.click('.source-item:nth-child(2) button');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'source.choose', workspace: 1, target: 'layer', layer: 0, id: 'texture:glass-bloom' }]);
    assert.equal(await text(editor, '#dialogTitle'), 'Preparing included texture');
    assert.equal(await text(editor, '#importStatus'), 'Preparing the included texture. Your current sound stays available while preparation finishes.');

    await editor.emit('zunorCommandResult', { command: 'source.choose', ok: true, pending: true, jobId: 4, message: 'Native workflow started' });
    await editor.emit('zunorState', { ...stateOf('state-ridezir.json'), workflow: { ...stateOf('state-ridezir.json').workflow, status: 'running', command: 'source.choose', jobId: 4, busy: true, progress: 0.426 } });
    assert.equal(await text(editor, '#importStatus'), 'Preparing sample · 43%. Your sound will update when it is ready.');
    assert.equal(await editor.page.$eval('#importBar', (bar) => bar.value), 0.426);

    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'completed', command: 'source.choose', jobId: 4,
      busy: false, progress: 1, result: { command: 'source.choose', ok: true, message: 'Texture ready', data: { workspace: 1 } } } } });
    assert.equal(await dialogOpen(editor), false);
  } finally { await editor.close(); }
});

test('the Zunor source dialog switches between the layer and the shared main source', async () => {
  const editor = await connected();
  try {
    await editor.page.evaluate(() => showSources({ target: 'layer', layer: 1 }));
    await editor.settle();
    assert.equal(await text(editor, '#dialogTitle'), 'Source palette');
    assert.deepEqual(last(editor, 'source.list'), { command: 'source.list', workspace: 0, target: 'layer', layer: 1 });
    await finishJob(editor, 'source.list', 2, { command: 'source.list', ok: true, message: '', data: { workspace: 0, target: 'layer', sources: SOURCES.slice(0, 2) } });
    assert.equal(await editor.page.$eval('#sourceEngine', (select) => select.value), '1');
    assert.equal(await editor.page.isVisible('#sourceTrim'), false);
    assert.equal(await editor.page.$eval('#sourceCancel', (b) => b.disabled), true);
    await editor.screenshot('sources-dialog-zunor');

    await editor.page.selectOption('#sourceEngine', '4');
    await editor.page.click('#sourceLink');
    await editor.settle();
    assert.deepEqual(last(editor, 'layer.engine'), { command: 'layer.engine', workspace: 0, layer: 1, engine: 4 });
    assert.deepEqual(last(editor, 'source.link'), { command: 'source.link', workspace: 0, target: 'layer', layer: 1 });

    await editor.page.selectOption('#sourceTarget', 'main');
    await editor.settle();
    assert.deepEqual(last(editor, 'source.list'), { command: 'source.list', workspace: 0, target: 'main' });
    assert.equal(await text(editor, '#sourceScope'), 'Shared main source · Alloy / bowed alloy ensemble · linked layers 1, 2, 3, 4, 5, 6, 7, 8');
    assert.equal(await text(editor, '#sourceImportRaw'), 'Use original source — keep layer engines');
    assert.deepEqual(await editor.page.$eval('#sourceEditSample', (b) => [b.disabled, b.title]),
      [true, 'Select a layer to edit its retained source and sustain region']);
    assert.equal(await editor.page.$eval('#sourceEngine', (select) => select.disabled), true);

    // A late list for the layer target is not shown for the main source.
    await finishJob(editor, 'source.list', 5, { command: 'source.list', ok: true, message: '', data: { workspace: 0, target: 'layer', sources: SOURCES } });
    assert.equal(await editor.page.$$eval('.source-item', (rows) => rows.length), 2);

    editor.received.length = 0;
    await editor.page.click('#sourceImportRaw');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'source.import', workspace: 0, target: 'main', treatment: 'rawSampler' }]);
    assert.equal(await text(editor, '#dialogTitle'), 'Preparing your sample');
  } finally { await editor.close(); }
});

test('the source dialog shows an Air layer its air type and the retained source with a suggested region', async () => {
  const doc = stateOf('state-zunor.json');
  const editor = await connected(doc);
  try {
    await editor.emit('zunorTelemetry', readDocument('telemetry.json'));
    await editor.page.evaluate(() => showSources({ target: 'layer', layer: 2 }));
    await editor.settle();
    assert.deepEqual(await editor.page.$$eval('#sourceAir option', (options) => options.map((o) => o.textContent)),
      ['Original air', 'Soft breath', 'Silk', 'Metallic shimmer', 'Dust / flutter', 'Wind']);
    await editor.page.selectOption('#sourceAir select', '3');
    await editor.settle();
    assert.deepEqual(editor.commands().filter((c) => c.command === 'parameter').map((c) => [c.id, c.phase, c.value]),
      [['z3.airType', 'begin', 0], ['z3.airType', 'change', 3], ['z3.airType', 'end', 3]]);

    assert.equal(await editor.page.isVisible('#sourceTrim'), true);
    assert.equal(await editor.page.$$eval('#sourceTrim .trim-region', (r) => r.length), 0);
    await editor.page.evaluate(() => NativeWorkflows.applyData({ draftOnly: true, workspace: 0, layer: 2, sourceIdentity: '10', trimStart: 0.25, trimEnd: 0.75 }));
    assert.deepEqual(await editor.page.$eval('#sourceTrim .trim-region', (r) => [r.getAttribute('x'), r.getAttribute('width')]), ['250', '500']);

    // The layer choice is closed to other layers' regions.
    await editor.page.evaluate(() => NativeWorkflows.applyData({ draftOnly: true, workspace: 0, layer: 1, sourceIdentity: '10', trimStart: 0, trimEnd: 0.1 }));
    assert.equal(await editor.page.$eval('#sourceTrim .trim-region', (r) => r.getAttribute('x')), '250');
  } finally { await editor.close(); }
});

test('the import dialog adds or replaces, and a full rack can only replace', async () => {
  const cases = [
    { layers: 3, full: false, pick: null, sent: { command: 'source.import', workspace: 0, treatment: 'rawSampler', add: true } },
    { layers: 3, full: false, pick: 'zunor', sent: { command: 'source.import', workspace: 0, treatment: 'zunor', add: true } },
    { layers: 8, full: true, pick: null, sent: { command: 'source.import', workspace: 0, treatment: 'rawSampler', layer: 0 }, shot: 'import-dialog-full-rack' }
  ];
  for (const { layers, full, pick, sent, shot } of cases) {
    const editor = await connected(stateOf('state-zunor.json', { layers }));
    try {
      await editor.page.click('#importButton');
      assert.equal(await text(editor, '#dialogTitle'), 'Import your audio');
      const options = await editor.page.$$eval('input[name=importDestination]', (inputs) => inputs.map((i) => [i.value, i.checked, i.disabled, i.nextElementSibling.textContent]));
      assert.deepEqual(options, [['add', !full, full, full ? 'Add a new layer · rack full' : 'Add a new layer'], ['replace', full, false, 'Replace layer 1 · Source 1']]);
      if (shot) await editor.screenshot(shot);
      if (pick) await editor.page.check(`input[name=importTreatment][value=${pick}]`);
      await editor.page.click('#importChoose');
      await editor.settle();
      assert.deepEqual(editor.commands(), [sent]);
      assert.equal(await text(editor, '#importStatus'), 'Choose an audio file. Your current sound stays available while preparation finishes.');
    } finally { await editor.close(); }
  }
});

test('the Ridezir Ade import dialog speaks of Vedazar motion', async () => {
  const editor = await connected(stateOf('state-ridezir.json'));
  try {
    await editor.page.click('#importButton');
    assert.equal(await text(editor, '#dialogTitle'), 'Turn your sample into Vedazar motion');
    assert.deepEqual(await editor.page.$$eval('input[name=importTreatment] + span', (s) => s.map((e) => e.textContent)),
      ['Keep detail · granular Vedazar', 'Smooth Vedazar texture']);
    await editor.screenshot('import-dialog');
  } finally { await editor.close(); }
});

test('the layer choice adds layers by engine, tone, texture or sample', async () => {
  const cases = [
    ['state-zunor.json', '5', { command: 'layer.add', workspace: 0, engine: 5 }, null],
    ['state-zunor.json', '0', { command: 'layer.add', workspace: 0, engine: 0 }, null],
    ['state-zunor.json', 'sample', { command: 'source.import', workspace: 0, add: true, treatment: 'rawSampler' }, 'Preparing your sample'],
    ['state-zunor.json', 'smooth', { command: 'source.import', workspace: 0, add: true, treatment: 'zunor' }, 'Preparing your sample'],
    ['state-ridezir.json', 'tone', { command: 'layer.add', workspace: 1 }, null],
    ['state-ridezir.json', 'granular', { command: 'source.import', workspace: 1, add: true, treatment: 'rawSampler' }, 'Preparing your sample'],
    ['state-ridezir.json', 'air', { command: 'source.choose', workspace: 1, add: true, id: 1 }, 'Preparing included texture']
  ];
  for (const [name, key, sent, progressTitle] of cases) {
    const editor = await connected(stateOf(name));
    try {
      await editor.page.click('#addLayer');
      assert.equal(await text(editor, '#dialogTitle'), name === 'state-zunor.json' ? 'Add a layer' : 'Add a Vedazar layer');
      if (key === '5') await editor.screenshot('layer-choice');
      await editor.page.click(`.choice-card[data-choice="${key}"]`);
      await editor.settle();
      assert.deepEqual(editor.commands(), [sent], key);
      assert.equal(await dialogOpen(editor), progressTitle !== null, key);
      if (progressTitle) assert.equal(await text(editor, '#dialogTitle'), progressTitle);
    } finally { await editor.close(); }
  }

  const editor = await connected(stateOf('state-zunor.json', { layers: 8 }));
  try {
    await editor.page.evaluate(() => { document.getElementById('addLayer').disabled = false; });
    await editor.page.click('#addLayer');
    await editor.settle();
    assert.equal(await text(editor, '#notice'), 'All eight layers are in use. Replace a selected source or remove a layer first.');
    assert.equal(await dialogOpen(editor), false);
    assert.deepEqual(editor.commands(), []);
  } finally { await editor.close(); }
});

test('the progress dialog follows only its own job, and offers another file after a cancelled chooser', async () => {
  const editor = await connected();
  try {
    // A job seen before this import started.
    await editor.emit('zunorState', { ...stateOf('state-zunor.json'), workflow: { ...stateOf('state-zunor.json').workflow, status: 'completed', command: 'source.import', jobId: 6 } });
    await editor.page.click('#importButton');
    await editor.page.click('#importChoose');
    await editor.settle();
    const sent = { command: 'source.import', workspace: 0, treatment: 'rawSampler', add: true };
    assert.deepEqual(editor.commands(), [sent]);

    // An older job's answer and status leave the dialog alone.
    await editor.emit('zunorCommandResult', { command: 'source.import', ok: true, pending: true, jobId: 6, message: '' });
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'failed', command: 'source.import', jobId: 6,
      result: { command: 'source.import', ok: false, message: 'Old failure' } } } });
    assert.equal(await dialogOpen(editor), true);
    assert.equal(await text(editor, '#importStatus'), 'Choose an audio file. Your current sound stays available while preparation finishes.');

    await editor.emit('zunorCommandResult', { command: 'source.import', ok: true, pending: true, jobId: 7, chooser: true, message: '' });
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'choosing', command: 'source.import', jobId: 7, busy: true } } });
    assert.equal(await text(editor, '#importStatus'), 'Choose an audio file in the file picker.');
    assert.equal(await editor.page.$eval('#importBar', (bar) => bar.hasAttribute('value')), false);

    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'cancelled', command: 'source.import', jobId: 7,
      result: { command: 'source.import', ok: false, message: 'Import cancelled; previous source retained' } } } });
    assert.equal(await text(editor, '#importStatus'), 'Import cancelled; previous source retained');
    assert.equal(await editor.page.$eval('#importBar', (bar) => bar.value), 0);
    assert.equal(await editor.page.isVisible('#importAgain'), true);
    assert.equal(await text(editor, '#importCancel'), 'Close');

    editor.received.length = 0;
    await editor.page.click('#importAgain');
    await editor.settle();
    assert.deepEqual(editor.commands(), [sent]);
    assert.equal(await editor.page.isVisible('#importAgain'), false);

    // Cancel with a job known asks native to cancel and waits for it.
    await editor.emit('zunorCommandResult', { command: 'source.import', ok: true, pending: true, jobId: 8, message: '' });
    editor.received.length = 0;
    await editor.page.click('#importCancel');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'task.cancel', workspace: 0, jobId: 8 }]);
    assert.equal(await text(editor, '#importStatus'), 'Cancelling preparation…');

    // Closing the dialog while the job runs cancels it as well.
    editor.received.length = 0;
    await editor.page.click('#dialogClose');
    await editor.waitForCommand((c) => c.command === 'task.cancel');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'task.cancel', workspace: 0, jobId: 8 }]);
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'running', command: 'source.import', jobId: 8, progress: 0.5 } } });
    assert.equal(await dialogOpen(editor), false);
  } finally { await editor.close(); }
});

test('a refusal made at once ends the progress dialog as failed, and an applied choice closes it', async () => {
  const editor = await connected(stateOf('state-ridezir.json'));
  try {
    await editor.page.click('#addLayer');
    await editor.page.click('.choice-card[data-choice="air"]');
    await editor.emit('zunorCommandResult', { command: 'source.choose', ok: false, message: 'All eight layers are in use. Choose a layer and replace its source instead.' });
    assert.equal(await text(editor, '#importStatus'), 'All eight layers are in use. Choose a layer and replace its source instead.');
    assert.equal(await editor.page.isVisible('#importAgain'), true);

    // A Vedazar character is applied at once: no job follows.
    await editor.page.evaluate(() => showSources());
    await finishJob(editor, 'source.list', 2, { command: 'source.list', ok: true, message: '', data: { workspace: 1, target: 'layer', sources: SOURCES } });
    await editor.page.fill('#sourceSearch', 'tone');
    await editor.page.click('.source-item button');
    assert.equal(await dialogOpen(editor), true);
    await editor.emit('zunorCommandResult', { command: 'source.choose', ok: true, message: 'Native workflow completed', data: {} });
    assert.equal(await dialogOpen(editor), false);
  } finally { await editor.close(); }
});

test('a workspace switch closes the source dialog and a missing list capability shows the pending dialog', async () => {
  const editor = await connected();
  try {
    await editor.page.click('#sourcesButton');
    assert.equal(await dialogOpen(editor), true);
    await editor.emit('zunorState', stateOf('state-ridezir.json'));
    assert.equal(await dialogOpen(editor), false);

    const without = stateOf('state-zunor.json');
    without.workflow.capabilities = without.workflow.capabilities.filter((name) => name !== 'source.list');
    await editor.emit('zunorState', without);
    editor.received.length = 0;
    await editor.page.evaluate(() => showSources({ target: 'layer', layer: 0 }));
    await editor.settle();
    assert.equal(await text(editor, '#dialogTitle'), 'Native integration in progress');
    assert.deepEqual(editor.commands(), []);
  } finally { await editor.close(); }
});
