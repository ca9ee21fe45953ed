// A telemetry merge in the graph's Waveform mode: each sample is one
// "zunorTelemetry" event from the bridge (its JSON text parsed, merged into
// the page and the graph brought up to date) plus the layout it forces.
// Measured twice: the fixture telemetry pushed again and again (the graph's
// signature holds, so only the readouts move), and a waveform that changes
// on every push (a full redraw of the waveform and its envelope). Reports
// the median and the 95th percentile per merge.
//
//   cd tests/portal/web && ZUNORIUM_PORTAL_DOCUMENTS=... node ../../../bench/page/graph.bench.mjs
import { openEditor, readDocument } from '../../tests/portal/web/harness.mjs';

const MERGES = 600;
const WARM_UP = 30;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1)))];

const editor = await openEditor();
try {
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', readDocument('state-zunor.json'));
  await editor.page.evaluate(() => NativeGraph.showLane('master', 'Evolution', 'Waveform'));
  const telemetry = readDocument('telemetry.json');
  const runs = [['fixture telemetry pushed repeatedly', false], ['waveform changing on every push', true]];
  for (const [name, changing] of runs) {
    const samples = await editor.page.evaluate(([doc, count, warmUp, moving]) => {
      // The harness holds the page's clock; Playwright keeps the browser's own.
      const clock = (window.__pwClock && window.__pwClock.builtins && window.__pwClock.builtins.performance) || performance;
      const backend = window.__JUCE__.backend;
      const graph = document.getElementById('timeline');
      const source = doc.sourceWaveforms['0'].waveform;
      const times = [];
      for (let i = 0; i < count + warmUp; ++i) {
        if (moving) doc.waveform = source.map((level, k) => level * (0.5 + 0.5 * Math.sin((k + i) / 40)));
        const text = JSON.stringify(doc);
        const start = clock.now();
        backend.emitByBackend('zunorTelemetry', text);
        void graph.getBoundingClientRect();
        void document.body.offsetHeight;
        if (i >= warmUp) times.push(clock.now() - start);
      }
      return times;
    }, [telemetry, MERGES, WARM_UP, changing]);
    const sorted = [...samples].sort((a, b) => a - b);
    console.log(`Waveform telemetry merge, ${name}, ${samples.length} merges: `
      + `median ${percentile(sorted, 0.5).toFixed(3)} ms, 95th percentile ${percentile(sorted, 0.95).toFixed(3)} ms`);
  }
} finally {
  await editor.close();
}
