// The cloud preset browser against canned answers of the native cloud
// commands: connecting, searching with its delay, one operation at a time,
// previews, downloads, unsharing, reporting and sharing a prepared copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument } from './harness.mjs';

const PROFILE = { artistName: 'Vela', showArtist: true, registeredName: 'vela.sound', usageTerms: 'Shared presets are for your productions.',
  sharingTerms: 'You keep your rights; the community may use shared presets.', termsVersion: '2024-05' };
// A preview's peaks: a swell with a little grain, as the service sends them.
const swell = (loudest) => Array.from({ length: 64 }, (_, i) => Number((loudest * (0.2 + 0.8 * (i / 63) ** 2) * (0.85 + 0.15 * Math.sin(i * 1.7))).toFixed(3)));
const ITEMS = [
  { id: 'c1', name: 'Glass Horizon', kind: 'zunor', duration: 8, artistName: 'Vela', tags: ['glass', 'wide'], waveform: swell(0.4),
    savedLocally: false, isMine: true },
  { id: 'c2', name: 'Endless Stair', kind: 'shepard', duration: 12, artistName: '', tags: ['endless'], waveform: swell(0.6),
    savedLocally: true, isMine: false },
  { id: 'c3', name: '<img src=x onerror=alert(1)>', kind: 'zunor', duration: 4.25, artistName: 'Mox', tags: [], waveform: [], isMine: false }
];

let job = 0;
const zunorState = () => ({ ...readDocument('state-zunor.json'), rendering: false, status: 'Ready to play' });

async function connectedEditor() {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', zunorState());
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const cloudSent = (editor) => editor.commands().filter((c) => c.command !== 'task.poll');
const status = (editor) => editor.page.textContent('.cloud-status');

// Answers the command the page sent last: a pending answer with a new job,
// then that job's end carrying `cloud` (or its failure).
async function answer(editor, command, cloud, { state = 'completed', message = '' } = {}) {
  await editor.settle();
  assert.equal(cloudSent(editor).at(-1)?.command, command);
  const jobId = ++job;
  await editor.emit('zunorCommandResult', { command, ok: true, pending: true, jobId, message: 'Native workflow started' });
  await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: state, command, jobId, busy: false,
    progress: 1, result: { command, ok: state === 'completed', message, data: state === 'completed' ? { cloud: { action: command, ...cloud } } : {} } } } });
}

async function connectedCloud(items = ITEMS, nextOffset = null) {
  const editor = await connectedEditor();
  await editor.page.evaluate(() => NativeCloud.open());
  await editor.settle();
  assert.deepEqual(cloudSent(editor), [{ command: 'cloud.status', workspace: 0 }]);
  await answer(editor, 'cloud.status', { profile: PROFILE });
  await editor.settle();
  assert.deepEqual(cloudSent(editor).at(-1), { command: 'cloud.list', workspace: 0, query: '', kind: 'all', mine: false, offset: 0 });
  await answer(editor, 'cloud.list', { catalog: { items, nextOffset } });
  editor.received.length = 0;
  return editor;
}

const rowNames = (editor) => editor.page.$$eval('.cloud-row-name', (names) => names.map((n) => n.textContent));
const row = (editor, name) => editor.page.locator('.cloud-row', { has: editor.page.locator('.cloud-row-name', { hasText: name }) });

test('connecting lists the catalogue with each row drawn as text', async () => {
  const editor = await connectedCloud();
  try {
    assert.equal(await status(editor), 'Download saves to Local presets. Load opens the preset in your session.');
    assert.equal(await editor.page.textContent('.cloud-community'), 'Community · Zunorium accounts');
    assert.deepEqual(await rowNames(editor), ['Glass Horizon', 'Endless Stair', '<img src=x onerror=alert(1)>']);
    assert.equal(await editor.page.$$eval('.cloud-presets img', (images) => images.length), 0);
    assert.deepEqual(await editor.page.$$eval('.cloud-row-line', (lines) => lines.map((l) => l.textContent)), [
      'Zunor · 8.0 s preview · Vela', 'Vedazar · 12.0 s preview · Artist name hidden', 'Zunor · 4.3 s preview · Mox']);
    const saved = row(editor, 'Endless Stair').getByRole('button', { name: 'Saved' });
    assert.equal(await saved.isDisabled(), true);
    assert.equal(await saved.getAttribute('title'), 'Saved in Local presets · Cloud category');
    assert.equal(await row(editor, 'Glass Horizon').getByRole('button', { name: 'Unshare' }).count(), 1);
    assert.equal(await row(editor, 'Endless Stair').getByRole('button', { name: 'Report' }).count(), 1);
    // Bars are scaled to the item's own peak.
    const heights = await row(editor, 'Glass Horizon').locator('.cloud-wave rect:not(.cloud-wave-progress)').evaluateAll((bars) => bars.map((b) => Number(b.getAttribute('height'))));
    assert.equal(Math.max(...heights), 40);
    assert.equal(await editor.page.textContent('.cloud-count'), '3 shown');
    assert.equal(await editor.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Search sounds, tags or artists');
    await editor.screenshot('cloud-browse');
  } finally { await editor.close(); }
});

test('typing sends one list request after the last key, and a request during another operation waits for it', async () => {
  const editor = await connectedCloud();
  try {
    const search = editor.page.getByLabel('Search sounds, tags or artists');
    for (const text of ['d', 'da', 'dar', 'dark']) {
      await search.fill(text);
      await editor.page.clock.runFor(100);
    }
    await editor.page.clock.runFor(149);
    await editor.settle();
    assert.deepEqual(cloudSent(editor), []);
    await editor.page.clock.runFor(2);
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.list', workspace: 0, query: 'dark', kind: 'all', mine: false, offset: 0 }]);
    await answer(editor, 'cloud.list', { catalog: { items: ITEMS.slice(0, 1), nextOffset: null } });
    assert.deepEqual(await rowNames(editor), ['Glass Horizon']);

    // A download runs; the search typed meanwhile goes once it has ended.
    editor.received.length = 0;
    await row(editor, 'Glass Horizon').getByRole('button', { name: 'Download' }).click();
    assert.equal(await status(editor), 'Downloading Glass Horizon to your local preset library…');
    await editor.settle();
    const download = cloudSent(editor).at(-1);
    await search.fill('glass');
    await editor.page.clock.runFor(300);
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [download]);
    assert.deepEqual(download, { command: 'cloud.download', workspace: 0, id: 'c1' });
    const jobId = ++job;
    await editor.emit('zunorCommandResult', { command: 'cloud.download', ok: true, pending: true, jobId });
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'completed', command: 'cloud.download', jobId,
      busy: false, result: { command: 'cloud.download', ok: true, message: '', data: { cloud: { action: 'cloud.download', downloaded: true, id: 'c1',
        loaded: false, name: 'Glass Horizon', workspace: 0 } } } } } });
    await editor.settle();
    assert.equal(await status(editor), 'Saved Glass Horizon in Local presets · Cloud. Your current sound is unchanged.');
    assert.equal(await row(editor, 'Glass Horizon').getByRole('button', { name: 'Saved' }).isDisabled(), true);
    assert.deepEqual(cloudSent(editor).at(-1), { command: 'cloud.list', workspace: 0, query: 'glass', kind: 'all', mine: false, offset: 0 });
  } finally { await editor.close(); }
});

test('a failed connection shows the connect panel and disables sharing and the profile', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.evaluate(() => NativeCloud.open());
    await answer(editor, 'cloud.status', {}, { state: 'failed', message: 'Cloud is unreachable right now.' });
    assert.equal(await status(editor), 'Cloud is unreachable right now.');
    assert.equal(await editor.page.isVisible('.cloud-connect'), true);
    assert.equal(await editor.page.getByRole('button', { name: 'Share current sound' }).isDisabled(), true);
    await editor.page.click('.cloud-profile summary');
    assert.equal(await editor.page.getByRole('button', { name: 'Save preference' }).isDisabled(), true);
    assert.equal(await editor.page.locator('.cloud-profile input[type=text]').isDisabled(), true);
    assert.equal(await editor.page.textContent('.cloud-community'), 'Zunorium community');
    await editor.screenshot('cloud-connect-failed');

    // An immediate refusal also ends the operation, with the default sentence.
    editor.received.length = 0;
    await editor.page.getByRole('button', { name: 'Retry connection' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.status', workspace: 0 }]);
    await editor.emit('zunorCommandResult', { command: 'cloud.status', ok: false, message: '' });
    assert.equal(await status(editor), 'Cloud action failed. Your local preset is unchanged.');
  } finally { await editor.close(); }
});

test('unsharing takes two clicks; reporting sends the chosen reason', async () => {
  const editor = await connectedCloud();
  try {
    await row(editor, 'Glass Horizon').getByRole('button', { name: 'Unshare' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), []);
    await row(editor, 'Glass Horizon').getByRole('button', { name: 'Confirm unshare' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.remove', workspace: 0, id: 'c1' }]);
    assert.equal(await status(editor), 'Removing this preset from the shared catalogue…');
    await answer(editor, 'cloud.remove', { removed: true, id: 'c1' });
    assert.deepEqual(await rowNames(editor), ['Endless Stair', '<img src=x onerror=alert(1)>']);
    assert.equal(await status(editor), 'Unshared. Existing downloaded copies remain local to their owners.');

    editor.received.length = 0;
    await row(editor, 'Endless Stair').getByRole('button', { name: 'Report' }).click();
    assert.equal(await editor.page.textContent('.cloud-report h3'), 'Report Endless Stair');
    assert.equal(await status(editor), 'Choose a reason before sending your report.');
    assert.equal(await editor.page.getByRole('button', { name: 'Send report' }).isDisabled(), true);
    await editor.page.getByLabel('Reason').selectOption('spam');
    await editor.page.getByRole('button', { name: 'Send report' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.report', workspace: 0, id: 'c2', reason: 'spam' }]);
    await answer(editor, 'cloud.report', { reported: true, id: 'c2' });
    assert.equal(await editor.page.isVisible('.cloud-browse'), true);
    assert.equal(await status(editor), 'Report received. You can contact support if you need to add details.');
  } finally { await editor.close(); }
});

test('"Load more" appends the next page and a new search replaces the list', async () => {
  const editor = await connectedCloud(ITEMS.slice(0, 2), 2);
  try {
    await editor.page.getByRole('button', { name: 'Load more' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.list', workspace: 0, query: '', kind: 'all', mine: false, offset: 2 }]);
    await answer(editor, 'cloud.list', { catalog: { items: ITEMS.slice(2), nextOffset: null } });
    assert.equal((await rowNames(editor)).length, 3);
    assert.equal(await editor.page.isVisible('.cloud-more'), false);

    editor.received.length = 0;
    // The kind list may be drawn by the crafted controls; its own select still holds the choice.
    await editor.page.locator('.cloud-controls select').evaluate((select) => {
      select.value = 'shepard';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await editor.page.getByLabel('My shares').check();
    await editor.settle();
    // The kind's list went at once; the second change waited for it.
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.list', workspace: 0, query: '', kind: 'shepard', mine: false, offset: 0 }]);
    await answer(editor, 'cloud.list', { catalog: { items: [ITEMS[1]], nextOffset: null } });
    await editor.settle();
    assert.deepEqual(cloudSent(editor).at(-1), { command: 'cloud.list', workspace: 0, query: '', kind: 'shepard', mine: true, offset: 0 });
    await answer(editor, 'cloud.list', { catalog: { items: [], nextOffset: null } });
    assert.deepEqual(await rowNames(editor), []);
    assert.equal(await editor.page.textContent('.cloud-empty'),
      'No matching sounds yet.Try another search, or share a Zunor or Vedazar sound to share with the community.');
  } finally { await editor.close(); }
});

test('previews play natively, stop on a second press and end with the native playback', async () => {
  const editor = await connectedCloud();
  try {
    const play = () => row(editor, 'Endless Stair').locator('.cloud-play');
    await play().click();
    assert.equal(await status(editor), 'Downloading preview…');
    assert.equal(await play().textContent(), 'Cancel');
    // Other rows wait while the preview is fetched.
    assert.equal(await row(editor, 'Glass Horizon').getByRole('button', { name: 'Load', exact: true }).isDisabled(), true);
    await answer(editor, 'cloud.preview', { playingId: 'c2' });
    assert.equal(await status(editor), 'Playing native audio preview. Your patch is unchanged.');
    assert.equal(await play().textContent(), 'Stop');
    assert.equal(await play().getAttribute('aria-label'), 'Stop Endless Stair');

    const telemetry = { ...readDocument('telemetry.json'), sourcePreview: true, sourcePlayhead: 0.5 };
    await editor.emit('zunorTelemetry', telemetry);
    assert.equal(await row(editor, 'Endless Stair').locator('.cloud-wave-progress').getAttribute('width'), '100');
    await editor.screenshot('cloud-preview-playing');
    await editor.emit('zunorTelemetry', { ...telemetry, sourcePreview: false, sourcePlayhead: 0 });
    assert.equal(await status(editor), 'Preview finished. Your patch is unchanged.');
    assert.equal(await play().textContent(), 'Play');

    // Stopping a playing preview sends "stop"; cancelling one still fetched cancels its job.
    editor.received.length = 0;
    await play().click();
    await editor.settle();
    const jobId = ++job;
    await editor.emit('zunorCommandResult', { command: 'cloud.preview', ok: true, pending: true, jobId });
    await play().click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.preview', workspace: 0, id: 'c2' }, { command: 'stop', workspace: 0 },
      { command: 'task.cancel', workspace: 0, jobId }]);
    assert.equal(await status(editor), 'Preview stopped.');
  } finally { await editor.close(); }
});

test('sharing prepares a frozen copy, refuses thirteen tags and publishes with the rights confirmed', async () => {
  const editor = await connectedCloud();
  try {
    const share = editor.page.locator('.cloud-share');
    await editor.page.getByRole('button', { name: 'Share current sound' }).click();
    assert.equal(await share.getByLabel('Preset name').inputValue(), 'My Zunor');
    await share.getByRole('button', { name: 'Back to browse' }).click();
    await editor.emit('zunorState', { ...zunorState(), preset: 'Night Lift', presetKey: 'user:Night Lift.zunor' });
    await editor.page.getByRole('button', { name: 'Share current sound' }).click();
    assert.equal(await share.getByLabel('Preset name').inputValue(), 'Night Lift');
    assert.equal(await share.getByLabel('Artist name', { exact: true }).inputValue(), 'Vela');
    assert.equal(await status(editor), 'Prepare a preview to review exactly what will be shared.');
    assert.equal(await share.locator('.cloud-draft-summary').textContent(), 'No snapshot prepared yet.');
    assert.equal(await share.getByRole('button', { name: 'Share to Cloud' }).isDisabled(), true);

    await share.getByRole('button', { name: 'Prepare audio preview' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.prepare', workspace: 0 }]);
    assert.equal(await status(editor), 'Preparing the current Zunor sound…');
    const jobId = ++job;
    await editor.emit('zunorCommandResult', { command: 'cloud.prepare', ok: true, pending: true, jobId });
    await editor.emit('zunorState', { ...zunorState(), preset: 'Night Lift',
      workflow: { ...zunorState().workflow, status: 'running', command: 'cloud.prepare', jobId, busy: true, progress: 0.37 } });
    assert.equal(await status(editor), 'Preparing native preview · 37%');
    await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'completed', command: 'cloud.prepare', jobId,
      busy: false, result: { command: 'cloud.prepare', ok: true, message: '', data: { cloud: { action: 'cloud.prepare', draft: { id: 'd1', kind: 'zunor',
        duration: 12, presetBytes: 2621440, sourceCount: 1, protectedReferences: 2, previewTruncated: true } } } } } } });
    assert.equal(await share.locator('.cloud-draft-summary').textContent(), 'Zunor · 12.0 s preview · 2.50 MB preset');
    assert.equal(await share.locator('.cloud-contents').textContent(), 'This frozen copy includes 1 embedded recording and 2 installed factory references. '
      + 'The audio preview covers the first 12 seconds. Full imported recordings are included, even audio outside the trim selection. '
      + 'Only enabled layer sources are included. Original filenames, local paths, A–D snapshots and personal MIDI mappings are not shared.');
    assert.equal(await status(editor), 'Preview ready. Later patch edits are not included in this snapshot.');

    editor.received.length = 0;
    await share.getByLabel('Tags').fill(Array.from({ length: 13 }, (_, i) => `tag${i}`).join(', '));
    await share.getByRole('checkbox', { name: /I have the rights/ }).check();
    await share.getByRole('button', { name: 'Share to Cloud' }).click();
    assert.equal(await status(editor), 'Use up to 12 tags, each no longer than 32 characters.');
    await editor.screenshot('cloud-share-refused');
    await editor.settle();
    assert.deepEqual(cloudSent(editor), []);

    await share.getByLabel('Tags').fill(' dark , metallic,, ');
    await share.getByLabel('Artist name', { exact: true }).fill('');
    await share.getByRole('button', { name: 'Share to Cloud' }).click();
    await editor.settle();
    assert.deepEqual(cloudSent(editor), [{ command: 'cloud.publish', workspace: 0, draftId: 'd1', name: 'Night Lift', tags: ['dark', 'metallic'],
      artistName: '', showArtist: true, rightsConfirmed: true, termsVersion: '2024-05' }]);
    assert.equal(await status(editor), 'Sharing your prepared sound…');
    await answer(editor, 'cloud.publish', { item: { id: 'c9', name: 'Night Lift' } });
    await editor.settle();
    assert.equal(await status(editor), 'Shared Night Lift.');
    assert.equal(await editor.page.isVisible('.cloud-browse'), true);
    assert.equal(await editor.page.textContent('.cloud-profile-name'), 'vela.sound');
    assert.deepEqual(cloudSent(editor).at(-1), { command: 'cloud.list', workspace: 0, query: '', kind: 'all', mine: false, offset: 0 });
  } finally { await editor.close(); }
});

test('the local browser opens the cloud; Escape closes it and focus returns to the preset button', async () => {
  const editor = await connectedEditor();
  try {
    await editor.page.click('#presetButton');
    await editor.page.getByRole('button', { name: 'Cloud', exact: true }).click();
    assert.equal(await editor.page.isVisible('#presetBrowser'), false);
    assert.equal(await editor.page.isVisible('#cloudPresets'), true);
    await answer(editor, 'cloud.status', { profile: PROFILE });
    await answer(editor, 'cloud.list', { catalog: { items: ITEMS, nextOffset: null } });
    editor.received.length = 0;
    // Keys inside the panel do not reach the instrument.
    await editor.page.keyboard.press('Space');
    await editor.settle();
    assert.deepEqual(cloudSent(editor), []);
    await editor.page.keyboard.press('Escape');
    assert.equal(await editor.page.isVisible('#cloudPresets'), false);
    assert.equal(await editor.page.evaluate(() => document.activeElement.id), 'presetButton');

    // Loading a shared preset closes the panel with a notice.
    await editor.page.evaluate(() => NativeCloud.open());
    await answer(editor, 'cloud.status', { profile: PROFILE });
    await answer(editor, 'cloud.list', { catalog: { items: ITEMS, nextOffset: null } });
    await row(editor, 'Endless Stair').getByRole('button', { name: 'Load', exact: true }).click();
    assert.equal(await status(editor), 'Downloading and loading Endless Stair into Vedazar…');
    await answer(editor, 'cloud.load', { downloaded: true, id: 'c2', loaded: true, name: 'Endless Stair', workspace: 1 });
    assert.equal(await editor.page.isVisible('#cloudPresets'), false);
    assert.equal(await editor.page.textContent('#notice'), 'Loaded Cloud preset: Endless Stair');
    assert.deepEqual(editor.blocked, []);
  } finally { await editor.close(); }
});
