// The Library and Storage pages of the layer editor: picks, tags,
// collections, categories, favourites, checks and the managed storage,
// each checked on the exact payload it sends.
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

// Selects are painted over by the crafted controls: choose on the select itself.
const choose = (scope, label, value) => scope.locator(`select[aria-label="${label}"]`)
  .evaluate((select, v) => { select.value = v; select.dispatchEvent(new Event('change', { bubbles: true })); }, String(value));
const sent = async (editor) => { await editor.settle(); return editor.commands(); };
const notices = (editor) => editor.page.evaluate(() => window.noticesShown);
const clear = (editor) => { editor.received.length = 0; return editor.page.evaluate(() => { window.noticesShown = []; }); };

const PRESETS = [
  { key: 'factory:night', name: 'Night Rise', category: 'Risers', categories: [], tags: ['Dark'], favourite: false },
  { key: 'factory:glass', name: 'Glass Lift', category: 'Swells', categories: ['Trailer'], tags: [], favourite: true },
  { key: 'user:mine.zunor', name: 'My Build', category: 'User', categories: ['User', 'Trailer'], tags: [], favourite: false },
  { key: 'user:other.zunor', name: 'Other Build', category: 'User', categories: ['User'], tags: ['Cinematic'], favourite: false }
];

let nextJob = 20;
function finished(command, data, ok = true) {
  const jobId = ++nextJob;
  return { status: ok ? 'completed' : 'failed', command, jobId, busy: false, progress: 1,
    result: { command, ok, message: ok ? 'Native workflow completed' : 'Refused', data } };
}

async function libraryWithPresets(editor, workspace = 0) {
  const page = await renderPanel(editor, 'Library');
  await deliverStatus(editor, finished('preset.list', { workspace, presets: PRESETS, userCategories: ['Trailer'], categories: ['Risers'] }));
  await deliverStatus(editor, finished('preset.organisation', { schema: 1, collections: ['Show'], entries: { 'user:mine.zunor': { tags: ['Tension'], collections: ['Show'] } } }));
  await clear(editor);
  return page;
}

const row = (page, name) => page.locator('.production-row', { hasText: name });

test('the Library lists presets once asked, checks only user presets and refreshes after a favourite', async () => {
  const editor = await connectedEditor();
  try {
    const page = await renderPanel(editor, 'Library');
    await renderPanel(editor, 'Library');
    assert.deepEqual(await sent(editor), [{ command: 'preset.list', workspace: 0 }]);
    assert.equal(await page.locator('.production-empty').textContent(), 'Refresh the native library to view templates.');

    await libraryWithPresets(editor);
    assert.equal(await page.locator('.production-row').count(), 4);
    assert.deepEqual(await row(page, 'My Build').locator('.production-note').allTextContents(), ['User · Tension', 'Your categories: Trailer']);
    assert.deepEqual(await row(page, 'Night Rise').locator('.production-note').allTextContents(), ['Risers · Dark']);
    const header = (name) => row(page, name).getByRole('button', { name: 'Header check' }).isDisabled();
    assert.deepEqual(await Promise.all(['Night Rise', 'Glass Lift', 'My Build'].map(header)), [true, true, false]);
    const glass = row(page, 'Glass Lift').getByRole('button', { name: '★ Favourite' });
    assert.equal(await glass.getAttribute('aria-pressed'), 'true');
    assert.equal(await glass.getAttribute('title'), 'Toggle favourite for Glass Lift');

    await row(page, 'My Build').getByRole('button', { name: 'Header check' }).click();
    await row(page, 'Night Rise').getByRole('button', { name: '☆ Favourite' }).click();
    assert.deepEqual(await sent(editor), [
      { command: 'preset.compatibility', workspace: 0, key: 'user:mine.zunor' },
      { command: 'preset.favourite', workspace: 0, key: 'factory:night', value: true }
    ]);
    await clear(editor);
    await editor.emit('zunorCommandResult', { command: 'preset.favourite', ok: true, pending: true, jobId: 90, message: 'Native workflow started' });
    assert.deepEqual(await sent(editor), []);
    const done = finished('preset.favourite', { key: 'factory:night', favourite: true });
    await deliverStatus(editor, done);
    await deliverStatus(editor, done);
    assert.deepEqual((await sent(editor)).filter((c) => c.command === 'preset.list'), [{ command: 'preset.list', workspace: 0 }]);
    // The new list redraws the rows; a page rebuilt for a layer change keeps them.
    await deliverStatus(editor, finished('preset.list', { workspace: 0, presets: PRESETS.map((p) => ({ ...p, favourite: p.key === 'factory:night' })) }));
    assert.equal(await row(page, 'Night Rise').getByRole('button', { name: /Favourite/ }).textContent(), '★ Favourite');
    await editor.page.evaluate(() => window.NativeProduction.refresh());
    assert.equal(await row(page, 'Glass Lift').getByRole('button', { name: /Favourite/ }).textContent(), '☆ Favourite');

    // The reports.
    await deliverStatus(editor, finished('preset.compatibility', { status: 'compatible', message: 'Header is readable.', loadable: true }));
    await deliverStatus(editor, finished('preset.duplicates', { groups: [{ keys: ['user:a', 'user:b'] }], checkedFiles: 7, comparison: 'exactBytes' }));
    assert.deepEqual(await page.locator('#libraryReport p').allTextContents(), [
      'Header compatibility: Header is readable. Full native validation is required on load.',
      '1 exact-byte duplicate groups across 7 files. Files removed: 0.'
    ]);
  } finally { await editor.close(); }
});

test('picks, search and the tag, collection and duplicate tools send the picked keys', async () => {
  const editor = await connectedEditor();
  try {
    const page = await libraryWithPresets(editor);
    const search = page.getByLabel('Find a native preset');
    await search.fill('TENSION');
    assert.deepEqual(await page.locator('.production-row strong').allTextContents(), ['My Build']);
    await search.fill('trailer');
    assert.deepEqual(await page.locator('.production-row strong').allTextContents(), ['Glass Lift', 'My Build']);
    await page.getByRole('button', { name: 'Select all shown' }).click();
    await search.fill('');
    assert.equal(await page.locator('#libraryCount').textContent(), '2 presets selected');
    await row(page, 'Glass Lift').getByRole('checkbox').uncheck();
    await row(page, 'Night Rise').getByRole('checkbox').check();
    assert.equal(await page.locator('#libraryCount').textContent(), '2 presets selected');
    await editor.screenshot('library-picks');

    const press = (name) => page.getByRole('button', { name, exact: true }).click();
    await page.getByLabel('Tags, separated by commas').fill(' Cinematic, , trailer ');
    await page.getByLabel('Collection').fill('  Show reel ');
    for (const name of ['Add tags', 'Remove tags', 'Create collection', 'Add to collection', 'Remove from collection', 'Remove collection', 'Check exact duplicates']) await press(name);
    const keys = ['factory:night', 'user:mine.zunor'];
    assert.deepEqual((await sent(editor)).map(({ command, workspace, ...rest }) => (assert.equal(workspace, 0), [command, rest])), [
      ['preset.tag', { keys, tags: ['Cinematic', 'trailer'], member: true }],
      ['preset.tag', { keys, tags: ['Cinematic', 'trailer'], member: false }],
      ['preset.collection', { operation: 'create', name: 'Show reel' }],
      ['preset.collection', { operation: 'assign', name: 'Show reel', keys, member: true }],
      ['preset.collection', { operation: 'assign', name: 'Show reel', keys, member: false }],
      ['preset.collection', { operation: 'remove', name: 'Show reel' }],
      ['preset.duplicates', { keys: ['user:mine.zunor'] }]
    ]);

    await clear(editor);
    await press('Rename collection');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Rename collection');
    assert.equal(await editor.page.getByLabel('Current name').inputValue(), 'Show reel');
    await editor.page.getByLabel('New name').fill(' Finals ');
    await editor.page.locator('#dialog').getByRole('button', { name: 'Rename', exact: true }).click();
    assert.deepEqual(await sent(editor), [{ command: 'preset.collection', workspace: 0, operation: 'rename', name: 'Show reel', newName: 'Finals' }]);
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);

    // Only factory presets picked: the duplicate check names no keys.
    await clear(editor);
    await press('Clear selection');
    await row(page, 'Night Rise').getByRole('checkbox').check();
    await press('Check exact duplicates');
    assert.deepEqual(await sent(editor), [{ command: 'preset.duplicates', workspace: 0, keys: [] }]);
  } finally { await editor.close(); }
});

test('the category tools need a category and picks, and ask for names in their dialogs', async () => {
  const editor = await connectedEditor();
  try {
    const page = await libraryWithPresets(editor);
    const press = (name) => page.getByRole('button', { name, exact: true }).click();
    const inDialog = (name) => editor.page.locator('#dialog').getByRole('button', { name, exact: true }).click();
    for (const name of ['Add selected', 'Rename category', 'Delete category']) await press(name);
    assert.deepEqual(await notices(editor), ['Choose a category and at least one preset.', 'Choose one of your categories first.', 'Choose one of your categories first.']);

    await choose(page, 'Your categories', 'Trailer');
    await press('Add selected');
    assert.deepEqual(await notices(editor), ['Choose a category and at least one preset.', 'Choose one of your categories first.',
      'Choose one of your categories first.', 'Choose a category and at least one preset.']);
    await row(page, 'My Build').getByRole('checkbox').check();
    await press('Add selected');
    await press('Remove selected');

    await press('New category');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'New preset category');
    await inDialog('Create');
    assert.deepEqual((await notices(editor)).at(-1), 'Enter a category name.');
    await editor.page.getByLabel('Category name').fill('  Drops ');
    await inDialog('Create');

    await press('Rename category');
    assert.equal(await editor.page.getByLabel('Category name').inputValue(), 'Trailer');
    await editor.page.getByLabel('Category name').fill('Trailers');
    await editor.page.getByLabel('Category name').press('Enter');

    await press('Delete category');
    assert.equal(await editor.page.locator('#dialogContent p').textContent(),
      'Remove Trailer and its category memberships? Presets and audio remain in the library.');
    await inDialog('Delete category');
    assert.deepEqual((await sent(editor)).map(({ command, workspace, ...rest }) => [command, workspace, rest]), [
      ['preset.category', 0, { operation: 'assign', keys: ['user:mine.zunor'], category: 'Trailer', member: true }],
      ['preset.category', 0, { operation: 'assign', keys: ['user:mine.zunor'], category: 'Trailer', member: false }],
      ['preset.category', 0, { operation: 'create', category: 'Drops' }],
      ['preset.category', 0, { operation: 'rename', category: 'Trailer', newName: 'Trailers' }],
      ['preset.category', 0, { operation: 'remove', category: 'Trailer' }]
    ]);

    // A finished category change asks for the list again.
    await clear(editor);
    await deliverStatus(editor, finished('preset.category', { userCategories: ['Trailers'] }));
    assert.deepEqual(await sent(editor), [{ command: 'preset.list', workspace: 0 }]);
  } finally { await editor.close(); }
});

test('a workspace switch empties the picks, the search and the reports, and the page asks again', async () => {
  const editor = await connectedEditor();
  try {
    const page = await libraryWithPresets(editor);
    await row(page, 'My Build').getByRole('checkbox').check();
    await page.getByLabel('Find a native preset').fill('build');
    await deliverStatus(editor, finished('preset.duplicates', { groups: [], checkedFiles: 2, filesRemoved: 0 }));
    // Data of the other workspace changes nothing.
    await deliverStatus(editor, finished('preset.list', { workspace: 1, presets: [] }));
    assert.equal(await page.locator('.production-row').count(), 2);

    await editor.emit('zunorState', ridezirState());
    await renderPanel(editor, 'Library');
    assert.equal(await page.locator('#libraryCount').textContent(), '0 presets selected');
    assert.equal(await page.getByLabel('Find a native preset').inputValue(), '');
    assert.equal(await page.locator('#libraryReport p').count(), 0);
    assert.equal(await page.locator('.production-row').count(), 0);
    assert.deepEqual((await sent(editor)).filter((c) => c.command === 'preset.list'), [{ command: 'preset.list', workspace: 1 }]);
  } finally { await editor.close(); }
});

test('storage sizes read in bytes, megabytes and gigabytes', async () => {
  const editor = await connectedEditor();
  try {
    const cases = [[1610612736, '1.50 GB'], [1073741824, '1.00 GB'], [1048575, '1048575 bytes'], [1048576, '1.0 MB'],
      [0, '0 bytes'], [-1, 'Unavailable'], ['many', 'Unavailable'], [null, 'Unavailable'], [Infinity, 'Unavailable']];
    const read = await editor.page.evaluate((list) => list.map(([bytes]) => NativeProduction.storageSize(bytes)), cases);
    assert.deepEqual(read, cases.map(([, text]) => text));
  } finally { await editor.close(); }
});

test('the Storage page shows each location and sends its relocation, reconnection and cache switch', async () => {
  const editor = await connectedEditor();
  try {
    const page = await renderPanel(editor, 'Storage');
    assert.deepEqual(await sent(editor), [{ command: 'storage.report', workspace: 0 }]);
    assert.equal(await page.locator('p', { hasText: 'Refresh usage' }).textContent(), 'Refresh usage to read actual native storage locations.');

    await deliverStatus(editor, { status: 'running', command: 'storage.report', jobId: 60, busy: true, progress: 0.25 });
    assert.equal(await editor.page.textContent('#storageProgress'), 'Preparing 25%');
    await deliverStatus(editor, { ...finished('storage.report', {
      cacheEnabled: true, bundledContent: { bytes: 52428800 },
      locations: [
        { kind: 'optionalContent', root: 'D:/Zunorium/Content', available: true, bytes: 1610612736, freeBytes: 214748364800, files: 412, error: '' },
        { kind: 'renderCache', root: '', available: false, bytes: 0, freeBytes: -1, files: 0, error: 'The cache folder is missing.' }
      ] }), jobId: 60 });
    const blocks = page.locator('.production-location');
    assert.deepEqual(await blocks.locator('h3').allTextContents(), ['Optional content', 'Processed preview cache']);
    assert.deepEqual(await blocks.nth(0).locator('p').allTextContents(), ['D:/Zunorium/Content', 'Available · 1.50 GB used · 200.00 GB free · 412 files']);
    assert.deepEqual(await blocks.nth(1).locator('p').allTextContents(),
      ['No location configured', 'Unavailable · 0 bytes used · Unavailable free · 0 files', 'The cache folder is missing.']);
    assert.equal(await page.locator('p', { hasText: 'Installed read-only' }).textContent(), 'Installed read-only content: 50.0 MB.');
    assert.equal(await page.getByLabel('Processed preview cache').isChecked(), true);
    await editor.screenshot('storage-page');

    await clear(editor);
    await blocks.nth(1).getByRole('button', { name: 'Copy to another drive' }).click();
    await blocks.nth(0).getByRole('button', { name: 'Reconnect existing folder' }).click();
    await page.getByLabel('Processed preview cache').uncheck();
    await page.getByRole('button', { name: 'Refresh storage usage' }).click();
    assert.deepEqual(await sent(editor), [
      { command: 'storage.relocate', workspace: 0, kind: 'renderCache' }, { command: 'storage.recover', workspace: 0, kind: 'optionalContent' },
      { command: 'storage.cacheEnabled', workspace: 0, value: false }, { command: 'storage.report', workspace: 0 }
    ]);

    // The cache answer changes only the flag; a refusal lands in the progress line.
    await deliverStatus(editor, finished('storage.cacheEnabled', { cacheEnabled: false }));
    assert.equal(await page.getByLabel('Processed preview cache').isChecked(), false);
    assert.equal(await blocks.count(), 2);
    await editor.emit('zunorCommandResult', { command: 'storage.relocate', ok: false, message: 'Choose optionalContent or renderCache' });
    assert.equal(await editor.page.textContent('#storageProgress'), 'Choose optionalContent or renderCache');
  } finally { await editor.close(); }
});

test('a changed preset folder lists the library again once its save information arrives', async () => {
  const editor = await connectedEditor();
  try {
    await libraryWithPresets(editor);
    const folder = (workspace) => finished('preset.folder', { workspace, folderChanged: true, root: 'D:/Presets' });
    const saveInfo = () => finished('preset.saveInfo', { workspace: 0, saveInfo: true, zunorRoot: 'D:/Presets', shepardRoot: 'C:/Vedazar' });
    const listed = async () => (await sent(editor)).filter((c) => c.command === 'preset.list' || c.command === 'preset.saveInfo').map((c) => c.command);

    await deliverStatus(editor, folder(0));
    await deliverStatus(editor, saveInfo());
    assert.deepEqual(await listed(), ['preset.saveInfo', 'preset.list']);

    // The other workspace's folder leaves this library alone.
    await clear(editor);
    await deliverStatus(editor, folder(1));
    await deliverStatus(editor, saveInfo());
    assert.deepEqual(await listed(), ['preset.saveInfo']);
  } finally { await editor.close(); }
});
