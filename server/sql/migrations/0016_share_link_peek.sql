-- What a share link's receiver may learn before asking: its mode and when it runs out, so the web
-- page can show the link's countdown and its ending (revoked, used, expired, host offline) before
-- anyone is asked. It refuses exactly as a claim would and uses nothing: no request, no rate count.
create function public.peek_share_link(p_code text) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_me public.devices := private.caller_device();
  v_invite public.invites := private.usable_invite(p_code, 'share', v_me, false);
begin
  return jsonb_build_object('mode', v_invite.mode, 'expires_at', v_invite.expires_at);
end
$$;

revoke all on function public.peek_share_link(text) from public, anon, authenticated;
grant execute on function public.peek_share_link(text) to authenticated, service_role;
