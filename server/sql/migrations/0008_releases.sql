-- The update check, callable without a login: whether a build must or may be updated.
-- The answer is public (the same for everyone), so this runs with the caller's rights and reads
-- public.client_releases, which every role may read (nothing in the private schema, which the
-- anonymous role cannot reach). A platform without a row has no requirement.
create function public.client_requirements(p_platform text, p_build integer) returns jsonb
language plpgsql stable security invoker set search_path = ''
as $$
declare
  v_release public.client_releases;
begin
  if p_platform is null or p_platform !~ '^[a-z]{1,16}$' or p_build is null or p_build < 0 then
    raise exception 'invalid_input';
  end if;
  select * into v_release from public.client_releases where platform = p_platform;
  if not found then
    return jsonb_build_object(
      'update_required', false, 'update_available', false,
      'min_build', 0, 'latest_build', p_build, 'update_url', null, 'message', null);
  end if;
  return jsonb_build_object(
    'update_required', p_build < v_release.min_build,
    'update_available', p_build < v_release.latest_build,
    'min_build', v_release.min_build,
    'latest_build', v_release.latest_build,
    'update_url', v_release.update_url,
    'message', v_release.message);
end
$$;
