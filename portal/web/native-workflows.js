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
    if (Array.isArray(data.sources) && hook('NativeSourceDialog', 'accepts', data) !== false) page.sources = data.sources;
    if (Array.isArray(data.selection)) applySelection(data.selection, data.focusedLayer);
    hook('NativeGraph', 'applyData', data);
    hook('NativeSustain', 'applyData', data);
    hook('NativePresetLoading', 'applyData', data);
  }

  function progressText(status) {
    if (status.status === 'running') return `Preparing ${Math.round(Math.min(1, Math.max(0, Number(status.progress) || 0)) * 100)}%`;
    if (status.status === 'choosing') return 'Choose a file in the native dialog';
    // An idle runner has nothing to report; its word is no message.
    return (isObject(status.result) && status.result.message) || (status.status === 'idle' ? '' : status.status);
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
    hook('NativeRack', 'sync');
  }

  function dispose() { stopPoll(); }

  window.NativeWorkflows = {
    supports, command, enabled, targets, selectScope, editTargets, sync, receiveState, receiveResult, receiveWorkflow, applyData, dispose,
    get selection() { return { layers: [...selection.layers], focused: selection.focused }; },
    get sources() { return page.sources; },
    get mainSource() { return page.mainSource || page.comparison.mainSource || null; },
    get busy() { return busy; },
    get comparison() { return { ...page.comparison }; },
    get lastNativeJobId() { return lastNativeJobId; },
    get roots() { return { ...roots }; },
    get startup() { return { ...startup }; }
  };
})();

// Sources, sample import and new layers: the source dialog, the import
// dialog, the layer choice of "+ Add layer", the progress dialog that follows
// every import or source choice to the end of its job, and the source trim
// strip (the layer's retained recording with a suggested steady region).
(function () {
  const ENGINES = [[0, 'Spectral'], [1, 'Granular'], [2, 'Air'], [3, 'Sub'], [4, 'Sampler'], [5, 'Synth']];
  const SOURCE_MODES = [[0, 'Synth tone'], [1, 'Sample · granular'], [2, 'Sample · smooth']];
  const STAYS = ' Your current sound stays available while preparation finishes.';
  const FULL_RACK = 'All eight layers are in use. Replace a selected source or remove a layer first.';
  const MAX_LAYERS = 8;

  const flows = () => window.NativeWorkflows;
  const command = (name, payload) => flows().command(name, payload);
  const supports = (name) => flows().supports(name);
  const enabled = (element, name, extra) => flows().enabled(element, name, extra);
  const current = () => window.PortalNative.state;
  const workspace = () => (current().workspace === 'Ridezir Ade' ? 1 : 0);
  const layerAt = (index) => current().layers.find((layer) => layer.nativeIndex === index) || null;
  const selectedIndex = () => window.PortalNative.view.selectedNativeLayer;
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const dialog = () => document.getElementById('dialog');

  const make = window.makeElement;
  const button = (text, onclick, props = {}) => make('button', { type: 'button', text, onclick, ...props });

  // Which of this module's views holds the shared dialog; closing it in any
  // way (Close, Escape, another view replacing it) ends that view.
  let open = null; // { kind, root, close() }

  function show(kind, title, root, onClose) {
    if (open) end(open);
    window.showDialog(title, root);
    open = { kind, root, onClose };
    return open;
  }
  function end(view) {
    if (open !== view) return;
    open = null;
    if (view.onClose) view.onClose();
  }
  function owns(kind) {
    if (open && !open.root.isConnected) end(open);
    return open && open.kind === kind ? open : null;
  }
  function closeOwn() {
    const view = open;
    if (!view) return;
    end(view);
    if (view.root.isConnected) window.closeDialog();
  }

  // ---- source dialog -----------------------------------------------------

  const sources = { target: 'layer', layer: -1, search: '', listSignature: '', trim: null, region: null };

  function sourcePayload() {
    return sources.target === 'main' ? { target: 'main' } : { target: 'layer', layer: sources.layer };
  }

  function showSources(options = {}) {
    if (!supports('source.list')) { window.pending('Native source preparation'); return; }
    const ridezir = workspace() === 1;
    const wantsMain = !ridezir && isObject(options) && options.target === 'main';
    const given = isObject(options) && Number.isInteger(options.layer) ? options.layer : selectedIndex();
    sources.target = wantsMain ? 'main' : 'layer';
    sources.layer = given;
    sources.search = '';
    sources.listSignature = '';
    sources.region = null;
    sources.trim = null;
    const root = buildSourceDialog();
    show('sources', ridezir ? 'Vedazar source' : 'Source palette', root);
    refreshSources();
    command('source.list', sourcePayload());
  }

  function buildSourceDialog() {
    const ridezir = workspace() === 1;
    const root = make('div', { className: 'source-dialog' });
    root.append(make('p', { className: 'dialog-intro', text: ridezir
      ? 'Use your own WAV, AIFF or FLAC as a rising or falling Vedazar texture. Smooth prepares a sustained spectral body; Granular keeps more of the recording’s grain and detail. Your original sample stays embedded.'
      : 'Make zunor retains the original recording and prepares sustained material in the native engine. Independent layer sources remain separate from the shared main source.' }));

    if (!ridezir) {
      const target = make('select', { id: 'sourceTarget', onchange: () => {
        sources.target = target.value === 'main' ? 'main' : 'layer';
        sources.listSignature = '';
        sources.region = null;
        refreshSources();
        command('source.list', sourcePayload());
      } }, [make('option', { value: 'layer', text: 'Selected layer' }), make('option', { value: 'main', text: 'Shared main source' })]);
      target.value = sources.target;
      const link = button('Link selected layer to main', () => command('source.link', { target: 'layer', layer: sources.layer }), { id: 'sourceLink' });
      root.append(make('div', { className: 'source-row' }, [make('label', { text: 'Target', for: 'sourceTarget' }), target, link]));
    }
    root.append(make('p', { className: 'source-scope', id: 'sourceScope' }));
    root.append(buildTrimStrip());

    const search = make('input', { type: 'search', id: 'sourceSearch', placeholder: 'Find a source…', 'aria-label': 'Find a source…',
      oninput: () => { sources.search = search.value; sources.listSignature = ''; refreshSources(); } });
    root.append(search, make('div', { className: 'source-list', id: 'sourceList', role: 'list' }));

    const engine = make('select', { id: 'sourceEngine', onchange: () => {
      const value = Number(engine.value);
      if (workspace() === 1) command('source.mode', { layer: sources.layer, mode: value });
      else command('layer.engine', { layer: sources.layer, engine: value });
    } });
    for (const [value, label] of ridezir ? SOURCE_MODES : ENGINES) engine.append(make('option', { value, text: label }));
    root.append(make('div', { className: 'source-row' }, [make('label', { text: 'Layer engine', for: 'sourceEngine' }), engine]));
    root.append(make('div', { className: 'source-row source-air', id: 'sourceAir' }));

    const actions = make('div', { className: 'dialog-actions' }, [
      button(ridezir ? 'Import sample · Smooth' : 'Import · Make zunor', () => startProgress('source.import', sourcePayload()), { id: 'sourceImportSmooth' }),
      button('Import · Raw sampler', () => startProgress('source.import', { ...sourcePayload(), treatment: 'rawSampler' }), { id: 'sourceImportRaw' }),
      button('Edit sample', () => {
        const layer = sources.layer;
        closeOwn();
        if (typeof window.NativeSampleEditor === 'object' && typeof window.NativeSampleEditor.open === 'function') window.NativeSampleEditor.open(layer);
      }, { id: 'sourceEditSample' }),
      button('Cancel preparation', () => command('task.cancel', {}), { id: 'sourceCancel' })
    ]);
    root.append(actions, make('p', { className: 'dialog-progress', id: 'sourceProgress' }));
    return root;
  }

  function scopeText() {
    if (sources.target === 'main') {
      const main = flows().mainSource;
      const name = isObject(main) && main.name ? String(main.name) : 'Awaiting native source';
      const linked = isObject(main) && Array.isArray(main.linkedLayers) && main.linkedLayers.length
        ? main.linkedLayers.map((index) => Number(index) + 1).join(', ') : 'none reported';
      return `Shared main source · ${name} · linked layers ${linked}`;
    }
    const layer = layerAt(sources.layer);
    return `Independent source for layer ${sources.layer + 1} · ${layer ? layer.source : ''}`;
  }

  function matching() {
    const needle = sources.search.trim().toLowerCase();
    return flows().sources.filter(isObject).filter((entry) => !needle
      || String(entry.label ?? '').toLowerCase().includes(needle) || String(entry.kind ?? '').toLowerCase().includes(needle));
  }

  function drawSourceList(root) {
    const list = root.querySelector('#sourceList');
    const choosable = supports('source.choose');
    const rows = matching();
    const signature = JSON.stringify([rows, choosable]);
    if (signature === sources.listSignature) return;
    sources.listSignature = signature;
    list.replaceChildren();
    if (!rows.length) { list.append(make('p', { className: 'source-empty', text: 'No matching source. Try another name or import your audio.' })); return; }
    for (const entry of rows) {
      const use = button('Use source', () => chooseSource(entry), { disabled: !choosable });
      list.append(make('div', { className: 'source-item', role: 'listitem' }, [
        make('span', { className: 'source-label', text: String(entry.label ?? entry.id) }),
        make('span', { className: 'source-note', text: entry.kind === 'tone' ? 'Internal Vedazar character' : 'Native source' }),
        use
      ]));
    }
  }

  function chooseSource(entry) {
    const args = { ...sourcePayload(), id: entry.id };
    closeOwn();
    startProgress('source.choose', args);
  }

  function refreshSources() {
    const view = owns('sources');
    if (!view) return;
    const root = view.root;
    const ridezir = workspace() === 1;
    const layerTarget = sources.target === 'layer';
    const layer = layerAt(sources.layer);
    root.querySelector('#sourceScope').textContent = scopeText();
    drawSourceList(root);

    const link = root.querySelector('#sourceLink');
    if (link) enabled(link, 'source.link', layerTarget && !!layer);
    const engine = root.querySelector('#sourceEngine');
    enabled(engine, ridezir ? 'source.mode' : 'layer.engine', layerTarget && !!layer);
    if (layer && document.activeElement !== engine) engine.value = String(ridezir ? Number(layer.sourceMode) || 0 : Number(layer.engine) || 0);

    drawAirType(root.querySelector('#sourceAir'), !ridezir && layerTarget && layer && Number(layer.engine) === 2 ? layer : null);

    enabled(root.querySelector('#sourceImportSmooth'), 'source.import', layerTarget ? !!layer : true);
    const raw = root.querySelector('#sourceImportRaw');
    raw.textContent = ridezir ? 'Import sample · Granular' : layerTarget ? 'Import · Raw sampler' : 'Use original source — keep layer engines';
    enabled(raw, 'source.import', layerTarget ? !!layer : true);
    const edit = root.querySelector('#sourceEditSample');
    enabled(edit, 'source.inspect', layerTarget && !!layer);
    if (!layerTarget) edit.title = 'Select a layer to edit its retained source and sustain region';
    enabled(root.querySelector('#sourceCancel'), 'task.cancel', flows().busy);
    drawSourceTrim();
  }

  function drawAirType(host, layer) {
    const id = layer ? `z${layer.nativeIndex + 1}.airType` : '';
    if (host.dataset.param === id) return;
    host.dataset.param = id;
    host.replaceChildren();
    host.hidden = !layer;
    const spec = layer && current().nativeParamMetadata.find((entry) => entry.id === id);
    if (!spec) { host.hidden = true; return; }
    const control = window.specControl({ ...spec, label: 'Air type' });
    host.append(control);
    window.bindParameters(control);
  }

  // Sources taken from an answer must belong to the target the dialog shows.
  // The dialog redraws once the bridge has taken them.
  function accepts(data) {
    if (!owns('sources')) return true;
    if (typeof data.target === 'string' && data.target !== sources.target) return false;
    queueMicrotask(refreshSources);
    return true;
  }

  // ---- the source trim strip ----------------------------------------------

  const SVG = 'http://www.w3.org/2000/svg';
  const svg = (tag, attributes = {}) => {
    const element = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
  };

  function buildTrimStrip() {
    const strip = svg('svg', { id: 'sourceTrim', class: 'source-trim', viewBox: '0 0 1000 60', preserveAspectRatio: 'none', role: 'img',
      'aria-label': 'Retained source of the layer' });
    return strip;
  }

  function trimEntry() {
    const waveforms = window.NativeTelemetry && window.NativeTelemetry.sourceWaveforms;
    if (sources.target !== 'layer' || !isObject(waveforms)) return null;
    const entry = waveforms[String(sources.layer)];
    return isObject(entry) && Array.isArray(entry.waveform) && entry.waveform.length ? entry : null;
  }

  function drawSourceTrim() {
    const view = owns('sources');
    const strip = view && view.root.querySelector('#sourceTrim');
    if (!strip) return;
    const entry = trimEntry();
    const region = sources.region && entry && sources.region.sourceIdentity === String(entry.sourceIdentity ?? '') ? sources.region : null;
    const signature = entry ? JSON.stringify([entry.sourceIdentity, entry.waveform.length, region]) : '';
    if (strip.dataset.signature === signature) return;
    strip.dataset.signature = signature;
    strip.replaceChildren();
    strip.style.display = entry ? '' : 'none';
    if (!entry) return;
    if (region) strip.append(svg('rect', { class: 'trim-region', x: region.trimStart * 1000, y: 0, width: (region.trimEnd - region.trimStart) * 1000, height: 60 }));
    const count = entry.waveform.length;
    let path = '';
    entry.waveform.forEach((value, index) => {
      const x = ((index + 0.5) / count) * 1000;
      const h = Math.min(1, Math.abs(Number(value) || 0)) * 28;
      path += `M${x.toFixed(1)} ${(30 - h).toFixed(1)}V${(30 + h).toFixed(1)}`;
    });
    strip.append(svg('path', { class: 'trim-wave', d: path }));
  }

  // A suggested steady region (draft only, nothing applied) for the layer shown.
  function applySustainData(data) {
    if (!isObject(data) || !data.draftOnly || !owns('sources') || sources.target !== 'layer') return;
    if (Number.isInteger(data.layer) && data.layer !== sources.layer) return;
    const trimStart = Number(data.trimStart);
    const trimEnd = Number(data.trimEnd);
    if (!(trimStart >= 0 && trimEnd <= 1 && trimStart < trimEnd)) return;
    sources.region = { sourceIdentity: String(data.sourceIdentity ?? ''), trimStart, trimEnd };
    drawSourceTrim();
  }

  // ---- sample import dialog ------------------------------------------------

  function showImport() {
    if (!supports('source.import')) { window.showNotice('Native binding pending: source.import'); return; }
    const ridezir = workspace() === 1;
    const full = current().layers.length >= MAX_LAYERS;
    const index = selectedIndex();
    const layer = layerAt(index);
    const root = make('div', { className: 'import-dialog' });
    root.append(make('p', { className: 'dialog-intro', text: ridezir
      ? 'Choose a recording, then use Rise or Fall to set its direction. Both sample modes retain your original audio.'
      : 'Prepare a short recording into a sustained zunor, or keep its original playback.' }));

    const radio = (name, value, text, checked, disabled) => make('label', { className: 'choice' }, [
      make('input', { type: 'radio', name, value, checked, disabled }), make('span', { text })]);
    const destination = make('fieldset', { className: 'import-destination' }, [make('legend', { text: 'Destination' }),
      radio('importDestination', 'add', full ? 'Add a new layer · rack full' : 'Add a new layer', !full, full),
      radio('importDestination', 'replace', `Replace layer ${index + 1} · ${layer ? layer.source || layer.name || 'selected source' : 'selected source'}`, full && !!layer, !layer)]);
    const treatment = make('fieldset', { className: 'import-treatment' }, [make('legend', { text: 'Sample treatment' }),
      radio('importTreatment', 'rawSampler', ridezir ? 'Keep detail · granular Vedazar' : 'Keep sample character · Sampler', true, false),
      radio('importTreatment', 'zunor', ridezir ? 'Smooth Vedazar texture' : 'Smooth sustained zunor', false, false)]);
    root.append(destination, treatment, make('p', { className: 'dialog-note', text: 'WAV, AIFF or FLAC. A new layer is added only after preparation succeeds.' }));

    const choose = button('Choose audio file…', () => {
      const picked = (name) => root.querySelector(`input[name="${name}"]:checked`);
      const where = picked('importDestination');
      const how = picked('importTreatment');
      if (!where || !how) return;
      const args = { workspace: workspace(), treatment: how.value };
      if (where.value === 'add') args.add = true; else args.layer = index;
      closeOwn();
      startProgress('source.import', args);
    }, { id: 'importChoose' });
    choose.disabled = full && !layer;
    root.append(make('div', { className: 'dialog-actions' }, [choose, button('Cancel', closeOwn)]));
    show('import', ridezir ? 'Turn your sample into Vedazar motion' : 'Import your audio', root);
  }

  // ---- layer choice ----------------------------------------------------------

  const ZUNOR_CHOICES = [
    [5, 'Synth', 'Oscillators, unison and a moving filter.'],
    [2, 'Air', 'Add a separate breath or high-frequency lift.'],
    ['sample', 'Sample · original playback', 'Keep the recording’s attacks and rhythm. Trim, reverse or loop it in Sample Editor.'],
    ['smooth', 'Sample · smooth texture', 'Stretch a recording into a sustained texture. This changes attacks and rhythmic detail.'],
    [0, 'Spectral', 'Stretch the current source into a smooth layer.'],
    [1, 'Granular', 'Build a moving grain layer from the current source.'],
    [3, 'Sub', 'Add centered low-frequency weight.']
  ];
  const RIDEZIR_CHOICES = [
    ['tone', 'Synth tone', 'An original, continuously rising or falling tone.'],
    ['smooth', 'Your sample · Smooth', 'Choose audio and turn it into a sustained Vedazar texture.'],
    ['granular', 'Your sample · Granular', 'Choose audio and retain more grain and movement.'],
    ['air', 'Air texture', 'An original breath source, prepared for continuous motion.']
  ];

  function showLayerChoice() {
    if (current().layers.length >= MAX_LAYERS) { window.showNotice(FULL_RACK); return; }
    const ridezir = workspace() === 1;
    const root = make('div', { className: 'layer-choice' });
    root.append(make('p', { className: 'dialog-intro', text: 'Choose what this layer starts from. Each layer keeps its own source, level, pan and effects.' }));
    const cards = make('div', { className: 'choice-cards' });
    for (const [key, title, description] of ridezir ? RIDEZIR_CHOICES : ZUNOR_CHOICES) {
      cards.append(make('button', { type: 'button', className: 'choice-card', 'data-choice': key, onclick: () => chooseLayer(key) }, [
        make('strong', { text: title }), make('span', { text: description })]));
    }
    root.append(cards);
    show('choice', ridezir ? 'Add a Vedazar layer' : 'Add a layer', root);
  }

  function chooseLayer(key) {
    closeOwn();
    const ws = workspace();
    if (key === 'sample' || key === 'granular') startProgress('source.import', { workspace: ws, add: true, treatment: 'rawSampler' });
    else if (key === 'smooth') startProgress('source.import', { workspace: ws, add: true, treatment: 'zunor' });
    else if (key === 'air') startProgress('source.choose', { workspace: ws, add: true, id: 1 });
    else if (key === 'tone') command('layer.add', { workspace: ws });
    else command('layer.add', { workspace: ws, engine: key });
  }

  // ---- progress dialog ---------------------------------------------------------

  // The job followed: the command and its arguments, the job id once known,
  // and the newest job id at sending (only later jobs count).
  let followed = null;

  function startProgress(name, args) {
    const importing = name === 'source.import';
    const root = make('div', { className: 'progress-dialog' });
    const status = make('p', { className: 'progress-status', id: 'importStatus' });
    const bar = make('progress', { id: 'importBar', max: 1, value: 0 });
    const cancel = button('Cancel', onCancel, { id: 'importCancel' });
    const again = button('Choose another file…', () => startProgress(name, args), { id: 'importAgain' });
    again.hidden = true;
    root.append(status, bar, make('div', { className: 'dialog-actions' }, [cancel, again]));
    followed = null;
    show('progress', importing ? 'Preparing your sample' : 'Preparing included texture', root, stopFollowing);
    const record = { name, args, jobId: 0, since: flows().lastNativeJobId, awaiting: true, finished: false, root, status, bar, cancel, again };
    followed = record;
    status.textContent = (importing ? 'Choose an audio file.' : 'Preparing the included texture.') + STAYS;
    if (!command(name, args)) {
      record.awaiting = false;
      status.textContent = 'Sample import is unavailable. Close this panel and try again.';
    }
  }

  // Closing while a job is followed cancels it.
  function stopFollowing() {
    const record = followed;
    followed = null;
    if (record && !record.finished && record.jobId) command('task.cancel', { jobId: record.jobId });
  }

  function onCancel() {
    const record = followed;
    if (record && !record.finished && record.jobId) {
      command('task.cancel', { jobId: record.jobId });
      record.status.textContent = 'Cancelling preparation…';
      return;
    }
    closeOwn();
  }

  function finishFollowing(record, result) {
    if (!isObject(result) || result.ok !== false) {
      record.finished = true;
      closeOwn();
      return;
    }
    failFollowing(record, result);
  }

  function failFollowing(record, result) {
    record.finished = true;
    record.status.textContent = (isObject(result) && result.message) || 'Preparation stopped. Your previous sound is unchanged.';
    record.bar.max = 1;
    record.bar.value = 0;
    record.again.hidden = false;
    record.cancel.textContent = 'Close';
  }

  function receiveResult(answer) {
    const record = followed;
    if (!record || record.finished || !isObject(answer) || answer.command !== record.name || !owns('progress')) return;
    if (answer.pending) {
      const jobId = Number(answer.jobId) || 0;
      if (!record.jobId && jobId > record.since) { record.jobId = jobId; record.awaiting = false; }
      return;
    }
    if (!record.awaiting) return;
    record.awaiting = false;
    // An answer made at once (a tone character, a refusal) is the whole outcome.
    finishFollowing(record, answer);
  }

  function receiveWorkflow(status) {
    if (owns('sources')) queueMicrotask(refreshSources);
    const record = followed;
    if (!record || record.finished || status.command !== record.name || !owns('progress')) return;
    const jobId = Number(status.jobId) || 0;
    if (!record.jobId && jobId > record.since) { record.jobId = jobId; record.awaiting = false; }
    if (jobId !== record.jobId || !record.jobId) return;
    if (status.status === 'running') {
      const share = Math.min(1, Math.max(0, Number(status.progress) || 0));
      record.status.textContent = `Preparing sample · ${Math.round(share * 100)}%. Your sound will update when it is ready.`;
      record.bar.max = 1;
      record.bar.value = share;
    } else if (status.status === 'choosing') {
      record.status.textContent = 'Choose an audio file in the file picker.';
      record.bar.removeAttribute('value');
    } else if (status.status === 'completed') {
      finishFollowing(record, status.result);
    } else if (status.status === 'failed' || status.status === 'cancelled') {
      failFollowing(record, status.result);
    }
  }

  // ---- wiring ----------------------------------------------------------------------

  window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
  window.NativeDialogs.closers.push(closeOwn);

  // The rack's "Sources", import, load and "+ Add layer" buttons open these
  // views through the globals below.
  document.addEventListener('DOMContentLoaded', () => {
    dialog().addEventListener('close', () => { if (open && !dialog().open) end(open); });
  });

  window.showSources = showSources;
  window.showSampleImport = showImport;
  window.showLayerChoice = showLayerChoice;
  window.NativeSourceDialog = { refresh: refreshSources, accepts, get target() { return owns('sources') ? sources.target : null; } };
  window.NativeSourceImport = { receiveResult, receiveWorkflow, showImport, showLayerChoice, get following() { return followed ? { name: followed.name, jobId: followed.jobId } : null; } };
  window.NativeSourceTrim = { telemetry: drawSourceTrim };
  window.NativeSustain = { applyData: applySustainData };
  Object.assign(window.NativeWorkflows, {
    openSources: (options) => showSources(options),
    openImport: showImport,
    openLayerChoice: showLayerChoice,
    openSustain: (layer) => window.NativeSampleEditor && window.NativeSampleEditor.open(Number.isInteger(layer) ? layer : selectedIndex()),
    drawSourceTrim
  });
})();
