-- Tables of the backend. Everything a device may read is in public, behind row security; what no
-- client may ever read (code hashes, password hashes, attempt counters) is in the schema private,
-- which the REST layer does not expose and whose tables grant nothing to client roles.
--
-- Identity: every installation signs in anonymously and registers one device row for that login,
-- so auth.uid() names the calling device. An e-mail account is a separate login; a device is
-- linked to one through devices.account_id.

create schema private;
revoke all on schema private from public;
-- Client roles need the schema only to evaluate the realtime channel rule (private.topic_allowed);
-- every function in it is revoked from them except that one, and its tables grant them nothing.
grant usage on schema private to authenticated, service_role;

create table public.devices (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null unique references auth.users (id) on delete cascade,
  computer_id text not null unique check (computer_id ~ '^[1-9][0-9]{8}$'),
  name text not null,
  platform text,
  build integer,
  account_id uuid references auth.users (id) on delete set null,
  linked_at timestamptz,
  created_at timestamptz not null default now(),
  last_seen_at timestamptz not null default now()
);
create index devices_account_id_idx on public.devices (account_id);

create table public.invites (
  id uuid primary key default gen_random_uuid(),
  -- 'invite': made by the person who wants to view; 'share': a share link made by the host.
  kind text not null check (kind in ('invite', 'share')),
  creator_user_id uuid not null references auth.users (id) on delete cascade,
  creator_device_id uuid not null references public.devices (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'claimed', 'cancelled', 'expired')),
  mode text not null check (mode in ('view', 'control')),
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  session_id uuid,
  -- A share link's request that waits for the host's answer; nobody else can use the link then.
  request_id uuid,
  claimed_at timestamptz,
  claimed_by_device_id uuid references public.devices (id) on delete set null
);
create index invites_creator_device_id_idx on public.invites (creator_device_id);
create index invites_pending_expiry_idx on public.invites (expires_at) where status = 'pending';

create table public.connection_requests (
  id uuid primary key default gen_random_uuid(),
  requester_user_id uuid not null references auth.users (id) on delete cascade,
  requester_device_id uuid not null references public.devices (id) on delete cascade,
  requester_computer_id text not null,
  requester_name text not null,
  target_user_id uuid not null references auth.users (id) on delete cascade,
  target_device_id uuid not null references public.devices (id) on delete cascade,
  status text not null default 'pending'
    check (status in ('pending', 'accepted', 'rejected', 'cancelled', 'expired')),
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  responded_at timestamptz,
  requester_account_id uuid references auth.users (id) on delete set null,
  requester_account_name text,
  requester_account_email text,
  requested_mode text not null default 'control' check (requested_mode in ('view', 'control')),
  granted_mode text check (granted_mode in ('view', 'control')),
  invite_id uuid references public.invites (id) on delete set null,
  declined_busy boolean not null default false,
  unattended boolean not null default false
);
create index connection_requests_target_idx on public.connection_requests (target_device_id, created_at desc);
create index connection_requests_requester_idx on public.connection_requests (requester_device_id, created_at desc);
create index connection_requests_pending_expiry_idx on public.connection_requests (expires_at)
  where status = 'pending';

create table public.sessions (
  id uuid primary key default gen_random_uuid(),
  -- One session per request: a second accept of the same request cannot make another.
  request_id uuid not null unique references public.connection_requests (id) on delete cascade,
  host_user_id uuid not null references auth.users (id) on delete cascade,
  host_device_id uuid not null references public.devices (id) on delete cascade,
  controller_user_id uuid not null references auth.users (id) on delete cascade,
  controller_device_id uuid not null references public.devices (id) on delete cascade,
  status text not null default 'connecting' check (status in ('connecting', 'active', 'ended')),
  mode text not null default 'control' check (mode in ('view', 'control')),
  created_at timestamptz not null default now(),
  connected_at timestamptz,
  ended_at timestamptz,
  end_reason text,
  controller_account_id uuid references auth.users (id) on delete set null,
  resumed_from uuid references public.sessions (id) on delete set null,
  check ((status = 'ended') = (ended_at is not null))
);
create index sessions_open_host_idx on public.sessions (host_device_id) where status <> 'ended';
create index sessions_open_controller_idx on public.sessions (controller_device_id) where status <> 'ended';

alter table public.invites
  add foreign key (session_id) references public.sessions (id) on delete set null,
  add foreign key (request_id) references public.connection_requests (id) on delete set null;

-- What the update check answers, one row per platform ("windows", "macos", "linux", ...).
create table public.client_releases (
  platform text primary key check (platform ~ '^[a-z]{1,16}$'),
  min_build integer not null default 0 check (min_build >= 0),
  latest_build integer not null default 0 check (latest_build >= 0),
  update_url text,
  message text,
  updated_at timestamptz not null default now()
);

-- Invite and share-link codes, kept only as SHA-256 digests: the code is a bearer secret.
create table private.invite_codes (
  code_hash bytea primary key,
  invite_id uuid not null unique references public.invites (id) on delete cascade
);

-- One-time codes with which an account login takes over a device's link request.
create table private.account_link_codes (
  code_hash bytea primary key,
  device_id uuid not null references public.devices (id) on delete cascade,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null
);
create index account_link_codes_device_idx on private.account_link_codes (device_id);

-- Every attempt to reach another device (found or not), for the per-device rate limit.
create table private.request_attempts (
  device_id uuid not null references public.devices (id) on delete cascade,
  attempted_at timestamptz not null default now()
);
create index request_attempts_device_idx on private.request_attempts (device_id, attempted_at);

create table private.unattended_access (
  device_id uuid primary key references public.devices (id) on delete cascade,
  password_hash text not null,
  mode text not null check (mode in ('view', 'control')),
  updated_at timestamptz not null default now()
);

-- Wrong unattended passwords, counted per Computer ID (whether or not a device holds it, so the
-- lock-out itself never tells that an ID exists).
create table private.unattended_guard (
  computer_id text primary key,
  failures integer not null default 0,
  window_started_at timestamptz,
  locked_until timestamptz,
  lockouts integer not null default 0,
  last_lockout_at timestamptz
);

-- Row security everywhere. Client roles read only their own rows of the public tables and
-- change nothing directly: every change goes through a procedure.
alter table public.devices enable row level security;
alter table public.invites enable row level security;
alter table public.connection_requests enable row level security;
alter table public.sessions enable row level security;
alter table public.client_releases enable row level security;
alter table private.invite_codes enable row level security;
alter table private.account_link_codes enable row level security;
alter table private.request_attempts enable row level security;
alter table private.unattended_access enable row level security;
alter table private.unattended_guard enable row level security;

revoke all on public.devices, public.invites, public.connection_requests, public.sessions,
  public.client_releases from public, anon, authenticated;
revoke all on all tables in schema private from public, anon, authenticated;
grant select on public.devices, public.invites, public.connection_requests, public.sessions
  to authenticated;
grant select on public.client_releases to anon, authenticated;
grant all on all tables in schema private to service_role;

create policy "a device reads its own row" on public.devices
  for select to authenticated
  using (user_id = (select auth.uid()));

create policy "the requester and the target read a request" on public.connection_requests
  for select to authenticated
  using ((select auth.uid()) in (requester_user_id, target_user_id));

create policy "the host and the controller read a session" on public.sessions
  for select to authenticated
  using ((select auth.uid()) in (host_user_id, controller_user_id));

create policy "the creator reads an invite" on public.invites
  for select to authenticated
  using (creator_user_id = (select auth.uid()));

create policy "anyone reads the releases" on public.client_releases
  for select to anon, authenticated
  using (true);

-- Row changes of the watched tables reach realtime subscribers (still filtered by row security).
alter publication supabase_realtime add table public.connection_requests, public.sessions, public.invites;
