// The preset browser (PortalPresetBrowser): a popover by the preset button
// with a search field, a category filter and the current workspace's
// presets. It reads the page's preset rows and sends nothing itself: a
// chosen row is loaded through the preset loading module.
'use strict';

(function () {
  const ALL = 'All';
  const FAVOURITES = '★ Favourites';
  const MARGIN = 12;
  const GAP = 10;

  const byId = (id) => document.getElementById(id);
  const pageState = () => window.PortalNative.state;
  const presetRows = () => (Array.isArray(pageState().presets) ? pageState().presets : []);

  // Every word's first letter capitalised, the rest lower case.
  const titleCase = (name) => String(name).toLowerCase().replace(/(^|\s)(\S)/g, (all, space, first) => space + first.toUpperCase());

  function rowCategories(row) {
    const names = [];
    for (const name of [row[1], ...(Array.isArray(row[4]) ? row[4] : [])]) {
      const text = String(name ?? '');
      if (text && !names.includes(text)) names.push(text);
    }
    return names;
  }

  function filterNames(rows) {
    const names = [ALL, FAVOURITES];
    for (const row of rows) for (const name of rowCategories(row)) if (!names.includes(name)) names.push(name);
    return names;
  }

  const isCurrent = (row) => {
    const state = pageState();
    if (row[3] && state.presetKey) return row[3] === state.presetKey;
    return row[0] === state.preset;
  };

  const view = { filter: ALL, shown: [], highlight: -1, current: -1, open: false, loading: false, error: '', anchor: null, before: null,
    built: null, elements: [], haystacks: [], search: '' };
  let root = null;
  let parts = null;

  function element(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function build() {
    root = element('div', 'preset-browser');
    root.id = 'presetBrowser';
    root.hidden = true;
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-label', 'Choose a native preset');

    const tabs = element('div', 'preset-browser-tabs');
    const local = element('button', 'preset-browser-tab selected', 'Local presets');
    local.type = 'button';
    local.setAttribute('aria-current', 'true');
    const cloud = element('button', 'preset-browser-tab', 'Cloud');
    cloud.type = 'button';
    cloud.addEventListener('click', () => {
      close(false);
      if (window.NativeCloud && typeof window.NativeCloud.open === 'function') window.NativeCloud.open();
    });
    tabs.append(local, cloud);

    const head = element('div', 'preset-browser-head');
    const search = element('input', 'preset-browser-search');
    search.type = 'search';
    search.placeholder = 'Find a preset';
    search.setAttribute('aria-label', 'Find a native preset');
    search.setAttribute('role', 'combobox');
    search.setAttribute('aria-controls', 'presetBrowserList');
    search.setAttribute('aria-expanded', 'true');
    search.setAttribute('aria-autocomplete', 'list');
    search.autocomplete = 'off';
    const closer = element('button', 'preset-browser-close', '×');
    closer.type = 'button';
    closer.setAttribute('aria-label', 'Close preset browser');
    closer.addEventListener('click', () => close(true));
    head.append(search, closer);

    const filters = element('details', 'preset-browser-filters');
    const summary = element('summary', '', 'All categories');
    summary.setAttribute('aria-label', 'Filter preset category');
    const filterList = element('div', 'preset-browser-filter-list');
    filters.append(summary, filterList);

    const list = element('div', 'preset-browser-list');
    list.id = 'presetBrowserList';
    const spacer = element('div', 'preset-browser-spacer');
    spacer.setAttribute('aria-hidden', 'true');
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Native presets');
    const empty = element('p', 'preset-browser-empty');
    empty.hidden = true;

    const foot = element('div', 'preset-browser-foot');
    const count = element('span', 'preset-browser-count');
    foot.append(count, element('span', 'preset-browser-note', 'Native presets'));

    root.append(tabs, head, filters, list, empty, foot);
    document.body.append(root);
    parts = { search, summary, filters, filterList, list, spacer, empty, count };
    list.addEventListener('scroll', drawWindow);

    search.addEventListener('input', () => { view.search = search.value; drawRows(); });
    list.addEventListener('pointermove', (event) => {
      const row = event.target instanceof Element ? event.target.closest('.preset-browser-row') : null;
      const position = row ? view.shown.indexOf(Number(row.dataset.index)) : -1;
      if (position >= 0 && position !== view.highlight) setHighlight(position, false);
    });
    list.addEventListener('click', (event) => {
      const row = event.target instanceof Element ? event.target.closest('.preset-browser-row') : null;
      if (row) choose(presetRowsCache()[Number(row.dataset.index)]);
    });
    root.addEventListener('keydown', onKey);
    root.addEventListener('focusout', (event) => {
      const next = event.relatedTarget;
      if (view.open && next instanceof Node && !root.contains(next) && next !== view.anchor) close(false);
    });
    document.addEventListener('pointerdown', (event) => {
      if (!view.open || !(event.target instanceof Node)) return;
      if (root.contains(event.target) || (view.anchor && view.anchor.contains(event.target))) return;
      close(false);
    }, true);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    if (window.visualViewport) {
      window.visualViewport.addEventListener('resize', place);
      window.visualViewport.addEventListener('scroll', place);
    }
  }

  // Only the rows in view are in the document, each made once per list and
  // placed by its position, so a keystroke costs the filter and a screenful
  // of rows however large the library is.
  const ROW_HEIGHT = 46;
  const SPARE_ROWS = 4;
  const presetRowsCache = () => view.built || [];

  function rowElement(index) {
    if (view.elements[index]) return view.elements[index];
    const row = view.built[index];
    const button = element('button', 'preset-browser-row');
    button.type = 'button';
    button.id = `presetBrowserRow${index}`;
    button.dataset.index = String(index);
    button.setAttribute('role', 'option');
    button.tabIndex = -1;
    const name = element('span', 'preset-browser-name', titleCase(row[0]));
    const category = element('span', 'preset-browser-category', String(row[1] ?? ''));
    const description = element('span', 'preset-browser-description', String(row[2] ?? ''));
    const check = element('span', 'preset-browser-check');
    check.setAttribute('aria-hidden', 'true');
    button.append(name, category, description, check);
    view.elements[index] = button;
    return button;
  }

  function rebuildRows() {
    const rows = presetRows();
    view.built = rows;
    view.elements = [];
    view.haystacks = rows.map((row) => [row[0], row[1], row[2], ...rowCategories(row)].map((t) => String(t ?? '')).join(' ').toLowerCase());
  }

  function drawWindow() {
    const list = parts.list;
    const height = list.clientHeight || ROW_HEIGHT * 12;
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - SPARE_ROWS);
    const last = Math.min(view.shown.length, Math.ceil((list.scrollTop + height) / ROW_HEIGHT) + SPARE_ROWS);
    const drawn = [];
    for (let position = first; position < last; ++position) {
      const index = view.shown[position];
      const item = rowElement(index);
      item.style.top = `${position * ROW_HEIGHT}px`;
      const selected = String(view.current === index);
      if (item.getAttribute('aria-selected') !== selected) {
        item.setAttribute('aria-selected', selected);
        item.lastChild.textContent = selected === 'true' ? '✓' : '';
      }
      item.classList.toggle('highlighted', position === view.highlight);
      drawn.push(item);
    }
    parts.spacer.style.height = `${view.shown.length * ROW_HEIGHT}px`;
    // Rows that stay in view stay in place, so a press on one is not lost.
    const children = parts.list.children;
    const same = children.length === drawn.length + 1 && drawn.every((item, i) => children[i + 1] === item);
    if (!same) parts.list.replaceChildren(parts.spacer, ...drawn);
  }

  function passes(row, index, query) {
    if (view.filter === FAVOURITES) { if (!row[5]) return false; }
    else if (view.filter !== ALL && !rowCategories(row).includes(view.filter)) return false;
    return !query || view.haystacks[index].includes(query);
  }

  function drawFilters() {
    const names = filterNames(presetRows());
    if (!names.includes(view.filter)) view.filter = ALL;
    parts.summary.textContent = view.filter === ALL ? 'All categories' : view.filter;
    parts.filterList.replaceChildren(...names.map((name) => {
      const button = element('button', 'preset-browser-filter', name);
      button.type = 'button';
      button.setAttribute('aria-pressed', name === view.filter ? 'true' : 'false');
      button.addEventListener('click', () => {
        view.filter = name;
        parts.filters.open = false;
        drawFilters();
        drawRows();
      });
      return button;
    }));
  }

  function drawRows() {
    if (view.built !== presetRows()) rebuildRows();
    const rows = view.built;
    const query = view.search.trim().toLowerCase();
    view.shown = [];
    view.current = -1;
    let current = -1;
    for (let i = 0; i < rows.length; ++i) {
      if (!passes(rows[i], i, query)) continue;
      if (current < 0 && isCurrent(rows[i])) { current = view.shown.length; view.current = i; }
      view.shown.push(i);
    }
    const empty = view.shown.length === 0;
    parts.empty.hidden = !empty;
    if (empty) parts.empty.textContent = view.loading ? 'Loading native presets…' : (view.error || 'No matching presets. Try another name or category.');
    parts.count.textContent = `${view.shown.length} ${view.shown.length === 1 ? 'preset' : 'presets'}`;
    parts.list.scrollTop = 0;
    view.highlight = -1;
    setHighlight(current, true);
  }

  function setHighlight(position, scroll = true) {
    view.highlight = position >= 0 && position < view.shown.length ? position : -1;
    const list = parts.list;
    if (scroll && view.highlight >= 0) {
      const top = view.highlight * ROW_HEIGHT;
      if (top < list.scrollTop) list.scrollTop = top;
      else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
    }
    drawWindow();
    const item = view.highlight >= 0 ? view.elements[view.shown[view.highlight]] : null;
    if (item) parts.search.setAttribute('aria-activedescendant', item.id);
    else parts.search.removeAttribute('aria-activedescendant');
  }

  function choose(row) {
    if (!row) return;
    close(true);
    if (row[3] && typeof window.selectPreset === 'function') window.selectPreset(row[3]);
    else if (window.NativePresetLoading && typeof window.NativePresetLoading.loadPreset === 'function') window.NativePresetLoading.loadPreset(row[0]);
  }

  function onKey(event) {
    // Keys inside the browser never reach the instrument's shortcuts.
    event.stopPropagation();
    const inSearch = event.target === parts.search;
    const count = view.shown.length;
    if (event.key === 'Escape') { event.preventDefault(); close(true); return; }
    if (inSearch && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      if (count === 0) return;
      const down = event.key === 'ArrowDown';
      const from = view.highlight;
      setHighlight(from < 0 ? (down ? 0 : count - 1) : (from + (down ? 1 : -1) + count) % count);
      return;
    }
    if (inSearch && event.key === 'Enter') {
      event.preventDefault();
      if (count > 0) choose(view.built[view.shown[view.highlight >= 0 ? view.highlight : 0]]);
      return;
    }
    if (!inSearch && (event.key === 'Home' || event.key === 'End') && count > 0) {
      event.preventDefault();
      setHighlight(event.key === 'Home' ? 0 : count - 1);
    }
  }

  function place() {
    if (!view.open || !view.anchor) return;
    const viewport = window.visualViewport;
    const width = viewport ? viewport.width : window.innerWidth;
    const height = viewport ? viewport.height : window.innerHeight;
    const anchor = view.anchor.getBoundingClientRect();
    const stage = document.querySelector('.stage');
    const inStage = !!(stage && stage.contains(view.anchor));
    const stageBox = inStage ? stage.getBoundingClientRect() : null;
    const boxWidth = Math.min(570, inStage ? stageBox.width * 0.92 : 570, width - 24);
    const room = inStage ? stageBox.bottom - 90 - anchor.bottom : height - 24;
    const maxHeight = Math.max(180, Math.min(height - 24, room));
    root.style.width = `${boxWidth}px`;
    root.style.maxHeight = `${maxHeight}px`;
    const boxHeight = Math.min(root.offsetHeight || maxHeight, maxHeight);
    let top = anchor.bottom + GAP;
    const above = anchor.top - GAP - boxHeight;
    if (top + boxHeight > height - MARGIN && above >= MARGIN) top = above;
    top = Math.max(MARGIN, Math.min(top, height - MARGIN - boxHeight));
    let left = anchor.left + anchor.width / 2 - boxWidth / 2;
    left = Math.max(MARGIN, Math.min(left, width - MARGIN - boxWidth));
    root.style.left = `${left}px`;
    root.style.top = `${top}px`;
    const originX = anchor.left + anchor.width / 2 - left;
    root.style.transformOrigin = `${originX}px ${top >= anchor.bottom ? 0 : boxHeight}px`;
  }

  function open(anchor) {
    if (!root) build();
    const target = anchor instanceof Element ? anchor : byId('presetButton');
    if (view.open) {
      view.anchor = target;
      place();
      parts.search.focus();
      return;
    }
    view.open = true;
    view.before = document.activeElement;
    view.anchor = target;
    view.filter = ALL;
    view.search = '';
    parts.search.value = '';
    parts.filters.open = false;
    if (target) {
      target.setAttribute('aria-expanded', 'true');
      target.setAttribute('aria-controls', 'presetBrowser');
      target.setAttribute('aria-haspopup', 'dialog');
    }
    root.hidden = false;
    drawFilters();
    drawRows();
    place();
    parts.search.focus();
  }

  function close(restoreFocus = true) {
    if (!root || !view.open) return;
    view.open = false;
    root.hidden = true;
    const anchor = view.anchor;
    if (anchor) anchor.setAttribute('aria-expanded', 'false');
    if (!restoreFocus) return;
    const before = view.before;
    const back = before instanceof HTMLElement && before.isConnected && before !== document.body ? before : anchor;
    if (back) back.focus({ preventScroll: true });
  }

  function toggle(anchor) {
    if (view.open) close(true);
    else open(anchor);
  }

  function setLoading(loading, error) {
    view.loading = !!loading;
    view.error = error ? String(error) : '';
    refresh();
  }

  function refresh() {
    if (!view.open) return;
    drawFilters();
    drawRows();
    place();
  }

  window.PortalPresetBrowser = Object.freeze({ open, close, toggle, setLoading, refresh });
})();
