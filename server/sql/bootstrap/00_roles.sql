-- The roles a hosted project has from the start. Roles belong to the whole cluster, not to one
-- database, so a second database on the same cluster finds them already there.
-- Databases made side by side on one cluster (parallel test runs) would race between the check and
-- the create; holding the shared role catalog until this file commits puts them one after another.
lock table pg_catalog.pg_authid in share row exclusive mode;

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  -- The local backend logs in as this role and switches to the caller's role per request.
  -- It has no password here: the operator sets one when the server connects over TCP.
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

grant anon, authenticated, service_role to authenticator;

-- Time limits per role, as on the hosted service, so a runaway request cannot hold locks.
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';
