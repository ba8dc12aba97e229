-- Extensions live in their own schema, as on the hosted service, so our code names them in full
-- (extensions.crypt, extensions.gen_random_bytes) and never depends on a search path.
create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;
