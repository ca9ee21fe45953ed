// How long the sound field takes to draw: the editor page in headless
// Chromium with WebGL in software (SwiftShader), 1200 x 980, at device scale 1
// and 1.75, eight visible layers playing, in each workspace, for 5 s with
// telemetry pushed at 20 Hz by a timer inside the page (512 PCM values, the
// waveform, eight voices). Each drawn frame is timed from the start of its
// animation-frame callback to after a gl.finish() that this benchmark adds
// after the draw; the product has no hook for it.
//
//     ZUNORIUM_PORTAL_DOCUMENTS=<build>/portal-documents \
//       ZUNORIUM_PORTAL_SITE=<build>/portal-site node bench/page/field.bench.mjs
import { openEditor, readDocument } from '../../tests/portal/web/harness.mjs';

const SECONDS = 5;

// Runs in the page before its scripts: times every animation-frame callback
// that drew the field, up to the end of the GPU's work.
function instrument() {
  const times = [];
  let drew = null;
  const draw = WebGLRenderingContext.prototype.drawArrays;
  WebGLRenderingContext.prototype.drawArrays = function (...args) { drew = this; return draw.apply(this, args); };
  window.__fieldTimes = times;
  // Wrapped before the page's own modules start.
  document.addEventListener('DOMContentLoaded', () => {
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => request((stamp) => {
      const start = performance.now();
      drew = null;
      callback(stamp);
      if (drew) { drew.finish(); times.push(performance.now() - start); }
    });
  });
}

function eightLayers(doc, prefix) {
  const first = doc.layers[0];
  doc.layers = Array.from({ length: 8 }, (_, i) => ({ ...first, id: i + 1, nativeIndex: i, colorIndex: i, name: `Layer ${i + 1}`,
    mute: false, solo: false, enabled: true, pan: (i - 3.5) * 20, toneRange: 4 + (i % 5), toneCentre: 220 * (1 + i / 4) }));
  for (const [id, value] of Object.entries(doc.parameters)) {
    const match = new RegExp(`^${prefix}1\\.(.+)$`).exec(id);
    if (!match) continue;
    for (let n = 2; n <= 8; ++n) doc.parameters[`${prefix}${n}.${match[1]}`] = value;
  }
  for (let n = 1; n <= 8; ++n) {
    doc.parameters[`${prefix}${n}.mute`] = 0;
    doc.parameters[`${prefix}${n}.solo`] = 0;
    doc.parameters[`${prefix}${n}.gain`] = -6;
  }
  return doc;
}

function playingTelemetry() {
  const doc = readDocument('telemetry.json');
  doc.playing = true;
  doc.duration = 8;
  doc.waveform = Array.from({ length: 512 }, (_, i) => 0.2 + 0.6 * (i / 511));
  doc.layers = Array.from({ length: 8 }, (_, i) => ({ id: i + 1, phase: i / 8, direction: 1, range: 4 + (i % 5), centre: 220 * (1 + i / 4),
    level: 0.04, relativeOctaves: i / 4, mixed: i === 2, primaryWeight: 0.7, secondaryWeight: 0.3,
    secondary: { phase: 0.5, direction: 1, range: 6, centre: 330 }, dominantFrequencyHz: 440 }));
  return doc;
}

// Inside the page: 20 telemetry documents a second, each with new PCM.
function pushTelemetry(doc) {
  let tick = 0;
  window.__telemetryTimer = setInterval(() => {
    tick += 1;
    doc.elapsed = (tick * 0.05) % doc.duration;
    doc.pcm = Array.from({ length: 512 }, (_, i) => 0.6 * Math.sin((i + tick * 37) / 6) * Math.sin(i / 97));
    window.__JUCE__.backend.emitByBackend('zunorTelemetry', JSON.stringify(doc));
  }, 50);
}

function quantile(sorted, q) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1) + 0.5))];
}

async function run(workspace, scale) {
  const editor = await openEditor({ webgl: true, deviceScaleFactor: scale, beforeLoad: instrument, clock: false });
  try {
    await editor.waitForCommand((c) => c.command === 'refresh');
    const doc = workspace === 'Zunor' ? eightLayers(readDocument('state-zunor.json'), 'z') : eightLayers(readDocument('state-ridezir.json'), 's');
    await editor.emit('zunorState', doc);
    await editor.page.evaluate(pushTelemetry, playingTelemetry());
    // A second to settle (the pixel-ratio cap may drop once), then measure.
    await new Promise((done) => setTimeout(done, 1000));
    await editor.page.evaluate(() => { window.__fieldTimes.length = 0; });
    const before = await editor.page.evaluate(() => LiveField.diagnostics);
    await new Promise((done) => setTimeout(done, SECONDS * 1000));
    const times = await editor.page.evaluate(() => window.__fieldTimes.slice());
    const after = await editor.page.evaluate(() => LiveField.diagnostics);
    const sorted = times.slice().sort((a, b) => a - b);
    return { workspace, scale, frames: times.length, fps: times.length / SECONDS, median: quantile(sorted, 0.5), p95: quantile(sorted, 0.95),
      max: sorted[sorted.length - 1], cap: after.ratioCap, pixels: `${after.pixelWidth}x${after.pixelHeight}`, streams: after.visibleStreams,
      drawn: after.frames - before.frames };
  } finally { await editor.close(); }
}

const fixed = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');
const rows = [];
for (const workspace of ['Zunor', 'Ridezir Ade']) {
  for (const scale of [1, 1.75]) rows.push(await run(workspace, scale));
}
console.log('sound field, 1200 x 980, eight layers playing, 20 Hz telemetry, 5 s; frame = callback start to after gl.finish()');
console.log('workspace     scale  canvas px   cap   streams  frames/s  median ms  p95 ms  max ms');
for (const r of rows) {
  console.log(`${r.workspace.padEnd(12)}  ${String(r.scale).padEnd(5)}  ${r.pixels.padEnd(10)}  ${String(r.cap).padEnd(4)}  ${String(r.streams).padEnd(7)}  `
    + `${r.fps.toFixed(1).padStart(8)}  ${fixed(r.median).padStart(9)}  ${fixed(r.p95).padStart(6)}  ${fixed(r.max).padStart(6)}`);
}
