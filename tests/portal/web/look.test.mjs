// The portal presentation and the page's look: where the moved elements sit
// with the editor closed and open, the rail's layer choice, the size grips,
// the style tokens and layout widths, the fonts, dial image and mark the
// build makes, and the screenshots of each workspace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openEditor, readDocument, siteDir } from './harness.mjs';

// The fonts and the dial image are made by the build, into the staged site.
const built = existsSync(join(siteDir, 'assets', 'manrope.ttf'));
const needsBuild = built ? false : 'the fonts and dial image are made by the build: set ZUNORIUM_PORTAL_SITE to <build>/portal-site';

async function portalEditor(doc = readDocument('state-zunor.json'), options = {}) {
  const editor = await openEditor(options);
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.emit('zunorTelemetry', readDocument('telemetry.json'));
  await editor.page.clock.runFor(100);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const setEditing = (editor, open) => editor.page.evaluate((o) => { setEditing(o); }, open);

// Where each moved element is: the closest of the given containers.
const places = (editor) => editor.page.evaluate(() => {
  const where = (selector) => {
    const node = document.querySelector(selector);
    const home = node && node.closest('.stage, .portal-rail, .portal-actions, .top-bar, .sub-bar, .rail-audio, .rail-status');
    return home ? home.classList[home.classList.contains('rail-slot') ? 1 : 0] : null;
  };
  return { presetBar: where('.preset-bar'), brand: where('.brand'), workspaces: where('.workspace-switch'), view: where('.view-switch'),
    audition: where('.audition-bar'), save: where('#savePreset'), export: where('#exportButton'), comparison: where('.comparison'),
    head: where('.field-head'), foot: where('.field-foot') };
});

test('the portal composition moves the bars into the portal and back when the editor opens and closes', async () => {
  const editor = await portalEditor();
  try {
    const closed = { presetBar: 'stage', brand: 'portal-rail', workspaces: 'portal-rail', view: 'portal-rail', audition: 'portal-rail',
      save: 'portal-actions', export: 'portal-actions', comparison: 'portal-actions', head: 'rail-audio', foot: 'rail-status' };
    const open = { presetBar: 'top-bar', brand: 'top-bar', workspaces: 'top-bar', view: 'sub-bar', audition: 'sub-bar',
      save: 'top-bar', export: 'top-bar', comparison: 'sub-bar', head: 'rail-audio', foot: 'rail-status' };
    assert.deepEqual(await places(editor), closed);
    assert.equal(await editor.page.evaluate(() => document.body.classList.contains('portal-presentation')), true);
    await setEditing(editor, true);
    assert.deepEqual(await places(editor), open);
    // Home means the document's own order, not only the right bar.
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelector('.top-bar').children].map((n) => n.className)),
      ['brand', 'workspace-switch', 'preset-bar', 'top-actions']);
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelector('.top-actions').children].map((n) => n.id)),
      ['initPatch', 'savePreset', 'exportButton']);
    await setEditing(editor, false);
    assert.deepEqual(await places(editor), closed);
    assert.equal(await editor.page.textContent('#fieldCue'), 'Drag the trail to cue · drag ring to sculpt');
  } finally { await editor.close(); }
});

test('the octave block shows only in Ridezir Ade with the editor closed, and the rail selects layers', async () => {
  const editor = await portalEditor();
  try {
    const octaves = () => editor.page.isVisible('.octave-voices');
    assert.equal(await octaves(), false, 'hidden in the Zunor workspace');
    const select = editor.page.locator('#portalLayerSelect');
    assert.equal(await select.getAttribute('aria-label'), 'Portal selected layer');
    const names = await editor.page.evaluate(() => PortalNative.state.layers.map((l) => l.name));
    assert.deepEqual(await select.locator('option').allTextContents(), names.map((n, i) => `0${i + 1} / ${n}`));
    await select.selectOption('1');
    await editor.settle();
    assert.deepEqual(editor.commands(), [{ command: 'layer.select', workspace: 0, layer: 1 }]);
    const source = await editor.page.evaluate(() => PortalNative.state.layers[1].source);
    assert.equal(await editor.page.textContent('.rail-source'), source);

    await editor.emit('zunorState', readDocument('state-ridezir.json'));
    assert.equal(await octaves(), true, 'shown in Ridezir Ade');
    assert.equal(await editor.page.locator('.octave-voices #octaveReadout .octave-voice').count(), 1);
    assert.equal(await editor.page.textContent('#fieldCue'), 'Idle octave preview · stopped');
    await setEditing(editor, true);
    assert.equal(await octaves(), false, 'hidden while the editor is open');
  } finally { await editor.close(); }
});

test('the portal grip clamps to 440..720 and resets to 620; the graph grip clamps to 180..650 and resets to 240', async () => {
  const editor = await portalEditor();
  try {
    const height = (selector) => editor.page.locator(selector).getAttribute('aria-valuenow').then(Number);
    const dragBy = async (selector, dy) => {
      const box = await editor.page.locator(selector).boundingBox();
      await editor.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await editor.page.mouse.down();
      await editor.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + dy, { steps: 4 });
      await editor.page.mouse.up();
    };
    const cases = [
      ['.field-grip', 'Resize portal', 620, async () => dragBy('.field-grip', 300), 720],
      ['.field-grip', 'Resize portal', 720, async () => editor.page.keyboard.press('Home'), 620],
      ['.field-grip', 'Resize portal', 620, async () => editor.page.keyboard.press('ArrowUp'), 600],
      ['.field-grip', 'Resize portal', 600, async () => editor.page.keyboard.press('ArrowDown'), 620],
      ['.field-grip', 'Resize portal', 620, async () => dragBy('.field-grip', -400), 440],
      ['.field-grip', 'Resize portal', 440, async () => editor.page.dblclick('.field-grip'), 620],
      ['.graph-grip', 'Resize graph', 240, async () => dragBy('.graph-grip', -600), 650],
      ['.graph-grip', 'Resize graph', 650, async () => dragBy('.graph-grip', 900), 180],
      ['.graph-grip', 'Resize graph', 180, async () => editor.page.keyboard.press('ArrowUp'), 200],
      ['.graph-grip', 'Resize graph', 200, async () => editor.page.keyboard.press('Home'), 240]
    ];
    for (const [selector, title, before, act, after] of cases) {
      assert.equal(await height(selector), before, `${selector} before`);
      await editor.page.focus(selector);
      await act();
      assert.equal(await height(selector), after, `${selector} after`);
      assert.equal(await editor.page.textContent(`${selector} .grip-text`), `${title} ${after} px`);
    }
    assert.equal(await editor.page.locator('.graph-grip').getAttribute('aria-label'), 'Resize curve and waveform');
    const variables = await editor.page.evaluate(() => {
      const style = document.getElementById('instrument').style;
      return [style.getPropertyValue('--portal-height'), style.getPropertyValue('--graph-height'), document.querySelector('.stage').getBoundingClientRect().height];
    });
    assert.deepEqual(variables, ['620px', '240px', 620]);
  } finally { await editor.close(); }
});

test('style: portal tokens, pending and disabled looks, focus ring, hidden lab bars, layout widths', async () => {
  const editor = await portalEditor();
  try {
    const tokens = await editor.page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return ['--accent', '--bg', '--page', '--focus'].map((name) => style.getPropertyValue(name).trim());
    });
    assert.deepEqual(tokens, ['#edc4a5', '#232424', '#f3d4ca', '#f0c5a6']);
    const looks = await editor.page.evaluate(() => {
      const disabled = document.createElement('button');
      disabled.disabled = true;
      document.querySelector('.rail-layer-buttons').append(disabled);
      const pending = document.querySelector('[data-native-binding="pending"]');
      const result = { pending: getComputedStyle(pending).opacity, disabled: getComputedStyle(disabled).opacity,
        lab: [getComputedStyle(document.getElementById('labBar')).display, getComputedStyle(document.getElementById('labFooter')).display],
        body: [getComputedStyle(document.body).fontSize, getComputedStyle(document.body).lineHeight, getComputedStyle(document.body).userSelect] };
      disabled.remove();
      return result;
    });
    assert.deepEqual(looks, { pending: '0.45', disabled: '0.4', lab: ['none', 'none'], body: ['14px', '21px', 'none'] });

    await editor.page.focus('#portalEditLayer');
    await editor.page.keyboard.press('Shift+Tab');
    await editor.page.keyboard.press('Tab');
    const ring = await editor.page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [document.activeElement.id, style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
    });
    assert.deepEqual(ring, ['portalEditLayer', 'solid', '2px', 'rgb(240, 197, 166)', '3px']);

    const columns = async (width) => {
      await editor.page.setViewportSize({ width, height: 980 });
      return editor.page.evaluate(() => getComputedStyle(document.querySelector('.work-area')).gridTemplateColumns.split(' ').map(parseFloat));
    };
    const wide = await columns(1200);
    assert.equal(wide.length, 3);
    assert.deepEqual([wide[0], wide[2]], [210, 316]);
    const narrow = await columns(1000);
    assert.deepEqual([narrow[0], narrow[2]], [175, 260]);
    assert.ok(narrow[1] >= 310, `middle column ${narrow[1]}`);
    assert.equal((await columns(880)).length, 2, 'two columns below 900 pixels');
    assert.equal(await editor.page.evaluate(() => document.documentElement.scrollWidth >= 1000), true, 'the page keeps 1000 pixels');
  } finally { await editor.close(); }
});

test('fonts, the dial image and the mark: served from assets/ as the build made them', { skip: needsBuild }, async () => {
  const editor = await portalEditor();
  try {
    // The page's own requests, seen from a fresh load of the same page.
    const types = new Map();
    editor.page.on('response', (response) => types.set(new URL(response.url()).pathname, [response.status(), response.headers()['content-type']]));
    await editor.page.reload();
    await editor.page.waitForLoadState('load');
    const fonts = await editor.page.evaluate(async () => {
      for (const name of ['ember-glass-dial.png', 'zunor-mark.svg']) {
        await new Promise((done) => { const image = new Image(); image.onload = done; image.onerror = done; image.src = `assets/${name}`; });
      }
      await Promise.all([document.fonts.load('14px Manrope'), document.fonts.load('700 14px Manrope'), document.fonts.load('600 14px Barlow')]);
      return { check: [document.fonts.check('14px Manrope'), document.fonts.check('700 14px Manrope'), document.fonts.check('600 21px Barlow')],
        loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replace(/"/g, '')} ${f.weight}`).sort() };
    });
    for (const name of ['manrope.ttf', 'manrope-bold.ttf', 'barlow.ttf']) assert.deepEqual(types.get(`/assets/${name}`), [200, 'font/ttf'], name);
    assert.deepEqual(types.get('/assets/ember-glass-dial.png'), [200, 'image/png']);
    assert.deepEqual(types.get('/assets/zunor-mark.svg'), [200, 'image/svg+xml']);
    assert.deepEqual(fonts, { check: [true, true, true], loaded: ['Barlow 600', 'Manrope 400', 'Manrope 700'] });

    // TrueType files, and the licences are the Open Font Licence.
    for (const name of ['manrope.ttf', 'manrope-bold.ttf', 'barlow.ttf']) {
      assert.equal(readFileSync(join(siteDir, 'assets', name)).readUInt32BE(0), 0x00010000, `${name} is TrueType`);
    }
    for (const name of ['Manrope-OFL.txt', 'BarlowCondensed-OFL.txt']) {
      assert.match(readFileSync(join(siteDir, 'assets', name), 'utf8'), /SIL OPEN FONT LICENSE Version 1\.1/);
    }
    // The dial: 1254 x 1254, 8-bit RGB.
    const png = readFileSync(join(siteDir, 'assets', 'ember-glass-dial.png'));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1254, 1254, 8, 2]);

    // The mark in the file is the mark drawn in the brand and the signature.
    const mark = readFileSync(join(siteDir, 'assets', 'zunor-mark.svg'), 'utf8');
    const filePaths = [...mark.matchAll(/ d="([^"]+)"/g)].map((m) => m[1]);
    assert.match(mark, /viewBox="0 0 34 38"/);
    assert.match(mark, /fill="none"/);
    assert.match(mark, /stroke="currentColor"/);
    assert.match(mark, /stroke-width="2"/);
    const inlined = await editor.page.evaluate(() => ['.brand-mark svg', '.portal-signature svg'].map((selector) => {
      const svg = document.querySelector(selector);
      return [svg.getAttribute('viewBox'), svg.getAttribute('stroke'), svg.getAttribute('stroke-width'), svg.getAttribute('fill'),
        [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d'))];
    }));
    for (const entry of inlined) assert.deepEqual(entry, ['0 0 34 38', 'currentColor', '2', 'none', filePaths]);
    const signature = await editor.page.evaluate(() => {
      const name = getComputedStyle(document.querySelector('.signature-name'));
      return [document.querySelector('.signature-name').textContent, name.fontFamily, name.fontSize, name.fontWeight, name.letterSpacing];
    });
    assert.deepEqual(signature, ['ZUNORIUM', 'Barlow, sans-serif', '21px', '600', '1.68px']);
  } finally { await editor.close(); }
});

test('with reduced motion the field time stands still', async () => {
  const editor = await portalEditor(readDocument('state-ridezir.json'), { webgl: true });
  try {
    const time = () => editor.page.evaluate(() => LiveField.diagnostics.time);
    await editor.page.clock.runFor(500);
    const moving = await time();
    await editor.page.clock.runFor(500);
    assert.ok(await time() > moving, 'idle motion moves the field');
    await editor.page.emulateMedia({ reducedMotion: 'reduce' });
    const still = await time();
    const phase = await editor.page.evaluate(() => LiveField.diagnostics.streams[0].phase);
    await editor.page.clock.runFor(1000);
    assert.equal(await time(), still);
    assert.equal(await editor.page.evaluate(() => LiveField.diagnostics.streams[0].phase), phase);
  } finally { await editor.close(); }
});

test('screenshots: each workspace with the editor closed and open at 1200 x 980 and 1000 wide, and each field', async () => {
  for (const width of [1200, 1000]) {
    const editor = await portalEditor(readDocument('state-zunor.json'), { webgl: true, viewport: { width, height: 980 } });
    try {
      for (const [name, doc] of [['zunor', 'state-zunor.json'], ['ridezir', 'state-ridezir.json']]) {
        await editor.emit('zunorState', readDocument(doc));
        await editor.page.clock.runFor(300);
        await editor.screenshot(`look-${name}-closed-${width}`);
        if (width === 1200) await editor.page.locator('.stage').screenshot({ path: await fieldShot(`look-${name}-field`) });
        await setEditing(editor, true);
        await editor.page.clock.runFor(100);
        await editor.screenshot(`look-${name}-open-${width}`);
        await setEditing(editor, false);
      }
      assert.equal(await editor.page.evaluate(() => LiveField.diagnostics.renderer), 'webgl');
    } finally { await editor.close(); }
  }
});

async function fieldShot(name) {
  const folder = process.env.ZUNORIUM_PAGE_SCREENSHOTS;
  if (!folder) return undefined;
  const { mkdirSync } = await import('node:fs');
  mkdirSync(folder, { recursive: true });
  return join(folder, `${name}.png`);
}
