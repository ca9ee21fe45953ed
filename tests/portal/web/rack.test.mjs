// The home surface: the layer rack, the Character dials, the transport, the
// comparison and glide buttons, and the switch into the layer editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWithState, readDocument } from './harness.mjs';

const ENGINES = ['Spectral', 'Granular', 'Air', 'Sub', 'Sampler', 'Synth'];

// A state of the given workspace with `count` layers; `patch` edits the copy.
function stateWith({ workspace = 'zunor', count, patch } = {}) {
  const doc = readDocument(workspace === 'zunor' ? 'state-zunor.json' : 'state-ridezir.json');
  if (count !== undefined) {
    const model = doc.layers[0];
    doc.layers = Array.from({ length: count }, (_, i) => ({
      ...model, id: i + 1, nativeIndex: i, colorIndex: i, name: ENGINES[i % ENGINES.length], engine: i % ENGINES.length,
      source: i % 2 ? 'Original air' : 'Alloy / bowed alloy ensemble', gain: -3 - i
    }));
    for (let i = 0; i < count; ++i) doc.parameters[`${workspace === 'zunor' ? 'z' : 's'}${i + 1}.gain`] = -3 - 2 * i;
  }
  if (patch) patch(doc);
  return doc;
}

const connectedEditor = (doc = stateWith(), options = {}) => openWithState(doc, options);

const sent = (editor, name) => editor.commands().filter((c) => c.command === name);
const controlStates = (page, ids) => page.evaluate((list) => list.map((id) => {
  const element = document.getElementById(id);
  return [id, element.disabled, element.title];
}), ids);
// Native values are single-precision floats.
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-5, `${what}: ${actual} is not ${expected}`);

test('the rack enables adding, duplicating and removing by the layer count and locks them while a scene morph owns the sound', async () => {
  const cases = [
    { count: 8, disabled: ['addLayer', 'duplicateLayer'], enabled: ['removeLayer', 'lockLayer', 'sourcesButton', 'importButton'], removeCards: true },
    { count: 1, disabled: ['removeLayer'], enabled: ['addLayer', 'duplicateLayer', 'lockLayer'], removeCards: false },
    { count: 3, disabled: [], enabled: ['addLayer', 'duplicateLayer', 'removeLayer', 'lockLayer'], removeCards: true }
  ];
  const editor = await connectedEditor();
  try {
    for (const { count, disabled, enabled, removeCards } of cases) {
      await editor.emit('zunorState', stateWith({ count }));
      const states = Object.fromEntries((await controlStates(editor.page, [...disabled, ...enabled])).map(([id, off]) => [id, off]));
      for (const id of disabled) assert.equal(states[id], true, `${id} with ${count} layers`);
      for (const id of enabled) assert.equal(states[id], false, `${id} with ${count} layers`);
      const removes = await editor.page.$$eval('#layerRack .layer-remove', (list) => list.map((b) => b.disabled));
      assert.equal(removes.length, count);
      assert.ok(removes.every((off) => off === !removeCards), `× with ${count} layers`);
      assert.equal(await editor.page.textContent('#layerCount'), String(count).padStart(2, '0'));
      assert.equal(await editor.page.evaluate(() => document.getElementById('instrument').classList.contains('compact-rack')), count > 4);
    }
    await editor.screenshot('rack-eight-layers-before-morph');

    await editor.emit('zunorState', stateWith({ count: 3, patch: (doc) => { doc.morphOwned = true; } }));
    const morph = 'Scene morph owns this sound. Recall a scene before editing.';
    for (const [id, off, title] of await controlStates(editor.page, ['sourcesButton', 'importButton', 'fieldLoad', 'addLayer', 'duplicateLayer', 'removeLayer', 'lockLayer'])) {
      assert.deepEqual([id, off, title], [id, true, morph]);
    }
    const cardSources = await editor.page.$$eval('#layerRack .layer-source', (list) => list.map((b) => [b.disabled, b.title]));
    assert.deepEqual(cardSources[0], [true, morph]);

    // A state without layers says so.
    await editor.emit('zunorState', stateWith({ count: 0 }));
    assert.equal(await editor.page.textContent('#layerRack'), 'Waiting for native layers…');
  } finally { await editor.close(); }
});

test('a rack of eight layers shows each card with its number, name, source, level and pan', async () => {
  const editor = await connectedEditor(stateWith({ count: 8, patch: (d) => { d.parameters['z3.pan'] = -0.6; d.parameters['z5.pan'] = 0.35; d.parameters['z2.mute'] = 1; } }),
    { viewport: { width: 1200, height: 1240 } });
  try {
    const cards = await editor.page.$$eval('#layerRack .layer-card', (list) => list.map((card) => [
      card.querySelector('.layer-number').textContent, card.querySelector('.layer-name').textContent,
      card.querySelector('.layer-select').getAttribute('aria-label'), card.querySelector('.layer-level output').textContent,
      card.querySelector('.layer-pan output').textContent]));
    assert.equal(cards.length, 8);
    assert.deepEqual(cards[0], ['01', 'Spectral', 'Edit layer 1, Spectral', '-3.0 dB', 'Centre']);
    assert.deepEqual(cards[7], ['08', 'Granular', 'Edit layer 8, Granular', '-17.0 dB', 'Centre']);
    await editor.page.clock.runFor(100);
    await editor.screenshot('rack-eight-layers');
  } finally { await editor.close(); }
});

test('a card without level metadata says so and has no pan row', async () => {
  const doc = stateWith({ patch: (d) => { d.nativeParamMetadata = d.nativeParamMetadata.filter((m) => !['z2.gain', 'z2.pan'].includes(m.id)); } });
  const editor = await connectedEditor(doc);
  try {
    const second = await editor.page.$eval('#layerRack .layer-card:nth-child(2)', (card) => [card.querySelector('.layer-level').textContent, !!card.querySelector('.layer-pan')]);
    assert.deepEqual(second, ['Level binding unavailable', false]);
  } finally { await editor.close(); }
});

test('clicking a card selects its layer: Alt extends without opening the editor, a plain click opens and focuses it', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await page.click('#layerRack .layer-card:nth-child(3) .layer-select', { modifiers: ['Alt'] });
    await editor.settle();
    assert.deepEqual(sent(editor, 'layer.select'), [{ command: 'layer.select', workspace: 0, layer: 2, extend: true }]);
    assert.equal(await page.evaluate(() => PortalNative.view.editing), false);
    assert.equal(await page.$eval('#layerEditor', (e) => e.hidden), true);

    editor.received.length = 0;
    await page.click('#layerRack .layer-card:nth-child(2) .layer-select');
    await editor.settle();
    assert.deepEqual(sent(editor, 'layer.select'), [{ command: 'layer.select', workspace: 0, layer: 1 }]);
    assert.deepEqual(await page.evaluate(() => [PortalNative.view.editing, PortalNative.view.selectedNativeLayer, document.activeElement.id,
      document.body.dataset.view, document.getElementById('layerEditor').hidden,
      document.querySelector('.work-area').classList.contains('editing'), document.getElementById('instrument').classList.contains('detail-page'),
      document.getElementById('viewEdit').getAttribute('aria-pressed')]),
    [true, 1, 'layerEditor', 'editor', false, true, true, 'true']);

    // "Back to sound field" closes it again; the view switch opens it.
    await page.click('#backToField');
    assert.deepEqual(await page.evaluate(() => [PortalNative.view.editing, document.body.dataset.view, document.getElementById('layerEditor').hidden]),
      [false, 'field', true]);
    await page.click('#viewEdit');
    assert.equal(await page.evaluate(() => PortalNative.view.editing), true);
    await page.click('#viewField');
    assert.equal(await page.evaluate(() => PortalNative.view.editing), false);

    // Without the capability the page's own selection becomes that layer alone.
    await editor.emit('zunorState', stateWith({ patch: (d) => { d.workflow.capabilities = d.workflow.capabilities.filter((n) => n !== 'layer.select'); } }));
    editor.received.length = 0;
    await page.click('#layerRack .layer-card:nth-child(3) .layer-select', { modifiers: ['Alt'] });
    await editor.settle();
    assert.deepEqual(sent(editor, 'layer.select'), []);
    assert.deepEqual(await page.evaluate(() => NativeWorkflows.selection), { layers: [2], focused: 2 });
  } finally { await editor.close(); }
});

test('mute and solo are one-shot edits of the layer and the rack reads pans as Centre, L or R', async () => {
  const doc = stateWith({ count: 4, patch: (d) => {
    d.parameters['z2.mute'] = 1;
    Object.assign(d.parameters, { 'z1.pan': -0.004, 'z2.pan': -0.37, 'z3.pan': 0.5, 'z4.pan': 0.006 });
  } });
  const editor = await connectedEditor(doc);
  try {
    const page = editor.page;
    assert.deepEqual(await page.$$eval('#layerRack .layer-pan output', (list) => list.map((o) => o.textContent)), ['Centre', 'L 37', 'R 50', 'R 1']);
    assert.equal(await page.$eval('#layerRack .layer-card:nth-child(2) .layer-pan', (row) => row.style.getPropertyValue('--pan-from')), '31.5%');
    assert.equal(await page.$eval('#layerRack .layer-card:nth-child(2) .layer-mute', (b) => b.getAttribute('aria-pressed')), 'true');

    await page.click('#layerRack .layer-card:nth-child(2) .layer-mute');
    await page.click('#layerRack .layer-card:nth-child(1) .layer-solo');
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter').map((c) => [c.id, c.phase, c.value]), [
      ['z2.mute', 'begin', 1], ['z2.mute', 'change', 0], ['z2.mute', 'end', 0],
      ['z1.solo', 'begin', 0], ['z1.solo', 'change', 1], ['z1.solo', 'end', 1]]);

    // The level of a selected layer stays its own even with several layers selected.
    await editor.emit('zunorCommandResult', { command: 'layer.selectAll', ok: true, data: { selection: [0, 1, 2, 3], focusedLayer: 0 } });
    editor.received.length = 0;
    await page.$eval('#layerRack .layer-card:nth-child(1) .layer-level input', (input) => {
      input.dispatchEvent(new PointerEvent('pointerdown'));
      input.value = '-6';
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new PointerEvent('pointerup'));
    });
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter').map((c) => [c.id, c.phase]), [['z1.gain', 'begin'], ['z1.gain', 'change'], ['z1.gain', 'end']]);
    assert.equal(await page.$$eval('#layerRack .layer-card.multi-selected', (list) => list.length), 4);
  } finally { await editor.close(); }
});

test('the rack and editor buttons send their layer commands', async () => {
  const editor = await connectedEditor(stateWith({ patch: (d) => { d.layers[1].locked = true; } }));
  try {
    const page = editor.page;
    await page.click('#layerRack .layer-card:nth-child(2) .layer-select');
    assert.equal(await page.textContent('#lockLayer'), 'Unlock');
    editor.received.length = 0;
    for (const id of ['duplicateLayer', 'lockLayer', 'removeLayer']) await page.click(`#${id}`);
    await page.click('#backToField');
    await page.click('#selectAllLayers');
    await page.click('#layerRack .layer-card:nth-child(3) .layer-remove');
    await editor.settle();
    assert.deepEqual(editor.commands().filter((c) => c.command.startsWith('layer.')), [
      { command: 'layer.duplicate', workspace: 0, layer: 1 },
      { command: 'layer.lock', workspace: 0, layer: 1, value: false },
      { command: 'layer.remove', workspace: 0, layer: 1 },
      { command: 'layer.selectAll', workspace: 0 },
      { command: 'layer.remove', workspace: 0, layer: 2 }]);

  } finally { await editor.close(); }
});

async function dialBox(page, key) {
  return page.$eval(`#macros [data-macro="${key}"] .macro-dial`, (dial) => { const r = dial.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
}
const dialValue = (page, key) => page.$eval(`#macros [data-macro="${key}"] .macro-dial`, (dial) => Number(dial.getAttribute('aria-valuenow')));

test('a Shift-drag of 65 pixels up moves Texture by ten percent in one character gesture', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const start = await dialValue(page, 'texture');
    const { x, y } = await dialBox(page, 'texture');
    await page.keyboard.down('Shift');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 30, { steps: 3 });
    await page.mouse.move(x, y - 65, { steps: 3 });

    // A state during the drag does not move the dial.
    await editor.emit('zunorState', stateWith({ patch: (d) => { d.parameters.texture = 0.2; } }));
    near(await dialValue(page, 'texture'), start + 10, 'the dragged dial');

    await page.mouse.up();
    await page.keyboard.up('Shift');
    await editor.settle();
    const gesture = sent(editor, 'character');
    assert.ok(gesture.every((c) => c.key === 'texture' && Object.keys(c).join() === 'command,key,value,phase'));
    assert.equal(gesture[0].phase, 'begin');
    near(gesture[0].value, start / 100, 'begin');
    assert.ok(gesture.slice(1, -1).length >= 2 && gesture.slice(1, -1).every((c) => c.phase === 'change'));
    assert.equal(gesture.at(-1).phase, 'end');
    near(gesture.at(-1).value, start / 100 + 0.1, 'end');

    // Released, the dial follows the native value again.
    await editor.emit('zunorState', stateWith({ patch: (d) => { d.parameters.texture = 0.2; } }));
    near(await dialValue(page, 'texture'), 20, 'after the gesture');
    await page.clock.runFor(100); // a frame of the painting loop
    await editor.screenshot('character-dials');
  } finally { await editor.close(); }
});

test('dial keys, double-click and the number box each make one gesture', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const cases = [['ArrowUp', 12.1], ['ArrowRight', 12.1], ['ArrowDown', 11.9], ['ArrowLeft', 11.9], ['Home', 0], ['End', 36]];
    for (const [key, expected] of cases) {
      editor.received.length = 0;
      await page.focus('#macros [data-macro="pitch"] .macro-dial');
      await page.keyboard.press(key);
      await editor.settle();
      const gesture = sent(editor, 'character');
      assert.deepEqual(gesture.map((c) => [c.key, c.phase]), [['pitch', 'begin'], ['pitch', 'change'], ['pitch', 'end']], key);
      near(gesture[0].value, 12, `${key} begins at the native value`);
      near(gesture[1].value, expected, key);
      near(gesture[2].value, expected, key);
    }

    // Double-click resets to the metadata default: Space 25 % of 0..1.
    await editor.emit('zunorState', stateWith({ patch: (d) => { d.parameters.space = 0.8; } }));
    editor.received.length = 0;
    await page.dblclick('#macros [data-macro="space"] .macro-dial');
    await editor.settle();
    const reset = sent(editor, 'character').filter((c) => c.phase === 'change');
    assert.equal(reset.length, 1);
    near(reset[0].value, 0.25, 'reset');

    // The number box: focus begins, typing changes (clamped), blur ends.
    editor.received.length = 0;
    await page.focus('#macros [data-macro="motion"] .macro-number');
    await page.fill('#macros [data-macro="motion"] .macro-number', '140');
    await page.keyboard.press('Enter');
    await editor.settle();
    const typed = sent(editor, 'character');
    assert.deepEqual(typed.slice(1).map((c) => [c.key, c.phase, c.value]), [['motion', 'change', 1], ['motion', 'end', 1]]);
    assert.deepEqual([typed[0].key, typed[0].phase], ['motion', 'begin']);
    near(typed[0].value, 0.45, 'motion begins at its native value');
  } finally { await editor.close(); }
});

test('a refused dial edit shows the native message and the dial returns to the native value', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    const { x, y } = await dialBox(page, 'motion');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 40, { steps: 2 });
    await editor.emit('zunorCommandResult', { command: 'character', ok: false, message: 'Recall a scene before editing its character' });
    assert.equal(await page.textContent('#notice'), 'Recall a scene before editing its character');
    near(await dialValue(page, 'motion'), 45, 'after the refusal');
    editor.received.length = 0;
    await page.mouse.move(x, y - 80, { steps: 2 });
    await page.mouse.up();
    await editor.settle();
    assert.deepEqual(sent(editor, 'character'), []);

    // Morph-owned: the dials are disabled and show the state's macros.
    await editor.emit('zunorState', stateWith({ patch: (d) => { d.morphOwned = true; d.macros.space = 77; } }));
    assert.deepEqual(await page.$eval('#macros [data-macro="space"]', (card) => [card.querySelector('.macro-dial').disabled,
      card.querySelector('.macro-number').disabled, card.querySelector('.macro-dial').getAttribute('aria-valuetext')]), [true, true, '77.0%']);
  } finally { await editor.close(); }
});

test('dials wait for the character command, and leaving the page cancels an open dial gesture', async () => {
  const editor = await connectedEditor(stateWith({ patch: (d) => { d.capabilities = d.capabilities.filter((n) => n !== 'character'); } }));
  try {
    const page = editor.page;
    assert.deepEqual(await page.$eval('#macros [data-macro="motion"] .macro-dial', (d) => [d.disabled, d.title, d.dataset.nativeBinding]),
      [true, 'Native binding pending: character', 'pending']);
    await editor.emit('zunorState', stateWith());
    assert.deepEqual(await page.$eval('#macros [data-macro="motion"] .macro-dial', (d) => [d.disabled, d.title]),
      [false, 'Drag vertically. Shift for fine control. Arrow keys adjust.']);
    const { x, y } = await dialBox(page, 'motion');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 18, { steps: 2 });
    await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await editor.settle();
    const last = sent(editor, 'character').at(-1);
    assert.deepEqual([last.key, last.phase], ['motion', 'cancel']);
  } finally { await editor.close(); }
});

test('the sound field drives a macro through the same character gesture, in percent', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => { beginZunorVisualMacro('texture'); changeZunorVisualMacro('texture', 72.5); });
    assert.equal(await editor.page.evaluate(() => getZunorVisualState().parameters.texture), 0.725);
    await editor.page.evaluate(() => endZunorVisualMacro('texture'));
    await editor.settle();
    assert.deepEqual(sent(editor, 'character').map((c) => [c.phase, Number(c.value.toFixed(6))]), [['begin', 0.6], ['change', 0.725], ['end', 0.725]]);
  } finally { await editor.close(); }
});

test('in Ridezir Ade the first dial is Tune: pitch in -24..24, reset to 0, and Transport triggers with 3', async () => {
  const editor = await connectedEditor(stateWith({ workspace: 'ridezir', patch: (d) => { d.groupTune = 5; } }));
  try {
    const page = editor.page;
    assert.deepEqual(await page.$eval('#macros [data-macro="pitch"] .macro-dial', (dial) => [dial.getAttribute('aria-label'), dial.dataset.param,
      dial.hasAttribute('data-no-learn'), dial.getAttribute('aria-valuetext')]), ['Tune', 's.pitch', true, '5.0 st']);
    const { x, y } = await dialBox(page, 'pitch');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 400, { steps: 4 });
    await page.mouse.up();
    await page.dblclick('#macros [data-macro="pitch"] .macro-dial');
    await editor.settle();
    const gesture = sent(editor, 'character');
    assert.ok(gesture.every((c) => c.key === 'pitch' && c.value >= -24 && c.value <= 24));
    assert.equal(gesture.find((c) => c.phase === 'end').value, 24);
    assert.deepEqual(gesture.slice(-3).map((c) => [c.phase, c.value]).slice(1), [['change', 0], ['end', 0]]);

    // The Texture dial of Ridezir Ade edits its own "s." parameter's scale.
    assert.equal(await dialValue(page, 'texture'), 60.00000238418579);

    editor.received.length = 0;
    await page.selectOption('#triggerChoice', '1');
    await editor.settle();
    assert.deepEqual(sent(editor, 'trigger'), [{ command: 'trigger', value: 3 }]);
    await editor.emit('zunorState', stateWith({ workspace: 'ridezir', patch: (d) => { d.triggerMode = 3; } }));
    assert.equal(await page.$eval('#triggerChoice', (s) => s.value), '1');
  } finally { await editor.close(); }
});

test('the trigger choice offers MIDI notes or the transport and waits for its capability', async () => {
  const editor = await connectedEditor(stateWith({ patch: (d) => { d.capabilities = d.capabilities.filter((n) => n !== 'trigger'); } }));
  try {
    const page = editor.page;
    assert.deepEqual(await page.$eval('#triggerChoice', (s) => [[...s.options].map((o) => o.textContent), s.disabled, s.title, s.dataset.nativeBinding]),
      [['MIDI Notes', 'Transport'], true, 'Native trigger binding pending', 'pending']);
    await editor.emit('zunorState', stateWith());
    assert.deepEqual(await page.$eval('#triggerChoice', (s) => [s.disabled, s.title]), [false, 'Choose MIDI notes or the DAW transport']);
    await page.selectOption('#triggerChoice', '1');
    await editor.settle();
    assert.deepEqual(sent(editor, 'trigger'), [{ command: 'trigger', value: 1 }]);
  } finally { await editor.close(); }
});

test('Space and the play button toggle playback of the current workspace', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    await editor.emit('zunorTelemetry', { ...readDocument('telemetry.json'), playing: true });
    assert.equal(await page.$eval('#playButton', (b) => b.getAttribute('aria-label')), 'Stop native audition');
    await page.keyboard.press('Space');
    await editor.emit('zunorTelemetry', { ...readDocument('telemetry.json'), playing: false });
    await page.click('#playButton');
    await editor.settle();
    assert.deepEqual(editor.commands().filter((c) => ['play', 'stop'].includes(c.command)),
      [{ command: 'play', workspace: 0 }, { command: 'stop', workspace: 0 }, { command: 'play', workspace: 0 }]);
    assert.equal(await page.$eval('#playButton', (b) => b.getAttribute('aria-label')), 'Play native audition');

    // The field's stop button and the idle switch.
    editor.received.length = 0;
    await page.click('#fieldStop');
    await page.click('#fieldIdle');
    await editor.settle();
    assert.deepEqual(sent(editor, 'stop'), [{ command: 'stop', workspace: 0 }]);
    assert.deepEqual(await page.$eval('#fieldIdle', (b) => [b.textContent, b.getAttribute('aria-pressed')]), ['Idle off', 'false']);
    assert.equal(await page.$eval('#fieldStop', (b) => [b.textContent, b.getAttribute('aria-label')].join('|')), 'Stop audition|Stop editor and source audition');
  } finally { await editor.close(); }
});

test('A and B wait for a stored sound, the active slot shows, and Match sends the opposite', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    assert.deepEqual((await controlStates(page, ['recallA', 'recallB', 'storeA'])).map(([id, off]) => [id, off]),
      [['recallA', true], ['recallB', true], ['storeA', false]]);
    await editor.emit('zunorState', stateWith({ patch: (d) => Object.assign(d.workflow, { hasA: true, activeComparison: 0, comparisonMatched: true }) }));
    assert.deepEqual(await page.evaluate(() => ['recallA', 'recallB', 'matchButton'].map((id) => {
      const b = document.getElementById(id);
      return [id, b.disabled, b.classList.contains('selected')];
    })), [['recallA', false, true], ['recallB', true, false], ['matchButton', false, true]]);
    assert.equal(await page.$eval('#matchButton', (b) => b.title), 'Native level matching');

    for (const id of ['storeB', 'recallA', 'matchButton']) await page.click(`#${id}`);
    await editor.settle();
    assert.deepEqual(editor.commands().filter((c) => c.command.startsWith('compare.')), [
      { command: 'compare.store', workspace: 0, slot: 1 },
      { command: 'compare.recall', workspace: 0, slot: 0 },
      { command: 'compare.match', workspace: 0, value: false }]);
  } finally { await editor.close(); }
});

test('Rise and Fall set every Vedazar layer\'s direction and are hidden in the Zunor workspace', async () => {
  const editor = await connectedEditor();
  try {
    const page = editor.page;
    assert.equal(await page.$eval('#glideGroup', (g) => g.hidden), true);
    await editor.emit('zunorState', stateWith({ workspace: 'ridezir', count: 3, patch: (d) => {
      d.nativeParamMetadata = d.nativeParamMetadata.filter((m) => m.id !== 's3.tone.direction');
      d.layers.forEach((l) => { l.toneDirection = 1; });
    } }));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('glideGroup').hidden, document.getElementById('glideRise').title,
      document.getElementById('glideRise').classList.contains('selected'), document.getElementById('glideFall').classList.contains('selected')]),
    [false, 'Set native voices to rise', true, false]);
    editor.received.length = 0;
    await page.click('#glideRise');
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter').map((c) => [c.id, c.phase, c.value]), [
      ['s1.tone.direction', 'begin', 1], ['s1.tone.direction', 'change', 1], ['s1.tone.direction', 'end', 1],
      ['s2.tone.direction', 'begin', 1], ['s2.tone.direction', 'change', 1], ['s2.tone.direction', 'end', 1]]);

    await editor.emit('zunorState', stateWith({ workspace: 'ridezir', count: 2, patch: (d) => { d.morphOwned = true; } }));
    assert.deepEqual(await page.$eval('#glideFall', (b) => [b.disabled, b.title]), [true, 'Recall a scene before changing its direction']);
    assert.equal(await page.textContent('#importButton'), 'Use your sample');
  } finally { await editor.close(); }
});
