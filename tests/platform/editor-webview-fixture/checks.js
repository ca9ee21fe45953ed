// Runs what the page's content security policy must allow and refuse, then
// reports it through the native bridge as one "zunorCommand".
'use strict';

async function runChecks() {
  const report = { command: 'fixture.report' };
  report.bridge = !!(window.__JUCE__ && window.__JUCE__.backend);
  report.origin = location.origin;
  report.css = getComputedStyle(document.body).backgroundColor === 'rgb(10, 20, 30)';
  const svg = document.getElementById('svgProbe');
  await (svg.complete ? Promise.resolve() : new Promise((done) => { svg.onload = done; svg.onerror = done; }));
  report.svg = svg.naturalWidth === 12;
  try { await document.fonts.load('16px "FixtureFace"'); report.font = document.fonts.check('16px "FixtureFace"'); } catch (e) { report.font = false; }
  for (let i = 0; i < 50 && !window.moduleRan; ++i) await new Promise((done) => setTimeout(done, 20));
  report.module = window.moduleRan === true;
  report.inlineScript = window.inlineScriptRan === true;
  try { report.eval = eval('1 + 1') === 2; } catch (e) { report.eval = false; }
  try { await fetch('styles.css'); report.fetch = true; } catch (e) { report.fetch = false; }
  try { report.windowOpen = window.open('https://example.invalid/') !== null; } catch (e) { report.windowOpen = false; }
  const gl = document.getElementById('glProbe').getContext('webgl');
  report.webgl = !!gl;
  if (gl) { gl.clearColor(0.1, 0.8, 0.3, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
  report.text = 'quote " backslash \\ separator \u2028 </script> é';
  window.__JUCE__.backend.emitEvent('zunorCommand', report);
}

const echoes = [];
window.__JUCE__.backend.addEventListener('fixtureEcho', (payload) => {
  echoes.push(payload);
  window.__JUCE__.backend.emitEvent('zunorCommand', { command: 'fixture.echo', payload });
});
runChecks();
