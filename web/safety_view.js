// The browser viewer's safety code: this browser's own DTLS certificate (kept in IndexedDB, so
// the code stays the same from one session to the next), the code from the connection's own
// statistics once the handshake is done, and the small "Safety code" item in the bar with
// "Codes match", remembered in this browser per host.

import { certificateFingerprints, safetyCode } from './safety_code.js';

export const safetyCodeAdvice = 'Read this code to the other person. If it is different, end the session.';
const checkedNow = 'Checked: the codes match.';
const checkedBefore = 'Checked: the codes matched in an earlier session with this device.';
const changed =
  'This is not the code you checked with this device before. That is normal after Quelma was ' +
  'reinstalled on either computer; if neither was, end the session.';
const storageKey = 'quelma.safetyCodes';
const rememberedLimit = 50;
const certificateLifeMs = 365 * 24 * 3600 * 1000;
const renewBeforeMs = 30 * 24 * 3600 * 1000;

const $ = (id) => document.getElementById(id);

function openStore() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('quelma', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('certificates');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function storeOp(db, mode, op) {
  return new Promise((resolve, reject) => {
    const request = op(db.transaction('certificates', mode).objectStore('certificates'));
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// This browser's certificate, made once and kept; null when the browser keeps none (a private
// window, say): the peer connection then makes its own, and the code differs every session.
export async function deviceCertificate() {
  try {
    const db = await openStore();
    const kept = await storeOp(db, 'readonly', (store) => store.get('dtls'));
    if (kept instanceof RTCCertificate && kept.expires > Date.now() + renewBeforeMs) return kept;
    const made = await RTCPeerConnection.generateCertificate({
      name: 'ECDSA',
      namedCurve: 'P-256',
      expires: certificateLifeMs,
    });
    await storeOp(db, 'readwrite', (store) => store.put(made, 'dtls'));
    return made;
  } catch (error) {
    console.info('[quelma]', 'no certificate of our own:', error?.message ?? error);
    return null;
  }
}

function readRemembered() {
  try {
    const list = JSON.parse(localStorage.getItem(storageKey) ?? '[]');
    if (!Array.isArray(list)) return [];
    return list
      .filter((entry) => entry && typeof entry.peer === 'string' && typeof entry.code === 'string')
      .slice(0, rememberedLimit);
  } catch {
    return [];
  }
}

function remember(peer, code) {
  const list = readRemembered().filter((entry) => entry.peer !== peer);
  list.unshift({ peer, code });
  try {
    localStorage.setItem(storageKey, JSON.stringify(list.slice(0, rememberedLimit)));
  } catch {
    // a browser that keeps nothing: checked for this session only
  }
}

let shown = null; // {pc, code, peer, status, open}

function render() {
  const toggle = $('safety-toggle');
  const panel = $('safety');
  if (!shown) {
    toggle.hidden = true;
    panel.hidden = true;
    return;
  }
  const checked = shown.status === 'checkedNow' || shown.status === 'checkedBefore';
  toggle.hidden = false;
  toggle.setAttribute('aria-expanded', String(shown.open));
  toggle.textContent =
    `Safety code${checked ? '  ·  checked' : ''}${shown.status === 'changed' ? '  ·  changed' : ''}` +
    (shown.open ? '  ▴' : '  ▾');
  panel.hidden = !shown.open;
  $('safety-code').textContent = shown.code;
  $('safety-code').setAttribute('aria-label', shown.code.replace(/ /g, '').split('').join(' '));
  const notes = { checkedNow, checkedBefore, changed };
  $('safety-note').textContent = safetyCodeAdvice + (notes[shown.status] ? `\n${notes[shown.status]}` : '');
  $('safety-match').hidden = checked;
}

export function setUpSafetyCode() {
  $('safety-toggle').addEventListener('click', () => {
    if (!shown) return;
    shown.open = !shown.open;
    render();
  });
  $('safety-match').addEventListener('click', () => {
    if (!shown) return;
    if (shown.peer) remember(shown.peer, shown.code);
    shown.status = 'checkedNow';
    render();
  });
}

// Once `pc` is connected: the code from the certificates its handshake used (the transport's
// certificate reports), retried for a moment while the reports catch up. `peer` names the host
// for the remembered checks (none: checked for this session only).
export async function showSafetyCode(pc, peer, isCurrent) {
  for (let tries = 0; tries < 20; tries += 1) {
    if (!isCurrent()) return;
    try {
      const fingerprints = certificateFingerprints(await pc.getStats());
      const code = fingerprints && (await safetyCode(fingerprints.local, fingerprints.remote));
      if (code) {
        if (!isCurrent()) return;
        const before = peer ? readRemembered().find((entry) => entry.peer === peer) : null;
        let status = 'unchecked';
        if (before) status = before.code === code ? 'checkedBefore' : 'changed';
        shown = { pc, code, peer, status, open: status === 'changed' };
        render();
        return;
      }
    } catch (error) {
      console.info('[quelma]', 'no safety code yet:', error?.message ?? error);
    }
    await new Promise((resolve) => {
      setTimeout(resolve, 300);
    });
  }
}

export function hideSafetyCode() {
  shown = null;
  render();
}

// What the page shows, for tests.
export function shownSafetyCode() {
  return shown ? { code: shown.code, status: shown.status } : null;
}
