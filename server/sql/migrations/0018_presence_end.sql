-- Presence at quit, and how soon silence counts as offline.
--
-- A device is online while its last heartbeat is less than 45 s old. Heartbeats come every 20 s,
-- so one that is late or lost alone keeps it online when the next one comes in time, and a device
-- that stopped (a crash, a lost network) counts offline 45 s after its last heartbeat at most. The
-- same rule ends a session whose controller went silent ("viewer_left", private.expire_stale).
create or replace function private.is_online(p_last_seen_at timestamptz) returns boolean
language sql stable set search_path = ''
as $$ select p_last_seen_at > now() - interval '45 seconds' $$;

-- The calling device quits: it counts as offline from now on (its last-seen time is moved back
-- just out of the online window, so every rule that reads presence agrees at once), the requests
-- it still waits on are withdrawn, and a session of its that is still open ends as the person's
-- own ending ("user"; a session already ended keeps its reason). The next heartbeat or
-- registration brings it back online. A device the backend does not know is refused "not_found".
create function public.end_presence() returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_device public.devices := private.caller_device_locked();
begin
  perform private.end_open_sessions_of(v_device.id, 'user');
  perform private.cancel_pending_requests_of(v_device.id);
  update public.devices
  set last_seen_at = least(last_seen_at, now() - interval '45 seconds')
  where id = v_device.id;
end
$$;

revoke all on function public.end_presence() from public, anon, authenticated;
grant execute on function public.end_presence() to authenticated, service_role;
