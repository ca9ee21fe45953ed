// Preset loading and saving: the load requests with their queue, stepping
// with "‹" and "›", the blocking loading modal (NativePresetLoading, which
// also tells sendNative what may go while a preset is prepared), the preset
// status line, and the save dialog (NativePresetSave). Loads and saves are
// native jobs; this module only follows them.
'use strict';

(function () {
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const PASSING = new Set(['refresh', 'task.poll', 'task.cancel', 'stop']);
  const GESTURE_COMMANDS = new Set(['parameter', 'curve', 'volume', 'character', 'groupTune']);
  const MOST_TAGS = 32;
  const LONGEST_TAG = 64;
  const SUGGESTED_TAGS = 12;
  const PLACEHOLDER_NAMES = new Set(['Current zunor', 'Current Vedazar']);

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const flows = () => (isObject(window.NativeWorkflows) ? window.NativeWorkflows : null);
  const pageState = () => window.PortalNative.state;
  const currentWorkspace = () => (pageState().workspace === 'Ridezir Ade' ? 1 : 0);
  const newestJob = () => (flows() ? Number(flows().lastNativeJobId) || 0 : 0);
  const jobBusy = () => !!(flows() && flows().busy);
  const supports = (name) => !!(flows() && flows().supports(name));
  const command = (name, payload) => !!(flows() && flows().command(name, payload));
  const callObject = (name, method, ...args) => {
    const object = window[name];
    return object && typeof object[method] === 'function' ? object[method](...args) : undefined;
  };
  const jobOf = (status) => Number(status.jobId) || 0;
  const resultData = (status) => (isObject(status.result) && isObject(status.result.data) ? status.result.data : null);
  const resultMessage = (status) => (isObject(status.result) && status.result.message ? String(status.result.message) : '');

  function text(tag, content, className) {
    const element = document.createElement(tag);
    if (content !== undefined) element.textContent = content;
    if (className) element.className = className;
    return element;
  }

  function visible(element) {
    return element instanceof HTMLElement && element.isConnected && element !== document.body && element.getClientRects().length > 0;
  }

  // ---- the preset list ---------------------------------------------------------

  // Browser rows: [name, category, description, key, user categories, favourite].
  function presetRow(entry) {
    if (Array.isArray(entry)) return entry;
    const duration = Number(entry.duration);
    const description = entry.description ? String(entry.description)
      : (Number.isFinite(duration) ? `${duration.toFixed(1)} s` : '');
    return [String(entry.name ?? ''), entry.category ? String(entry.category) : 'Presets', description,
      entry.key === undefined || entry.key === null ? '' : String(entry.key),
      Array.isArray(entry.categories) ? entry.categories.map(String) : [], !!entry.favourite];
  }

  // The shell's stand-in for a sound without a name is not a preset name.
  const currentName = () => {
    const name = String(pageState().preset ?? '').trim();
    return PLACEHOLDER_NAMES.has(name) ? '' : name;
  };
  const rows = () => (Array.isArray(pageState().presets) ? pageState().presets : []);
  const rowByKey = (key) => rows().find((row) => row[3] && row[3] === key) || null;
  const nameOf = (key) => { const row = rowByKey(key); return row ? row[0] : ''; };

  // ---- requests, queue and stepping ------------------------------------------

  const request = { key: '', jobId: 0, afterJob: 0, workspace: -1 };
  let queued = '';
  let navigationKey = '';
  let waitingSteps = 0;
  let listOutstanding = false;
  let listAfterJob = 0;
  let statusShown = false;
  let lastWorkspace = null;

  function requestList() {
    listAfterJob = newestJob();
    listOutstanding = command('preset.list');
    return listOutstanding;
  }

  function endRequest() {
    request.key = '';
    request.jobId = 0;
    refreshStatus();
  }

  // A load shown by a modal the page did not ask for (a file opened natively)
  // takes no new requests; clicks during the page's own load are queued.
  const foreignModal = () => target !== null && !target.own;

  function requestPreset(key) {
    key = String(key || '');
    if (!key || foreignModal()) return false;
    if (request.key || jobBusy() || target) {
      queued = key === request.key ? '' : key;
      refreshStatus();
      return true;
    }
    request.key = key;
    request.jobId = 0;
    request.workspace = currentWorkspace();
    request.afterJob = newestJob();
    begin(key, nameOf(key) || 'preset', request.workspace, request.afterJob);
    if (target) target.own = true;
    if (!command('preset.load', { key })) {
      finish();
      request.key = '';
      refreshStatus();
      return false;
    }
    refreshStatus();
    return true;
  }

  function startQueued() {
    if (!queued || request.key || target || jobBusy()) return;
    const key = queued;
    queued = '';
    requestPreset(key);
  }

  function loadPreset(name) {
    const wanted = String(name ?? '');
    const row = rows().find((r) => r[0] === wanted) || rowByKey(wanted);
    if (!row || !row[3]) { window.showNotice('Choose a preset from the native library.'); return false; }
    return requestPreset(row[3]);
  }

  function stepBy(delta) {
    const list = rows();
    const state = pageState();
    const reference = queued || request.key || navigationKey || state.presetKey || '';
    const index = reference ? list.findIndex((row) => row[3] === reference) : list.findIndex((row) => row[0] === state.preset);
    const from = index >= 0 ? index : (delta > 0 ? -1 : 0);
    const next = (((from + delta) % list.length) + list.length) % list.length;
    const row = list[next];
    if (row && row[3]) requestPreset(row[3]);
  }

  function step(delta) {
    if (foreignModal()) return;
    if (rows().length === 0) {
      waitingSteps += delta;
      if (!listOutstanding && !jobBusy()) requestList();
      return;
    }
    stepBy(delta);
  }

  function listArrived() {
    listOutstanding = false;
    if (waitingSteps !== 0 && rows().length > 0) {
      const total = waitingSteps;
      waitingSteps = 0;
      stepBy(total);
    }
  }

  function listFailed(message) {
    listOutstanding = false;
    waitingSteps = 0;
    callObject('PortalPresetBrowser', 'setLoading', false, message || 'The preset library could not be loaded.');
  }

  // A newer load job of this workspace for this key (when its result names
  // them) is taken as the request's own: answers reach the page only while
  // the web view is visible, statuses always do.
  function requestJob(status) {
    if (status.command !== 'preset.load') return false;
    const id = jobOf(status);
    if (request.jobId) return id === request.jobId;
    if (id <= request.afterJob || currentWorkspace() !== request.workspace) return false;
    const data = resultData(status);
    if (data && 'workspace' in data && Number(data.workspace) !== request.workspace) return false;
    return !(data && data.key && String(data.key) !== request.key);
  }

  function followRequest(status) {
    if (!request.key || !requestJob(status)) return;
    request.jobId = jobOf(status);
    if (!FINAL.has(status.status)) return;
    if (status.status === 'completed') navigationKey = request.key;
    endRequest();
  }

  // ---- the status line -------------------------------------------------------------

  function loadingText() {
    if (request.key) {
      const name = nameOf(request.key) || 'selected preset';
      return queued ? `Preparing ${name} · next: ${nameOf(queued) || 'selected preset'}` : `Preparing ${name}…`;
    }
    if (queued) return `Queued ${nameOf(queued) || 'selected preset'} · waiting for current task`;
    return '';
  }

  function renderStatus() {
    const state = pageState();
    const status = String(state.status ?? '');
    if (state.rendering) {
      const percent = `${Math.round(Math.min(1, Math.max(0, Number(state.progress) || 0)) * 100)}%`;
      return status.startsWith('Ready to play') ? `Ready to play · waveform ${percent}` : `Preparing ${percent}`;
    }
    return status || 'Ready';
  }

  function writeStatus(line) {
    for (const id of ['statusText', 'fieldStatus']) {
      const element = byId(id);
      if (element && element.textContent !== line) element.textContent = line;
    }
  }

  function refreshStatus() {
    const line = loadingText();
    if (line) { writeStatus(line); statusShown = true; }
    else if (statusShown) { writeStatus(renderStatus()); statusShown = false; }
    startQueued();
  }

  // ---- the loading modal -------------------------------------------------------------

  let target = null;
  let modal = null;

  function modalElement() {
    if (modal) return modal;
    modal = document.createElement('dialog');
    modal.id = 'presetLoadingModal';
    modal.className = 'preset-loading-modal';
    modal.setAttribute('aria-labelledby', 'presetLoadingTitle');
    modal.setAttribute('aria-describedby', 'presetLoadingDetail');
    const spinner = text('div', undefined, 'preset-loading-spinner');
    spinner.setAttribute('aria-hidden', 'true');
    const title = text('h2', '');
    title.id = 'presetLoadingTitle';
    const detail = text('p', '', 'preset-loading-detail');
    detail.id = 'presetLoadingDetail';
    modal.append(spinner, title, detail, text('p', 'Controls will return when the preset is ready.', 'preset-loading-note'));
    // Nothing dismisses the modal but the load's own end.
    modal.addEventListener('cancel', (event) => event.preventDefault());
    modal.addEventListener('keydown', (event) => { if (event.key === 'Escape') event.preventDefault(); });
    modal.addEventListener('close', () => { if (target && !modal.open) modal.showModal(); });
    document.body.append(modal);
    return modal;
  }

  function setDetail(line) {
    const detail = byId('presetLoadingDetail');
    if (detail) detail.textContent = line;
  }

  function begin(key, label, workspace, afterJob) {
    if (target) return false;
    target = { key: String(key || ''), label: label || 'preset', workspace, afterJob: Number(afterJob) || 0, jobId: 0,
      completed: false, mismatches: 0, own: false, focus: document.activeElement };
    callObject('PortalPresetBrowser', 'close', false);
    const element = modalElement();
    byId('presetLoadingTitle').textContent = `Preparing ${target.label}…`;
    setDetail('Loading sound…');
    const instrument = byId('instrument');
    if (instrument) instrument.classList.add('preset-loading');
    if (!element.open) element.showModal();
    return true;
  }

  function finish() {
    if (!target) return;
    const focus = target.focus;
    target = null;
    if (modal && modal.open) modal.close();
    const instrument = byId('instrument');
    if (instrument) instrument.classList.remove('preset-loading');
    const back = visible(focus) ? focus : byId('presetButton');
    if (back) back.focus({ preventScroll: true });
    refreshStatus();
  }

  function targetJob(status) {
    if (status.command !== 'preset.load' && status.command !== 'preset.open') return false;
    const id = jobOf(status);
    if (target.jobId) return id === target.jobId;
    if (id <= target.afterJob) return false;
    const data = resultData(status);
    if (data && 'workspace' in data && Number(data.workspace) !== target.workspace) return false;
    return !(target.key && data && data.key && String(data.key) !== target.key);
  }

  function workflow(status) {
    if (!isObject(status) || typeof status.status !== 'string') return;
    if (!target && status.command === 'preset.open' && status.status === 'running' && jobOf(status) > newestJob()) {
      begin('', 'preset', currentWorkspace(), newestJob());
      target.jobId = jobOf(status);
      return;
    }
    if (!target || !targetJob(status)) return;
    target.jobId = jobOf(status);
    if (status.status === 'failed' || status.status === 'cancelled') finish();
    else if (status.status === 'completed' && !target.completed) { target.completed = true; setDetail('Finishing waveform…'); }
  }

  function result(reply) {
    if (!target || !isObject(reply) || (reply.command !== 'preset.load' && reply.command !== 'preset.open')) return;
    const id = Number(reply.jobId) || 0;
    if (reply.pending) {
      if (!target.jobId && id > target.afterJob) target.jobId = id;
    } else if (reply.ok === false && (!id || id === target.jobId)) {
      finish();
    }
  }

  const showsTarget = (state) => !target.key || String(state.presetKey ?? '') === target.key || String(state.preset ?? '') === target.label;

  function observe(state) {
    if (!target) return;
    if ((state.workspace === 'Ridezir Ade' ? 1 : 0) !== target.workspace) { finish(); return; }
    if (!target.completed) return;
    if (!showsTarget(state)) {
      // A host recall may replace the requested sound; one stale state at the
      // completion boundary is allowed.
      if (!state.rendering && ++target.mismatches >= 2) finish();
      return;
    }
    if (state.workspace === 'Ridezir Ade' || !state.rendering) { finish(); return; }
    setDetail(`Finishing waveform… ${Math.round(Math.min(1, Math.max(0, Number(state.progress) || 0)) * 100)}%`);
  }

  // While the modal is up only what keeps the page alive or ends a gesture goes.
  function allows(command, detail = {}) {
    if (!target) return true;
    const name = String(command);
    if (PASSING.has(name) || name.startsWith('updates.')) return true;
    if (GESTURE_COMMANDS.has(name) && isObject(detail) && (detail.phase === 'end' || detail.phase === 'cancel')) return true;
    return name === 'preset.load' && !target.jobId && isObject(detail) && String(detail.key) === target.key;
  }

  // ---- the save dialog ---------------------------------------------------------------

  const save = { root: null, workspace: 0, afterJob: 0, jobId: 0, errorShown: false, saving: false, savingAfter: 0, savingJob: 0,
    lastFinal: 0, info: null, fields: null };

  const saveVisible = () => !!(save.root && save.root.isConnected && byId('dialog').open);

  function showSaveContent(nodes) {
    save.root = document.createElement('div');
    save.root.className = 'preset-save';
    save.root.append(...nodes);
    window.showDialog('Save preset', save.root);
  }

  function openSave() {
    save.workspace = currentWorkspace();
    save.afterJob = newestJob();
    save.jobId = 0;
    save.errorShown = false;
    save.saving = false;
    save.info = null;
    showSaveContent([text('p', 'Preparing your user preset library…', 'preset-save-status')]);
    if (!command('preset.saveInfo', { workspace: save.workspace }))
      showSaveError('The user preset library could not be requested. Try again when the native editor is available.');
  }

  function showSaveError(message) {
    save.errorShown = true;
    const again = text('button', 'Try again');
    again.type = 'button';
    again.addEventListener('click', () => {
      if (currentWorkspace() !== save.workspace) window.showNotice('Return to the original workspace and reopen Save.');
      else openSave();
    });
    const cancel = text('button', 'Cancel');
    cancel.type = 'button';
    cancel.addEventListener('click', () => window.closeDialog());
    const actions = text('div', undefined, 'preset-save-actions');
    actions.append(again, cancel);
    showSaveContent([text('p', message, 'preset-save-error'), actions]);
    again.focus();
  }

  function saveInfoFailed(message) {
    if (!saveVisible() || save.errorShown) return;
    showSaveError(`${message || 'Could not prepare your user preset library.'} Your sound is unchanged.`);
  }

  function field(labelText, input) {
    const label = text('label', undefined, 'preset-save-field');
    label.append(text('span', labelText), input);
    return label;
  }

  function drawSaveForm(info) {
    save.info = info;
    save.errorShown = false;
    const state = pageState();
    const savedName = String(info.name || currentName() || 'My sound');
    const nodes = [text('p', 'Save this sound to your user library. It will appear in User presets immediately.')];

    let overwrite = null;
    if (info.overwriteKey) {
      overwrite = document.createElement('input');
      overwrite.type = 'checkbox';
      const label = text('label', undefined, 'preset-save-overwrite');
      label.append(overwrite, document.createTextNode(`Overwrite “${savedName}”`));
      nodes.push(label);
    } else {
      nodes.push(text('p', 'This sound will be saved as a new user preset.'));
    }

    const name = document.createElement('input');
    name.type = 'text';
    name.maxLength = 128;
    name.value = savedName;
    name.id = 'presetSaveName';
    const category = document.createElement('input');
    category.type = 'text';
    category.maxLength = 64;
    category.value = String(info.category || 'User');
    const suggestions = document.createElement('datalist');
    suggestions.id = 'presetSaveCategories';
    const categories = Array.isArray(info.categories) && info.categories.length ? info.categories : ['User'];
    for (const entry of categories) { const option = document.createElement('option'); option.value = String(entry); suggestions.append(option); }
    category.setAttribute('list', suggestions.id);
    const tags = document.createElement('input');
    tags.type = 'text';
    tags.value = Array.isArray(info.currentTags) ? info.currentTags.join(', ') : '';
    tags.placeholder = 'Cinematic, dark, tension…';
    nodes.push(field('Preset name', name), field('Category', category), suggestions, field('Tags', tags),
      text('p', 'Separate tags with commas. Add your own tags or choose a suggestion.', 'preset-save-help'));

    const tagButtons = text('div', undefined, 'preset-save-tags');
    for (const tag of (Array.isArray(info.tags) ? info.tags : []).slice(0, SUGGESTED_TAGS)) {
      const button = text('button', String(tag));
      button.type = 'button';
      button.addEventListener('click', () => {
        const present = splitTags(tags.value);
        if (!present.some((t) => t.toLowerCase() === String(tag).toLowerCase())) tags.value = [...present, String(tag)].join(', ');
      });
      tagButtons.append(button);
    }
    nodes.push(tagButtons);

    const status = text('p', info.rootAvailable === false ? (info.notice || 'Choose an available preset folder in Settings.') : '',
      'preset-save-status');
    status.setAttribute('role', 'status');
    const submit = text('button', 'Save preset', 'preset-save-submit');
    submit.type = 'button';
    const available = () => supports('preset.save') && info.rootAvailable !== false;
    submit.disabled = !available();
    const cancel = text('button', 'Cancel');
    cancel.type = 'button';
    cancel.addEventListener('click', () => window.closeDialog());
    const actions = text('div', undefined, 'preset-save-actions');
    actions.append(submit, cancel);
    nodes.push(status, actions);

    if (overwrite) {
      overwrite.addEventListener('change', () => {
        name.readOnly = overwrite.checked;
        if (overwrite.checked) name.value = savedName;
        submit.textContent = overwrite.checked ? 'Overwrite preset' : 'Save preset';
      });
    }
    save.fields = { name, category, tags, overwrite, status, submit, available };
    submit.addEventListener('click', submitSave);
    name.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); submitSave(); } });
    showSaveContent(nodes);
    name.focus();
  }

  const splitTags = (value) => String(value).split(',').map((t) => t.trim()).filter((t) => t !== '');

  function submitSave() {
    const f = save.fields;
    if (!f || !saveVisible() || f.submit.disabled) return;
    const name = f.name.value.trim();
    const category = f.category.value.trim() || 'User';
    const tags = splitTags(f.tags.value);
    if (!name) { f.status.textContent = 'Give your sound a name.'; f.name.focus(); return; }
    if (tags.length > MOST_TAGS || tags.some((t) => t.length > LONGEST_TAG)) {
      f.status.textContent = 'Use up to 32 tags, each up to 64 characters.';
      return;
    }
    const overwriting = !!(f.overwrite && f.overwrite.checked);
    const payload = { name, category, tags };
    if (overwriting) { payload.overwriteKey = String(save.info.overwriteKey); payload.overwriteVersion = String(save.info.overwriteVersion ?? ''); }
    f.submit.disabled = true;
    f.status.textContent = overwriting ? 'Overwriting your preset…' : 'Saving your preset…';
    save.saving = true;
    save.savingAfter = newestJob();
    save.savingJob = 0;
    if (!command('preset.save', payload)) saveFailed('');
  }

  function saveFailed(message) {
    save.saving = false;
    const f = save.fields;
    if (!f || !saveVisible()) return;
    f.status.textContent = message || 'Could not save this preset.';
    f.submit.disabled = !f.available();
  }

  // Called by the bridge once for each failed save job; only the save this
  // dialog sent is reported in it.
  function failedJob(message) {
    const ours = save.savingJob ? save.lastFinal === save.savingJob : save.lastFinal > save.savingAfter;
    if (save.saving && ours) saveFailed(message);
  }

  function saveWorkflow(status) {
    const id = jobOf(status);
    if (status.command === 'preset.saveInfo' && status.status === 'failed' && saveVisible()) {
      const ours = save.jobId ? id === save.jobId : id > save.afterJob;
      if (ours) saveInfoFailed(resultMessage(status));
    }
    if (status.command === 'preset.save' && FINAL.has(status.status)) save.lastFinal = id;
  }

  function saveResult(reply) {
    const id = Number(reply.jobId) || 0;
    if (reply.command === 'preset.saveInfo') {
      if (reply.pending && !save.jobId && id > save.afterJob && saveVisible() && currentWorkspace() === save.workspace) save.jobId = id;
      else if (reply.ok === false && !reply.pending && (!save.jobId || id === save.jobId)) saveInfoFailed(reply.message);
    } else if (reply.command === 'preset.save' && save.saving) {
      if (reply.pending && !save.savingJob && id > save.savingAfter) save.savingJob = id;
      else if (reply.ok === false && !reply.pending) saveFailed(reply.message);
    }
  }

  function saved(data) {
    const state = pageState();
    state.preset = String(data.name ?? state.preset);
    state.presetKey = String(data.key ?? state.presetKey);
    for (const id of ['presetName', 'fieldName']) { const element = byId(id); if (element) element.textContent = state.preset; }
    save.saving = false;
    if (saveVisible()) window.closeDialog();
    requestList();
  }

  // ---- what the bridge hands over ----------------------------------------------------

  function applyData(data) {
    if (!isObject(data)) return;
    if (Array.isArray(data.presets)) {
      const state = pageState();
      state.presets = data.presets.filter((entry) => isObject(entry) || Array.isArray(entry)).map(presetRow);
      if (Array.isArray(data.categories)) state.categories = data.categories.map(String);
      callObject('PortalPresetBrowser', 'setLoading', false);
      listArrived();
    }
    if (data.saveInfo && saveVisible() && Number(data.workspace ?? save.workspace) === save.workspace) drawSaveForm(data);
    if (data.saved === true) saved(data);
  }

  function receiveWorkflow(status) {
    if (!isObject(status) || typeof status.status !== 'string') return;
    followRequest(status);
    workflow(status);
    if (status.command === 'preset.list' && (status.status === 'failed' || status.status === 'cancelled')
      && listOutstanding && jobOf(status) > listAfterJob) listFailed(resultMessage(status));
    saveWorkflow(status);
  }

  function receiveResult(reply) {
    if (!isObject(reply)) return;
    result(reply);
    if (reply.command === 'preset.load' && request.key && !reply.pending) {
      if (reply.ok === false && !request.jobId) endRequest();
    } else if (reply.command === 'preset.load' && request.key && reply.pending) {
      const id = Number(reply.jobId) || 0;
      if (!request.jobId && id > request.afterJob && currentWorkspace() === request.workspace) request.jobId = id;
    }
    if (reply.command === 'preset.list' && reply.ok === false && !reply.pending) listFailed(reply.message);
    saveResult(reply);
  }

  function forgetWorkspace() {
    request.key = '';
    request.jobId = 0;
    queued = '';
    navigationKey = '';
    waitingSteps = 0;
    listOutstanding = false;
    pageState().presets = [];
    callObject('PortalPresetBrowser', 'close', false);
    refreshStatus();
  }

  // Every state, after the bridge has handled its workflow status.
  function receiveState(state) {
    const workspace = state.workspace === 'Ridezir Ade' ? 1 : 0;
    if (lastWorkspace !== null && workspace !== lastWorkspace) forgetWorkspace();
    lastWorkspace = workspace;
    if (navigationKey && (state.presetKey === navigationKey || (!state.presetKey && state.preset === nameOf(navigationKey)))) navigationKey = '';
    if (waitingSteps !== 0 && !listOutstanding && !jobBusy()) requestList();
    observe(state);
    refreshStatus();
  }

  // ---- opening the browser and the top bar -----------------------------------

  function showPresets(anchor) {
    if (!supports('preset.list')) { window.pending('Native preset browser.'); return; }
    callObject('PortalPresetBrowser', 'setLoading', true);
    requestList();
    callObject('PortalPresetBrowser', 'open', anchor);
  }

  function togglePresets(anchor) {
    const browser = byId('presetBrowser');
    if (browser && !browser.hidden) callObject('PortalPresetBrowser', 'close', true);
    else window.showPresets(anchor);
  }

  function connectControls() {
    const on = (id, handler) => { const element = byId(id); if (element) element.addEventListener('click', handler); };
    on('presetPrevious', () => step(-1));
    on('presetNext', () => step(1));
    on('savePreset', openSave);
    on('presetButton', () => togglePresets(byId('presetButton')));
    window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
    // The bridge closes these first on a workspace switch, before it reads the
    // new workspace's status, so nothing queued here is loaded there.
    window.NativeDialogs.closers.push(() => {
      if (saveVisible()) window.closeDialog();
      save.saving = false;
      forgetWorkspace();
    });
    const bridge = flows();
    if (bridge) {
      if (!('loadPreset' in bridge)) bridge.loadPreset = loadPreset;
      if (!('openPresets' in bridge)) bridge.openPresets = (anchor) => window.showPresets(anchor);
    }
  }

  // The shell redraws the status line on every render; a load keeps its own.
  const previousRender = window.render;
  window.render = function renderWithPresetStatus(...args) {
    const answer = previousRender.apply(this, args);
    if (loadingText()) writeStatus(loadingText());
    return answer;
  };

  window.showPresets = showPresets;
  window.selectPreset = requestPreset;

  window.NativePresetLoading = {
    begin, workflow, result, observe, allows, finish, requestPreset, loadPreset, step, refreshStatus, currentName,
    receiveWorkflow, receiveResult, receiveState, applyData,
    waitingForJob: () => !!request.key && !request.jobId,
    get active() { return target !== null; },
    get queued() { return queued; }
  };
  window.NativePresetSave = { open: openSave, failed: failedJob };

  document.addEventListener('DOMContentLoaded', connectControls);
})();
