-- Who may join which private realtime channel. The realtime service asks realtime.messages as the
-- caller, with realtime.topic() set to the channel's name: a probe row it can select means it may
-- listen, an insert that passes means it may send. Presence is never allowed.
--
--   "session:<session id>"      signaling; listen and send; the session's two devices while it is
--                               not ended
--   "db-incoming:<device id>"   listen; that device
--   "db-request:<request id>"   listen; the requesting device
--   "db-session:<session id>"   listen; the session's two devices (also once it ended: that is how
--                               a side learns the end)
--   "db-invite:<invite id>"     listen; the invite's or share link's creator
create function private.topic_allowed(p_topic text, p_send boolean) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
  v_family text;
  v_id uuid;
begin
  if v_uid is null or p_topic is null
     or p_topic !~* '^[a-z-]+:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    return false;
  end if;
  v_family := split_part(p_topic, ':', 1);
  v_id := split_part(p_topic, ':', 2)::uuid;

  if v_family = 'session' then
    return exists (select 1 from public.sessions
                   where id = v_id and status <> 'ended' and v_uid in (host_user_id, controller_user_id));
  end if;
  if p_send then
    return false;
  end if;
  return case v_family
    when 'db-incoming' then
      exists (select 1 from public.devices where id = v_id and user_id = v_uid)
    when 'db-request' then
      exists (select 1 from public.connection_requests where id = v_id and requester_user_id = v_uid)
    when 'db-session' then
      exists (select 1 from public.sessions where id = v_id and v_uid in (host_user_id, controller_user_id))
    when 'db-invite' then
      exists (select 1 from public.invites where id = v_id and creator_user_id = v_uid)
    else false
  end;
end
$$;

create policy "quelma channels: listen" on realtime.messages
  for select to authenticated
  using (extension = 'broadcast' and topic = realtime.topic()
         and private.topic_allowed(realtime.topic(), false));

create policy "quelma channels: send" on realtime.messages
  for insert to authenticated
  with check (extension = 'broadcast' and topic = realtime.topic()
              and private.topic_allowed(realtime.topic(), true));
