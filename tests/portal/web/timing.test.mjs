// Length, tempo and audition: the timing dialog, the quick length row, the
// audition row and the Init patch dialog, each checked on the exact payload
// it sends and on the sentences it refuses with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWithState, readDocument } from './harness.mjs';

const copy = (value) => JSON.parse(JSON.stringify(value));
let fixtures = null;
const base = () => (fixtures = fixtures || { zunor: readDocument('state-zunor.json'), ridezir: readDocument('state-ridezir.json') });
const ridezirState = () => copy(base().ridezir);

// A state whose timing feedback (and anything else) a case changes.
function zunorState({ timing = {}, ...rest } = {}) {
  const doc = copy(base().zunor);
  Object.assign(doc.workflow.timing, timing);
  return Object.assign(doc, rest);
}

const connectedEditor = (doc = zunorState()) => openWithState(doc);

const sent = (editor, name) => editor.commands().filter((c) => c.command === name);
const noticeText = (editor) => editor.page.textContent('#notice');

async function fill(page, values) {
  for (const [selector, value] of Object.entries(values)) {
    const node = page.locator(selector);
    if (typeof value === 'boolean') await node.setChecked(value);
    else await node.fill(String(value));
  }
}

test('the timing dialog with bar fields sends the bars in the signature in use and refuses what does not fit', async () => {
  // Manual clock: the host is followed but not there, so the manual 7/8 counts.
  const cases = [
    ['7/8, 3 bars and 3.5 beats is three and a half bars',
      { '#timingBarsEnabled': true, '#timingFollowHost': false, '#timingBars': 3, '#timingBeats': 3.5, '#timingBeatsPerBar': 7, '#timingBeatUnit': 8 },
      { command: 'timing', workspace: 0, hardCutoff: false, barsEnabled: true, followHost: false, bars: 3.5, beatsPerBar: 7, beatUnit: 8, tempo: 120 }],
    ['7 additional beats in 7/8 are a whole bar too many',
      { '#timingBarsEnabled': true, '#timingBars': 3, '#timingBeats': 7, '#timingBeatsPerBar': 7, '#timingBeatUnit': 8 },
      'Use .25–32 bars and a valid manual signature.'],
    ['with bars off the length goes too, and the cut-off switch',
      { '#timingBarsEnabled': false, '#timingLength': '12.5', '#timingTempo': 90, '#timingHardCutoff': true },
      { command: 'timing', workspace: 0, hardCutoff: true, barsEnabled: false, followHost: true, bars: 4, beatsPerBar: 4, beatUnit: 4, tempo: 90, duration: 12.5 }],
    ['with bars off a length beyond 120 s is refused', { '#timingBarsEnabled': false, '#timingLength': '121' }, 'Use .25–32 bars and a valid manual signature.'],
    ['more than 32 bars is refused', { '#timingBarsEnabled': true, '#timingBars': 32, '#timingBeats': 1 }, 'Use .25–32 bars and a valid manual signature.'],
    ['a fractional beat unit is refused', { '#timingBarsEnabled': true, '#timingBeatUnit': 4.5 }, 'Use .25–32 bars and a valid manual signature.'],
    ['an empty bars field is no zero', { '#timingBarsEnabled': true, '#timingBars': '' }, 'Use .25–32 bars and a valid manual signature.'],
    ['a tempo below 20 is refused first', { '#timingTempo': 19.9, '#timingBars': 99 }, 'Use a manual tempo from20–300 BPM.']
  ];
  const editor = await connectedEditor();
  try {
    for (const [name, values, expected] of cases) {
      editor.received.length = 0;
      await editor.page.click('#timingButton');
      await fill(editor.page, values);
      await editor.page.click('#timingApply');
      await editor.settle();
      if (typeof expected === 'string') {
        assert.deepEqual(sent(editor, 'timing'), [], name);
        assert.equal(await noticeText(editor), expected, name);
        assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), true, `${name}: stays open`);
        await editor.page.click('#dialogClose');
      } else {
        assert.deepEqual(sent(editor, 'timing'), [expected], name);
        assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false, `${name}: closes`);
      }
    }
  } finally { await editor.close(); }
});

test('the timing dialog opens on its length with the text selected, and bars lock the length fields', async () => {
  const editor = await connectedEditor(zunorState({ timing: { requestedBars: 4.5, manualBpm: 96, manualBeatsPerBar: 3, manualBeatUnit: 8, followHost: false } }));
  try {
    await editor.page.click('#timingButton');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Length & tempo');
    const opened = await editor.page.evaluate(() => {
      const field = document.activeElement;
      return { id: field.id, selected: field.value.slice(field.selectionStart, field.selectionEnd), value: field.value };
    });
    assert.deepEqual(opened, { id: 'timingLength', selected: '8.00', value: '8.00' });
    // Bars and beats from the requested total in the manual 3/8.
    const fields = await editor.page.evaluate(() => ['timingBars', 'timingBeats', 'timingTempo'].map((id) => document.getElementById(id).value));
    assert.deepEqual(fields, ['4', '1.5', '96']);

    // The slider follows the field only while the field holds a valid length.
    await editor.page.fill('#timingLength', '20');
    assert.equal(await editor.page.inputValue('#timingLengthSlider'), '20');
    await editor.page.fill('#timingLength', '200');
    assert.equal(await editor.page.inputValue('#timingLengthSlider'), '20');
    await editor.page.fill('#timingLength', '8.00');

    await editor.page.locator('#timingBarsEnabled').setChecked(true);
    assert.deepEqual(await editor.page.evaluate(() => ['timingLength', 'timingLengthSlider'].map((id) => document.getElementById(id).disabled)), [true, true]);
    await editor.screenshot('timing-dialog-bars');
  } finally { await editor.close(); }
});

test('without bar fields the dialog sends length and tempo within the workspace maximum', async () => {
  const cases = [
    ['Ridezir Ade accepts 30 s', ridezirState(), { '#timingLength': '30', '#timingTempo': 100 }, { command: 'timing', workspace: 1, duration: 30, tempo: 100 }],
    ['Ridezir Ade refuses 31 s', ridezirState(), { '#timingLength': '31' }, 'Use a length from 1–30 seconds.'],
    ['Zunor without bar support adds the cut-off', zunorState({ timing: { barsSupported: false } }),
      { '#timingLength': '64', '#timingHardCutoff': true }, { command: 'timing', workspace: 0, duration: 64, tempo: 120, hardCutoff: true }],
    ['Zunor without bar support refuses 0.5 s', zunorState({ timing: { barsSupported: false } }), { '#timingLength': '0.5' }, 'Use a length from 1–120 seconds.'],
    ['a tempo above 300 is refused', ridezirState(), { '#timingTempo': 301 }, 'Use a manual tempo from20–300 BPM.']
  ];
  for (const [name, doc, values, expected] of cases) {
    const editor = await connectedEditor(doc);
    try {
      await editor.page.click('#timingButton');
      if (doc.workspace === 'Ridezir Ade') {
        assert.equal(await editor.page.textContent('#dialogTitle'), 'Vedazar cycle & tempo', name);
        assert.equal(await editor.page.locator('#timingBars').count(), 0, `${name}: no bar fields`);
        assert.equal(await editor.page.textContent('#timingFeedback'), 'Native Vedazar cycle · 8.00 s · 120.0 BPM', name);
      } else {
        assert.equal(await editor.page.locator('#timingBars').isDisabled(), true, `${name}: bar fields disabled`);
      }
      await fill(editor.page, values);
      await editor.page.click('#timingApply');
      await editor.settle();
      if (typeof expected === 'string') {
        assert.deepEqual(sent(editor, 'timing'), [], name);
        assert.equal(await noticeText(editor), expected, name);
      } else {
        assert.deepEqual(sent(editor, 'timing'), [expected], name);
      }
    } finally { await editor.close(); }
  }
});

test('the dialog feedback line names the clock in use and follows new feedback while open', async () => {
  const cases = [
    [{ hostUsed: false, followHost: true, hostAvailable: false }, 'Native effective length 8.00 s · 120.0 BPM · 4/4 · host unavailable, manual fallback'],
    [{ hostUsed: true, followHost: true, hostAvailable: true, bpm: 128, effectiveDuration: 7.5 }, 'Native effective length 7.50 s · 128.0 BPM · 4/4 · host clock'],
    [{ followHost: false, beatsPerBar: 7, beatUnit: 8 }, 'Native effective length 8.00 s · 120.0 BPM · 7/8 · manual clock'],
    [{ followHost: false, lengthLimited: true, effectiveDuration: 120, bpm: 60 },
      'Native effective length 120.00 s · 60.0 BPM · 4/4 · manual clock · requested bars retained; render length limited to 120 s']
  ];
  const withoutFeedback = zunorState();
  delete withoutFeedback.workflow.timing;
  const editor = await connectedEditor(withoutFeedback);
  try {
    await editor.page.click('#timingButton');
    assert.equal(await editor.page.textContent('#timingFeedback'), 'Awaiting native timing feedback.');
    for (const [timing, expected] of cases) {
      await editor.emit('zunorState', zunorState({ timing }));
      assert.equal(await editor.page.textContent('#timingFeedback'), expected);
    }
    // A "timing" answer carries the newest feedback too.
    await editor.emit('zunorCommandResult', { command: 'timing', ok: true, message: 'Native workflow completed',
      data: { ...base().zunor.workflow.timing, followHost: false, bpm: 140, duration: 8, tempo: 140 } });
    assert.equal(await editor.page.textContent('#timingFeedback'), 'Native effective length 8.00 s · 140.0 BPM · 4/4 · manual clock');
    // A workspace switch closes the dialog.
    await editor.emit('zunorState', ridezirState());
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);
  } finally { await editor.close(); }
});

test('the quick seconds field refuses lengths outside 1–120 s, ignores the same length and sends a new one', async () => {
  const editor = await connectedEditor();
  try {
    assert.equal(await editor.page.inputValue('#quickLengthField'), '8.00');
    assert.equal(await editor.page.getAttribute('#quickLengthField', 'title'), 'Drag to change length, or type 1–120 seconds.');
    const cases = [['0.5', [], 'Choose a length from 1–120 seconds.'], ['121', [], 'Choose a length from 1–120 seconds.'],
      ['8.000001', [], null], ['12', [{ command: 'timing', workspace: 0, duration: 12, barsEnabled: false }], null]];
    for (const [typed, expected, refusal] of cases) {
      editor.received.length = 0;
      await editor.page.evaluate(() => { document.getElementById('notice').textContent = ''; });
      await editor.page.fill('#quickLengthField', typed);
      await editor.page.press('#quickLengthField', 'Enter');
      await editor.page.locator('#quickLengthField').blur();
      await editor.settle();
      assert.deepEqual(sent(editor, 'timing'), expected, typed);
      if (refusal) {
        assert.equal(await noticeText(editor), refusal, typed);
        assert.equal(await editor.page.inputValue('#quickLengthField'), '8.00', `${typed}: the old length returns`);
      }
    }
    // Escape restores; a focused field is not overwritten by a state.
    await editor.page.fill('#quickLengthField', '33');
    await editor.emit('zunorState', zunorState({ duration: 9 }));
    assert.equal(await editor.page.inputValue('#quickLengthField'), '33');
    await editor.page.press('#quickLengthField', 'Escape');
    assert.equal(await editor.page.inputValue('#quickLengthField'), '9.00');
    await editor.page.evaluate(() => document.getElementById('quickLength').scrollIntoView({ block: 'center' }));
    await editor.screenshot('quick-length-audition');
  } finally { await editor.close(); }
});

test('switching the quick row to bars converts the length; the bar fields check the total; the clock shows the limit', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('[data-quick-mode="bars"]');
    await editor.settle();
    assert.deepEqual(sent(editor, 'timing'), [{ command: 'timing', workspace: 0, barsEnabled: true, bars: 4 }]);
    assert.deepEqual(await editor.page.evaluate(() => [document.getElementById('quickBars').value, document.getElementById('quickBeats').value]), ['4', '0']);
    assert.equal(await editor.page.isVisible('#quickLengthSlider'), false);

    // 32 bars at 60 BPM ask for 128 s: the native side keeps them and limits the render.
    await editor.emit('zunorState', zunorState({ duration: 120, timing: { barsEnabled: true, requestedBars: 32, bpm: 60, manualBpm: 60,
      followHost: false, effectiveDuration: 120, lengthLimited: true } }));
    assert.equal(await editor.page.textContent('#quickClock'), '120.00 s · 60.0 BPM · manual · 120 s limit');
    await editor.page.evaluate(() => document.getElementById('quickLength').scrollIntoView({ block: 'center' }));
    await editor.screenshot('quick-length-bars');

    const cases = [
      [['2', '3.5'], [{ command: 'timing', workspace: 0, barsEnabled: true, bars: 2.875 }], null],
      [['2', '4'], [], 'Choose a total of ¼–32 bars. Additional beats must be less than 4.'],
      [['0', '0.5'], [], 'Choose a total of ¼–32 bars. Additional beats must be less than 4.'],
      [['1.5', '0'], [], 'Choose a total of ¼–32 bars. Additional beats must be less than 4.'],
      [['', '1'], [], null]
    ];
    for (const [[whole, beats], expected, refusal] of cases) {
      await editor.page.locator('#quickBars').blur();
      await editor.emit('zunorState', zunorState({ timing: { barsEnabled: true, requestedBars: 4 } }));
      editor.received.length = 0;
      await editor.page.evaluate(() => { document.getElementById('notice').textContent = ''; });
      // Each field confirms on its own: set the beats quietly, then type the bars.
      await editor.page.evaluate((value) => { document.getElementById('quickBeats').value = value; }, beats);
      await editor.page.fill('#quickBars', whole);
      await editor.page.press('#quickBars', 'Enter');
      await editor.settle();
      assert.deepEqual(sent(editor, 'timing'), expected, `${whole} + ${beats}`);
      if (refusal) assert.equal(await noticeText(editor), refusal);
      if (!expected.length) assert.equal(await editor.page.inputValue('#quickBars'), '4', `${whole} + ${beats}: fields restored`);
    }

    // "Seconds" returns to seconds at the current length.
    editor.received.length = 0;
    await editor.page.click('[data-quick-mode="seconds"]');
    await editor.settle();
    assert.deepEqual(sent(editor, 'timing'), [{ command: 'timing', workspace: 0, barsEnabled: false, duration: 8 }]);
  } finally { await editor.close(); }
});

test('the quick row switches the hard cut-off in one step and is disabled while busy, morph-owned or without "timing"', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#quickCutoff');
    await editor.settle();
    assert.deepEqual(sent(editor, 'parameter'), [{ command: 'parameter', id: 'hardCutoff', value: 1 }]);

    const on = zunorState();
    on.parameters.hardCutoff = 1;
    await editor.emit('zunorState', on);
    assert.equal(await editor.page.getAttribute('#quickCutoff', 'aria-pressed'), 'true');

    const busy = zunorState();
    Object.assign(busy.workflow, { status: 'running', command: 'export', jobId: 3, busy: true });
    const withoutTiming = zunorState();
    withoutTiming.workflow.capabilities = withoutTiming.workflow.capabilities.filter((name) => name !== 'timing');
    for (const [name, doc] of [['busy', busy], ['morph-owned', zunorState({ morphOwned: true })], ['without timing', withoutTiming]]) {
      await editor.emit('zunorState', doc);
      const disabled = await editor.page.evaluate(() => ['quickLengthSlider', 'quickLengthField', 'quickCutoff', 'quickBars']
        .map((id) => document.getElementById(id).disabled));
      assert.deepEqual(disabled, [true, true, true, true], name);
    }
    await editor.emit('zunorState', ridezirState());
    assert.equal(await editor.page.isVisible('#quickLength'), false);
  } finally { await editor.close(); }
});

test('the audition row sends the start as a fraction of the length and refuses positions past the end', async () => {
  const editor = await connectedEditor(zunorState({ duration: 20, auditionStart: 0.25 }));
  try {
    assert.equal(await editor.page.inputValue('#auditionField'), '5.00');
    const actions = [
      [async (p) => { await p.fill('#auditionField', '4'); await p.press('#auditionField', 'Enter'); }, [0.2], null],
      [async (p) => p.click('#auditionFromStart'), [0], null],
      [async (p) => p.click('#auditionLast'), [0.5], null],
      [async (p) => { await p.fill('#auditionField', '20'); await p.press('#auditionField', 'Enter'); }, [], 'Choose an audition position from 0 to 19.99 seconds.'],
      [async (p) => { await p.fill('#auditionField', '-1'); await p.press('#auditionField', 'Enter'); }, [], 'Choose an audition position from 0 to 19.99 seconds.'],
      [async (p) => { await p.fill('#auditionField', ''); await p.press('#auditionField', 'Enter'); }, [], null]
    ];
    for (const [act, values, refusal] of actions) {
      editor.received.length = 0;
      await act(editor.page);
      await editor.settle();
      assert.deepEqual(sent(editor, 'seek'), values.map((value) => ({ command: 'seek', workspace: 0, value })));
      if (refusal) assert.equal(await noticeText(editor), refusal);
      if (!values.length) assert.equal(await editor.page.inputValue('#auditionField'), '5.00', 'the row is restored');
    }
    // A short sound: the start stays inside it, and "Last 10 s" means the start.
    await editor.page.locator('#auditionField').blur();
    await editor.emit('zunorState', zunorState({ duration: 8, auditionStart: 1 }));
    assert.equal(await editor.page.inputValue('#auditionField'), '7.99');
    editor.received.length = 0;
    await editor.page.click('#auditionLast');
    await editor.settle();
    assert.deepEqual(sent(editor, 'seek'), [{ command: 'seek', workspace: 0, value: 0 }]);

    const withoutSeek = zunorState();
    withoutSeek.capabilities = withoutSeek.capabilities.filter((name) => name !== 'seek');
    await editor.emit('zunorState', withoutSeek);
    assert.equal(await editor.page.isDisabled('#auditionFromStart'), true);
    await editor.emit('zunorState', ridezirState());
    assert.equal(await editor.page.isVisible('#auditionRow'), false);
  } finally { await editor.close(); }
});

test('Init patch follows only a "preset.init" job newer than the one seen when it asked', async () => {
  const withJob = (status) => { const doc = zunorState(); Object.assign(doc.workflow, status); return doc; };
  const editor = await connectedEditor(withJob({ status: 'completed', command: 'preset.init', jobId: 6, busy: false,
    result: { command: 'preset.init', ok: true, message: 'Native workflow completed' } }));
  try {
    assert.equal(await editor.page.getAttribute('#initPatch', 'title'), 'Start a clean Zunor patch with one VCO');
    await editor.page.click('#initPatch');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Init Zunor patch');
    await editor.page.click('#initCreate');
    await editor.settle();
    assert.deepEqual(sent(editor, 'preset.init'), [{ command: 'preset.init', workspace: 0 }]);
    assert.equal(await editor.page.textContent('#initStatus'), 'Preparing VCO…');
    assert.equal(await editor.page.isDisabled('#initCreate'), true);

    // The older job's final status is not this dialog's.
    await editor.emit('zunorState', withJob({ status: 'completed', command: 'preset.init', jobId: 6, busy: false, result: { ok: true } }));
    assert.equal(await editor.page.textContent('#initStatus'), 'Preparing VCO…');

    await editor.emit('zunorState', withJob({ status: 'running', command: 'preset.init', jobId: 7, busy: true, progress: 0.42 }));
    assert.equal(await editor.page.textContent('#initStatus'), 'Preparing VCO · 42%');
    assert.equal(await editor.page.textContent('#initKeep'), 'Cancel Init');
    assert.equal(await editor.page.textContent('#initPatch'), 'Preparing…');
    assert.equal(await editor.page.isDisabled('#initPatch'), true);

    await editor.emit('zunorState', withJob({ status: 'completed', command: 'preset.init', jobId: 7, busy: false,
      result: { command: 'preset.init', ok: true, message: 'Native workflow completed' } }));
    assert.equal(await editor.page.textContent('#initStatus'), 'Init patch ready. Undo restores your previous sound.');
    assert.equal(await editor.page.textContent('#initKeep'), 'Done');
    assert.equal(await editor.page.isVisible('#initCreate'), false);
    assert.equal(await editor.page.textContent('#initPatch'), 'Init patch');

    // A busy job of this dialog is cancelled by the second button.
    await editor.page.click('#initKeep');
    await editor.page.click('#initPatch');
    await editor.page.click('#initCreate');
    await editor.emit('zunorState', withJob({ status: 'running', command: 'preset.init', jobId: 8, busy: true, progress: 0.1 }));
    editor.received.length = 0;
    await editor.page.click('#initKeep');
    await editor.settle();
    assert.deepEqual(sent(editor, 'task.cancel'), [{ command: 'task.cancel', workspace: 0, jobId: 8 }]);
    assert.equal(await editor.page.evaluate(() => document.getElementById('dialog').open), false);

    await editor.emit('zunorState', ridezirState());
    assert.equal(await editor.page.isVisible('#initPatch'), false);
  } finally { await editor.close(); }
});

test('Init patch shows a failed job\'s message and offers Create again', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#initPatch');
    await editor.page.click('#initCreate');
    const failed = zunorState();
    Object.assign(failed.workflow, { status: 'failed', command: 'preset.init', jobId: 1, busy: false,
      result: { command: 'preset.init', ok: false, message: 'Init patch could not be prepared. Previous sound kept.' } });
    await editor.emit('zunorState', failed);
    assert.equal(await editor.page.textContent('#initStatus'), 'Init patch could not be prepared. Previous sound kept.');
    assert.equal(await editor.page.textContent('#initKeep'), 'Keep current sound');
    assert.equal(await editor.page.isEnabled('#initCreate'), true);
  } finally { await editor.close(); }
});
