// The browser viewer of a share link: signs in anonymously, registers this tab as a device, asks
// the link's host for a session, and once the host's person accepts, answers the host's offer
// with the browser's own peer connection: the host's screen as video and, in control mode, the
// page's pointer and keyboard over the "input" channel.

import { Auth, BackendError, Realtime, Rest, messageFor } from './backend.js';
import { KeyboardMapper, PointerMapper, encode, letterbox } from './input.js';
import { encodePing, isObject, parseChannelMessage, readClip, readPong, readSignal, signal } from './messages.js';
import {
  allMonitorsLabel,
  encodeMonitorPick,
  monitorKeyFor,
  monitorLabel,
  readMonitors,
  stepMonitor,
} from './monitors.js';
import { deviceCertificate, hideSafetyCode, setUpSafetyCode, showSafetyCode } from './safety_view.js';

const codePattern = /^\/s\/([abcdefghjkmnpqrstuvwxyz23456789]{10})\/?$/;
const requestWaitLimitMs = 60 * 1000;
const connectTimeMs = 60 * 1000;
const guardIntervalMs = 30 * 1000;
const presenceIntervalMs = 20 * 1000;
const disconnectGraceMs = 10 * 1000;
const readyTicks = 60;
const clipboardLimitBytes = 131072;
const statsIntervalMs = 5000;
const stallWarning = 'Video stopped — the network is dropping it. Turn on Force relay and reconnect.';

const $ = (id) => document.getElementById(id);
const origin = window.location.origin;
const forceRelay = new URLSearchParams(window.location.search).get('relay') === 'only';

let auth;
let rest;
let realtime;
let device = null;
let presenceTimer = null;
let attempt = null; // the current request or session attempt; a fresh object each time
let certificateReady = Promise.resolve(null); // this browser's own DTLS certificate
let preview = null; // the link as peeked before anyone is asked: {mode, expiresAt, timers}
const peekIntervalMs = 10 * 1000;

function log(...parts) {
  console.info('[quelma]', ...parts);
}

function countdownText(ms) {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// ---- the panel -------------------------------------------------------------------------------

function showPanel({ lead = null, message = '', spinner = false, buttons = [], countdown = null, mode = null }) {
  $('stage').hidden = true;
  $('panel').hidden = false;
  document.body.classList.remove('in-session');
  if (lead !== null) $('lead').textContent = lead;
  $('message').textContent = message;
  $('spinner').hidden = !spinner;
  $('countdown').hidden = countdown === null;
  if (countdown !== null) $('countdown').textContent = countdown;
  $('mode').hidden = mode === null;
  $('mode').textContent = mode ?? '';
  for (const id of ['connect', 'cancel', 'leave', 'open-app']) $(id).hidden = !buttons.includes(id);
}

function showStart(message = '') {
  if (preview?.expiresAt) {
    renderPreview(message);
    return;
  }
  showPanel({ message, buttons: ['connect', 'open-app'] });
}

// ---- the link before anyone is asked ---------------------------------------------------------

const endingFailures = ['linkExpired', 'linkRevoked', 'linkUsed', 'notAvailable', 'invalidInput', 'forbidden'];

// A code the backend does not know is told as the app tells a dead link, not as an unknown ID.
function linkMessage(failure) {
  return failure === 'notAvailable' || failure === 'invalidInput'
    ? 'This link has expired or was already used.'
    : messageFor(failure);
}

function renderPreview(message = '') {
  if (attempt || !preview) return;
  const left = preview.expiresAt - Date.now();
  if (!(left > 0)) {
    stopPreview();
    showEnded(messageFor('linkExpired'));
    return;
  }
  showPanel({
    message,
    mode: preview.mode === 'control' ? 'View and control' : 'View only',
    countdown: `Expires in ${countdownText(left)}`,
    buttons: ['connect', 'open-app'],
  });
}

function stopPreview() {
  if (!preview) return;
  clearInterval(preview.ticker);
  clearInterval(preview.poller);
  preview = null;
}

// Reads the link's mode and expiry, and whether it can still be used; then keeps looking, so a
// link that is revoked, used or runs out while the page is open says so.
async function peek(code) {
  try {
    const answer = await rest.rpc('peek_share_link', { p_code: code });
    if (attempt || !preview) return;
    const expiresAt = isObject(answer) && typeof answer.expires_at === 'string' ? Date.parse(answer.expires_at) : NaN;
    preview.mode = isObject(answer) && answer.mode === 'control' ? 'control' : 'view';
    preview.expiresAt = Number.isFinite(expiresAt) ? expiresAt : null;
    if (preview.expiresAt) renderPreview();
    else showPanel({ buttons: ['connect', 'open-app'] });
  } catch (error) {
    if (attempt || !preview) return;
    log('peek failed:', error.message);
    const failure = error.failure ?? 'unknown';
    if (endingFailures.includes(failure)) {
      stopPreview();
      showEnded(linkMessage(failure));
    } else if (failure === 'unknown') {
      // A backend without the peek: the link is tried only when the person asks.
      preview.expiresAt = null;
      showPanel({ buttons: ['connect', 'open-app'] });
    } else {
      showPanel({ message: messageFor(failure), buttons: ['connect', 'open-app'] });
    }
  }
}

async function prepare(code) {
  showPanel({ message: 'Connecting to the Quelma server…', spinner: true, buttons: ['open-app'] });
  try {
    await auth.ensureSignedIn();
    if (!device) await register();
    startPresence();
  } catch (error) {
    log('sign-in failed:', error.message);
    showPanel({ message: messageFor(error.failure ?? 'unknown'), buttons: ['connect', 'open-app'] });
    return;
  }
  preview = { mode: null, expiresAt: null };
  preview.ticker = setInterval(() => preview?.expiresAt && renderPreview(), 1000);
  preview.poller = setInterval(() => peek(code), peekIntervalMs);
  await peek(code);
}

// `lead` replaces the panel's first line: a session's end takes its "Connected" away.
function showEnded(message, lead = null) {
  showPanel({ lead, message, buttons: [] });
}

// ---- presence --------------------------------------------------------------------------------

async function register() {
  const answer = await rest.rpc('register_device', { p_name: 'Web browser', p_platform: 'web' });
  if (!isObject(answer) || typeof answer.id !== 'string' || typeof answer.computer_id !== 'string') {
    throw new BackendError('unknown', 'register_device answered no device');
  }
  device = answer;
}

// The backend ends the sessions of a device it has not heard from, so the tab beats like the app.
async function beat() {
  try {
    if (device) await rest.rpc('heartbeat');
    else await register();
  } catch (error) {
    log('presence:', error.message);
    if (error.failure === 'notFound' || error.failure === 'forbidden') device = null;
  }
}

function startPresence() {
  clearInterval(presenceTimer);
  presenceTimer = setInterval(beat, presenceIntervalMs);
}

// A hidden tab's timers may be slowed down: beat at once when it is shown again.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && presenceTimer) beat();
});

// ---- asking for a session --------------------------------------------------------------------

function readRequest(row) {
  if (
    !isObject(row) ||
    typeof row.id !== 'string' ||
    typeof row.status !== 'string' ||
    typeof row.expires_at !== 'string'
  ) {
    return null;
  }
  return row;
}

async function claim(code) {
  if (attempt) return;
  const current = { kind: 'claiming' };
  attempt = current;
  stopPreview();
  showPanel({ message: 'Connecting to the Quelma server…', spinner: true, buttons: [] });
  try {
    await auth.ensureSignedIn();
    if (!device) await register();
    startPresence();
    const request = readRequest(await rest.rpc('claim_share_link', { p_code: code }));
    if (attempt !== current) return;
    if (!request) throw new BackendError('unknown', 'claim_share_link answered no request');
    waitFor(request);
  } catch (error) {
    if (attempt !== current) return;
    attempt = null;
    const failure = error instanceof BackendError ? error.failure : 'unknown';
    log('claim failed:', error.message);
    const retry = ['network', 'rateLimited', 'linkInUse', 'unknown'].includes(failure);
    showPanel({ message: linkMessage(failure), buttons: retry ? ['connect', 'open-app'] : [] });
  }
}

function waitFor(request) {
  const waiting = { kind: 'waiting', request, channel: null, timer: null, ticker: null, rereading: false };
  attempt = waiting;
  const left = Math.min(requestWaitLimitMs, Math.max(0, Date.parse(request.expires_at) - Date.now()));
  if (!(left > 0)) {
    giveUp(waiting);
    return;
  }
  const deadline = Date.now() + left;
  const reread = async () => {
    if (attempt !== waiting || waiting.rereading) return;
    waiting.rereading = true;
    try {
      const row = await rest.row('connection_requests', 'id', request.id);
      if (row) onRequestRow(waiting, row);
    } catch (error) {
      log('request re-read failed:', error.message);
    } finally {
      waiting.rereading = false;
    }
  };
  waiting.channel = realtime.channel(`db-request:${request.id}`, {
    changes: [{ event: 'UPDATE', table: 'connection_requests', filter: `id=eq.${request.id}` }],
    onChange: (row) => onRequestRow(waiting, row),
    onStatus: (status) => status === 'subscribed' && reread(),
    onReady: reread,
  });
  waiting.timer = setTimeout(() => giveUp(waiting), left);
  const render = () => {
    if (attempt !== waiting) return;
    showPanel({
      message: 'Waiting for the other computer to allow this…',
      countdown: countdownText(deadline - Date.now()),
      buttons: ['cancel'],
    });
  };
  render();
  waiting.ticker = setInterval(render, 1000);
}

function stopWaiting(waiting) {
  clearTimeout(waiting.timer);
  clearInterval(waiting.ticker);
  if (waiting.channel) realtime.remove(waiting.channel);
  waiting.channel = null;
}

function onRequestRow(waiting, raw) {
  const row = readRequest(raw);
  // Rows count only while waiting: the watch and a re-read may both bring the same answer.
  if (attempt !== waiting || waiting.kind !== 'waiting' || !row || row.id !== waiting.request.id) return;
  switch (row.status) {
    case 'accepted':
      startSession(waiting);
      break;
    case 'rejected':
      leaveWaiting(
        waiting,
        row.declined_busy === true ? 'The other computer is busy right now.' : "The other computer didn't allow this.",
      );
      break;
    case 'cancelled':
      leaveWaiting(waiting, '');
      break;
    case 'expired':
      leaveWaiting(waiting, 'No answer from the other computer.');
      break;
    default:
      break;
  }
}

function leaveWaiting(waiting, message) {
  stopWaiting(waiting);
  attempt = null;
  showEnded(message);
}

// No answer in time, or the person cancelled: withdraw the request; when the host accepted at
// the last moment, end the session nobody will use.
async function giveUp(waiting, message = 'No answer from the other computer.') {
  if (attempt !== waiting) return;
  leaveWaiting(waiting, message);
  if (!message) showStart();
  try {
    await rest.rpc('cancel_connection_request', { p_request_id: waiting.request.id });
  } catch (error) {
    if (error.failure !== 'notPending') {
      log('cancel failed:', error.message);
      return;
    }
    try {
      const session = await rest.row('sessions', 'request_id', waiting.request.id);
      if (session && session.status !== 'ended') {
        await rest.rpc('end_session', { p_session_id: session.id, p_reason: 'user' });
      }
    } catch (reconcile) {
      log('reconcile failed:', reconcile.message);
    }
  }
}

async function startSession(waiting) {
  waiting.kind = 'starting';
  stopWaiting(waiting);
  try {
    const session = await rest.row('sessions', 'request_id', waiting.request.id);
    if (attempt !== waiting) {
      if (session) rest.rpc('end_session', { p_session_id: session.id, p_reason: 'user' }).catch(() => {});
      return;
    }
    if (!session || typeof session.id !== 'string') {
      attempt = null;
      showEnded('Could not start the session.');
      return;
    }
    if (session.status === 'ended') {
      attempt = null;
      showEnded(noticeFor(session.end_reason, { hostName: null }) ?? 'The session ended.');
      return;
    }
    begin(session);
  } catch (error) {
    if (attempt !== waiting) return;
    attempt = null;
    showEnded(messageFor(error.failure ?? 'unknown'));
  }
}

// ---- the session -----------------------------------------------------------------------------

// The one-line notice for a session's end, as the viewing side words it.
function noticeFor(reason, { endedHere = false, hostName }) {
  const host = hostName && hostName.trim() ? hostName.trim() : 'The other computer';
  switch (reason) {
    case 'viewer_signed_out':
      return 'You were signed out.';
    case 'host_revoked':
      return `${host} ended the session.`;
    case 'upgrade':
      return 'Quelma was updated. Connect again.';
    case 'user':
      return endedHere ? null : 'The other device disconnected.';
    case 'connect_timeout':
    case 'connection_failed':
      return 'Could not connect.';
    case 'app_restarted':
      return 'The other device restarted.';
    case 'network_lost':
      return 'Connection lost.';
    case 'capture_failed':
      return 'Screen sharing could not start.';
    case 'relay_unavailable':
      return endedHere ? 'Force relay is on, but the relay is unavailable.' : "The other Mac's relay is unavailable.";
    default:
      return null;
  }
}

function begin(row) {
  const s = {
    kind: 'session',
    row,
    id: row.id,
    controlAtStart: row.mode !== 'view',
    finished: false,
    watch: null,
    signals: null,
    pc: null,
    answered: false,
    answer: null,
    peerInfoSeen: false,
    peerName: null,
    peerPlatform: null,
    viewOnlyNote: null,
    stall: null,
    candidatesSeen: new Set(),
    waitingCandidates: [],
    remoteSet: false,
    connectedOnce: false,
    readyTimer: null,
    readyCount: 0,
    connectTimer: null,
    guardTimer: null,
    disconnectTimer: null,
    statsTimer: null,
    input: null,
    monitors: null,
    monitorsRestored: false,
    pointer: null,
    keyboard: null,
    iceConfig: null,
    listeners: [],
  };
  attempt = s;
  showPanel({ lead: 'Connecting to the other device', message: '', spinner: true, buttons: ['leave'] });

  const reread = async () => {
    try {
      const fresh = await rest.row('sessions', 'id', s.id);
      if (fresh) onSessionRow(s, fresh);
    } catch (error) {
      log('session re-read failed:', error.message);
    }
  };
  s.watch = realtime.channel(`db-session:${s.id}`, {
    changes: [{ event: 'UPDATE', table: 'sessions', filter: `id=eq.${s.id}` }],
    onChange: (fresh) => onSessionRow(s, fresh),
    onStatus: (status) => status === 'subscribed' && reread(),
    onReady: reread,
  });
  s.signals = realtime.channel(`session:${s.id}`, {
    onBroadcast: (event, payload) => event === 'signal' && onSignal(s, payload),
  });
  if (row.status === 'connecting') s.connectTimer = setTimeout(() => connectTimeUp(s), connectTimeMs);
  s.guardTimer = setInterval(() => guard(s), guardIntervalMs);
  s.iceConfig = resolveIce();

  sendSignal(s, signal.ready());
  s.readyTimer = setInterval(() => {
    s.readyCount += 1;
    if (s.readyCount >= readyTicks) clearInterval(s.readyTimer);
    else sendSignal(s, signal.ready());
  }, 1000);
}

function hostLabel(s) {
  return s.peerName ?? null;
}

function viewOnly(s) {
  if (s.row.mode === 'view') return true;
  if (s.peerPlatform === null) return false;
  return !['macos', 'windows', 'android', 'linux'].includes(s.peerPlatform);
}

function onSessionRow(s, raw) {
  if (attempt !== s || s.finished || !isObject(raw) || raw.id !== s.id || typeof raw.status !== 'string') return;
  if (s.row.status === 'active' && raw.status === 'connecting') return; // a stale row
  const wasControl = s.row.mode !== 'view';
  s.row = raw;
  if (raw.status === 'ended') {
    finish(s, noticeFor(raw.end_reason, { hostName: hostLabel(s) }));
    return;
  }
  if (raw.status === 'active') clearTimeout(s.connectTimer);
  if (wasControl && raw.mode === 'view') {
    s.viewOnlyNote = `${hostLabel(s) ?? 'The other computer'} switched you to view only.`;
    releaseAll(s, false);
  }
  render(s);
}

async function guard(s) {
  if (attempt !== s || s.finished || s.guarding) return;
  s.guarding = true;
  try {
    const answer = await rest.rpc('session_guard', { p_session_id: s.id });
    if (attempt === s && isObject(answer) && answer.status === 'ended') {
      finish(s, noticeFor(answer.end_reason, { hostName: hostLabel(s) }));
    }
  } catch (error) {
    log('guard failed:', error.message);
  } finally {
    s.guarding = false;
  }
}

async function connectTimeUp(s, failures = 0) {
  if (attempt !== s || s.finished) return;
  log(`no connection within ${connectTimeMs / 1000}s`);
  try {
    const fresh = await rest.row('sessions', 'id', s.id);
    if (attempt !== s || s.finished) return;
    if (!fresh) finish(s, noticeFor('connect_timeout', {}));
    else if (fresh.status !== 'connecting') onSessionRow(s, fresh);
    else if (s.row.status !== 'active') endHere(s, 'connect_timeout');
  } catch {
    if (failures + 1 >= 3) finish(s, noticeFor('connect_timeout', {}));
    else setTimeout(() => connectTimeUp(s, failures + 1), 5000);
  }
}

// Ends the session from this side: the backend hears the reason, the page shows the notice.
function endHere(s, reason, notice = noticeFor(reason, { endedHere: true, hostName: hostLabel(s) })) {
  if (s.finished) return;
  finish(s, notice);
  rest.rpc('end_session', { p_session_id: s.id, p_reason: reason }).catch((error) => log('end failed:', error.message));
}

function disconnect() {
  const s = attempt;
  if (!s) return;
  if (s.kind === 'waiting') {
    giveUp(s, '');
    return;
  }
  if (s.kind !== 'session') return;
  sendSignal(s, signal.bye('user'));
  endHere(s, 'user', 'You left the session.');
}

function finish(s, notice) {
  if (s.finished) return;
  s.finished = true;
  releaseAll(s, true);
  clearTimeout(s.connectTimer);
  clearInterval(s.guardTimer);
  clearInterval(s.readyTimer);
  clearTimeout(s.disconnectTimer);
  clearInterval(s.statsTimer);
  hideSafetyCode();
  s.pointer?.forgetHeld();
  for (const [target, type, listener] of s.listeners) target.removeEventListener(type, listener);
  if (s.watch) realtime.remove(s.watch);
  // The signaling channel outlives the peer by a moment so a last "bye" still leaves.
  const signals = s.signals;
  setTimeout(() => realtime.remove(signals), 1000);
  try {
    s.pc?.close();
  } catch {
    // closing is best effort
  }
  $('video').srcObject = null;
  $('audio').srcObject = null;
  $('sound').hidden = true;
  $('monitors').hidden = true;
  if (attempt === s) attempt = null;
  showEnded(notice ?? 'The session ended.', 'Session ended');
}

// ---- sound -----------------------------------------------------------------------------------

// The host's sound plays in its own element; the person's "Connect" press is what lets the page
// play it. The sound button mutes it, remembered in this browser.
const soundMutedKey = 'quelma.soundMuted';
let soundIsMuted = (() => {
  try {
    return localStorage.getItem(soundMutedKey) === '1';
  } catch {
    return false;
  }
})();

function showSoundButton() {
  const button = $('sound');
  button.textContent = soundIsMuted ? 'Sound off' : 'Sound on';
  button.title = soundIsMuted ? "Hear this computer's sound" : "Mute this computer's sound";
  button.hidden = false;
}

function playSound(track) {
  const audio = $('audio');
  audio.srcObject = new MediaStream([track]);
  audio.muted = soundIsMuted;
  audio.play().catch(() => {});
  showSoundButton();
}

function toggleSound() {
  soundIsMuted = !soundIsMuted;
  try {
    localStorage.setItem(soundMutedKey, soundIsMuted ? '1' : '0');
  } catch {
    // not remembered; it still applies to this session
  }
  $('audio').muted = soundIsMuted;
  showSoundButton();
}

// ---- signaling -------------------------------------------------------------------------------

async function sendSignal(s, message) {
  if (s.finished && message.type !== 'bye') return;
  try {
    await s.signals.send('signal', { signal: message });
  } catch (error) {
    log('send failed:', error.message);
  }
}

function onSignal(s, payload) {
  if (attempt !== s || s.finished) return;
  const message = readSignal(payload);
  if (!message) {
    log('dropped a signal');
    return;
  }
  if (message.type === 'offer') onOffer(s, message);
  else if (message.type === 'ice') onRemoteCandidate(s, message);
  else if (message.type === 'bye') {
    log(`the other side said bye (${message.reason})`);
    finish(s, noticeFor(message.reason, { hostName: hostLabel(s) }));
  }
}

async function onOffer(s, offer) {
  if (!s.peerInfoSeen) {
    s.peerInfoSeen = true;
    s.peerPlatform = offer.platform;
    s.peerName = offer.name;
  }
  if (s.answered) {
    if (s.answer) sendSignal(s, s.answer);
    return;
  }
  s.answered = true;
  if (offer.platform) log(`the host says it runs on ${offer.platform}`);
  try {
    const ice = await s.iceConfig;
    if (s.finished) return;
    const hasRelay = ice.servers.some((server) => server.urls.some((url) => /^turns?:/.test(url)));
    if (forceRelay && !hasRelay) {
      endHere(s, 'relay_unavailable');
      return;
    }
    const certificate = await certificateReady;
    if (s.finished) return;
    const pc = new RTCPeerConnection({
      iceServers: ice.servers,
      iceTransportPolicy: forceRelay ? 'relay' : 'all',
      ...(certificate ? { certificates: [certificate] } : {}),
    });
    s.pc = pc;
    watchPeer(s, pc);
    await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    if (s.finished) return;
    s.remoteSet = true;
    for (const candidate of s.waitingCandidates.splice(0)) addCandidate(pc, candidate);
    const answer = await pc.createAnswer();
    if (s.finished) return;
    await pc.setLocalDescription(answer);
    if (s.finished) return;
    s.answer = signal.answer(pc.localDescription.sdp);
    sendSignal(s, s.answer);
  } catch (error) {
    log('peer setup failed:', error?.message ?? error);
    if (!s.finished) endHere(s, 'connection_failed');
  }
}

function addCandidate(pc, c) {
  pc.addIceCandidate({ candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex }).catch((error) =>
    log('candidate refused:', error?.message ?? error),
  );
}

function onRemoteCandidate(s, c) {
  const key = `${c.candidate}\n${c.sdpMid}\n${c.sdpMLineIndex}`;
  if (s.candidatesSeen.has(key)) return;
  s.candidatesSeen.add(key);
  if (s.pc && s.remoteSet) {
    addCandidate(s.pc, c);
  } else {
    s.waitingCandidates.push(c);
    if (s.waitingCandidates.length > 64) s.waitingCandidates.shift();
  }
}

function watchPeer(s, pc) {
  pc.onicecandidate = (event) => {
    if (!event.candidate || !event.candidate.candidate) return;
    sendSignal(s, signal.ice(event.candidate));
  };
  pc.onconnectionstatechange = () => {
    if (s.pc !== pc || s.finished) return;
    const state = pc.connectionState;
    log(`connection ${state}`);
    if (state === 'connected') {
      clearInterval(s.readyTimer);
      clearTimeout(s.disconnectTimer);
      s.disconnectTimer = null;
      if (!s.connectedOnce) {
        s.connectedOnce = true;
        // Read the row back as well: the page must not wait on one realtime event to go active.
        rest
          .rpc('mark_session_active', { p_session_id: s.id })
          .catch((error) => log('mark active failed:', error.message))
          .then(() => rest.row('sessions', 'id', s.id))
          .then((fresh) => fresh && onSessionRow(s, fresh))
          .catch((error) => log('session re-read failed:', error.message));
        s.statsTimer = setInterval(() => sampleStats(s), statsIntervalMs);
        showSafetyCode(pc, s.peerName ?? null, () => s.pc === pc && !s.finished && attempt === s);
      }
    } else if (state === 'disconnected') {
      if (!s.disconnectTimer) s.disconnectTimer = setTimeout(() => endHere(s, 'network_lost'), disconnectGraceMs);
    } else if (state === 'failed') {
      endHere(s, 'connection_failed');
    }
  };
  pc.ontrack = (event) => {
    if (s.pc !== pc) return;
    if (event.track.kind === 'audio') {
      playSound(event.track);
      return;
    }
    if (event.track.kind !== 'video') return;
    const video = $('video');
    video.srcObject = event.streams[0] ?? new MediaStream([event.track]);
    video.play().catch(() => {});
  };
  pc.ondatachannel = (event) => {
    const channel = event.channel;
    if (channel.label !== 'input') {
      log(`closing a "${channel.label}" channel the host opened`);
      channel.close();
      return;
    }
    s.input = channel;
    channel.onopen = () => {
      log('input channel open');
      channel.send(encodePing(Date.now()));
      s.pingSentAt = Date.now();
    };
    channel.onclose = () => log('input channel closed');
    channel.onmessage = (message) => onChannelMessage(s, message.data);
  };
  const video = $('video');
  const shown = () => render(s);
  video.addEventListener('resize', shown);
  video.addEventListener('loadedmetadata', shown);
  s.listeners.push([video, 'resize', shown], [video, 'loadedmetadata', shown]);
}

function onChannelMessage(s, data) {
  const message = parseChannelMessage(data, clipboardLimitBytes);
  if (!message) return;
  if (readPong(message)) {
    if (s.pingSentAt) log(`input channel round trip ${Date.now() - s.pingSentAt}ms`);
    s.pingSentAt = null;
  } else if (message.t === 'clip') {
    const text = readClip(message, data, clipboardLimitBytes);
    if (text !== null && !viewOnly(s)) showClipboard(text);
  } else if (message.t === 'mons') {
    const monitors = readMonitors(data);
    if (monitors) onMonitors(s, monitors);
  }
}

// ---- monitors --------------------------------------------------------------------------------

// The host's monitors in the bar's menu (hidden with one), the pick remembered in this browser
// per host (by its device in the session row, else its shown name) and asked for again in its next
// session.
const monitorChoicesKey = 'quelma.monitorChoices';

function monitorMemoryKey(s) {
  if (typeof s.row.host_device_id === 'string' && s.row.host_device_id) return `device:${s.row.host_device_id}`;
  const name = hostLabel(s);
  return name ? `name:${name}` : null;
}

// [[host, wish], …], the most recent first.
function rememberedMonitors() {
  try {
    const stored = JSON.parse(localStorage.getItem(monitorChoicesKey) ?? '[]');
    return Array.isArray(stored) ? stored.filter((entry) => Array.isArray(entry) && typeof entry[0] === 'string') : [];
  } catch {
    return [];
  }
}

// What a pick means beyond this list: all of them, or the monitor by its name (else its place).
function wishFor(choice, monitors) {
  if (choice === 'all') return { all: true };
  const monitor = monitors[choice];
  return monitor.name ? { name: monitor.name } : { x: monitor.x, y: monitor.y, w: monitor.width, h: monitor.height };
}

function choiceFor(wish, monitors) {
  if (typeof wish !== 'object' || wish === null) return null;
  if (wish.all === true) return 'all';
  const index = monitors.findIndex((m) =>
    typeof wish.name === 'string' && wish.name
      ? m.name === wish.name
      : !m.name && m.x === wish.x && m.y === wish.y && m.width === wish.w && m.height === wish.h,
  );
  return index < 0 ? null : index;
}

function sendMonitorPick(s, choice) {
  if (attempt !== s || s.finished || s.input?.readyState !== 'open') return;
  s.input.send(encodeMonitorPick(choice));
}

function pickMonitor(s, choice) {
  if (!s.monitors) return;
  if (choice !== 'all' && (choice < 0 || choice >= s.monitors.monitors.length)) return;
  sendMonitorPick(s, choice);
  const host = monitorMemoryKey(s);
  if (!host) return;
  const kept = rememberedMonitors()
    .filter(([name]) => name !== host)
    .slice(0, 199);
  try {
    localStorage.setItem(monitorChoicesKey, JSON.stringify([[host, wishFor(choice, s.monitors.monitors)], ...kept]));
  } catch {
    // storage may be off; the pick holds for this session
  }
}

// A monitor key from the mapper (control) or the page (view only); answers whether it was one.
function monitorKey(s, code, held) {
  const key = monitorKeyFor(code, held);
  if (!key) return false;
  const list = s.monitors;
  if (!list || list.monitors.length < 2) return true;
  if (key.all) pickMonitor(s, 'all');
  else if (key.step) pickMonitor(s, stepMonitor(list.shared, list.monitors.length, key.step));
  else if (key.monitor < list.monitors.length) pickMonitor(s, key.monitor);
  return true;
}

function onMonitors(s, monitors) {
  if (attempt !== s || s.finished) return;
  const first = !s.monitorsRestored;
  s.monitors = monitors;
  s.monitorsRestored = true;
  showMonitors(s);
  if (!first) return;
  const host = monitorMemoryKey(s);
  const entry = host ? rememberedMonitors().find(([name]) => name === host) : null;
  const choice = entry ? choiceFor(entry[1], monitors.monitors) : null;
  if (choice !== null && choice !== monitors.shared) sendMonitorPick(s, choice);
  // View only, the page itself takes the monitor keys (in control the keyboard mapper does).
  const viewKeys = (event) => {
    if (!viewOnly(s) || event.repeat) return;
    const held = [];
    if (event.ctrlKey) held.push('ControlLeft');
    if (event.shiftKey) held.push('ShiftLeft');
    if (event.altKey && !event.getModifierState?.('AltGraph')) held.push('AltLeft');
    if (monitorKey(s, event.code, held)) event.preventDefault();
  };
  document.addEventListener('keydown', viewKeys);
  s.listeners.push([document, 'keydown', viewKeys]);
}

function showMonitors(s) {
  const select = $('monitors');
  const list = s.monitors;
  select.hidden = !list || list.monitors.length < 2;
  if (select.hidden) return;
  const option = (text, value) => {
    const element = document.createElement('option');
    element.textContent = text;
    element.value = value;
    return element;
  };
  const options = list.monitors.map((monitor, index) => option(monitorLabel(monitor, index), String(index)));
  options.push(option(allMonitorsLabel, 'all'));
  select.replaceChildren(...options);
  select.value = String(list.shared);
  select.title = 'Ctrl+Alt+Shift+Page Down: the next one';
  select.onchange = () => {
    const value = select.value === 'all' ? 'all' : Number(select.value);
    // Until the host answers, the menu shows what it shows.
    select.value = String(list.shared);
    pickMonitor(s, value);
    if (!viewOnly(s)) $('surface').focus();
  };
}

// ---- ICE servers -----------------------------------------------------------------------------

// The TURN credentials the backend's function mints for this login, as the app asks for them.
async function resolveIce() {
  try {
    const response = await fetch(`${origin}/functions/v1/turn-credentials`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${auth.accessToken()}`,
        apikey: auth.key,
        'Content-Type': 'application/json',
      },
      body: '{}',
      signal: AbortSignal.timeout(5000),
    });
    if (response.status !== 200) throw new Error(`http ${response.status}`);
    const body = await response.json();
    if (!isObject(body) || !Array.isArray(body.iceServers)) throw new Error('malformed_body');
    const servers = [];
    for (const entry of body.iceServers) {
      if (!isObject(entry)) throw new Error('malformed_body');
      const urls = typeof entry.urls === 'string' ? [entry.urls] : entry.urls;
      if (!Array.isArray(urls) || urls.length === 0 || urls.some((u) => typeof u !== 'string' || u.length === 0)) {
        throw new Error('malformed_body');
      }
      const accepted = urls.filter((u) => /^(stuns?|turns?):/.test(u));
      const relays = accepted.some((u) => /^turns?:/.test(u));
      const username = typeof entry.username === 'string' ? entry.username : undefined;
      const credential = typeof entry.credential === 'string' ? entry.credential : undefined;
      if (relays && (!username || !credential)) throw new Error('malformed_body');
      if (accepted.length > 0) servers.push({ urls: accepted, username, credential });
    }
    if (!servers.some((server) => server.urls.some((u) => /^turns?:/.test(u)))) throw new Error('malformed_body');
    log(
      `TURN credentials minted: ${servers.length} servers, relay available, policy ${forceRelay ? 'relay-only' : 'all'}`,
    );
    return { servers };
  } catch (error) {
    log(`NO TURN CREDENTIALS (${error?.message ?? error})`);
    return { servers: [] };
  }
}

// ---- video, input and clipboard --------------------------------------------------------------

function videoRect() {
  const video = $('video');
  const box = video.getBoundingClientRect();
  const fitted = letterbox(video.videoWidth, video.videoHeight, box.width, box.height);
  return { left: box.left + fitted.left, top: box.top + fitted.top, width: fitted.width, height: fitted.height };
}

function sendInput(s, text) {
  if (attempt !== s || s.finished || viewOnly(s) || s.row.status !== 'active') return;
  if (s.input?.readyState === 'open') s.input.send(text);
}

// Lets go of every button and key: the mappers forget, and the host releases what it holds.
function releaseAll(s, send = true) {
  s.pointer?.forgetHeld();
  s.keyboard?.forgetHeld();
  if (send && s.pointer && !viewOnly(s) && s.input?.readyState === 'open') s.input.send(encode.releaseAll());
}

function attachInput(s) {
  if (s.pointer) return;
  s.pointer = new PointerMapper((text) => sendInput(s, text));
  s.keyboard = new KeyboardMapper(
    (text) => sendInput(s, text),
    (code, held) => monitorKey(s, code, held),
  );
  const surface = $('surface');
  const on = (target, type, listener, options) => {
    target.addEventListener(type, listener, options);
    s.listeners.push([target, type, listener]);
  };
  const pointer = (event) => {
    if (viewOnly(s)) return;
    if (event.type === 'pointerdown') {
      surface.focus();
      surface.setPointerCapture?.(event.pointerId);
    }
    event.preventDefault();
    s.pointer.handle(event, videoRect());
  };
  for (const type of ['pointerdown', 'pointermove', 'pointerup']) on(surface, type, pointer);
  on(surface, 'wheel', pointer, { passive: false });
  on(surface, 'contextmenu', (event) => event.preventDefault());
  const key = (event) => {
    if (viewOnly(s)) return;
    event.preventDefault();
    event.stopPropagation();
    s.keyboard.handle(event);
  };
  on(surface, 'keydown', key);
  on(surface, 'keyup', key);
  const release = () => releaseAll(s);
  on(surface, 'pointercancel', release);
  on(surface, 'blur', release);
  on(window, 'blur', release);
  on(document, 'visibilitychange', () => document.visibilityState === 'hidden' && release());
}

function showClipboard(text) {
  $('clipboard').hidden = false;
  $('clip-text').value = text;
  $('clip-note').textContent = '';
  // Straight onto this computer's clipboard where the browser allows it; else the box's button.
  navigator.clipboard?.writeText(text).then(
    () => {
      $('clip-note').textContent = 'On your clipboard';
    },
    () => {},
  );
}

async function copyClipboard() {
  const text = $('clip-text').value;
  try {
    await navigator.clipboard.writeText(text);
    $('clip-note').textContent = 'Copied';
  } catch {
    $('clip-text').select();
    $('clip-note').textContent = 'Press Ctrl+C to copy';
  }
}

// Stall warning: the received byte count stood still over four samples.
async function sampleStats(s) {
  if (s.finished || !s.pc) return;
  try {
    const reports = await s.pc.getStats();
    let bytes = null;
    reports.forEach((report) => {
      if (bytes === null && report.type === 'inbound-rtp' && (report.kind ?? report.mediaType) === 'video') {
        bytes = report.bytesReceived;
      }
    });
    if (typeof bytes !== 'number') return;
    s.stall ??= { bytes: null, same: 0 };
    if (s.stall.bytes === bytes) s.stall.same += 1;
    else s.stall = { bytes, same: 0 };
    const warning = s.stall.same >= 3 ? stallWarning : null;
    if (warning !== s.warning) {
      s.warning = warning;
      render(s);
    }
  } catch (error) {
    log('stats failed:', error?.message ?? error);
  }
}

function render(s) {
  if (attempt !== s || s.finished) return;
  const video = $('video');
  const hasVideo = video.videoWidth > 0 && video.videoHeight > 0;
  const active = s.row.status === 'active';
  if (!active || !hasVideo) {
    showPanel({
      lead: active ? 'Connected' : 'Connecting to the other device',
      message: active ? (hostLabel(s) ?? 'Invited device') : '',
      spinner: !active,
      buttons: ['leave'],
    });
    // The video element keeps playing off screen so its first frame is noticed.
    $('stage').hidden = false;
    $('stage').style.visibility = 'hidden';
    return;
  }
  $('panel').hidden = true;
  $('stage').hidden = false;
  $('stage').style.visibility = 'visible';
  const only = viewOnly(s);
  $('peer-label').textContent = hostLabel(s) ?? 'Invited device';
  $('view-only').hidden = !only;
  $('clip-hint').hidden = only || s.peerPlatform === 'android';
  const warning = s.warning ?? s.viewOnlyNote;
  $('warning').hidden = !warning;
  $('warning').textContent = warning ?? '';
  $('surface').classList.toggle('takes-input', !only && s.peerPlatform !== 'android');
  if (!only) {
    attachInput(s);
    if (document.activeElement !== $('surface')) $('surface').focus();
  }
  if (only) $('clipboard').hidden = true;
}

// ---- start -----------------------------------------------------------------------------------

async function main() {
  const match = codePattern.exec(window.location.pathname);
  if (!match) {
    showEnded('This link is not valid.');
    return;
  }
  const code = match[1];
  $('open-app').href = `quelma://s/${code}`;
  let key;
  try {
    const response = await fetch('/web/config.json', { cache: 'no-store' });
    const config = await response.json();
    key = typeof config?.publishableKey === 'string' ? config.publishableKey : null;
  } catch {
    key = null;
  }
  if (!key) {
    showEnded(messageFor('network'));
    return;
  }
  auth = new Auth(origin, key);
  rest = new Rest(origin, key, auth);
  realtime = new Realtime(origin, key, auth);
  $('connect').addEventListener('click', () => claim(code));
  $('cancel').addEventListener('click', disconnect);
  $('leave').addEventListener('click', disconnect);
  $('disconnect').addEventListener('click', disconnect);
  $('sound').addEventListener('click', toggleSound);
  $('clip-copy').addEventListener('click', copyClipboard);
  setUpSafetyCode();
  certificateReady = deviceCertificate();
  // Leaving the page leaves the session, so the host is not left sharing with nobody.
  window.addEventListener('pagehide', () => {
    const s = attempt;
    if (s?.kind === 'session' && !s.finished) {
      sendSignal(s, signal.bye('user'));
      rest.rpc('end_session', { p_session_id: s.id, p_reason: 'user' }, { keepalive: true }).catch(() => {});
    }
  });
  await prepare(code);
  document.body.dataset.ready = 'true';
}

main();
