// The crafted controls: painted select menus, rotary knobs, the Ember dial,
// filled sliders and their painting loop, over the page's own inputs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { openWithState, readDocument, siteDir } from './harness.mjs';

const zunorState = (patch) => { const doc = readDocument('state-zunor.json'); if (patch) patch(doc); return doc; };

const connectedEditor = (doc = zunorState()) => openWithState(doc);

// Opens the layer editor on `tab` and puts the controls of `ids` into its
// content, as the editor pages do: built, bound, then dressed.
// The editor's own pages are not drawn meanwhile, so states keep the probes.
async function editorControls(editor, tab, ids, kinds = {}) {
  await editor.page.evaluate(([tabName, list, kindOf]) => {
    window.renderEditor = () => {};
    PortalNative.setView({ activeTab: tabName });
    setEditing(true);
    const host = document.getElementById('editorContent');
    host.replaceChildren();
    for (const id of list) {
      const control = specControl(PortalNative.state.nativeParamMetadata.find((spec) => spec.id === id));
      control.dataset.probe = id;
      const range = control.querySelector('input[type=range]');
      if (range && kindOf[id]) range.dataset.controlKind = kindOf[id];
      host.append(control);
    }
    bindParameters(host);
    syncParameterViews();
    CraftedControls.refresh();
  }, [tab, ids, kinds]);
}

const knob = (id) => `[data-probe="${id}"] .knob-button`;
const sent = (editor, name) => editor.commands().filter((c) => c.command === name);
const centre = (page, selector) => page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });

test('a range input takes its dressing from its kind, then from the editor rules', async () => {
  const editor = await connectedEditor();
  try {
    const kinds = (ids) => editor.page.evaluate((list) => list.map((id) => document.querySelector(`[data-probe="${id}"] input[type=range]`).dataset.crafted), ids);
    const cases = [
      ['Tone', ['z1.tune', 'z1.gain', 'z1.pan', 'z1.octave'], {}, ['knob', 'slider', 'knob', 'knob']],
      ['Tone', ['z1.tune', 'z1.gain'], { 'z1.tune': 'slider', 'z1.gain': 'knob' }, ['slider', 'knob']],
      ['Effects', ['z1.ember.amount', 'z1.chorus.amount', 'z1.ember.curve'], {}, ['ember', 'knob', 'slider']],
      ['Tone', ['z1.tune'], { 'z1.tune': 'ember' }, ['ember']],
      ['All parameters', ['z1.tune', 'z1.octave'], {}, ['slider', 'slider']]
    ];
    for (const [tab, ids, given, expected] of cases) {
      await editorControls(editor, tab, ids, given);
      assert.deepEqual(await kinds(ids), expected, `${tab} ${ids}`);
    }
    // Outside the editor every range is a filled slider, the master output too.
    assert.equal(await editor.page.$eval('#masterOutput', (input) => input.dataset.crafted), 'slider');
  } finally { await editor.close(); }
});

test('a knob drag spans the range over 220 pixels, 1000 with Shift, as one parameter gesture', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await editorControls(editor, 'Tone', ['z1.tune']);
    assert.deepEqual(await page.$eval(knob('z1.tune'), (b) => [b.getAttribute('role'), b.dataset.param, b.title, b.getAttribute('aria-valuemin'), b.getAttribute('aria-valuemax')]),
      ['slider', 'z1.tune', 'Drag vertically. Shift for fine control. Arrow keys adjust. Double-click resets.', '-24', '24']);
    assert.equal(await page.$eval('[data-probe="z1.tune"] input[type=range]', (input) => input.tabIndex), -1);

    for (const [shift, pixels] of [[false, 55], [true, 250]]) {
      editor.received.length = 0;
      const { x, y } = await centre(page, knob('z1.tune'));
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + pixels / 2, { steps: 2 });
      await page.mouse.move(x, y + pixels, { steps: 2 });
      await page.mouse.up();
      if (shift) await page.keyboard.up('Shift');
      await editor.settle();
      const gesture = sent(editor, 'parameter');
      assert.ok(gesture.every((c) => c.id === 'z1.tune'));
      assert.deepEqual([gesture[0].phase, gesture[0].value], ['begin', 0], `begin, shift ${shift}`);
      assert.ok(gesture.slice(1, -1).length >= 2 && gesture.slice(1, -1).every((c) => c.phase === 'change'));
      assert.deepEqual([gesture.at(-1).phase, gesture.at(-1).value], ['end', -12], `a quarter of the range, shift ${shift}`);
      assert.equal(await page.textContent('[data-probe="z1.tune"] .knob-value'), '-12.0 st');
      await editor.emit('zunorState', zunorState());
    }
  } finally { await editor.close(); }
});

test('knob keys step by the step, Page keys by ten and Shift by a tenth; double-click restores the native default', async () => {
  const editor = await connectedEditor(zunorState((d) => { d.parameters['z1.grain'] = 100; d.parameters['z1.tune'] = 5; }));
  try {
    const page = editor.page;
    await editorControls(editor, 'Texture', ['z1.octave', 'z1.grain', 'z1.tune']);
    const cases = [
      ['z1.octave', 'Shift+PageUp', 1], ['z1.octave', 'ArrowUp', 1], ['z1.octave', 'PageDown', -3], ['z1.octave', 'End', 3],
      ['z1.grain', 'PageUp', 110], ['z1.grain', 'Shift+PageDown', 99], ['z1.grain', 'ArrowLeft', 99], ['z1.grain', 'Home', 10]
    ];
    for (const [id, key, expected] of cases) {
      editor.received.length = 0;
      await page.focus(knob(id));
      await page.keyboard.press(key);
      await editor.settle();
      assert.deepEqual(sent(editor, 'parameter').map((c) => [c.phase, c.value]).slice(1), [['change', expected], ['end', expected]], `${id} ${key}`);
      await editor.emit('zunorState', zunorState((d) => { d.parameters['z1.grain'] = 100; d.parameters['z1.tune'] = 5; }));
    }

    editor.received.length = 0;
    await page.dblclick(knob('z1.tune'));
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter').slice(-3).map((c) => [c.phase, c.value]), [['begin', 5], ['change', 0], ['end', 0]]);
  } finally { await editor.close(); }
});

test('a disabled input\'s knob ignores drags and keys', async () => {
  const editor = await connectedEditor(zunorState((d) => { d.morphOwned = true; }));
  try {
    const page = editor.page;
    await editorControls(editor, 'Tone', ['z1.tune']);
    assert.equal(await page.$eval(knob('z1.tune'), (b) => b.disabled), true);
    const { x, y } = await centre(page, knob('z1.tune'));
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 80, { steps: 3 });
    await page.mouse.up();
    // Even events that reach the knob change nothing.
    await page.$eval(knob('z1.tune'), (b) => {
      b.disabled = false;
      b.dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientY: 10, pointerId: 7, bubbles: true }));
      b.dispatchEvent(new PointerEvent('pointermove', { clientY: 90, pointerId: 7, bubbles: true }));
      b.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
    });
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter'), []);
    assert.equal(await page.$eval('[data-probe="z1.tune"] input[type=range]', (input) => input.value), '0');
  } finally { await editor.close(); }
});

test('a slider\'s fill ends under its thumb: ratio × 100 % + (0.5 − ratio) × the thumb width', async () => {
  const editor = await connectedEditor();
  try {
    const fills = await editor.page.evaluate(() => {
      const plain = Object.assign(document.createElement('input'), { type: 'range', min: '0', max: '10', step: '1', value: '2' });
      plain.style.setProperty('--range-thumb-width', 'initial'); // no width set: 15 pixels
      document.querySelector('.transport').append(plain);
      CraftedControls.refresh();
      CraftedControls.setValue(plain, 7.6); // snapped to the step
      return [document.getElementById('masterOutput').style.getPropertyValue('--range-fill'), plain.style.getPropertyValue('--range-fill'), plain.value];
    });
    const ratio = 23 / 24; // master -1 dB of -24..0 with the 12-pixel thumb of the style
    assert.deepEqual(fills, [`calc(${(ratio * 100).toFixed(4)}% + ${((0.5 - ratio) * 12).toFixed(4)}px)`, 'calc(80.0000% + -4.5000px)', '8']);
  } finally { await editor.close(); }
});

// The Ember face image comes from the build; without it a stand-in is served
// in its place so the dial is painted with an image all the same.
async function serveEmberImage(page) {
  if (existsSync(join(siteDir, 'assets', 'ember-glass-dial.png'))) return false;
  const png = await page.evaluate(() => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 256, height: 256 });
    const ctx = canvas.getContext('2d');
    const glass = ctx.createRadialGradient(100, 90, 10, 128, 128, 128);
    glass.addColorStop(0, '#f7efe6');
    glass.addColorStop(0.4, '#8f8a86');
    glass.addColorStop(1, '#1e1c1b');
    ctx.fillStyle = glass;
    ctx.fillRect(0, 0, 256, 256);
    for (let r = 30; r < 128; r += 18) { ctx.beginPath(); ctx.arc(128, 128, r, 0, Math.PI * 2); ctx.strokeStyle = '#ffffff30'; ctx.stroke(); }
    return canvas.toDataURL('image/png').split(',')[1];
  });
  await page.route('**/assets/ember-glass-dial.png', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: Buffer.from(png, 'base64') }));
  return true;
}

const canvasPixels = (page, selector) => page.$eval(selector, (c) => c.toDataURL());

test('the Ember dial paints its sparks from the value, standing still with reduced motion', async () => {
  const editor = await connectedEditor(zunorState((d) => { d.parameters['z1.ember.amount'] = 0.7; d.parameters['z1.tune'] = 7; }));
  try {
    const page = editor.page;
    const standIn = await serveEmberImage(page);
    await editorControls(editor, 'Effects', ['z1.ember.amount', 'z1.tune'], { 'z1.tune': 'knob' });
    await page.clock.runFor(200);
    const ember = '[data-probe="z1.ember.amount"] .knob-canvas';
    assert.equal(await page.$eval('[data-probe="z1.ember.amount"] .crafted-knob', (w) => w.classList.contains('ember-knob')), true);
    const moving = await canvasPixels(page, ember);
    await page.clock.runFor(500);
    assert.notEqual(await canvasPixels(page, ember), moving, 'the sparks twinkle over time');
    await editor.screenshot(standIn ? 'knob-and-ember-dial-stand-in-image' : 'knob-and-ember-dial');

    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.clock.runFor(100);
    const still = await canvasPixels(page, ember);
    await page.clock.runFor(700);
    assert.equal(await canvasPixels(page, ember), still, 'reduced motion freezes the sparks');
    await page.$eval('[data-probe="z1.ember.amount"] input[type=range]', (input) => CraftedControls.setValue(input, 0.2));
    await page.clock.runFor(100);
    assert.notEqual(await canvasPixels(page, ember), still, 'the sparks still follow the value');
  } finally { await editor.close(); }
});

const menuState = (page) => page.evaluate(() => {
  const menu = document.querySelector('.crafted-menu');
  return menu ? { open: true, options: [...menu.querySelectorAll('.crafted-option')].map((o) => o.textContent),
    highlighted: menu.querySelector('.highlighted')?.textContent ?? null, focus: document.activeElement.className } : { open: false, focus: document.activeElement.className };
});

test('a painted menu: Down and Up without wrapping, Home, End, Enter and Space choose and fire the bound command', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const trigger = '.trigger-choice .crafted-select-button';
    assert.deepEqual(await page.$eval(trigger, (b) => [b.getAttribute('role'), b.getAttribute('aria-haspopup'), b.textContent]),
      ['combobox', 'listbox', 'MIDI Notes']);
    // Named by the select's label (its title while it has no hint of its own).
    await editor.emit('zunorState', zunorState());
    await page.$eval('#triggerChoice', (s) => { s.title = ''; CraftedControls.sync(); });
    assert.equal(await page.getByRole('combobox', { name: 'Trigger' }).count(), 1);
    assert.deepEqual(await page.$eval('#triggerChoice', (s) => [s.tabIndex, s.getAttribute('aria-hidden')]), [-1, 'true']);

    await page.focus(trigger);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await menuState(page), { open: true, options: ['MIDI Notes', 'Transport'], highlighted: 'MIDI Notes', focus: 'crafted-select-button' });
    for (const [key, highlighted] of [['ArrowDown', 'Transport'], ['ArrowDown', 'Transport'], ['ArrowUp', 'MIDI Notes'], ['ArrowUp', 'MIDI Notes'], ['End', 'Transport'], ['Home', 'MIDI Notes'], ['End', 'Transport']]) {
      await page.keyboard.press(key);
      assert.equal((await menuState(page)).highlighted, highlighted, key);
    }
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await page.keyboard.press('Home');
    await page.keyboard.press('Space');
    await editor.settle();
    assert.deepEqual(sent(editor, 'trigger'), [{ command: 'trigger', value: 1 }, { command: 'trigger', value: 0 }]);
    assert.deepEqual(await menuState(page), { open: false, focus: 'crafted-select-button' });

    // A parameter select of the editor sends its parameter gesture.
    await editorControls(editor, 'Pulse', ['z1.pulseShape']);
    editor.received.length = 0;
    await page.click('[data-probe="z1.pulseShape"] .crafted-select-button');
    await page.click('.crafted-menu .crafted-option:nth-child(3)');
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter').map((c) => [c.id, c.phase, c.value]), [['z1.pulseShape', 'begin', 0], ['z1.pulseShape', 'change', 2], ['z1.pulseShape', 'end', 2]]);
    assert.equal(await page.textContent('[data-probe="z1.pulseShape"] .crafted-select-button'), 'Gate');
  } finally { await editor.close(); }
});

test('Escape closes and refocuses, Tab closes and moves on, a press outside closes', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const trigger = '.trigger-choice .crafted-select-button';
    await page.click(trigger);
    assert.equal((await menuState(page)).open, true);
    await page.keyboard.press('Escape');
    assert.deepEqual(await menuState(page), { open: false, focus: 'crafted-select-button' });

    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal((await menuState(page)).open, false);
    assert.equal(await page.evaluate(() => document.activeElement.matches('.trigger-choice .crafted-select-button')), false, 'Tab moves on');

    await page.click(trigger);
    await page.mouse.click(600, 400);
    assert.equal((await menuState(page)).open, false);
    await editor.settle();
    assert.deepEqual(sent(editor, 'trigger'), []);
  } finally { await editor.close(); }
});

test('typing finds an option, a pause starts a new search, and the caption follows changed options', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await page.evaluate(() => {
      const label = document.createElement('label');
      label.id = 'engineProbe';
      label.append('Engine ');
      const select = document.createElement('select');
      for (const [index, name] of ['Spectral', 'Granular', 'Air', 'Sub', 'Sampler', 'Synth'].entries()) select.append(new Option(name, String(index)));
      select.options[2].disabled = true;
      select.value = '3';
      label.append(select);
      document.querySelector('.field-head').append(label);
      CraftedControls.refresh();
    });
    const button = '#engineProbe .crafted-select-button';
    assert.deepEqual(await page.$eval(button, (b) => [b.title, b.textContent]), ['Engine', 'Sub']);
    await page.click(button);
    await page.keyboard.type('gr');
    assert.equal((await menuState(page)).highlighted, 'Granular');
    await page.keyboard.press('ArrowDown'); // past the disabled Air
    assert.equal((await menuState(page)).highlighted, 'Sub');
    await page.clock.runFor(701);
    await page.keyboard.type('s');
    assert.equal((await menuState(page)).highlighted, 'Spectral');
    await page.keyboard.type('y');
    assert.equal((await menuState(page)).highlighted, 'Synth');
    assert.equal(await page.$eval('.crafted-menu .crafted-option:nth-child(3)', (o) => o.disabled), true);
    await editor.screenshot('open-painted-menu');

    // Placement: below the button, 6 pixels off, at least 180 wide.
    const placed = await page.evaluate(() => {
      const b = document.querySelector('#engineProbe .crafted-select-button').getBoundingClientRect();
      const m = document.querySelector('.crafted-menu').getBoundingClientRect();
      return [Math.round(m.top - b.bottom), Math.round(m.width) === Math.round(Math.max(b.width, 180)), document.querySelector('.crafted-menu').dataset.side];
    });
    assert.deepEqual(placed, [6, true, 'below']);
    await page.keyboard.press('Escape');

    // The footer's menu has no room below: it opens above its button.
    await page.click('.trigger-choice .crafted-select-button');
    assert.deepEqual(await page.evaluate(() => {
      const b = document.querySelector('.trigger-choice .crafted-select-button').getBoundingClientRect();
      const m = document.querySelector('.crafted-menu').getBoundingClientRect();
      return [Math.round(b.top - m.bottom), document.querySelector('.crafted-menu').dataset.side];
    }), [6, 'above']);
    await page.keyboard.press('Escape');

    await page.evaluate(() => {
      const select = document.querySelector('#engineProbe select');
      select.replaceChildren(new Option('Voice A', '0'), new Option('Voice B', '1'));
      select.value = '1';
      CraftedControls.refresh();
    });
    assert.equal(await page.textContent(button), 'Voice B');
  } finally { await editor.close(); }
});
