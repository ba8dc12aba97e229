-- Connection requests: ask a device by Computer ID, answer, withdraw.

-- Creates a pending request from the calling device to the device holding the Computer ID and
-- answers it. Viewing or controlling needs an account linked to the calling device
-- ("account_required"). Every attempt counts against the caller's 10 per minute ("rate_limited"),
-- found or not, so IDs cannot be probed quickly. An ID that does not exist, is offline or is the
-- caller's own is answered with no row (the client's "not_available"): answering instead of
-- raising keeps the attempt counted.
create function public.request_connection(p_computer_id text) returns public.connection_requests
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device_locked();
  v_target public.devices;
begin
  if not private.is_computer_id(p_computer_id) then
    perform private.refuse('invalid_input');
  end if;
  if (private.live_account(v_me.account_id)).id is null then
    perform private.refuse('account_required');
  end if;
  perform private.count_request_attempt(v_me.id);

  select * into v_target from public.devices where computer_id = p_computer_id;
  if not found or v_target.id = v_me.id or not private.is_online(v_target.last_seen_at) then
    return null;
  end if;

  perform private.cancel_pending_requests_of(v_me.id);
  return private.new_request(v_me, v_target, 'control', 'pending', null, false);
end
$$;

-- The target device answers a pending request. Declining answers nothing (p_busy marks a decline
-- the host made because it is busy). Accepting answers the new session, whose mode is view when
-- either the request or the host asked for view (a mode is lowered, never raised). With
-- p_resume_session_id the session continues an earlier one between the same two devices.
-- The request row is locked, so of two answers racing (or an answer racing the requester's
-- cancel) exactly one wins and the other is refused with "not_pending".
create function public.respond_to_connection_request(
  p_request_id uuid,
  p_accept boolean,
  p_mode text default null,
  p_resume_session_id uuid default null,
  p_busy boolean default false
) returns public.sessions
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_request public.connection_requests;
  v_invite public.invites;
  v_previous public.sessions;
  v_mode text;
  v_session public.sessions;
begin
  if p_request_id is null or p_accept is null or (p_mode is not null and not private.is_mode(p_mode)) then
    perform private.refuse('invalid_input');
  end if;

  select * into v_request from public.connection_requests
  where id = p_request_id and target_device_id = v_me.id
  for update;
  if not found then
    perform private.refuse('not_found');
  end if;
  if v_request.status <> 'pending' then
    perform private.refuse('not_pending');
  end if;
  if v_request.expires_at <= now() then
    perform private.refuse('expired');
  end if;

  if not p_accept then
    update public.connection_requests
    set status = 'rejected', responded_at = now(), declined_busy = coalesce(p_busy, false)
    where id = v_request.id;
    return null;
  end if;

  -- A request that came through a share link needs the link still open; a closed link answers
  -- no session and the request is withdrawn.
  if v_request.invite_id is not null then
    select * into v_invite from public.invites where id = v_request.invite_id for update;
    if not found or v_invite.status <> 'pending' or v_invite.expires_at <= now() then
      update public.connection_requests set status = 'cancelled', responded_at = now()
      where id = v_request.id;
      return null;
    end if;
  end if;

  if p_resume_session_id is not null then
    select * into v_previous from public.sessions
    where id = p_resume_session_id
      and host_device_id = v_me.id
      and controller_device_id = v_request.requester_device_id
    for update;
    if not found then
      perform private.refuse('invalid_input');
    end if;
    if v_previous.status <> 'ended' then
      update public.sessions set status = 'ended', ended_at = now(), end_reason = 'network_lost'
      where id = v_previous.id;
    end if;
  end if;

  v_mode := case when v_request.requested_mode = 'view' or p_mode = 'view' then 'view' else 'control' end;

  update public.connection_requests
  set status = 'accepted', responded_at = now(), granted_mode = v_mode
  where id = v_request.id;

  insert into public.sessions (
    request_id, host_user_id, host_device_id, controller_user_id, controller_device_id,
    mode, controller_account_id, resumed_from)
  values (
    v_request.id, v_me.user_id, v_me.id, v_request.requester_user_id, v_request.requester_device_id,
    v_mode, v_request.requester_account_id, v_previous.id)
  returning * into v_session;

  if v_invite.id is not null then
    update public.invites
    set status = 'claimed', claimed_at = now(), session_id = v_session.id,
        claimed_by_device_id = v_request.requester_device_id
    where id = v_invite.id;
  end if;

  return v_session;
end
$$;

-- The requesting device withdraws its own pending request.
create function public.cancel_connection_request(p_request_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_status text;
begin
  select status into v_status from public.connection_requests
  where id = p_request_id and requester_device_id = v_me.id
  for update;
  if not found then
    perform private.refuse('not_found');
  end if;
  if v_status <> 'pending' then
    perform private.refuse('not_pending');
  end if;
  update public.connection_requests set status = 'cancelled', responded_at = now()
  where id = p_request_id;
end
$$;
