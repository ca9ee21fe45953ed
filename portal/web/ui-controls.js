// Crafted controls: the page's plain selects and range inputs stay the state
// bindings; this module dresses them. Every select gets a painted button with
// its own listbox menu, range inputs of the layer editor become painted knobs
// (the Ember amount a glass dial), all other ranges filled sliders, and the
// Character dials get a painted face. The original inputs keep receiving
// "input" and "change", so no other view needs to know about the dressing.
'use strict';

(function () {
  const KNOB_TITLE = 'Drag vertically. Shift for fine control. Arrow keys adjust. Double-click resets.';
  const FRAME_MS = 32;
  const MAX_PIXEL_RATIO = 1.5;
  const DRAG_PIXELS = 220;
  const FINE_DRAG_PIXELS = 1000;
  const MENU_MARGIN = 12;
  const MENU_GAP = 6;
  const MENU_MAX_HEIGHT = 300;
  const MENU_MIN_HEIGHT = 24;
  const MENU_MIN_WIDTH = 180;
  const TYPE_AHEAD_MS = 700;
  const DEFAULT_THUMB = 15;
  const DEFAULT_ACCENT = '#e8a478';
  const EMBER_IMAGE = 'assets/ember-glass-dial.png';
  const SLIDER_WORDS = ['level', 'left', 'right', 'mix', 'follow curve', 'threshold', 'ceiling', 'swing', 'spread', 'width', 'amount'];
  const START_ANGLE = 0.75 * Math.PI; // 135°, the scale's minimum
  const SWEEP = 1.5 * Math.PI; // 270°

  const knobs = new Set(); // { kind, input, button, canvas, text, phase, reset, paintedKey }
  const dials = new Set(); // { kind: 'macro', button, canvas, paintedKey }
  const sliders = new Map(); // input -> { thumb, fill }
  const selects = new Set(); // { select, button, caption, shell }
  let menu = null;
  let menuCount = 0;
  let ember = null; // { image, ready }
  let lastWork = -Infinity;
  let refreshQueued = false;
  const reducedMotion = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };

  const numberOr = (text, fallback) => { const n = parseFloat(text); return Number.isFinite(n) ? n : fallback; };
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function bounds(input) {
    const min = numberOr(input.min, 0);
    const max = numberOr(input.max, 100);
    const step = numberOr(input.step, 0);
    return { min, max: Math.max(min, max), step: step > 0 ? step : 0 };
  }

  function ratioOf(input) {
    const { min, max } = bounds(input);
    return max > min ? clamp((numberOr(input.value, min) - min) / (max - min), 0, 1) : 0;
  }

  // Every value a painted control makes goes through here, so the input's
  // own listeners (the parameter gestures) see an ordinary edit.
  function setValue(input, value) {
    if (!input || input.disabled) return false;
    const { min, max, step } = bounds(input);
    let v = Number(value);
    if (!Number.isFinite(v)) return false;
    if (step > 0) v = min + Math.round((v - min) / step) * step;
    v = Number(clamp(v, min, max).toPrecision(12));
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  }

  function labelOf(input) {
    const own = input.getAttribute('aria-label');
    if (own) return own;
    const wrapper = input.closest('.param-control');
    const sibling = wrapper && wrapper.querySelector('label');
    if (sibling && sibling.textContent.trim()) return sibling.textContent.trim();
    if (input.labels && input.labels[0]) return input.labels[0].textContent.trim();
    return '';
  }

  function editorTab(input) {
    const page = input.closest('[data-editor-tab], [data-feature-tab]');
    if (page) return page.getAttribute('data-editor-tab') || page.getAttribute('data-feature-tab');
    const native = window.PortalNative;
    return native && native.view ? native.view.activeTab : '';
  }

  // Which dressing a range input gets: its own kind first, then the rules of
  // the layer editor; ranges elsewhere on the page are sliders.
  function rangeKind(input) {
    const editor = document.getElementById('editorContent');
    if (!editor || !editor.contains(input) || !input.hasAttribute('data-param')) return 'slider';
    const kind = input.getAttribute('data-control-kind');
    if (kind === 'slider') return 'slider';
    const tab = editorTab(input);
    const label = labelOf(input).toLowerCase();
    if (kind === 'ember' || (tab === 'Effects' && label === 'ember amount')) return 'ember';
    if (kind === 'knob') return 'knob';
    if (tab === 'Effects' && /\.amount$/.test(input.getAttribute('data-param'))) return 'knob';
    if (tab === 'All parameters') return 'slider';
    return SLIDER_WORDS.some((word) => label.includes(word)) ? 'slider' : 'knob';
  }

  function formatKnob(input) {
    const { min, max } = bounds(input);
    const value = numberOr(input.value, min);
    const format = window.formatControlValue;
    const unit = (input.dataset.unit || '').trim();
    return typeof format === 'function' ? format(value, min, max, unit, input.dataset.percent === 'true') : String(value);
  }

  // ---- knobs ----------------------------------------------------------------

  function loadEmber() {
    if (ember) return;
    const image = new Image();
    ember = { image, ready: false };
    image.addEventListener('load', () => { ember.ready = image.naturalWidth > 0; invalidate(); });
    image.addEventListener('error', () => { ember.ready = false; });
    image.src = EMBER_IMAGE;
  }

  function invalidate() { for (const entry of knobs) entry.paintedKey = ''; }

  function dressKnob(input, kind) {
    const { min, max } = bounds(input);
    const wrap = document.createElement('span');
    wrap.className = kind === 'ember' ? 'crafted-knob ember-knob' : 'crafted-knob';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'knob-button';
    button.setAttribute('role', 'slider');
    button.setAttribute('aria-label', labelOf(input) || 'Control');
    button.setAttribute('aria-valuemin', String(min));
    button.setAttribute('aria-valuemax', String(max));
    button.title = input.title || KNOB_TITLE;
    if (input.hasAttribute('data-param')) button.setAttribute('data-param', input.getAttribute('data-param'));
    if (input.closest('[data-no-learn]')) button.setAttribute('data-no-learn', '');
    button.setAttribute('data-painted', kind);
    button.setAttribute('data-native-bound', 'true');
    const canvas = document.createElement('canvas');
    canvas.className = 'knob-canvas';
    canvas.setAttribute('aria-hidden', 'true');
    button.append(canvas);
    const text = document.createElement('span');
    text.className = 'knob-value';
    const textNode = document.createTextNode(formatKnob(input));
    text.append(textNode);
    wrap.append(button, text);
    input.after(wrap);
    input.classList.add('crafted-hidden');
    input.tabIndex = -1;
    input.setAttribute('data-crafted', kind);

    const reset = numberOr(input.dataset.default, numberOr(input.value, min));
    const entry = { kind, input, button, canvas, textNode, wrap, phase: Math.random() * Math.PI * 2, reset, paintedKey: '' };
    knobs.add(entry);
    if (kind === 'ember') loadEmber();

    let drag = null;
    button.addEventListener('pointerdown', (event) => {
      if (input.disabled || event.button !== 0) return;
      event.preventDefault();
      button.focus();
      input.dispatchEvent(new CustomEvent('nativeGestureBegin'));
      drag = { y: event.clientY, start: numberOr(input.value, min), pointer: event.pointerId };
      try { button.setPointerCapture(event.pointerId); } catch (_) { /* a synthetic pointer has nothing to capture */ }
    });
    button.addEventListener('pointermove', (event) => {
      if (!drag || event.pointerId !== drag.pointer || input.disabled) return;
      const range = bounds(input);
      const pixels = event.shiftKey ? FINE_DRAG_PIXELS : DRAG_PIXELS;
      setValue(input, drag.start + (drag.y - event.clientY) * (range.max - range.min) / pixels);
    });
    const release = (event) => {
      if (!drag || event.pointerId !== drag.pointer) return;
      drag = null;
      input.dispatchEvent(new CustomEvent('nativeGestureEnd'));
    };
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('keydown', (event) => {
      if (input.disabled) return;
      const range = bounds(input);
      const step = range.step > 0 ? range.step : (range.max - range.min) / 100;
      const deltas = { ArrowUp: step, ArrowRight: step, ArrowDown: -step, ArrowLeft: -step, PageUp: 10 * step, PageDown: -10 * step };
      const current = numberOr(input.value, range.min);
      let next = null;
      if (event.key in deltas) next = current + deltas[event.key] * (event.shiftKey ? 0.1 : 1);
      else if (event.key === 'Home') next = range.min;
      else if (event.key === 'End') next = range.max;
      if (next === null) return;
      event.preventDefault();
      setValue(input, next);
    });
    button.addEventListener('dblclick', () => { if (!input.disabled) setValue(input, entry.reset); });
    input.addEventListener('input', () => syncKnob(entry));
  }

  function syncKnob(entry) {
    const { input, button } = entry;
    button.disabled = input.disabled;
    button.setAttribute('aria-disabled', input.disabled ? 'true' : 'false');
    button.setAttribute('aria-valuenow', input.value);
    const text = formatKnob(input);
    button.setAttribute('aria-valuetext', text);
    if (entry.textNode.data !== text) entry.textNode.data = text;
  }

  // ---- sliders -----------------------------------------------------------------

  function thumbWidth(input) {
    return numberOr(getComputedStyle(input).getPropertyValue('--range-thumb-width'), DEFAULT_THUMB);
  }

  function dressSlider(input) {
    input.classList.add('crafted-slider');
    input.setAttribute('data-crafted', 'slider');
    sliders.set(input, { thumb: thumbWidth(input), fill: '' });
    const update = () => updateFill(input);
    input.addEventListener('input', update);
    input.addEventListener('change', update);
    update();
  }

  // The fill ends under the thumb's centre: ratio × 100 % + (0.5 − ratio) × thumb.
  function updateFill(input) {
    const slider = sliders.get(input);
    if (!slider) return;
    const ratio = ratioOf(input);
    const fill = `calc(${(ratio * 100).toFixed(4)}% + ${((0.5 - ratio) * slider.thumb).toFixed(4)}px)`;
    if (fill !== slider.fill) { slider.fill = fill; input.style.setProperty('--range-fill', fill); }
  }

  // ---- Character dials ------------------------------------------------------------

  function dressDial(dial) {
    const art = window.PortalMacroArt;
    if (!art || typeof art.draw !== 'function' || dial.querySelector('canvas')) return;
    const canvas = document.createElement('canvas');
    canvas.className = 'macro-canvas';
    canvas.setAttribute('aria-hidden', 'true');
    dial.append(canvas);
    dial.classList.add('painted');
    dials.add({ kind: 'macro', button: dial, canvas, paintedKey: '' });
  }

  // ---- selects -----------------------------------------------------------------------

  function selectLabel(select) {
    const own = select.getAttribute('aria-label');
    if (own) return own;
    const by = select.getAttribute('aria-labelledby');
    const named = by && document.getElementById(by);
    if (named && named.textContent.trim()) return named.textContent.trim();
    if (select.id) {
      const explicit = document.querySelector(`label[for="${CSS.escape(select.id)}"]`);
      if (explicit && explicit.textContent.trim()) return explicit.textContent.trim();
    }
    const wrapper = select.closest('.param-control');
    const sibling = wrapper && wrapper.querySelector('label');
    if (sibling && !sibling.contains(select) && sibling.textContent.trim()) return sibling.textContent.trim();
    const enclosing = select.closest('label');
    if (enclosing) {
      for (const node of enclosing.childNodes) {
        if (node.nodeType === Node.TEXT_NODE && node.data.trim()) return node.data.trim();
      }
    }
    return 'Select option';
  }

  function dressSelect(select) {
    const shell = document.createElement('span');
    shell.className = 'crafted-select';
    select.before(shell);
    shell.append(select);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'crafted-select-button';
    button.setAttribute('role', 'combobox');
    button.setAttribute('aria-haspopup', 'listbox');
    button.setAttribute('aria-expanded', 'false');
    const caption = document.createTextNode('');
    button.append(caption);
    shell.append(button);
    select.tabIndex = -1;
    select.setAttribute('aria-hidden', 'true');
    select.setAttribute('data-crafted', 'select');
    const entry = { select, button, caption, shell };
    selects.add(entry);
    syncSelect(entry);

    button.addEventListener('click', () => {
      if (menu && menu.entry === entry) closeMenu(true);
      else if (!select.disabled) openMenu(entry);
    });
    button.addEventListener('keydown', (event) => {
      if (menu && menu.entry === entry) { menuKey(event); return; }
      if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key) && !select.disabled) {
        event.preventDefault();
        openMenu(entry);
      }
    });
  }

  function syncSelect(entry) {
    const { select, button, caption } = entry;
    const option = select.options[select.selectedIndex];
    const text = option ? option.textContent : 'Select';
    if (caption.data !== text) caption.data = text;
    if (button.disabled !== select.disabled) button.disabled = select.disabled;
    if (entry.shell.hidden !== select.hidden) entry.shell.hidden = select.hidden;
    // The button is named by its title (the select's label, or the select's
    // own hint): an aria-label would make it a second control of that label
    // beside the select it dresses.
    const title = select.title || selectLabel(select);
    if (button.title !== title) button.title = title;
  }

  // ---- the menu -------------------------------------------------------------------------

  function openMenu(entry) {
    closeMenu(false);
    const { select, button } = entry;
    const id = `craftedMenu${++menuCount}`;
    const element = document.createElement('div');
    element.className = 'crafted-menu';
    element.id = id;
    element.setAttribute('role', 'listbox');
    element.setAttribute('aria-label', button.title || 'Options');
    const options = [...select.options].map((option, index) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'crafted-option';
      item.id = `${id}-${index}`;
      item.tabIndex = -1;
      item.setAttribute('role', 'option');
      item.textContent = option.textContent;
      item.disabled = option.disabled;
      item.setAttribute('aria-selected', index === select.selectedIndex ? 'true' : 'false');
      item.addEventListener('mousedown', (event) => event.preventDefault()); // the focus stays on the button
      item.addEventListener('pointermove', () => highlight(index));
      item.addEventListener('click', () => choose(index));
      return item;
    });
    element.append(...options);
    const container = button.closest('dialog') || document.body;
    const topLayer = typeof element.showPopover === 'function';
    if (topLayer) element.setAttribute('popover', 'manual');
    container.append(element);
    if (topLayer) element.showPopover();
    menu = { element, entry, options, topLayer, container, highlighted: -1, typed: '', typedAt: -Infinity, anchor: null };
    button.setAttribute('aria-expanded', 'true');
    button.setAttribute('aria-controls', id);
    entry.shell.classList.add('open');
    highlight(select.selectedIndex >= 0 ? select.selectedIndex : firstEnabled(0, 1));
    placeMenu();
  }

  function closeMenu(refocus = false) {
    if (!menu) return;
    const { element, entry, topLayer } = menu;
    menu = null;
    if (topLayer && element.matches(':popover-open')) element.hidePopover();
    element.remove();
    entry.button.setAttribute('aria-expanded', 'false');
    entry.button.removeAttribute('aria-activedescendant');
    entry.button.removeAttribute('aria-controls');
    entry.shell.classList.remove('open');
    if (refocus && entry.button.isConnected) entry.button.focus();
  }

  function firstEnabled(from, direction) {
    const options = menu ? menu.options : [];
    for (let i = from; i >= 0 && i < options.length; i += direction) if (!options[i].disabled) return i;
    return -1;
  }

  function highlight(index) {
    if (!menu || index < 0 || index >= menu.options.length) return;
    menu.highlighted = index;
    menu.options.forEach((item, i) => item.classList.toggle('highlighted', i === index));
    const item = menu.options[index];
    menu.entry.button.setAttribute('aria-activedescendant', item.id);
    if (typeof item.scrollIntoView === 'function') item.scrollIntoView({ block: 'nearest' });
  }

  function choose(index) {
    if (!menu || !menu.options[index] || menu.options[index].disabled) return;
    const { entry } = menu;
    closeMenu(true);
    entry.select.selectedIndex = index;
    entry.select.dispatchEvent(new Event('change', { bubbles: true }));
    syncSelect(entry);
  }

  function menuKey(event) {
    const current = menu.highlighted;
    const step = (direction) => {
      const next = firstEnabled(current + direction, direction);
      if (next >= 0) highlight(next);
    };
    switch (event.key) {
      case 'ArrowDown': event.preventDefault(); step(1); return;
      case 'ArrowUp': event.preventDefault(); step(-1); return;
      case 'Home': event.preventDefault(); highlight(firstEnabled(0, 1)); return;
      case 'End': event.preventDefault(); highlight(firstEnabled(menu.options.length - 1, -1)); return;
      case 'Enter': case ' ': event.preventDefault(); choose(current); return;
      case 'Escape': event.preventDefault(); event.stopPropagation(); closeMenu(true); return;
      case 'Tab': closeMenu(false); return;
      default: break;
    }
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      const now = Date.now();
      menu.typed = (now - menu.typedAt > TYPE_AHEAD_MS ? '' : menu.typed) + event.key.toLowerCase();
      menu.typedAt = now;
      const found = menu.options.findIndex((item) => !item.disabled && item.textContent.trim().toLowerCase().startsWith(menu.typed));
      if (found >= 0) highlight(found);
    }
  }

  function placeMenu() {
    if (!menu) return;
    const { element, entry, topLayer, container } = menu;
    if (!entry.button.isConnected || entry.select.disabled) { closeMenu(false); return; }
    const rect = entry.button.getBoundingClientRect();
    const viewportWidth = document.documentElement.clientWidth || window.innerWidth;
    const viewportHeight = window.innerHeight;
    const width = Math.min(viewportWidth - 2 * MENU_MARGIN, Math.max(rect.width, MENU_MIN_WIDTH));
    const wanted = Math.min(MENU_MAX_HEIGHT, element.scrollHeight);
    const below = viewportHeight - rect.bottom - 18;
    const above = rect.top - 18;
    const down = !(below < wanted && above > below);
    const height = Math.max(MENU_MIN_HEIGHT, Math.min(MENU_MAX_HEIGHT, wanted, down ? below : above));
    let top = down ? rect.bottom + MENU_GAP : rect.top - MENU_GAP - height;
    let left = rect.left;
    left = clamp(left, MENU_MARGIN, Math.max(MENU_MARGIN, viewportWidth - MENU_MARGIN - width));
    top = clamp(top, MENU_MARGIN, Math.max(MENU_MARGIN, viewportHeight - MENU_MARGIN - height));
    if (!topLayer) {
      // Inside the container's scrolled padding box.
      const box = container.getBoundingClientRect();
      left = left - box.left - container.clientLeft + container.scrollLeft;
      top = top - box.top - container.clientTop + container.scrollTop;
    }
    element.style.position = topLayer ? 'fixed' : 'absolute';
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    element.style.width = `${width}px`;
    element.style.maxHeight = `${height}px`;
    element.dataset.side = down ? 'below' : 'above';
    menu.anchor = { left: rect.left, top: rect.top };
  }

  function onScroll() {
    if (!menu || !menu.anchor) return;
    const rect = menu.entry.button.getBoundingClientRect();
    if (Math.abs(rect.top - menu.anchor.top) > 1 || Math.abs(rect.left - menu.anchor.left) > 1) closeMenu(false);
  }

  function onPressOutside(event) {
    if (!menu) return;
    const target = event.target;
    if (target instanceof Node && (menu.element.contains(target) || menu.entry.button.contains(target))) return;
    closeMenu(false);
  }

  // ---- painting -----------------------------------------------------------------------------

  function onScreen(rect) {
    return rect.bottom > 0 && rect.right > 0 && rect.top < window.innerHeight && rect.left < window.innerWidth;
  }

  function prepareCanvas(canvas, rect) {
    const ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    const width = Math.max(1, Math.round(rect.width * ratio));
    const height = Math.max(1, Math.round(rect.height * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, rect.width, rect.height);
    return ctx;
  }

  function accentOf(element) {
    return getComputedStyle(element).getPropertyValue('--accent').trim() || DEFAULT_ACCENT;
  }

  const hash = (n) => { const s = Math.sin(n * 12.9898 + 78.233) * 43758.5453; return s - Math.floor(s); };

  function circle(ctx, cx, cy, r, fill) {
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fillStyle = fill;
    ctx.fill();
  }

  function arc(ctx, cx, cy, r, from, to, width, colour) {
    ctx.beginPath();
    ctx.arc(cx, cy, r, from, to);
    ctx.lineWidth = width;
    ctx.strokeStyle = colour;
    ctx.lineCap = 'round';
    ctx.stroke();
  }

  // One knob face: shadow, metal rim, ring, face (or the Ember glass),
  // ticks, track, value arc and pointer.
  function paintKnob(ctx, w, h, v, options) {
    const { accent, ember: isEmber, time, phase, image } = options;
    const cx = w / 2;
    const cy = h / 2;
    const R = 0.385 * w;
    const angle = START_ANGLE + SWEEP * v;

    ctx.save();
    ctx.shadowColor = 'rgba(0, 0, 0, 0.55)';
    ctx.shadowBlur = 0.22 * R;
    ctx.shadowOffsetY = 0.07 * R;
    circle(ctx, cx, cy, 0.87 * R, '#151515');
    ctx.restore();

    const rim = ctx.createLinearGradient(cx - R, cy - R, cx + R, cy + R);
    [['#9b8d81', 0], ['#49433f', 0.17], ['#212020', 0.47], ['#6d6259', 0.75], ['#302b28', 1]].forEach(([c, at]) => rim.addColorStop(at, c));
    circle(ctx, cx, cy, 0.87 * R, rim);
    circle(ctx, cx, cy, 0.815 * R, '#111619');

    if (isEmber && image) {
      ctx.save();
      ctx.beginPath();
      ctx.arc(cx, cy, 0.775 * R, 0, Math.PI * 2);
      ctx.clip();
      ctx.filter = 'saturate(65%) brightness(96%)';
      ctx.drawImage(image, cx - 0.83 * R, cy - 0.83 * R, 1.66 * R, 1.66 * R);
      ctx.filter = 'none';
      const glass = ctx.createRadialGradient(cx - 0.3 * R, cy - 0.4 * R, 0, cx, cy, 0.8 * R);
      glass.addColorStop(0, 'rgba(255, 244, 232, 0.22)');
      glass.addColorStop(0.55, 'rgba(255, 244, 232, 0.04)');
      glass.addColorStop(1, 'rgba(8, 6, 5, 0.35)');
      ctx.fillStyle = glass;
      ctx.fillRect(cx - R, cy - R, 2 * R, 2 * R);
      ctx.restore();
    } else {
      const face = ctx.createLinearGradient(0, cy - 0.775 * R, 0, cy + 0.775 * R);
      face.addColorStop(0, '#4a4542');
      face.addColorStop(0.42, '#343130');
      face.addColorStop(1, '#242324');
      circle(ctx, cx, cy, 0.775 * R, face);
    }
    arc(ctx, cx, cy, 0.74 * R, 1.15 * Math.PI, 1.65 * Math.PI, 1, 'rgba(255, 246, 236, 0.16)');

    if (isEmber) {
      const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, 0.62 * R);
      glow.addColorStop(0, `rgba(255, 146, 64, ${0.025 + 0.32 * v})`);
      glow.addColorStop(1, 'rgba(255, 146, 64, 0)');
      circle(ctx, cx, cy, 0.62 * R, glow);
      const sparks = Math.round(10 + 125 * v);
      for (let i = 0; i < sparks; ++i) {
        const a = 2 * Math.PI * hash(i + 1) + time * 0.06 * (hash(i + 31) - 0.5);
        const r = 0.7 * R * Math.sqrt(hash(i + 57));
        const twinkle = 0.5 + 0.5 * Math.sin(time * (0.8 + 2.4 * hash(i + 91)) + phase + i);
        const alpha = (0.14 + 0.72 * v) * twinkle;
        const drift = time * 0.8 * hash(i + 13) % (0.08 * R);
        circle(ctx, cx + r * Math.cos(a), cy + r * Math.sin(a) - drift, 0.5 + 1.1 * hash(i + 7),
          `rgba(255, ${Math.round(130 + 80 * hash(i + 3))}, 64, ${alpha.toFixed(3)})`);
      }
      ctx.font = `600 ${0.068 * w}px Manrope, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = 'rgba(255, 232, 212, 0.78)';
      ctx.fillText('EMBER', cx, cy + 0.38 * R);
    }

    for (let i = 0; i < 12; ++i) {
      const a = START_ANGLE + SWEEP * i / 11;
      const outer = (i % 3 === 0 ? 1.25 : 1.2) * R;
      ctx.beginPath();
      ctx.moveTo(cx + 1.14 * R * Math.cos(a), cy + 1.14 * R * Math.sin(a));
      ctx.lineTo(cx + outer * Math.cos(a), cy + outer * Math.sin(a));
      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(236, 214, 196, 0.34)';
      ctx.stroke();
    }
    arc(ctx, cx, cy, 1.04 * R, START_ANGLE, START_ANGLE + SWEEP, Math.max(3, 0.041 * w), '#141617');
    arc(ctx, cx, cy, 1.095 * R, START_ANGLE, START_ANGLE + SWEEP, 0.75, 'rgba(255, 240, 226, 0.12)');
    if (v > 0) arc(ctx, cx, cy, 1.04 * R, START_ANGLE, angle, Math.max(2, 0.024 * w), accent);

    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(angle);
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(0.705 * R, 0);
    ctx.lineTo(0.465 * R, 0);
    ctx.lineWidth = 4;
    ctx.strokeStyle = '#151313';
    ctx.stroke();
    ctx.beginPath();
    ctx.moveTo(0.69 * R, 0);
    ctx.lineTo(0.48 * R, 0);
    ctx.lineWidth = 1.7;
    ctx.strokeStyle = accent;
    ctx.stroke();
    ctx.restore();
  }

  function paintControls(time) {
    const image = ember && ember.ready ? ember.image : null;
    for (const entry of knobs) {
      if (!entry.canvas.isConnected) { knobs.delete(entry); continue; }
      syncKnob(entry);
      const rect = entry.button.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      if (!onScreen(rect) && entry.paintedKey) continue;
      const v = ratioOf(entry.input);
      const accent = accentOf(entry.button);
      const animated = entry.kind === 'ember';
      const key = `${rect.width}x${rect.height}:${v}:${accent}:${entry.input.disabled}:${animated ? time : ''}:${image ? 1 : 0}`;
      if (key === entry.paintedKey) continue;
      const ctx = prepareCanvas(entry.canvas, rect);
      if (!ctx) continue;
      paintKnob(ctx, rect.width, rect.height, v, { accent, ember: animated, time, phase: entry.phase, image });
      entry.paintedKey = key;
    }
    const art = window.PortalMacroArt;
    for (const entry of dials) {
      if (!entry.canvas.isConnected) { dials.delete(entry); continue; }
      if (!art || typeof art.draw !== 'function') continue;
      const rect = entry.button.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      if (!onScreen(rect) && entry.paintedKey) continue;
      const v = numberOr(entry.button.dataset.position, 0);
      const key = `${rect.width}x${rect.height}:${v}:${time}`;
      if (key === entry.paintedKey) continue;
      const ctx = prepareCanvas(entry.canvas, rect);
      if (!ctx) continue;
      art.draw(ctx, rect.width, rect.height, entry.button.dataset.macroKey, v, time);
      entry.paintedKey = key;
    }
    for (const input of sliders.keys()) {
      if (!input.isConnected) sliders.delete(input); else updateFill(input);
    }
    for (const entry of selects) {
      if (!entry.select.isConnected) selects.delete(entry); else syncSelect(entry);
    }
  }

  function frame(now) {
    window.requestAnimationFrame(frame);
    if (menu) placeMenu();
    if (document.hidden || now - lastWork < FRAME_MS) return;
    lastWork = now;
    paintControls(reducedMotion.matches ? 0 : now / 1000);
  }

  // ---- scanning -------------------------------------------------------------------------------

  function refresh() {
    for (const select of document.querySelectorAll('select:not([data-crafted])')) {
      if (!select.multiple && !select.closest('.crafted-menu')) dressSelect(select);
    }
    for (const input of document.querySelectorAll('input[type="range"]:not([data-crafted])')) {
      const kind = rangeKind(input);
      if (kind === 'slider') dressSlider(input); else dressKnob(input, kind);
    }
    for (const dial of document.querySelectorAll('.macro-dial:not(.painted)')) dressDial(dial);
    for (const input of sliders.keys()) if (input.isConnected) sliders.get(input).thumb = thumbWidth(input);
    sync();
  }

  // After the parameter views were synchronised: captions, value texts, fills.
  function sync() {
    for (const entry of selects) if (entry.select.isConnected) syncSelect(entry);
    for (const entry of knobs) if (entry.input.isConnected) syncKnob(entry);
    for (const input of sliders.keys()) if (input.isConnected) updateFill(input);
  }

  function queueRefresh(mutations) {
    if (refreshQueued) return;
    const added = mutations.some((m) => [...m.addedNodes].some((node) => node.nodeType === Node.ELEMENT_NODE && !node.classList.contains('crafted-menu')));
    if (!added) return;
    refreshQueued = true;
    queueMicrotask(() => { refreshQueued = false; refresh(); });
  }

  new MutationObserver(queueRefresh).observe(document.body, { childList: true, subtree: true });
  document.addEventListener('pointerdown', onPressOutside, true);
  window.addEventListener('scroll', onScroll, true);
  window.addEventListener('resize', () => { if (menu) placeMenu(); });
  window.requestAnimationFrame(frame);

  window.CraftedControls = Object.freeze({ refresh, closeMenu, sync, setValue });
})();
