// The cloud preset browser (NativeCloud): a panel over the instrument for
// the shared catalogue — browse and search, audition natively, download or
// load, share the current sound as a prepared frozen copy, report or
// unshare, and the artist profile. Audio, credentials and files stay in the
// native cloud client; the page sends only the "cloud." workflow commands,
// one at a time, and shows their results.
'use strict';

(function () {
  const SEARCH_DELAY_MS = 250;
  const MOST_TAGS = 12;
  const LONGEST_TAG = 32;
  const WAVE_WIDTH = 200;
  const WAVE_HEIGHT = 44;
  const SVG = 'http://www.w3.org/2000/svg';
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const REASONS = [['copyright', 'Audio or content rights'], ['offensive', 'Offensive content'], ['spam', 'Spam or misleading content'],
    ['broken', 'Preset does not work']];
  const CONTENTS_BEFORE_DRAFT = 'Only enabled layer sources are included, without A–D snapshots or personal MIDI mappings. Original filenames and local paths are removed. Imported recordings are shared in full, including audio outside the trim selection.';

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byId = (id) => document.getElementById(id);
  const flows = () => (isObject(window.NativeWorkflows) ? window.NativeWorkflows : null);
  const newestJob = () => (flows() ? Number(flows().lastNativeJobId) || 0 : 0);
  const sendNow = (name, payload) => !!(flows() && flows().command(name, payload));
  const pageState = () => window.PortalNative.state;
  const kindWord = (kind) => (kind === 'shepard' ? 'Vedazar' : 'Zunor');
  const workspaceWord = () => (pageState().workspace === 'Ridezir Ade' ? 'Vedazar' : 'Zunor');
  const finite = (v, fallback = 0) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

  const cloud = {
    open: false, view: 'browse', op: null, waitingList: null, searchTimer: null, profile: null, items: [], nextOffset: null,
    previewing: '', preparing: '', playbackSeen: false, progress: 0, reporting: null, armed: '', draft: null, focusBack: null
  };
  let ui = null;

  function node(tag, className, content) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (content !== undefined) element.textContent = content;
    return element;
  }

  function button(content, handler, className) {
    const element = node('button', className, content);
    element.type = 'button';
    if (handler) element.addEventListener('click', handler);
    return element;
  }

  function labelled(labelText, input, className = 'cloud-field') {
    const label = node('label', className);
    label.append(node('span', '', labelText), input);
    return label;
  }

  function input(type, maxLength, placeholder) {
    const element = document.createElement('input');
    element.type = type;
    if (maxLength) element.maxLength = maxLength;
    if (placeholder) element.placeholder = placeholder;
    return element;
  }

  function checkbox(labelText) {
    const box = input('checkbox');
    const label = node('label', 'cloud-check');
    label.append(box, document.createTextNode(labelText));
    return { box, label };
  }

  // ---- the panel ----------------------------------------------------------------

  function build() {
    const root = node('div', 'cloud-presets');
    root.id = 'cloudPresets';
    root.hidden = true;
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-label', 'Cloud presets');

    const head = node('div', 'cloud-head');
    const tabs = node('div', 'cloud-tabs');
    const local = button('Local presets', () => {
      close(false);
      if (typeof window.showPresets === 'function') window.showPresets();
    }, 'cloud-tab');
    const current = button('Cloud', null, 'cloud-tab selected');
    current.setAttribute('aria-current', 'true');
    tabs.append(local, current);
    const community = node('span', 'cloud-community', 'Zunorium community');
    const closer = button('Close', () => close(true), 'cloud-close');
    closer.setAttribute('aria-label', 'Close Cloud browser');
    head.append(tabs, community, closer);

    const title = node('div', 'cloud-title');
    const titleText = node('div');
    titleText.append(node('h2', '', 'Find your next rise.'), node('p', '', 'Hear a preset before bringing it into your session.'));
    const share = button('Share current sound', openShare, 'cloud-share-open');
    title.append(titleText, share);

    const connect = node('div', 'cloud-connect');
    connect.append(node('h3', '', 'Connect to Cloud'),
      node('p', '', 'The Cloud service could not be reached. Check your connection and try again. Your local presets remain available.'),
      button('Retry connection', () => command('cloud.status', {})));

    const browse = node('div', 'cloud-browse');
    const controls = node('div', 'cloud-controls');
    const search = input('search', 100, 'Search sounds, tags or artists');
    search.setAttribute('aria-label', 'Search sounds, tags or artists');
    search.addEventListener('input', () => {
      clearTimeout(cloud.searchTimer);
      cloud.searchTimer = setTimeout(() => { cloud.searchTimer = null; requestList(0); }, SEARCH_DELAY_MS);
    });
    const kind = document.createElement('select');
    kind.setAttribute('aria-label', 'Preset kind');
    for (const [value, text] of [['all', 'Zunor + Vedazar'], ['zunor', 'Zunor'], ['shepard', 'Vedazar']]) {
      const option = node('option', '', text);
      option.value = value;
      kind.append(option);
    }
    kind.addEventListener('change', () => requestList(0));
    const mine = checkbox('My shares');
    mine.box.addEventListener('change', () => requestList(0));
    const refresh = button('Refresh', () => command('cloud.status', {}));
    controls.append(search, kind, mine.label, refresh);
    const terms = node('p', 'cloud-terms');
    const list = node('div', 'cloud-list');
    list.setAttribute('role', 'list');
    const more = button('Load more', () => { if (cloud.nextOffset !== null) requestList(cloud.nextOffset); }, 'cloud-more');
    browse.append(controls, terms, list, more);

    const shareView = buildShare();
    const reportView = buildReport();
    const profile = buildProfile();

    const foot = node('div', 'cloud-foot');
    const status = node('p', 'cloud-status', 'Connecting to Cloud…');
    status.setAttribute('role', 'status');
    const count = node('span', 'cloud-count');
    foot.append(status, count);

    root.append(head, title, connect, browse, shareView.root, reportView.root, profile.root, foot);
    root.addEventListener('keydown', (event) => {
      // Keys inside the panel never reach the instrument's shortcuts.
      event.stopPropagation();
      if (event.key === 'Escape') { event.preventDefault(); close(true); }
    });
    document.body.append(root);
    ui = { root, community, title, share, connect, browse, search, kind, mine: mine.box, terms, list, more, status, count,
      shareView, reportView, profile };
  }

  function buildShare() {
    const root = node('div', 'cloud-share');
    const back = button('Back to browse', showBrowse);
    const name = input('text', 100);
    const tags = input('text', 400, 'cinematic, dark, metallic');
    const artist = input('text', 80);
    const show = checkbox('Show my artist name on this preset');
    const prepare = button('Prepare audio preview', () => {
      setStatus(`Preparing the current ${workspaceWord()} sound…`);
      command('cloud.prepare', { workspace: pageState().workspace === 'Ridezir Ade' ? 1 : 0 });
    });
    const play = button('Play prepared preview', toggleDraftPreview);
    const summary = node('p', 'cloud-draft-summary');
    const contents = node('p', 'cloud-contents');
    const terms = node('p', 'cloud-terms');
    const rights = checkbox('I have the rights to share this preset and its recordings, and agree to the community sharing terms above.');
    const publish = button('Share to Cloud', publishDraft, 'cloud-publish');
    for (const element of [name, rights.box]) element.addEventListener('input', drawShare);
    root.append(back, node('h3', '', 'Share a sound'),
      node('p', '', 'Prepare a frozen copy of the current workspace. Listen to it, add a name and tags, then choose Share.'),
      labelled('Preset name', name), labelled('Tags', tags), node('p', 'cloud-help', 'Separate tags with commas. Up to 12.'),
      labelled('Artist name', artist), show.label,
      node('p', 'cloud-help', 'Your artist name and this preference are remembered for future shares.'),
      node('div', 'cloud-actions'), summary, contents, terms, rights.label,
      node('p', 'cloud-help', 'Sharing uploads the prepared copy. Saving a local preset stays private.'), publish);
    root.querySelector('.cloud-actions').append(prepare, play);
    return { root, name, tags, artist, show: show.box, prepare, play, summary, contents, terms, rights: rights.box, publish };
  }

  function buildReport() {
    const root = node('div', 'cloud-report');
    const heading = node('h3');
    const reason = document.createElement('select');
    for (const [value, text] of REASONS) { const option = node('option', '', text); option.value = value; reason.append(option); }
    const sendReport = button('Send report', () => {
      if (!cloud.reporting || reason.selectedIndex < 0) return;
      command('cloud.report', { id: cloud.reporting.id, reason: reason.value });
    });
    reason.addEventListener('change', () => { sendReport.disabled = reason.selectedIndex < 0 || !!cloud.op; });
    root.append(button('Back to browse', showBrowse), heading,
      node('p', '', 'Reports go to the Zunorium moderation queue. Your identity is not shown to the preset creator.'),
      labelled('Reason', reason), sendReport);
    return { root, heading, reason, send: sendReport };
  }

  function buildProfile() {
    const root = node('details', 'cloud-profile');
    const summary = node('summary', '', 'Artist profile');
    const shownName = node('span', 'cloud-profile-name');
    summary.append(' ', shownName);
    const artist = input('text', 80);
    const show = checkbox('Show my name by default');
    const save = button('Save preference', () => command('cloud.profile', { artistName: artist.value.trim(), showArtist: show.box.checked }));
    const registered = node('p', 'cloud-help');
    root.append(summary, labelled('Artist name', artist), show.label, save, registered);
    return { root, shownName, artist, show: show.box, save, registered };
  }

  // ---- commands, one at a time ------------------------------------------------------

  function listPayload(offset) {
    return { query: ui.search.value.trim(), kind: ui.kind.value, mine: ui.mine.checked, offset };
  }

  function requestList(offset) { command('cloud.list', listPayload(offset)); }

  // One cloud operation at a time; stopping a preview always goes.
  function command(name, payload) {
    if (name === 'stop' || name === 'task.cancel') return sendNow(name, payload);
    if (cloud.op) {
      if (name === 'cloud.list') cloud.waitingList = payload;
      return false;
    }
    const afterJob = newestJob();
    if (!sendNow(name, payload)) {
      setStatus('Cloud commands are unavailable in this build.');
      return false;
    }
    cloud.op = { command: name, payload, afterJob, jobId: 0 };
    if (name === 'cloud.preview') cloud.preparing = payload.id;
    draw();
    return true;
  }

  function sendWaitingList() {
    if (cloud.op || !cloud.waitingList) return;
    const payload = cloud.waitingList;
    cloud.waitingList = null;
    command('cloud.list', payload);
  }

  function endOperation() {
    const op = cloud.op;
    cloud.op = null;
    if (op && op.command === 'cloud.preview') cloud.preparing = '';
    return op;
  }

  function failed(message, fallback) {
    const op = endOperation();
    if (op && op.command === 'cloud.status') { cloud.profile = null; cloud.items = []; cloud.nextOffset = null; }
    setStatus(message || fallback);
    draw();
    sendWaitingList();
  }

  function result(reply) {
    const op = cloud.op;
    if (!op || !isObject(reply) || reply.command !== op.command) return;
    const id = Number(reply.jobId) || 0;
    if (reply.pending) { if (!op.jobId && id > op.afterJob) op.jobId = id; return; }
    if (reply.ok === false) failed(reply.message, 'Cloud action failed. Your local preset is unchanged.');
  }

  function workflow(job) {
    const op = cloud.op;
    if (!op || !isObject(job) || job.command !== op.command) return;
    const id = Number(job.jobId) || 0;
    if (op.jobId ? id !== op.jobId : id <= op.afterJob) return;
    op.jobId = id;
    if (job.status === 'running' && op.command === 'cloud.prepare')
      setStatus(`Preparing native preview · ${Math.round(Math.min(1, Math.max(0, finite(job.progress))) * 100)}%`);
    if (!FINAL.has(job.status)) return;
    const answer = isObject(job.result) ? job.result : {};
    if (job.status === 'completed' && answer.ok !== false) finish(op, isObject(answer.data) && isObject(answer.data.cloud) ? answer.data.cloud : {});
    else failed(answer.message, 'Cloud action stopped. Your local sound is unchanged.');
  }

  function finish(op, data) {
    endOperation();
    let listAfter = false;
    if (isObject(data.profile)) {
      cloud.profile = data.profile;
      fillProfile();
      setStatus(op.command === 'cloud.profile' ? 'Artist preference saved.' : 'Connected with your Zunorium account.');
      listAfter = op.command === 'cloud.status';
    }
    if (isObject(data.catalog)) {
      const items = Array.isArray(data.catalog.items) ? data.catalog.items.filter(isObject) : [];
      cloud.items = finite(op.payload.offset) > 0 ? [...cloud.items, ...items] : items;
      cloud.nextOffset = Number.isInteger(data.catalog.nextOffset) ? data.catalog.nextOffset : null;
      setStatus('Download saves to Local presets. Load opens the preset in your session.');
    }
    if (data.playingId !== undefined && data.playingId !== null && data.playingId !== '') {
      cloud.previewing = String(data.playingId);
      cloud.playbackSeen = false;
      cloud.progress = 0;
      setStatus('Playing native audio preview. Your patch is unchanged.');
    }
    if (isObject(data.draft)) showDraft(data.draft);
    if (data.downloaded) downloaded(data);
    if (data.reported) { showBrowse(); setStatus('Report received. You can contact support if you need to add details.'); }
    if (data.removed) {
      cloud.items = cloud.items.filter((item) => String(item.id) !== String(data.id));
      setStatus('Unshared. Existing downloaded copies remain local to their owners.');
    }
    if (isObject(data.item) && op.command === 'cloud.publish') { published(op); listAfter = true; }
    draw();
    if (listAfter) requestList(0);
    sendWaitingList();
  }

  function downloaded(data) {
    const item = cloud.items.find((entry) => String(entry.id) === String(data.id));
    if (item) item.savedLocally = true;
    const name = String(data.name ?? (item ? item.name : ''));
    if (data.loaded) {
      setStatus(`Loaded ${name}.`);
      close(true);
      window.showNotice(`Loaded Cloud preset: ${name}`);
    } else {
      setStatus(`Saved ${name} in Local presets · Cloud. Your current sound is unchanged.`);
    }
  }

  // ---- previews ---------------------------------------------------------------------

  function stopPreview() {
    const preparing = cloud.op && (cloud.op.command === 'cloud.preview' || cloud.op.command === 'cloud.previewDraft');
    if (cloud.previewing || preparing) command('stop', {});
    if (preparing && cloud.op.jobId) command('task.cancel', { jobId: cloud.op.jobId });
    cloud.previewing = '';
    cloud.preparing = '';
    cloud.playbackSeen = false;
    cloud.progress = 0;
  }

  function playItem(item) {
    const id = String(item.id);
    if (cloud.previewing === id || cloud.preparing === id) {
      stopPreview();
      setStatus('Preview stopped.');
      draw();
      return;
    }
    if (cloud.op) return;
    stopPreview();
    setStatus('Downloading preview…');
    command('cloud.preview', { id });
  }

  function toggleDraftPreview() {
    if (!cloud.draft) return;
    if (cloud.previewing === String(cloud.draft.id)) { stopPreview(); setStatus('Preview stopped.'); draw(); return; }
    if (cloud.op) return;
    stopPreview();
    command('cloud.previewDraft', { draftId: cloud.draft.id });
  }

  function telemetry() {
    if (!cloud.previewing) return;
    const t = window.NativeTelemetry || {};
    if (t.sourcePreview) {
      cloud.playbackSeen = true;
      cloud.progress = Math.min(1, Math.max(0, finite(t.sourcePlayhead)));
      const tint = ui && ui.list.querySelector(`[data-id="${CSS.escape(cloud.previewing)}"] .cloud-wave-progress`);
      if (tint) tint.setAttribute('width', String(cloud.progress * WAVE_WIDTH));
    } else if (cloud.playbackSeen && !cloud.op) {
      cloud.previewing = '';
      cloud.playbackSeen = false;
      cloud.progress = 0;
      setStatus('Preview finished. Your patch is unchanged.');
      draw();
    }
  }

  // ---- sharing and reporting ------------------------------------------------------------

  function openShare() {
    if (!cloud.profile || cloud.op) return;
    stopPreview();
    const s = ui.shareView;
    const loading = window.NativePresetLoading;
    const name = loading && typeof loading.currentName === 'function' ? loading.currentName() : String(pageState().preset ?? '').trim();
    s.name.value = name || `My ${workspaceWord()}`;
    s.tags.value = '';
    s.artist.value = String(cloud.profile.artistName ?? '');
    s.show.checked = !!cloud.profile.showArtist;
    s.rights.checked = false;
    s.contents.textContent = CONTENTS_BEFORE_DRAFT;
    s.summary.textContent = 'No snapshot prepared yet.';
    cloud.draft = null;
    cloud.view = 'share';
    setStatus('Prepare a preview to review exactly what will be shared.');
    draw();
    s.name.focus();
  }

  function showDraft(draft) {
    cloud.draft = draft;
    const s = ui.shareView;
    const recordings = Math.max(0, Math.trunc(finite(draft.sourceCount)));
    const references = Math.max(0, Math.trunc(finite(draft.protectedReferences)));
    s.summary.textContent = `${kindWord(draft.kind)} · ${finite(draft.duration).toFixed(1)} s preview · ${(finite(draft.presetBytes) / 1048576).toFixed(2)} MB preset`;
    s.contents.textContent = `This frozen copy includes ${plural(recordings, 'embedded recording')} and ${plural(references, 'installed factory reference')}. `
      + (draft.previewTruncated ? 'The audio preview covers the first 12 seconds. ' : '')
      + (recordings > 0 ? 'Full imported recordings are included, even audio outside the trim selection. ' : '')
      + 'Only enabled layer sources are included. Original filenames, local paths, A–D snapshots and personal MIDI mappings are not shared.';
    setStatus('Preview ready. Later patch edits are not included in this snapshot.');
  }

  const splitTags = (value) => String(value).split(',').map((t) => t.trim()).filter((t) => t !== '');

  function publishDraft() {
    const s = ui.shareView;
    if (s.publish.disabled) return;
    const tags = splitTags(s.tags.value);
    if (tags.length > MOST_TAGS || tags.some((t) => t.length > LONGEST_TAG)) {
      setStatus('Use up to 12 tags, each no longer than 32 characters.');
      return;
    }
    stopPreview();
    setStatus('Sharing your prepared sound…');
    command('cloud.publish', { draftId: cloud.draft.id, name: s.name.value.trim(), tags, artistName: s.artist.value.trim(),
      showArtist: s.show.checked, rightsConfirmed: true, termsVersion: cloud.profile.termsVersion });
  }

  function published(op) {
    const name = String(op.payload.name);
    cloud.profile = { ...cloud.profile, artistName: op.payload.artistName || String(cloud.profile.registeredName ?? ''), showArtist: op.payload.showArtist };
    fillProfile();
    cloud.draft = null;
    cloud.view = 'browse';
    ui.search.value = '';
    ui.kind.value = 'all';
    setStatus(`Shared ${name}.`);
  }

  function openReport(item) {
    if (cloud.op) return;
    cloud.reporting = item;
    cloud.view = 'report';
    ui.reportView.heading.textContent = `Report ${String(item.name ?? '')}`;
    ui.reportView.reason.selectedIndex = -1;
    setStatus('Choose a reason before sending your report.');
    draw();
    ui.reportView.reason.focus();
  }

  function showBrowse() {
    stopPreview();
    cloud.view = 'browse';
    cloud.reporting = null;
    draw();
  }

  function fillProfile() {
    const p = ui.profile;
    const profile = cloud.profile || {};
    p.artist.value = String(profile.artistName ?? '');
    p.show.checked = !!profile.showArtist;
    p.shownName.textContent = String(profile.artistName || profile.registeredName || '');
    p.registered.textContent = `Registered as ${String(profile.registeredName ?? '')}. Leave artist name blank to use your registered name.`;
  }

  // ---- drawing ----------------------------------------------------------------------------

  function setStatus(line) { if (ui) ui.status.textContent = line; }

  function waveform(item) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', `0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}`);
    svg.setAttribute('class', 'cloud-wave');
    svg.setAttribute('preserveAspectRatio', 'none');
    const title = document.createElementNS(SVG, 'title');
    title.textContent = 'Preview waveform · display scaled to peak';
    svg.append(title);
    const peaks = (Array.isArray(item.waveform) ? item.waveform : []).map((v) => Math.min(1, Math.max(0, finite(v))));
    const loudest = Math.max(0, ...peaks);
    const progress = document.createElementNS(SVG, 'rect');
    progress.setAttribute('class', 'cloud-wave-progress');
    progress.setAttribute('height', String(WAVE_HEIGHT));
    progress.setAttribute('width', String(cloud.previewing === String(item.id) ? cloud.progress * WAVE_WIDTH : 0));
    svg.append(progress);
    const step = peaks.length ? WAVE_WIDTH / peaks.length : 0;
    peaks.forEach((peak, i) => {
      // Scaled to the item's own peak for legibility only.
      const height = loudest > 0 ? Math.max(1, (peak / loudest) * (WAVE_HEIGHT - 4)) : 1;
      const bar = document.createElementNS(SVG, 'rect');
      bar.setAttribute('x', (i * step).toFixed(2));
      bar.setAttribute('y', ((WAVE_HEIGHT - height) / 2).toFixed(2));
      bar.setAttribute('width', Math.max(0.5, step * 0.7).toFixed(2));
      bar.setAttribute('height', height.toFixed(2));
      svg.append(bar);
    });
    return svg;
  }

  function itemRow(item) {
    const id = String(item.id);
    const name = String(item.name ?? '');
    const row = node('div', 'cloud-row');
    row.setAttribute('role', 'listitem');
    row.dataset.id = id;
    const playing = cloud.previewing === id;
    const preparing = cloud.preparing === id;
    const play = button(playing ? 'Stop' : (preparing ? 'Cancel' : 'Play'), () => playItem(item), 'cloud-play');
    play.dataset.action = 'play';
    play.setAttribute('aria-label', `${playing || preparing ? 'Stop' : 'Preview'} ${name}`);
    play.disabled = !!cloud.op && !playing && !preparing;
    const text = node('div', 'cloud-row-text');
    const artist = item.artistName ? String(item.artistName) : 'Artist name hidden';
    text.append(node('span', 'cloud-row-name', name),
      node('span', 'cloud-row-line', `${kindWord(item.kind)} · ${finite(item.duration).toFixed(1)} s preview · ${artist}`),
      node('span', 'cloud-row-tags', (Array.isArray(item.tags) ? item.tags : []).map(String).join(', ')));
    const actions = node('div', 'cloud-row-actions');
    const download = button(item.savedLocally ? 'Saved' : 'Download', () => {
      if (cloud.op) return;
      setStatus(`Downloading ${name} to your local preset library…`);
      command('cloud.download', { id });
    });
    download.dataset.action = 'download';
    download.title = item.savedLocally ? 'Saved in Local presets · Cloud category' : 'Save this preset in Local presets without changing your sound';
    download.disabled = !!item.savedLocally || !!cloud.op;
    const load = button('Load', () => {
      if (cloud.op) return;
      setStatus(`Downloading and loading ${name} into ${kindWord(item.kind)}…`);
      command('cloud.load', { id });
    });
    load.dataset.action = 'load';
    load.disabled = !!cloud.op;
    let last;
    if (item.isMine) {
      last = button(cloud.armed === id ? 'Confirm unshare' : 'Unshare', () => {
        if (cloud.op) return;
        if (cloud.armed !== id) { cloud.armed = id; draw(); return; }
        cloud.armed = '';
        setStatus('Removing this preset from the shared catalogue…');
        command('cloud.remove', { id });
      });
      last.dataset.action = 'unshare';
    } else {
      last = button('Report', () => openReport(item));
      last.dataset.action = 'report';
    }
    last.disabled = !!cloud.op;
    actions.append(download, load, last);
    row.append(play, text, waveform(item), actions);
    return row;
  }

  function drawList() {
    const focused = document.activeElement instanceof HTMLElement && ui.list.contains(document.activeElement)
      ? [document.activeElement.closest('.cloud-row')?.dataset.id, document.activeElement.dataset.action] : null;
    if (cloud.items.length === 0) {
      const empty = node('div', 'cloud-empty');
      empty.append(node('p', '', 'No matching sounds yet.'),
        node('p', '', 'Try another search, or share a Zunor or Vedazar sound to share with the community.'));
      ui.list.replaceChildren(empty);
    } else {
      ui.list.replaceChildren(...cloud.items.map(itemRow));
    }
    if (focused) {
      const row = [...ui.list.children].find((r) => r.dataset.id === focused[0]);
      const again = row && row.querySelector(`[data-action="${focused[1]}"]`);
      if (again && !again.disabled) again.focus();
    }
  }

  function drawShare() {
    const s = ui.shareView;
    const profile = cloud.profile || {};
    s.terms.textContent = profile.sharingTerms ? String(profile.sharingTerms)
      : 'Community sharing terms are unavailable. Retry connection before publishing.';
    const previewingDraft = !!cloud.draft && cloud.previewing === String(cloud.draft.id);
    s.play.textContent = previewingDraft ? 'Stop preview' : 'Play prepared preview';
    s.play.disabled = !cloud.draft || (!!cloud.op && !previewingDraft);
    s.prepare.disabled = !!cloud.op || !cloud.profile;
    s.publish.disabled = !(cloud.profile && profile.termsVersion && cloud.draft && s.rights.checked && s.name.value.trim() && !cloud.op);
  }

  function draw() {
    if (!ui) return;
    const connected = !!cloud.profile;
    ui.community.textContent = connected ? 'Community · Zunorium accounts' : 'Zunorium community';
    ui.connect.hidden = connected || !!cloud.op;
    ui.title.hidden = cloud.view !== 'browse';
    ui.browse.hidden = cloud.view !== 'browse';
    ui.shareView.root.hidden = cloud.view !== 'share';
    ui.reportView.root.hidden = cloud.view !== 'report';
    ui.share.disabled = !connected || !!cloud.op;
    ui.terms.textContent = connected && cloud.profile.usageTerms ? String(cloud.profile.usageTerms) : '';
    ui.more.hidden = cloud.nextOffset === null;
    ui.more.disabled = !!cloud.op;
    ui.count.textContent = cloud.view === 'browse' ? `${cloud.items.length} shown` : '';
    const p = ui.profile;
    for (const element of [p.artist, p.show, p.save]) element.disabled = !connected;
    p.save.disabled = !connected || !!cloud.op;
    ui.reportView.send.disabled = !!cloud.op || ui.reportView.reason.selectedIndex < 0;
    drawList();
    drawShare();
  }

  // ---- opening and closing -----------------------------------------------------------------

  function open() {
    if (!ui) build();
    if (window.PortalPresetBrowser && typeof window.PortalPresetBrowser.close === 'function') window.PortalPresetBrowser.close(false);
    cloud.focusBack = byId('presetButton');
    cloud.open = true;
    cloud.view = 'browse';
    ui.root.hidden = false;
    draw();
    command('cloud.status', {});
    ui.search.focus();
  }

  function close(restoreFocus = true) {
    if (!ui || !cloud.open) return;
    stopPreview();
    cloud.open = false;
    ui.root.hidden = true;
    clearTimeout(cloud.searchTimer);
    cloud.searchTimer = null;
    const back = cloud.focusBack;
    if (restoreFocus && back && back.isConnected) back.focus({ preventScroll: true });
  }

  window.NativeCloud = {
    open, close, result, workflow, telemetry,
    // The workflow bridge hands over every answer and status by these names.
    receiveResult: result, receiveWorkflow: workflow
  };
})();
