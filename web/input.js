// The page's pointer and keyboard input in the session's wire format: positions normalised to
// the remote image, physical keys as USB HID usages (keyboard page 7), releases before presses,
// at most one move per 16.667 ms with the newest position winning.

const moveIntervalMs = 16.667;

// KeyboardEvent.code → usage id on the keyboard page (the host's layout decides the character).
const usageIds = (() => {
  const table = {};
  for (let i = 0; i < 26; i += 1) table[`Key${String.fromCharCode(65 + i)}`] = 0x04 + i;
  for (let i = 1; i <= 9; i += 1) table[`Digit${i}`] = 0x1d + i;
  table.Digit0 = 0x27;
  Object.assign(table, {
    Enter: 0x28,
    Escape: 0x29,
    Backspace: 0x2a,
    Tab: 0x2b,
    Space: 0x2c,
    Minus: 0x2d,
    Equal: 0x2e,
    BracketLeft: 0x2f,
    BracketRight: 0x30,
    Backslash: 0x31,
    IntlHash: 0x32,
    Semicolon: 0x33,
    Quote: 0x34,
    Backquote: 0x35,
    Comma: 0x36,
    Period: 0x37,
    Slash: 0x38,
    CapsLock: 0x39,
    PrintScreen: 0x46,
    ScrollLock: 0x47,
    Pause: 0x48,
    Insert: 0x49,
    Home: 0x4a,
    PageUp: 0x4b,
    Delete: 0x4c,
    End: 0x4d,
    PageDown: 0x4e,
    ArrowRight: 0x4f,
    ArrowLeft: 0x50,
    ArrowDown: 0x51,
    ArrowUp: 0x52,
    NumLock: 0x53,
    NumpadDivide: 0x54,
    NumpadMultiply: 0x55,
    NumpadSubtract: 0x56,
    NumpadAdd: 0x57,
    NumpadEnter: 0x58,
    Numpad0: 0x62,
    NumpadDecimal: 0x63,
    IntlBackslash: 0x64,
    ContextMenu: 0x65,
    Power: 0x66,
    NumpadEqual: 0x67,
    Help: 0x75,
    AudioVolumeMute: 0x7f,
    AudioVolumeUp: 0x80,
    AudioVolumeDown: 0x81,
    NumpadComma: 0x85,
    IntlRo: 0x87,
    KanaMode: 0x88,
    IntlYen: 0x89,
    Convert: 0x8a,
    NonConvert: 0x8b,
    Lang1: 0x90,
    Lang2: 0x91,
    ControlLeft: 0xe0,
    ShiftLeft: 0xe1,
    AltLeft: 0xe2,
    MetaLeft: 0xe3,
    ControlRight: 0xe4,
    ShiftRight: 0xe5,
    AltRight: 0xe6,
    MetaRight: 0xe7,
  });
  for (let i = 1; i <= 9; i += 1) table[`Numpad${i}`] = 0x58 + i;
  for (let i = 1; i <= 12; i += 1) table[`F${i}`] = 0x39 + i;
  for (let i = 13; i <= 24; i += 1) table[`F${i}`] = 0x68 + (i - 13);
  return table;
})();

const keyboardPage = 0x70000;
const capsLock = keyboardPage | 0x39;

// The HID usage of a physical key, or null for keys off the keyboard page.
export function usageFor(code) {
  const id = usageIds[code];
  return id === undefined ? null : keyboardPage | id;
}

// A number as the wire writes it: always with a fractional part.
function real(value) {
  return Number.isInteger(value) ? value.toFixed(1) : String(value);
}

function roundTo(value, factor) {
  return (Math.sign(value) * Math.round(Math.abs(value) * factor)) / factor || 0;
}

export const encode = {
  move: (x, y) => `{"t":"mm","x":${real(x)},"y":${real(y)}}`,
  down: (b, x, y) => `{"t":"md","b":${b},"x":${real(x)},"y":${real(y)}}`,
  up: (b, x, y) => `{"t":"mu","b":${b},"x":${real(x)},"y":${real(y)}}`,
  scroll: (dx, dy) => `{"t":"wh","dx":${real(dx)},"dy":${real(dy)}}`,
  keyDown: (hid, repeat) => `{"t":"kd","hid":${hid},"r":${repeat ? 'true' : 'false'}}`,
  keyUp: (hid) => `{"t":"ku","hid":${hid}}`,
  releaseAll: () => '{"t":"ra"}',
};

// Where a video of videoW×videoH is drawn inside an area of areaW×areaH: as large as fits,
// centred, with bars on the other axis. Empty when any size is not above 0.
export function letterbox(videoW, videoH, areaW, areaH) {
  if (!(videoW > 0 && videoH > 0 && areaW > 0 && areaH > 0)) return { left: 0, top: 0, width: 0, height: 0 };
  const ratio = videoW / videoH;
  let width;
  let height;
  if (areaW / areaH > ratio) {
    height = areaH;
    width = ratio * height;
  } else {
    width = areaW;
    height = width / ratio;
  }
  return { left: (areaW - width) / 2, top: (areaH - height) / 2, width, height };
}

const buttonTable = [
  [0x1, 0],
  [0x2, 1],
  [0x4, 2],
];

export class PointerMapper {
  constructor(send) {
    this.send = send;
    this.held = 0;
    this.lastMove = null; // {x, y, rect, at}
    this.pending = null;
    this.timer = null;
  }

  // `rect`: where the remote image is drawn, in the event's coordinates.
  handle(event, rect) {
    if (!rect || !Number.isFinite(rect.width) || !Number.isFinite(rect.height) || rect.width <= 0 || rect.height <= 0) {
      return;
    }
    if (event.type === 'wheel') {
      let scale = 1;
      if (event.deltaMode === 1) scale = 16;
      else if (event.deltaMode === 2) scale = rect.height;
      this.scroll(event.deltaX * scale, event.deltaY * scale);
      return;
    }
    const x = roundTo(Math.min(1, Math.max(0, (event.x - rect.left) / rect.width)), 10000);
    const y = roundTo(Math.min(1, Math.max(0, (event.y - rect.top) / rect.height)), 10000);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (event.type === 'pointermove') this.move(x, y, rect);
    if (['pointermove', 'pointerdown', 'pointerup'].includes(event.type)) this.applyButtons(event.buttons, x, y);
  }

  move(x, y, rect) {
    const last = this.lastMove;
    if (last && last.x === x && last.y === y && sameRect(last.rect, rect)) {
      this.cancelPending();
      return;
    }
    const now = performance.now();
    if (last && now - last.at < moveIntervalMs) {
      this.pending = { x, y, rect };
      if (!this.timer) {
        this.timer = setTimeout(
          () => {
            this.timer = null;
            this.flush();
          },
          Math.max(0, last.at + moveIntervalMs - now),
        );
      }
      return;
    }
    this.sendMove(x, y, rect);
  }

  sendMove(x, y, rect) {
    this.cancelPending();
    this.lastMove = { x, y, rect, at: performance.now() };
    this.send(encode.move(x, y));
  }

  flush() {
    if (this.pending) this.sendMove(this.pending.x, this.pending.y, this.pending.rect);
  }

  cancelPending() {
    clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }

  applyButtons(mask, x, y) {
    const before = this.held;
    this.held = mask & 0x7;
    if (before === this.held) return;
    this.flush();
    for (const [bit, button] of buttonTable) {
      if (before & bit && !(this.held & bit)) this.send(encode.up(button, x, y));
    }
    for (const [bit, button] of buttonTable) {
      if (!(before & bit) && this.held & bit) this.send(encode.down(button, x, y));
    }
  }

  scroll(dx, dy) {
    const rx = roundTo(dx, 100);
    const ry = roundTo(dy, 100);
    if (rx === 0 && ry === 0) return;
    this.flush();
    this.send(encode.scroll(rx, ry));
  }

  forgetHeld() {
    this.cancelPending();
    this.held = 0;
  }
}

function sameRect(a, b) {
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

export class KeyboardMapper {
  // `localKeys(code, heldCodes)`, asked for each key going down, takes it for this page when it
  // answers true: the host gets it neither down, repeated nor up.
  constructor(send, localKeys = null) {
    this.send = send;
    this.localKeys = localKeys;
    this.held = new Set();
    this.heldCodes = new Set();
    this.local = new Set();
  }

  // A keydown or keyup event; answers whether it was the page's to take.
  handle(event) {
    const usage = usageFor(event.code);
    if (usage === null || usage === capsLock) return;
    if (this.local.has(event.code)) {
      if (event.type === 'keyup') this.local.delete(event.code);
      return;
    }
    if (event.type === 'keydown') {
      if (!event.repeat && !this.held.has(usage) && this.localKeys?.(event.code, this.heldCodes)) {
        this.local.add(event.code);
        return;
      }
      this.held.add(usage);
      this.heldCodes.add(event.code);
      this.send(encode.keyDown(usage, event.repeat));
    } else if (event.type === 'keyup' && this.held.delete(usage)) {
      this.heldCodes.delete(event.code);
      this.send(encode.keyUp(usage));
    }
  }

  forgetHeld() {
    this.held.clear();
    this.heldCodes.clear();
    this.local.clear();
  }
}
