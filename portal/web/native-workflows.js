// The workflow bridge: which commands the native side offers (capabilities),
// sending them with their workspace, enabling controls by them, following the
// one background job (one poll, then the status in every state), applying
// results to the page, and the page's copy of the layer selection.
'use strict';

(function () {
  const POLL_MS = 300;
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const ZUNOR_ENGINES = new Set([0, 1, 4]); // Spectral, Granular, Sampler read samples

  const capabilities = new Set();
  let lastNativeJobId = 0;
  let busy = false;
  const handled = new Set();
  let pollTimer = null;
  let lastWorkspace = null;
  let createdLayer = null;
  const selection = { layers: new Set(), focused: -1 };
  const roots = { zunorRoot: '', shepardRoot: '' };
  const startup = { name: 'Vidarud Ezidiv', custom: false, notice: '' };
  const page = { editorSize: null, agentAccess: null, standaloneDevices: null, mainSource: null, sources: [], timing: null, comparison: {} };

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const current = () => window.PortalNative.state;
  const workspace = () => (current().workspace === 'Ridezir Ade' ? 1 : 0);
  const byId = (id) => document.getElementById(id);
  const hook = (name, method, ...args) => {
    const object = window[name];
    if (object && typeof object[method] === 'function') return object[method](...args);
    return undefined;
  };

  function addCapabilities(list) {
    if (!Array.isArray(list)) return;
    for (const entry of list) {
      if (typeof entry === 'string') capabilities.add(entry);
      else if (isObject(entry) && typeof entry.command === 'string') capabilities.add(entry.command);
    }
  }

  function rebuildCapabilities(doc) {
    capabilities.clear();
    addCapabilities(Array.isArray(doc.capabilities) ? doc.capabilities : doc.workflowCapabilities);
    if (isObject(doc.workflow)) addCapabilities(doc.workflow.capabilities);
    if (isObject(doc.features)) addCapabilities(doc.features.capabilities);
    addCapabilities(doc.featureCapabilities);
  }

  function supports(name) { return window.PortalNative.connected && capabilities.has(name); }

  function command(name, payload = {}) {
    if (!supports(name)) {
      window.showNotice(`Native binding pending: ${name}`);
      return false;
    }
    return window.sendNative(name, { workspace: workspace(), ...payload });
  }

  function enabled(element, name, extra = true) {
    if (!element) return;
    const available = supports(name);
    element.disabled = !(available && extra);
    element.setAttribute('data-native-binding', available ? 'bound' : 'pending');
    element.title = available ? '' : `Native binding pending: ${name}`;
  }

  // Layer ids: "z" (Zunor) or "s" (Ridezir Ade) with the layer number, or
  // "layer" with the number ("s." in front in Ridezir Ade).
  const LAYER_ID = /^(?:([zs])([1-8])\.|(s\.)?layer(\d+)\.)(.+)$/;

  function targets(id) {
    const match = LAYER_ID.exec(String(id));
    if (!match || selection.layers.size < 2) return [id];
    const index = match[2] ? Number(match[2]) - 1 : Number(match[4]) - 1;
    if (!selection.layers.has(index)) return [id];
    const list = [];
    for (const layer of [...selection.layers].sort((a, b) => a - b)) {
      const other = match[2] ? `${match[1]}${layer + 1}.${match[5]}` : `${match[3] || ''}layer${layer + 1}.${match[5]}`;
      if (other === id || window.PortalNative.state.nativeParamMetadata.some((spec) => spec.id === other)) list.push(other);
    }
    return list.length ? list : [id];
  }

  function selectScope(value) {
    if (value === 'all') {
      selection.layers = new Set(current().layers.map((layer) => layer.nativeIndex));
      command('layer.selectAll');
      return;
    }
    const layer = Number(value);
    selection.layers = new Set([layer]);
    selection.focused = layer;
    command('layer.select', { layer });
  }

  function editTargets() {
    if (selection.layers.size > 1) return { layers: [...selection.layers].sort((a, b) => a - b) };
    return { layers: [window.PortalNative.view.selectedNativeLayer] };
  }

  function applySelection(list, focused) {
    if (Array.isArray(list)) selection.layers = new Set(list.filter(Number.isInteger));
    if (Number.isInteger(focused)) selection.focused = focused;
  }

  function applyData(data) {
    if (!isObject(data)) return;
    if ('agentAccess' in data) page.agentAccess = data.agentAccess;
    if (isObject(data.startup)) Object.assign(startup, data.startup);
    if (typeof data.zunorRoot === 'string') roots.zunorRoot = data.zunorRoot;
    if (typeof data.shepardRoot === 'string') roots.shepardRoot = data.shepardRoot;
    if (data.folderChanged && typeof data.root === 'string') {
      if (Number(data.workspace) === 1) roots.shepardRoot = data.root; else roots.zunorRoot = data.root;
      if (supports('preset.saveInfo')) command('preset.saveInfo');
    }
    if ('workspace' in data && Number(data.workspace) !== workspace()) return;
    if (Number.isInteger(data.createdLayer)) createdLayer = data.createdLayer;
    if ('mainSource' in data) page.mainSource = data.mainSource;
    if (Array.isArray(data.sources)) page.sources = data.sources;
    if (Array.isArray(data.selection)) applySelection(data.selection, data.focusedLayer);
    hook('NativeGraph', 'applyData', data);
    hook('NativeSustain', 'applyData', data);
    hook('NativePresetLoading', 'applyData', data);
  }

  function progressText(status) {
    if (status.status === 'running') return `Preparing ${Math.round(Math.min(1, Math.max(0, Number(status.progress) || 0)) * 100)}%`;
    if (status.status === 'choosing') return 'Choose a file in the native dialog';
    return (isObject(status.result) && status.result.message) || status.status;
  }

  function stopPoll() { clearTimeout(pollTimer); pollTimer = null; }

  function receiveWorkflow(status) {
    hook('NativeSampleEditor', 'receiveWorkflow', status);
    hook('NativeCloud', 'receiveWorkflow', status);
    if (!isObject(status) || typeof status.status !== 'string') return;
    hook('NativeSourceImport', 'receiveWorkflow', status);
    hook('NativePresetLoading', 'receiveWorkflow', status);

    const jobId = Number(status.jobId) || 0;
    if (jobId > lastNativeJobId) lastNativeJobId = jobId;
    busy = !!status.busy || !!hook('NativePresetLoading', 'waitingForJob');
    for (const key of ['mainSource', 'timing', 'comparisonMatched', 'hasA', 'hasB', 'activeComparison', 'sceneSlots']) {
      if (key in status) page.comparison[key] = status[key];
    }
    if (isObject(status.startup)) Object.assign(startup, status.startup);
    if (Array.isArray(status.selection)) applySelection(status.selection, status.focusedLayer);

    const text = progressText(status);
    for (const id of ['sourceProgress', 'exportProgress', 'passageProgress']) {
      const line = byId(id);
      if (line) line.textContent = text;
    }
    if (status.status === 'running' || status.status === 'choosing') {
      const footer = byId('statusText');
      if (footer) footer.textContent = text;
    }

    if (FINAL.has(status.status)) {
      stopPoll();
      const key = `${jobId}:${status.status}`;
      if (!handled.has(key)) {
        handled.add(key);
        const result = isObject(status.result) ? status.result : {};
        if (status.command === 'preset.save' && status.status === 'failed') hook('NativePresetSave', 'failed', result.message || 'Could not save this preset.');
        applyData(result.data);
        if (result.message) window.showNotice(result.message);
      }
    }
    hook('NativePresetLoading', 'refreshStatus');
  }

  function receiveResult(answer) {
    hook('NativeSampleEditor', 'receiveResult', answer);
    hook('NativeCloud', 'receiveResult', answer);
    hook('NativeSourceImport', 'receiveResult', answer);
    hook('NativePresetLoading', 'receiveResult', answer);
    applyData(answer.data);

    if (answer.command === 'task.poll') {
      const data = isObject(answer.data) ? answer.data : {};
      receiveWorkflow(isObject(data.workflow) ? data.workflow : data);
      return;
    }

    if (answer.pending && answer.jobId !== undefined && supports('task.poll')) {
      const jobId = answer.jobId;
      stopPoll();
      pollTimer = setTimeout(() => { pollTimer = null; command('task.poll', { jobId }); }, POLL_MS);
    }
  }

  function closeWorkspaceViews() {
    hook('NativeDialogs', 'closeWorkspaceDialogs');
    busy = false;
    page.sources = [];
    const layer = window.PortalNative.view.selectedNativeLayer;
    selection.layers = new Set(layer >= 0 ? [layer] : []);
    selection.focused = layer;
  }

  function receiveState(doc) {
    hook('NativeSampleEditor', 'receiveState', doc);
    if ('editorSize' in doc) page.editorSize = doc.editorSize;
    if ('agentAccess' in doc) page.agentAccess = doc.agentAccess;
    if ('standaloneDevices' in doc) page.standaloneDevices = doc.standaloneDevices;
    const ws = workspace();
    if (lastWorkspace !== null && ws !== lastWorkspace) closeWorkspaceViews();
    lastWorkspace = ws;
    rebuildCapabilities(doc);
    if (Array.isArray(doc.sources)) page.sources = doc.sources;
    if (isObject(doc.workflow)) receiveWorkflow(doc.workflow);
    hook('NativePresetLoading', 'receiveState', doc);
    if (createdLayer !== null && doc.layers.some((layer) => layer.nativeIndex === createdLayer)) {
      selection.layers = new Set([createdLayer]);
      selection.focused = createdLayer;
      createdLayer = null;
    }
    sync();
  }

  const BINDINGS = [
    ['presetPrevious', 'preset.previous'], ['presetNext', 'preset.next'], ['savePreset', 'preset.save'], ['exportButton', 'export'],
    ['storeA', 'compare.store'], ['storeB', 'compare.store'], ['recallA', 'compare.recall'], ['recallB', 'compare.recall'],
    ['addLayer', 'layer.add'], ['duplicateLayer', 'layer.duplicate'], ['removeLayer', 'layer.remove'], ['lockLayer', 'layer.lock'],
    ['timingButton', 'timing'], ['sourcesButton', 'source.list'], ['importButton', 'source.import'], ['fieldLoad', 'source.import'],
    ['libraryButton', 'preset.list'], ['presetButton', 'preset.list'], ['triggerChoice', 'trigger'], ['fieldStop', 'stop']
  ];
  const MORPH_LOCKED = new Set(['sourcesButton', 'importButton', 'fieldLoad', 'addLayer', 'duplicateLayer', 'removeLayer', 'lockLayer']);

  function isSampleLayer(layer) {
    if (!layer) return false;
    return workspace() === 1 ? Number(layer.sourceMode) > 0 : ZUNOR_ENGINES.has(Number(layer.engine));
  }

  function sync() {
    const doc = current();
    const morph = doc.morphOwned === true;
    const layer = doc.layers[doc.selected];
    for (const [id, name] of BINDINGS) {
      const element = byId(id);
      const locked = morph && MORPH_LOCKED.has(id);
      const extra = !locked && (!['duplicateLayer', 'removeLayer', 'lockLayer'].includes(id) || !!layer);
      enabled(element, name, extra);
      if (element && locked && supports(name)) element.title = 'Scene morph owns this sound. Recall a scene before editing.';
    }
    const lock = byId('lockLayer');
    if (lock) lock.textContent = layer && layer.locked ? 'Unlock' : 'Lock';
    const rail = byId('railSource');
    if (rail) {
      const sample = isSampleLayer(layer);
      rail.textContent = sample ? 'Edit sample' : 'Choose source';
      enabled(rail, sample ? 'source.inspect' : 'source.list');
    }
    hook('NativeSourceDialog', 'refresh');
  }

  function dispose() { stopPoll(); }

  window.NativeWorkflows = {
    supports, command, enabled, targets, selectScope, editTargets, sync, receiveState, receiveResult, receiveWorkflow, applyData, dispose,
    get selection() { return { layers: [...selection.layers], focused: selection.focused }; },
    get busy() { return busy; },
    get lastNativeJobId() { return lastNativeJobId; },
    get roots() { return { ...roots }; },
    get startup() { return { ...startup }; }
  };
})();
