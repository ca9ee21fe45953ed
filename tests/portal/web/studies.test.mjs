// The response studies beside the editor pages: their captions per kind, the
// models they take from the native values, the bypassed look, the canvas as a
// two-axis control through parameter gestures, and standing still with
// reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openEditor, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));
const zunor = (patch = () => {}) => { const doc = copy(readDocument('state-zunor.json')); patch(doc); return doc; };
const ridezir = (patch = () => {}) => { const doc = copy(readDocument('state-ridezir.json')); patch(doc); return doc; };

async function editorWith(doc, tab) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.settle();
  await editor.page.evaluate((t) => { SectionArt.setPreviewTime(1.25); NativeInspector.open(t); }, tab);
  editor.received.length = 0;
  return editor;
}

async function show(editor, doc, tab, effect, group) {
  if (doc) await editor.emit('zunorState', doc);
  await editor.page.evaluate((t) => NativeInspector.open(t), tab);
  if (effect) await editor.page.click(`.effect-choice[data-effect="${effect}"]`);
  if (group) await editor.page.click(`.group-choice[data-group="${group}"]`);
  await editor.page.clock.runFor(100);
  editor.received.length = 0;
}

const study = (editor) => editor.page.evaluate(() => ({
  title: document.querySelector('.response-study .study-title').textContent,
  description: document.querySelector('.response-study .study-description').textContent,
  axes: document.querySelector('.response-study .study-axes').textContent,
  label: document.querySelector('.response-study canvas').getAttribute('aria-label'),
  kinds: SectionArt.inspect().map((entry) => entry.kind)
}));

const parameterSends = (editor, id) => editor.commands().filter((c) => c.command === 'parameter' && c.id === id);

// Non-zero amounts so that no study is drawn bypassed.
function lively(doc) {
  const p = doc.parameters;
  for (const field of ['ember', 'drive', 'chorus', 'phaser', 'delay', 'pulse', 'resonator']) p[`z1.${field}.amount`] = 0.6;
  Object.assign(p, { 'z1.ember.curve': 0.4, 'z1.delayRegen': 0.3, 'z1.send2.amount': 0.7, 'z1.send1.amount': 0.5, 'spatial.on': 1, 'finish.on': 1,
    'finish.threshold': -18, 'finish.ratio': 4, 'finish.mix': 0.5, 'finish.body': 3, 'finish.presence': -2, 'matrix.on': 1, 'matrix.route1.on': 1,
    'matrix.route1.depth': 0.6, 'matrix.route2.on': 1, 'matrix.route2.depth': -0.4, 'performance.macro1': 0.7, 'performance.macro3': 0.4, 'z1.pulseShape': 2 });
  return doc;
}

test('each study kind has its title and caption and names its drag pair', async () => {
  const cases = [
    // [document, tab, effect, group, kind, title, description, axes]
    [zunor(), 'Tone', null, null, 'Tone', 'Harmonic profile', 'Harmonic spacing follows pitch and octave. The lower line traces pitch rise.', '↔ pitch   ↕ pitch rise'],
    [zunor(), 'Texture', null, null, 'Texture', 'Grain scheduler', 'Event length follows grain size; density adds events. Brightness and atmosphere shape each grain.', '↔ grain size   ↕ density'],
    [zunor((d) => { d.layers[0].engine = 5; }), 'Texture', null, 'Filter & texture', 'Synth', 'Oscillator weave', 'Oscillator balance and tuning shape the weave.', '↔ filter ceiling   ↕ resonance'],
    [null, 'Texture', null, 'Movement', 'Synth', 'Oscillator weave', 'Oscillator balance and tuning shape the weave.', '↔ voice drift   ↕ vibrato'],
    [zunor(), 'Effects', 'Ember', null, 'Ember', 'Harmonic lift', 'A rising waveform gains density, saturation and harmonic weight.', '↔ amount   ↕ follow curve'],
    [null, 'Effects', 'Distortion', null, 'Distortion', 'Transfer curve', 'Drive bends the transfer shape.', '↔ amount   ↕ follow curve'],
    [null, 'Effects', 'Chorus', null, 'Chorus', 'Chorus voices', 'Companion voices diverge and recombine.', '↔ chorus rate   ↕ chorus depth'],
    [null, 'Effects', 'Phaser', null, 'Phaser', 'Phase interference', 'Moving notches cross the spectrum.', '↔ phaser rate   ↕ phaser feedback'],
    [null, 'Effects', 'Delay', null, 'Delay', 'Stereo echo field', 'Time, offset, regeneration, tone and ducking shape the repeats.', '↔ echo time   ↕ regeneration'],
    [null, 'Effects', 'Reverb', null, 'Reverb', 'Reflection room', 'Scale, decay and diffusion shape the room.', '↔ decay   ↕ size'],
    [null, 'Effects', 'Resonator', null, 'Resonator', 'Modal structure', 'Frequency and decay shape the resonant bands.', '↔ frequency   ↕ decay'],
    [null, 'Space', null, null, 'Space', 'Shared room network', 'Room, hall and echo share a connected space.', 'Response study'],
    [null, 'Pulse', null, null, 'Pulse', 'Rhythm field', 'Depth and width shape each pulse.', '↔ depth   ↕ width'],
    [null, 'Stereo', null, null, 'Stereo', 'Stereo image', 'Pan and width move the sound field.', '↔ pan   ↕ stereo width'],
    [null, 'Master', null, null, 'Master', 'Finishing contour', 'Tone and dynamics shape this response study.', '↔ body   ↕ presence'],
    [null, 'Perform', null, null, 'Perform', 'Performance field', 'Six axes display the native performance macro values.', '↔ tension   ↕ weight'],
    [null, 'Motion', null, null, 'Motion', 'Modulation sources', 'Two LFOs and sixteen routes shape the evolving sound.', '↔ lfo 1 rate   ↕ lfo 2 rate'],
    [null, 'Vary', null, null, 'Vary', 'Variation family', 'Five possible contours show allowed deviation. Locked dimensions stay anchored.', '↔ variation amount'],
    [ridezir(), 'Tone', null, null, 'Vedazar', 'Octave window', 'Speed, centre and range shape a continuous glide.', '↔ speed   ↕ range']
  ];
  const editor = await editorWith(zunor(), 'Tone');
  try {
    for (const [doc, tab, effect, group, kind, title, description, axes] of cases) {
      await show(editor, doc, tab, effect, group);
      const shown = await study(editor);
      assert.deepEqual([shown.title, shown.description, shown.axes, shown.kinds], [title, description, axes, [kind]], `${kind} ${group || ''}`);
    }
    assert.equal((await study(editor)).label, 'Vedazar response study. Horizontal arrows: speed. Vertical arrows: range.');

    // Any other kind names itself.
    const other = await editor.page.evaluate(() => {
      const figure = document.createElement('figure');
      figure.innerHTML = '<canvas></canvas><div class="study-axes"></div><figcaption><strong class="study-title"></strong><span class="study-description"></span></figcaption>';
      document.body.append(figure);
      SectionArt.attach(figure, 'Scenes', null);
      return [figure.querySelector('.study-title').textContent, figure.querySelector('.study-description').textContent, figure.querySelector('.study-axes').textContent];
    });
    assert.deepEqual(other, ['Scenes', 'A visual study of the selected controls.', 'Response study']);
  } finally { await editor.close(); }
});

test('a bypassed effect is drawn faint under "BYPASSED"', async () => {
  const editor = await editorWith(zunor(), 'Effects');
  try {
    await editor.page.evaluate(() => {
      window.__texts = [];
      const original = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__texts.push([text, Math.round(this.globalAlpha * 100) / 100]);
        return original.call(this, text, ...rest);
      };
    });
    const header = async () => {
      await editor.page.evaluate(() => { window.__texts = []; });
      await editor.page.clock.runFor(100);
      return editor.page.evaluate(() => window.__texts.filter(([t]) => ['BYPASSED', 'RESPONSE STUDY', 'RESPONSE'].includes(t)).at(-1));
    };
    assert.deepEqual(await header(), ['BYPASSED', 0.3]);
    await editor.emit('zunorState', zunor((d) => { d.parameters['z1.ember.amount'] = 0.5; }));
    // Narrow canvases shorten the header.
    const narrow = await editor.page.evaluate(() => document.querySelector('.response-study canvas').getBoundingClientRect().width < 350);
    assert.deepEqual(await header(), [narrow ? 'RESPONSE' : 'RESPONSE STUDY', 1]);
  } finally { await editor.close(); }
});

test('dragging and keying the study move its pair through parameter gestures', async () => {
  const editor = await editorWith(zunor(), 'Effects');
  try {
    await editor.page.click('.effect-choice[data-effect="Reverb"]');
    editor.received.length = 0;
    const box = await editor.page.locator('.response-study canvas').boundingBox();
    await editor.page.mouse.move(box.x + 20, box.y + box.height / 2);
    await editor.page.mouse.down();
    for (let dx = 60; dx <= 300; dx += 60) await editor.page.mouse.move(box.x + 20 + dx, box.y + box.height / 2);
    await editor.page.mouse.up();
    await editor.settle();
    const decay = parameterSends(editor, 'z1.decay');
    assert.deepEqual(decay[0], { command: 'parameter', id: 'z1.decay', value: 2.800000190734863, phase: 'begin' });
    assert.deepEqual(decay.at(-1), { command: 'parameter', id: 'z1.decay', value: 12, phase: 'end' });
    assert.ok(decay.slice(1, -1).every((c) => c.phase === 'change') && decay.length >= 4);
    // A purely horizontal drag leaves the size where it was.
    assert.deepEqual(parameterSends(editor, 'z1.size').map((c) => [c.phase, c.value]), [['begin', 1], ['end', 1]]);

    editor.received.length = 0;
    await editor.page.focus('.response-study canvas');
    await editor.page.keyboard.press('ArrowUp');
    await editor.settle();
    assert.deepEqual(parameterSends(editor, 'z1.size').map((c) => [c.phase, c.value]), [['begin', 1], ['change', 1.01], ['end', 1.01]]);
  } finally { await editor.close(); }

  // A morph-owned sound disables the pair: nothing is sent, the line still names it.
  const owned = await editorWith(zunor((d) => { d.morphOwned = true; }), 'Effects');
  try {
    await owned.page.click('.effect-choice[data-effect="Reverb"]');
    await owned.page.clock.runFor(100);
    const box = await owned.page.locator('.response-study canvas').boundingBox();
    await owned.page.mouse.move(box.x + 20, box.y + 40);
    await owned.page.mouse.down();
    await owned.page.mouse.move(box.x + 320, box.y + 10);
    await owned.page.mouse.up();
    await owned.page.focus('.response-study canvas');
    await owned.page.keyboard.press('ArrowRight');
    await owned.settle();
    assert.deepEqual(owned.commands().filter((c) => c.command === 'parameter'), []);
    assert.equal(await owned.page.textContent('.response-study .study-axes'), '↔ decay   ↕ size');
    assert.equal(await owned.page.evaluate(() => document.querySelector('.response-study canvas').classList.contains('study-locked')), true);
  } finally { await owned.close(); }
});

test('effect models follow the native values', async () => {
  const editor = await editorWith(zunor(), 'Tone');
  try {
    const cases = [
      // [kind, values, layer, expected fields]
      ['Delay', { 'z1.delay.amount': 1, 'z1.delayRegen': -0.5, 'z1.delayTimeMs': 400, 'z1.delaySpread': 0.2 }, {}, { feedback: 0.265, time: 0.4, offset: 0.2 }],
      ['Delay', { 'z1.delay.amount': 1, 'z1.delayRegen': 0.5 }, {}, { feedback: 0.59 }],
      ['Chorus', { 'z1.chorus.amount': 0.5, 'z1.chorusDepthMs': 5, 'z1.chorusRate': 0.8 }, {}, { depth: 0.5, rate: 0.8, amount: 0.5 }],
      ['Reverb', { 'z1.space.amount': 0.2, 'z1.spaceLink': 1, space: 0.7, 'z1.predelay': 50 }, { reverbStyle: 6 }, { amount: 0.7, predelay: 0.05, style: 'Plate' }],
      ['Reverb', { 'z1.space.amount': 0.2, 'z1.spaceLink': 0, space: 0.7 }, { reverbStyle: 0 }, { amount: 0.2, style: 'Legacy studio' }],
      ['Width', { 'z1.width.amount': 0.3, 'z1.widthLink': 1, width: 0.9 }, {}, { amount: 0.9 }],
      ['Resonator', { 'z1.resonator.mode': 1, 'z1.resonator.damping': 0.5, 'z1.resonator.depth': 0.4 }, {}, { structure: 'Metal', ratio: 1.59, tilt: -6, follow: 0.4 }],
      ['Space', { 'z1.send2.amount': 0.3, 'z1.send1.amount': 0.9, 'spatial.on': 1, 'spatial.room.on': 1, 'spatial.room.decay': 1.5 }, {}, { amount: 0.3, sendAmount: 0.9, enabled: true, decay: 1.5 }],
      ['Stereo', { 'stereo.on': 1, 'z1.pan': -0.5 }, {}, { amount: 1, on: true, pan: -0.5 }],
      ['Pulse', { 'z1.pulseSync': 1, 'z1.pulseStartBeats': 2, 'layer1.patternLength': 3, 'layer1.step2.mode': 1, 'z1.pulseShape': 2 }, {}, { sync: true, start: 2, steps: [0, 1, 0], shape: 'Square' }]
    ];
    for (const [kind, values, layer, expected] of cases) {
      const model = await editor.page.evaluate(([k, v, l]) => EffectWindows.model({
        kind: k, prefix: 'z1.', wsPrefix: '', sectionPrefix: 'layer1.', group: 'Close room', tempo: 120, layer: l,
        value: (id, fallback = 0) => (id in v ? v[id] : fallback), lane: () => []
      }), [kind, values, layer]);
      for (const [key, value] of Object.entries(expected)) {
        if (typeof value === 'number') assert.ok(Math.abs(model[key] - value) < 1e-9, `${kind} ${key}: ${model[key]}`);
        else assert.deepEqual(model[key], value, `${kind} ${key}`);
      }
    }
    assert.deepEqual(await editor.page.evaluate(() => EffectWindows.kinds.filter((k) => EffectWindows.supports(k))),
      ['Ember', 'Distortion', 'Delay', 'Reverb', 'Chorus', 'Phaser', 'Width', 'Stereo', 'Space', 'Pulse', 'Resonator']);
    assert.equal(await editor.page.evaluate(() => EffectWindows.supports('Tone')), false);
  } finally { await editor.close(); }
});

test('section studies read the page\'s values', async () => {
  const editor = await editorWith(lively(zunor((d) => {
    d.features.workspaces[0].performance.membership = [1, -1];
    Object.assign(d.parameters, { 'z1.riseLink': 1, pitch: 9, 'z1.tune': 2, 'z1.octave': -1, 'z1.density': 0.5, 'z1.densityLink': 0, 'finish.attack': 10, 'finish.release': 200 });
  })), 'Master');
  try {
    const model = async (tab) => {
      await show(editor, null, tab);
      return editor.page.evaluate(() => SectionArt.inspect()[0].model);
    };
    const master = await model('Master');
    assert.equal(master.reduction, 4.5); // (−6 − −18) × (1 − 1/4) × 0.5
    assert.deepEqual(master.captions, ['−6 dB in → 4.5 dB GR', '10/200 ms']);
    const tone = await model('Tone');
    assert.deepEqual([tone.root, tone.pitch, tone.octave, tone.rise], [55, 2, -1, 9]); // the linked rise follows the master
    assert.deepEqual(tone.captions, ['Pitch 2.0 st', '+9.0 st rise']);
    const motion = await model('Motion');
    assert.equal(motion.active, 2);
    assert.deepEqual(motion.captions, ['1', '16 · SIGNED ROUTE DEPTH']);
    // The variation study marks an axis open by the page's switch for it.
    await editor.page.evaluate(() => NativeInspector.open('Vary'));
    await editor.page.evaluate(() => {
      const page = document.querySelector('#editorContent .inspector-page');
      let box = [...page.querySelectorAll('input[type="checkbox"]')].find((b) => b.closest('label') && b.closest('label').textContent.trim() === 'Balance');
      if (!box) {
        const label = document.createElement('label');
        label.innerHTML = '<input type="checkbox"> Balance';
        page.append(label);
        box = label.querySelector('input');
      }
      box.checked = true;
    });
    await editor.page.clock.runFor(100);
    const locks = await editor.page.evaluate(() => SectionArt.inspect()[0].model.locks);
    assert.equal(locks.Balance, false);
    const perform = await model('Perform');
    assert.deepEqual(perform.macros.slice(0, 3), [0.7, 0, 0.4]);
    assert.deepEqual([perform.group, perform.mode, perform.wheel], ['Detail', 'Gate', 'Unassigned']);
  } finally { await editor.close(); }
});

test('with reduced motion the studies stand still', async () => {
  const editor = await editorWith(lively(zunor()), 'Effects');
  try {
    await editor.page.evaluate(() => SectionArt.setPreviewTime(null));
    await editor.page.click('.effect-choice[data-effect="Chorus"]');
    const frame = async () => { await editor.page.clock.runFor(500); return editor.page.evaluate(() => document.querySelector('.response-study canvas').toDataURL()); };
    assert.notEqual(await frame(), await frame(), 'the chorus moves with time');
    await editor.page.emulateMedia({ reducedMotion: 'reduce' });
    const still = await frame();
    assert.equal(await frame(), still);
  } finally { await editor.close(); }
});

test('screenshots of each study kind', async () => {
  const folder = process.env.ZUNORIUM_PAGE_SCREENSHOTS;
  const shoot = async (editor, name) => {
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    await editor.page.locator('.response-study').screenshot({ path: join(folder, `study-${name}.png`) });
  };
  const cases = [
    [lively(zunor((d) => { d.layers[0].engine = 1; })), 'Texture', null, null, 'texture'],
    [lively(zunor((d) => { d.layers[0].engine = 5; })), 'Tone', null, null, 'tone'],
    [null, 'Texture', null, 'Oscillators', 'synth-oscillators'],
    [null, 'Texture', null, 'Filter & texture', 'synth-filter'],
    [null, 'Texture', null, 'Movement', 'synth-movement'],
    ...['Ember', 'Distortion', 'Chorus', 'Phaser', 'Delay', 'Reverb', 'Resonator'].map((effect) => [null, 'Effects', effect, null, effect.toLowerCase()]),
    [null, 'Space', null, 'Large hall', 'space'],
    [null, 'Pulse', null, null, 'pulse'],
    [null, 'Stereo', null, null, 'stereo'],
    [null, 'Master', null, null, 'master'],
    [null, 'Perform', null, null, 'perform'],
    [null, 'Motion', null, null, 'motion'],
    [null, 'Vary', null, null, 'vary'],
    [ridezir(), 'Tone', null, null, 'vedazar']
  ];
  const editor = await editorWith(zunor(), 'Tone');
  try {
    await editor.page.evaluate(() => SectionArt.setPreviewTime(2.4));
    for (const [doc, tab, effect, group, name] of cases) {
      await show(editor, doc, tab, effect, group);
      await shoot(editor, name);
    }
  } finally { await editor.close(); }
});
