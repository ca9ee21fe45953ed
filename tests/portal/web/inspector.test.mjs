// The layer editor pages: which parameters each tab shows for each engine
// and workspace, sub-pages, labels and control kinds, the heading's picker
// and scope note, the workflow selects, the parameter index, the feature
// panel hosts and keeping a focused page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openEditor, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));

function zunor(patch = () => {}) {
  const doc = copy(readDocument('state-zunor.json'));
  patch(doc);
  return doc;
}

function ridezir(patch = () => {}) {
  const doc = copy(readDocument('state-ridezir.json'));
  patch(doc);
  return doc;
}

async function editorWith(doc, tab = 'Tone') {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.settle();
  await editor.page.evaluate((t) => NativeInspector.open(t), tab);
  editor.received.length = 0;
  return editor;
}

// One editor for a table of cases: each case brings its state and tab.
async function showCase(editor, doc, tab) {
  await editor.emit('zunorState', doc);
  await editor.page.evaluate((t) => NativeInspector.open(t), tab);
  editor.received.length = 0;
}

// The editor panel alone, into the screenshot folder.
async function shootEditor(editor, name) {
  const folder = process.env.ZUNORIUM_PAGE_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await editor.page.locator('#layerEditor').screenshot({ path: join(folder, `${name}.png`) });
}

const sent = (editor) => editor.commands().filter((c) => c.command !== 'refresh');
const pageParams = (editor) => editor.page.evaluate(() => [...new Set([...document.querySelectorAll('#editorContent [data-param]')].map((e) => e.dataset.param))]);
const groupNames = (editor) => editor.page.evaluate(() => [...document.querySelectorAll('.inspector-groups .group-choice')].map((b) => `${b.textContent}${b.classList.contains('selected') ? '*' : ''}`));
const clickTab = (editor, tab) => editor.page.click(`.editor-tab[data-tab="${tab}"]`);
const clickGroup = (editor, name) => editor.page.click(`.group-choice[data-group="${name}"]`);
const labelOf = (editor, id) => editor.page.evaluate((i) => {
  const input = document.querySelector(`#editorContent [data-param="${i}"]`);
  return input ? input.closest('.param-control').querySelector('label').textContent : null;
}, id);

test('each tab shows the parameters of the layer\'s engine and source', async () => {
  const cases = [
    // [description, document, tab, group to open, expected sub-pages, ids shown, ids not shown]
    ['an Air layer starts on its air character', zunor((d) => { d.layers[0].engine = 2; }), 'Tone', null,
      ['Air character*', 'Pitch & ascent', 'Layer mix'], ['z1.airType'], ['z1.gain']],
    ['a Sub layer shows its sub fields', zunor((d) => { d.layers[0].engine = 3; }), 'Tone', 'Pitch & ascent',
      ['Pitch & ascent*', 'Layer mix'], ['z1.tune', 'z1.octave', 'z1.rise', 'z1.riseLink', 'z1.subFrequency', 'z1.subHarmonics'], ['z1.airType']],
    ['a Spectral layer has no sub fields', zunor(), 'Tone', 'Pitch & ascent',
      ['Pitch & ascent*', 'Layer mix'], ['z1.tune'], ['z1.subFrequency', 'z1.subHarmonics']],
    ['the layer mix holds the rest', zunor(), 'Tone', 'Layer mix', ['Pitch & ascent', 'Layer mix*'],
      ['z1.gain', 'z1.pan', 'z1.enabled', 'z1.mute', 'z1.solo'], ['z1.start', 'z1.left']],
    ['a Vedazar synth tone has its full character', ridezir(), 'Tone', 'Character', ['Glide', 'Character*', 'Mix & tuning'],
      ['s1.tone.harmonics', 's1.tone.harmonicTilt', 's1.tone.oddEven', 's1.tone.spread'], []],
    ['a Vedazar sample layer hides the harmonic fields', ridezir((d) => { d.layers[0].sourceMode = 1; }), 'Tone', 'Character',
      ['Glide', 'Character*', 'Mix & tuning'], ['s1.tone.spread', 's1.tone.motion', 's1.tone.motionPeriod'], ['s1.tone.harmonics', 's1.tone.harmonicTilt', 's1.tone.oddEven']],
    ['a granular layer shapes grains', zunor((d) => { d.layers[0].engine = 1; }), 'Texture', null, [],
      ['z1.grain', 'z1.grainLink', 'z1.density', 'z1.motion', 'z1.brightness'], ['z1.texture', 'z1.synth.blend']],
    ['a spectral layer shapes its texture, a Sub layer has no movement', zunor((d) => { d.layers[0].engine = 0; }), 'Texture', null, [],
      ['z1.texture', 'z1.motion'], ['z1.grain']],
    ['a Sub layer has no movement', zunor((d) => { d.layers[0].engine = 3; }), 'Texture', null, [], ['z1.brightness'], ['z1.motion', 'z1.texture', 'z1.grain']],
    ['a Synth layer shapes its oscillators', zunor((d) => { d.layers[0].engine = 5; }), 'Texture', 'Source shaping',
      ['Oscillators', 'Filter & texture', 'Movement', 'Source shaping*'], ['z1.motion', 'z1.brightness'], ['z1.synth.blend']],
    ['the modulators hold the LFOs', zunor(), 'Motion', null, ['Modulators*', 'Routes 1–4', 'Routes 5–8', 'Routes 9–12', 'Routes 13–16'],
      ['matrix.lfo1.hz', 'matrix.on', 'matrix.step3'], ['matrix.route1.on']],
    ['route 7 is on the page of routes 5 to 8', zunor(), 'Motion', 'Routes 5–8',
      ['Modulators', 'Routes 1–4', 'Routes 5–8*', 'Routes 9–12', 'Routes 13–16'], ['matrix.route7.depth', 'matrix.route5.on', 'matrix.route8.source'], ['matrix.route9.depth', 'matrix.lfo1.hz']],
    ['master tone', zunor(), 'Master', null, ['Tone*', 'Dynamics & output'], ['finish.body', 'finish.presence', 'finish.air'], ['finish.threshold', 'master']],
    ['master dynamics and output', zunor(), 'Master', 'Dynamics & output', ['Tone', 'Dynamics & output*'], ['master', 'finish.threshold', 'finish.on', 'finish.ceiling'], ['finish.body']],
    ['Vedazar master ids carry the workspace prefix', ridezir(), 'Master', 'Dynamics & output', ['Tone', 'Dynamics & output*'], ['s.master', 's.finish.ratio'], ['master', 'finish.ratio']],
    ['the hall bus with its send', zunor(), 'Space', 'Large hall', ['Close room', 'Large hall*', 'Echo'],
      ['z1.send2.amount', 'z1.send2.follow', 'spatial.hall.decay', 'spatial.on', 'spatial.hall.on'], ['z1.send1.amount', 'spatial.room.size']],
    ['the layer image of the stereo page', zunor(), 'Stereo', null, ['Layer image*', 'Master image'], ['z1.pan', 'z1.left', 'z1.widthLink', 'z1.width.amount'], ['stereo.on']],
    ['the master image of the stereo page', zunor(), 'Stereo', 'Master image', ['Layer image', 'Master image*'], ['stereo.on', 'stereo.sideGain'], ['z1.pan']],
    ['the pulse fields', zunor(), 'Pulse', null, [], ['z1.pulse.amount', 'z1.pulseWidth', 'z1.pulseShape', 'z1.pulseStartBeats'], ['layer1.patternOn', 'z1.gain']],
    ['the performance controls', zunor(), 'Perform', null, [], ['performance.on', 'performance.macro1', 'performance.macro6', 'performance.root', 'performance.wheel', 'performance.mode'],
      ['performance.group1.gain', 'performance.snapshot']]
  ];
  const editor = await editorWith(zunor(), 'Tone');
  try {
    for (const [description, doc, tab, group, groups, shown, hidden] of cases) {
      await showCase(editor, doc, tab);
      if (group) await clickGroup(editor, group);
      assert.deepEqual(await groupNames(editor), groups, description);
      const params = await pageParams(editor);
      for (const id of shown) assert.ok(params.includes(id), `${description}: ${id} shown`);
      for (const id of hidden) assert.ok(!params.includes(id), `${description}: ${id} not shown`);
      assert.deepEqual(sent(editor), [], `${description}: choosing pages sends nothing`);
    }
  } finally { await editor.close(); }
});

test('the effects page shows the chosen effect in its layout, labelled for the page', async () => {
  const editor = await editorWith(zunor(), 'Effects');
  try {
    const kinds = () => editor.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#editorContent input[type="range"]')]
      .map((input) => [input.dataset.param, input.dataset.controlKind])));
    assert.deepEqual(await kinds(), { 'z1.ember.amount': 'ember', 'z1.ember.curve': 'slider', 'z1.ember.left': 'slider', 'z1.ember.right': 'slider' });
    assert.equal(await labelOf(editor, 'z1.ember.amount'), 'Amount');
    assert.equal(await labelOf(editor, 'z1.ember.curve'), 'Follow Curve');

    await editor.page.click('.effect-choice[data-effect="Chorus"]');
    assert.deepEqual(await kinds(), { 'z1.chorus.amount': 'knob', 'z1.chorus.curve': 'slider', 'z1.chorus.left': 'slider', 'z1.chorus.right': 'slider',
      'z1.chorusRate': 'knob', 'z1.chorusDepthMs': 'knob' });
    assert.equal(await labelOf(editor, 'z1.chorusRate'), 'Chorus Rate');

    await editor.page.click('.effect-choice[data-effect="Reverb"]');
    const reverb = await pageParams(editor);
    for (const id of ['z1.space.amount', 'z1.size', 'z1.decay', 'z1.predelay', 'z1.damping', 'z1.lowcut', 'z1.diffusion', 'z1.reverbMotion', 'z1.early', 'z1.wetWidth', 'z1.dry'])
      assert.ok(reverb.includes(id), id);
    assert.equal(await labelOf(editor, 'z1.decay'), 'Decay');
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('.inspector-more [data-param][type="range"]')].map((e) => e.dataset.param)),
      ['z1.lowcut', 'z1.diffusion', 'z1.reverbMotion', 'z1.early', 'z1.wetWidth']);
    assert.equal(await editor.page.evaluate(() => document.querySelector('.inspector-more').open), false);

    await editor.page.click('.effect-choice[data-effect="Resonator"]');
    assert.equal((await kinds())['z1.resonator.depth'], 'slider');
    assert.equal(await labelOf(editor, 'z1.resonator.frequency'), 'Root');

    // The chosen effect is remembered across tabs.
    await clickTab(editor, 'Tone');
    await clickTab(editor, 'Effects');
    assert.equal(await editor.page.evaluate(() => document.querySelector('.effect-choice.selected').textContent), 'Resonator');
  } finally { await editor.close(); }
});

test('page labels and control kinds follow the page', async () => {
  const cases = [
    // [document, tab, group, id, label, kind of its range]
    [zunor(), 'Space', null, 'spatial.on', 'Shared Space', null],
    [zunor(), 'Space', null, 'spatial.room.on', 'Room', null],
    [zunor(), 'Space', null, 'z1.send1.amount', 'Send Amount', 'slider'],
    [zunor(), 'Space', null, 'z1.send1.depth', 'Send Curve Depth', 'knob'],
    [zunor(), 'Space', null, 'spatial.room.size', 'Size', 'knob'],
    [zunor(), 'Space', 'Echo', 'spatial.echo.feedback', 'Feedback', 'knob'],
    [zunor(), 'Master', null, 'finish.body', 'Body', 'knob'],
    [zunor(), 'Motion', null, 'matrix.lfo1.hz', 'LFO 1 Rate', 'knob'],
    [zunor(), 'Tone', 'Layer mix', 'z1.gain', 'Level', 'slider'],
    [zunor(), 'Tone', 'Layer mix', 'z1.pan', 'Pan', 'slider'],
    [zunor(), 'Tone', 'Pitch & ascent', 'z1.rise', 'Pitch Rise', 'knob'],
    [zunor((d) => { d.layers[0].engine = 5; }), 'Texture', null, 'z1.synth.blend', 'Osc B Mix', 'slider'],
    [zunor((d) => { d.layers[0].engine = 5; }), 'Texture', null, 'z1.synth.spread', 'Unison Spread', 'slider'],
    [zunor((d) => { d.layers[0].engine = 5; }), 'Texture', null, 'z1.synth.frequency', 'Root', 'knob'],
    [ridezir(), 'Tone', 'Character', 's1.tone.oddEven', 'Odd / even', 'knob'],
    [ridezir(), 'Tone', 'Character', 's1.tone.motionPeriod', 'Motion period', 'knob'],
    [ridezir(), 'Tone', 'Glide', 's1.tone.speed', 'Speed', 'knob'],
    [ridezir(), 'Space', null, 's.spatial.on', 'Shared Space', null],
    [ridezir(), 'Perform', null, 's.performance.macro2', 'Weight', 'knob']
  ];
  const current = await editorWith(zunor(), 'Tone');
  try {
    for (const [doc, tab, group, id, label, kind] of cases) {
      await showCase(current, doc, tab);
      if (group) await clickGroup(current, group);
      assert.equal(await labelOf(current, id), label, id);
      const shownKind = await current.page.evaluate((i) => {
        const range = document.querySelector(`#editorContent input[type="range"][data-param="${i}"]`);
        return range ? range.dataset.controlKind : null;
      }, id);
      assert.equal(shownKind, kind, `${id} kind`);
    }
  } finally { await current.close(); }
});

test('the heading follows the tab, the layer and the selection', async () => {
  const doc = zunor((d) => { d.workflow.selection = [0, 1, 2]; d.workflow.focusedLayer = 0; });
  const editor = await editorWith(doc, 'Tone');
  try {
    const heading = () => editor.page.evaluate(() => ({
      title: document.getElementById('editorTitle').textContent,
      picker: document.getElementById('editorLayerPicker').value,
      pickerHidden: document.querySelector('.editor-picker').hidden,
      scope: document.getElementById('editorScope').textContent,
      actionsHidden: ['duplicateLayer', 'removeLayer', 'lockLayer'].map((id) => document.getElementById(id).hidden),
      sourceHidden: document.getElementById('editorSource').hidden,
      tab: PortalNative.view.activeTab
    }));
    let shown = await heading();
    assert.equal(shown.title, '01 / Spectral');
    assert.equal(shown.picker, 'all');
    assert.equal(shown.scope, 'Editing 3 layers together · readouts show layer 1; each edit applies to the selection.');
    assert.deepEqual(shown.actionsHidden, [false, false, false]);

    await editor.page.selectOption('#editorLayerPicker', 'master');
    shown = await heading();
    assert.equal(shown.tab, 'Master');
    assert.equal(shown.title, 'Master finishing');
    assert.equal(shown.picker, 'master');
    assert.equal(shown.pickerHidden, false);
    assert.equal(shown.scope, 'Master finishing affects the complete mix.');
    assert.deepEqual(shown.actionsHidden, [true, true, true]);
    assert.equal(shown.sourceHidden, true);

    await editor.page.selectOption('#editorLayerPicker', '1');
    shown = await heading();
    assert.equal(shown.tab, 'Tone');
    assert.equal(shown.title, '02 / Granular');
    assert.equal(shown.picker, '1');
    assert.equal(shown.scope, '');
    assert.deepEqual(sent(editor), [{ command: 'layer.select', workspace: 0, layer: 1 }]);

    // "All layers" on the Master tab leaves it for Effects.
    await clickTab(editor, 'Master');
    editor.received.length = 0;
    await editor.page.selectOption('#editorLayerPicker', 'all');
    shown = await heading();
    assert.equal(shown.tab, 'Effects');
    assert.equal(shown.picker, 'all');
    assert.deepEqual(sent(editor), [{ command: 'layer.selectAll', workspace: 0 }]);

    const titles = [['Perform', 'Performance'], ['Motion', 'Modulation'], ['Vary', 'Variation'], ['Storage', 'Storage']];
    for (const [tab, title] of titles) {
      await clickTab(editor, tab);
      shown = await heading();
      assert.equal(shown.title, title);
      assert.equal(shown.pickerHidden, true, tab);
    }
    assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('.editor-tab')].map((b) => b.textContent)),
      ['Tone', 'Texture', 'Effects', 'Shared space', 'Pulse', 'Stereo', 'Master', 'Performance', 'Motion', 'Variation', 'Parameter index',
        'Scenes', 'Delivery', 'Takes', 'Library', 'Storage']);
  } finally { await editor.close(); }
});

test('the workflow selects send their commands for the edit targets', async () => {
  const twoSynths = zunor((d) => { d.layers[0].engine = 5; d.layers[2].engine = 5; d.workflow.selection = [0, 1, 2]; });
  let editor = await editorWith(twoSynths, 'Tone');
  try {
    await editor.page.selectOption('[data-inspector-select="engine"]', '3');
    await editor.page.click('.editor-tab[data-tab="Texture"]');
    assert.equal(await editor.page.textContent('.editor-tab[data-tab="Texture"]'), 'Synth');
    await editor.page.selectOption('[data-inspector-select="patch"]', '2');
    await editor.page.selectOption('[data-inspector-select="waveB"]', '4');
    await editor.page.selectOption('[data-inspector-select="voices"]', '7');
    await clickTab(editor, 'Effects');
    await editor.page.click('.effect-choice[data-effect="Reverb"]');
    await editor.page.selectOption('[data-inspector-select="reverbStyle"]', '6');
    await editor.settle();
    assert.deepEqual(sent(editor), [
      { command: 'layer.engine', workspace: 0, layers: [0, 1, 2], engine: 3 },
      { command: 'synth.patch', workspace: 0, layers: [0, 2], patch: 2 },
      { command: 'synth.style', workspace: 0, layers: [0, 1, 2], waveB: 4 },
      { command: 'synth.style', workspace: 0, layers: [0, 1, 2], voices: 7 },
      { command: 'layer.reverbStyle', workspace: 0, layers: [0, 1, 2], value: 6 }
    ]);
    // The patch choice returns to its prompt: the patch is an action.
    await clickTab(editor, 'Texture');
    assert.equal(await editor.page.inputValue('[data-inspector-select="patch"]'), '');
  } finally { await editor.close(); }

  editor = await editorWith(ridezir(), 'Tone');
  try {
    await editor.page.selectOption('[data-inspector-select="toneCharacter"]', '3');
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'source.choose', workspace: 1, layer: 0, id: 'tone:3' }]);
    assert.equal(await editor.page.inputValue('[data-inspector-select="toneCharacter"]'), '');
  } finally { await editor.close(); }

  // Without the layer's synth record the oscillator choices wait; a morph-owned
  // sound cannot change its engine.
  editor = await editorWith(zunor((d) => { d.layers[0].engine = 5; delete d.layers[0].synth; d.morphOwned = true; }), 'Texture');
  try {
    const selects = await editor.page.evaluate(() => ['waveA', 'waveB', 'voices'].map((k) => {
      const s = document.querySelector(`[data-inspector-select="${k}"]`);
      return [s.disabled, s.options[0].textContent];
    }));
    assert.deepEqual(selects, [[true, 'Awaiting native oscillator state'], [true, 'Awaiting native oscillator state'], [true, 'Awaiting native voice state']]);
    await clickTab(editor, 'Tone');
    assert.equal(await editor.page.evaluate(() => document.querySelector('[data-inspector-select="engine"]').disabled), true);
    assert.equal(await editor.page.evaluate(() => document.getElementById('editorSource').disabled), true);
  } finally { await editor.close(); }
});

test('the parameter index pages 36 plain controls and searching returns to the first page', async () => {
  const editor = await editorWith(zunor(), 'All parameters');
  try {
    const page = () => editor.page.evaluate(() => ({
      count: document.querySelectorAll('#editorContent .inspector-control').length,
      duration: !!document.querySelector('#editorContent [data-param="duration"]'),
      text: document.querySelector('.index-page').textContent,
      previous: document.querySelector('[data-index-step="-1"]').disabled,
      next: document.querySelector('[data-index-step="1"]').disabled,
      kinds: [...new Set([...document.querySelectorAll('#editorContent input[type="range"]')].map((i) => i.dataset.controlKind))],
      vedazar: [...document.querySelectorAll('#editorContent [data-param]')].some((e) => /^s(\.|\d)/.test(e.dataset.param))
    }));
    let shown = await page();
    assert.equal(shown.count, 36);
    assert.equal(shown.duration, true);
    assert.equal(shown.text, 'Page 1');
    assert.deepEqual([shown.previous, shown.next], [true, false]);
    assert.deepEqual(shown.kinds, ['slider']);
    assert.equal(shown.vedazar, false);

    await editor.page.click('[data-index-step="1"]');
    shown = await page();
    assert.equal(shown.text, 'Page 2');
    assert.equal(shown.previous, false);
    assert.equal(shown.duration, false);

    // Typing returns to the first page and keeps the caret at the end.
    await editor.page.click('.index-search');
    await editor.page.keyboard.type('z3.send');
    shown = await page();
    assert.equal(shown.text, 'Page 1');
    assert.equal(shown.count, 15);
    assert.equal(shown.next, true);
    const caret = await editor.page.evaluate(() => {
      const field = document.querySelector('.index-search');
      return [document.activeElement === field, field.selectionStart, field.value.length];
    });
    assert.deepEqual(caret, [true, 7, 7]);
    // Group names are searched too.
    await editor.page.fill('.index-search', 'stereo finishing');
    assert.equal((await page()).count, 9);
    assert.deepEqual(sent(editor), []);
  } finally { await editor.close(); }
});

test('the Pulse page names and locks the width by the pulse shape and pattern', async () => {
  const cases = [
    // [pulse shape, pattern on, label, enabled, number field label]
    [0, 0, 'Gate Width', false, 'Gate width value'],
    [2, 0, 'Gate Width', true, 'Gate width value'],
    [0, 1, 'Pulse Width', true, 'Pulse width value']
  ];
  const editor = await editorWith(zunor(), 'Pulse');
  try {
    for (const [shape, pattern, label, enabled, numberLabel] of cases) {
      await showCase(editor, zunor((d) => { d.parameters['z1.pulseShape'] = shape; d.parameters['layer1.patternOn'] = pattern; }), 'Pulse');
      const shown = await editor.page.evaluate(() => {
        const wrapper = document.querySelector('.inspector-control[data-field="pulseWidth"]');
        return { label: wrapper.querySelector('label').textContent, title: wrapper.title,
          disabled: [...wrapper.querySelectorAll('input[data-param]')].map((e) => e.disabled),
          number: wrapper.querySelector('input[type="number"]').getAttribute('aria-label') };
      });
      assert.equal(shown.label, label);
      assert.equal(shown.title, 'Width shapes Gate pulses and enabled pattern hit windows.');
      assert.deepEqual(shown.disabled, [!enabled, !enabled]);
      assert.equal(shown.number, numberLabel);
    }
  } finally { await editor.close(); }
});

test('a focused page is not rebuilt by states; leaving it lets the rebuild happen', async () => {
  const editor = await editorWith(zunor(), 'Tone');
  try {
    await clickGroup(editor, 'Pitch & ascent');
    await editor.page.evaluate(() => { window.__page = NativeInspector.page; });
    // An unchanged state refreshes values only.
    await editor.emit('zunorState', zunor());
    assert.equal(await editor.page.evaluate(() => NativeInspector.page === window.__page), true);

    await editor.page.focus('#editorContent input[type="number"][data-param="z1.tune"]');
    await editor.page.keyboard.type('4');
    // The engine changes natively while the field is being typed in.
    await editor.emit('zunorState', zunor((d) => { d.layers[0].engine = 3; }));
    const held = await editor.page.evaluate(() => [NativeInspector.page === window.__page,
      document.activeElement && document.activeElement.dataset.param, NativeInspector.pendingBuild]);
    assert.deepEqual(held, [true, 'z1.tune', true]);

    await editor.page.focus('.editor-tab[data-tab="Tone"]');
    await editor.page.clock.runFor(10);
    const rebuilt = await editor.page.evaluate(() => [NativeInspector.page === window.__page,
      !!document.querySelector('#editorContent [data-param="z1.subFrequency"]')]);
    assert.deepEqual(rebuilt, [false, true]);
  } finally { await editor.close(); }
});

test('feature panels get one host per page build and the page context', async () => {
  const editor = await openEditor();
  try {
    await editor.waitForCommand((c) => c.command === 'refresh');
    await editor.page.evaluate(() => {
      window.__panelCalls = [];
      for (const tab of ['Perform', 'Scenes']) {
        NativeEditorPanels.set(tab, { render(host, context) {
          window.__panelCalls.push({ tab: context.tab, workspace: context.workspace, layerIndex: context.layerIndex, layer: context.layer && context.layer.name,
            selection: context.selection.layers, hasState: context.state === PortalNative.state, hostTab: host.dataset.featureTab, host });
          if (!host.firstChild) host.append(Object.assign(document.createElement('p'), { textContent: `${tab} panel` }));
        } });
      }
    });
    await editor.emit('zunorState', zunor());
    await editor.page.evaluate(() => NativeInspector.open('Perform'));
    await editor.emit('zunorState', zunor());
    const calls = await editor.page.evaluate(() => window.__panelCalls.map((call) => ({ ...call, host: call.host === window.__panelCalls[0].host })));
    assert.ok(calls.length >= 2);
    for (const call of calls) {
      assert.deepEqual(call, { tab: 'Perform', workspace: 0, layerIndex: 0, layer: 'Spectral', selection: [0], hasState: true, hostTab: 'Perform', host: true });
    }
    // The host sits above the page's parameter controls.
    const order = await editor.page.evaluate(() => {
      const column = document.querySelector('.inspector-controls');
      return [column.firstElementChild.className, !!column.querySelector('[data-param="performance.macro1"]')];
    });
    assert.deepEqual(order, ['feature-panel', true]);

    // A page without parameters is the panel alone; without a provider it says so.
    await clickTab(editor, 'Scenes');
    assert.equal(await editor.page.evaluate(() => [...document.querySelectorAll('.inspector-controls > *')].map((e) => e.className).join()), 'feature-panel');
    await editor.page.evaluate(() => NativeEditorPanels.delete('Takes'));
    await clickTab(editor, 'Takes');
    assert.equal(await editor.page.textContent('.inspector-empty'),
      'This workflow is awaiting its native command binding. It does not change sound in this integration slice.');
  } finally { await editor.close(); }
});

test('the source, sample and effect curve buttons open their views', async () => {
  const editor = await editorWith(zunor((d) => { d.layers[1].source = 'Glass'; }), 'Tone');
  try {
    await editor.page.evaluate(() => {
      window.__opened = [];
      window.showSources = (options) => window.__opened.push(['sources', options]);
      window.NativeSampleEditor = { open: (layer) => window.__opened.push(['sample', layer]) };
      window.NativeGraph = { showLane: (owner, lane, mode) => window.__opened.push(['lane', owner, lane, mode]) };
    });
    await editor.page.selectOption('#editorLayerPicker', '1');
    assert.equal(await editor.page.textContent('#editorSource'), 'Glass ▾');
    await editor.page.click('#editorSource');
    assert.equal(await editor.page.isVisible('#editorSample'), true);
    await editor.page.click('#editorSample');
    await clickTab(editor, 'Effects');
    await editor.page.click('.effect-choice[data-effect="Distortion"]');
    await editor.page.click('[data-inspector-action="curve"]');
    assert.deepEqual(await editor.page.evaluate(() => window.__opened),
      [['sources', { target: 'layer', layer: 1 }], ['sample', 1], ['lane', 1, 'Drive', 'Evolution']]);

    // The preview button toggles playback and follows the telemetry.
    editor.received.length = 0;
    await editor.page.click('#editorAudition');
    await editor.emit('zunorTelemetry', { playing: true, elapsed: 1 });
    assert.equal(await editor.page.textContent('#editorAudition'), 'Stop preview');
    await editor.page.click('#editorAudition');
    await editor.settle();
    assert.deepEqual(sent(editor), [{ command: 'play', workspace: 0 }, { command: 'stop', workspace: 0 }]);

    // An Air layer is not a sample layer.
    await editor.page.selectOption('#editorLayerPicker', '2');
    assert.equal(await editor.page.isVisible('#editorSample'), false);
    // Without the graph module the page shows the lane itself.
    await editor.page.evaluate(() => { delete window.NativeGraph; });
    await editor.page.click('.effect-choice[data-effect="Resonator"]');
    await editor.page.click('[data-inspector-action="curve"]');
    assert.deepEqual(await editor.page.evaluate(() => [PortalNative.view.editing, PortalNative.view.curveOwner, PortalNative.view.curveLane, PortalNative.view.timelineMode]),
      [false, 2, 'Resonance', 'Evolution']);
  } finally { await editor.close(); }
});

test('screenshots of every editor tab', async () => {
  const layouts = [
    ['synth', zunor((d) => { d.layers[0].engine = 5; d.layers[0].name = 'Synth'; })],
    ['vedazar', ridezir()]
  ];
  for (const [name, doc] of layouts) {
    const editor = await editorWith(doc, 'Tone');
    try {
      await editor.page.evaluate(() => SectionArt.setPreviewTime(2));
      for (const tab of await editor.page.evaluate(() => NativeInspector.tabs)) {
        await clickTab(editor, tab);
        await editor.page.clock.runFor(100);
        await shootEditor(editor, `inspector-${name}-${tab.replace(/ /g, '-').toLowerCase()}`);
      }
    } finally { await editor.close(); }
  }
});
