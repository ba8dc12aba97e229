-- Who may call what. Functions are executable by everyone when created (and a hosted project
-- grants its client roles everything in public by default), so everything is taken away first
-- and handed out by name. The anonymous role may call only client_requirements.
revoke all on all functions in schema public from public, anon, authenticated;
revoke all on all functions in schema private from public, anon, authenticated;

grant execute on function public.client_requirements(text, integer) to anon, authenticated;

grant execute on function
  public.register_device(text, text, integer),
  public.heartbeat(),
  public.request_connection(text),
  public.respond_to_connection_request(uuid, boolean, text, uuid, boolean),
  public.cancel_connection_request(uuid),
  public.mark_session_active(uuid),
  public.end_session(uuid, text),
  public.set_session_mode(uuid, text),
  public.session_guard(uuid),
  public.create_invite(),
  public.cancel_invite(uuid),
  public.peek_invite(text),
  public.claim_invite(text),
  public.create_share_invite(text),
  public.claim_share_link(text),
  public.unattended_status(),
  public.set_unattended_access(text, text),
  public.disable_unattended_access(),
  public.request_unattended_connection(text, text),
  public.my_account(),
  public.begin_account_link(),
  public.complete_account_link(text),
  public.unlink_account(),
  public.delete_my_account()
to authenticated;

-- The realtime channel rule is evaluated as the caller.
grant execute on function private.topic_allowed(text, boolean) to authenticated;

-- The local backend runs the expiry job as service_role (or as the owner).
grant execute on all functions in schema public to service_role;
grant execute on all functions in schema private to service_role;
