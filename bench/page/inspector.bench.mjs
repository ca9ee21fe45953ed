// Merging and rendering the full forced state (every parameter's metadata,
// eight layers) with the layer editor open on Effects and on the Parameter
// index. Each sample is one state merge with its render and the layout it
// forces, timed from node around one page call; the bare round trip of a
// page call is reported beside it.
//
// Run: cd tests/portal/web && ZUNORIUM_PORTAL_DOCUMENTS=<build>/portal-documents \
//        node ../../../bench/page/inspector.bench.mjs [samples]
import { openEditor, readDocument } from '../../tests/portal/web/harness.mjs';

const SAMPLES = Number(process.argv[2]) || 200;
const WARMUP = 20;

function eightLayers() {
  const doc = JSON.parse(JSON.stringify(readDocument('state-zunor.json')));
  const names = ['Spectral', 'Granular', 'Air', 'Sub', 'Sampler', 'Synth', 'Spectral', 'Granular'];
  doc.layers = names.map((name, index) => ({ ...doc.layers[index % doc.layers.length], id: index + 1, nativeIndex: index, name, engine: index % 6, colorIndex: index }));
  return doc;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}

async function timeCalls(editor, fn, arg) {
  const times = [];
  for (let i = 0; i < WARMUP + SAMPLES; ++i) {
    const start = process.hrtime.bigint();
    await editor.page.evaluate(fn, [arg, i]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (i >= WARMUP) times.push(ms);
  }
  return summary(times);
}

const editor = await openEditor();
try {
  await editor.waitForCommand((c) => c.command === 'refresh');
  const doc = eightLayers();
  await editor.page.evaluate((d) => {
    window.__doc = d;
    // The same state with one bound moved, so the page must be rebuilt.
    window.__moved = { ...d, nativeParamMetadata: d.nativeParamMetadata.map((m) => (m.id === 'z1.gain' ? { ...m, maximum: 23.9 } : m)) };
    PortalNative.receiveState(d);
  }, doc);

  const rows = [];
  rows.push(['page call round trip', await timeCalls(editor, () => document.body.offsetHeight)]);
  for (const tab of ['Effects', 'All parameters']) {
    await editor.page.evaluate((t) => NativeInspector.open(t), tab);
    rows.push([`${tab}: forced state, page kept`, await timeCalls(editor, () => { PortalNative.receiveState(window.__doc); return document.body.offsetHeight; })]);
    rows.push([`${tab}: forced state, page rebuilt`, await timeCalls(editor, ([, i]) => {
      PortalNative.receiveState(i % 2 ? window.__moved : window.__doc);
      return document.body.offsetHeight;
    })]);
  }
  console.log(`layer editor state merge and render, ${doc.nativeParamMetadata.length} parameters, ${doc.layers.length} layers, ${SAMPLES} samples`);
  for (const [name, { median, p95 }] of rows) console.log(`${name.padEnd(42)} median ${median.toFixed(2)} ms   p95 ${p95.toFixed(2)} ms`);
  if (editor.console.some((line) => line.startsWith('pageerror'))) console.log(editor.console.join('\n'));
} finally {
  await editor.close();
}
