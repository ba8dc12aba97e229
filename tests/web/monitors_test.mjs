// The browser viewer's monitor messages against the vectors the desktop app's test reads, and its
// monitor keys and steps against the app's.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const [vectorsPath, monitorsModule, inputModule] = process.argv.slice(2);
const { readMonitors, readMonitorPick, encodeMonitorPick, monitorKeyFor, monitorLabel, stepMonitor } = await import(
  monitorsModule
);
const { KeyboardMapper } = await import(inputModule);
const vectors = JSON.parse(readFileSync(vectorsPath, 'utf8'));

const read = (text) => readMonitors(text) ?? readMonitorPick(text);
assert.ok(vectors.accepted.length >= 5 && vectors.rejected.length >= 10);
for (const v of vectors.accepted) {
  assert.notEqual(read(v.text), null, v.text);
  const pick = readMonitorPick(v.text);
  if (v.encoder && pick !== null) assert.equal(encodeMonitorPick(pick), v.text);
}
for (const v of vectors.rejected) {
  assert.equal(readMonitors(v.text), null, v.text);
  assert.equal(readMonitorPick(v.text), null, v.text);
}
assert.deepEqual(readMonitors(vectors.accepted[0].text), {
  monitors: [
    { name: 'left', x: 0, y: 0, width: 1920, height: 1080, primary: false },
    { name: 'right', x: 1920, y: 0, width: 1920, height: 1080, primary: true },
  ],
  shared: 1,
  fellBack: false,
});
assert.equal(readMonitors(vectors.accepted[1].text).fellBack, true);
// A name over the byte bound (in UTF-8, not in characters) is refused.
const named = (name) => JSON.stringify({ t: 'mons', m: [{ n: name, x: 0, y: 0, w: 8, h: 8 }], s: 0 });
assert.notEqual(readMonitors(named('é'.repeat(32))), null);
assert.equal(readMonitors(named('é'.repeat(33))), null);

assert.equal(monitorLabel({ name: 'HDMI-1', width: 1280, height: 1024, primary: true }, 1), 'Monitor 2 · HDMI-1 · 1280×1024 · primary');
const steps = [
  [0, 1, 1],
  [2, 1, 'all'],
  ['all', 1, 0],
  [0, -1, 'all'],
  ['all', -1, 2],
];
for (const [from, step, to] of steps) assert.equal(stepMonitor(from, 3, step), to, `${from} ${step}`);

const chord = ['ControlLeft', 'ShiftLeft', 'AltLeft'];
assert.deepEqual(monitorKeyFor('Digit2', chord), { monitor: 1 });
assert.deepEqual(monitorKeyFor('Digit0', chord), { all: true });
assert.deepEqual(monitorKeyFor('PageDown', ['ControlRight', 'ShiftRight', 'AltLeft']), { step: 1 });
assert.deepEqual(monitorKeyFor('PageUp', chord), { step: -1 });
assert.equal(monitorKeyFor('Digit2', ['ControlLeft', 'ShiftLeft', 'AltRight']), null); // AltGr
assert.equal(monitorKeyFor('Digit2', [...chord, 'MetaLeft']), null);
assert.equal(monitorKeyFor('Digit2', ['ControlLeft', 'AltLeft']), null);
assert.equal(monitorKeyFor('KeyA', chord), null);

// The mapper keeps a taken key from the host entirely; the modifiers around it still travel.
const sent = [];
const mapper = new KeyboardMapper(
  (text) => sent.push(JSON.parse(text)),
  (code, held) => monitorKeyFor(code, held) !== null,
);
const key = (type, code, repeat = false) => mapper.handle({ type, code, repeat });
for (const code of chord) key('keydown', code);
key('keydown', 'Digit2');
key('keydown', 'Digit2', true);
key('keyup', 'Digit2');
for (const code of chord) key('keyup', code);
key('keydown', 'Digit2');
assert.deepEqual(
  sent.map((m) => `${m.t} ${m.hid.toString(16)}`),
  ['kd 700e0', 'kd 700e1', 'kd 700e2', 'ku 700e0', 'ku 700e1', 'ku 700e2', 'kd 7001f'],
);
console.log(`monitors: ${vectors.accepted.length + vectors.rejected.length} vectors agree`);
