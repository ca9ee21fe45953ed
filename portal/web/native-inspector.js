// The layer editor pages: the heading with the layer picker and scope note,
// the tab strip, and for each tab the parameters it shows (chosen from the
// native metadata by id), their sub-pages, labels and layout, the workflow
// selects (engine, reverb style, tone character, synth patch and
// oscillators), the parameter index, the response study beside the controls
// and the hosts of the feature panels that other modules draw.
'use strict';

(function () {
  const TABS = ['Tone', 'Texture', 'Effects', 'Space', 'Pulse', 'Stereo', 'Master', 'Perform', 'Motion', 'Vary',
    'All parameters', 'Scenes', 'Delivery', 'Takes', 'Library', 'Storage'];
  const TAB_LABELS = { Space: 'Shared space', Perform: 'Performance', Vary: 'Variation', 'All parameters': 'Parameter index' };
  const GLOBAL_TABS = new Set(['Master', 'Perform', 'Motion', 'Vary', 'Scenes', 'Delivery', 'Takes', 'Library', 'Storage']);
  const GLOBAL_TITLES = { Master: 'Master finishing', Perform: 'Performance', Motion: 'Modulation', Vary: 'Variation' };
  const FEATURE_TABS = new Set(['Perform', 'Vary', 'Pulse', 'Scenes', 'Delivery', 'Takes', 'Library', 'Storage']);
  // Tabs whose pages draw themselves: the feature panel is the whole page.
  const SELF_DRAWN = new Set(['Vary', 'Scenes', 'Delivery', 'Takes', 'Library', 'Storage']);
  const NO_STUDY = new Set(['Scenes', 'Delivery', 'Takes', 'Library', 'Storage']);

  const EFFECTS = [['Ember', 'ember'], ['Distortion', 'drive'], ['Chorus', 'chorus'], ['Phaser', 'phaser'], ['Delay', 'delay'],
    ['Reverb', 'space'], ['Resonator', 'resonator']];
  const EFFECT_LANES = { Ember: 'Ember', Distortion: 'Drive', Chorus: 'Chorus', Phaser: 'Phaser', Delay: 'Delay', Reverb: 'Space', Resonator: 'Resonance' };
  const REVERB_FIELDS = ['size', 'decay', 'predelay', 'damping', 'lowcut', 'diffusion', 'reverbMotion', 'early', 'wetWidth', 'dry'];
  const REVERB_STYLES = ['Legacy studio', 'Room', 'Chamber', 'Scoring hall', 'Grand hall', 'Cathedral', 'Plate'];
  const ENGINES = ['Spectral', 'Granular', 'Air', 'Sub', 'Sampler', 'Synth'];
  const SYNTH_ENGINE = 5;
  const TONE_CHARACTERS = ['Pure / classic', 'Saw ensemble', 'Warm triangle', 'Hollow pulse', 'Vowel choir', 'Metallic harmonics',
    'Air / resonant noise', 'Choir / vowel formants', 'Bells / inharmonic', 'Strings / bowed ensemble'];
  const SYNTH_PATCHES = ['Wide ascent', 'Reese pressure', 'Glass current', 'Hollow signal', 'Air voltage', 'Warm ensemble',
    'Bowed swarm', 'Reed pressure', 'Prism halo'];
  const WAVES = ['Sine', 'Triangle', 'Saw', 'Pulse', 'Bowed', 'Reed', 'Prism'];
  const BUSES = [['Close room', 'send1', 'room'], ['Large hall', 'send2', 'hall'], ['Echo', 'send3', 'echo']];
  const INDEX_PAGE_SIZE = 36;
  const EMPTY_TEXT = 'This workflow is awaiting its native command binding. It does not change sound in this integration slice.';
  const PULSE_WIDTH_TITLE = 'Width shapes Gate pulses and enabled pattern hit windows.';

  const ZUNOR_TONE = ['gain', 'pan', 'enabled', 'mute', 'solo', 'pitch', 'octave', 'rise', 'riseLink', 'tune', 'speed', 'direction',
    'centre', 'range', 'harmonics', 'harmonicTilt', 'oddEven', 'timbre', 'character', 'subFrequency', 'subHarmonics', 'airType'];
  const VEDAZAR_TONE = ['gain', 'pan', 'enabled', 'mute', 'solo', 'tune', 'octave', 'rise', 'riseLink'];
  const TONE_LABELS = { speed: 'Speed', direction: 'Direction', centre: 'Centre', range: 'Range', harmonics: 'Harmonics', spread: 'Spread',
    motion: 'Movement', motionPeriod: 'Motion period', harmonicTilt: 'Harmonic tilt', oddEven: 'Odd / even' };
  const PERFORM_ENDINGS = ['on', 'macro1', 'macro2', 'macro3', 'macro4', 'macro5', 'macro6', 'root', 'bendOn', 'bendRange', 'wheel', 'pressure', 'mode'];
  const RAIL_FIELDS = new Set(['gain', 'pan', 'left', 'right']);

  // Page memory: chosen sub-pages, the chosen effect and the index search.
  const memory = { groups: new Map(), effect: 'Ember', search: '', page: 0 };
  let built = null;        // { signature, host, figure, page } of the page on screen
  let pendingBuild = false; // a rebuild held back while a field of the page had focus
  let head = null;
  let metadataSource = null;
  let metadataById = new Map();

  const byId = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const el = (tag, props = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'className') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key === 'dataset') Object.assign(node.dataset, value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children) if (child) node.append(child);
    return node;
  };
  const state = () => window.PortalNative.state;
  const viewState = () => window.PortalNative.view;
  const workflows = () => (isObject(window.NativeWorkflows) ? window.NativeWorkflows : null);
  const supports = (name) => !!workflows() && workflows().supports(name);
  const workspace = () => (state().workspace === 'Ridezir Ade' ? 1 : 0);
  const wsPrefix = () => (workspace() === 1 ? 's.' : '');
  const selectedLayer = () => state().layers[state().selected] || null;
  const layerPrefix = (layer) => (layer ? `${workspace() === 1 ? 's' : 'z'}${layer.nativeIndex + 1}.` : null);
  const sectionPrefix = (layer) => `${wsPrefix()}layer${layer.nativeIndex + 1}.`;
  const isSynthLayer = (layer) => !!layer && workspace() === 0 && Number(layer.engine) === SYNTH_ENGINE;
  const morphOwned = () => state().morphOwned === true;
  const selection = () => (workflows() ? workflows().selection : { layers: [], focused: -1 });
  const panels = () => (window.NativeEditorPanels instanceof Map ? window.NativeEditorPanels : null);

  function metadata() {
    const list = state().nativeParamMetadata || [];
    if (list !== metadataSource) { metadataSource = list; metadataById = new Map(list.map((spec) => [spec.id, spec])); }
    return list;
  }

  function isSampleLayer(layer) {
    if (!layer) return false;
    return workspace() === 1 ? Number(layer.sourceMode) > 0 : [0, 1, 4].includes(Number(layer.engine));
  }

  // ---- which parameters a tab shows -------------------------------------------------

  const item = (spec, field) => ({ spec, field });
  const endsWithField = (field, names) => names.some((name) => field === name || field.endsWith(`.${name}`));

  function layerItems(layer) {
    const prefix = layerPrefix(layer);
    if (!prefix) return [];
    return metadata().filter((spec) => spec.id.startsWith(prefix)).map((spec) => item(spec, spec.id.slice(prefix.length)));
  }

  function workspaceItems(start) {
    const prefix = wsPrefix() + start;
    return metadata().filter((spec) => spec.id.startsWith(prefix)).map((spec) => item(spec, spec.id.slice(wsPrefix().length)));
  }

  function isWorkspaceId(id) {
    const vedazar = /^s(\.|\d+\.)/.test(id);
    return workspace() === 1 ? vedazar : !vedazar;
  }

  function toneItems(layer) {
    const engine = Number(layer.engine);
    if (workspace() === 1) {
      const sampled = Number(layer.sourceMode) !== 0;
      return layerItems(layer).filter(({ field }) => (field.includes('tone.') || endsWithField(field, VEDAZAR_TONE))
        && !(sampled && ['tone.harmonics', 'tone.harmonicTilt', 'tone.oddEven'].includes(field)));
    }
    return layerItems(layer).filter(({ field }) => {
      if (!endsWithField(field, ZUNOR_TONE)) return false;
      if (['subFrequency', 'subHarmonics'].includes(field)) return engine === 3;
      if (field === 'airType') return engine === 2;
      return true;
    });
  }

  function textureItems(layer) {
    const engine = Number(layer.engine);
    const mode = Number(layer.sourceMode);
    const vedazar = workspace() === 1;
    const granular = vedazar ? mode === 1 : engine === 1;
    const spectral = vedazar ? mode === 2 : engine === 0;
    return layerItems(layer).filter(({ field }) => {
      if (field.startsWith('synth.')) return isSynthLayer(layer);
      if (field.startsWith('grain') || field.startsWith('density')) return granular;
      if (field.startsWith('texture')) return spectral;
      if (field.startsWith('motion')) return engine !== 3;
      return field.startsWith('brightness') || field.startsWith('sourceDynamics');
    });
  }

  function effectItems(layer, effect) {
    const field = EFFECTS.find(([label]) => label === effect)[1];
    return layerItems(layer).filter(({ field: f }) => f.startsWith(`${field}.`)
      || (['chorus', 'phaser', 'delay'].includes(field) && f.startsWith(field))
      || (field === 'space' && REVERB_FIELDS.includes(f)));
  }

  function itemsFor(tab, layer) {
    const needsLayer = ['Tone', 'Texture', 'Effects', 'Space', 'Pulse'].includes(tab);
    if (needsLayer && !layer) return [];
    switch (tab) {
      case 'Tone': return toneItems(layer);
      case 'Texture': return textureItems(layer);
      case 'Effects': return effectItems(layer, memory.effect);
      case 'Space': return [...layerItems(layer).filter(({ field }) => field.includes('send')), ...workspaceItems('spatial.')];
      case 'Pulse': return layerItems(layer).filter(({ field }) => field.startsWith('pulse.') || /^pulse[A-Z]/.test(field));
      case 'Stereo': return [...(layer ? layerItems(layer).filter(({ field }) => ['pan', 'left', 'right', 'widthLink'].includes(field) || field.startsWith('width.')) : []),
        ...workspaceItems('stereo.')];
      case 'Master': return [...workspaceItems('master').filter(({ field }) => field === 'master'), ...workspaceItems('finish.')];
      case 'Perform': return workspaceItems('performance.').filter(({ field }) => PERFORM_ENDINGS.some((end) => field.endsWith(`.${end}`)));
      case 'Motion': return workspaceItems('matrix.');
      case 'All parameters': return indexItems();
      default: return [];
    }
  }

  function indexItems() {
    const needle = memory.search.trim().toLowerCase();
    return metadata().filter((spec) => isWorkspaceId(spec.id)
      && (!needle || `${spec.name || ''}\n${spec.id}\n${spec.group || ''}`.toLowerCase().includes(needle))).map((spec) => item(spec, spec.id));
  }

  // ---- sub-pages -------------------------------------------------------------------

  function partition(items, groups) {
    // `groups`: [name, predicate or null for "the rest"]; empty groups are dropped.
    const taken = new Set();
    const result = groups.map(([name, test]) => {
      if (!test) return { name, items: [], rest: true };
      const list = items.filter((entry) => !taken.has(entry) && test(entry));
      for (const entry of list) taken.add(entry);
      return { name, items: list };
    });
    for (const group of result) if (group.rest) group.items = items.filter((entry) => !taken.has(entry));
    return result.filter((group) => group.items.length > 0);
  }

  const inList = (names) => ({ field }) => names.includes(field);

  function groupsFor(tab, layer, items) {
    switch (tab) {
      case 'Tone':
        if (workspace() === 1) {
          return partition(items, [['Glide', inList(['tone.speed', 'tone.direction', 'tone.centre', 'tone.range'])],
            ['Character', inList(['tone.harmonics', 'tone.spread', 'tone.motion', 'tone.motionPeriod', 'tone.harmonicTilt', 'tone.oddEven'])],
            ['Mix & tuning', null]]);
        }
        return partition(items, [['Air character', inList(['airType'])],
          ['Pitch & ascent', inList(['tune', 'octave', 'rise', 'riseLink', 'subFrequency', 'subHarmonics'])], ['Layer mix', null]]);
      case 'Texture':
        if (!isSynthLayer(layer)) return partition(items, [['Texture', null]]);
        return partition(items, [
          ['Oscillators', inList(['synth.frequency', 'synth.blend', 'synth.tuneB', 'synth.detune', 'synth.spread'])],
          ['Filter & texture', inList(['synth.pulseWidth', 'synth.fm', 'synth.noise', 'synth.morph', 'synth.cutoff', 'synth.resonance', 'synth.sweep'])],
          ['Movement', inList(['synth.drift', 'synth.textureRate', 'synth.vibrato', 'synth.vibratoRate', 'synth.pwm', 'synth.motionBuild'])],
          ['Source shaping', ({ field }) => !field.startsWith('synth.')]]);
      case 'Space': {
        const on = ({ field }) => field === 'spatial.on';
        return BUSES.map(([name, send, bus]) => ({ name, items: items.filter((entry) => on(entry)
          || entry.field.startsWith(`${send}.`) || entry.field.startsWith(`spatial.${bus}.`)) }))
          .filter((group) => group.items.some((entry) => !on(entry)));
      }
      case 'Stereo': {
        const prefix = layerPrefix(layer);
        return partition(items, [['Layer image', ({ spec }) => !!prefix && spec.id.startsWith(prefix)], ['Master image', null]]);
      }
      case 'Master':
        return partition(items, [['Tone', ({ field }) => /body|presence|air|highpass|lowpass|tilt/i.test(field)], ['Dynamics & output', null]]);
      case 'Motion': {
        const route = ({ field }) => { const m = /\.route(\d+)/.exec(field); return m ? Number(m[1]) : 0; };
        const pages = [['Modulators', (entry) => route(entry) === 0]];
        for (let first = 1; first <= 13; first += 4) pages.push([`Routes ${first}–${first + 3}`, (entry) => route(entry) >= first && route(entry) <= first + 3]);
        return partition(items, pages);
      }
      default:
        return partition(items, [[tab, null]]);
    }
  }

  function groupKey(tab, layer) {
    return [workspace(), layer ? layer.nativeIndex : -1, layer ? Number(layer.engine) : -1, tab].join(':');
  }

  function chosenGroup(tab, layer, groups) {
    const wanted = memory.groups.get(groupKey(tab, layer));
    return groups.find((group) => group.name === wanted) || groups[0] || null;
  }

  // ---- labels ------------------------------------------------------------------------

  const SPACE_BUS = /^Shared space \/ (Close room|Large hall|Echo) \/ /;

  // `base` is the label the shell's control builder wrote.
  function pageLabel(spec, tab, base) {
    const id = spec.id;
    const local = id.slice(wsPrefix().length);
    const fixed = { 'spatial.on': 'Shared Space', 'spatial.room.on': 'Room', 'spatial.hall.on': 'Hall', 'spatial.echo.on': 'Echo' };
    if (fixed[local]) return fixed[local];
    const tone = /^s\d+\.tone\.(\w+)$/.exec(id) || /^z\d+\.tone\.(\w+)$/.exec(id);
    if (tone && TONE_LABELS[tone[1]]) return TONE_LABELS[tone[1]];
    let text = String(base || spec.name || id);
    while (/^(Zunor|Vedazar)(\s+\d+)?\s*\/\s*/.test(text)) text = text.replace(/^(Zunor|Vedazar)(\s+\d+)?\s*\/\s*/, '');
    text = text.replace(SPACE_BUS, '');
    for (const prefix of ['Shared space / ', 'Stereo finishing / ', 'Finishing / ', 'Performance / ', 'Motion / ', 'Resonator / ']) {
      if (text.startsWith(prefix)) text = text.slice(prefix.length);
    }
    text = text.replace(/^(Close room|Large hall|Echo) send \/ /, 'Send / ');
    if (tab === 'Effects') {
      const own = memory.effect;
      if (text.startsWith(`${own} `)) text = text.slice(own.length + 1);
    }
    text = text.replace(/^Synth /, '').split(' / ').join(' ');
    if (/[A-Z]/.test(text) && text === text.toUpperCase()) text = text.toLowerCase();
    return text.replace(/(^|\s)(\S)/g, (all, space, first) => space + first.toUpperCase());
  }

  // ---- building controls -------------------------------------------------------------

  function controlKind(spec) {
    if (Array.isArray(spec.enumValues) || Array.isArray(spec.choices)) return 'select';
    if (spec.min === 0 && spec.max === 1 && spec.step === 1) return 'switch';
    return 'range';
  }

  function buildControl(entry, tab, kind) {
    const wrapper = window.specControl(entry.spec);
    wrapper.classList.add('inspector-control');
    wrapper.dataset.field = entry.field;
    const label = wrapper.querySelector('label');
    const text = pageLabel(entry.spec, tab, label ? label.textContent : '');
    if (label) label.textContent = text;
    const range = wrapper.querySelector('input[type="range"]');
    const number = wrapper.querySelector('input[type="number"]');
    if (range) {
      range.dataset.controlKind = kind || 'knob';
      range.setAttribute('aria-label', text);
      wrapper.dataset.controlKind = range.dataset.controlKind;
    }
    if (number) number.setAttribute('aria-label', `${text} value`);
    const other = wrapper.querySelector('select, button');
    if (other) other.setAttribute('aria-label', text);
    return wrapper;
  }

  function workflowSelect(label, options, { value, disabled, onChange, name }) {
    const select = el('select', { 'aria-label': label, dataset: { inspectorSelect: name } });
    for (const [optionValue, text] of options) {
      const option = el('option', { value: String(optionValue), text });
      select.append(option);
    }
    if (value !== undefined) select.value = String(value);
    select.disabled = !!disabled;
    select.addEventListener('change', () => onChange(select.value, select));
    return el('label', { className: 'inspector-select' }, el('span', { text: label }), select);
  }

  function command(name, payload) { return workflows() ? workflows().command(name, payload) : false; }

  function editLayers() { return workflows() ? workflows().editTargets().layers : [window.PortalNative.view.selectedNativeLayer]; }

  function engineSelect(layer) {
    const node = workflowSelect('Engine', ENGINES.map((name, index) => [index, name]), {
      name: 'engine', value: Number(layer.engine),
      onChange: (value) => { command('layer.engine', { layers: editLayers(), engine: Number(value) }); }
    });
    return node;
  }

  function toneCharacterSelect(layer) {
    const node = workflowSelect('Tone character', [['', 'Choose character…'], ...TONE_CHARACTERS.map((name, index) => [index, name])], {
      name: 'toneCharacter', value: '',
      onChange: (value, select) => {
        if (value === '') return;
        command('source.choose', { layer: layer.nativeIndex, id: `tone:${value}` });
        select.value = '';
      }
    });
    const texture = el('button', { type: 'button', className: 'inspector-action', text: 'Import or choose texture', dataset: { inspectorAction: 'texture' },
      onclick: () => openSources(layer) });
    return [node, texture];
  }

  function synthSelects(layer) {
    const synth = isObject(layer.synth) ? layer.synth : null;
    const synthTargets = () => editLayers().filter((index) => {
      const target = state().layers.find((l) => l.nativeIndex === index);
      return isSynthLayer(target);
    });
    const patch = workflowSelect('Patch', [['', 'Choose native patch'], ...SYNTH_PATCHES.map((name, index) => [index, name])], {
      name: 'patch', value: '',
      onChange: (value, select) => {
        if (value === '') return;
        command('synth.patch', { layers: synthTargets(), patch: Number(value) });
        select.value = '';
      }
    });
    const style = (label, key, options, waiting) => workflowSelect(label, synth ? options : [['', waiting]], {
      name: key, value: synth ? Number(synth[key]) : '', disabled: !synth,
      onChange: (value) => { command('synth.style', { layers: editLayers(), [key]: Number(value) }); }
    });
    const waves = WAVES.map((name, index) => [index, name]);
    const voices = [1, 2, 3, 4, 5, 6, 7].map((n) => [n, String(n)]);
    return [patch, style('Oscillator A', 'waveA', waves, 'Awaiting native oscillator state'),
      style('Oscillator B', 'waveB', waves, 'Awaiting native oscillator state'), style('Voices', 'voices', voices, 'Awaiting native voice state')];
  }

  function openSources(layer) {
    if (typeof window.showSources === 'function') window.showSources({ target: 'layer', layer: layer.nativeIndex });
  }

  function showEffectCurve(layer) {
    const lane = EFFECT_LANES[memory.effect];
    const graph = window.NativeGraph;
    if (isObject(graph) && typeof graph.showLane === 'function') { graph.showLane(layer.nativeIndex, lane, 'Evolution'); return; }
    window.PortalNative.setView({ timelineMode: 'Evolution', curveOwner: layer.nativeIndex, curveLane: lane, selectedPoint: 0 });
    window.setEditing(false);
    window.render();
    const panel = byId('timelinePanel');
    if (panel) panel.scrollIntoView({ block: 'nearest' });
  }

  function effectTools(layer) {
    const strip = el('div', { className: 'effect-strip', role: 'group', 'aria-label': 'Layer effect' }, el('span', { className: 'strip-label', text: 'Layer effect' }));
    for (const [label] of EFFECTS) {
      strip.append(el('button', { type: 'button', className: `effect-choice${label === memory.effect ? ' selected' : ''}`, text: label,
        'aria-pressed': label === memory.effect ? 'true' : 'false', dataset: { effect: label },
        onclick: () => { memory.effect = label; buildNow(); } }));
    }
    const tools = [strip, el('button', { type: 'button', className: 'inspector-action', text: 'Edit effect curve', dataset: { inspectorAction: 'curve' },
      onclick: () => showEffectCurve(layer) })];
    if (memory.effect === 'Reverb') {
      tools.push(workflowSelect('Reverb style', REVERB_STYLES.map((name, index) => [index, name]), {
        name: 'reverbStyle', value: Number(layer.reverbStyle) || 0,
        onChange: (value) => { command('layer.reverbStyle', { layers: editLayers(), value: Number(value) }); }
      }));
    }
    return tools;
  }

  // ---- page layout --------------------------------------------------------------------

  function section(className, label, nodes) {
    const list = nodes.filter(Boolean);
    if (!list.length) return null;
    const node = el('div', { className });
    if (label) node.setAttribute('aria-label', label);
    node.append(...list);
    return node;
  }

  function collapsed(summary, nodes) {
    if (!nodes.length) return null;
    const details = el('details', { className: 'inspector-more' }, el('summary', { text: summary }));
    details.append(el('div', { className: 'inspector-grid' }, ...nodes));
    return details;
  }

  // Splits a page's items by control type, so switches, selects and ranges
  // each find their row.
  function sortItems(items) {
    const out = { switches: [], selects: [], ranges: [] };
    for (const entry of items) {
      const kind = controlKind(entry.spec);
      (kind === 'switch' ? out.switches : kind === 'select' ? out.selects : out.ranges).push(entry);
    }
    return out;
  }

  function effectLayout(tab, layer, items, controls) {
    const effectField = EFFECTS.find(([label]) => label === memory.effect)[1];
    const { switches, selects, ranges } = sortItems(items);
    const pick = (fields) => fields.map((f) => ranges.find((entry) => entry.field === f)).filter(Boolean);
    const follow = effectField === 'resonator' ? 'depth' : 'curve';
    const top = pick([`${effectField}.amount`, `${effectField}.${follow}`, `${effectField}.left`, `${effectField}.right`]);
    const kinds = [memory.effect === 'Ember' ? 'ember' : 'knob', 'slider', 'slider', 'slider'];
    const used = new Set(top);
    controls.toolbar.push(...effectTools(layer), ...selects.map((entry) => buildControl(entry, tab)));
    controls.switches.push(...switches.map((entry) => buildControl(entry, tab)));
    controls.rows.push(section('inspector-row inspector-top', 'Effect levels', top.map((entry) => buildControl(entry, tab,
      kinds[[`${effectField}.amount`, `${effectField}.${follow}`, `${effectField}.left`, `${effectField}.right`].indexOf(entry.field)]))));
    if (memory.effect === 'Reverb') {
      const second = pick(['size', 'decay', 'predelay', 'damping']);
      for (const entry of second) used.add(entry);
      controls.rows.push(section('inspector-row', 'Reverb core', second.map((entry) => buildControl(entry, tab))));
      controls.rows.push(collapsed('Diffusion, colour & width', ranges.filter((entry) => !used.has(entry)).map((entry) => buildControl(entry, tab))));
    } else {
      controls.rows.push(section('inspector-grid', null, ranges.filter((entry) => !used.has(entry)).map((entry) => buildControl(entry, tab))));
    }
  }

  function spaceLayout(tab, group, controls) {
    const bus = BUSES.find(([name]) => name === group.name);
    const [, send, core] = bus;
    const { switches, selects, ranges } = sortItems(group.items);
    const pick = (fields) => fields.map((f) => ranges.find((entry) => entry.field === f)).filter(Boolean);
    const top = pick([`${send}.amount`, `${send}.depth`, `${send}.left`, `${send}.right`]);
    const coreFields = core === 'echo' ? ['time', 'feedback', 'tone', 'return'] : ['size', 'decay', 'predelay', 'return'];
    const middle = pick(coreFields.map((f) => `spatial.${core}.${f}`));
    const used = new Set([...top, ...middle]);
    controls.toolbar.push(...selects.map((entry) => buildControl(entry, tab)));
    controls.switches.push(...switches.map((entry) => buildControl(entry, tab)));
    controls.rows.push(section('inspector-row inspector-top', 'Send levels', top.map((entry) => buildControl(entry, tab, entry.field.endsWith('.depth') ? 'knob' : 'slider'))));
    controls.rows.push(section('inspector-row', 'Bus core', middle.map((entry) => buildControl(entry, tab))));
    controls.rows.push(collapsed(core === 'echo' ? 'Echo diffusion & movement' : 'Room colour & stereo',
      ranges.filter((entry) => !used.has(entry)).map((entry) => buildControl(entry, tab))));
  }

  function plainLayout(tab, layer, group, controls) {
    const { switches, selects, ranges } = sortItems(group.items);
    const synthTexture = tab === 'Texture' && isSynthLayer(layer);
    const rail = [];
    const spreadRail = [];
    const grid = [];
    for (const entry of ranges) {
      if (tab === 'All parameters') grid.push(buildIndexControl(entry));
      else if (synthTexture && entry.field === 'synth.spread') spreadRail.push(buildControl(entry, tab, 'slider'));
      else if (synthTexture && entry.field === 'synth.blend') grid.push(buildControl(entry, tab, 'slider'));
      else if (RAIL_FIELDS.has(entry.field)) rail.push(buildControl(entry, tab, 'slider'));
      else grid.push(buildControl(entry, tab, 'knob'));
    }
    controls.toolbar.push(...selects.map((entry) => (tab === 'All parameters' ? buildIndexControl(entry) : buildControl(entry, tab))));
    controls.switches.push(...switches.map((entry) => (tab === 'All parameters' ? buildIndexControl(entry) : buildControl(entry, tab))));
    controls.rows.push(section(tab === 'All parameters' ? 'inspector-grid inspector-index-grid' : 'inspector-grid', null, grid));
    controls.rows.push(section('inspector-rail', 'Levels', rail));
    controls.rows.push(section('inspector-rail', 'Unison spread', spreadRail));
  }

  function buildIndexControl(entry) {
    const node = buildControl(entry, 'All parameters', 'slider');
    const label = node.querySelector('label');
    if (label) label.textContent = String(entry.spec.name || entry.spec.id);
    node.append(el('code', { className: 'index-id', text: entry.spec.id }));
    return node;
  }

  function groupNav(tab, layer, groups, chosen) {
    if (groups.length < 2) return null;
    const nav = el('nav', { className: 'inspector-groups', 'aria-label': 'Sub-pages' });
    for (const group of groups) {
      nav.append(el('button', { type: 'button', className: `group-choice${group === chosen ? ' selected' : ''}`, text: group.name,
        'aria-pressed': group === chosen ? 'true' : 'false', dataset: { group: group.name },
        onclick: () => { memory.groups.set(groupKey(tab, layer), group.name); buildNow(); } }));
    }
    return nav;
  }

  function indexToolbar() {
    const search = el('input', { type: 'search', className: 'index-search', placeholder: 'Find a control by name or ID…', 'aria-label': 'Find native parameter' });
    search.value = memory.search;
    search.addEventListener('input', () => {
      memory.search = search.value;
      memory.page = 0;
      buildNow(true);
    });
    const previous = el('button', { type: 'button', text: 'Previous', dataset: { indexStep: '-1' }, onclick: () => { memory.page = Math.max(0, memory.page - 1); buildNow(); } });
    const pageText = el('span', { className: 'index-page', text: `Page ${memory.page + 1}` });
    const next = el('button', { type: 'button', text: 'Next', dataset: { indexStep: '1' }, onclick: () => { memory.page += 1; buildNow(); } });
    return { search, previous, pageText, next };
  }

  function studyFigure(tab, group) {
    const canvas = el('canvas', { className: 'study-canvas', tabindex: '0', 'aria-label': 'Interactive parameter response illustration' });
    const caption = el('figcaption', {}, el('strong', { className: 'study-title' }), el('span', { className: 'study-description' }));
    const figure = el('figure', { className: 'response-study', dataset: { tab, effect: tab === 'Effects' ? memory.effect : '', group: group ? group.name : '' } },
      canvas, el('div', { className: 'study-axes' }), caption);
    return figure;
  }

  function buildPage(tab, layer) {
    const page = el('div', { className: 'inspector-page', dataset: { tab, editorTab: tab } });
    const controlsColumn = el('div', { className: 'inspector-controls' });
    let host = null;
    if (FEATURE_TABS.has(tab)) host = el('section', { className: 'feature-panel', dataset: { featureTab: tab } });
    let figure = null;
    if (!NO_STUDY.has(tab)) figure = studyFigure(tab, null);

    if (SELF_DRAWN.has(tab)) {
      if (panels() && panels().has(tab)) controlsColumn.append(host);
      else { controlsColumn.append(el('p', { className: 'inspector-empty', text: EMPTY_TEXT })); host = null; }
      page.append(...[figure, controlsColumn].filter(Boolean));
      return { page, host, figure };
    }

    let items = itemsFor(tab, layer);
    let index = null;
    if (tab === 'All parameters') {
      index = indexToolbar();
      const start = memory.page * INDEX_PAGE_SIZE;
      items = items.slice(start, start + INDEX_PAGE_SIZE);
      index.previous.disabled = memory.page === 0;
      index.next.disabled = items.length < INDEX_PAGE_SIZE;
    }
    const groups = groupsFor(tab, layer, items);
    const group = chosenGroup(tab, layer, groups);
    if (figure) figure.dataset.group = group ? group.name : '';
    const controls = { toolbar: [], switches: [], rows: [] };
    if (tab === 'Tone' && layer && workspace() === 0) controls.toolbar.push(engineSelect(layer));
    if (tab === 'Tone' && layer && workspace() === 1) controls.toolbar.push(...toneCharacterSelect(layer));
    if (tab === 'Texture' && isSynthLayer(layer)) controls.toolbar.push(...synthSelects(layer));

    if (host) controlsColumn.append(host);
    if (index) controlsColumn.append(el('div', { className: 'index-bar' }, index.search, index.previous, index.pageText, index.next));
    const nav = groupNav(tab, layer, groups, group);
    if (nav) controlsColumn.append(nav);
    if (group) {
      if (tab === 'Effects') effectLayout(tab, layer, group.items, controls);
      else if (tab === 'Space') spaceLayout(tab, group, controls);
      else plainLayout(tab, layer, group, controls);
    } else if (tab === 'Effects' && layer) {
      controls.toolbar.push(...effectTools(layer));
    }
    controlsColumn.append(...[section('inspector-toolbar', 'Tools', controls.toolbar), section('inspector-switches', 'Switches', controls.switches),
      ...controls.rows].filter(Boolean));
    if (!group && !(host && panels() && panels().has(tab))) controlsColumn.append(el('p', { className: 'inspector-empty', text: EMPTY_TEXT }));
    page.append(...[figure, controlsColumn].filter(Boolean));
    return { page, host, figure, search: index ? index.search : null };
  }

  // ---- heading ---------------------------------------------------------------------------

  function ensureHead() {
    if (head && head.root.isConnected) return head;
    const root = document.querySelector('#layerEditor .editor-head');
    const title = el('h2', { className: 'editor-title', id: 'editorTitle', text: 'Waiting for native layer' });
    const picker = el('select', { id: 'editorLayerPicker', 'aria-label': 'Editing layer' });
    const pickerLabel = el('label', { className: 'editor-picker' }, el('span', { text: 'Editing layer' }), picker);
    picker.addEventListener('change', () => choosePickerEntry(picker.value));
    const source = el('button', { type: 'button', id: 'editorSource', className: 'editor-source', text: 'Choose source ▾',
      onclick: () => { const layer = selectedLayer(); if (layer) openSources(layer); } });
    const sample = el('button', { type: 'button', id: 'editorSample', className: 'editor-sample', text: 'Edit sample',
      onclick: () => {
        const layer = selectedLayer();
        const editor = window.NativeSampleEditor;
        if (layer && isObject(editor) && typeof editor.open === 'function') editor.open(layer.nativeIndex);
      } });
    const audition = el('button', { type: 'button', id: 'editorAudition', className: 'editor-audition', text: 'Play preview',
      onclick: togglePreview });
    const actions = ['duplicateLayer', 'removeLayer', 'lockLayer'].map(byId).filter(Boolean);
    root.prepend(title, pickerLabel, source, sample);
    root.append(audition);
    const tabs = byId('editorTabs');
    const scope = el('p', { className: 'editor-scope', id: 'editorScope' });
    tabs.after(scope);
    head = { root, title, picker, pickerLabel, source, sample, audition, actions, scope, tabs, tabButtons: new Map() };
    for (const tab of TABS) {
      const button = el('button', { type: 'button', role: 'tab', className: 'editor-tab', dataset: { tab }, text: TAB_LABELS[tab] || tab,
        onclick: () => chooseTab(tab) });
      head.tabButtons.set(tab, button);
      tabs.append(button);
    }
    return head;
  }

  function togglePreview() {
    if (typeof window.togglePlayback === 'function') { window.togglePlayback(); return; }
    window.sendNative(window.NativeTelemetry.playing ? 'stop' : 'play', { workspace: workspace() });
  }

  function chooseTab(tab) {
    window.PortalNative.setView({ activeTab: tab });
    buildNow();
  }

  function selectLayerAt(nativeIndex) {
    const position = state().layers.findIndex((layer) => layer.nativeIndex === nativeIndex);
    if (position >= 0) state().selected = position;
  }

  function choosePickerEntry(value) {
    const tab = viewState().activeTab;
    if (value === 'master') { chooseTab('Master'); return; }
    if (value === 'all') {
      if (workflows()) workflows().selectScope('all');
      if (tab === 'Master') window.PortalNative.setView({ activeTab: 'Effects' });
    } else {
      const index = Number(value);
      if (workflows()) workflows().selectScope(index);
      selectLayerAt(index);
      if (tab === 'Master') window.PortalNative.setView({ activeTab: 'Tone' });
    }
    window.render();
  }

  function allSelected() {
    const layers = state().layers;
    const chosen = new Set(selection().layers);
    return layers.length >= 2 && layers.every((layer) => chosen.has(layer.nativeIndex));
  }

  function tabLabel(tab, layer) {
    if (tab === 'Texture' && isSynthLayer(layer)) return 'Synth';
    return TAB_LABELS[tab] || tab;
  }

  function refreshHead(tab, layer) {
    const h = ensureHead();
    const global = GLOBAL_TABS.has(tab);
    h.title.textContent = global ? (GLOBAL_TITLES[tab] || tab)
      : layer ? `${String(layer.nativeIndex + 1).padStart(2, '0')} / ${layer.name}` : 'Waiting for native layer';
    for (const action of h.actions) action.hidden = global;
    h.source.hidden = global;
    h.sample.hidden = global || !isSampleLayer(layer);
    h.pickerLabel.hidden = global && tab !== 'Master';

    const options = [['all', 'All layers'], ['master', 'Master finishing'],
      ...state().layers.map((l) => [String(l.nativeIndex), `${String(l.nativeIndex + 1).padStart(2, '0')} / ${l.name}`])];
    const signature = JSON.stringify(options);
    if (h.picker.dataset.signature !== signature) {
      h.picker.replaceChildren(...options.map(([value, text]) => el('option', { value, text })));
      h.picker.dataset.signature = signature;
    }
    const shown = tab === 'Master' ? 'master' : allSelected() ? 'all' : layer ? String(layer.nativeIndex) : 'all';
    if (document.activeElement !== h.picker) h.picker.value = shown;

    h.source.textContent = `${layer && layer.source ? layer.source : 'Choose source'} ▾`;
    h.source.disabled = !window.PortalNative.connected || morphOwned() || !layer;
    const editorReady = isObject(window.NativeSampleEditor) && typeof window.NativeSampleEditor.open === 'function';
    if (workflows()) workflows().enabled(h.sample, 'source.inspect', !!layer && editorReady);
    h.audition.textContent = window.NativeTelemetry.playing ? 'Stop preview' : 'Play preview';

    const chosen = selection().layers;
    if (tab === 'Master') h.scope.textContent = 'Master finishing affects the complete mix.';
    else if (chosen.length > 1 && layer) h.scope.textContent = `Editing ${chosen.length} layers together · readouts show layer ${layer.nativeIndex + 1}; each edit applies to the selection.`;
    else h.scope.textContent = '';
    h.scope.hidden = h.scope.textContent === '';

    for (const [name, button] of h.tabButtons) {
      button.textContent = tabLabel(name, layer);
      button.classList.toggle('selected', name === tab);
      button.setAttribute('aria-selected', name === tab ? 'true' : 'false');
      button.tabIndex = name === tab ? 0 : -1;
    }
  }

  // ---- building and refreshing the page -----------------------------------------------------

  function signatureOf(tab, layer) {
    metadata();
    const parts = [workspace(), tab, layer ? layer.nativeIndex : -1, layer ? Number(layer.engine) : -1,
      layer && workspace() === 1 ? Number(layer.sourceMode) : 0, tab === 'Effects' ? memory.effect : '',
      memory.groups.get(groupKey(tab, layer)) || '', metadataIdentity(), !!(layer && isObject(layer.synth)),
      panels() ? [...panels().keys()].join(',') : ''];
    if (tab === 'All parameters') parts.push(memory.search, memory.page);
    return JSON.stringify(parts);
  }

  // Forced states repeat the metadata; only a change of ids, bounds or
  // choices needs a new page.
  let identityCounter = 0;
  let identitySource = null;
  let identityPrint = '';
  function metadataIdentity() {
    if (identitySource !== metadataSource) {
      identitySource = metadataSource;
      const print = metadataSource.map((spec) => `${spec.id}|${spec.min}|${spec.max}|${spec.step}|${spec.unit}|${spec.name}|${(spec.enumValues || spec.choices || []).length}`).join('\n');
      if (print !== identityPrint) { identityPrint = print; identityCounter += 1; }
    }
    return identityCounter;
  }

  // A field of the page with focus (or an open gesture) holds back a rebuild
  // that a state asked for, so typing and dragging are never interrupted.
  function pageHasFocus() {
    const content = byId('editorContent');
    const active = document.activeElement;
    if (content && active && content.contains(active) && active.matches('input, select, textarea')) return true;
    return !!built && window.PortalNative.activeGestures.some((id) => built.page.querySelector(`[data-param="${CSS.escape(id)}"]`));
  }

  function renderEditor() {
    if (!viewState().editing) return;
    const tab = TABS.includes(viewState().activeTab) ? viewState().activeTab : 'Tone';
    const layer = selectedLayer();
    refreshHead(tab, layer);
    const signature = signatureOf(tab, layer);
    if (!built || built.signature !== signature || !built.page.isConnected) {
      if (built && built.page.isConnected && pageHasFocus()) pendingBuild = true;
      else build(tab, layer, signature);
    }
    refreshPage(tab, layer);
    renderPanel(tab, layer);
  }

  // A rebuild the user asked for (a tab, an effect, a sub-page, a search).
  function buildNow(keepSearchFocus = false) {
    if (!viewState().editing) return;
    const tab = TABS.includes(viewState().activeTab) ? viewState().activeTab : 'Tone';
    const layer = selectedLayer();
    refreshHead(tab, layer);
    build(tab, layer, signatureOf(tab, layer));
    refreshPage(tab, layer);
    renderPanel(tab, layer);
    if (keepSearchFocus && built.search) {
      built.search.focus();
      const end = built.search.value.length;
      built.search.setSelectionRange(end, end);
    }
  }

  function build(tab, layer, signature) {
    const content = byId('editorContent');
    const { page, host, figure, search } = buildPage(tab, layer);
    content.replaceChildren(page);
    built = { signature, page, host, figure, search: search || null };
    pendingBuild = false;
    window.bindParameters(page);
    window.syncParameterViews(page);
    refreshPage(tab, layer);
    if (figure && isObject(window.SectionArt) && typeof window.SectionArt.attach === 'function') {
      window.SectionArt.attach(figure, tab, tab === 'Effects' ? memory.effect : null);
    }
    if (isObject(window.CraftedControls) && typeof window.CraftedControls.refresh === 'function') window.CraftedControls.refresh();
  }

  function renderPanel(tab, layer) {
    if (!built || !built.host || !panels()) return;
    const provider = panels().get(tab);
    if (!provider || typeof provider.render !== 'function') return;
    provider.render(built.host, { tab, workspace: workspace(), layer: layer || null, layerIndex: layer ? layer.nativeIndex : -1,
      state: state(), selection: selection() });
  }

  // Values that change without a rebuild: the workflow selects and the
  // Pulse page's width control.
  function refreshPage(tab, layer) {
    if (!built) return;
    const page = built.page;
    const engine = page.querySelector('[data-inspector-select="engine"]');
    if (engine && layer) {
      if (document.activeElement !== engine) engine.value = String(Number(layer.engine));
      if (workflows()) workflows().enabled(engine, 'layer.engine', !morphOwned());
    }
    const reverb = page.querySelector('[data-inspector-select="reverbStyle"]');
    if (reverb && layer) {
      if (document.activeElement !== reverb) reverb.value = String(Number(layer.reverbStyle) || 0);
      if (workflows()) workflows().enabled(reverb, 'layer.reverbStyle', !morphOwned());
    }
    const character = page.querySelector('[data-inspector-select="toneCharacter"]');
    if (character && workflows()) workflows().enabled(character, 'source.choose', !morphOwned());
    const texture = page.querySelector('[data-inspector-action="texture"]');
    if (texture) texture.disabled = !window.PortalNative.connected || morphOwned();
    const patch = page.querySelector('[data-inspector-select="patch"]');
    if (patch && workflows()) workflows().enabled(patch, 'synth.patch', !morphOwned());
    for (const key of ['waveA', 'waveB', 'voices']) {
      const select = page.querySelector(`[data-inspector-select="${key}"]`);
      if (!select || !layer || !isObject(layer.synth)) continue;
      if (document.activeElement !== select) select.value = String(Number(layer.synth[key]));
      if (workflows()) workflows().enabled(select, 'synth.style', !morphOwned());
    }
    if (tab === 'Pulse' && layer) refreshPulseWidth(layer);
  }

  function pulsePatternOn(layer) { return window.nativeValue(`${sectionPrefix(layer)}patternOn`, 0) > 0.5; }

  function refreshPulseWidth(layer) {
    const wrapper = built.page.querySelector(`.inspector-control[data-field="pulseWidth"]`);
    if (!wrapper) return;
    const on = pulsePatternOn(layer);
    const label = wrapper.querySelector('label');
    if (label) label.textContent = on ? 'Pulse Width' : 'Gate Width';
    wrapper.title = PULSE_WIDTH_TITLE;
    const number = wrapper.querySelector('input[type="number"]');
    if (number) number.setAttribute('aria-label', on ? 'Pulse width value' : 'Gate width value');
    const range = wrapper.querySelector('input[type="range"]');
    if (range) range.setAttribute('aria-label', on ? 'Pulse Width' : 'Gate Width');
  }

  // On the Pulse page a layer's width only shapes Gate pulses and pattern hits.
  function locksParameter(id) {
    if (!viewState().editing || viewState().activeTab !== 'Pulse') return false;
    const match = /^([zs])(\d+)\.pulseWidth$/.exec(String(id));
    if (!match) return false;
    const layer = state().layers.find((l) => l.nativeIndex === Number(match[2]) - 1);
    if (!layer) return false;
    const shape = Math.round(window.nativeValue(`${match[1]}${match[2]}.pulseShape`, 0));
    return !(shape === 2 || pulsePatternOn(layer));
  }

  // Leaving a field lets a held-back rebuild happen.
  document.addEventListener('focusout', () => {
    if (!pendingBuild) return;
    setTimeout(() => { if (pendingBuild && !pageHasFocus()) renderEditor(); }, 0);
  });

  // The preview button follows playback between states.
  function telemetry(doc) {
    if (!head || !viewState().editing) return;
    const text = doc && doc.playing ? 'Stop preview' : 'Play preview';
    if (head.audition.textContent !== text) head.audition.textContent = text;
  }

  function open(tab) {
    if (typeof window.setEditing === 'function') window.setEditing(true, TABS.includes(tab) ? tab : undefined);
  }

  window.NativeEditorPanels = window.NativeEditorPanels || new Map();
  window.renderEditor = renderEditor;
  window.NativeInspector = {
    open, renderEditor, locksParameter, telemetry, tabs: TABS.slice(),
    get effect() { return memory.effect; },
    get page() { return built ? built.page : null; },
    get pendingBuild() { return pendingBuild; }
  };
})();
