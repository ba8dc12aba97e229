-- Sessions: mark active, end, lower the mode, and the guard a side polls.

-- The session row of one of the caller's sessions, locked; "not_found" for anyone else's.
create function private.own_session_locked(p_session_id uuid, p_device_id uuid) returns public.sessions
language plpgsql volatile set search_path = ''
as $$
declare
  v_session public.sessions;
begin
  select * into v_session from public.sessions
  where id = p_session_id and p_device_id in (host_device_id, controller_device_id)
  for update;
  if not found then
    perform private.refuse('not_found');
  end if;
  return v_session;
end
$$;

-- Either side, once its peer connection is up. An ended session stays ended ("not_available").
create function public.mark_session_active(p_session_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_session public.sessions := private.own_session_locked(p_session_id, (private.caller_device()).id);
begin
  if v_session.status = 'ended' then
    perform private.refuse('not_available');
  end if;
  if v_session.status = 'connecting' then
    update public.sessions set status = 'active', connected_at = now() where id = v_session.id;
  end if;
end
$$;

-- Either side ends the session with a reason; the first end wins and later ones change nothing.
-- Reasons are lower-case words with underscores (the shared end-reason vocabulary), so a newer
-- client's reason still ends the session.
create function public.end_session(p_session_id uuid, p_reason text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_session public.sessions := private.own_session_locked(p_session_id, (private.caller_device()).id);
begin
  if p_reason is null or p_reason !~ '^[a-z][a-z_]{0,39}$' then
    perform private.refuse('invalid_input');
  end if;
  if v_session.status <> 'ended' then
    update public.sessions set status = 'ended', ended_at = now(), end_reason = p_reason
    where id = v_session.id;
  end if;
end
$$;

-- The host lowers a control session to view. A mode is never raised ("forbidden"), and only the
-- host decides it. Lowering an ended session changes nothing.
create function public.set_session_mode(p_session_id uuid, p_mode text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_session public.sessions := private.own_session_locked(p_session_id, v_me.id);
begin
  if not private.is_mode(p_mode) then
    perform private.refuse('invalid_input');
  end if;
  if v_session.host_device_id <> v_me.id then
    perform private.refuse('forbidden');
  end if;
  if p_mode = 'control' and v_session.mode = 'view' then
    perform private.refuse('forbidden');
  end if;
  if v_session.status <> 'ended' and v_session.mode <> p_mode then
    update public.sessions set mode = p_mode where id = v_session.id;
  end if;
end
$$;

-- What a side polls when the row watch is silent: status, end reason and mode of its session.
create function public.session_guard(p_session_id uuid) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_session public.sessions;
begin
  select * into v_session from public.sessions
  where id = p_session_id and v_me.id in (host_device_id, controller_device_id);
  if not found then
    perform private.refuse('not_found');
  end if;
  return jsonb_build_object(
    'id', v_session.id,
    'status', v_session.status,
    'end_reason', v_session.end_reason,
    'mode', v_session.mode);
end
$$;
