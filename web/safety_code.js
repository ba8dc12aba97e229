// The safety code two people read to each other to see that nobody sits between their computers:
// derived from the SHA-256 fingerprints of the two DTLS certificates the connection actually uses,
// put in byte order first so both sides get the same code. The desktop app computes the same
// (app/protocol/safety_code.cpp); both are checked against app/protocol/testdata/safety_code_vectors.json.

const derivationLabel = 'quelma safety code 1';
const codeRange = 1000000;

// A SHA-256 fingerprint as WebRTC writes it (32 hexadecimal pairs, ":" between them or nothing,
// either case, optionally after "sha-256 "): its 32 bytes, or null.
export function parseFingerprint(text) {
  if (typeof text !== 'string') return null;
  if (text.slice(0, 8).toLowerCase() === 'sha-256 ') text = text.slice(8);
  let hex;
  if (text.length === 95) {
    const pairs = text.split(':');
    if (pairs.length !== 32 || pairs.some((pair) => pair.length !== 2)) return null;
    hex = pairs.join('');
  } else if (text.length === 64) {
    hex = text;
  } else {
    return null;
  }
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) return null;
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; i += 1) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return bytes;
}

function compareBytes(a, b) {
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i]) return a[i] - b[i];
  }
  return 0;
}

// "ddd ddd", or null when either text is not a fingerprint. `subtle` is WebCrypto's (the page's
// own unless a test gives another).
export async function safetyCode(local, remote, subtle = globalThis.crypto?.subtle) {
  const a = parseFingerprint(local);
  const b = parseFingerprint(remote);
  if (!a || !b || !subtle) return null;
  const [first, second] = compareBytes(a, b) <= 0 ? [a, b] : [b, a];
  const label = new TextEncoder().encode(derivationLabel);
  const input = new Uint8Array(label.length + 1 + 64);
  input.set(label, 0);
  input[label.length] = 0;
  input.set(first, label.length + 1);
  input.set(second, label.length + 33);
  const digest = new Uint8Array(await subtle.digest('SHA-256', input));
  // 40 bits: exact in a number.
  let value = 0;
  for (let i = 0; i < 5; i += 1) value = value * 256 + digest[i];
  const digits = String(value % codeRange).padStart(6, '0');
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

// The fingerprints the connection uses, from its own statistics: the transport's local and remote
// certificate reports. Null until the DTLS handshake has given both.
export function certificateFingerprints(stats) {
  let transport = null;
  stats.forEach((report) => {
    if (report.type === 'transport' && report.localCertificateId && report.remoteCertificateId && !transport) {
      transport = report;
    }
  });
  if (!transport) return null;
  const local = stats.get(transport.localCertificateId);
  const remote = stats.get(transport.remoteCertificateId);
  if (!local || !remote || local.fingerprintAlgorithm !== 'sha-256' || remote.fingerprintAlgorithm !== 'sha-256') {
    return null;
  }
  return { local: local.fingerprint, remote: remote.fingerprint };
}
