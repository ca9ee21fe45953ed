// The settings and updates dialogs: which sections the standalone program
// and the plug-in show, what each control sends (with or without the
// workspace), and the update record's button, notice and download.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, readDocument, deliverStatus } from './harness.mjs';

const zunorState = () => readDocument('state-zunor.json');

const STANDALONE = {
  standaloneDevices: { midiInputs: 'Arturia KeyStep 37' },
  agentAccess: { available: true, enabled: false, status: 'Local agent access is off.', exportRoot: 'C:/Users/me/Zunorium/Agent Exports',
    recentActivity: [], setup: '{ "mcpServers": { "zunorium": { "command": "zunorium-bridge" } } }' }
};

async function connectedEditor(doc = zunorState()) {
  const editor = await openEditor();
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.page.evaluate(() => {
    window.noticesShown = [];
    window.opened = [];
    const show = window.showNotice;
    window.showNotice = (text) => { window.noticesShown.push(text); show(text); };
    window.open = (...args) => { window.opened.push(args); return null; };
  });
  await editor.emit('zunorState', doc);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

const sent = async (editor) => { await editor.settle(); return editor.commands(); };
const headings = (editor) => editor.page.locator('#dialogContent h3').allTextContents();
const inDialog = (editor, name) => editor.page.locator('#dialog').getByRole('button', { name, exact: true });
const noAddress = async (editor) => {
  assert.deepEqual(await editor.page.evaluate(() => window.opened), []);
  assert.equal(await editor.page.locator('#dialog a[href]').count(), 0);
  assert.deepEqual(editor.blocked, []);
};

test('in the plug-in the settings show the startup, folder and window sections and ask for the folders, then the startup sound', async () => {
  const editor = await connectedEditor({ ...zunorState(), editorSize: { canReset: true, width: 1180, height: 860 } });
  try {
    await editor.page.click('#settingsButton');
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Settings');
    assert.deepEqual(await headings(editor), ['Startup sound', 'User preset folders', 'Window size']);
    assert.deepEqual(await sent(editor), [{ command: 'preset.saveInfo', workspace: 0 }]);
    assert.equal(await editor.page.locator('.settings-folder .settings-path').first().textContent(), 'Loading preset folder…');

    editor.received.length = 0;
    await editor.emit('zunorCommandResult', { command: 'preset.saveInfo', ok: true, pending: true, jobId: 31, message: 'Native workflow started' });
    const info = { status: 'completed', command: 'preset.saveInfo', jobId: 31, busy: false, progress: 1,
      result: { command: 'preset.saveInfo', ok: true, message: '', data: { workspace: 0, saveInfo: true, zunorRoot: 'C:/Presets/Zunor', shepardRoot: 'C:/Presets/Vedazar' } } };
    await deliverStatus(editor, info);
    await deliverStatus(editor, info);
    const commands = (await sent(editor)).filter((c) => c.command !== 'task.poll');
    assert.deepEqual(commands, [{ command: 'startup.status', workspace: 0 }]);
    assert.deepEqual(await editor.page.locator('.settings-folder .settings-path').allTextContents(), ['C:/Presets/Zunor', 'C:/Presets/Vedazar']);
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'Opening size' }).textContent(),
      'Opening size: 1180 × 860. Manual resizing remains available.');
    await editor.screenshot('settings-plugin');

    // The startup sound, its notice and the folder and window controls.
    await deliverStatus(editor, { status: 'completed', command: 'startup.status', jobId: 32, busy: false, progress: 1,
      startup: { name: 'Glass Lift', custom: true, notice: '' },
      result: { command: 'startup.status', ok: true, message: '', data: { startup: { name: 'Glass Lift', custom: true, notice: '' } } } });
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'New instances' }).textContent(),
      'New instances open with Glass Lift. Saved DAW projects and standalone sessions recall their own sound.');
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'stored sound' }).textContent(), 'Your stored sound includes its layer edits and original sources.');

    editor.received.length = 0;
    for (const name of ['Use current sound at startup', 'Reset to Vidarud Ezidiv', 'Change Zunor folder', 'Change Vedazar folder', 'Reset window size']) await inDialog(editor, name).click();
    await editor.page.locator('.settings-folder').nth(1).getByRole('button', { name: 'Use default' }).click();
    assert.deepEqual(await sent(editor), [
      { command: 'startup.current', workspace: 0 }, { command: 'startup.reset', workspace: 0 },
      { command: 'preset.folder', workspace: 0, reset: false }, { command: 'preset.folder', workspace: 1, reset: false },
      { command: 'editor.reset' }, { command: 'preset.folder', workspace: 1, reset: true }
    ]);

    // While a job runs the startup buttons wait.
    await editor.emit('zunorState', { ...zunorState(), workflow: { ...zunorState().workflow, status: 'running', command: 'export', jobId: 40, busy: true } });
    assert.equal(await inDialog(editor, 'Use current sound at startup').isDisabled(), true);
    await noAddress(editor);
  } finally { await editor.close(); }
});

test('in the standalone program the settings add the devices and the local agent, sent without a workspace', async () => {
  const editor = await connectedEditor({ ...zunorState(), ...STANDALONE });
  try {
    await editor.page.click('#settingsButton');
    assert.deepEqual(await headings(editor), ['Audio & MIDI', 'MCP setup', 'Startup sound', 'User preset folders', 'Window size']);
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'KeyStep' }).textContent(), 'Arturia KeyStep 37');
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'client operations' }).textContent(), 'No client operations yet.');
    assert.equal(await editor.page.getByLabel('MCP client configuration').inputValue(), STANDALONE.agentAccess.setup);
    assert.equal(await editor.page.getByLabel('MCP client configuration').getAttribute('readonly'), '');
    assert.equal(await inDialog(editor, 'Reset window size').isDisabled(), true);
    await editor.screenshot('settings-standalone');

    editor.received.length = 0;
    await inDialog(editor, 'Audio & MIDI devices').click();
    await inDialog(editor, 'Copy client setup').click();
    await inDialog(editor, 'Manage access and folders').click();
    const allow = editor.page.getByLabel('Allow local agent access');
    await allow.check();
    assert.equal(await allow.isDisabled(), true);
    assert.deepEqual((await sent(editor)).filter((c) => c.command !== 'preset.saveInfo'), [
      { command: 'device.settings' }, { command: 'agent.copySetup' }, { command: 'agent.settings' }, { command: 'agent.enable', value: true }
    ]);

    // A refusal shows the native value again; the record's change redraws the section.
    await editor.emit('zunorCommandResult', { command: 'agent.enable', ok: false, message: 'Local agent settings belong to the standalone application.' });
    assert.equal(await allow.isChecked(), false);
    assert.equal(await allow.isDisabled(), false);
    await editor.emit('zunorCommandResult', { command: 'agent.enable', ok: true, message: 'Native command applied',
      data: { agentAccess: { ...STANDALONE.agentAccess, enabled: true, status: 'Listening on 127.0.0.1', recentActivity: ['Listed presets'] } } });
    assert.equal(await allow.isChecked(), true);
    assert.equal(await editor.page.locator('.settings-activity li').textContent(), 'Listed presets');

    // Without a setup text or the service the agent buttons wait.
    await editor.emit('zunorCommandResult', { command: 'agent.status', ok: true, message: '', data: { agentAccess: { available: false, enabled: false, setup: '' } } });
    assert.deepEqual(await Promise.all(['Copy client setup', 'Manage access and folders'].map((n) => inDialog(editor, n).isDisabled())), [true, true]);
    assert.equal(await allow.isDisabled(), true);
    assert.equal(await editor.page.locator('#dialogContent p', { hasText: 'unavailable' }).first().textContent(), 'Local agent access is unavailable.');
    await noAddress(editor);
  } finally { await editor.close(); }
});

test('the updates button and dialog follow the update record, announcing a version once', async () => {
  const editor = await connectedEditor();
  try {
    const updates = zunorState().updates;
    const withUpdates = (changes) => ({ ...zunorState(), updates: { ...updates, ...changes } });
    const button = editor.page.locator('#updatesButton');
    assert.equal(await button.isDisabled(), false);
    assert.equal(await button.textContent(), 'Updates');
    assert.equal(await button.getAttribute('title'), 'Update settings and release information');

    await editor.emit('zunorState', withUpdates({ available: true, version: '1.3.0', notes: 'Faster renders.', requirements: 'Windows 10 or later.' }));
    await editor.emit('zunorState', withUpdates({ available: true, version: '1.3.0', notes: 'Faster renders.', requirements: 'Windows 10 or later.' }));
    assert.deepEqual(await editor.page.evaluate(() => window.noticesShown), ['Zunorium 1.3.0 is available. Open Updates to download it.']);
    assert.equal(await button.textContent(), 'Update available');
    assert.equal(await button.getAttribute('title'), 'Zunorium 1.3.0 is available');

    editor.received.length = 0;
    await button.click();
    assert.equal(await editor.page.textContent('#dialogTitle'), 'Zunorium updates');
    assert.deepEqual(await sent(editor), [{ command: 'updates.status', workspace: 0 }]);
    assert.equal(await editor.page.locator('#dialogContent h3').textContent(), 'Available: 1.3.0');
    assert.equal(await editor.page.locator('#dialogContent p').first().textContent(), 'Installed version 1.2.0');

    editor.received.length = 0;
    await editor.page.getByLabel('Check for updates automatically').uncheck();
    await inDialog(editor, 'Download 1.3.0').click();
    await inDialog(editor, 'Check for updates').click();
    assert.equal(await inDialog(editor, 'Check for updates').isDisabled(), true);
    assert.equal(await editor.page.textContent('#updateStatus'), 'Checking for updates…');
    assert.deepEqual(await sent(editor), [
      { command: 'updates.automatic', workspace: 0, value: false }, { command: 'updates.download', workspace: 0 }, { command: 'updates.check', workspace: 0 }
    ]);

    // An answer's record redraws the dialog: downloading at 42 %.
    editor.received.length = 0;
    await editor.emit('zunorCommandResult', { command: 'updates.download', ok: true, message: 'Native workflow completed',
      data: { updates: { ...updates, available: true, version: '1.3.0', downloading: true, downloadProgress: 0.42, message: 'Downloading the installer.' } } });
    assert.equal(await inDialog(editor, 'Downloading 42%').isDisabled(), true);
    assert.equal(await inDialog(editor, 'Show installer').count(), 0);
    assert.equal(await inDialog(editor, 'Check for updates').isDisabled(), true);
    assert.equal(await editor.page.textContent('#updateStatus'), 'Downloading the installer.');
    await editor.screenshot('updates-downloading');
    await inDialog(editor, 'Cancel download').click();

    await editor.emit('zunorState', withUpdates({ available: true, version: '1.3.0', downloadReady: true, downloadProgress: 1 }));
    await inDialog(editor, 'Show installer').click();
    assert.deepEqual(await sent(editor), [{ command: 'updates.cancel', workspace: 0 }, { command: 'updates.reveal', workspace: 0 }]);
    assert.equal(await inDialog(editor, 'Cancel download').count(), 0);
    await noAddress(editor);

    // A newer version is announced again.
    await editor.emit('zunorState', withUpdates({ available: true, version: '1.4.0' }));
    assert.equal((await editor.page.evaluate(() => window.noticesShown)).at(-1), 'Zunorium 1.4.0 is available. Open Updates to download it.');
  } finally { await editor.close(); }
});

test('the updates button waits for the first update record', async () => {
  const doc = zunorState();
  delete doc.updates;
  const editor = await connectedEditor(doc);
  try {
    assert.equal(await editor.page.locator('#updatesButton').isDisabled(), true);
    await editor.emit('zunorState', zunorState());
    assert.equal(await editor.page.locator('#updatesButton').isDisabled(), false);
  } finally { await editor.close(); }
});
