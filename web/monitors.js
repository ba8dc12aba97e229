// The host's monitors on the "input" channel, as the desktop app reads them: the host's list and
// which one its picture shows ({"t":"mons",…}), and the viewer's pick ({"t":"monpick",…}). The
// same bounds as the app: a message that breaks one is refused whole.

export const monitorsLimit = 16;
export const monitorNameLimitBytes = 64;
const coordinateLimit = 32767;
export const allMonitorsLabel = 'All monitors';

function whole(value, low, high) {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high ? value : null;
}

// 'all', or an index below `count`; null for anything else.
function readChoice(value, count) {
  if (typeof value === 'string') return value === 'all' ? 'all' : null;
  return whole(value, 0, count - 1);
}

function parse(text, type) {
  if (typeof text !== 'string' || !text.includes(`"${type}"`)) return null;
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof message !== 'object' || message === null || Array.isArray(message) || message.t !== type) return null;
  return message;
}

// { monitors: [{ name, x, y, width, height, primary }], shared: index or 'all', fellBack }, or null.
export function readMonitors(text) {
  const message = parse(text, 'mons');
  if (!message || !Array.isArray(message.m) || message.m.length === 0 || message.m.length > monitorsLimit) return null;
  const monitors = [];
  for (const item of message.m) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) return null;
    const name = item.n ?? '';
    if (typeof name !== 'string' || new TextEncoder().encode(name).length > monitorNameLimitBytes) return null;
    const x = whole(item.x, -coordinateLimit, coordinateLimit);
    const y = whole(item.y, -coordinateLimit, coordinateLimit);
    const width = whole(item.w, 1, coordinateLimit);
    const height = whole(item.h, 1, coordinateLimit);
    if (x === null || y === null || width === null || height === null) return null;
    const primary = item.p ?? false;
    if (typeof primary !== 'boolean') return null;
    monitors.push({ name, x, y, width, height, primary });
  }
  const shared = readChoice(message.s, monitors.length);
  if (shared === null) return null;
  const fellBack = message.fb ?? false;
  if (typeof fellBack !== 'boolean') return null;
  return { monitors, shared, fellBack };
}

// The pick's choice (an index or 'all'), or null.
export function readMonitorPick(text) {
  const message = parse(text, 'monpick');
  if (!message) return null;
  return readChoice(message.s, monitorsLimit);
}

export function encodeMonitorPick(choice) {
  return JSON.stringify({ t: 'monpick', s: choice });
}

// "Monitor 2 · DP-1 · 1920×1080 · primary", as the app names them.
export function monitorLabel(monitor, index) {
  let label = `Monitor ${index + 1}`;
  if (monitor.name) label += ` \u00b7 ${monitor.name}`;
  label += ` \u00b7 ${monitor.width}\u00d7${monitor.height}`;
  if (monitor.primary) label += ' \u00b7 primary';
  return label;
}

export function shortMonitorLabel(choice) {
  return choice === 'all' ? allMonitorsLabel : `Monitor ${choice + 1}`;
}

// One step through each monitor, then all of them, then the first again; `step` 1 or -1.
export function stepMonitor(current, count, step) {
  const positions = count + 1;
  const at = typeof current === 'number' && current < count ? current : count;
  const next = step >= 0 ? (at + 1) % positions : (at + positions - 1) % positions;
  return next === count ? 'all' : next;
}

// The viewer's own keys, as in the app: Ctrl, Shift and the left Alt held (nothing else), then 1
// to 9, 0 (all of them), Page Down or Page Up. `code` is the key event's code; `held` the codes
// held before it. Answers { monitor: index } | { all: true } | { step: 1 | -1 }, or null.
export function monitorKeyFor(code, held) {
  let control = false;
  let shift = false;
  let alt = false;
  for (const key of held) {
    if (key === 'ControlLeft' || key === 'ControlRight') control = true;
    else if (key === 'ShiftLeft' || key === 'ShiftRight') shift = true;
    else if (key === 'AltLeft') alt = true;
    else if (key !== code) return null;
  }
  if (!control || !shift || !alt) return null;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1] === '0' ? { all: true } : { monitor: Number(digit[1]) - 1 };
  if (code === 'PageDown') return { step: 1 };
  if (code === 'PageUp') return { step: -1 };
  return null;
}
