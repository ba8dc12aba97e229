-- The per-ID stage of the unattended lock-out becomes a pace instead of a lock, and the host can
-- see that its password is being guessed.
--
-- Before this, 20 wrong passwords for one Computer ID within 15 minutes (four accounts, five
-- each) locked every account but the computer's own out of that ID, for up to a day and again
-- and again: the owner's helpers could be kept out on purpose, and a computer linked to no account
-- had nobody left who could get in. Now:
--   * per (account, Computer ID), unchanged: 5 wrong passwords within 15 minutes lock that account
--     out of that ID (15 minutes, doubling with each further lock-out within a day, up to a day);
--   * per Computer ID: 20 wrong passwords within 15 minutes put the ID under a pace for the same
--     growing time. While it lasts, an account that gave a wrong password for this ID waits before
--     its next try is checked: 30 seconds, doubling each time the ID reaches 20 again, at most 10
--     minutes. An account with no recent wrong password is checked at once, so a helper who knows
--     the password gets in however many strangers are guessing; the computer's own account is
--     never paced.
--   * every wrong password for a computer with unattended access is counted where the host reads
--     its status: "unattended_status" answers "refusals" (wrong passwords in the last day),
--     "last_refused_at" and "paced" (the ID is being paced now). A new password clears them.

alter table private.unattended_pair_guard add column last_failed_at timestamptz;

alter table private.unattended_access
  add column refusals integer not null default 0,
  add column refusals_since timestamptz,
  add column last_refused_at timestamptz;

-- How long an account that gave a wrong password waits for its next try on a paced ID.
create function private.unattended_pace(p_lockouts integer) returns interval
language sql immutable set search_path = ''
as $$
  select least(interval '30 seconds' * power(2, least(greatest(coalesce(p_lockouts, 1), 1) - 1, 10)),
               interval '10 minutes')
$$;

create or replace function private.unattended_status_of(p_device_id uuid) returns jsonb
language sql stable set search_path = ''
as $$
  select case when a.device_id is null
              then jsonb_build_object('enabled', false, 'mode', null, 'updated_at', null,
                                      'refusals', 0, 'last_refused_at', null, 'paced', false)
              else jsonb_build_object(
                'enabled', true, 'mode', a.mode, 'updated_at', a.updated_at,
                'refusals', case when a.refusals_since > now() - interval '1 day' then a.refusals else 0 end,
                'last_refused_at', a.last_refused_at,
                'paced', coalesce((select g.locked_until > now() from private.unattended_guard g
                                   join public.devices d on d.computer_id = g.computer_id
                                   where d.id = p_device_id), false)) end
  from (select 1) as one
  left join private.unattended_access a on a.device_id = p_device_id
$$;

-- As before (0013), and a new password also clears the count of wrong ones.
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
  set password_hash = excluded.password_hash, mode = excluded.mode, updated_at = excluded.updated_at,
      refusals = 0, refusals_since = null, last_refused_at = null;

  update private.unattended_guard
  set failures = 0, window_started_at = null, locked_until = null
  where computer_id = v_me.computer_id;
  delete from private.unattended_pair_guard where computer_id = v_me.computer_id;

  return private.unattended_status_of(v_me.id);
end
$$;

-- As in 0013, with the ID's stage a pace (see the top of this file) and wrong passwords counted
-- for the host.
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
  if v_pair_guard.locked_until > now() then
    perform private.refuse('rate_limited');
  end if;
  if v_id_guard.locked_until > now() and not v_owner
     and v_pair_guard.last_failed_at > now() - private.unattended_pace(v_id_guard.lockouts) then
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
        last_lockout_at = v_state.last_lockout_at, last_failed_at = now()
    where account_id = v_account.id and computer_id = p_computer_id;
    if v_access.device_id is not null then
      update private.unattended_access
      set refusals = case when refusals_since > now() - interval '1 day' then refusals + 1 else 1 end,
          refusals_since = case when refusals_since > now() - interval '1 day' then refusals_since else now() end,
          last_refused_at = now()
      where device_id = v_access.device_id;
    end if;
    return null;
  end if;

  update private.unattended_guard set failures = 0, window_started_at = null
  where computer_id = p_computer_id;
  update private.unattended_pair_guard set failures = 0, window_started_at = null, last_failed_at = null
  where account_id = v_account.id and computer_id = p_computer_id;
  if not private.is_online(v_target.last_seen_at) then
    perform private.refuse('not_available');
  end if;
  perform private.cancel_pending_requests_of(v_me.id);
  return private.new_request(v_me, v_target, v_access.mode, 'pending', null, true);
end
$$;

revoke all on function private.unattended_pace(integer) from public, anon, authenticated;
grant execute on function private.unattended_pace(integer) to service_role;
