-- The address a release row sends people to. The application opens it in the browser from its
-- update screen, and follows only an https address with a host; a row holding anything else would
-- be published and then silently ignored (no update shown, nothing blocked), so it is refused
-- here instead. The address is plain printable ASCII (non-ASCII is percent-encoded), with no
-- user name in front of the host, so what the person sees is where the browser goes.
alter table public.client_releases add constraint client_releases_update_url_check check (
  update_url is null
  or (length(update_url) <= 2048
      and update_url ~ '^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?([/?#][!-~]*)?$'));
