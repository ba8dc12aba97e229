-- Helpers of the procedures. They run inside the procedures (as the owner); no client role may
-- call them (see 0010_privileges.sql).

-- A lower-case refusal code, the message text the clients map to their failure kinds.
create function private.refuse(p_code text) returns void
language plpgsql volatile set search_path = ''
as $$
begin
  if p_code = 'forbidden' then
    raise exception 'forbidden' using errcode = '42501';
  end if;
  raise exception '%', p_code;
end
$$;

-- A label that other people see (a computer name): control characters become blanks, invisible
-- formatting characters go, runs of white space shrink to one blank, at most p_limit characters.
-- Nothing left gives null.
create function private.clean_label(p_text text, p_limit integer) returns text
language sql immutable set search_path = ''
as $$
  select nullif(btrim(left(btrim(regexp_replace(
    regexp_replace(
      regexp_replace(p_text, '[\u0001-\u001f\u007f-\u009f]', ' ', 'g'),
      '[\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]', '', 'g'),
    '[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+', ' ', 'g')), p_limit)), '')
$$;

create function private.is_mode(p_mode text) returns boolean
language sql immutable set search_path = ''
as $$ select p_mode is not null and p_mode in ('view', 'control') $$;

create function private.is_computer_id(p_text text) returns boolean
language sql immutable set search_path = ''
as $$ select p_text is not null and p_text ~ '^[1-9][0-9]{8}$' $$;

-- The code alphabet of invite links: lower-case letters without i, l and o, and the digits 2-9.
create function private.is_code(p_text text) returns boolean
language sql immutable set search_path = ''
as $$ select p_text is not null and p_text ~ '^[abcdefghjkmnpqrstuvwxyz23456789]{10}$' $$;

create function private.code_hash(p_code text) returns bytea
language sql immutable set search_path = ''
as $$ select extensions.digest(convert_to(p_code, 'UTF8'), 'sha256') $$;

-- A device counts as online while its heartbeats (every 20 s) keep coming; three missed in a row
-- take it offline.
create function private.is_online(p_last_seen_at timestamptz) returns boolean
language sql stable set search_path = ''
as $$ select p_last_seen_at > now() - interval '60 seconds' $$;

-- Computer IDs are drawn uniformly from the cryptographic source (never sequential, never derived
-- from time): 4 random bytes, rejected above the largest multiple of 900000000 so every ID is
-- equally likely.
create function private.random_computer_id() returns text
language plpgsql volatile set search_path = ''
as $$
declare
  v_value bigint;
begin
  loop
    v_value := ('x' || encode(extensions.gen_random_bytes(4), 'hex'))::bit(32)::bigint;
    if v_value < 3600000000 then
      return (100000000 + v_value % 900000000)::text;
    end if;
  end loop;
end
$$;

-- Ten characters of the invite alphabet (31 characters; bytes of 248 and above are drawn again so
-- each character is equally likely).
create function private.random_code() returns text
language plpgsql volatile set search_path = ''
as $$
declare
  v_alphabet constant text := 'abcdefghjkmnpqrstuvwxyz23456789';
  v_code text := '';
  v_bytes bytea;
  v_byte integer;
  v_index integer;
begin
  while length(v_code) < 10 loop
    v_bytes := extensions.gen_random_bytes(16);
    for v_index in 0 .. 15 loop
      v_byte := get_byte(v_bytes, v_index);
      if v_byte < 248 and length(v_code) < 10 then
        v_code := v_code || substr(v_alphabet, v_byte % 31 + 1, 1);
      end if;
    end loop;
  end loop;
  return v_code;
end
$$;

-- The calling device. No login refuses with "forbidden" (the permission check's code 42501), a
-- login without a registered device with "not_found"; both make the presence register again.
create function private.caller_device() returns public.devices
language plpgsql stable set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_device public.devices;
begin
  if v_uid is null then
    perform private.refuse('forbidden');
  end if;
  select * into v_device from public.devices where user_id = v_uid;
  if not found then
    perform private.refuse('not_found');
  end if;
  return v_device;
end
$$;

-- The same, with the device row locked: what one device does is serialised where counting
-- matters (rate limits).
create function private.caller_device_locked() returns public.devices
language plpgsql volatile set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_device public.devices;
begin
  if v_uid is null then
    perform private.refuse('forbidden');
  end if;
  select * into v_device from public.devices where user_id = v_uid for update;
  if not found then
    perform private.refuse('not_found');
  end if;
  return v_device;
end
$$;

-- A usable e-mail account: not anonymous, not deleted, not banned. Null otherwise.
create function private.live_account(p_user_id uuid) returns auth.users
language sql stable set search_path = ''
as $$
  select u.* from auth.users u
  where u.id = p_user_id
    and not u.is_anonymous
    and u.deleted_at is null
    and (u.banned_until is null or u.banned_until <= now())
$$;

create function private.account_name(p_account auth.users) returns text
language sql stable set search_path = ''
as $$
  select case when jsonb_typeof(p_account.raw_user_meta_data -> 'name') = 'string'
              then private.clean_label(p_account.raw_user_meta_data ->> 'name', 128) end
$$;

-- Counts one attempt of this device to reach another one; refuses with "rate_limited" when it
-- already made 10 in the last minute. Call with the device row locked.
create function private.count_request_attempt(p_device_id uuid) returns void
language plpgsql volatile set search_path = ''
as $$
begin
  if (select count(*) from private.request_attempts
      where device_id = p_device_id and attempted_at > now() - interval '1 minute') >= 10 then
    perform private.refuse('rate_limited');
  end if;
  insert into private.request_attempts (device_id) values (p_device_id);
end
$$;

-- A device waits for at most one answer: a new request withdraws its older pending ones.
create function private.cancel_pending_requests_of(p_device_id uuid) returns void
language sql volatile set search_path = ''
as $$
  update public.connection_requests
  set status = 'cancelled', responded_at = now()
  where requester_device_id = p_device_id and status = 'pending'
$$;

-- Ends every open session of a device with the given reason (the first reason stays).
create function private.end_open_sessions_of(p_device_id uuid, p_reason text) returns integer
language plpgsql volatile set search_path = ''
as $$
declare
  v_count integer;
begin
  update public.sessions
  set status = 'ended', ended_at = now(), end_reason = p_reason
  where status <> 'ended' and (host_device_id = p_device_id or controller_device_id = p_device_id);
  get diagnostics v_count = row_count;
  return v_count;
end
$$;

-- A new connection request row, with the requester's account shown to the host when the
-- requesting device is linked to one.
create function private.new_request(
  p_requester public.devices,
  p_target public.devices,
  p_requested_mode text,
  p_status text,
  p_invite_id uuid,
  p_unattended boolean
) returns public.connection_requests
language plpgsql volatile set search_path = ''
as $$
declare
  v_account auth.users := private.live_account(p_requester.account_id);
  v_request public.connection_requests;
begin
  insert into public.connection_requests (
    requester_user_id, requester_device_id, requester_computer_id, requester_name,
    target_user_id, target_device_id, status, expires_at, responded_at,
    requester_account_id, requester_account_name, requester_account_email,
    requested_mode, granted_mode, invite_id, unattended)
  values (
    p_requester.user_id, p_requester.id, p_requester.computer_id, p_requester.name,
    p_target.user_id, p_target.id, p_status, now() + interval '60 seconds',
    case when p_status = 'pending' then null else now() end,
    v_account.id, private.account_name(v_account), v_account.email,
    p_requested_mode, case when p_status = 'accepted' then p_requested_mode end, p_invite_id, p_unattended)
  returning * into v_request;
  return v_request;
end
$$;
