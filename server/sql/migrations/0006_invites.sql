-- Invites (made by the person who wants to view) and share links (made by the host).
-- Codes are ten characters of the invite alphabet from the cryptographic source, stored only as
-- digests; invites live 10 minutes, share links 30.

create function private.new_invite(p_creator public.devices, p_kind text, p_mode text, p_lifetime interval)
returns jsonb
language plpgsql volatile set search_path = ''
as $$
declare
  v_invite public.invites;
  v_code text;
begin
  insert into public.invites (kind, creator_user_id, creator_device_id, mode, expires_at)
  values (p_kind, p_creator.user_id, p_creator.id, p_mode, now() + p_lifetime)
  returning * into v_invite;
  loop
    v_code := private.random_code();
    begin
      insert into private.invite_codes (code_hash, invite_id) values (private.code_hash(v_code), v_invite.id);
      exit;
    exception when unique_violation then
      -- 31^10 codes make a collision rare; draw again.
    end;
  end loop;
  return jsonb_build_object('invite_id', v_invite.id, 'code', v_code, 'expires_at', v_invite.expires_at,
                            'mode', v_invite.mode);
end
$$;

-- The invite or share link a code names, locked when asked, after the checks every use makes:
-- unknown codes (and codes of the other kind) "not_available"; then "link_revoked", "link_used",
-- "link_expired"; a creator whose device is offline "host_offline"; the caller's own link
-- "forbidden".
create function private.usable_invite(p_code text, p_kind text, p_caller public.devices, p_lock boolean)
returns public.invites
language plpgsql volatile set search_path = ''
as $$
declare
  v_invite public.invites;
  v_creator public.devices;
begin
  if not private.is_code(p_code) then
    perform private.refuse('invalid_input');
  end if;
  if p_lock then
    select i.* into v_invite from public.invites i
    join private.invite_codes c on c.invite_id = i.id
    where c.code_hash = private.code_hash(p_code) and i.kind = p_kind
    for update of i;
  else
    select i.* into v_invite from public.invites i
    join private.invite_codes c on c.invite_id = i.id
    where c.code_hash = private.code_hash(p_code) and i.kind = p_kind;
  end if;
  if not found then
    perform private.refuse('not_available');
  end if;
  if v_invite.status = 'cancelled' then
    perform private.refuse('link_revoked');
  end if;
  if v_invite.status = 'claimed' then
    perform private.refuse('link_used');
  end if;
  if v_invite.status = 'expired' or v_invite.expires_at <= now() then
    perform private.refuse('link_expired');
  end if;
  if v_invite.creator_device_id = p_caller.id then
    perform private.refuse('forbidden');
  end if;
  select * into v_creator from public.devices where id = v_invite.creator_device_id;
  if not private.is_online(v_creator.last_seen_at) then
    perform private.refuse('host_offline');
  end if;
  return v_invite;
end
$$;

-- An invite for the calling device, which will view. Viewing needs a linked account.
create function public.create_invite() returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
begin
  if (private.live_account(v_me.account_id)).id is null then
    perform private.refuse('account_required');
  end if;
  return private.new_invite(v_me, 'invite', 'view', interval '10 minutes') - 'mode';
end
$$;

-- A share link for the calling device, which will be the host, with the mode it allows.
create function public.create_share_invite(p_mode text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
begin
  if not private.is_mode(p_mode) then
    perform private.refuse('invalid_input');
  end if;
  return private.new_invite(v_me, 'share', p_mode, interval '30 minutes');
end
$$;

-- The creator withdraws its invite or share link. A link that is no longer pending stays as it
-- is (the creator reads the row back to learn whether it was claimed first).
create function public.cancel_invite(p_invite_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_status text;
begin
  select status into v_status from public.invites
  where id = p_invite_id and creator_device_id = v_me.id
  for update;
  if not found then
    perform private.refuse('not_found');
  end if;
  if v_status = 'pending' then
    update public.invites set status = 'cancelled' where id = p_invite_id;
  end if;
end
$$;

-- Who made the invite, without using it.
create function public.peek_invite(p_code text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_invite public.invites := private.usable_invite(p_code, 'invite', v_me, false);
  v_creator public.devices;
  v_account auth.users;
begin
  select * into v_creator from public.devices where id = v_invite.creator_device_id;
  v_account := private.live_account(v_creator.account_id);
  return jsonb_build_object(
    'controller_computer_id', v_creator.computer_id,
    'controller_name', v_creator.name,
    'creator_account_name', private.account_name(v_account),
    'creator_account_email', v_account.email);
end
$$;

-- The calling device (the host) uses the invite once: a session in view mode with the invite's
-- creator as controller, made from an accepted request so the session has its request like any
-- other. The invite row is locked, so of two claims exactly one makes a session and the other
-- is refused with "link_used".
create function public.claim_invite(p_code text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_invite public.invites := private.usable_invite(p_code, 'invite', v_me, true);
  v_creator public.devices;
  v_request public.connection_requests;
  v_session public.sessions;
begin
  select * into v_creator from public.devices where id = v_invite.creator_device_id;
  v_request := private.new_request(v_creator, v_me, v_invite.mode, 'accepted', v_invite.id, false);

  insert into public.sessions (
    request_id, host_user_id, host_device_id, controller_user_id, controller_device_id,
    mode, controller_account_id)
  values (
    v_request.id, v_me.user_id, v_me.id, v_creator.user_id, v_creator.id,
    v_invite.mode, v_request.requester_account_id)
  returning * into v_session;

  update public.invites
  set status = 'claimed', claimed_at = now(), session_id = v_session.id, claimed_by_device_id = v_me.id
  where id = v_invite.id;

  return jsonb_build_object(
    'session_id', v_session.id,
    'controller_computer_id', v_creator.computer_id,
    'controller_name', v_creator.name);
end
$$;

-- The receiver of a share link (on another device or through the web page) asks the link's host
-- for a session: a pending request in the link's mode, which the host answers like any other.
-- While one such request waits, the link is busy for everyone else ("link_in_use"); the link
-- counts as used ("claimed") once the host accepts. Attempts count against the caller's rate limit.
create function public.claim_share_link(p_code text) returns public.connection_requests
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device_locked();
  v_invite public.invites;
  v_host public.devices;
  v_request public.connection_requests;
begin
  perform private.count_request_attempt(v_me.id);
  -- Withdraw the caller's own waiting requests first (before the link is locked), so that the
  -- lock order is always request, then link.
  perform private.cancel_pending_requests_of(v_me.id);
  v_invite := private.usable_invite(p_code, 'share', v_me, true);
  if exists (select 1 from public.connection_requests
             where id = v_invite.request_id and status = 'pending' and expires_at > now()) then
    perform private.refuse('link_in_use');
  end if;

  select * into v_host from public.devices where id = v_invite.creator_device_id;
  v_request := private.new_request(v_me, v_host, v_invite.mode, 'pending', v_invite.id, false);
  update public.invites set request_id = v_request.id where id = v_invite.id;
  return v_request;
end
$$;
