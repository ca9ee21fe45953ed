// The page's commands against the native side's: every command a page script
// sends, or enables a control by, must be one the native side offers in its
// dumped state documents, or one the editor or a standalone hook answers
// itself. Read from the scripts' text, so a control that is never clicked in
// the other page tests is still checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readDocument } from './harness.mjs';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'portal', 'web');

// Answered by the editor itself (window size, the page's audio drops) and by
// the standalone program's hooks (device settings, the local agent).
const EDITOR_OWN = new Set(['editor.reset', 'editor.fit', 'drop.begin', 'drop.chunk', 'drop.finish', 'drop.cancel', 'device.settings']);
const HOOK_PREFIXES = ['agent.'];

// The functions that take a command name, and which argument holds it.
const COMMAND_ARGUMENT = { sendNative: 0, emitNow: 0, command: 0, supports: 0, enabled: 1 };
// Arguments without a literal that merely pass a caller's name along.
const FORWARDED = new Set(['name', 'command']);

// The top-level arguments of the call whose '(' is at `open`, as text.
function callArguments(text, open) {
  const args = [];
  let depth = 0;
  let quote = null;
  let start = open + 1;
  for (let i = open + 1; i < text.length; ++i) {
    const c = text[i];
    if (quote) {
      if (c === '\\') ++i;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if ('([{'.includes(c)) ++depth;
    else if (')]}'.includes(c)) {
      if (depth === 0) { args.push(text.slice(start, i).trim()); return args; }
      --depth;
    } else if (c === ',' && depth === 0) { args.push(text.slice(start, i).trim()); start = i + 1; }
  }
  throw new Error(`unclosed call at ${open}`);
}

const literals = (expression) => [...expression.matchAll(/'([^'\\]*)'|"([^"\\]*)"/g)].map((m) => m[1] ?? m[2]);

export function pageCommands(sources) {
  const found = new Map(); // command -> where it was seen
  const unknown = [];
  for (const [file, text] of sources) {
    const calls = new RegExp(`(?<![\\w.$])(?:window\\.)?(${Object.keys(COMMAND_ARGUMENT).join('|')})\\s*\\(`, 'g');
    for (const match of text.matchAll(calls)) {
      const before = text.slice(Math.max(0, match.index - 9), match.index);
      if (/function\s*$/.test(before)) continue;
      const argument = callArguments(text, match.index + match[0].length - 1)[COMMAND_ARGUMENT[match[1]]] ?? '';
      const names = literals(argument);
      if (names.length === 0 && !FORWARDED.has(argument)) unknown.push(`${file}: ${match[1]}(${argument})`);
      for (const name of names) found.set(name, `${file}: ${match[1]}`);
    }
    // Tables of [element id, command] that controls are enabled by.
    for (const table of text.matchAll(/const\s+\w*BINDINGS\s*=\s*\[([\s\S]*?)\];/g))
      for (const pair of table[1].matchAll(/\[\s*'[^']*'\s*,\s*'([^']+)'\s*\]/g)) found.set(pair[1], `${file}: bindings`);
  }
  return { found, unknown };
}

function nativeCommands() {
  const names = new Set();
  const add = (list) => {
    for (const entry of Array.isArray(list) ? list : []) names.add(typeof entry === 'string' ? entry : entry?.command);
  };
  for (const name of ['state-zunor.json', 'state-ridezir.json']) {
    const doc = readDocument(name);
    add(doc.capabilities);
    add(doc.workflow?.capabilities);
    add(doc.features?.capabilities);
  }
  return names;
}

const knownTo = (native) => (name) => native.has(name) || EDITOR_OWN.has(name) || HOOK_PREFIXES.some((p) => name.startsWith(p));

test('every command the page sends or enables a control by is known to the native side', () => {
  const sources = readdirSync(pageDir).filter((f) => f.endsWith('.js')).map((f) => [f, readFileSync(join(pageDir, f), 'utf8')]);
  const { found, unknown } = pageCommands(sources);

  // A call whose command cannot be read would slip past the check.
  assert.deepEqual(unknown, []);
  // The reading finds the sends of both kinds of script, the ternaries and the table.
  for (const name of ['parameter', 'refresh', 'editor.fit', 'undo', 'redo', 'task.poll', 'layer.selectAll', 'source.inspect', 'stop', 'compare.recall'])
    assert.ok(found.has(name), `the page's ${name} was not found`);

  const native = nativeCommands();
  assert.ok(native.has('layer.add') && native.has('parameter'), 'the dumped documents list no capabilities');
  const isKnown = knownTo(native);
  const drifted = [...found].filter(([name]) => !isKnown(name)).map(([name, where]) => `${name} (${where})`);
  assert.deepEqual(drifted, []);
});

test('the command reading catches what drifted', () => {
  const native = new Set(['layer.add', 'stop']);
  const isKnown = knownTo(native);
  const cases = [
    ["sendNative('layer.add', {});", [], []],
    ["window.sendNative(x ? 'stop' : 'layer.rename');", ['layer.rename'], []],
    ["command('preset.open', { a: f(1, 2) });", ['preset.open'], []],
    ["enabled(rail, sample ? 'source.inspect' : 'stop');", ['source.inspect'], []],
    ["const BINDINGS = [\n ['addLayer', 'layer.add'], ['nameLayer', 'layer.name']\n];", ['layer.name'], []],
    ["sendNative('editor.fit'); sendNative('agent.start'); sendNative('drop.begin');", [], []],
    ['sendNative(picked, {});', [], ['x.js: sendNative(picked)']],
    ['function command(name, payload = {}) { return window.sendNative(name, payload); }', [], []]
  ];
  for (const [source, drifted, unread] of cases) {
    const { found, unknown } = pageCommands([['x.js', source]]);
    assert.deepEqual([...found.keys()].filter((name) => !isKnown(name)), drifted, source);
    assert.deepEqual(unknown, unread, source);
  }
});
