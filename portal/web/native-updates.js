// The settings and updates dialogs (NativeUpdates): devices and local agent
// access of the standalone program, the startup sound, the user preset
// folders and the window size; the installed version, automatic checks and
// the verified download. Release information comes only from the native
// update record: the page never opens an address.
'use strict';

(function () {
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const flows = () => window.NativeWorkflows;
  const current = () => window.PortalNative.state;
  const connected = () => window.PortalNative.connected;

  let record = null;           // the newest update record
  let drawnUpdates = '';       // what the open updates dialog shows
  let agent = null;            // the local agent record, when the service exists
  let settingsRequest = false; // opening the settings waits for the folders, then asks for the startup sound
  let checkSent = false;
  let drawnSettings = '';      // what the open settings dialog shows
  const announced = new Set();
  const handled = new Set();

  function h(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = String(value);
      else if (key === 'on') for (const [name, fn] of Object.entries(value)) node.addEventListener(name, fn);
      else if (['disabled', 'checked', 'readOnly', 'hidden', 'value'].includes(key)) node[key] = value;
      else if (value !== false) node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  const button = (text, onClick, props = {}) => h('button', { type: 'button', text, on: { click: onClick }, ...props });
  const line = (text, props = {}) => h('p', { text, ...props });
  const section = (title, ...children) => h('section', { class: 'settings-section' }, h('h3', { text: title }), ...children);

  function toggle(label, checked, disabled, onChange) {
    const input = h('input', { type: 'checkbox', role: 'switch', checked, disabled });
    input.addEventListener('change', () => onChange(input));
    return h('label', { class: 'settings-switch' }, input, h('span', { text: label }));
  }

  function flowButton(text, name, payload, extra = true) {
    const element = button(text, () => flows().command(name, payload));
    flows().enabled(element, name, extra);
    return element;
  }

  function dialogShows(marker) {
    const dialog = byId('dialog');
    return !!(dialog && dialog.open && byId('dialogContent').querySelector(`[data-${marker}]`));
  }

  // ---- settings ----------------------------------------------------------------

  function devicesSection(devices) {
    const inputs = isObject(devices) && typeof devices.midiInputs === 'string' && devices.midiInputs.trim() ? devices.midiInputs
      : 'No enabled MIDI input. Connect your keyboard or choose an input below.';
    return section('Audio & MIDI',
      line('New MIDI keyboards connect automatically. Input choices are remembered. Select MIDI triggering to play from your keyboard.'),
      line(inputs, { class: 'settings-value' }),
      button('Audio & MIDI devices', () => window.sendNative('device.settings')));
  }

  function activityList(activity) {
    if (Array.isArray(activity) && activity.length) {
      return h('ul', { class: 'settings-activity' }, activity.map((entry) =>
        h('li', { text: isObject(entry) ? String(entry.text ?? entry.message ?? entry.summary ?? JSON.stringify(entry)) : String(entry) })));
    }
    if (typeof activity === 'string' && activity.trim()) return line(activity);
    return line('No client operations yet.');
  }

  function agentSection(access) {
    const available = access.available === true;
    const setup = typeof access.setup === 'string' ? access.setup : '';
    const allow = toggle('Allow local agent access', access.enabled === true, !available, (input) => {
      input.disabled = true;
      window.sendNative('agent.enable', { value: input.checked });
    });
    return section('MCP setup',
      line('Connect a local MCP client to Zunor and Ridezir Ade. Your sound uses the same native engine.'),
      allow,
      line(access.status ? String(access.status) : 'Local agent access is unavailable.', { class: 'settings-value' }),
      h('ol', { class: 'settings-steps' },
        h('li', { text: 'Enable local agent access for this standalone.' }),
        h('li', { text: 'Copy the client setup into your MCP client, then connect.' }),
        h('li', { text: 'Keep Zunorium open. Read the agent guide before editing or exporting.' })),
      h('div', { class: 'settings-actions' },
        button('Copy client setup', () => window.sendNative('agent.copySetup'), { disabled: !(available && setup) }),
        button('Manage access and folders', () => window.sendNative('agent.settings'), { disabled: !available })),
      h('details', {}, h('summary', { text: 'View client configuration' }),
        h('textarea', { readOnly: true, 'aria-label': 'MCP client configuration', rows: '6', value: setup })),
      h('h4', { text: 'Agent exports' }),
      line(access.exportRoot ? String(access.exportRoot) : '', { class: 'settings-path' }),
      activityList(access.recentActivity));
  }

  function startupSection() {
    const startup = flows().startup;
    const busy = flows().busy;
    const notice = startup.notice || (startup.custom ? 'Your stored sound includes its layer edits and original sources.' : 'Factory startup sound.');
    return section('Startup sound',
      line(`New instances open with ${startup.name || 'Vidarud Ezidiv'}. Saved DAW projects and standalone sessions recall their own sound.`),
      line(notice, { class: 'settings-value' }),
      h('div', { class: 'settings-actions' },
        flowButton('Use current sound at startup', 'startup.current', {}, !busy),
        flowButton('Reset to Vidarud Ezidiv', 'startup.reset', {}, !busy)));
  }

  function folderRow(label, root, workspace, changeText) {
    return h('div', { class: 'settings-folder' },
      h('strong', { text: label }),
      line(root || 'Loading preset folder…', { class: 'settings-path' }),
      h('div', { class: 'settings-actions' },
        flowButton(changeText, 'preset.folder', { workspace, reset: false }),
        flowButton('Use default', 'preset.folder', { workspace, reset: true })));
  }

  function windowSection() {
    const size = current().editorSize;
    const known = isObject(size) && Number.isFinite(Number(size.width)) && Number.isFinite(Number(size.height));
    const reset = button('Reset window size', () => window.sendNative('editor.reset'),
      { disabled: !(connected() && isObject(size) && size.canReset === true) });
    return section('Window size',
      line(known ? `Opening size: ${size.width} × ${size.height}. Manual resizing remains available.` : 'Window sizing becomes available in the native editor.'),
      reset);
  }

  function settingsContent() {
    const state = current();
    const roots = flows().roots;
    const devices = isObject(state.standaloneDevices) ? state.standaloneDevices : null;
    const access = isObject(agent) ? agent : null;
    return h('div', { class: 'settings-dialog', 'data-settings-dialog': '' },
      devices ? devicesSection(devices) : null,
      access ? agentSection(access) : null,
      startupSection(),
      section('User preset folders',
        line('New presets are saved here automatically. Changing a folder selects its library; existing files stay in their current folder.'),
        folderRow('Zunor', roots.zunorRoot, 0, 'Change Zunor folder'),
        folderRow('Vedazar', roots.shepardRoot, 1, 'Change Vedazar folder')),
      windowSection());
  }

  function settingsSignature() {
    const state = current();
    return JSON.stringify([state.standaloneDevices ?? null, agent, flows().startup, flows().roots, state.editorSize ?? null,
      flows().busy, connected(), ['startup.current', 'startup.reset', 'preset.folder'].map((name) => flows().supports(name))]);
  }

  function showSettings() {
    drawnSettings = settingsSignature();
    window.showDialog('Settings', settingsContent());
    settingsRequest = flows().command('preset.saveInfo') !== false;
  }

  // Redrawn only when what it shows changed, so focus stays where it is.
  function redrawSettings(force = false) {
    if (!dialogShows('settings-dialog')) return;
    const signature = settingsSignature();
    if (signature === drawnSettings && !force) return;
    drawnSettings = signature;
    window.showDialog('Settings', settingsContent());
  }

  // ---- updates -----------------------------------------------------------------

  const versionOf = (r) => String(r.version ?? '');

  function updatesContent() {
    const r = record || {};
    const checking = r.checking === true;
    const downloading = r.downloading === true;
    const available = r.available === true;
    const status = line(r.message ? String(r.message) : 'Reading update status…', { class: 'settings-value', id: 'updateStatus' });
    const check = button(checking ? 'Checking…' : 'Check for updates', () => {
      if (flows().command('updates.check') === false) return;
      checkSent = true;
      check.disabled = true;
      status.textContent = 'Checking for updates…';
    }, { disabled: !connected() || checking || downloading || checkSent });
    const percent = Math.round(Math.min(1, Math.max(0, Number(r.downloadProgress) || 0)) * 100);
    const automatic = toggle('Check for updates automatically', r.automatic !== false, !connected(),
      (input) => flows().command('updates.automatic', { value: input.checked }));

    return h('div', { class: 'settings-dialog', 'data-updates-dialog': '' },
      line(`Installed version ${r.installedVersion || current().version || '—'}`),
      status,
      automatic,
      line('Zunor checks once a day in the background. Your audio and projects are never sent with the check.', { class: 'settings-note' }),
      available ? h('section', { class: 'settings-section settings-release' },
        h('h3', { text: `Available: ${versionOf(r)}` }),
        r.requirements ? line(String(r.requirements)) : null,
        line(r.notes ? String(r.notes) : 'A new Zunorium release is available.'),
        line('Download the installer, close Zunorium and your DAW, then run it. Your presets and saved sessions are kept.')) : null,
      h('div', { class: 'settings-actions' },
        check,
        available ? button(downloading ? `Downloading ${percent}%` : `Download ${versionOf(r)}`, () => flows().command('updates.download'),
          { disabled: !connected() || downloading }) : null,
        downloading ? button('Cancel download', () => flows().command('updates.cancel')) : null,
        r.downloadReady === true ? button('Show installer', () => flows().command('updates.reveal')) : null));
  }

  function showUpdates() {
    checkSent = false;
    drawnUpdates = JSON.stringify(record);
    window.showDialog('Zunorium updates', updatesContent());
    flows().command('updates.status');
  }

  function redrawUpdates() {
    if (!dialogShows('updates-dialog')) return;
    const text = JSON.stringify(record);
    if (text === drawnUpdates) return;
    drawnUpdates = text;
    checkSent = false;
    window.showDialog('Zunorium updates', updatesContent());
  }

  function syncUpdatesButton() {
    const control = byId('updatesButton');
    if (!control) return;
    const available = !!record && record.available === true;
    control.disabled = !record || !connected();
    control.textContent = available ? 'Update available' : 'Updates';
    control.classList.toggle('emphasised', available);
    control.title = available ? `Zunorium ${versionOf(record)} is available` : 'Update settings and release information';
  }

  function takeRecord(updates) {
    if (!isObject(updates)) return;
    record = { ...updates };
    syncUpdatesButton();
    const version = versionOf(record);
    const loading = window.NativePresetLoading && window.NativePresetLoading.active;
    if (record.available === true && version && !announced.has(version) && !loading) {
      announced.add(version);
      window.showNotice(`Zunorium ${version} is available. Open Updates to download it.`);
    }
    redrawUpdates();
  }

  // ---- what arrives --------------------------------------------------------------

  function takeData(data) {
    if (!isObject(data)) return;
    if (isObject(data.updates)) takeRecord(data.updates);
    if ('agentAccess' in data) agent = data.agentAccess;
    if (data.saveInfo && settingsRequest) {
      settingsRequest = false;
      flows().command('startup.status');
    }
    if (['agentAccess', 'startup', 'zunorRoot', 'shepardRoot', 'saveInfo', 'folderChanged'].some((key) => key in data)) redrawSettings();
  }

  function takeStatus(status) {
    if (!isObject(status) || !FINAL.has(status.status)) return;
    const result = isObject(status.result) ? status.result : {};
    const key = `${status.jobId}:${status.status}`;
    if (handled.has(key)) return;
    handled.add(key);
    if (status.status === 'completed' && result.ok !== false) takeData(result.data);
    else if (result.command === 'preset.saveInfo') settingsRequest = false;
    if (isObject(status.startup)) redrawSettings();
  }

  function receive(updates) {
    const state = current();
    if ('agentAccess' in state) agent = state.agentAccess;
    takeRecord(updates);
    syncUpdatesButton();
    takeStatus(state.workflow);
    redrawSettings();
  }

  function receiveResult(answer) {
    if (!isObject(answer)) return;
    if (answer.command === 'task.poll') {
      const data = isObject(answer.data) ? answer.data : {};
      takeStatus(isObject(data.workflow) ? data.workflow : data);
      return;
    }
    const name = String(answer.command || '');
    if (answer.ok === false) {
      // A refused switch or check shows the native values again.
      if (name.startsWith('agent.')) redrawSettings(true);
      if (name === 'updates.check') { checkSent = false; drawnUpdates = ''; redrawUpdates(); }
      return;
    }
    if (!answer.pending) takeData(answer.data);
  }

  // ---- the two buttons after "About" ------------------------------------------------

  function addButtons() {
    const about = byId('aboutButton');
    if (!about || byId('settingsButton')) return;
    const settings = button('Settings', showSettings, { id: 'settingsButton' });
    const updates = button('Updates', showUpdates, { id: 'updatesButton', disabled: true, title: 'Update settings and release information' });
    about.after(settings, updates);
  }
  addButtons();

  window.NativeUpdates = {
    receive, receiveResult, showSettings, showUpdates,
    get record() { return record ? { ...record } : null; },
    get awaitingFolders() { return settingsRequest; }
  };
})();
