-- What the local backend's auth service keeps besides auth.users: sign-in sessions, the rotation
-- state of their refresh tokens, pending e-mailed codes, PKCE flows and per-client rate-limit
-- buckets. No row holds a usable secret: refresh tokens are MAC'd by the server and only their
-- numbers are stored; codes are stored as keyed hashes.
-- The server works on these tables as service_role.

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  aal text not null default 'aal1',
  -- How the session was signed in: [{"method": "password", "timestamp": 1767225600}].
  amr jsonb not null default '[]',
  -- The number of the session's active refresh token; older numbers are revoked.
  refresh_counter bigint not null default 0
);
create index sessions_user_id_idx on auth.sessions (user_id);

-- When each refresh token number was issued (and so when its predecessor was revoked).
create table auth.refresh_tokens (
  session_id uuid not null references auth.sessions (id) on delete cascade,
  counter bigint not null,
  created_at timestamptz not null default now(),
  primary key (session_id, counter)
);

-- One pending code per user and purpose; a new one replaces the old.
create table auth.one_time_codes (
  user_id uuid not null references auth.users (id) on delete cascade,
  purpose text not null
    check (purpose in ('signup', 'recovery', 'magiclink', 'email_change', 'reauthentication')),
  code_hash text not null,
  link_hash text not null,
  -- Where the code was sent: the user's address, or the new one for an address change.
  recipient text not null,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  primary key (user_id, purpose)
);
create index one_time_codes_link_hash_idx on auth.one_time_codes (link_hash);
create index one_time_codes_recipient_idx on auth.one_time_codes (recipient);

-- PKCE flows started by an e-mail link request; the auth code appears once the link is opened.
create table auth.flow_states (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  purpose text not null,
  code_challenge text not null,
  code_challenge_method text not null check (code_challenge_method in ('s256', 'plain')),
  auth_code_hash text unique,
  created_at timestamptz not null default now(),
  auth_code_issued_at timestamptz
);
create index flow_states_user_purpose_idx on auth.flow_states (user_id, purpose);

-- Token buckets per client address and bucket name ("anonymous", "password", "verify", "email").
create table auth.rate_limits (
  bucket text not null,
  client text not null,
  tokens double precision not null,
  updated_at timestamptz not null default now(),
  primary key (bucket, client)
);

grant all on auth.sessions, auth.refresh_tokens, auth.one_time_codes, auth.flow_states,
  auth.rate_limits to service_role;

-- The user as the auth API answers it. Code timestamps show pending confirmations and changes.
create function auth.user_object(p_user_id uuid) returns jsonb
language sql stable set search_path = ''
as $$
  with u as (select * from auth.users where id = p_user_id),
  codes as (
    select purpose, recipient, created_at from auth.one_time_codes where user_id = p_user_id
  ),
  fmt as (
    select
      (select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') from codes where purpose = 'signup') as confirmation_sent_at,
      (select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') from codes where purpose = 'recovery') as recovery_sent_at,
      (select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') from codes where purpose = 'email_change') as email_change_sent_at,
      (select recipient from codes where purpose = 'email_change') as new_email,
      (select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') from codes where purpose = 'reauthentication') as reauthentication_sent_at
  )
  select jsonb_strip_nulls(jsonb_build_object(
      'email_confirmed_at', to_char(u.email_confirmed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'confirmed_at', to_char(u.email_confirmed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'last_sign_in_at', to_char(u.last_sign_in_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'banned_until', to_char(u.banned_until at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'confirmation_sent_at', fmt.confirmation_sent_at,
      'recovery_sent_at', fmt.recovery_sent_at,
      'email_change_sent_at', fmt.email_change_sent_at,
      'new_email', fmt.new_email,
      'reauthentication_sent_at', fmt.reauthentication_sent_at))
    || jsonb_build_object(
      'id', u.id,
      'aud', coalesce(u.aud, 'authenticated'),
      'role', coalesce(u.role, 'authenticated'),
      'email', coalesce(u.email, ''),
      'phone', coalesce(u.phone, ''),
      'app_metadata', u.raw_app_meta_data,
      'user_metadata', u.raw_user_meta_data,
      'identities', case when u.email is null then '[]'::jsonb else jsonb_build_array(jsonb_build_object(
        'identity_id', u.id,
        'id', u.id,
        'user_id', u.id,
        'identity_data', jsonb_build_object('sub', u.id, 'email', u.email,
                                            'email_verified', u.email_confirmed_at is not null,
                                            'phone_verified', false),
        'provider', 'email',
        'last_sign_in_at', to_char(coalesce(u.last_sign_in_at, u.created_at) at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'created_at', to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'updated_at', to_char(u.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
        'email', u.email)) end,
      'created_at', to_char(u.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'updated_at', to_char(u.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
      'is_anonymous', u.is_anonymous)
  from u cross join fmt
$$;
revoke all on function auth.user_object(uuid) from public;
grant execute on function auth.user_object(uuid) to service_role;

-- Takes one token from a bucket that refills at p_per_hour up to p_capacity; false when empty
-- (and then nothing is taken).
create function auth.take_rate_token(p_bucket text, p_client text, p_capacity double precision,
                                     p_per_hour double precision) returns boolean
language sql volatile set search_path = ''
as $$
  with taken as (
    insert into auth.rate_limits as r (bucket, client, tokens, updated_at)
    values (p_bucket, p_client, p_capacity - 1, now())
    on conflict (bucket, client) do update
      set tokens = least(p_capacity, r.tokens + extract(epoch from now() - r.updated_at) * p_per_hour / 3600) - 1,
          updated_at = now()
      where least(p_capacity, r.tokens + extract(epoch from now() - r.updated_at) * p_per_hour / 3600) >= 1
    returning 1
  )
  select exists (select 1 from taken)
$$;
revoke all on function auth.take_rate_token(text, text, double precision, double precision) from public;
grant execute on function auth.take_rate_token(text, text, double precision, double precision) to service_role;
