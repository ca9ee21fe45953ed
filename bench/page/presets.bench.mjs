// The preset browser's filtering per keystroke over a library of 2,000
// presets: each sample is one keystroke in the search field, from the input
// event through the redraw of the rows and the layout it forces. Reports
// the median and the 95th percentile.
//
//   cd tests/portal/web && ZUNORIUM_PORTAL_DOCUMENTS=... node ../../../bench/page/presets.bench.mjs
import { openEditor, readDocument } from '../../tests/portal/web/harness.mjs';

const PRESETS = 2000;
const ROUNDS = 20;
const TYPED = 'dark glass riser';
const WORDS = ['dark', 'glass', 'tide', 'night', 'riser', 'swell', 'metal', 'air', 'pulse', 'lift'];
const CATEGORIES = ['Risers', 'Swells', 'Drops', 'Textures', 'User', 'Cloud'];

function library() {
  const presets = [];
  for (let i = 0; i < PRESETS; ++i) {
    presets.push({ name: `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]} ${i}`, key: `factory:p${i}`,
      category: CATEGORIES[i % CATEGORIES.length], categories: i % 5 === 0 ? ['Drops'] : [], duration: 4 + (i % 40) / 4,
      favourite: i % 11 === 0, description: i % 3 === 0 ? `${WORDS[(i * 3) % WORDS.length]} texture` : '' });
  }
  return presets;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1)))];

const editor = await openEditor();
try {
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', { ...readDocument('state-zunor.json'), rendering: false });
  await editor.page.click('#presetButton');
  await editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, data: { workflow: { status: 'completed', command: 'preset.list',
    jobId: 1, busy: false, result: { command: 'preset.list', ok: true, message: '', data: { workspace: 0, presets: library() } } } } });
  const samples = await editor.page.evaluate(([typed, rounds]) => {
    const search = document.querySelector('.preset-browser-search');
    const times = [];
    // The harness holds the page's clock; Playwright keeps the browser's own.
    const clock = (window.__pwClock && window.__pwClock.builtins && window.__pwClock.builtins.performance) || performance;
    const now = () => clock.now();
    const key = (value) => {
      const start = now();
      search.value = value;
      search.dispatchEvent(new Event('input', { bubbles: true }));
      void document.getElementById('presetBrowser').offsetHeight;
      times.push(now() - start);
    };
    for (let round = 0; round < rounds; ++round) {
      for (let n = 1; n <= typed.length; ++n) key(typed.slice(0, n));
      for (let n = typed.length - 1; n >= 0; --n) key(typed.slice(0, n));
    }
    return times;
  }, [TYPED, ROUNDS]);
  const sorted = [...samples].sort((a, b) => a - b);
  console.log(`preset browser filtering, ${PRESETS} presets, ${samples.length} keystrokes: `
    + `median ${percentile(sorted, 0.5).toFixed(2)} ms, 95th percentile ${percentile(sorted, 0.95).toFixed(2)} ms`);
} finally {
  await editor.close();
}
