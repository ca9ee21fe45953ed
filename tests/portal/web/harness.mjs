// Opens the editor page in headless Chromium the way the editor serves it:
// the staged site under https://juce.backend/ by the editor's resource rules,
// a fake native bridge injected before any page script, and Playwright's
// clock, so timers run only when a test moves time on.
import { chromium } from 'playwright-core';
import { existsSync, readFileSync, readdirSync, statSync, mkdirSync } from 'node:fs';
import { join, relative, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const siteDir = process.env.ZUNORIUM_PORTAL_SITE || join(here, '..', '..', '..', 'portal', 'web');
export const documentsDir = process.env.ZUNORIUM_PORTAL_DOCUMENTS || '';
const executablePath = process.env.ZUNORIUM_CHROMIUM || '/usr/lib/chromium/chromium';
const MAX_BYTES = 8 * 1024 * 1024;
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.ttf': 'font/ttf', '.json': 'application/json' };

export function readSite(dir = siteDir) {
  const files = new Map();
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(dir, path).split('\\').join('/'), readFileSync(path));
    }
  };
  walk(dir);
  return files;
}

// The editor's rules: "/" is index.html; leading slashes and the query go;
// "..", backslashes and colons get nothing; names match exactly; 8 MiB at most.
export function resolveResource(files, pathname) {
  const name = pathname === '/' ? 'index.html' : pathname.replace(/^\/+/, '').split('?')[0];
  if (name.includes('..') || name.includes('\\') || name.includes(':')) return null;
  const body = files.get(name);
  if (!body || body.length > MAX_BYTES) return null;
  return { body, contentType: MIME[extname(name).toLowerCase()] || 'application/octet-stream' };
}

export function readDocument(name) {
  const path = documentsDir && join(documentsDir, name);
  if (!path || !existsSync(path)) throw new Error(`No page fixture ${name}; set ZUNORIUM_PORTAL_DOCUMENTS`);
  return JSON.parse(readFileSync(path, 'utf8'));
}

function fakeBridge() {
  const listeners = new Map();
  let next = 0;
  window.__JUCE__ = {
    backend: {
      emitEvent(eventId, payload) { window.__nativeEmit(String(eventId), JSON.stringify(payload === undefined ? null : payload)); },
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = ++next;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener(token) { if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]); },
      emitByBackend(eventId, text) {
        const payload = JSON.parse(text);
        for (const fn of [...(listeners.get(eventId) || new Map()).values()]) fn(payload);
      }
    },
    initialisationData: {}
  };
}

// ---- look and sound field: launch options ----
// `webgl: true` lets headless Chromium draw WebGL in software (SwiftShader),
// as the sound field needs; `deviceScaleFactor` sets the screen's pixel ratio.
export const WEBGL_ARGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

export async function openEditor(options = {}) {
  const browser = await chromium.launch({ executablePath, headless: true, args: options.webgl ? WEBGL_ARGS : [] });
  // A set-up that fails must not leave the browser running, or the test
  // program never ends.
  try {
    return await setUpEditor(browser, options);
  } catch (error) {
    await browser.close();
    throw error;
  }
}

async function setUpEditor(browser, { bridge = true, viewport = { width: 1200, height: 980 }, onEvent, deviceScaleFactor = 1, beforeLoad, clock = true } = {}) {
  const files = readSite();
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const received = [];
  const blocked = [];
  const consoleLines = [];
  const waiters = new Set();

  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));

  await page.exposeBinding('__nativeEmit', (source, name, text) => {
    if (source.frame !== page.mainFrame()) return;
    const event = { name, payload: JSON.parse(text) };
    received.push(event);
    if (onEvent) onEvent(event);
    for (const waiter of [...waiters]) waiter();
  });
  if (bridge) await page.addInitScript(fakeBridge);
  if (beforeLoad) await page.addInitScript(beforeLoad);
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== 'https://juce.backend') { blocked.push(url.href); return route.abort('blockedbyclient'); }
    const resource = resolveResource(files, url.pathname);
    return resource ? route.fulfill({ status: 200, contentType: resource.contentType, body: resource.body })
      : route.fulfill({ status: 404, body: '' });
  });
  if (clock) await page.clock.install();
  await page.goto('https://juce.backend/');
  await page.waitForFunction(() => document.readyState === 'complete');
  // From here on the page's time moves only when a test moves it.
  // On a busy machine the page's clock can pass a near target before the
  // pause arrives: aim again from the page's newer time.
  for (let attempt = 0; clock; ++attempt) {
    const pageNow = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(pageNow + 50);
      break;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }

  const commands = () => received.filter((e) => e.name === 'zunorCommand').map((e) => e.payload);
  const emit = (name, payload) => page.evaluate(([n, p]) => window.__JUCE__.backend.emitByBackend(n, JSON.stringify(p)), [name, payload]);
  const waitForCommand = (predicate, timeout = 3000) => new Promise((resolve, reject) => {
    const check = () => {
      const found = commands().find(predicate);
      if (found) { waiters.delete(check); clearTimeout(timer); resolve(found); }
    };
    const timer = setTimeout(() => { waiters.delete(check); reject(new Error('no such command was sent')); }, timeout);
    waiters.add(check);
    check();
  });
  // Bindings are asynchronous: let every emission of the page reach us.
  const settle = () => page.evaluate(() => new Promise((done) => window.__nativeEmit('__settle', 'null').then(done)));
  const screenshot = async (name) => {
    const folder = process.env.ZUNORIUM_PAGE_SCREENSHOTS;
    if (!folder) return;
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, `${name}.png`) });
  };
  const close = () => browser.close();
  return { page, emit, received, commands, waitForCommand, settle, blocked, console: consoleLines, screenshot, close };
}

// ---- production pages: layer-editor page providers and finished jobs ----------
// Opens the layer editor on `tab` and renders that tab's page provider into its
// host (the editor's own when it made one, else one made here), as the layer
// editor does after each page build.
export async function renderPanel(editor, tab) {
  await editor.page.evaluate((name) => {
    window.setEditing(true, name);
    let host = document.querySelector(`#layerEditor .feature-panel[data-feature-tab="${name}"]`);
    if (!host) {
      host = document.createElement('section');
      host.className = 'feature-panel';
      host.dataset.featureTab = name;
      document.getElementById('editorContent').append(host);
    }
    const state = window.PortalNative.state;
    const layer = state.layers[state.selected] || null;
    window.NativeEditorPanels.get(name).render(host, { tab: name, workspace: state.workspace === 'Ridezir Ade' ? 1 : 0, layer,
      layerIndex: layer ? layer.nativeIndex : -1, state, selection: window.NativeWorkflows.selection });
  }, tab);
  return editor.page.locator(`.feature-panel[data-feature-tab="${tab}"]`);
}

// Lays the layer editor over the whole work area, as the editor view means
// to, so the production pages are seen and pressed at their full width.
export function showEditorAlone(editor) {
  return editor.page.addStyleTag({ content: '.work-area.editing { grid-template-columns: minmax(0, 1fr) !important; } .work-area.editing > .layer-editor { grid-column: 1 / -1 !important; grid-area: auto !important; }' });
}

// Delivers a job's workflow status the way a poll answer carries it.
export function deliverStatus(editor, status) {
  return editor.emit('zunorCommandResult', { command: 'task.poll', ok: true, message: 'Native workflow completed', data: { workflow: status } });
}

// ---- timing and performance views ------------------------------------------
// A page connected by one state document, with what it sent so far forgotten.
export async function openWithState(doc, options) {
  const editor = await openEditor(options);
  await editor.waitForCommand((c) => c.command === 'refresh');
  await editor.emit('zunorState', doc);
  await editor.settle();
  editor.received.length = 0;
  return editor;
}

// ---- end to end: the real native side behind the page -------------------------
// The page's bridge connected to the live host program (the processor and its
// portal session behind stdin and stdout) in place of canned answers. Real
// timers run, since the native side runs in real time. HOME points into
// `home`, so presets and sessions land there.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const liveHostPath = process.env.ZUNORIUM_PORTAL_LIVE_HOST || '';

// The live host is our own program, sanitized in a sanitizer build and then
// many times slower: waits on it stretch by the build's time scale.
export const timeScale = Math.max(1, Number(process.env.ZUNORIUM_TEST_TIME_SCALE) || 1);

export async function openLiveEditor({ home, ...options }) {
  if (!liveHostPath || !existsSync(liveHostPath)) throw new Error('No live host; set ZUNORIUM_PORTAL_LIVE_HOST');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local', 'share') };
  const host = spawn(liveHostPath, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));
  const hostErrors = [];
  host.stderr.on('data', (chunk) => hostErrors.push(String(chunk)));
  const send = (event, payload) => { if (host.stdin.writable) host.stdin.write(`${JSON.stringify({ event, payload })}\n`); };

  // What the native side sent, in order, once the page has it; the newest
  // telemetry is kept apart, since twenty arrive each second.
  const delivered = [];
  const choosers = [];
  const waiters = new Set();
  let telemetry = null;
  let editor = null;
  let delivery = Promise.resolve();
  const queued = [];
  const deliver = async ({ event, payload }) => {
    try { await editor.emit(event, payload); } catch { return; } // the page is gone
    if (event === 'zunorTelemetry') telemetry = payload;
    else delivered.push({ event, payload });
    for (const waiter of [...waiters]) waiter();
  };
  // As the editor's bridge does, a telemetry not yet handed to the page
  // gives its place to the newer one, so a busy page never falls behind.
  let unsentTelemetry = null;
  const enqueue = (frame) => {
    if (frame.event === 'zunorTelemetry') {
      const waiting = unsentTelemetry !== null;
      unsentTelemetry = frame;
      if (waiting) return;
      delivery = delivery.then(() => { const newest = unsentTelemetry; unsentTelemetry = null; return deliver(newest); });
      return;
    }
    delivery = delivery.then(() => deliver(frame));
  };
  createInterface({ input: host.stdout }).on('line', (line) => {
    const frame = JSON.parse(line);
    if (frame.event === 'liveHost.chooser') { choosers.push(frame.payload); return; }
    if (editor) enqueue(frame);
    else queued.push(frame);
  });

  let ended = null;
  const end = () => {
    if (!ended) {
      host.stdin.end();
      ended = Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 20000 * timeScale, null))]).then((result) => {
        if (result) return result;
        host.kill('SIGKILL');
        throw new Error('the live host did not end after its input closed');
      });
    }
    return ended;
  };

  try {
    editor = await openEditor({ ...options, clock: false, onEvent: (event) => { if (event.name !== '__settle') send(event.name, event.payload); } });
  } catch (error) {
    await end().catch(() => {});
    throw error;
  }
  for (const frame of queued.splice(0)) enqueue(frame);
  editor.page.setDefaultTimeout(30000 * timeScale);

  // The first delivered event from index `from` on that `predicate` accepts.
  const waitForNative = (predicate, { from = 0, timeout = 30000 } = {}) => new Promise((resolve, reject) => {
    const check = () => {
      const found = delivered.slice(from).find(predicate);
      if (found) { waiters.delete(check); clearTimeout(timer); resolve(found); }
    };
    const timer = setTimeout(() => {
      waiters.delete(check);
      reject(new Error(`the native side sent no such event; stderr: ${hostErrors.join('')}`));
    }, timeout * timeScale);
    waiters.add(check);
    check();
  });
  const waitForState = (predicate, options) => waitForNative((e) => e.event === 'zunorState' && predicate(e.payload), options);
  const waitForResult = (predicate, options) => waitForNative((e) => e.event === 'zunorCommandResult' && predicate(e.payload), options);
  const close = async () => {
    await editor.close();
    return end();
  };
  return { ...editor, host, delivered, choosers, hostErrors, telemetry: () => telemetry, mark: () => delivered.length,
    waitForNative, waitForState, waitForResult, choose: (path) => send('liveHost.choose', { path }), end, close };
}

// ---- views that report by notices ---------------------------------------------
// Keeps every notice the page shows in window.noticesShown, for tests that
// check a sentence after it has faded.
export function recordNotices(editor) {
  return editor.page.evaluate(() => {
    window.noticesShown = [];
    const show = window.showNotice;
    window.showNotice = (text) => { window.noticesShown.push(text); show(text); };
  });
}
