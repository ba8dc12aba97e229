-- Devices and presence: registration and heartbeat.

-- Answers the calling login's device row, creating it (with a fresh Computer ID) when there is
-- none. The application registers once per start, so a device that registers again was restarted:
-- its open sessions end ("upgrade" when it now runs a newer build, else "app_restarted") and the
-- requests it was still waiting on are withdrawn. p_platform and p_build are optional; a device
-- that sends them can be told to upgrade (see private.expire_stale).
create function public.register_device(p_name text, p_platform text default null, p_build integer default null)
returns public.devices
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_name text := private.clean_label(p_name, 64);
  v_device public.devices;
  v_attempt integer := 0;
begin
  if v_uid is null or not exists (select 1 from auth.users where id = v_uid) then
    perform private.refuse('forbidden');
  end if;
  if v_name is null
     or (p_platform is not null and p_platform !~ '^[a-z]{1,16}$')
     or (p_build is not null and p_build < 0) then
    perform private.refuse('invalid_input');
  end if;

  select * into v_device from public.devices where user_id = v_uid for update;
  if found then
    perform private.end_open_sessions_of(v_device.id,
      case when p_build > v_device.build then 'upgrade' else 'app_restarted' end);
    perform private.cancel_pending_requests_of(v_device.id);
    update public.devices
    set name = v_name,
        platform = coalesce(p_platform, platform),
        build = coalesce(p_build, build),
        last_seen_at = now()
    where id = v_device.id
    returning * into v_device;
    return v_device;
  end if;

  loop
    v_attempt := v_attempt + 1;
    begin
      insert into public.devices (user_id, computer_id, name, platform, build)
      values (v_uid, private.random_computer_id(), v_name, p_platform, p_build)
      returning * into v_device;
      return v_device;
    exception when unique_violation then
      -- Either a parallel registration of this login won (answer its row) or the drawn
      -- Computer ID is taken (draw again).
      select * into v_device from public.devices where user_id = v_uid;
      if found then
        return v_device;
      end if;
      if v_attempt >= 20 then
        raise;
      end if;
    end;
  end loop;
end
$$;

-- Marks the calling device as seen and answers the time.
create function public.heartbeat() returns timestamptz
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_seen timestamptz;
begin
  if v_uid is null then
    perform private.refuse('forbidden');
  end if;
  update public.devices set last_seen_at = now() where user_id = v_uid returning last_seen_at into v_seen;
  if not found then
    perform private.refuse('not_found');
  end if;
  return v_seen;
end
$$;
