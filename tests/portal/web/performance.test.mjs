// The Perform, Vary and Pulse feature panels (rendered into a host of the
// test's own, as the layer editor gives them one), the MIDI learn menu, and
// the footer's and Character panel's buttons, each checked on the exact
// payload sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openWithState, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));
let fixture = null;
const zunorState = () => copy(fixture = fixture || readDocument('state-zunor.json'));

// The fixture's feature data with something in every list: an enabled
// route, a stored snapshot, a mapping and a pattern of all three modes.
function featureState() {
  const doc = zunorState();
  const ws = doc.features.workspaces[0];
  Object.assign(ws.performance.macros[0].routes[2], { enabled: true, layerMask: 3, destination: 2, low: 0.1, high: 0.9 });
  Object.assign(ws.performance.snapshots[1], { enabled: true, name: 'Drop' });
  Object.assign(ws.pulsePatterns[0], { enabled: true, swing: 0.125 });
  ws.pulsePatterns[0].steps.forEach((step, i) => Object.assign(step, { mode: [0, 1, 2, 0][i % 4], ratchets: i === 3 ? 2 : 1, level: i === 3 ? 1.25 : 1 }));
  doc.features.midiLearn.mappings = [{ parameterId: 'z1.gain', channel: 2, cc: 21, assignment: 'Channel 2 / CC 21' }];
  return doc;
}

const connectedEditor = (doc = featureState()) => openWithState(doc);

// Renders a tab's panel into the test's host, with the context the layer
// editor passes (layer 0 selected unless the case says otherwise).
function renderPanel(editor, tab, context = {}) {
  return editor.page.evaluate(([name, extra]) => {
    let host = document.getElementById('panelHost');
    if (!host) {
      host = document.createElement('section');
      host.id = 'panelHost';
      host.className = 'feature-panel';
      Object.assign(host.style, { position: 'absolute', left: '40px', top: '40px', width: '1100px', zIndex: 50,
        background: '#151b24', border: '1px solid #263040', borderRadius: '8px', padding: '4px 14px' });
      document.body.append(host);
    }
    host.dataset.featureTab = name;
    const state = PortalNative.state;
    const layerIndex = 'layerIndex' in extra ? extra.layerIndex : 0;
    NativeEditorPanels.get(name).render(host, { tab: name, workspace: 0, layer: state.layers.find((l) => l.nativeIndex === layerIndex) || null,
      layerIndex, state, selection: NativeWorkflows.selection, ...extra });
  }, [tab, context]);
}

async function panelShot(editor, name) {
  const folder = process.env.ZUNORIUM_PAGE_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await editor.page.locator('#panelHost').screenshot({ path: join(folder, `${name}.png`) });
}

const sent = (editor, name) => editor.commands().filter((c) => c.command === name);
const click = async (editor, selector) => { await editor.page.click(selector); await editor.settle(); };
const button = (text) => `#panelHost button:text-is("${text}")`;
const field = (label) => `#panelHost label:has(> span:text-is("${label}")) >> :is(input, select)`;

test('without feature data the panels draw nothing, and the buttons stay pending', async () => {
  const doc = zunorState();
  delete doc.features;
  const editor = await connectedEditor(doc);
  try {
    for (const tab of ['Perform', 'Vary', 'Pulse']) {
      await renderPanel(editor, tab);
      assert.equal(await editor.page.evaluate(() => document.getElementById('panelHost').childElementCount), 0, tab);
    }
    assert.equal(await editor.page.isDisabled('#performanceButton'), true);
    assert.equal(await editor.page.getAttribute('#performanceButton', 'title'), 'Native MIDI binding pending');
    const withoutVariation = zunorState();
    withoutVariation.capabilities = withoutVariation.capabilities.filter((name) => name !== 'variation.apply');
    await editor.emit('zunorState', withoutVariation);
    assert.equal(await editor.page.isDisabled('#newVariation'), true);
    assert.equal(await editor.page.getAttribute('#newVariation', 'title'), 'Native variation binding pending');
  } finally { await editor.close(); }
});

test('the Perform route form sends the route with the toggled layers and the destination\'s range', async () => {
  const editor = await connectedEditor();
  try {
    await renderPanel(editor, 'Perform');
    await panelShot(editor, 'perform-panel');
    // The enabled route is marked in the slot list.
    const routes = await editor.page.locator(`${field('Route')} >> option`).allTextContents();
    assert.deepEqual(routes.slice(0, 4), ['1', '2', '3 · enabled', '4']);

    // Layers 1 and 3 toggled on give the mask 5.
    await editor.page.click('#panelHost .layer-toggle:text-is("1 / Spectral")');
    await editor.page.click('#panelHost .layer-toggle:text-is("3 / Air")');
    await editor.page.locator('#panelHost label:has(> span:text-is("Route enabled")) input').check();
    await click(editor, button('Apply route'));
    assert.deepEqual(sent(editor, 'performance.route'), [{ command: 'performance.route', workspace: 0, macro: 0, slot: 0, enabled: true,
      layerMask: 5, group: -1, destination: 0, low: -12, high: 0 }]);

    // A new destination brings its own bounds, unit and endpoints.
    editor.received.length = 0;
    await editor.page.selectOption(field('Destination'), '4');
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('#panelHost .route-form label > span')].map((s) => s.textContent)
      .filter((t) => /^(Low|High)/.test(t))), ['Low / ms', 'High / ms']);
    await editor.page.selectOption(field('Group'), '2');
    await click(editor, button('Apply route'));
    assert.deepEqual(sent(editor, 'performance.route'), [{ command: 'performance.route', workspace: 0, macro: 0, slot: 0, enabled: true,
      layerMask: 5, group: 2, destination: 4, low: 10, high: 300 }]);

    editor.received.length = 0;
    await click(editor, button('Remove route'));
    assert.deepEqual(sent(editor, 'performance.removeRoute'), [{ command: 'performance.removeRoute', workspace: 0, macro: 0, slot: 0 }]);

    // The chosen slot comes into the form; a new macro starts again at the first slot.
    await editor.page.selectOption(field('Route'), { value: '2' });
    assert.equal(await editor.page.inputValue(field('Low / native units')), '0.1');
    await editor.page.selectOption(field('Macro'), '3');
    assert.equal(await editor.page.inputValue(field('Route')), '0');
    assert.equal(await editor.page.locator(`${field('Route')} >> option:checked`).textContent(), '1');
    editor.received.length = 0;
    await click(editor, button('Remove route'));
    assert.deepEqual(sent(editor, 'performance.removeRoute'), [{ command: 'performance.removeRoute', workspace: 0, macro: 3, slot: 0 }]);
  } finally { await editor.close(); }
});

test('groups, snapshots and MIDI mapping send their commands', async () => {
  const editor = await connectedEditor();
  try {
    await renderPanel(editor, 'Perform');
    const group = '#panelHost .group-row[data-group="1"]';
    await editor.page.fill(`${group} label:has(> span:text-is("Name")) input`, 'Shimmer');
    await editor.page.fill(`${group} label:has(> span:text-is("Level / dB")) input`, '-6.5');
    await editor.page.locator(`${group} label:has(> span:text-is("Solo")) input`).check();
    await click(editor, `${group} button`);
    await editor.page.selectOption(field('Assign selected layers'), '3');
    await click(editor, button('Assign group'));
    assert.deepEqual(editor.commands().filter((c) => c.command.startsWith('performance.')), [
      { command: 'performance.group', workspace: 0, group: 1, name: 'Shimmer', gainDb: -6.5, mute: false, solo: true },
      { command: 'performance.membership', workspace: 0, layerMask: 1, group: 3 }]);

    // Only stored snapshots offer Recall and Clear; "Manual" recalls -1.
    editor.received.length = 0;
    assert.deepEqual(await editor.page.locator('#panelHost .snapshot-row.stored').evaluateAll((rows) => rows.map((r) => r.dataset.snapshot)), ['1']);
    await editor.page.fill(field('Snapshot 3 name'), 'Lift');
    await click(editor, button('Store 3'));
    await click(editor, '#panelHost .snapshot-row[data-snapshot="1"] button:text-is("Recall")');
    await click(editor, '#panelHost .snapshot-row[data-snapshot="1"] button:text-is("Clear")');
    await click(editor, button('Manual'));
    assert.deepEqual(editor.commands(), [
      { command: 'performance.snapshot.store', workspace: 0, slot: 2, name: 'Lift' },
      { command: 'performance.snapshot.recall', workspace: 0, slot: 1 },
      { command: 'performance.snapshot.clear', workspace: 0, slot: 1 },
      { command: 'performance.snapshot.recall', workspace: 0, slot: -1 }]);

    // MIDI Learn: status, mapping lines and the four commands on the chosen parameter.
    editor.received.length = 0;
    assert.equal(await editor.page.textContent('#panelHost .learn-status'), 'Right-click a sound control to learn or remove its MIDI controller.');
    assert.deepEqual(await editor.page.locator('#panelHost .midi-mappings li').allTextContents(), ['Zunor 1 / Level · Channel 2 / CC 21']);
    await editor.page.selectOption(field('Native parameter'), 'z2.gain');
    await editor.page.fill(field('Channel'), '16');
    await editor.page.fill(field('CC'), '63');
    for (const text of ['Map CC', 'Learn selected control', 'Cancel learn', 'Unmap selected control']) await click(editor, button(text));
    assert.deepEqual(editor.commands(), [
      { command: 'midi.map', workspace: 0, parameterId: 'z2.gain', channel: 16, cc: 63 },
      { command: 'midi.learn', workspace: 0, parameterId: 'z2.gain' },
      { command: 'midi.cancel', workspace: 0 },
      { command: 'midi.unmap', workspace: 0, parameterId: 'z2.gain' }]);
    // Only Ridezir Ade's own parameters are offered there... and Zunor's here.
    const offered = await editor.page.locator(`${field('Native parameter')} >> option`).evaluateAll((options) => options.map((o) => o.value));
    assert.ok(offered.includes('z1.gain') && !offered.includes('s1.tone.speed'));
  } finally { await editor.close(); }
});

test('a panel redraws only when what it shows changed, and never under a focused field', async () => {
  const editor = await connectedEditor();
  try {
    await renderPanel(editor, 'Perform');
    const mark = () => editor.page.evaluate(() => { document.querySelector('#panelHost .feature-body').dataset.mark = 'kept'; });
    const kept = () => editor.page.evaluate(() => document.querySelector('#panelHost .feature-body').dataset.mark === 'kept');
    await mark();
    await renderPanel(editor, 'Perform');
    assert.equal(await kept(), true, 'same signature');

    // Learning shows its target; but not while the user types in the panel.
    const learning = featureState();
    Object.assign(learning.features.midiLearn, { status: 'Move a MIDI knob for Zunor / Layer 1 / Level.', targetIndex: 12, targetId: 'z1.gain' });
    await editor.emit('zunorState', learning);
    await editor.page.focus(field('Snapshot 1 name'));
    await renderPanel(editor, 'Perform');
    assert.equal(await kept(), true, 'a focused field');
    await editor.page.locator(field('Snapshot 1 name')).blur();
    await renderPanel(editor, 'Perform');
    assert.equal(await kept(), false);
    assert.equal(await editor.page.textContent('#panelHost .learn-status'), 'Move a MIDI knob for Zunor / Layer 1 / Level. · z1.gain');

    // A collapsed section stays collapsed across redraws.
    await editor.page.click('#panelHost summary:text-is("Groups")');
    await editor.emit('zunorState', featureState());
    await renderPanel(editor, 'Perform');
    assert.equal(await editor.page.evaluate(() => [...document.querySelectorAll('#panelHost details')].map((d) => d.open).join()), 'false,true,true');
  } finally { await editor.close(); }
});

test('the Vary panel sends the constraints it shows, with the selection as targets on request', async () => {
  const doc = featureState();
  doc.workflow.selection = [0, 2];
  const editor = await connectedEditor(doc);
  try {
    await renderPanel(editor, 'Vary');
    await panelShot(editor, 'vary-panel');
    const stored = { amount: 0.35, seed: 8191, targets: 255, protect: 0, tone: true, effects: true, movement: true, balance: false };
    await click(editor, button('Save constraints'));
    assert.deepEqual(sent(editor, 'variation.configure'), [{ command: 'variation.configure', workspace: 0, ...stored }]);

    editor.received.length = 0;
    await editor.page.fill(field('Amount / %'), '60');
    await editor.page.fill(field('Seed'), '42');
    await click(editor, button('Use selected layers'));
    await editor.page.click('#panelHost [aria-label="Protected layers"] .layer-toggle:text-is("2 / Granular")');
    await editor.page.locator('#panelHost label:has(> span:text-is("Balance")) input').check();
    await editor.page.locator('#panelHost label:has(> span:text-is("Tone")) input').uncheck();
    await click(editor, button('Create variation'));
    assert.deepEqual(sent(editor, 'variation.apply'), [{ command: 'variation.apply', workspace: 0, amount: 0.6, seed: 42, targets: 5, protect: 2,
      tone: false, effects: true, movement: true, balance: true }]);
  } finally { await editor.close(); }
});

test('the Pulse panel edits the pattern of the selected layers and the chosen step', async () => {
  const doc = featureState();
  doc.workflow.selection = [0, 1];
  const editor = await connectedEditor(doc);
  try {
    await renderPanel(editor, 'Pulse', { layerIndex: -1 });
    assert.equal(await editor.page.textContent('#panelHost'), 'Choose a layer for Pulse.');

    await renderPanel(editor, 'Pulse');
    const strip = await editor.page.locator('#panelHost .pulse-step').evaluateAll((steps) => steps.map((s) => `${s.className}:${s.textContent}`));
    assert.deepEqual(strip.slice(0, 4), ['pulse-step hit:1Hit', 'pulse-step rest:2Rest', 'pulse-step tie:3Tie', 'pulse-step hit:4Hit']);
    assert.equal(strip.length, 8);
    assert.equal(await editor.page.inputValue(field('Swing / %')), '12.5');
    await editor.page.click('#panelHost .pulse-step >> nth=3');
    await panelShot(editor, 'pulse-panel');
    assert.equal(await editor.page.textContent('#panelHost .pulse-step-editor h4'), 'Step 4');
    assert.equal(await editor.page.evaluate(() => document.activeElement.getAttribute('aria-pressed') + document.activeElement.textContent), 'true4Hit',
      'the chosen step keeps focus across the redraw');
    assert.deepEqual(await editor.page.evaluate(() => ['Accent / %', 'Ratchets'].map((label) =>
      [...document.querySelectorAll('#panelHost label')].find((l) => l.firstChild.textContent === label).querySelector('input').value)), ['125', '2']);

    await click(editor, button('Pattern on'));
    await editor.page.fill(field('Steps'), '12');
    await editor.page.press(field('Steps'), 'Enter');
    await editor.page.fill(field('Swing / %'), '30');
    await editor.page.press(field('Swing / %'), 'Enter');
    await editor.page.selectOption(field('Mode'), '2');
    await editor.page.fill(field('Accent / %'), '80');
    await editor.page.press(field('Accent / %'), 'Enter');
    await click(editor, button('Reset pattern'));
    assert.deepEqual(editor.commands(), [
      { command: 'pulse.pattern', workspace: 0, layerMask: 3, enabled: false },
      { command: 'pulse.pattern', workspace: 0, layerMask: 3, count: 12 },
      { command: 'pulse.pattern', workspace: 0, layerMask: 3, swing: 0.3 },
      { command: 'pulse.editStep', workspace: 0, layerMask: 3, step: 3, mode: 2, level: 1.25, ratchets: 2 },
      { command: 'pulse.editStep', workspace: 0, layerMask: 3, step: 3, mode: 2, level: 0.8, ratchets: 2 },
      { command: 'pulse.reset', workspace: 0, layerMask: 3 }]);

    // "Open Pulse timeline" closes the editor and shows the layer's Pulse lane.
    await editor.page.evaluate(() => setEditing(true, 'Pulse'));
    await click(editor, button('Open Pulse timeline'));
    assert.deepEqual(await editor.page.evaluate(() => { const v = PortalNative.view; return [v.editing, v.timelineMode, v.curveOwner, v.curveLane]; }),
      [false, 'Pulse', 0, 'Pulse']);
  } finally { await editor.close(); }
});

test('the MIDI learn menu opens on parameter controls with metadata, focuses its first item and sends for that parameter', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => {
      const add = (attributes) => { const node = document.createElement('div'); node.className = 'probe'; node.textContent = 'probe';
        for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, v); document.querySelector('.macro-panel').append(node); return node; };
      add({ 'data-param': 's.macro.pitch', 'data-no-learn': '', id: 'tuneProbe' });
      add({ 'data-param': 'no.such.parameter', id: 'unknownProbe' });
    });
    for (const probe of ['#tuneProbe', '#unknownProbe']) {
      await editor.page.click(probe, { button: 'right' });
      assert.equal(await editor.page.locator('#midiLearnMenu').count(), 0, probe);
    }

    await editor.page.click('#masterOutput', { button: 'right', position: { x: 40, y: 5 } });
    assert.deepEqual(await editor.page.evaluate(() => [document.activeElement.textContent, document.activeElement.getAttribute('role')]), ['Learn MIDI CC', 'menuitem']);
    assert.deepEqual(await editor.page.locator('#midiLearnMenu button').allTextContents(), ['Learn MIDI CC', 'Remove MIDI mapping', 'Cancel learn']);
    // Kept inside the window: at most its width + 232 from the right, 150 from the bottom.
    const box = await editor.page.locator('#midiLearnMenu').boundingBox();
    assert.ok(box.width === 220 && box.x <= 1200 - 232 && box.y <= 980 - 150, JSON.stringify(box));
    await editor.screenshot('midi-learn-menu');
    await editor.page.keyboard.press('Enter');
    await editor.settle();
    assert.deepEqual(sent(editor, 'midi.learn'), [{ command: 'midi.learn', workspace: 0, parameterId: 'master' }]);
    assert.equal(await editor.page.locator('#midiLearnMenu').count(), 0);

    // From the keyboard, then Escape; and a press outside closes it too.
    await editor.page.focus('#masterOutput');
    await editor.page.keyboard.press('Shift+F10');
    assert.equal(await editor.page.evaluate(() => document.activeElement.textContent), 'Learn MIDI CC');
    await editor.page.keyboard.press('ArrowDown');
    assert.equal(await editor.page.evaluate(() => document.activeElement.textContent), 'Remove MIDI mapping');
    await editor.page.keyboard.press('Escape');
    assert.equal(await editor.page.locator('#midiLearnMenu').count(), 0);
    assert.equal(await editor.page.evaluate(() => document.activeElement.id), 'masterOutput');
    await editor.page.click('#masterOutput', { button: 'right' });
    await editor.page.mouse.click(600, 400);
    assert.equal(await editor.page.locator('#midiLearnMenu').count(), 0);

    // Items without their command are disabled.
    const withoutUnmap = zunorState();
    withoutUnmap.capabilities = withoutUnmap.capabilities.filter((name) => name !== 'midi.unmap');
    await editor.emit('zunorState', withoutUnmap);
    await editor.page.click('#masterOutput', { button: 'right' });
    assert.deepEqual(await editor.page.locator('#midiLearnMenu button').evaluateAll((items) => items.map((b) => b.disabled)), [false, true, false]);
  } finally { await editor.close(); }
});

test('"New variation" and "MIDI / Performance" use the stored constraints and open the Perform tab', async () => {
  const editor = await connectedEditor();
  try {
    assert.equal(await editor.page.getAttribute('#newVariation', 'title'), 'Create a constrained native variation');
    await click(editor, '#newVariation');
    assert.deepEqual(sent(editor, 'variation.apply'), [{ command: 'variation.apply', workspace: 0 }]);

    assert.equal(await editor.page.getAttribute('#performanceButton', 'title'), 'Native MIDI and performance');
    await click(editor, '#performanceButton');
    assert.deepEqual(await editor.page.evaluate(() => [PortalNative.view.editing, PortalNative.view.activeTab]), [true, 'Perform']);
    // The layer editor gives the panel its host above the page's controls.
    assert.equal(await editor.page.locator('#layerEditor .feature-panel[data-feature-tab="Perform"] .perform-panel').count(), 1);
    await editor.screenshot('perform-in-editor');
  } finally { await editor.close(); }
});

test('leaving the page cancels an armed learn once, and only an armed one', async () => {
  for (const [targetIndex, expected] of [[12, 1], [-1, 0]]) {
    const doc = featureState();
    Object.assign(doc.features.midiLearn, { targetIndex, targetId: targetIndex >= 0 ? 'z1.gain' : '' });
    const editor = await connectedEditor(doc);
    try {
      await editor.page.click('#masterOutput', { button: 'right' });
      await editor.page.evaluate(() => { window.dispatchEvent(new Event('pagehide')); window.dispatchEvent(new Event('beforeunload')); });
      await editor.settle();
      assert.deepEqual(sent(editor, 'midi.cancel'), Array(expected).fill({ command: 'midi.cancel', workspace: 0 }), String(targetIndex));
      assert.equal(await editor.page.locator('#midiLearnMenu').count(), 0);
    } finally { await editor.close(); }
  }
});
