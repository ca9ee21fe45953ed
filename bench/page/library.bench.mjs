// The Library page's redraw over 2,000 presets: the page rebuilt for a changed
// signature that leaves the rows alone, a new list arriving, and the rows'
// redraw after a search keystroke, each including a forced layout. Times are taken around the page call, so
// they include one round trip to the browser; the round trip alone is
// reported beside them.
//
// Run: ZUNORIUM_PORTAL_DOCUMENTS=<fixtures> node bench/page/library.bench.mjs
import { performance } from 'node:perf_hooks';
import { openEditor, readDocument, renderPanel, deliverStatus } from '../../tests/portal/web/harness.mjs';

const PRESETS = 2000;
const WARM_UP = 5;
const SAMPLES = 60;

function presets() {
  const categories = ['Risers', 'Swells', 'Impacts', 'Textures', 'User'];
  return Array.from({ length: PRESETS }, (_, i) => ({
    key: i % 3 === 0 ? `user:preset-${i}.zunor` : `factory:preset-${i}`,
    name: `Preset ${String(i).padStart(4, '0')} ${['Night', 'Glass', 'Air', 'Storm'][i % 4]}`,
    category: categories[i % categories.length],
    categories: i % 7 === 0 ? ['User', 'Trailer'] : [],
    tags: i % 2 === 0 ? ['Cinematic', 'Dark'] : ['Bright'],
    favourite: i % 11 === 0
  }));
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return `median ${at(0.5).toFixed(2)} ms, 95th percentile ${at(0.95).toFixed(2)} ms (${sorted.length} samples)`;
}

async function measure(editor, step, data) {
  const times = [];
  for (let i = 0; i < WARM_UP + SAMPLES; ++i) {
    const start = performance.now();
    await editor.page.evaluate(step, data === undefined ? i : [data, i]);
    const elapsed = performance.now() - start;
    if (i >= WARM_UP) times.push(elapsed);
  }
  return times;
}

const editor = await openEditor();
try {
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', readDocument('state-zunor.json'));
  await renderPanel(editor, 'Library');
  await deliverStatus(editor, { status: 'completed', command: 'preset.list', jobId: 5, busy: false, progress: 1,
    result: { command: 'preset.list', ok: true, message: '', data: { workspace: 0, presets: presets(), userCategories: ['Trailer'] } } });
  const rows = await editor.page.locator('.production-row').count();
  if (rows !== PRESETS) throw new Error(`the Library shows ${rows} rows, not ${PRESETS}`);

  const roundTrip = await measure(editor, () => document.body.offsetHeight);
  // A context whose layer alternates changes the page's signature, so each
  // call builds the whole page again.
  const page = await measure(editor, (i) => {
    const host = document.querySelector('.feature-panel[data-feature-tab="Library"]');
    const state = window.PortalNative.state;
    window.NativeEditorPanels.get('Library').render(host, { tab: 'Library', workspace: 0, layer: null, layerIndex: i % 2, state,
      selection: window.NativeWorkflows.selection });
    return host.getBoundingClientRect().height + document.body.offsetHeight;
  });
  // A new list of 2,000 presets arrives as a finished job and is drawn.
  const arrival = await measure(editor, ([list, i]) => {
    window.__JUCE__.backend.emitByBackend('zunorCommandResult', JSON.stringify({ command: 'task.poll', ok: true, message: '',
      data: { workflow: { status: 'completed', command: 'preset.list', jobId: 100 + i, busy: false, progress: 1,
        result: { command: 'preset.list', ok: true, message: '', data: { workspace: 0, presets: list } } } } }));
    return document.body.offsetHeight;
  }, presets());
  const search = await measure(editor, (i) => {
    const field = document.querySelector('.production-library input[type=search]');
    field.value = i % 2 ? 'night' : '';
    field.dispatchEvent(new Event('input'));
    return document.body.offsetHeight;
  });

  console.log(`Library page, ${PRESETS} presets`);
  console.log(`  page rebuilt, rows kept:    ${summary(page)}`);
  console.log(`  a new list arrives:         ${summary(arrival)} (includes sending 2,000 presets to the page)`);
  console.log(`  rows after a search key:    ${summary(search)} (alternating all rows and a quarter of them)`);
  console.log(`  round trip alone:           ${summary(roundTrip)}`);
} finally {
  await editor.close();
}
