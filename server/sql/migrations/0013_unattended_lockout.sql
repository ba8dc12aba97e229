-- Unattended access asks for a linked account, and wrong passwords are counted per (account,
-- Computer ID) as well as per Computer ID.
--
-- Before this, wrong passwords counted only against the Computer ID, from anyone: whoever knew an
-- ID could keep that computer's unattended access locked with a handful of anonymous guesses. Now
-- the caller must be a device linked to a live account ("account_required", as for
-- request_connection), and:
--   * 5 wrong passwords from one account for one ID within 15 minutes lock that account out of
--     that ID;
--   * 20 wrong passwords for one ID within 15 minutes, from any accounts, lock the ID for everyone
--     except the account the computer itself is linked to (its owner);
-- each lock lasts 15 minutes and doubles with every further lock-out within a day, up to a day.
-- An account takes a confirmed e-mail address, so locking a computer out for others now takes at
-- least four of them, and never locks out its owner.

create table private.unattended_pair_guard (
  account_id uuid not null references auth.users (id) on delete cascade,
  computer_id text not null,
  failures integer not null default 0,
  window_started_at timestamptz,
  locked_until timestamptz,
  lockouts integer not null default 0,
  last_lockout_at timestamptz,
  primary key (account_id, computer_id)
);
create index unattended_pair_guard_computer_idx on private.unattended_pair_guard (computer_id);

-- Each stored unattended password costs one bcrypt run: counted per device to bound that work.
create table private.unattended_password_sets (
  device_id uuid not null references public.devices (id) on delete cascade,
  set_at timestamptz not null default now()
);
create index unattended_password_sets_device_idx on private.unattended_password_sets (device_id, set_at);

alter table private.unattended_pair_guard enable row level security;
alter table private.unattended_password_sets enable row level security;
revoke all on private.unattended_pair_guard, private.unattended_password_sets
  from public, anon, authenticated;
grant all on private.unattended_pair_guard, private.unattended_password_sets to service_role;

-- The counting state of one guard row (per ID or per account and ID).
create type private.guard_state as (
  failures integer,
  window_started_at timestamptz,
  locked_until timestamptz,
  lockouts integer,
  last_lockout_at timestamptz
);

-- One more wrong password: a fresh 15-minute window when the last one ran out; at `p_threshold`
-- failures a lock-out of 15 minutes, doubled for each earlier lock-out within a day, at most a day.
create function private.guard_failure(p_state private.guard_state, p_threshold integer)
returns private.guard_state
language plpgsql volatile set search_path = ''
as $$
declare
  v private.guard_state := p_state;
begin
  if v.window_started_at is null or v.window_started_at <= now() - interval '15 minutes' then
    v.failures := 1;
    v.window_started_at := now();
  else
    v.failures := coalesce(v.failures, 0) + 1;
  end if;
  if v.failures >= p_threshold then
    if v.last_lockout_at is null or v.last_lockout_at <= now() - interval '1 day' then
      v.lockouts := 0;
    end if;
    v.lockouts := coalesce(v.lockouts, 0) + 1;
    v.locked_until := now() + least(interval '15 minutes' * power(2, least(v.lockouts - 1, 10)),
                                    interval '1 day');
    v.last_lockout_at := now();
    v.failures := 0;
    v.window_started_at := null;
  end if;
  return v;
end
$$;

-- Stores the password and mode for the calling device (rules unchanged: 8 to 128 characters, not
-- all the same, not the Computer ID, else "weak_password"). At most 5 passwords per device and
-- minute ("rate_limited"): each one is a bcrypt run. A new password lifts every lock-out of this
-- Computer ID.
create or replace function public.set_unattended_access(p_password text, p_mode text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device_locked();
begin
  if not private.is_mode(p_mode) then
    perform private.refuse('invalid_input');
  end if;
  if p_password is null
     or char_length(p_password) < 8
     or char_length(p_password) > 128
     or p_password ~ '^(.)\1*$'
     or regexp_replace(p_password, '[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]', '', 'g')
        = v_me.computer_id then
    perform private.refuse('weak_password');
  end if;
  if (select count(*) from private.unattended_password_sets
      where device_id = v_me.id and set_at > now() - interval '1 minute') >= 5 then
    perform private.refuse('rate_limited');
  end if;
  insert into private.unattended_password_sets (device_id) values (v_me.id);

  insert into private.unattended_access (device_id, password_hash, mode, updated_at)
  values (v_me.id,
          extensions.crypt(private.unattended_secret(p_password), extensions.gen_salt('bf', 10)),
          p_mode, now())
  on conflict (device_id) do update
  set password_hash = excluded.password_hash, mode = excluded.mode, updated_at = excluded.updated_at;

  update private.unattended_guard
  set failures = 0, window_started_at = null, locked_until = null
  where computer_id = v_me.computer_id;
  delete from private.unattended_pair_guard where computer_id = v_me.computer_id;

  return private.unattended_status_of(v_me.id);
end
$$;

-- Asks a device for a session with its unattended password; answers the new request, already
-- marked unattended and asking for the mode the owner allowed.
--
-- The caller needs a linked account ("account_required"); every attempt counts against the
-- device's 10 per minute. Locked out (see the top of this file): "rate_limited", the right
-- password too. An ID that does not exist, has no unattended access or gets a wrong password is
-- answered alike and in the same time (one bcrypt run each): with no row, which the client reads
-- as "refused". Answering instead of raising is what lets the failure counts commit.
create or replace function public.request_unattended_connection(p_computer_id text, p_password text)
returns public.connection_requests
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device_locked();
  v_account auth.users;
  v_target public.devices;
  v_access private.unattended_access;
  v_id_guard private.unattended_guard;
  v_pair_guard private.unattended_pair_guard;
  v_state private.guard_state;
  v_owner boolean;
  v_secret text := private.unattended_secret(p_password);
  v_matches boolean;
begin
  if not private.is_computer_id(p_computer_id) then
    perform private.refuse('invalid_input');
  end if;
  v_account := private.live_account(v_me.account_id);
  if v_account.id is null then
    perform private.refuse('account_required');
  end if;
  perform private.count_request_attempt(v_me.id);

  select * into v_target from public.devices where computer_id = p_computer_id;
  v_owner := v_target.account_id is not null and v_target.account_id = v_account.id;

  -- Always in this order (the ID's row, then the pair's), so parallel guesses queue up.
  insert into private.unattended_guard (computer_id) values (p_computer_id) on conflict do nothing;
  select * into v_id_guard from private.unattended_guard where computer_id = p_computer_id for update;
  insert into private.unattended_pair_guard (account_id, computer_id) values (v_account.id, p_computer_id)
  on conflict do nothing;
  select * into v_pair_guard from private.unattended_pair_guard
  where account_id = v_account.id and computer_id = p_computer_id for update;
  if v_pair_guard.locked_until > now() or (v_id_guard.locked_until > now() and not v_owner) then
    perform private.refuse('rate_limited');
  end if;

  if v_target.id is not null then
    select * into v_access from private.unattended_access where device_id = v_target.id;
  end if;
  if v_access.device_id is not null and v_target.id <> v_me.id then
    v_matches := extensions.crypt(v_secret, v_access.password_hash) = v_access.password_hash;
  else
    perform extensions.crypt(v_secret, extensions.gen_salt('bf', 10));
    v_matches := false;
  end if;

  if not v_matches then
    v_state := private.guard_failure(
      row(v_id_guard.failures, v_id_guard.window_started_at, v_id_guard.locked_until,
          v_id_guard.lockouts, v_id_guard.last_lockout_at)::private.guard_state, 20);
    update private.unattended_guard
    set failures = v_state.failures, window_started_at = v_state.window_started_at,
        locked_until = v_state.locked_until, lockouts = v_state.lockouts,
        last_lockout_at = v_state.last_lockout_at
    where computer_id = p_computer_id;
    v_state := private.guard_failure(
      row(v_pair_guard.failures, v_pair_guard.window_started_at, v_pair_guard.locked_until,
          v_pair_guard.lockouts, v_pair_guard.last_lockout_at)::private.guard_state, 5);
    update private.unattended_pair_guard
    set failures = v_state.failures, window_started_at = v_state.window_started_at,
        locked_until = v_state.locked_until, lockouts = v_state.lockouts,
        last_lockout_at = v_state.last_lockout_at
    where account_id = v_account.id and computer_id = p_computer_id;
    return null;
  end if;

  update private.unattended_guard set failures = 0, window_started_at = null
  where computer_id = p_computer_id;
  update private.unattended_pair_guard set failures = 0, window_started_at = null
  where account_id = v_account.id and computer_id = p_computer_id;
  if not private.is_online(v_target.last_seen_at) then
    perform private.refuse('not_available');
  end if;
  perform private.cancel_pending_requests_of(v_me.id);
  return private.new_request(v_me, v_target, v_access.mode, 'pending', null, true);
end
$$;

-- The expiry job as before, and the new bookkeeping: pair records once nothing in them counts any
-- more, password counts after their minute.
create or replace function private.expire_stale() returns jsonb
language plpgsql volatile set search_path = ''
as $$
declare
  v_requests integer;
  v_invites integer;
  v_left integer;
  v_upgrade integer;
begin
  update public.connection_requests set status = 'expired'
  where status = 'pending' and expires_at <= now();
  get diagnostics v_requests = row_count;

  update public.invites set status = 'expired'
  where status = 'pending' and expires_at <= now();
  get diagnostics v_invites = row_count;

  update public.sessions s set status = 'ended', ended_at = now(), end_reason = 'viewer_left'
  from public.devices d
  where s.status <> 'ended' and d.id = s.controller_device_id
    and not private.is_online(d.last_seen_at);
  get diagnostics v_left = row_count;

  update public.sessions s set status = 'ended', ended_at = now(), end_reason = 'upgrade'
  where s.status <> 'ended'
    and exists (select 1 from public.devices d
                join public.client_releases r on r.platform = d.platform
                where d.id in (s.host_device_id, s.controller_device_id) and d.build < r.min_build);
  get diagnostics v_upgrade = row_count;

  delete from private.account_link_codes where expires_at <= now();
  delete from private.request_attempts where attempted_at <= now() - interval '1 minute';
  delete from private.unattended_password_sets where set_at <= now() - interval '1 minute';
  delete from private.unattended_guard
  where (locked_until is null or locked_until <= now())
    and (window_started_at is null or window_started_at <= now() - interval '15 minutes')
    and (last_lockout_at is null or last_lockout_at <= now() - interval '1 day');
  delete from private.unattended_pair_guard
  where (locked_until is null or locked_until <= now())
    and (window_started_at is null or window_started_at <= now() - interval '15 minutes')
    and (last_lockout_at is null or last_lockout_at <= now() - interval '1 day');

  return jsonb_build_object(
    'expired_requests', v_requests,
    'expired_invites', v_invites,
    'viewer_left', v_left,
    'upgrade', v_upgrade);
end
$$;

revoke all on function private.guard_failure(private.guard_state, integer) from public, anon, authenticated;
grant execute on function private.guard_failure(private.guard_state, integer) to service_role;
