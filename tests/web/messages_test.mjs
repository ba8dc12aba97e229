// The browser viewer's readers and writers against the vector files the app's own tests read:
// signals, the clipboard message, ping and pong, and the input messages its mappers send.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [vectorsDir, messagesPath, inputPath] = process.argv.slice(2);
const { readSignal, signal, encodePing, parseChannelMessage, readPong, readClip } = await import(messagesPath);
const { encode } = await import(inputPath);
const vectors = (name) => JSON.parse(readFileSync(path.join(vectorsDir, `${name}_vectors.json`), 'utf8'));
const limitBytes = 131072;

// Signals: what the viewer reads is what the app's reader reads; the offer's labels it does not
// carry (none in the vectors) read as null.
const signals = vectors('signal');
for (const { payload, written, note } of signals.accepted) {
  const read = readSignal(payload);
  const expected = written.type === 'offer' ? { platform: null, name: null, ...written } : written;
  assert.deepEqual(read, expected, note ?? JSON.stringify(payload));
}
for (const { payload, cause } of signals.rejected) assert.equal(readSignal(payload), null, cause);
// What it writes is what the app's reader takes, member for member.
const writers = { ready: () => signal.ready(), answer: (w) => signal.answer(w.sdp), bye: (w) => signal.bye(w.reason) };
writers.ice = (w) => signal.ice(w);
for (const { written } of signals.accepted.filter(({ written }) => written.type in writers)) {
  const sent = writers[written.type](written);
  assert.deepEqual(sent, written);
  assert.deepEqual(readSignal({ signal: JSON.parse(JSON.stringify(sent)) }), written);
}
assert.deepEqual(signal.ice({ candidate: 'c' }), { type: 'ice', candidate: 'c', sdpMid: null, sdpMLineIndex: null });

// The clipboard message.
const clips = vectors('clip');
const clipOf = (text) => readClip(parseChannelMessage(text, limitBytes), text, limitBytes);
for (const { text, clip, note } of clips.accepted) assert.equal(clipOf(text), clip, note ?? text);
for (const { text, note } of clips.rejected) assert.equal(clipOf(text), null, note);
// The limit counts UTF-8 bytes of the whole message, not characters.
const wide = `{"t":"clip","text":"${'é'.repeat(limitBytes / 2)}"}`;
assert.equal(clipOf(wide), null);
assert.equal(clipOf(`{"t":"clip","text":"${'é'.repeat(limitBytes / 2 - 20)}"}`)?.length, limitBytes / 2 - 20);

// Ping and pong.
const pings = vectors('ping');
for (const { text, ts, encoder } of pings.pings) if (encoder) assert.equal(encodePing(ts), text);
for (const { text, files, note } of pings.pongs) {
  assert.deepEqual(readPong(parseChannelMessage(text, limitBytes)), { files }, note ?? text);
}
for (const { text } of pings.rejected) assert.equal(readPong(parseChannelMessage(text, limitBytes)), null, text);

// The input messages: exactly what the app's encoder writes for the same fields.
const writes = {
  mm: (f) => encode.move(f.x, f.y),
  md: (f) => encode.down(f.b, f.x, f.y),
  mu: (f) => encode.up(f.b, f.x, f.y),
  wh: (f) => encode.scroll(f.dx, f.dy),
  kd: (f) => encode.keyDown(f.hid, f.r),
  ku: (f) => encode.keyUp(f.hid),
  ra: () => encode.releaseAll(),
};
const encoded = vectors('input').accepted.filter(({ encoder }) => encoder);
assert.deepEqual([...new Set(encoded.map(({ fields }) => fields.t))].sort(), Object.keys(writes).sort());
for (const { text, fields, note } of encoded) assert.equal(writes[fields.t](fields), text, note ?? text);

console.log(
  `web messages: ${signals.accepted.length + signals.rejected.length} signals, ` +
    `${clips.accepted.length + clips.rejected.length} clipboard, ${pings.pings.length + pings.pongs.length} ping/pong, ` +
    `${encoded.length} input vectors agree`,
);
