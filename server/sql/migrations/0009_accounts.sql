-- Accounts: linking a device to an e-mail account, and deleting the account.
--
-- The device login asks for a one-time link code (begin_account_link); the account login, on the
-- same computer, hands the code back (complete_account_link), which proves that the person signed
-- in to the account also holds the device. Codes live 5 minutes, are used once, and are kept
-- only as digests.

-- The calling login as an e-mail account. No login: "forbidden". A login whose user is gone,
-- deleted or banned: "account_session_gone". An anonymous (device) login: "forbidden".
create function private.caller_account() returns auth.users
language plpgsql stable set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_user auth.users;
begin
  if v_uid is null then
    perform private.refuse('forbidden');
  end if;
  select * into v_user from auth.users where id = v_uid;
  if not found or v_user.deleted_at is not null or v_user.banned_until > now() then
    perform private.refuse('account_session_gone');
  end if;
  if v_user.is_anonymous then
    perform private.refuse('forbidden');
  end if;
  return v_user;
end
$$;

-- The account linked to the calling device, or null.
create function public.my_account() returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_account auth.users := private.live_account(v_me.account_id);
begin
  if v_account.id is null then
    return null;
  end if;
  return jsonb_build_object(
    'account_id', v_account.id,
    'name', private.account_name(v_account),
    'email', v_account.email);
end
$$;

-- A fresh link code for the calling device; an older unused one stops working.
create function public.begin_account_link() returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_code text;
begin
  delete from private.account_link_codes where device_id = v_me.id;
  loop
    v_code := private.random_code();
    begin
      insert into private.account_link_codes (code_hash, device_id, expires_at)
      values (private.code_hash(v_code), v_me.id, now() + interval '5 minutes');
      return v_code;
    exception when unique_violation then
      -- draw again
    end;
  end loop;
end
$$;

-- The account login links the device that asked for the code. Unknown or used codes:
-- "not_found"; a code past its 5 minutes: "expired".
create function public.complete_account_link(p_code text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_account auth.users := private.caller_account();
  v_code private.account_link_codes;
begin
  if not private.is_code(p_code) then
    perform private.refuse('invalid_input');
  end if;
  delete from private.account_link_codes where code_hash = private.code_hash(p_code)
  returning * into v_code;
  if not found then
    perform private.refuse('not_found');
  end if;
  if v_code.expires_at <= now() then
    perform private.refuse('expired');
  end if;
  update public.devices set account_id = v_account.id, linked_at = now() where id = v_code.device_id;
end
$$;

-- The calling device forgets its account. Unlinking an unlinked device changes nothing.
create function public.unlink_account() returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
begin
  update public.devices set account_id = null, linked_at = null where id = v_me.id and account_id is not null;
end
$$;

-- Deletes the signed-in account, which must have signed in within the last 10 minutes
-- ("recent_login_required"). Devices linked to it become unlinked, and the name and e-mail shown
-- in its earlier requests are removed with it.
create function public.delete_my_account() returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_account auth.users := private.caller_account();
begin
  if v_account.last_sign_in_at is null or v_account.last_sign_in_at < now() - interval '10 minutes' then
    perform private.refuse('recent_login_required');
  end if;
  update public.connection_requests
  set requester_account_id = null, requester_account_name = null, requester_account_email = null
  where requester_account_id = v_account.id;
  delete from auth.users where id = v_account.id;
end
$$;
