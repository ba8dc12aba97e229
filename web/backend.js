// The page's client of the backend on its own origin: anonymous sign-in with token refresh,
// remote procedures and table reads, and the realtime socket (channels with row changes and
// broadcasts). Small on purpose: only what the viewer needs, with every answer checked.

const requestTimeoutMs = 8000;
const refreshMarginMs = 60 * 1000;

// Each failure kind with the text the person sees.
const failureMessages = {
  notAvailable: 'This computer is offline or the ID does not exist.',
  rateLimited: 'Too many requests. Wait a minute and try again.',
  expired: 'The request expired.',
  notPending: 'This request was already answered.',
  forbidden: 'You are not allowed to do that.',
  notFound: 'Not found.',
  invalidInput: 'Invalid input.',
  network: 'No connection to the Quelma server.',
  accountRequired: 'Log in to view or control another computer.',
  accountSessionGone: 'Log in to view or control another computer.',
  linkInUse: 'Someone else is using this link right now. Try again in a minute.',
  linkExpired: 'This link has expired. Ask the other computer for a new one.',
  linkRevoked: 'The other computer cancelled this link.',
  linkUsed: 'This link was already used.',
  hostOffline: "The other computer's computer is offline.",
  unknown: 'Something went wrong.',
};

const refusalCodes = {
  not_available: 'notAvailable',
  rate_limited: 'rateLimited',
  expired: 'expired',
  not_pending: 'notPending',
  forbidden: 'forbidden',
  not_found: 'notFound',
  invalid_input: 'invalidInput',
  account_required: 'accountRequired',
  account_session_gone: 'accountSessionGone',
  link_in_use: 'linkInUse',
  link_expired: 'linkExpired',
  link_revoked: 'linkRevoked',
  link_used: 'linkUsed',
  host_offline: 'hostOffline',
};

export class BackendError extends Error {
  constructor(failure, cause) {
    super(`${failure}: ${cause}`);
    this.failure = failure;
  }
}

export function messageFor(failure) {
  return failureMessages[failure] ?? failureMessages.unknown;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A procedure's refusal: its message when that is a known code, else "forbidden" for the
// permission check's code, else unknown.
function failureOf(body) {
  if (isObject(body) && typeof body.message === 'string' && refusalCodes[body.message]) {
    return refusalCodes[body.message];
  }
  if (isObject(body) && body.code === '42501') return 'forbidden';
  return 'unknown';
}

async function fetchJson(url, init) {
  let response;
  try {
    response = await fetch(url, { ...init, signal: AbortSignal.timeout(requestTimeoutMs), cache: 'no-store' });
  } catch (error) {
    throw new BackendError('network', error?.message ?? 'fetch failed');
  }
  const text = await response.text().catch(() => '');
  let body = null;
  if (text.length > 0) {
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
  }
  return { status: response.status, body };
}

// The anonymous login of this tab. The refresh token stays in this tab's session storage, so a
// reload keeps the same device while two tabs never share (and so never revoke) one login.
export class Auth {
  constructor(origin, key) {
    this.origin = origin;
    this.key = key;
    this.session = null;
    this.listeners = new Set();
    this.timer = null;
  }

  onToken(listener) {
    this.listeners.add(listener);
  }

  accessToken() {
    return this.session?.accessToken ?? null;
  }

  async ensureSignedIn() {
    if (this.session) return;
    const stored = sessionStorage.getItem('quelma.web.refresh');
    if (stored) {
      try {
        await this.refresh(stored);
        return;
      } catch (error) {
        if (error.failure === 'network') throw error;
        sessionStorage.removeItem('quelma.web.refresh');
      }
    }
    const answer = await fetchJson(`${this.origin}/auth/v1/signup`, {
      method: 'POST',
      headers: this.headers(),
      body: JSON.stringify({ data: {} }),
    });
    this.accept(answer);
  }

  async refresh(refreshToken = this.session?.refreshToken) {
    const answer = await fetchJson(`${this.origin}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: this.headers(),
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
    this.accept(answer);
  }

  headers() {
    return { apikey: this.key, 'Content-Type': 'application/json', 'X-Supabase-Api-Version': '2024-01-01' };
  }

  accept({ status, body }) {
    if (status === 429) throw new BackendError('rateLimited', 'auth rate limit');
    if (
      status !== 200 ||
      !isObject(body) ||
      typeof body.access_token !== 'string' ||
      typeof body.refresh_token !== 'string'
    ) {
      throw new BackendError(status >= 500 ? 'network' : 'unknown', `auth answered ${status}`);
    }
    const expiresIn = Number.isInteger(body.expires_in) && body.expires_in > 0 ? body.expires_in : 3600;
    this.session = {
      accessToken: body.access_token,
      refreshToken: body.refresh_token,
      expiresAt: Date.now() + expiresIn * 1000,
    };
    sessionStorage.setItem('quelma.web.refresh', body.refresh_token);
    this.scheduleRefresh();
    for (const listener of this.listeners) listener(body.access_token);
  }

  scheduleRefresh() {
    clearTimeout(this.timer);
    const wait = Math.max(5000, this.session.expiresAt - Date.now() - refreshMarginMs);
    this.timer = setTimeout(() => {
      this.refresh().catch(() => {
        // Tried again shortly; the socket keeps its token until then.
        this.timer = setTimeout(() => this.scheduleRefresh(), 10000);
      });
    }, wait);
  }
}

export class Rest {
  constructor(origin, key, auth) {
    this.origin = origin;
    this.key = key;
    this.auth = auth;
  }

  headers(extra) {
    const headers = { apikey: this.key, ...extra };
    const token = this.auth.accessToken();
    headers.Authorization = `Bearer ${token ?? this.key}`;
    return headers;
  }

  async rpc(name, params = {}, { keepalive = false } = {}) {
    const { status, body } = await fetchJson(`${this.origin}/rest/v1/rpc/${name}`, {
      method: 'POST',
      headers: this.headers({ 'Content-Type': 'application/json', 'Content-Profile': 'public' }),
      body: JSON.stringify(params),
      keepalive,
    });
    if (status === 204) return null;
    if (status >= 200 && status < 300) return body;
    throw new BackendError(
      status === 503 || status === 504 ? 'network' : failureOf(body),
      `${name} answered ${status}`,
    );
  }

  // At most one row of `table` whose `column` equals `value`, or null.
  async row(table, column, value) {
    const query = `select=*&${encodeURIComponent(column)}=eq.${encodeURIComponent(value)}&limit=1`;
    const { status, body } = await fetchJson(`${this.origin}/rest/v1/${table}?${query}`, {
      headers: this.headers({ 'Accept-Profile': 'public' }),
    });
    if (status !== 200) throw new BackendError(failureOf(body), `${table} read answered ${status}`);
    if (!Array.isArray(body)) throw new BackendError('unknown', `${table} read answered no list`);
    return isObject(body[0]) ? body[0] : null;
  }
}

// Phoenix channels over one websocket (serializer 1.0.0), with the re-join timing of the app:
// 1 s doubling to 30 s after errors, and a heartbeat every 25 s.
export class Realtime {
  constructor(origin, key, auth) {
    this.url = `${origin.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(key)}&vsn=1.0.0`;
    this.origin = origin;
    this.key = key;
    this.auth = auth;
    this.socket = null;
    this.ref = 0;
    this.channels = new Set();
    this.heartbeatRef = null;
    this.heartbeatTimer = null;
    this.reconnectTimer = null;
    this.reconnectDelay = 1000;
    auth.onToken((token) => {
      for (const channel of this.channels) {
        if (channel.joined) this.push(channel.topic, 'access_token', { access_token: token }, channel.joinRef);
      }
    });
  }

  nextRef() {
    this.ref += 1;
    return String(this.ref);
  }

  open() {
    if (this.socket) return;
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.reconnectDelay = 1000;
      this.heartbeatRef = null;
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = setInterval(() => this.heartbeat(), 25000);
      for (const channel of this.channels) channel.join();
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== 'string' || event.data.length > 1024 * 1024) return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (
        !isObject(message) ||
        typeof message.topic !== 'string' ||
        typeof message.event !== 'string' ||
        !isObject(message.payload)
      ) {
        return;
      }
      this.dispatch(message);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.drop();
    };
  }

  // The connection is gone: every channel hears an error, and the socket comes back later.
  drop() {
    const socket = this.socket;
    this.socket = null;
    clearInterval(this.heartbeatTimer);
    this.heartbeatRef = null;
    try {
      socket?.close();
    } catch {
      // already closed
    }
    for (const channel of this.channels) channel.lost();
    if (this.channels.size === 0) return;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = setTimeout(() => this.open(), this.reconnectDelay);
    this.reconnectDelay = Math.min(this.reconnectDelay * 2, 10000);
  }

  heartbeat() {
    if (this.heartbeatRef) {
      this.drop(); // the last heartbeat went unanswered: the connection is dead
      return;
    }
    this.heartbeatRef = this.nextRef();
    this.push('phoenix', 'heartbeat', {}, null, this.heartbeatRef);
  }

  push(topic, event, payload, joinRef, ref = this.nextRef()) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(JSON.stringify({ topic, event, payload, ref, join_ref: joinRef }));
    return true;
  }

  dispatch(message) {
    if (message.topic === 'phoenix') {
      if (message.event === 'phx_reply' && message.ref === this.heartbeatRef) this.heartbeatRef = null;
      return;
    }
    for (const channel of this.channels) {
      if (channel.topic === message.topic) channel.receive(message);
    }
  }

  // `options`: changes (list of {event, table, filter}), onChange(record), onBroadcast(event,
  // payload), onStatus(status: "subscribed", "error", "closed"), onReady() (row changes flow).
  channel(name, options) {
    const channel = new Channel(this, name, options);
    this.channels.add(channel);
    this.open();
    if (this.socket?.readyState === WebSocket.OPEN) channel.join();
    return channel;
  }

  remove(channel) {
    if (!this.channels.delete(channel)) return;
    if (channel.joined) this.push(channel.topic, 'phx_leave', {}, channel.joinRef);
    channel.dispose();
  }

  // A broadcast while the channel is not joined goes over HTTP, as the app's client does.
  async broadcastOverHttp(name, event, payload) {
    const token = this.auth.accessToken();
    const { status } = await fetchJson(`${this.origin}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: this.key, Authorization: `Bearer ${token ?? this.key}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ topic: name, event, payload, private: true }] }),
    });
    if (status < 200 || status >= 300) throw new Error(`the signal was not sent (error ${status})`);
  }
}

class Channel {
  constructor(realtime, name, options) {
    this.realtime = realtime;
    this.name = name;
    this.topic = `realtime:${name}`;
    this.options = options;
    this.joinRef = null;
    this.joined = false;
    this.disposed = false;
    this.retryTimer = null;
    this.joinTimer = null;
    this.delay = 1000;
  }

  join() {
    if (this.disposed) return;
    clearTimeout(this.retryTimer);
    const changes = (this.options.changes ?? []).map((c) => ({
      event: c.event,
      schema: 'public',
      table: c.table,
      filter: c.filter,
    }));
    const payload = {
      config: {
        broadcast: { ack: false, self: false },
        presence: { enabled: false, key: '' },
        postgres_changes: changes,
        private: true,
      },
    };
    const token = this.realtime.auth.accessToken();
    if (token) payload.access_token = token;
    this.joinRef = this.realtime.nextRef();
    this.joined = false;
    if (!this.realtime.push(this.topic, 'phx_join', payload, this.joinRef, this.joinRef)) return;
    clearTimeout(this.joinTimer);
    const ref = this.joinRef;
    this.joinTimer = setTimeout(() => {
      if (!this.disposed && this.joinRef === ref && !this.joined) this.retry('timed out');
    }, 10000);
  }

  receive(message) {
    if (this.disposed) return;
    const { event, payload } = message;
    if (event === 'phx_reply' && message.ref === this.joinRef) {
      clearTimeout(this.joinTimer);
      if (payload.status === 'ok') {
        this.joined = true;
        this.delay = 1000;
        this.options.onStatus?.('subscribed');
      } else {
        this.retry('error');
      }
      return;
    }
    if ((event === 'phx_close' || event === 'phx_error') && message.ref === this.joinRef) {
      this.joined = false;
      this.retry(event === 'phx_close' ? 'closed' : 'error');
      return;
    }
    if (event === 'system') {
      if (payload.status === 'ok') this.options.onReady?.();
      return;
    }
    if (event === 'postgres_changes' && isObject(payload.data)) {
      const data = payload.data;
      const wanted = (this.options.changes ?? []).some(
        (c) => c.table === data.table && (c.event === '*' || c.event === data.type),
      );
      if (wanted && isObject(data.record) && Object.keys(data.record).length > 0) this.options.onChange?.(data.record);
      return;
    }
    if (event === 'broadcast' && typeof payload.event === 'string') {
      this.options.onBroadcast?.(payload.event, payload.payload);
    }
  }

  lost() {
    this.joined = false;
    clearTimeout(this.joinTimer);
    if (!this.disposed) this.options.onStatus?.('error');
  }

  retry(status) {
    this.joined = false;
    this.options.onStatus?.(status);
    if (this.disposed) return;
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.join(), this.delay);
    this.delay = Math.min(this.delay * 2, 30000);
  }

  async send(event, payload) {
    if (this.disposed) throw new Error(`${this.name} is closed`);
    if (
      this.joined &&
      this.realtime.push(this.topic, 'broadcast', { type: 'broadcast', event, payload }, this.joinRef)
    ) {
      return;
    }
    await this.realtime.broadcastOverHttp(this.name, event, payload);
  }

  dispose() {
    this.disposed = true;
    clearTimeout(this.retryTimer);
    clearTimeout(this.joinTimer);
  }
}
