// Page-side audio drop (NativeDrop): where a dropped file lands (a layer to
// replace, or a new layer), the drag feedback, and the chunked Base64
// transfer of a file dropped into the page. All audio work is native.
'use strict';

(function () {
  const CALL_MS = 20000;
  const CHUNK_BYTES = 262144;
  const PIECE_BYTES = 8192;
  const SMALLEST = 16;
  const LARGEST = 134217728; // 128 MiB, inclusive
  const MAX_LAYERS = 8;
  const AUDIO_NAME = /\.(wav|aif|aiff|flac)$/i;
  const FULL_RACK = 'All eight layers are in use — drop onto a layer to replace it';
  const TIMED_OUT = 'The audio-drop connection timed out. Your current sound is unchanged.';

  const transfer = { busy: false, token: '', calls: new Map(), serial: 0, depth: 0, error: '' };
  let feedback = null; // { box, card }

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const state = () => (window.PortalNative ? window.PortalNative.state : { layers: [], workspace: 'Zunor' });
  const workspace = () => (state().workspace === 'Ridezir Ade' ? 1 : 0);
  const carriesFiles = (event) => !!event.dataTransfer && Array.from(event.dataTransfer.types || []).includes('Files');

  // ---- targets --------------------------------------------------------------

  // A layer card names its layer by data-native-index (or data-layer); else by
  // its place among the rack's cards.
  function cardLayer(card) {
    for (const key of ['nativeIndex', 'layerIndex', 'layer']) {
      const value = Number(card.dataset[key]);
      if (card.dataset[key] !== undefined && Number.isInteger(value)) return value;
    }
    const cards = Array.from(document.querySelectorAll('.layer-card'));
    const layer = state().layers[cards.indexOf(card)];
    return layer ? layer.nativeIndex : -1;
  }

  function targetFor(element) {
    const ws = workspace();
    const card = element instanceof Element ? element.closest('.layer-card, [data-layer-card]') : null;
    const index = card ? cardLayer(card) : -1;
    const layer = state().layers.find((entry) => entry.nativeIndex === index);
    if (!card || !layer) return { workspace: ws, layer: -1, createLayer: true, label: 'Add audio as a new layer', card: null };
    return { workspace: ws, layer: index, createLayer: false, label: `Replace layer ${index + 1} · ${layer.name}`, card };
  }

  function nativeTarget(x, y, width, height) {
    const px = width > 0 ? (Number(x) * window.innerWidth) / width : Number(x);
    const py = height > 0 ? (Number(y) * window.innerHeight) / height : Number(y);
    const target = targetFor(document.elementFromPoint(px, py));
    return { workspace: target.workspace, layer: target.layer, createLayer: target.createLayer, uploading: transfer.busy };
  }

  const rackFull = () => state().layers.length >= MAX_LAYERS;

  // ---- feedback ----------------------------------------------------------------

  function showFeedback(target, text) {
    if (!feedback) {
      const box = document.createElement('div');
      box.id = 'dropStatus';
      box.className = 'drop-status';
      box.setAttribute('role', 'status');
      document.body.append(box);
      feedback = { box, card: null };
    }
    if (feedback.card !== target.card) {
      if (feedback.card) feedback.card.classList.remove('drop-target');
      if (target.card) target.card.classList.add('drop-target');
      feedback.card = target.card;
    }
    feedback.box.textContent = text;
    document.body.classList.add('dragging-audio');
  }

  function clearFeedback() {
    if (feedback) {
      if (feedback.card) feedback.card.classList.remove('drop-target');
      feedback.box.remove();
      feedback = null;
    }
    document.body.classList.remove('dragging-audio');
  }

  function describe(target) { return target.createLayer && rackFull() ? FULL_RACK : target.label; }

  function onDragEnter(event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    transfer.depth += 1;
    if (!transfer.busy) showFeedback(targetFor(event.target), describe(targetFor(event.target)));
  }

  function onDragOver(event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    const target = targetFor(event.target);
    const refused = transfer.busy || (target.createLayer && rackFull());
    event.dataTransfer.dropEffect = refused ? 'none' : 'copy';
    if (!transfer.busy) showFeedback(target, describe(target));
  }

  function onDragLeave(event) {
    if (!carriesFiles(event)) return;
    transfer.depth = Math.max(0, transfer.depth - 1);
    if (transfer.depth === 0 && !transfer.busy) clearFeedback();
  }

  // ---- calls to native -------------------------------------------------------------

  function call(command, detail) {
    return new Promise((resolve, reject) => {
      const id = `file-drop-${++transfer.serial}`;
      const timer = setTimeout(() => { transfer.calls.delete(id); reject(new Error(TIMED_OUT)); }, CALL_MS);
      transfer.calls.set(id, { resolve, reject, timer });
      if (!sendDrop(command, { ...detail, id })) {
        clearTimeout(timer);
        transfer.calls.delete(id);
        reject(new Error('Native file dropping is unavailable.'));
      }
    });
  }

  function sendDrop(command, detail) {
    if (typeof window.sendNative !== 'function') return false;
    if (command === 'drop.begin') return window.sendNative('drop.begin', detail);
    if (command === 'drop.chunk') return window.sendNative('drop.chunk', detail);
    return window.sendNative('drop.finish', detail);
  }

  // Not awaited; its answer is not this transfer's business.
  function cancelTransfer(token) {
    if (!token || typeof window.sendNative !== 'function') return;
    const id = `file-drop-${++transfer.serial}`;
    transfer.calls.set(id, { ignored: true });
    window.sendNative('drop.cancel', { token, id });
  }

  function receiveResult(payload) {
    const answer = isObject(payload) && !('ok' in payload) && isObject(payload.detail) ? payload.detail : payload;
    if (!isObject(answer) || typeof answer.id !== 'string') return;
    const entry = transfer.calls.get(answer.id);
    if (!entry) return;
    transfer.calls.delete(answer.id);
    if (entry.ignored) {
      // The shell has shown the refused cancel; the transfer's own error stays the notice.
      if (answer.ok === false && transfer.error) window.showNotice(transfer.error);
      return;
    }
    clearTimeout(entry.timer);
    if (answer.ok === false) entry.reject(new Error(answer.message || 'Audio drop failed.'));
    else entry.resolve(isObject(answer.data) ? answer.data : {});
  }

  // ---- the transfer ----------------------------------------------------------------

  function base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) text += String.fromCharCode.apply(null, bytes.subarray(at, at + PIECE_BYTES));
    return btoa(text);
  }

  function accepted(file) { return AUDIO_NAME.test(String(file.name)) && file.size >= SMALLEST && file.size <= LARGEST; }

  async function onDrop(event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.stopPropagation();
    transfer.depth = 0;
    const files = Array.from(event.dataTransfer.files || []);
    const target = targetFor(event.target);
    if (!transfer.busy) clearFeedback();
    if (files.length !== 1) { window.showNotice('Drop one audio file at a time.'); return; }
    if (transfer.busy) { window.showNotice('An audio file is already transferring.'); return; }
    if (!state().nativeFileDrop) { window.showNotice('Open the native instrument to drop audio.'); return; }
    const file = files[0];
    if (!accepted(file)) { window.showNotice('Drop one WAV, AIFF or FLAC file under 128 MB and up to 30 seconds.'); return; }
    await upload(file, target);
  }

  async function upload(file, target) {
    transfer.busy = true;
    transfer.token = '';
    transfer.error = '';
    showFeedback(target, target.label);
    try {
      const begun = await call('drop.begin', { workspace: target.workspace, layer: target.layer, createLayer: target.createLayer, name: file.name, size: file.size });
      if (typeof begun.token !== 'string' || !begun.token) throw new Error('Audio drop failed.');
      transfer.token = begun.token;
      const offered = Number(begun.chunkBytes);
      const step = Number.isInteger(offered) && offered > 0 ? Math.min(CHUNK_BYTES, offered) : CHUNK_BYTES;
      for (let offset = 0; offset < file.size; offset += step) {
        const bytes = new Uint8Array(await file.slice(offset, offset + step).arrayBuffer());
        await call('drop.chunk', { token: transfer.token, offset, bytes: base64(bytes) });
        const sent = Math.min(file.size, offset + bytes.length);
        showFeedback(target, `${target.label} · transferring ${Math.round((sent / file.size) * 100)}%`);
      }
      await call('drop.finish', { token: transfer.token });
      transfer.token = '';
      window.showNotice(`Preparing ${file.name} · ${target.label.toLowerCase()}`);
    } catch (error) {
      transfer.error = (error && error.message) || 'Audio drop failed.';
      const token = transfer.token;
      transfer.token = '';
      cancelTransfer(token);
      window.showNotice(transfer.error);
    } finally {
      transfer.busy = false;
      clearFeedback();
    }
  }

  // A page that goes away mid-transfer must not leave native waiting for it.
  function leavePage() {
    const token = transfer.token;
    transfer.token = '';
    for (const entry of transfer.calls.values()) if (entry.timer) clearTimeout(entry.timer);
    cancelTransfer(token);
  }

  function connect() {
    document.addEventListener('dragenter', onDragEnter, true);
    document.addEventListener('dragover', onDragOver, true);
    document.addEventListener('dragleave', onDragLeave, true);
    document.addEventListener('drop', onDrop, true);
    window.addEventListener('blur', () => { if (!transfer.busy) { transfer.depth = 0; clearFeedback(); } });
    window.addEventListener('pagehide', leavePage);
    window.addEventListener('beforeunload', leavePage);
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (backend && typeof backend.addEventListener === 'function') backend.addEventListener('zunorCommandResult', receiveResult);
  }
  document.addEventListener('DOMContentLoaded', connect);

  window.NativeDrop = {
    targetFor, nativeTarget,
    get uploading() { return transfer.busy; }
  };
})();
