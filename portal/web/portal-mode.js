// The portal presentation: recomposes the classic document into the arched
// portal with a rail on its left (brand, view switch, selected layer,
// audition, status), the Character block with the save, export and
// comparison buttons on its right, the rack below, and in Ridezir Ade the
// octave voices; the portal and graph size grips; and the product mark.
// Opening the layer editor puts every moved element back in its place.
'use strict';

(function () {
  const PORTAL_HEIGHT = { initial: 620, min: 440, max: 720, step: 20 };
  const GRAPH_HEIGHT = { initial: 240, min: 180, max: 650, step: 20 };
  const SVG = 'http://www.w3.org/2000/svg';
  // The mark, as assets/zunor-mark.svg draws it: an arch over a rising Z.
  const MARK_PATHS = ['M4 36V17a13 13 0 0 1 26 0v19', 'M11.5 15h11l-11 13h11', 'M9 36h16'];

  const byId = (id) => document.getElementById(id);
  const $ = (selector) => document.querySelector(selector);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const pageState = () => window.PortalNative.state;
  const editing = () => !!window.PortalNative.view.editing;
  const ridezir = () => pageState().workspace === 'Ridezir Ade';
  const setText = (element, text) => { if (element && element.textContent !== text) element.textContent = text; };

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function markSvg(className) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 34 38');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '2');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', className);
    for (const d of MARK_PATHS) {
      const path = document.createElementNS(SVG, 'path');
      path.setAttribute('d', d);
      svg.append(path);
    }
    return svg;
  }

  // ---- the composition's parts ------------------------------------------------

  const parts = { homes: new Map() };

  // A comment before each movable element marks its home.
  function remember(node) {
    if (!node || parts.homes.has(node)) return;
    const marker = document.createComment(`home of ${node.id || node.className}`);
    node.before(marker);
    parts.homes.set(node, marker);
  }

  function sendHome(node) {
    const marker = node && parts.homes.get(node);
    if (marker && marker.nextSibling !== node) marker.after(node);
  }

  function moveInto(slot, node, first = false) {
    if (!slot || !node || node.parentElement === slot) return;
    if (first) slot.prepend(node); else slot.append(node);
  }

  function buildRail(area) {
    const rail = element('aside', 'portal-rail');
    rail.setAttribute('aria-label', 'Selected layer and audition');
    parts.brandSlot = element('div', 'rail-slot rail-brand');
    parts.viewSlot = element('div', 'rail-slot rail-view');
    const card = element('section', 'rail-layer');
    card.setAttribute('aria-label', 'Selected layer');
    const heading = element('h2', 'rail-heading', 'Selected layer');
    parts.layerSelect = element('select', 'rail-layer-select');
    parts.layerSelect.id = 'portalLayerSelect';
    parts.layerSelect.setAttribute('aria-label', 'Portal selected layer');
    parts.layerSelect.addEventListener('change', chooseLayer);
    parts.sourceLine = element('p', 'rail-source', 'Waiting for native source');
    const buttons = element('div', 'rail-layer-buttons');
    parts.sourceButton = element('button', 'rail-source-button', 'Choose source');
    parts.sourceButton.type = 'button';
    parts.sourceButton.id = 'portalChooseSource';
    parts.sourceButton.addEventListener('click', chooseSource);
    parts.editButton = element('button', 'rail-edit-button', 'Edit layer');
    parts.editButton.type = 'button';
    parts.editButton.id = 'portalEditLayer';
    parts.editButton.addEventListener('click', () => openEditor());
    buttons.append(parts.sourceButton, parts.editButton);
    card.append(heading, parts.layerSelect, parts.sourceLine, buttons);
    parts.auditionSlot = element('div', 'rail-slot rail-audition');
    parts.audioSlot = element('div', 'rail-slot rail-audio');
    parts.statusSlot = element('div', 'rail-slot rail-status');
    rail.append(parts.brandSlot, parts.viewSlot, card, parts.auditionSlot, parts.audioSlot, parts.statusSlot);
    area.prepend(rail);
    parts.rail = rail;
  }

  function buildOctaveBlock(layersPanel) {
    const block = element('section', 'octave-voices');
    block.setAttribute('aria-label', 'Live Vedazar octaves');
    block.append(element('h2', 'octave-heading', 'Octave voices'),
      element('p', 'octave-note', 'Continuous crossfades · select a voice to edit'));
    layersPanel.prepend(block);
    parts.octaveBlock = block;
  }

  function buildSignature(stage) {
    const signature = element('div', 'portal-signature');
    signature.append(markSvg('signature-mark'), element('span', 'signature-name', 'ZUNORIUM'),
      element('span', 'signature-line', 'RISING SOUND DESIGN'));
    stage.append(signature);
  }

  function gripHandle(className, label, orientation) {
    const grip = element('div', className);
    grip.tabIndex = 0;
    grip.setAttribute('aria-label', label);
    grip.setAttribute('aria-orientation', orientation);
    grip.append(element('span', 'grip-text'));
    return grip;
  }

  // ---- heights ------------------------------------------------------------------

  function ui() {
    const state = pageState();
    if (!state.ui || typeof state.ui !== 'object') state.ui = {};
    return state.ui;
  }

  function portalHeight() { return clamp(Number(ui().portalHeight) || PORTAL_HEIGHT.initial, PORTAL_HEIGHT.min, PORTAL_HEIGHT.max); }
  function graphHeight() { return clamp(Number(ui().graphHeight) || GRAPH_HEIGHT.initial, GRAPH_HEIGHT.min, GRAPH_HEIGHT.max); }

  function showHeights() {
    const instrument = byId('instrument');
    const portal = portalHeight();
    const graph = graphHeight();
    instrument.style.setProperty('--portal-height', `${portal}px`);
    instrument.style.setProperty('--graph-height', `${graph}px`);
    for (const [grip, title, value, limits] of [[parts.fieldGrip, 'Resize portal', portal, PORTAL_HEIGHT], [parts.graphGrip, 'Resize graph', graph, GRAPH_HEIGHT]]) {
      if (!grip) continue;
      setText(grip.firstChild, `${title} ${value} px`);
      grip.setAttribute('aria-valuenow', String(value));
      grip.setAttribute('aria-valuemin', String(limits.min));
      grip.setAttribute('aria-valuemax', String(limits.max));
      grip.setAttribute('aria-valuetext', `${value} px`);
    }
  }

  function setPortalHeight(value) { ui().portalHeight = clamp(Math.round(value), PORTAL_HEIGHT.min, PORTAL_HEIGHT.max); showHeights(); }
  function setGraphHeight(value) {
    ui().graphHeight = clamp(Math.round(value), GRAPH_HEIGHT.min, GRAPH_HEIGHT.max);
    showHeights();
    if (typeof window.renderTimeline === 'function') requestAnimationFrame(() => window.renderTimeline());
  }

  // `direction` +1: moving the pointer down makes it taller (the portal's grip
  // under it); -1: moving up does (the graph's grip on top of it).
  function bindGrip(grip, read, write, limits, direction, onStart) {
    let drag = null;
    grip.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      drag = { y: event.clientY, height: read() };
      grip.setPointerCapture(event.pointerId);
      if (onStart) onStart();
      event.preventDefault();
    });
    grip.addEventListener('pointermove', (event) => { if (drag) write(drag.height + direction * (event.clientY - drag.y)); });
    const end = () => { drag = null; };
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    grip.addEventListener('dblclick', () => write(limits.initial));
    grip.addEventListener('keydown', (event) => {
      const steps = { ArrowUp: -direction, ArrowDown: direction };
      if (event.key in steps) { write(read() + steps[event.key] * limits.step); event.preventDefault(); }
      else if (event.key === 'Home') { write(limits.initial); event.preventDefault(); }
    });
  }

  // ---- actions ----------------------------------------------------------------------

  function closePresetBrowser() {
    const browser = window.PortalPresetBrowser;
    if (browser && typeof browser.close === 'function') browser.close(false);
  }

  function selectedLayer() {
    const state = pageState();
    return state.layers[state.selected] || null;
  }

  function chooseLayer() {
    const state = pageState();
    const position = Number(parts.layerSelect.value);
    const layer = state.layers[position];
    if (!layer) return;
    state.selected = position;
    const workflows = window.NativeWorkflows;
    if (workflows && typeof workflows.command === 'function') workflows.command('layer.select', { layer: layer.nativeIndex });
    window.render();
  }

  function isSampleLayer(layer) {
    if (ridezir()) return Number(layer.sourceMode) > 0;
    return [0, 1, 4].includes(Number(layer.engine));
  }

  function chooseSource() {
    const layer = selectedLayer();
    if (!layer) return;
    const editor = window.NativeSampleEditor;
    if (isSampleLayer(layer) && editor && typeof editor.open === 'function') editor.open(layer.nativeIndex);
    else if (typeof window.showSources === 'function') window.showSources({ target: 'layer', layer: layer.nativeIndex });
  }

  function openEditor() {
    const inspector = window.NativeInspector;
    if (inspector && typeof inspector.open === 'function') inspector.open();
    else window.setEditing(true);
  }

  // ---- composition ---------------------------------------------------------------------

  function refreshLayerCard() {
    const state = pageState();
    const select = parts.layerSelect;
    const signature = JSON.stringify(state.layers.map((l) => [l.id, l.name]));
    if (select.dataset.signature !== signature) {
      select.dataset.signature = signature;
      select.replaceChildren(...state.layers.map((layer, position) => {
        const option = element('option', '', `${String(position + 1).padStart(2, '0')} / ${layer.name}`);
        option.value = String(position);
        return option;
      }));
    }
    if (document.activeElement !== select) select.value = String(state.selected);
    const layer = selectedLayer();
    setText(parts.sourceLine, layer && layer.source ? layer.source : 'Waiting for native source');
    select.disabled = state.layers.length === 0;
    parts.editButton.disabled = !layer;
  }

  function fieldCue() {
    if (window.LiveField && window.LiveField.dragging) return;
    let text = 'Drag the trail to cue · drag ring to sculpt';
    if (ridezir()) {
      if (window.NativeTelemetry && window.NativeTelemetry.playing) text = 'Native octave travel · drag for glide speed';
      else text = pageState().motion !== false ? 'Idle octave preview · stopped' : 'Octave field · stopped';
    }
    setText(byId('fieldCue'), text);
  }

  function apply() {
    if (!parts.rail) return;
    document.body.classList.add('portal-presentation');
    const open = editing();
    const ridezirFieldShown = ridezir() && !open;
    parts.octaveBlock.hidden = !ridezirFieldShown;
    const readout = window.ShepardReadout;
    if (readout && readout.element) {
      moveInto(parts.octaveBlock, readout.element);
      if (typeof readout.update === 'function') readout.update(pageState(), window.NativeTelemetry, ridezirFieldShown);
    }

    moveInto(parts.audioSlot, $('.field-head'));
    moveInto(parts.statusSlot, $('.field-foot'));

    const presetBar = $('.preset-bar');
    const viewSwitch = $('.view-switch');
    const brand = $('.brand');
    const workspaces = $('.workspace-switch');
    const audition = $('.audition-bar');
    const actions = [byId('savePreset'), byId('exportButton'), $('.comparison')];
    if (open) {
      for (const node of [presetBar, viewSwitch, brand, workspaces, audition, ...actions]) sendHome(node);
    } else {
      moveInto($('.stage'), presetBar, true);
      moveInto(parts.viewSlot, viewSwitch);
      moveInto(parts.brandSlot, brand);
      moveInto(parts.brandSlot, workspaces);
      moveInto(parts.auditionSlot, audition);
      for (const node of actions) moveInto(parts.actions, node);
    }
    showHeights();
    fieldCue();
    refreshLayerCard();
  }

  function compose() {
    const area = $('.work-area');
    const stage = $('.stage');
    const layersPanel = $('.layers-panel');
    const macroPanel = $('.macro-panel');
    const timeline = byId('timelinePanel');
    if (!area || !stage || !layersPanel || !macroPanel) return;
    for (const node of [$('.preset-bar'), $('.view-switch'), $('.field-head'), $('.field-foot'), $('.brand'), $('.workspace-switch'),
      $('.audition-bar'), $('.comparison'), byId('savePreset'), byId('exportButton')]) remember(node);

    const brandMark = $('.brand-mark');
    if (brandMark && !brandMark.querySelector('svg')) brandMark.append(markSvg('brand-svg'));
    buildRail(area);
    parts.actions = element('div', 'portal-actions');
    macroPanel.prepend(parts.actions);
    buildOctaveBlock(layersPanel);
    buildSignature(stage);

    parts.fieldGrip = gripHandle('field-grip', 'Resize portal', 'vertical');
    parts.fieldGrip.setAttribute('role', 'slider');
    stage.after(parts.fieldGrip);
    bindGrip(parts.fieldGrip, portalHeight, setPortalHeight, PORTAL_HEIGHT, 1, closePresetBrowser);
    if (timeline) {
      parts.graphGrip = gripHandle('graph-grip', 'Resize curve and waveform', 'horizontal');
      parts.graphGrip.setAttribute('role', 'separator');
      timeline.prepend(parts.graphGrip);
      bindGrip(parts.graphGrip, graphHeight, setGraphHeight, GRAPH_HEIGHT, -1);
    }
    apply();
    // The shell renders each state itself; this listener comes after its merge.
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (backend && typeof backend.addEventListener === 'function') backend.addEventListener('zunorState', apply);
  }

  // ---- wrapping the views before this module ---------------------------------------

  // Each wrapper calls the previous function first, then recomposes.
  function wrap(name, after) {
    const previous = window[name];
    window[name] = function (...args) {
      const result = typeof previous === 'function' ? previous.apply(this, args) : undefined;
      after(...args);
      return result;
    };
  }

  function forcePortal() {
    const state = pageState();
    state.presentation = 'portal';
    state.theme = 'obsidian';
    document.documentElement.dataset.theme = 'obsidian';
    document.body.classList.add('portal-presentation');
  }

  function set() { forcePortal(); window.render(); }

  const previousSetEditing = window.setEditing;
  window.setEditing = function (open, tab) {
    closePresetBrowser();
    const result = previousSetEditing.call(this, open, tab);
    apply();
    return result;
  };
  wrap('render', () => { forcePortal(); apply(); });
  for (const name of ['renderLayers', 'renderTimeline', 'applyTheme']) if (typeof window[name] === 'function') wrap(name, apply);
  if (typeof window.showPresets === 'function') {
    // The browser opens under the floating preset bar while the portal shows.
    wrap('showPresets', () => document.body.classList.toggle('presets-from-portal', !editing()));
  }

  window.PortalPresentation = { apply, set, enabled: true };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', compose);
  else compose();
})();
