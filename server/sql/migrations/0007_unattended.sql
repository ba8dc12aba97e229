-- Unattended access: a password (kept only as a salted bcrypt hash) and the mode it allows.

-- bcrypt reads at most 72 bytes, and a password may have 128 characters of up to 4 bytes each:
-- the password's SHA-256 (64 hex characters) is what bcrypt hashes, so every character counts.
create function private.unattended_secret(p_password text) returns text
language sql immutable set search_path = ''
as $$ select encode(extensions.digest(convert_to(coalesce(p_password, ''), 'UTF8'), 'sha256'), 'hex') $$;

create function private.unattended_status_of(p_device_id uuid) returns jsonb
language sql stable set search_path = ''
as $$
  select case when a.device_id is null
              then jsonb_build_object('enabled', false, 'mode', null, 'updated_at', null)
              else jsonb_build_object('enabled', true, 'mode', a.mode, 'updated_at', a.updated_at) end
  from (select 1) as one
  left join private.unattended_access a on a.device_id = p_device_id
$$;

create function public.unattended_status() returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
begin
  return private.unattended_status_of((private.caller_device()).id);
end
$$;

-- Stores the password and mode for the calling device. The same rule as the application's:
-- 8 to 128 characters, not all the same, not the Computer ID ("weak_password"). A new password
-- also lifts a lock-out of this Computer ID.
create function public.set_unattended_access(p_password text, p_mode text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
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

  insert into private.unattended_access (device_id, password_hash, mode, updated_at)
  values (v_me.id,
          extensions.crypt(private.unattended_secret(p_password), extensions.gen_salt('bf', 10)),
          p_mode, now())
  on conflict (device_id) do update
  set password_hash = excluded.password_hash, mode = excluded.mode, updated_at = excluded.updated_at;

  update private.unattended_guard
  set failures = 0, window_started_at = null, locked_until = null
  where computer_id = v_me.computer_id;

  return private.unattended_status_of(v_me.id);
end
$$;

create function public.disable_unattended_access() returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
begin
  delete from private.unattended_access where device_id = v_me.id;
  return private.unattended_status_of(v_me.id);
end
$$;

-- Asks a device for a session with its unattended password. Answers the new request, already
-- marked unattended and asking for the mode the owner allowed; the host accepts it on its own.
--
-- Guessing is what this must resist, and a new anonymous device costs an attacker nothing, so
-- wrong passwords count against the Computer ID asked for, whoever sends them: 5 within
-- 15 minutes lock it for 15 minutes, and each further lock-out within a day doubles the wait
-- (up to a day). While locked every attempt is refused with "rate_limited", the right password
-- too. An ID that does not exist, has no unattended access or gets a wrong password is answered
-- the same way and in the same time (one bcrypt run each): with no row, which the client reads
-- as "refused". Answering instead of raising is what lets the failure count commit.
create function public.request_unattended_connection(p_computer_id text, p_password text)
returns public.connection_requests
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device_locked();
  v_guard private.unattended_guard;
  v_target public.devices;
  v_access private.unattended_access;
  v_secret text := private.unattended_secret(p_password);
  v_matches boolean;
begin
  if not private.is_computer_id(p_computer_id) then
    perform private.refuse('invalid_input');
  end if;
  perform private.count_request_attempt(v_me.id);

  insert into private.unattended_guard (computer_id) values (p_computer_id) on conflict do nothing;
  select * into v_guard from private.unattended_guard where computer_id = p_computer_id for update;
  if v_guard.locked_until > now() then
    perform private.refuse('rate_limited');
  end if;

  select * into v_target from public.devices where computer_id = p_computer_id;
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
    if v_guard.window_started_at is null or v_guard.window_started_at <= now() - interval '15 minutes' then
      v_guard.failures := 1;
      v_guard.window_started_at := now();
    else
      v_guard.failures := v_guard.failures + 1;
    end if;
    if v_guard.failures >= 5 then
      if v_guard.last_lockout_at is null or v_guard.last_lockout_at <= now() - interval '1 day' then
        v_guard.lockouts := 0;
      end if;
      v_guard.lockouts := v_guard.lockouts + 1;
      v_guard.locked_until := now() + least(interval '15 minutes' * power(2, least(v_guard.lockouts - 1, 10)),
                                            interval '1 day');
      v_guard.last_lockout_at := now();
      v_guard.failures := 0;
      v_guard.window_started_at := null;
    end if;
    update private.unattended_guard
    set failures = v_guard.failures, window_started_at = v_guard.window_started_at,
        locked_until = v_guard.locked_until, lockouts = v_guard.lockouts,
        last_lockout_at = v_guard.last_lockout_at
    where computer_id = p_computer_id;
    return null;
  end if;

  update private.unattended_guard set failures = 0, window_started_at = null
  where computer_id = p_computer_id;
  if not private.is_online(v_target.last_seen_at) then
    perform private.refuse('not_available');
  end if;
  perform private.cancel_pending_requests_of(v_me.id);
  return private.new_request(v_me, v_target, v_access.mode, 'pending', null, true);
end
$$;
