// A musician's path through the real page and the real native side: the
// page's bridge talks to the live host program (the processor and its portal
// session), so every answer, state and file here is the native side's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync, statSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { openLiveEditor, timeScale } from './harness.mjs';

let home;
let editor;
let page;

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;
const rackSize = () => page.locator('#layerRack article[data-layer-index]').count();

// Files below `folder` whose names end in `suffix`.
function findFiles(folder, suffix) {
  if (!existsSync(folder)) return [];
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...findFiles(path, suffix));
    else if (name.endsWith(suffix)) found.push(path);
  }
  return found;
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'zunorium-e2e-'));
  editor = await openLiveEditor({ home, webgl: true });
  page = editor.page;
});

after(async () => {
  if (editor) await editor.close().catch(() => {});
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the page connects and shows the startup sound', async () => {
  const first = await editor.waitForState((s) => s.preset === 'Vidarud Ezidiv' && Array.isArray(s.layers));
  await page.locator('#presetName', { hasText: 'Vidarud Ezidiv' }).waitFor();
  await page.waitForFunction((n) => document.querySelectorAll('#layerRack article[data-layer-index]').length === n,
    first.payload.layers.length);
  assert.equal(editor.commands()[0].command, 'refresh');
  await editor.screenshot('e2e-01-startup');
});

test('a Character dial drag comes back in the next state', async () => {
  const dial = page.locator('.macro-dial[aria-label="Texture"]');
  const box = await dial.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const from = editor.mark();
  const sent = editor.commands().length;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= 8; ++step) await page.mouse.move(x, y - step * 5);
  await page.mouse.up();
  const end = await editor.waitForCommand((c) => c.command === 'character' && c.key === 'texture' && c.phase === 'end');
  assert.ok(editor.commands().slice(sent).some((c) => c.command === 'character' && c.phase === 'begin'));
  const result = await editor.waitForResult((r) => r.command === 'character', { from });
  assert.equal(result.payload.ok, true, result.payload.message);
  await editor.waitForState((s) => near(s.macros.texture, end.value * 100, 0.5), { from });
  await page.waitForFunction((v) => Math.abs(Number(document.querySelector('.macro-dial[aria-label="Texture"]').getAttribute('aria-valuenow')) - v) < 0.5,
    end.value * 100);
});

test('a layer level change comes back in the next state, and undo takes it back', async () => {
  const before = await editor.waitForState(() => true, { from: editor.mark() });
  const level = page.locator('input[data-param="z1.gain"]');
  const from = editor.mark();
  const sent = editor.commands().length;
  await level.focus();
  for (let step = 0; step < 5; ++step) await page.keyboard.press('ArrowRight');
  await editor.waitForState((s) => near(s.layers[0].gain, before.payload.layers[0].gain + 0.5, 0.01), { from });
  const changes = editor.commands().slice(sent).filter((c) => c.command === 'parameter' && c.id === 'z1.gain');
  assert.ok(changes.length > 0 && changes.every((c) => ['begin', 'change', 'end'].includes(c.phase)));
  assert.equal(await level.inputValue(), String(before.payload.layers[0].gain + 0.5));

  // Each key press is an undo step of its own: five undos bring the level back.
  const undone = editor.mark();
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  for (let step = 0; step < 5; ++step) {
    const at = editor.mark();
    await page.keyboard.press('Control+z');
    await editor.waitForResult((r) => r.command === 'undo', { from: at });
  }
  await editor.waitForState((s) => near(s.layers[0].gain, before.payload.layers[0].gain, 0.01), { from: undone });
  await page.waitForFunction((v) => Number(document.querySelector('input[data-param="z1.gain"]').value) === v, before.payload.layers[0].gain);
});

test('a layer is added and removed', async () => {
  const count = await rackSize();
  let from = editor.mark();
  await page.locator('#addLayer').click();
  await page.locator('.choice-card[data-choice="3"]').click();
  const added = await editor.waitForCommand((c) => c.command === 'layer.add');
  assert.deepEqual(added, { command: 'layer.add', workspace: 0, engine: 3 });
  const result = await editor.waitForResult((r) => r.command === 'layer.add', { from });
  assert.equal(result.payload.ok, true, result.payload.message);
  await editor.waitForState((s) => s.layers.length === count + 1, { from });
  await page.waitForFunction((n) => document.querySelectorAll('#layerRack article[data-layer-index]').length === n, count + 1);
  await editor.screenshot('e2e-02-layer-added');

  from = editor.mark();
  await page.locator(`#layerRack article[data-layer-index="${count}"]`).click({ position: { x: 10, y: 10 } });
  await page.locator('#removeLayer').click();
  const removed = await editor.waitForCommand((c) => c.command === 'layer.remove');
  assert.equal(removed.layer, count);
  await editor.waitForState((s) => s.layers.length === count, { from });
  await page.waitForFunction((n) => document.querySelectorAll('#layerRack article[data-layer-index]').length === n, count);
});

test('play and stop', async () => {
  await page.locator('#playButton').click();
  await editor.waitForCommand((c) => c.command === 'play');
  await page.waitForFunction(() => window.NativeTelemetry && window.NativeTelemetry.playing === true, null, { timeout: 30000 * timeScale });
  await page.waitForFunction(() => window.NativeTelemetry.elapsed > 0, null, { timeout: 30000 * timeScale });
  await editor.screenshot('e2e-03-playing');
  await page.locator('#playButton').click();
  await editor.waitForCommand((c) => c.command === 'stop');
  await page.waitForFunction(() => window.NativeTelemetry.playing === false, null, { timeout: 30000 * timeScale });
});

test('switching to Ridezir Ade and back', async () => {
  let from = editor.mark();
  await page.locator('.workspace-button[data-workspace="1"]').click();
  await editor.waitForState((s) => s.workspace === 'Ridezir Ade', { from });
  await page.locator('#workspaceLabel', { hasText: 'Continuous Vedazar instrument' }).waitFor();
  await editor.screenshot('e2e-04-ridezir');
  from = editor.mark();
  await page.locator('.workspace-button[data-workspace="0"]').click();
  await editor.waitForState((s) => s.workspace === 'Zunor' && s.preset === 'Vidarud Ezidiv', { from });
  await page.locator('#workspaceLabel', { hasText: 'Layered rise instrument' }).waitFor();
  await page.locator('#presetName', { hasText: 'Vidarud Ezidiv' }).waitFor();
});

const PRESET = { name: 'Dusk Riser', category: 'Risers' };

test('the sound is saved as a preset with a name and a category', async () => {
  const from = editor.mark();
  await page.locator('#savePreset').click();
  await editor.waitForCommand((c) => c.command === 'preset.saveInfo');
  const name = page.locator('#presetSaveName');
  await name.waitFor();
  await name.fill(PRESET.name);
  await page.locator('.preset-save-field', { hasText: 'Category' }).locator('input').fill(PRESET.category);
  await editor.screenshot('e2e-05-save-preset');
  await page.locator('.preset-save-submit').click();
  const sent = await editor.waitForCommand((c) => c.command === 'preset.save');
  assert.deepEqual(sent, { command: 'preset.save', workspace: 0, name: PRESET.name, category: PRESET.category, tags: [] });
  await page.locator('#presetName', { hasText: PRESET.name }).waitFor();
  await editor.waitForState((s) => s.preset === PRESET.name, { from });
  assert.equal(await page.locator('#dialog').evaluate((d) => d.open), false);
  const files = findFiles(home, `${PRESET.name}.zunor`);
  assert.equal(files.length, 1, `one preset file under ${home}`);
  assert.ok(statSync(files[0]).size > 0);
});

test('the preset browser finds the preset; another preset loads and then it loads back', async () => {
  const open = async () => {
    await page.locator('#presetButton').click();
    await page.locator('#presetBrowser:not([hidden])').waitFor();
  };
  const pick = async (query, name) => {
    await page.locator('.preset-browser-search').fill(query);
    const row = page.locator('.preset-browser-row', { has: page.locator('.preset-browser-name', { hasText: name }) }).first();
    await row.waitFor();
    return row;
  };

  await open();
  let row = await pick('dusk', PRESET.name);
  assert.equal(await row.locator('.preset-browser-category').textContent(), PRESET.category);
  await editor.screenshot('e2e-06-browser-search');

  // Another preset: the first factory row that is not ours.
  await page.locator('.preset-browser-search').fill('');
  const other = page.locator('.preset-browser-row').filter({ hasNot: page.locator('.preset-browser-name', { hasText: PRESET.name }) })
    .filter({ hasNot: page.locator('.preset-browser-name', { hasText: 'Vidarud Ezidiv' }) }).first();
  const otherName = (await other.locator('.preset-browser-name').textContent()).trim();
  let from = editor.mark();
  await other.click();
  const load = await editor.waitForCommand((c) => c.command === 'preset.load');
  assert.ok(typeof load.key === 'string' && load.key !== '');
  await editor.waitForState((s) => s.preset !== PRESET.name && s.preset.toLowerCase() === otherName.toLowerCase(), { from, timeout: 60000 });
  await page.waitForFunction((n) => document.getElementById('presetName').textContent.toLowerCase() === n.toLowerCase(), otherName);

  from = editor.mark();
  const loadsBefore = editor.commands().filter((c) => c.command === 'preset.load').length;
  await open();
  row = await pick('dusk', PRESET.name);
  await row.click();
  await editor.waitForCommand((c) => c.command === 'preset.load' && editor.commands().filter((d) => d.command === 'preset.load').length > loadsBefore);
  await editor.waitForState((s) => s.preset === PRESET.name, { from, timeout: 60000 });
  await page.locator('#presetName', { hasText: PRESET.name }).waitFor();
});

// The RIFF chunks of a WAV file: its format and the frames of its data.
function readWav(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.toString('ascii', 8, 12), 'WAVE');
  let format = null;
  let dataBytes = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { channels: bytes.readUInt16LE(at + 10), sampleRate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
    if (id === 'data') dataBytes = size;
    at += 8 + size + (size % 2);
  }
  assert.ok(format, 'a fmt chunk');
  return { ...format, frames: dataBytes / (format.channels * format.bits / 8) };
}

test('the mix exports as a WAV of the sound’s length to the folder chosen', async (t) => {
  const index = editor.mark();
  const state = { ...(await editor.waitForState(() => true, { from: index })), index };
  const target = join(home, 'Exports', 'dusk-riser-mix.wav');
  mkdirSync(join(home, 'Exports'), { recursive: true });
  editor.choose(target);
  await page.locator('#exportButton').click();
  await page.locator('[data-production-dialog="export"]').waitFor();
  await editor.screenshot('e2e-07-export');
  await page.locator('[data-production-dialog="export"] button', { hasText: 'Export WAV' }).click();
  const sent = await editor.waitForCommand((c) => c.command === 'export');
  assert.deepEqual(sent, { command: 'export', workspace: 0, mode: 'mix', layer: 0, sampleRate: 48000, bits: 24, seconds: state.payload.duration });
  const done = await editor.waitForState((s) => s.workflow.command === 'export' && ['completed', 'failed', 'cancelled'].includes(s.workflow.status),
    { from: state.index, timeout: 120000 });
  assert.equal(done.payload.workflow.status, 'completed', JSON.stringify(done.payload.workflow.result));
  assert.equal(editor.choosers.length, 1);
  assert.equal(editor.choosers[0].saveMode, true);
  assert.ok(existsSync(target), 'the WAV is written where the chooser said');
  const wav = readWav(target);
  assert.equal(wav.channels, 2);
  assert.equal(wav.sampleRate, 48000);
  assert.equal(wav.bits, 24);
  t.diagnostic(`${wav.frames} frames for a ${state.payload.duration} s sound`);
  // The sound and its effects tail, which the processor keeps under 45 s.
  assert.ok(wav.frames >= state.payload.duration * 48000 && wav.frames <= (state.payload.duration + 45) * 48000,
    `${wav.frames} frames for ${state.payload.duration} s`);
  await editor.screenshot('e2e-08-exported');
});

test('closing the page ends the program with nothing left running', async () => {
  assert.deepEqual(editor.console.filter((line) => line.startsWith('pageerror')), []);
  const sent = editor.commands().length;
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
  await editor.settle();
  assert.ok(editor.commands().slice(sent).every((c) => typeof c.command === 'string'));
  const pid = editor.host.pid;
  const result = await editor.close();
  assert.deepEqual(result, { code: 0, signal: null });
  assert.equal(existsSync(`/proc/${pid}`), false);
  editor = null;
});
