// Performance, variation and Pulse pattern pages: the feature panels of the
// layer editor's "Perform", "Vary" and "Pulse" tabs (performance macros with
// their routes, groups, snapshots and MIDI mapping; constrained variation;
// the selected layer's step pattern), the MIDI learn menu on parameter
// controls, and the footer's "MIDI / Performance" and the Character panel's
// "New variation". Every edit is a performance command of the native side.
'use strict';

(function () {
  const MODES = ['Hit', 'Rest', 'Tie'];
  const MODE_CLASSES = ['hit', 'rest', 'tie'];
  const MENU_WIDTH = 220;
  const LEARN_COMMANDS = ['midi.learn', 'midi.cancel', 'midi.map', 'midi.unmap'];
  const PERFORM_COMMANDS = ['performance.route', 'performance.removeRoute', 'performance.group', 'performance.membership',
    'performance.snapshot.store', 'performance.snapshot.recall', 'performance.snapshot.clear'];

  const byId = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const finite = (v, fallback = 0) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };
  const pageState = () => window.PortalNative.state;
  const workspace = () => (pageState().workspace === 'Ridezir Ade' ? 1 : 0);
  const workflows = () => (isObject(window.NativeWorkflows) ? window.NativeWorkflows : null);
  const list = (v) => (Array.isArray(v) ? v : []);
  const shown = (v) => (typeof window.domConstraint === 'function' ? window.domConstraint(v) : Number(finite(v).toPrecision(7)));
  const oneDecimal = (v) => Number(finite(v).toFixed(1));

  function supports(name) { const w = workflows(); return !!(w && w.supports(name)); }
  function command(name, payload) { const w = workflows(); return w ? w.command(name, payload) : false; }
  function enabled(node, name, extra = true) { const w = workflows(); if (w) w.enabled(node, name, extra); else node.disabled = true; }

  function element(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else if (key === 'className') node.className = value;
      else if (key === 'hidden' || key === 'disabled' || key === 'checked' || key === 'open') node[key] = !!value;
      else if (value !== undefined && value !== null) node.setAttribute(key, String(value));
    }
    for (const child of children) if (child) node.append(child);
    return node;
  }

  const labelled = (text, control) => element('label', { className: 'feature-field' }, [element('span', { text }), control]);

  function numberInput(key, min, max, step, value) {
    const input = element('input', { type: 'number', min: shown(min), max: shown(max), step: step > 0 ? shown(step) : 'any', 'data-focus-key': key });
    input.value = String(value);
    return input;
  }

  function checkbox(key, text, checked) {
    const input = element('input', { type: 'checkbox', 'data-focus-key': key, checked });
    return { input, label: element('label', { className: 'feature-switch' }, [input, element('span', { text })]) };
  }

  function select(key, options, value) {
    const node = element('select', { 'data-focus-key': key });
    for (const [optionValue, text] of options) {
      const option = element('option', { value: optionValue, text });
      option.selected = String(optionValue) === String(value);
      node.append(option);
    }
    return node;
  }

  function actionButton(key, text, name, onClick) {
    const button = element('button', { type: 'button', 'data-focus-key': key, text });
    enabled(button, name, true);
    button.addEventListener('click', onClick);
    return button;
  }

  // ---- feature data ------------------------------------------------------------

  function featuresOf(workspaceIndex) {
    const features = pageState().features;
    if (!isObject(features)) return null;
    return list(features.workspaces).find((entry) => isObject(entry) && Number(entry.workspace) === workspaceIndex) || null;
  }

  const destinations = () => list(isObject(pageState().features) ? pageState().features.destinations : null);
  const midiLearn = () => { const f = pageState().features; return isObject(f) && isObject(f.midiLearn) ? f.midiLearn : {}; };

  function maskOf(indices) {
    let mask = 0;
    for (const i of indices) if (Number.isInteger(i) && i >= 0 && i < 8) mask |= 1 << i;
    return mask;
  }

  // The workflow selection, else the current layer.
  function selectionMask() {
    const w = workflows();
    const mask = maskOf(w ? w.selection.layers : []);
    if (mask) return mask;
    const current = window.PortalNative.view.selectedNativeLayer;
    return current >= 0 ? 1 << current : 0;
  }

  // One toggle per layer over a hidden number holding the mask.
  function layerToggles(key, title, mask) {
    const value = element('input', { type: 'number', hidden: true, 'data-mask': key });
    value.value = String(mask);
    const buttons = pageState().layers.map((layer) => {
      const bit = 1 << layer.nativeIndex;
      const button = element('button', { type: 'button', className: 'layer-toggle', 'data-focus-key': `${key}.${layer.nativeIndex}`,
        'aria-pressed': (mask & bit) ? 'true' : 'false', text: `${layer.nativeIndex + 1} / ${layer.name}` });
      button.addEventListener('click', () => set(Number(value.value) ^ bit));
      return [button, bit];
    });
    function set(next) {
      value.value = String(next);
      for (const [button, bit] of buttons) button.setAttribute('aria-pressed', (next & bit) ? 'true' : 'false');
    }
    const node = element('div', { className: 'layer-toggles', role: 'group', 'aria-label': title },
      [element('span', { className: 'feature-caption', text: title }), value, ...buttons.map(([b]) => b)]);
    return { node, get mask() { return Number(value.value); }, set };
  }

  // ---- panel bookkeeping -----------------------------------------------------------

  // Page-only choices of the panels.
  const choice = { macro: 0, route: 0, step: 0, open: { Groups: true, Snapshots: true, 'MIDI Learn': true },
    learn: { parameterId: '', channel: '1', cc: '1' } };
  const panels = new Map(); // tab -> { host, context, signature }

  function fieldHasFocus(host) {
    const active = document.activeElement;
    return !!(active && host.contains(active) && active.matches('input, select, textarea'));
  }

  function render(tab, host, context, force) {
    if (!(host instanceof Element)) return;
    const record = panels.get(tab) || {};
    const sameHost = record.host === host;
    panels.set(tab, { host, context, signature: sameHost ? record.signature : null });
    const ws = context && Number.isInteger(context.workspace) ? context.workspace : workspace();
    const data = featuresOf(ws);
    if (!data) {
      if (host.firstChild) host.replaceChildren();
      panels.get(tab).signature = null;
      return;
    }
    const signature = JSON.stringify([tab, ws, SIGNATURES[tab](data, context), selectionMask(), choice.macro, choice.route, choice.step,
      pageState().layers.map((l) => [l.nativeIndex, l.name]), [...LEARN_COMMANDS, ...PERFORM_COMMANDS, 'variation.configure', 'variation.apply',
        'pulse.pattern', 'pulse.editStep', 'pulse.reset'].map(supports)]);
    if (!force && sameHost && record.signature === signature) return;
    if (!force && fieldHasFocus(host)) return;
    const active = document.activeElement;
    const focusKey = active && host.contains(active) ? active.getAttribute('data-focus-key') : null;
    host.replaceChildren(BUILDERS[tab](data, context || {}, ws));
    panels.get(tab).signature = signature;
    if (focusKey) {
      const again = [...host.querySelectorAll('[data-focus-key]')].find((n) => n.getAttribute('data-focus-key') === focusKey);
      if (again) again.focus();
    }
  }

  // Redraws a panel after one of its own choices, keeping focus in place.
  function redraw(tab) {
    const record = panels.get(tab);
    if (record && record.host.isConnected) render(tab, record.host, record.context, true);
  }

  const SIGNATURES = {
    Perform: (data) => [data.performance, midiLearn(), destinations().length, pageState().nativeParamMetadata.length],
    Vary: (data) => [data.variation],
    Pulse: (data, context) => [context && context.layerIndex, list(data.pulsePatterns).find((p) => p.layer === (context && context.layerIndex)) || null]
  };

  function collapsible(title, children) {
    const details = element('details', { className: 'feature-section', open: choice.open[title] !== false },
      [element('summary', { text: title }), ...children]);
    details.addEventListener('toggle', () => { choice.open[title] = details.open; });
    return details;
  }

  // ---- Perform ---------------------------------------------------------------------

  function destinationOf(value) {
    return destinations().find((d) => Number(d.value) === Number(value)) || null;
  }

  function unitText(destination) {
    const unit = destination ? String(destination.unit || '').trim() : '';
    return unit || 'native units';
  }

  function routeForm(macro, route, groups) {
    let destination = destinationOf(route.destination);
    const bounds = () => destination ? [finite(destination.min), finite(destination.max), finite(destination.step)] : [0, 1, 0.01];
    const [min, max, step] = bounds();
    const destinationChoice = select('route.destination', destinations().map((d) => [d.value, String(d.label)]), route.destination);
    const targets = layerToggles('route.layers', 'Target layers', finite(route.layerMask));
    const group = select('route.group', [[-1, 'Direct layer mask'], ...groups.map((g) => [g.index, String(g.name)])], route.group);
    const low = numberInput('route.low', min, max, step, shown(route.low));
    const high = numberInput('route.high', min, max, step, shown(route.high));
    const lowLabel = labelled(`Low / ${unitText(destination)}`, low);
    const highLabel = labelled(`High / ${unitText(destination)}`, high);
    const routeOn = checkbox('route.enabled', 'Route enabled', !!route.enabled);

    destinationChoice.addEventListener('change', () => {
      destination = destinationOf(destinationChoice.value);
      const [lo, hi, st] = bounds();
      for (const input of [low, high]) { input.min = String(shown(lo)); input.max = String(shown(hi)); input.step = st > 0 ? String(shown(st)) : 'any'; }
      low.value = String(shown(lo));
      high.value = String(shown(hi));
      lowLabel.firstChild.textContent = `Low / ${unitText(destination)}`;
      highLabel.firstChild.textContent = `High / ${unitText(destination)}`;
    });

    const apply = actionButton('route.apply', 'Apply route', 'performance.route', () => command('performance.route', {
      macro: macro.index, slot: route.slot, enabled: routeOn.input.checked, layerMask: targets.mask, group: Number(group.value),
      destination: Number(destinationChoice.value), low: Number(low.value), high: Number(high.value)
    }));
    const remove = actionButton('route.remove', 'Remove route', 'performance.removeRoute',
      () => command('performance.removeRoute', { macro: macro.index, slot: route.slot }));
    return element('div', { className: 'route-form' }, [labelled('Destination', destinationChoice), targets.node, labelled('Group', group),
      lowLabel, highLabel, routeOn.label, element('div', { className: 'feature-actions' }, [apply, remove])]);
  }

  function groupsSection(groups) {
    const rows = groups.map((g) => {
      const key = `group.${g.index}`;
      const name = element('input', { type: 'text', 'data-focus-key': `${key}.name` });
      name.value = String(g.name ?? '');
      const level = numberInput(`${key}.gain`, -60, 24, 0.1, shown(g.gainDb));
      const mute = checkbox(`${key}.mute`, 'Mute', !!g.mute);
      const solo = checkbox(`${key}.solo`, 'Solo', !!g.solo);
      const apply = actionButton(`${key}.apply`, 'Apply group', 'performance.group', () => command('performance.group', {
        group: g.index, name: name.value, gainDb: Number(level.value), mute: mute.input.checked, solo: solo.input.checked
      }));
      return element('div', { className: 'group-row', 'data-group': g.index },
        [labelled('Name', name), labelled('Level / dB', level), mute.label, solo.label, apply]);
    });
    const assign = select('group.assign', [[-1, 'No group'], ...groups.map((g) => [g.index, String(g.name)])], -1);
    const assignButton = actionButton('group.assignApply', 'Assign group', 'performance.membership',
      () => command('performance.membership', { layerMask: selectionMask(), group: Number(assign.value) }));
    return collapsible('Groups', [...rows, element('div', { className: 'feature-actions' }, [labelled('Assign selected layers', assign), assignButton])]);
  }

  function snapshotsSection(snapshots) {
    const manual = actionButton('snapshot.manual', 'Manual', 'performance.snapshot.recall',
      () => command('performance.snapshot.recall', { slot: -1 }));
    const rows = snapshots.map((s) => {
      const n = s.slot + 1;
      const name = element('input', { type: 'text', 'data-focus-key': `snapshot.${s.slot}.name` });
      name.value = String(s.name ?? '');
      const store = actionButton(`snapshot.${s.slot}.store`, `Store ${n}`, 'performance.snapshot.store',
        () => command('performance.snapshot.store', { slot: s.slot, name: name.value }));
      const stored = s.enabled ? [
        actionButton(`snapshot.${s.slot}.recall`, 'Recall', 'performance.snapshot.recall', () => command('performance.snapshot.recall', { slot: s.slot })),
        actionButton(`snapshot.${s.slot}.clear`, 'Clear', 'performance.snapshot.clear', () => command('performance.snapshot.clear', { slot: s.slot }))
      ] : [];
      return element('div', { className: `snapshot-row${s.enabled ? ' stored' : ''}`, 'data-snapshot': s.slot },
        [labelled(`Snapshot ${n} name`, name), store, ...stored]);
    });
    return collapsible('Snapshots', [element('div', { className: 'feature-actions' }, [manual]), element('div', { className: 'snapshot-grid' }, rows)]);
  }

  function parameterName(id) {
    const spec = pageState().nativeParamMetadata.find((entry) => entry.id === id);
    return spec ? String(spec.name || spec.label || id) : String(id);
  }

  function learnSection(ws) {
    const learn = midiLearn();
    const learning = finite(learn.targetIndex, -1) >= 0;
    const status = `${learn.status || 'Not learning'}${learning ? ` · ${learn.targetId}` : ''}`;
    const specs = pageState().nativeParamMetadata.filter((spec) => finite(spec.workspace, 0) === ws);
    if (!specs.some((spec) => spec.id === choice.learn.parameterId)) choice.learn.parameterId = learning && learn.targetId ? learn.targetId : (specs[0] ? specs[0].id : '');
    const parameter = select('learn.parameter', specs.map((spec) => [spec.id, String(spec.name || spec.label || spec.id)]), choice.learn.parameterId);
    const channel = numberInput('learn.channel', 1, 16, 1, choice.learn.channel);
    const cc = numberInput('learn.cc', 0, 119, 1, choice.learn.cc);
    parameter.addEventListener('change', () => { choice.learn.parameterId = parameter.value; });
    channel.addEventListener('input', () => { choice.learn.channel = channel.value; });
    cc.addEventListener('input', () => { choice.learn.cc = cc.value; });

    const buttons = [
      actionButton('learn.map', 'Map CC', 'midi.map', () => command('midi.map', { parameterId: parameter.value, channel: Number(channel.value), cc: Number(cc.value) })),
      actionButton('learn.learn', 'Learn selected control', 'midi.learn', () => command('midi.learn', { parameterId: parameter.value })),
      actionButton('learn.cancel', 'Cancel learn', 'midi.cancel', () => command('midi.cancel')),
      actionButton('learn.unmap', 'Unmap selected control', 'midi.unmap', () => command('midi.unmap', { parameterId: parameter.value }))
    ];
    const mappings = element('ul', { className: 'midi-mappings' }, list(learn.mappings).map((m) =>
      element('li', { text: `${parameterName(m.parameterId)} · Channel ${m.channel} / CC ${m.cc}` })));
    return collapsible('MIDI Learn', [element('p', { className: 'learn-status', text: status }),
      element('div', { className: 'feature-row' }, [labelled('Native parameter', parameter), labelled('Channel', channel), labelled('CC', cc)]),
      element('div', { className: 'feature-actions' }, buttons), mappings]);
  }

  function buildPerform(data, context, ws) {
    const perf = isObject(data.performance) ? data.performance : {};
    const macros = list(perf.macros);
    const groups = list(perf.groups);
    choice.macro = Math.min(Math.max(0, choice.macro), Math.max(0, macros.length - 1));
    const macro = macros[choice.macro];
    const routes = macro ? list(macro.routes) : [];
    const route = routes.find((r) => r.slot === choice.route) || null;

    const macroChoice = select('perform.macro', macros.map((m, i) => [i, String(m.name)]), choice.macro);
    macroChoice.addEventListener('change', () => { choice.macro = Number(macroChoice.value); choice.route = 0; redraw('Perform'); });
    const routeChoice = select('perform.route', routes.map((r) => [r.slot, `${r.slot + 1}${r.enabled ? ' · enabled' : ''}`]), choice.route);
    routeChoice.addEventListener('change', () => { choice.route = Number(routeChoice.value); redraw('Perform'); });

    return element('div', { className: 'feature-body perform-panel' }, [
      element('p', { className: 'feature-intro', text: 'Six native performance macros, named groups and recalled snapshots. Right-click a bound control to learn a MIDI CC; sustain CC64 remains reserved.' }),
      element('div', { className: 'feature-row' }, [labelled('Macro', macroChoice), labelled('Route', routeChoice)]),
      macro && route ? routeForm(macro, route, groups) : null,
      groupsSection(groups), snapshotsSection(list(perf.snapshots)), learnSection(ws)
    ]);
  }

  // ---- Vary ------------------------------------------------------------------------------

  function buildVary(data) {
    const v = isObject(data.variation) ? data.variation : {};
    const amount = numberInput('vary.amount', 0, 100, 1, oneDecimal(finite(v.amount) * 100));
    const seed = numberInput('vary.seed', 0, 16777215, 1, finite(v.seed));
    const targets = layerToggles('vary.targets', 'Target layers', finite(v.targets));
    const protect = layerToggles('vary.protect', 'Protected layers', finite(v.protect));
    const aspects = ['tone', 'effects', 'movement', 'balance'].map((key) =>
      [key, checkbox(`vary.${key}`, key[0].toUpperCase() + key.slice(1), !!v[key])]);
    const request = () => {
      const payload = { amount: Number(amount.value) / 100, seed: Number(seed.value), targets: targets.mask, protect: protect.mask };
      for (const [key, box] of aspects) payload[key] = box.input.checked;
      return payload;
    };
    const useSelected = element('button', { type: 'button', 'data-focus-key': 'vary.useSelected', text: 'Use selected layers' });
    useSelected.addEventListener('click', () => targets.set(selectionMask()));
    return element('div', { className: 'feature-body vary-panel' }, [
      element('p', { className: 'feature-intro', text: 'Choose the layers and sound qualities to vary. Locked and protected layers keep their current settings.' }),
      element('div', { className: 'feature-row' }, [labelled('Amount / %', amount), labelled('Seed', seed)]),
      targets.node, protect.node,
      element('div', { className: 'feature-row' }, aspects.map(([, box]) => box.label)),
      element('div', { className: 'feature-actions' }, [useSelected,
        actionButton('vary.save', 'Save constraints', 'variation.configure', () => command('variation.configure', request())),
        actionButton('vary.create', 'Create variation', 'variation.apply', () => command('variation.apply', request()))])
    ]);
  }

  // ---- Pulse ------------------------------------------------------------------------------

  function openPulseTimeline(layerIndex) {
    const graph = window.NativeGraph;
    if (isObject(graph) && typeof graph.showLane === 'function') { graph.showLane(layerIndex, 'Pulse', 'Pulse'); return; }
    window.setEditing(false);
    window.PortalNative.setView({ timelineMode: 'Pulse', curveOwner: layerIndex, curveLane: 'Pulse', selectedPoint: 0 });
    window.render();
    const panel = byId('timelinePanel');
    if (panel) panel.scrollIntoView({ block: 'nearest' });
  }

  function buildPulse(data, context) {
    const layerIndex = Number.isInteger(context.layerIndex) ? context.layerIndex : -1;
    const pattern = layerIndex >= 0 ? list(data.pulsePatterns).find((p) => p.layer === layerIndex) : null;
    if (!pattern) return element('div', { className: 'feature-body pulse-panel' }, [element('p', { className: 'feature-intro', text: 'Choose a layer for Pulse.' })]);

    const count = Math.min(16, Math.max(1, Math.round(finite(pattern.count, 8))));
    const steps = list(pattern.steps);
    choice.step = Math.min(Math.max(0, choice.step), count - 1);
    const step = steps.find((s) => s.index === choice.step) || { index: choice.step, mode: 0, level: 1, ratchets: 1 };

    const open = element('button', { type: 'button', 'data-focus-key': 'pulse.open', text: 'Open Pulse timeline' });
    open.addEventListener('click', () => openPulseTimeline(layerIndex));
    const toggle = actionButton('pulse.toggle', pattern.enabled ? 'Pattern on' : 'Pattern off', 'pulse.pattern',
      () => command('pulse.pattern', { layerMask: selectionMask(), enabled: !pattern.enabled }));
    toggle.setAttribute('aria-pressed', pattern.enabled ? 'true' : 'false');
    const stepCount = numberInput('pulse.count', 1, 16, 1, count);
    stepCount.addEventListener('change', () => command('pulse.pattern', { layerMask: selectionMask(), count: Number(stepCount.value) }));
    const swing = numberInput('pulse.swing', 0, 45, 0.1, oneDecimal(finite(pattern.swing) * 100));
    swing.addEventListener('change', () => command('pulse.pattern', { layerMask: selectionMask(), swing: Number(swing.value) / 100 }));
    for (const input of [stepCount, swing]) enabled(input, 'pulse.pattern', true);

    const strip = element('div', { className: 'pulse-steps', role: 'group', 'aria-label': 'Pattern steps' });
    for (let i = 0; i < count; ++i) {
      const s = steps.find((entry) => entry.index === i) || { mode: 0 };
      const mode = Math.min(2, Math.max(0, Math.round(finite(s.mode))));
      const button = element('button', { type: 'button', className: `pulse-step ${MODE_CLASSES[mode]}`, 'data-focus-key': `pulse.step.${i}`,
        'aria-pressed': i === choice.step ? 'true' : 'false' }, [element('span', { text: String(i + 1) }), element('small', { text: MODES[mode] })]);
      button.addEventListener('click', () => { choice.step = i; redraw('Pulse'); });
      strip.append(button);
    }

    const mode = select('pulse.mode', MODES.map((name, i) => [i, name]), Math.round(finite(step.mode)));
    const accent = numberInput('pulse.accent', 0, 150, 1, Math.round(finite(step.level, 1) * 100));
    const ratchets = numberInput('pulse.ratchets', 1, 8, 1, Math.round(finite(step.ratchets, 1)));
    const sendStep = () => command('pulse.editStep', { layerMask: selectionMask(), step: choice.step, mode: Number(mode.value),
      level: Number(accent.value) / 100, ratchets: Number(ratchets.value) });
    for (const input of [mode, accent, ratchets]) { input.addEventListener('change', sendStep); enabled(input, 'pulse.editStep', true); }
    const reset = actionButton('pulse.reset', 'Reset pattern', 'pulse.reset', () => command('pulse.reset', { layerMask: selectionMask() }));

    return element('div', { className: 'feature-body pulse-panel' }, [
      element('div', { className: 'feature-row' }, [open, toggle, labelled('Steps', stepCount), labelled('Swing / %', swing)]),
      strip,
      element('div', { className: 'pulse-step-editor' }, [element('h4', { text: `Step ${choice.step + 1}` }),
        labelled('Mode', mode), labelled('Accent / %', accent), labelled('Ratchets', ratchets), reset])
    ]);
  }

  const BUILDERS = { Perform: buildPerform, Vary: buildVary, Pulse: buildPulse };

  window.NativeEditorPanels = window.NativeEditorPanels || new Map();
  for (const tab of Object.keys(BUILDERS)) window.NativeEditorPanels.set(tab, { render(host, context) { render(tab, host, context, false); } });

  // ---- MIDI learn menu -------------------------------------------------------------------

  let menu = null;
  let metadataIds = { source: null, ids: new Set() };

  function hasMetadata(id) {
    const metadata = pageState().nativeParamMetadata;
    if (metadataIds.source !== metadata) metadataIds = { source: metadata, ids: new Set(list(metadata).map((spec) => spec.id)) };
    return metadataIds.ids.has(id);
  }

  function learnTarget(node) {
    if (!(node instanceof Element) || (menu && menu.node.contains(node))) return null;
    const control = node.closest('[data-param]');
    if (!control || control.closest('[data-no-learn]')) return null;
    const id = control.getAttribute('data-param');
    return hasMetadata(id) ? { control, id } : null;
  }

  function closeMenu(refocus = false) {
    if (!menu) return;
    const { node, control } = menu;
    menu = null;
    node.remove();
    if (refocus && control.isConnected) control.focus();
  }

  function openMenu(target, x, y) {
    closeMenu();
    const item = (text, name, payload) => {
      const button = element('button', { type: 'button', role: 'menuitem', className: 'learn-item', text });
      button.disabled = !supports(name);
      button.addEventListener('click', () => { closeMenu(true); command(name, payload); });
      return button;
    };
    const node = element('div', { id: 'midiLearnMenu', className: 'midi-learn-menu', role: 'menu', 'aria-label': 'MIDI learn' }, [
      item('Learn MIDI CC', 'midi.learn', { parameterId: target.id }),
      item('Remove MIDI mapping', 'midi.unmap', { parameterId: target.id }),
      item('Cancel learn', 'midi.cancel', {})
    ]);
    const left = Math.max(12, Math.min(x, window.innerWidth - (MENU_WIDTH + 12)));
    const top = Math.max(12, Math.min(y, window.innerHeight - 150));
    node.style.left = `${left}px`;
    node.style.top = `${top}px`;
    node.style.width = `${MENU_WIDTH}px`;
    node.addEventListener('keydown', (event) => {
      const items = [...node.querySelectorAll('button:not([disabled])')];
      const at = items.indexOf(document.activeElement);
      if (event.key === 'Escape') { event.preventDefault(); event.stopPropagation(); closeMenu(true); }
      else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (items.length) items[(at + (event.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
      } else if (event.key === 'Tab') closeMenu();
    });
    (byId('dialog') && byId('dialog').open ? byId('dialog') : document.body).append(node);
    menu = { node, control: target.control };
    const first = node.querySelector('button:not([disabled])');
    if (first) first.focus();
  }

  document.addEventListener('contextmenu', (event) => {
    // The menu is the page's own: no browser menu over it.
    if (menu && event.target instanceof Node && menu.node.contains(event.target)) { event.preventDefault(); return; }
    const target = learnTarget(event.target);
    if (!target) return;
    event.preventDefault();
    openMenu(target, event.clientX, event.clientY);
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'ContextMenu' && !(event.shiftKey && event.key === 'F10')) return;
    const target = learnTarget(document.activeElement);
    if (!target) return;
    event.preventDefault();
    const box = target.control.getBoundingClientRect();
    openMenu(target, box.left, box.bottom);
  }, true);

  document.addEventListener('pointerdown', (event) => {
    if (menu && !(event.target instanceof Node && menu.node.contains(event.target))) closeMenu();
  }, true);

  // ---- footer and Character buttons ------------------------------------------------------------

  function syncButtons() {
    const perform = byId('performanceButton');
    if (perform) {
      const ready = window.PortalNative.connected && isObject(pageState().features);
      perform.disabled = !ready;
      perform.setAttribute('data-native-binding', ready ? 'bound' : 'pending');
      perform.title = ready ? 'Native MIDI and performance' : 'Native MIDI binding pending';
    }
    const variation = byId('newVariation');
    if (variation) {
      enabled(variation, 'variation.apply', true);
      variation.title = supports('variation.apply') ? 'Create a constrained native variation' : 'Native variation binding pending';
    }
  }

  function openPerform() {
    const inspector = window.NativeInspector;
    if (isObject(inspector) && typeof inspector.open === 'function') inspector.open('Perform');
    else window.setEditing(true, 'Perform');
  }

  const performButton = byId('performanceButton');
  if (performButton) performButton.addEventListener('click', openPerform);
  const variationButton = byId('newVariation');
  if (variationButton) variationButton.addEventListener('click', () => command('variation.apply', {}));

  // The workflow bridge rebuilds the capabilities on each state and syncs the
  // controls after each render: the buttons follow both.
  let learnCancelled = false;
  const bridge = workflows();
  if (bridge) {
    for (const name of ['receiveState', 'sync']) {
      const previous = bridge[name];
      if (typeof previous !== 'function') continue;
      bridge[name] = function () {
        const result = previous.apply(this, arguments);
        if (name === 'receiveState') learnCancelled = false;
        syncButtons();
        return result;
      };
    }
  }

  // At unload an armed learn would catch the next MIDI knob with no page to
  // show it, so it is cancelled.
  function dispose() {
    const target = finite(midiLearn().targetIndex, -1);
    if (!learnCancelled && target >= 0 && supports('midi.cancel')) {
      learnCancelled = true;
      command('midi.cancel', {});
    }
    closeMenu();
  }

  window.NativeFeatures = { dispose, closeMenu, render: (tab, host, context) => render(tab, host, context, false) };
})();
