-- The public schema as a hosted project sets it up: every role may use it, and whatever the
-- migration owner creates there is granted to anon and authenticated by default. Our migrations
-- therefore revoke what a role must not have; keeping the same generous defaults here means the
-- tests catch a forgotten revoke before a hosted project does.
grant usage on schema public to anon, authenticated, service_role;

alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;

-- Row changes of the tables listed here are streamed to realtime subscribers.
-- (A cluster without wal_level=logical warns here; the local backend does not need logical decoding.)
set local client_min_messages = error;
create publication supabase_realtime;
