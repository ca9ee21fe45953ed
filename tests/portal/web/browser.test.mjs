// The preset browser: rows and filters drawn from the page's preset list,
// the search field's keys, choosing a row, closing and placement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const PRESETS = [
  { name: 'my DARK preset', key: 'factory:dark', category: 'Risers', description: 'Slow and wide', favourite: true },
  { name: 'Glass Riser', key: 'factory:glass', category: 'Risers', duration: 8 },
  { name: 'Tide', key: 'factory:tide', category: 'Swells', duration: 12.25, categories: ['Drops'] },
  { name: 'Night Lift', key: 'user:Night Lift.zunor', category: 'User', categories: ['User', 'Drops'], duration: 6 }
];

const zunorState = (extra = {}) => ({ ...readDocument('state-zunor.json'), rendering: false, status: 'Ready to play', ...extra });
let job = 0;
const listed = (presets) => ({ command: 'task.poll', ok: true, data: { workflow: { status: 'completed', command: 'preset.list', jobId: ++job,
  busy: false, progress: 1, result: { command: 'preset.list', ok: true, message: '', data: { workspace: 0, presets, categories: [] } } } } });

async function openBrowser(extra = {}, presets = PRESETS) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', zunorState(extra));
  await editor.settle();
  editor.received.length = 0;
  await editor.page.click('#presetButton');
  await editor.settle();
  assert.deepEqual(editor.commands(), [{ command: 'preset.list', workspace: 0 }]);
  assert.equal(await editor.page.textContent('.preset-browser-empty'), 'Loading native presets…');
  await editor.emit('zunorCommandResult', listed(presets));
  editor.received.length = 0;
  return editor;
}

const shownRows = (editor) => editor.page.$$eval('.preset-browser-row', (rows) => rows.map((row) =>
  [...row.children].map((part) => part.textContent)));
const highlighted = (editor) => editor.page.$eval('.preset-browser-search', (search) => {
  const id = search.getAttribute('aria-activedescendant');
  return id ? document.getElementById(id).firstChild.textContent : null;
});

test('rows show title-cased names, the current preset, and the filters the rows hold', async () => {
  const editor = await openBrowser({ presetKey: 'factory:glass', preset: 'Glass Riser' });
  try {
    assert.deepEqual(await shownRows(editor), [
      ['My Dark Preset', 'Risers', 'Slow and wide', ''], ['Glass Riser', 'Risers', '8.0 s', '✓'],
      ['Tide', 'Swells', '12.3 s', ''], ['Night Lift', 'User', '6.0 s', '']
    ]);
    assert.equal(await editor.page.textContent('.preset-browser-count'), '4 presets');
    assert.equal(await highlighted(editor), 'Glass Riser');
    assert.equal(await editor.page.evaluate(() => document.activeElement.className), 'preset-browser-search');
    assert.equal(await editor.page.getAttribute('#presetButton', 'aria-expanded'), 'true');
    assert.deepEqual(await editor.page.$$eval('.preset-browser-filter', (b) => b.map((x) => x.textContent)),
      ['All', '★ Favourites', 'Risers', 'Swells', 'Drops', 'User']);
    await editor.screenshot('browser-rows');
    await editor.page.click('.preset-browser-filters summary');
    await editor.screenshot('browser-filters-open');
    await editor.page.click('.preset-browser-filters summary');

    const cases = [
      // filter, search, names shown, count
      ['★ Favourites', '', ['My Dark Preset'], '1 preset'],
      ['Drops', '', ['Tide', 'Night Lift'], '2 presets'],
      ['All', '  WIDE ', ['My Dark Preset'], '1 preset'],
      ['All', 'drops', ['Tide', 'Night Lift'], '2 presets'],
      ['Risers', 'tide', [], '0 presets']
    ];
    for (const [filter, search, names, count] of cases) {
      await editor.page.click('.preset-browser-filters summary');
      await editor.page.click(`.preset-browser-filter:text-is("${filter}")`);
      assert.equal(await editor.page.textContent('.preset-browser-filters summary'), filter === 'All' ? 'All categories' : filter);
      await editor.page.fill('.preset-browser-search', search);
      assert.deepEqual((await shownRows(editor)).map((row) => row[0]), names, `${filter} ${search}`);
      assert.equal(await editor.page.textContent('.preset-browser-count'), count);
    }
    assert.equal(await editor.page.textContent('.preset-browser-empty'), 'No matching presets. Try another name or category.');
    await editor.screenshot('browser-filtered-empty');

    // A filter that the refreshed list no longer holds falls back to "All".
    await editor.page.click('.preset-browser-filters summary');
    await editor.page.click('.preset-browser-filter:text-is("Swells")');
    await editor.page.fill('.preset-browser-search', '');
    await editor.emit('zunorCommandResult', listed(PRESETS.filter((p) => p.category !== 'Swells')));
    assert.equal(await editor.page.textContent('.preset-browser-filters summary'), 'All categories');
    assert.equal((await shownRows(editor)).length, 3);
  } finally { await editor.close(); }
});

test('the search field moves the highlight with wrapping and Enter loads by key', async () => {
  const editor = await openBrowser({ presetKey: 'factory:none', preset: 'None' });
  try {
    assert.equal(await highlighted(editor), null);
    const steps = [['ArrowUp', 'Night Lift'], ['ArrowDown', 'My Dark Preset'], ['ArrowUp', 'Night Lift'], ['ArrowUp', 'Tide']];
    for (const [key, name] of steps) {
      await editor.page.keyboard.press(key);
      assert.equal(await highlighted(editor), name, key);
    }
    assert.equal(await editor.page.evaluate(() => document.activeElement.className), 'preset-browser-search');

    // Enter with nothing to choose does nothing.
    await editor.page.fill('.preset-browser-search', 'nothing like this');
    await editor.page.keyboard.press('Enter');
    await editor.settle();
    assert.deepEqual(editor.commands(), []);
    assert.equal(await editor.page.isVisible('#presetBrowser'), true);

    // Enter without a highlight chooses the first row; the browser closes.
    await editor.page.fill('.preset-browser-search', 'li');
    await editor.page.keyboard.press('Enter');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'preset.load', workspace: 0, key: 'user:Night Lift.zunor' }]);
    assert.equal(await editor.page.isVisible('#presetBrowser'), false);
  } finally { await editor.close(); }
});

test('Escape closes and returns focus; a press outside closes without taking focus back', async () => {
  const editor = await openBrowser();
  try {
    // Keys inside the browser never reach the instrument: Space does not play.
    await editor.page.keyboard.press('Space');
    await editor.settle();
    assert.deepEqual(editor.commands(), []);
    await editor.page.keyboard.press('Escape');
    assert.equal(await editor.page.isVisible('#presetBrowser'), false);
    assert.equal(await editor.page.evaluate(() => document.activeElement.id), 'presetButton');
    assert.equal(await editor.page.getAttribute('#presetButton', 'aria-expanded'), 'false');

    await editor.page.click('#presetButton');
    await editor.page.mouse.click(600, 600);
    assert.equal(await editor.page.isVisible('#presetBrowser'), false);
    assert.notEqual(await editor.page.evaluate(() => document.activeElement.id), 'presetButton');

    // A pointer over a row highlights it, and a click loads it.
    await editor.page.click('#presetButton');
    await editor.emit('zunorCommandResult', listed(PRESETS));
    editor.received.length = 0;
    await editor.page.hover('.preset-browser-row:has-text("Tide")');
    assert.equal(await highlighted(editor), 'Tide');
    await editor.page.click('.preset-browser-row:has-text("Tide")');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'preset.load', workspace: 0, key: 'factory:tide' }]);
  } finally { await editor.close(); }
});

test('the browser sits below its anchor inside the window, and a failed list shows its error', async () => {
  const editor = await openBrowser({}, []);
  try {
    const box = await editor.page.$eval('#presetBrowser', (b) => { const r = b.getBoundingClientRect(); return [r.left, r.top, r.width, r.right]; });
    const anchor = await editor.page.$eval('#presetButton', (b) => { const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.bottom]; });
    // The portal presentation may place the preset bar in the stage: the width follows it there.
    const width = await editor.page.evaluate(() => {
      const stage = document.querySelector('.stage');
      const inStage = stage.contains(document.getElementById('presetButton'));
      return Math.min(570, inStage ? stage.getBoundingClientRect().width * 0.92 : 570, window.innerWidth - 24);
    });
    assert.ok(Math.abs(box[2] - width) < 0.5, `${box[2]} ${width}`);
    assert.equal(box[1], anchor[1] + 10);
    assert.ok(Math.abs(box[0] + box[2] / 2 - anchor[0]) < 1);
    assert.equal(await editor.page.textContent('.preset-browser-empty'), 'No matching presets. Try another name or category.');

    await editor.page.click('#presetButton');
    await editor.page.click('#presetButton');
    await editor.emit('zunorCommandResult', { command: 'preset.list', ok: false, message: '' });
    assert.equal(await editor.page.textContent('.preset-browser-empty'), 'The preset library could not be loaded.');
  } finally { await editor.close(); }
});

test('without the list command the preset button says the browser is pending', async () => {
  const editor = await openEditor();
  try {
    await editor.waitForCommand((c) => c.command === 'refresh');
    const doc = zunorState();
    doc.workflow = { ...doc.workflow, capabilities: doc.workflow.capabilities.filter((name) => name !== 'preset.list') };
    await editor.emit('zunorState', doc);
    editor.received.length = 0;
    await editor.page.evaluate(() => showPresets());
    await editor.settle();
    assert.deepEqual(editor.commands(), []);
    assert.match(await editor.page.textContent('#dialogContent'), /^Native preset browser\./);
  } finally { await editor.close(); }
});

test('in a long list only rows in view are drawn, and the highlight is scrolled into view', async () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ name: `Preset ${i}`, key: `factory:p${i}`, category: i % 2 ? 'Odd' : 'Even' }));
  const editor = await openBrowser({ presetKey: 'factory:none' }, many);
  try {
    assert.equal(await editor.page.textContent('.preset-browser-count'), '300 presets');
    assert.ok((await shownRows(editor)).length < 40);
    const inView = () => editor.page.$eval('.preset-browser-search', (search) => {
      const row = document.getElementById(search.getAttribute('aria-activedescendant')).getBoundingClientRect();
      const list = document.getElementById('presetBrowserList').getBoundingClientRect();
      return row.top >= list.top - 0.5 && row.bottom <= list.bottom + 0.5;
    });
    await editor.page.keyboard.press('ArrowUp');
    assert.equal(await highlighted(editor), 'Preset 299');
    assert.equal(await inView(), true);
    await editor.page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(editor), 'Preset 0');
    assert.equal(await inView(), true);
    const bottom = await editor.page.$eval('#presetBrowser', (b) => b.getBoundingClientRect().bottom);
    assert.ok(bottom <= 980 - 12);

    // Choosing a row far down loads that row.
    await editor.page.fill('.preset-browser-search', '297');
    await editor.page.keyboard.press('Enter');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'preset.load', workspace: 0, key: 'factory:p297' }]);
  } finally { await editor.close(); }
});
