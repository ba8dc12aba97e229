-- The expiry job: run every few seconds by the local backend (on a hosted project by pg_cron).
-- Procedures already refuse what has run out, whether or not this job ran; the job writes it
-- into the rows, so that row watches see it, and ends sessions that nobody is left in.
--
--   * pending requests past their 60 s           -> "expired"
--   * pending invites and share links past expiry -> "expired"
--   * open sessions whose controller device stopped sending heartbeats (60 s)  -> "viewer_left"
--   * open sessions of a device whose known build is below its platform's minimum -> "upgrade"
--   * used-up bookkeeping (link codes, attempts, old lock-out records) is deleted
--
-- Answers how many rows each step changed.
create function private.expire_stale() returns jsonb
language plpgsql volatile set search_path = ''
as $$
declare
  v_requests integer;
  v_invites integer;
  v_left integer;
  v_upgrade integer;
begin
  update public.connection_requests set status = 'expired'
  where status = 'pending' and expires_at <= now();
  get diagnostics v_requests = row_count;

  update public.invites set status = 'expired'
  where status = 'pending' and expires_at <= now();
  get diagnostics v_invites = row_count;

  update public.sessions s set status = 'ended', ended_at = now(), end_reason = 'viewer_left'
  from public.devices d
  where s.status <> 'ended' and d.id = s.controller_device_id
    and not private.is_online(d.last_seen_at);
  get diagnostics v_left = row_count;

  update public.sessions s set status = 'ended', ended_at = now(), end_reason = 'upgrade'
  where s.status <> 'ended'
    and exists (select 1 from public.devices d
                join public.client_releases r on r.platform = d.platform
                where d.id in (s.host_device_id, s.controller_device_id) and d.build < r.min_build);
  get diagnostics v_upgrade = row_count;

  delete from private.account_link_codes where expires_at <= now();
  delete from private.request_attempts where attempted_at <= now() - interval '1 minute';
  delete from private.unattended_guard
  where (locked_until is null or locked_until <= now())
    and (window_started_at is null or window_started_at <= now() - interval '15 minutes')
    and (last_lockout_at is null or last_lockout_at <= now() - interval '1 day');

  return jsonb_build_object(
    'expired_requests', v_requests,
    'expired_invites', v_invites,
    'viewer_left', v_left,
    'upgrade', v_upgrade);
end
$$;
