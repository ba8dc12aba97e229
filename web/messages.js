// The viewer's side of the wire formats it shares with the app: the signals it reads from the
// host and writes back, and the messages of the "input" channel it reads (clipboard, pong) or
// writes (ping). No page in here, so that Node tests it against the app's vector files.

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Labels from outside: control characters become blanks, invisible formatting goes, blanks
// collapse, and the result is cut to `limit` code points.
export function cleanLabel(value, limit) {
  if (typeof value !== 'string') return null;
  // Control characters are what this strips, so the pattern names them.
  let text = value
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/[\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  const points = Array.from(text);
  if (points.length > limit) text = points.slice(0, limit).join('').trimEnd();
  return text.length > 0 ? text : null;
}

// A "signal" broadcast's message (the envelope at the top or one level down), or null when it
// holds none this viewer can use.
export function readSignal(payload) {
  let envelope;
  if (isObject(payload) && 'signal' in payload) envelope = payload.signal;
  else if (isObject(payload) && isObject(payload.payload) && 'signal' in payload.payload)
    envelope = payload.payload.signal;
  if (!isObject(envelope) || typeof envelope.type !== 'string') return null;
  switch (envelope.type) {
    case 'offer':
    case 'answer': {
      if (typeof envelope.sdp !== 'string') return null;
      if (envelope.type === 'answer') return { type: 'answer', sdp: envelope.sdp };
      return {
        type: 'offer',
        sdp: envelope.sdp,
        platform: cleanLabel(envelope.platform, 32),
        name: cleanLabel(envelope.name, 64),
      };
    }
    case 'ice': {
      const { candidate, sdpMid = null, sdpMLineIndex = null } = envelope;
      if (typeof candidate !== 'string') return null;
      if (sdpMid !== null && typeof sdpMid !== 'string') return null;
      if (sdpMLineIndex !== null && !Number.isInteger(sdpMLineIndex)) return null;
      return { type: 'ice', candidate, sdpMid, sdpMLineIndex };
    }
    case 'bye':
      return typeof envelope.reason === 'string' ? { type: 'bye', reason: envelope.reason } : null;
    case 'ready':
      return { type: 'ready' };
    default:
      return null;
  }
}

// The messages this viewer sends over signaling.
export const signal = {
  ready: () => ({ type: 'ready' }),
  answer: (sdp) => ({ type: 'answer', sdp }),
  // Absent members travel as null.
  ice: ({ candidate, sdpMid, sdpMLineIndex }) => ({
    type: 'ice',
    candidate,
    sdpMid: sdpMid ?? null,
    sdpMLineIndex: sdpMLineIndex ?? null,
  }),
  bye: (reason) => ({ type: 'bye', reason }),
};

// The one ping, stamped with the time it leaves.
export function encodePing(ts) {
  return JSON.stringify({ t: 'ping', ts });
}

// An "input" channel message as an object, or null: no text, longer than `limitBytes`, no JSON,
// or no object.
export function parseChannelMessage(data, limitBytes) {
  if (typeof data !== 'string' || data.length > limitBytes) return null;
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  return isObject(message) ? message : null;
}

// A pong, with whether the host takes files (the number 1 in any form), or null.
export function readPong(message) {
  if (!isObject(message) || message.t !== 'pong') return null;
  return { files: message.files === 1 };
}

// A clipboard message's text, or null; `data` is the message as it came, whose UTF-8 size must
// stay within `limitBytes`.
export function readClip(message, data, limitBytes) {
  if (!isObject(message) || message.t !== 'clip' || typeof message.text !== 'string') return null;
  return new TextEncoder().encode(data).length <= limitBytes ? message.text : null;
}
