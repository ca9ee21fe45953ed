// Getting audio out and managing what lies on disk: the export dialog with
// "Drag to DAW", the circular passage and Vedazar capture dialogs, and the
// layer editor's Scenes, Delivery, Takes, Library and Storage pages. Every
// action is a workflow command; the native side asks for destinations with
// its own file dialogs.
'use strict';

(function () {
  const RATES = [[44100, '44.1 kHz'], [48000, '48 kHz'], [96000, '96 kHz']];
  const FORMATS = [[24, '24-bit PCM WAV'], [32, '32-bit float WAV']];
  const RETURNS = [[8, 'Close room return'], [9, 'Large hall return'], [10, 'Echo return']];
  const SPACES = [
    { name: 'Current', layerScale: 1, sendScale: 1, sizeScale: 1, decayScale: 1, reverbStyle: -1 },
    { name: 'Intimate', layerScale: 0.8, sendScale: 0.8, sizeScale: 0.8, decayScale: 0.75, reverbStyle: -1 },
    { name: 'Expansive', layerScale: 1.15, sendScale: 1.15, sizeScale: 1.25, decayScale: 1.25, reverbStyle: -1 }
  ];
  const LARGEST_SEED = 16777215;
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const PLACEHOLDER_PRESETS = new Set(['Current zunor', 'Current Vedazar']);
  const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
  const TEXT_FIELDS = 'input:not([type=checkbox]):not([type=radio]):not([type=button]), textarea, select';

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const current = () => window.PortalNative.state;
  const workspace = () => (current().workspace === 'Ridezir Ade' ? 1 : 0);
  const flows = () => window.NativeWorkflows;
  const supports = (name) => flows().supports(name);
  const command = (name, payload) => flows().command(name, payload);
  const finite = (v, fallback) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };

  // ---- small builders --------------------------------------------------------

  const PROPERTIES = new Set(['value', 'checked', 'disabled', 'hidden', 'readOnly', 'type', 'title', 'placeholder', 'maxLength']);

  function h(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = String(value);
      else if (key === 'on') for (const [name, fn] of Object.entries(value)) node.addEventListener(name, fn);
      else if (PROPERTIES.has(key)) node[key] = value;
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

  function choice(options, selected) {
    const select = h('select');
    for (const [value, label] of options) select.append(h('option', { value: String(value), text: label }));
    select.value = String(selected);
    if (select.selectedIndex < 0 && select.options.length) select.selectedIndex = 0;
    return select;
  }

  function numberField(min, max, step, value) {
    return h('input', { type: 'number', min: String(min), max: String(max), step: String(step), value: String(value) });
  }

  function field(label, control) {
    if (!control.hasAttribute('aria-label')) control.setAttribute('aria-label', label);
    return h('label', { class: 'production-field' }, h('span', { text: label }), control);
  }

  function toggle(label, checked, onChange) {
    const input = h('input', { type: 'checkbox', role: 'switch', checked, on: { change: () => onChange(input.checked) } });
    return h('label', { class: 'production-switch' }, input, h('span', { text: label }));
  }

  // Painted selects mirror their select's state when asked.
  function craftedSync() {
    if (window.CraftedControls && typeof window.CraftedControls.refresh === 'function') window.CraftedControls.refresh();
  }

  function enable(element, name, extra = true) {
    flows().enabled(element, name, extra);
    return element;
  }

  // Comma lists: trimmed, empty entries dropped, every entry a decimal number.
  function numberList(text) {
    const entries = String(text).split(',').map((entry) => entry.trim()).filter((entry) => entry !== '');
    if (!entries.every((entry) => DECIMAL.test(entry))) return null;
    return entries.map(Number);
  }

  // ---- page memory ---------------------------------------------------------------

  const memory = {
    workspace: null,
    shown: new Set(),            // "<tab>" pages that made their first request in this workspace
    handled: new Set(),          // "<job>:<command>:<status>" results already applied
    sceneSlots: [],
    zunorDuration: null,
    takes: { name: null, lengths: '4, 8, 12', intensities: '.5', seeds: '8191', amount: '0', space: 'current',
      rate: '48000', bits: '24', mix: true, stems: true, project: true, scale: true },
    takeProgress: 'Choose a native destination folder when starting the build.',
    library: null,
    storage: { report: null, progress: '' }
  };

  function emptyLibrary() {
    return { version: 0, rows: [], userCategories: [], organisation: null, compatibility: null, duplicates: null,
      picks: new Set(), search: '', tags: '', collection: '', category: '', refreshMarked: false };
  }
  memory.library = emptyLibrary();

  const hosts = new Map(); // tab -> { host, signature }

  // Page memory belongs to one workspace: whichever sees the switch first
  // (a page render or the state) empties it before anything is drawn or asked.
  function followWorkspace() {
    const ws = workspace();
    if (memory.workspace !== null && memory.workspace !== ws) forgetWorkspace();
    memory.workspace = ws;
  }

  function forgetWorkspace() {
    memory.shown.clear();
    memory.library = emptyLibrary();
    memory.storage = { report: null, progress: '' };
    memory.sceneSlots = [];
    memory.takes.name = null;
  }

  const PASSAGE_HINT = 'Transition must be no longer than one quarter of the passage.';

  // ---- job progress --------------------------------------------------------------

  function progressText(status) {
    if (status.status === 'running') return `Preparing ${Math.round(Math.min(1, Math.max(0, finite(status.progress, 0))) * 100)}%`;
    if (status.status === 'choosing') return 'Choose a file in the native dialog';
    return (isObject(status.result) && status.result.message) || status.status;
  }

  function takeProgressText(status) {
    if (status.status !== 'running') return progressText(status);
    let text = progressText(status);
    const total = finite(status.total, 0);
    if (total > 0) text += ` · ${finite(status.completed, 0)} / ${total} takes`;
    if (status.takeName) text += ` · ${status.takeName}`;
    return text;
  }

  function setLine(id, text) {
    const element = byId(id);
    if (element && element.textContent !== text) element.textContent = text;
  }

  function slotsFrom(value) {
    const list = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.slots) ? value.slots : null;
    if (!list) return null;
    return list.filter(isObject).map((slot) => ({ slot: finite(slot.slot, 0), name: String(slot.name ?? ''), present: slot.present === true }));
  }

  function observeStatus(status) {
    if (!isObject(status) || typeof status.status !== 'string') return;
    const slots = slotsFrom(status.sceneSlots);
    if (slots) memory.sceneSlots = slots;
    if (Number.isFinite(Number(status.zunorDuration)) && status.zunorDuration !== null) memory.zunorDuration = Number(status.zunorDuration);
    const name = String(status.command || '');
    // The bridge writes every status into the export lines; an idle native
    // side has nothing to report there.
    if (status.status === 'idle') { setLine('exportProgress', ''); setLine('passageProgress', PASSAGE_HINT); }
    if (name === 'takeBuilder.build') { memory.takeProgress = takeProgressText(status); setLine('takeProgress', memory.takeProgress); }
    if (name.startsWith('storage.')) { memory.storage.progress = progressText(status); setLine('storageProgress', memory.storage.progress); }
    if (!FINAL.has(status.status)) return;
    const result = isObject(status.result) ? status.result : {};
    const key = `${status.jobId}:${result.command || name}:${status.status}`;
    if (memory.handled.has(key)) return;
    memory.handled.add(key);
    if (status.status === 'completed' && result.ok !== false) applyData(result.data, result.command || name);
  }

  // Refusals answered at once land in the progress line of the view that sent them.
  function showRefusal(answer) {
    const name = String(answer.command || '');
    const message = String(answer.message || 'Native command was not applied');
    if (name === 'export' || name === 'export.drag' || name === 'delivery.export') setLine('exportProgress', message);
    if (name === 'passage.export') setLine('passageProgress', message);
    if (name === 'takeBuilder.build') { memory.takeProgress = message; setLine('takeProgress', message); }
    if (name.startsWith('storage.')) { memory.storage.progress = message; setLine('storageProgress', message); }
  }

  const libraryShown = () => memory.shown.has(`${workspace()}:Library`);

  function applyData(data, name) {
    if (!isObject(data)) return;
    const library = memory.library;
    // A changed preset folder is listed again once its save information
    // arrives, unless the settings are still waiting for it.
    if (data.folderChanged === true && Number(data.workspace) === workspace() && libraryShown()) library.refreshMarked = true;
    if (data.saveInfo && library.refreshMarked && !(window.NativeUpdates && window.NativeUpdates.awaitingFolders)) {
      library.refreshMarked = false;
      command('preset.list');
    }
    if ('workspace' in data && Number(data.workspace) !== workspace()) return;
    const slots = slotsFrom(data.slots) || slotsFrom(data.sceneSlots);
    if (slots) memory.sceneSlots = slots;

    if (name === 'preset.category' || name === 'preset.favourite') {
      if (libraryShown()) command('preset.list');
      return;
    }
    let changed = !!slots;
    if (Array.isArray(data.presets)) { library.rows = data.presets.filter(isObject).map(libraryRow); changed = true; }
    if (Array.isArray(data.userCategories)) { library.userCategories = data.userCategories.map(String); changed = true; }
    if (['preset.organisation', 'preset.tag', 'preset.collection'].includes(name) || isObject(data.organisation)) {
      library.organisation = isObject(data.organisation) ? data.organisation : data; changed = true;
    }
    if (name === 'preset.compatibility') { library.compatibility = isObject(data.compatibility) ? data.compatibility : data; changed = true; }
    if (name === 'preset.duplicates') { library.duplicates = isObject(data.duplicates) ? data.duplicates : data; changed = true; }
    if (name === 'storage.cacheEnabled') {
      memory.storage.report = { ...(memory.storage.report || {}), cacheEnabled: data.cacheEnabled === true };
      changed = true;
    } else if (name === 'storage.report' || Array.isArray(data.locations) || (isObject(data.report) && Array.isArray(data.report.locations))) {
      memory.storage.report = isObject(data.report) ? data.report : data; changed = true;
    }
    if (changed) { library.version += 1; refreshPages(); }
  }

  function libraryRow(preset) {
    const list = (value) => (Array.isArray(value) ? value.map(String) : []);
    return { key: String(preset.key ?? ''), name: String(preset.name ?? ''), category: String(preset.category || ''),
      categories: list(preset.categories), tags: list(preset.tags), favourite: preset.favourite === true };
  }

  // ---- export dialog -------------------------------------------------------------

  function markDialog(root, name) { root.dataset.productionDialog = name; return root; }

  function layerOptions(state) {
    return [...state.layers.map((layer) => [layer.nativeIndex, `${layer.nativeIndex + 1} / ${layer.name}`]), ...RETURNS];
  }

  function captureLength(fallback) {
    const seconds = finite(current().captureSeconds, 0);
    return seconds > 0 ? seconds : fallback;
  }

  function openExport() {
    const state = current();
    const vedazar = workspace() === 1;
    const selected = state.layers[state.selected];
    const mode = choice([['mix', 'Stereo mix'], ['layer', 'Layer / shared return'], ['stems', 'Aligned stems']], 'mix');
    const layer = choice(layerOptions(state), selected ? selected.nativeIndex : 0);
    const rate = choice(RATES, 48000);
    const bits = choice(FORMATS, 24);
    const capture = vedazar ? numberField(1, 120, 1, Math.round(Math.min(120, Math.max(1, captureLength(16))))) : null;
    const syncMode = () => { layer.disabled = mode.value !== 'layer'; craftedSync(); };
    mode.addEventListener('change', syncMode);
    syncMode();

    const payload = () => ({
      mode: mode.value, layer: Number(layer.value), sampleRate: Number(rate.value), bits: Number(bits.value),
      seconds: capture ? Math.round(Math.min(120, Math.max(1, finite(capture.value, captureLength(16))))) : current().duration
    });

    const drag = button('Drag to DAW', () => {}, { class: 'production-drag', 'data-native-export-drag': '', draggable: 'true' });
    const startDrag = () => { if (!drag.disabled) command('export.drag', payload()); };
    drag.addEventListener('pointerdown', startDrag);
    drag.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      startDrag();
    });
    enable(drag, 'export.drag', !vedazar);

    const actions = h('div', { class: 'production-actions' },
      enable(button('Export WAV', () => command('export', payload())), 'export'),
      drag,
      vedazar ? enable(button('Circular passage', () => openPassage(payload())), 'passage.export') : null,
      enable(button('Cancel render', () => command('task.cancel')), 'task.cancel'));

    const root = markDialog(h('div', { class: 'production-dialog' },
      line('The native renderer exports the current sound, including recalled state and effects tails. Choose the destination in the native file dialog.'),
      h('div', { class: 'production-grid' },
        field('Delivery', mode), field('Layer / return', layer), field('Sample rate', rate), field('Format', bits),
        capture ? field('Capture / seconds', capture) : null),
      actions,
      line('', { id: 'exportProgress', class: 'production-progress', role: 'status' })), 'export');
    window.showDialog('Export audio', root);
  }

  // ---- circular passage ------------------------------------------------------------

  function openPassage(start = {}) {
    if (workspace() !== 1) { window.showNotice('Circular passages belong to Ridezir Ade.'); return; }
    const given = isObject(start) ? start : {};
    const seconds = Math.min(30, Math.max(1, finite(given.seconds, captureLength(8))));
    const length = numberField(1, 30, 0.1, seconds);
    const transition = numberField(50, 2000, 10, 250);
    const mode = choice([['mix', 'Stereo mix'], ['stems', 'Aligned stems']], given.mode === 'stems' ? 'stems' : 'mix');
    const rate = choice(RATES, finite(given.sampleRate, 48000));
    const bits = choice(FORMATS, finite(given.bits, 24));

    const render = () => {
      const s = Number(length.value === '' ? NaN : length.value);
      const t = Number(transition.value === '' ? NaN : transition.value);
      if (!(s >= 1 && s <= 30 && t >= 50 && t <= 2000 && t <= s * 250)) {
        window.showNotice('Use 1–30 seconds and a 50–2000 ms transition no longer than one quarter of the passage.');
        return;
      }
      command('passage.export', { seconds: s, transitionMs: t, mode: mode.value, sampleRate: Number(rate.value), bits: Number(bits.value) });
    };

    const root = markDialog(h('div', { class: 'production-dialog' },
      line('Capture a repeatable Vedazar passage. All active layers must have endless end points. The native renderer verifies the join and preserves the authored effects.'),
      h('div', { class: 'production-grid' },
        field('Passage / seconds', length), field('Join transition / ms', transition), field('Delivery', mode),
        field('Sample rate', rate), field('Format', bits)),
      h('div', { class: 'production-actions' },
        enable(button('Choose destination and render', render), 'passage.export'),
        enable(button('Cancel render', () => command('task.cancel')), 'task.cancel')),
      line(PASSAGE_HINT, { id: 'passageProgress', class: 'production-progress', role: 'status' })),
    'passage');
    window.showDialog('Circular passage', root);
  }

  // ---- Vedazar capture -------------------------------------------------------------

  const CAPTURE_HINTS = {
    newScene: () => 'The current Zunor scene is replaced with the captured voices.',
    selected: (layer) => `Capture voice ${layer + 1} into the next free Zunor slot.`,
    appendScene: () => 'Append uses free Zunor slots and requires shared space, master finishing and global motion to be off in both scenes. Choose New Zunor scene to preserve those shared effects.'
  };

  function openCapture() {
    const opened = window.PortalNative.view.selectedNativeLayer;
    const transfer = choice([['selected', 'Selected voice → new Zunor layer'], ['appendScene', 'All voices → append to Zunor'],
      ['newScene', 'All voices → new Zunor scene']], 'newScene');
    let sceneSeconds = String(captureLength(8));
    const seconds = numberField(1, 30, 0.1, sceneSeconds);
    const hint = line('', { class: 'production-hint' });
    const capture = button('Capture into Zunor', () => {
      if (workspace() !== 1) { window.showNotice('Return to Ridezir Ade and reopen the capture dialog.'); return; }
      const value = seconds.value === '' ? NaN : Number(seconds.value);
      if (!(value >= 1 && value <= 30)) { window.showNotice('Choose a 1–30 second transfer.'); return; }
      command('shepard.transfer', { workspace: 1, mode: transfer.value, layer: opened, seconds: value });
    });

    const sync = () => {
      const scene = transfer.value === 'newScene';
      seconds.readOnly = !scene;
      seconds.value = scene ? sceneSeconds : String(memory.zunorDuration > 0 ? memory.zunorDuration : 8);
      hint.textContent = CAPTURE_HINTS[transfer.value](opened);
      enable(capture, 'shepard.transfer', !(transfer.value === 'selected' && current().morphOwned === true));
    };
    seconds.addEventListener('input', () => { if (transfer.value === 'newScene') sceneSeconds = seconds.value; });
    transfer.addEventListener('change', sync);
    sync();

    const root = markDialog(h('div', { class: 'production-dialog' },
      line('Capture real processed audio while preserving the source scene. Selected voice and Append scene use the existing Zunor duration; New Zunor scene replaces the Zunor rack and can be undone.'),
      h('div', { class: 'production-grid' }, field('Transfer', transfer), field('Capture / seconds', seconds)),
      hint,
      h('div', { class: 'production-actions' }, capture)), 'capture');
    window.showDialog('Capture Vedazar into Zunor', root);
  }

  // ---- pages ------------------------------------------------------------------------

  function context(tab) {
    const state = current();
    const layer = state.layers[state.selected] || null;
    return { tab, workspace: workspace(), layer, layerIndex: layer ? layer.nativeIndex : -1, state, selection: flows().selection };
  }

  const supported = (names) => names.map((name) => (supports(name) ? '1' : '0')).join('');

  function baseSignature(ctx, names) {
    const state = current();
    const layers = state.layers.map((layer) => `${layer.nativeIndex}:${layer.name}:${layer.engine}`).join(',');
    return [ctx.tab, ctx.workspace, state.preset, layers, ctx.layerIndex, state.morphOwned === true, supported(names)].join('|');
  }

  function holdsFocus(host) {
    const active = document.activeElement;
    return !!active && active !== host && host.contains(active) && active.matches(TEXT_FIELDS);
  }

  function firstShown(tab, name, payload) {
    const key = `${workspace()}:${tab}`;
    if (memory.shown.has(key) || !supports(name)) return;
    memory.shown.add(key);
    command(name, payload);
  }

  function pageRenderer(tab, signature, build, request) {
    const provider = {
      render(host, given) {
        if (!(host instanceof Element)) return;
        followWorkspace();
        const ctx = { ...context(tab), ...(isObject(given) ? given : {}), tab };
        if (request) request(ctx);
        const known = hosts.get(tab);
        const next = signature(ctx);
        if (!host.dataset.productionFocusWatch) {
          // A redraw held back by a focused field happens once focus leaves the page.
          host.dataset.productionFocusWatch = '1';
          host.addEventListener('focusout', (event) => {
            if (event.relatedTarget instanceof Node && host.contains(event.relatedTarget)) return;
            const entry = hosts.get(tab);
            if (entry && entry.host === host && entry.stale) provider.render(host);
          });
        }
        if (known && known.host === host && known.signature === next) return;
        if (holdsFocus(host)) { hosts.set(tab, { host, signature: known && known.host === host ? known.signature : '', stale: true }); return; }
        hosts.set(tab, { host, signature: next, stale: false });
        host.replaceChildren(build(ctx));
      }
    };
    return provider;
  }

  // Redraws the pages last given a host, after data of their own arrived.
  function refreshPages() {
    for (const [tab, entry] of hosts) {
      if (!entry.host.isConnected) continue;
      const provider = window.NativeEditorPanels.get(tab);
      if (provider) provider.render(entry.host);
    }
  }

  // Scenes ------------------------------------------------------------------------------

  const SCENE_COMMANDS = ['scene.status', 'scene.store', 'scene.recall', 'scene.clear', 'scene.undo', 'scene.redo', 'parameter'];

  function sceneSpecs(ctx) {
    const prefix = ctx.workspace === 1 ? 's.' : '';
    const cycle = ctx.workspace === 1 && ctx.layerIndex >= 0 ? `s${ctx.layerIndex + 1}.cycle.` : null;
    return current().nativeParamMetadata.filter((spec) => spec.id.startsWith(`${prefix}sceneMorph.`) || (cycle && spec.id.startsWith(cycle)));
  }

  function buildScenes(ctx) {
    const slots = new Map(memory.sceneSlots.map((slot) => [slot.slot, slot]));
    const anchors = h('div', { class: 'production-anchors' });
    for (let slot = 0; slot < 4; ++slot) {
      const letter = 'ABCD'[slot];
      const known = slots.get(slot);
      const present = !!(known && known.present);
      anchors.append(h('div', { class: present ? 'production-anchor' : 'production-anchor missing', 'data-scene-slot': String(slot) },
        h('div', { class: 'production-anchor-head' }, h('strong', { text: letter }),
          h('span', { class: 'production-anchor-name', text: present ? (known.name || 'Stored scene') : 'No stored scene reported' })),
        h('div', { class: 'production-actions' },
          enable(button(`Store ${letter}`, () => command('scene.store', { slot })), 'scene.store'),
          enable(button('Recall', () => command('scene.recall', { slot })), 'scene.recall', present),
          enable(button('Clear', () => command('scene.clear', { slot })), 'scene.clear', present))));
    }
    const controls = h('div', { class: 'production-controls' });
    for (const spec of sceneSpecs(ctx)) controls.append(window.specControl(spec));
    const page = h('div', { class: 'production-page' },
      line('A–D anchors retain complete native sound states. Morph controls below preserve fixed host identities; recall an anchor before editing a morph-owned sound.'),
      anchors,
      h('div', { class: 'production-actions' },
        enable(button('Undo scene edit', () => command('scene.undo')), 'scene.undo'),
        enable(button('Redo scene edit', () => command('scene.redo')), 'scene.redo')),
      controls);
    window.bindParameters(controls);
    window.syncParameterViews(controls);
    return page;
  }

  const scenesSignature = (ctx) => [baseSignature(ctx, SCENE_COMMANDS), JSON.stringify(memory.sceneSlots), current().nativeParamMetadata.length].join('|');

  // Delivery ----------------------------------------------------------------------------

  function buildDelivery(ctx) {
    const vedazar = ctx.workspace === 1;
    return h('div', { class: 'production-page' },
      line('Export the current native sound, its aligned layers and effect returns. Vedazar can also create a circular passage or capture its voices into the Zunor rack.'),
      h('div', { class: 'production-actions' },
        enable(button('Mix, layer and aligned stem export', openExport), 'export'),
        vedazar ? enable(button('Circular passage', () => openPassage({})), 'passage.export') : null,
        vedazar ? enable(button('Capture Vedazar into Zunor', openCapture), 'shepard.transfer') : null));
  }

  // Takes -------------------------------------------------------------------------------

  function defaultSetName() {
    const name = String(current().preset || '').trim();
    return name && !PLACEHOLDER_PRESETS.has(name) ? name : 'Zunor delivery';
  }

  function buildTakes(ctx) {
    const takes = memory.takes;
    const remember = (key) => (event) => { takes[key] = event.target.value; };
    const text = (key, value, props = {}) => h('input', { type: 'text', value, on: { input: remember(key) }, ...props });
    const name = text('name', takes.name ?? defaultSetName(), { maxLength: 128 });
    const amount = numberField(0, 1, 0.01, takes.amount);
    amount.addEventListener('input', remember('amount'));
    const space = choice([['current', 'Current authored space'], ['set', 'Current, intimate and expansive']], takes.space);
    space.addEventListener('change', remember('space'));
    const rate = choice(RATES, takes.rate);
    rate.addEventListener('change', remember('rate'));
    const bits = choice(FORMATS, takes.bits);
    bits.addEventListener('change', remember('bits'));
    const flag = (label, key) => toggle(label, takes[key], (on) => { takes[key] = on; });

    return h('div', { class: 'production-page' },
      line('Build a named set from an immutable native snapshot. Length, intensity, space and deterministic variation seeds produce organised mixes, aligned stems and source projects.'),
      h('div', { class: 'production-grid' },
        field('Set name', name),
        field('Lengths / seconds', text('lengths', takes.lengths)),
        field('Intensity / 0–1 · .5 keeps current', text('intensities', takes.intensities)),
        field('Variation seeds', text('seeds', takes.seeds)),
        field('Variation amount', amount), field('Space', space), field('Rate', rate), field('Format', bits)),
      h('div', { class: 'production-switches' },
        flag('Mix', 'mix'), flag('Aligned stems', 'stems'), flag('Portable source project', 'project'), flag('Scale layer timing', 'scale')),
      h('div', { class: 'production-actions' },
        enable(button('Build take set', () => buildTakeSet(ctx.workspace)), 'takeBuilder.build'),
        enable(button('Cancel build', () => command('task.cancel')), 'task.cancel')),
      line(memory.takeProgress, { id: 'takeProgress', class: 'production-progress', role: 'status' }));
  }

  function buildTakeSet(ws) {
    const takes = memory.takes;
    const longest = ws === 1 ? 30 : 120;
    const durations = numberList(takes.lengths);
    const intensities = numberList(takes.intensities);
    const seeds = numberList(takes.seeds);
    const amount = String(takes.amount).trim() === '' ? NaN : Number(takes.amount);
    const valid = durations && intensities && seeds && durations.length && intensities.length && seeds.length
      && durations.every((d) => d >= 1 && d <= longest) && intensities.every((i) => i >= 0 && i <= 1)
      && seeds.every((s) => Number.isInteger(s) && s >= 0 && s <= LARGEST_SEED) && amount >= 0 && amount <= 1;
    if (!valid) {
      window.showNotice(`Use 1–${longest} second durations, 0–1 intensity/variation and whole-number seeds up to 16777215.`);
      return;
    }
    command('takeBuilder.build', {
      name: String(takes.name ?? defaultSetName()).trim(), durations, intensities,
      spaces: takes.space === 'set' ? SPACES.map((s) => ({ ...s })) : [{ ...SPACES[0] }], seeds,
      variation: { amount, tone: true, effects: true, movement: true, balance: true },
      sampleRate: Number(takes.rate), bits: Number(takes.bits), mix: takes.mix, stems: takes.stems,
      includeSourceProject: takes.project, scaleLayerTiming: takes.scale
    });
  }

  const takesSignature = (ctx) => [baseSignature(ctx, ['takeBuilder.build', 'task.cancel']), defaultSetName()].join('|');

  // Library -----------------------------------------------------------------------------

  const LIBRARY_COMMANDS = ['preset.list', 'preset.organisation', 'preset.tag', 'preset.collection', 'preset.duplicates',
    'preset.category', 'preset.favourite', 'preset.compatibility', 'preset.load'];

  function rowTags(row) {
    if (row.tags.length) return row.tags;
    const entries = isObject(memory.library.organisation) && isObject(memory.library.organisation.entries) ? memory.library.organisation.entries : {};
    const entry = entries[row.key];
    return isObject(entry) && Array.isArray(entry.tags) ? entry.tags.map(String) : [];
  }

  function userCategoriesOf(row) {
    const own = memory.library.userCategories;
    return row.categories.filter((category) => own.includes(category));
  }

  function shownRows() {
    const needle = memory.library.search.trim().toLowerCase();
    if (!needle) return memory.library.rows;
    return memory.library.rows.filter((row) => [row.name, row.category, ...row.categories, ...rowTags(row)]
      .some((text) => text.toLowerCase().includes(needle)));
  }

  function loadPreset(row) {
    if (typeof window.selectPreset === 'function') window.selectPreset(row.key);
    else if (typeof flows().loadPreset === 'function') flows().loadPreset(row.key);
    else command('preset.load', { key: row.key });
  }

  // Rows are clones of one template, filled in: a library of thousands of
  // presets redraws without building each element from scratch.
  let rowTemplate = null;

  function libraryRowElement(row, abilities) {
    if (!rowTemplate) {
      rowTemplate = h('li', { class: 'production-row' }, h('input', { type: 'checkbox' }),
        h('div', { class: 'production-row-text' }, h('strong'), h('span', { class: 'production-note' })),
        h('button', { type: 'button', 'data-library-action': 'favourite' }),
        h('button', { type: 'button', 'data-library-action': 'load', text: 'Load' }),
        h('button', { type: 'button', 'data-library-action': 'header', text: 'Header check' }));
    }
    const element = rowTemplate.cloneNode(true);
    const [box, text, favourite, load, header] = element.children;
    const tags = rowTags(row);
    const categories = userCategoriesOf(row);
    element.dataset.key = row.key;
    box.checked = memory.library.picks.has(row.key);
    box.setAttribute('aria-label', `Pick ${row.name}`);
    text.firstChild.textContent = row.name;
    text.lastChild.textContent = `${row.category || 'Presets'}${tags.length ? ` · ${tags.join(', ')}` : ''}`;
    if (categories.length) text.append(h('span', { class: 'production-note', text: `Your categories: ${categories.join(', ')}` }));
    favourite.textContent = row.favourite ? '★ Favourite' : '☆ Favourite';
    favourite.setAttribute('aria-pressed', row.favourite ? 'true' : 'false');
    favourite.title = `Toggle favourite for ${row.name}`;
    favourite.disabled = !abilities.favourite;
    load.disabled = !abilities.load;
    header.disabled = !(row.key.startsWith('user:') && abilities.header);
    return element;
  }

  function drawRows(list) {
    const rows = shownRows();
    const abilities = { favourite: supports('preset.favourite'), load: supports('preset.load'), header: supports('preset.compatibility') };
    const fragment = document.createDocumentFragment();
    for (const row of rows) fragment.append(libraryRowElement(row, abilities));
    list.replaceChildren(fragment);
    if (!rows.length) list.append(h('li', { class: 'production-empty', text: 'Refresh the native library to view templates.' }));
  }

  // The picked keys in the library's order.
  function pickedKeys() {
    const { rows, picks } = memory.library;
    const listed = rows.filter((row) => picks.has(row.key)).map((row) => row.key);
    const seen = new Set(listed);
    return [...listed, ...[...picks].filter((key) => !seen.has(key))];
  }

  function countText() { return `${memory.library.picks.size} presets selected`; }

  function onRowEvent(event) {
    const row = event.target.closest('[data-key]');
    if (!row) return;
    const preset = memory.library.rows.find((entry) => entry.key === row.dataset.key);
    if (!preset) return;
    if (event.type === 'change' && event.target.matches('input[type=checkbox]')) {
      if (event.target.checked) memory.library.picks.add(preset.key); else memory.library.picks.delete(preset.key);
      setLine('libraryCount', countText());
      return;
    }
    const action = event.type === 'click' && event.target.closest('[data-library-action]');
    if (!action || action.disabled) return;
    if (action.dataset.libraryAction === 'favourite') command('preset.favourite', { key: preset.key, value: !preset.favourite });
    if (action.dataset.libraryAction === 'load') loadPreset(preset);
    if (action.dataset.libraryAction === 'header') command('preset.compatibility', { key: preset.key });
  }

  function setPicks(keys, list) {
    memory.library.picks = new Set(keys);
    for (const box of list.querySelectorAll('[data-key] > input[type=checkbox]')) box.checked = memory.library.picks.has(box.parentElement.dataset.key);
    setLine('libraryCount', countText());
  }

  const commaList = (text) => String(text).split(',').map((entry) => entry.trim()).filter((entry) => entry !== '');

  function nameDialog(title, label, value, action, send) {
    const input = h('input', { type: 'text', value, maxLength: 64 });
    const submit = () => {
      const name = input.value.trim();
      if (!name) { window.showNotice('Enter a category name.'); return; }
      if (send(name) !== false) window.closeDialog();
    };
    input.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); submit(); } });
    window.showDialog(title, markDialog(h('div', { class: 'production-dialog' }, field(label, input),
      h('div', { class: 'production-actions' }, button(action, submit), button('Cancel', () => window.closeDialog()))), 'library'));
    input.focus();
  }

  function renameCollectionDialog() {
    const was = h('input', { type: 'text', value: memory.library.collection.trim() });
    const next = h('input', { type: 'text', value: '' });
    const rename = () => {
      if (command('preset.collection', { operation: 'rename', name: was.value.trim(), newName: next.value.trim() }) !== false) window.closeDialog();
    };
    window.showDialog('Rename collection', markDialog(h('div', { class: 'production-dialog' },
      field('Current name', was), field('New name', next),
      h('div', { class: 'production-actions' }, enable(button('Rename', rename), 'preset.collection'), button('Cancel', () => window.closeDialog()))), 'library'));
  }

  function categoryTools() {
    const library = memory.library;
    const chosen = () => library.category;
    const select = choice([['', 'Choose a category'], ...library.userCategories.map((c) => [c, c])], library.category);
    library.category = select.value;
    select.addEventListener('change', () => { library.category = select.value; });
    const assign = (member) => () => {
      if (!chosen() || !library.picks.size) { window.showNotice('Choose a category and at least one preset.'); return; }
      command('preset.category', { operation: 'assign', keys: pickedKeys(), category: chosen(), member });
    };
    const needsChoice = (fn) => () => { if (!chosen()) { window.showNotice('Choose one of your categories first.'); return; } fn(chosen()); };
    const tool = (text, fn) => enable(button(text, fn), 'preset.category');
    return h('div', { class: 'production-tools' },
      field('Your categories', enable(select, 'preset.category')),
      tool('New category', () => nameDialog('New preset category', 'Category name', '', 'Create',
        (name) => command('preset.category', { operation: 'create', category: name }))),
      tool('Add selected', assign(true)),
      tool('Remove selected', assign(false)),
      tool('Rename category', needsChoice((old) => nameDialog('Rename category', 'Category name', old, 'Rename',
        (name) => command('preset.category', { operation: 'rename', category: old, newName: name })))),
      tool('Delete category', needsChoice((name) => {
        window.showDialog('Delete category', markDialog(h('div', { class: 'production-dialog' },
          line(`Remove ${name} and its category memberships? Presets and audio remain in the library.`),
          h('div', { class: 'production-actions' },
            button('Delete category', () => { if (command('preset.category', { operation: 'remove', category: name }) !== false) window.closeDialog(); }),
            button('Cancel', () => window.closeDialog()))), 'library'));
      })));
  }

  function libraryReports() {
    const { compatibility, duplicates } = memory.library;
    const lines = [];
    if (isObject(compatibility)) lines.push(`Header compatibility: ${compatibility.message ?? ''} Full native validation is required on load.`);
    if (isObject(duplicates)) {
      const groups = Array.isArray(duplicates.groups) ? duplicates.groups.length : 0;
      lines.push(`${groups} exact-byte duplicate groups across ${finite(duplicates.checkedFiles, 0)} files. Files removed: ${finite(duplicates.filesRemoved, 0)}.`);
    }
    return h('div', { class: 'production-report', id: 'libraryReport' }, lines.map((text) => line(text)));
  }

  // The drawn rows, kept while the list, the search and the row commands are
  // unchanged, so a page rebuilt for another reason does not redraw them.
  let drawnRows = null;

  const rowsKey = () => [memory.library.version, memory.library.search, supported(['preset.favourite', 'preset.load', 'preset.compatibility'])].join('|');

  function rowsList() {
    const library = memory.library;
    if (drawnRows && drawnRows.library === library && drawnRows.key === rowsKey()) return drawnRows.list;
    const list = h('ul', { class: 'production-rows', id: 'libraryRows', on: { click: onRowEvent, change: onRowEvent } });
    drawRows(list);
    drawnRows = { library, key: rowsKey(), list };
    return list;
  }

  function buildLibrary() {
    const library = memory.library;
    const list = rowsList();
    const search = h('input', { type: 'search', value: library.search, placeholder: 'Search names, categories and tags',
      on: { input: (event) => { library.search = event.target.value; drawRows(list); drawnRows = { library, key: rowsKey(), list }; } } });
    const text = (key, placeholder) => h('input', { type: 'text', value: library[key], placeholder,
      on: { input: (event) => { library[key] = event.target.value; } } });
    const tags = () => commaList(library.tags);
    const name = () => library.collection.trim();
    const picks = pickedKeys;
    const act = (label, name, payload) => enable(button(label, () => command(name, payload())), name);

    return h('div', { class: 'production-page production-library' },
      line('Organise factory templates and saved native presets. Duplicate checks compare exact file bytes; compatibility checks inspect headers before full native validation on load.'),
      h('div', { class: 'production-actions' },
        enable(button('Refresh presets', () => command('preset.list')), 'preset.list'),
        enable(button('Refresh tags & collections', () => command('preset.organisation')), 'preset.organisation'),
        button('Select all shown', () => setPicks([...library.picks, ...shownRows().map((row) => row.key)], list)),
        button('Clear selection', () => setPicks([], list))),
      field('Find a native preset', search),
      h('div', { class: 'production-grid' },
        field('Tags, separated by commas', text('tags', 'Cinematic, trailer')),
        field('Collection', text('collection', 'Project collection'))),
      h('div', { class: 'production-actions' },
        act('Add tags', 'preset.tag', () => ({ keys: picks(), tags: tags(), member: true })),
        act('Remove tags', 'preset.tag', () => ({ keys: picks(), tags: tags(), member: false })),
        act('Create collection', 'preset.collection', () => ({ operation: 'create', name: name() })),
        act('Add to collection', 'preset.collection', () => ({ operation: 'assign', name: name(), keys: picks(), member: true })),
        act('Remove from collection', 'preset.collection', () => ({ operation: 'assign', name: name(), keys: picks(), member: false })),
        enable(button('Rename collection', renameCollectionDialog), 'preset.collection'),
        act('Remove collection', 'preset.collection', () => ({ operation: 'remove', name: name() })),
        act('Check exact duplicates', 'preset.duplicates', () => ({ keys: picks().filter((key) => key.startsWith('user:')) }))),
      categoryTools(),
      line(countText(), { id: 'libraryCount', class: 'production-count' }),
      libraryReports(),
      list);
  }

  const librarySignature = (ctx) => [baseSignature(ctx, LIBRARY_COMMANDS), memory.library.version].join('|');

  // Storage -----------------------------------------------------------------------------

  function storageSize(bytes) {
    const n = Number(bytes);
    if (bytes === null || bytes === undefined || bytes === '' || !Number.isFinite(n) || n < 0) return 'Unavailable';
    if (n >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(2)} GB`;
    if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} MB`;
    return `${n} bytes`;
  }

  function locationBlock(location) {
    const kind = String(location.kind || '');
    return h('div', { class: 'production-location', 'data-storage-kind': kind },
      h('h3', { text: kind === 'optionalContent' ? 'Optional content' : 'Processed preview cache' }),
      line(location.root ? String(location.root) : 'No location configured', { class: 'production-path' }),
      line(`${location.available ? 'Available' : 'Unavailable'} · ${storageSize(location.bytes)} used · ${storageSize(location.freeBytes)} free · ${finite(location.files, 0)} files`),
      location.error ? line(String(location.error), { class: 'production-error' }) : null,
      h('div', { class: 'production-actions' },
        enable(button('Copy to another drive', () => command('storage.relocate', { kind })), 'storage.relocate'),
        enable(button('Reconnect existing folder', () => command('storage.recover', { kind })), 'storage.recover')));
  }

  function buildStorage() {
    const report = isObject(memory.storage.report) ? memory.storage.report : {};
    const locations = Array.isArray(report.locations) ? report.locations.filter(isObject) : [];
    const cache = toggle('Processed preview cache', report.cacheEnabled === true, (on) => command('storage.cacheEnabled', { value: on }));
    enable(cache.querySelector('input'), 'storage.cacheEnabled');
    const bundled = isObject(report.bundledContent) ? report.bundledContent : null;
    return h('div', { class: 'production-page' },
      line('Manage owned optional content and processed preview cache. Relocation verifies a copy before changing the selected location and retains the old folder.'),
      h('div', { class: 'production-actions' }, enable(button('Refresh storage usage', () => command('storage.report')), 'storage.report'), cache),
      locations.length ? locations.map(locationBlock) : line('Refresh usage to read actual native storage locations.'),
      bundled ? line(`Installed read-only content: ${storageSize(bundled.bytes)}.`) : null,
      line(memory.storage.progress, { id: 'storageProgress', class: 'production-progress', role: 'status' }));
  }

  const STORAGE_COMMANDS = ['storage.report', 'storage.cacheEnabled', 'storage.relocate', 'storage.recover'];
  const storageSignature = (ctx) => [baseSignature(ctx, STORAGE_COMMANDS), JSON.stringify(memory.storage.report)].join('|');

  // ---- wiring -----------------------------------------------------------------------

  const panels = window.NativeEditorPanels = window.NativeEditorPanels || new Map();
  panels.set('Scenes', pageRenderer('Scenes', scenesSignature, buildScenes, () => firstShown('Scenes', 'scene.status')));
  panels.set('Delivery', pageRenderer('Delivery', (ctx) => baseSignature(ctx, ['export', 'passage.export', 'shepard.transfer']), buildDelivery));
  panels.set('Takes', pageRenderer('Takes', takesSignature, buildTakes));
  panels.set('Library', pageRenderer('Library', librarySignature, buildLibrary, () => firstShown('Library', 'preset.list')));
  panels.set('Storage', pageRenderer('Storage', storageSignature, buildStorage, () => firstShown('Storage', 'storage.report')));

  const dialogs = window.NativeDialogs = window.NativeDialogs || { closers: [], closeWorkspaceDialogs() { for (const f of this.closers) f(); } };
  dialogs.closers.push(() => {
    const dialog = byId('dialog');
    if (dialog && dialog.open && byId('dialogContent').querySelector('[data-production-dialog]')) window.closeDialog();
  });

  const bridge = flows();
  const previousState = bridge.receiveState;
  const previousResult = bridge.receiveResult;
  bridge.receiveState = function (doc) {
    const result = previousState.call(this, doc);
    followWorkspace();
    const slots = slotsFrom(doc.sceneSlots);
    if (slots) memory.sceneSlots = slots;
    observeStatus(doc.workflow);
    refreshPages();
    return result;
  };
  bridge.receiveResult = function (answer) {
    const result = previousResult.call(this, answer);
    if (answer.command === 'task.poll') {
      const data = isObject(answer.data) ? answer.data : {};
      observeStatus(isObject(data.workflow) ? data.workflow : data);
    } else if (answer.ok === false) {
      showRefusal(answer);
    } else if (!answer.pending) {
      applyData(answer.data, String(answer.command || ''));
    }
    return result;
  };
  bridge.openExport = openExport;
  bridge.openPassage = openPassage;

  const exportButton = byId('exportButton');
  if (exportButton) exportButton.addEventListener('click', () => { if (supports('export')) openExport(); });

  window.NativeProduction = { openExport, openPassage, openCapture, storageSize, refresh: refreshPages };
})();
