-- What the local backend's auth service counts to refuse guessing and probing:
--   * wrong tries of each pending code (a code is used up after a few);
--   * when a mail was last asked for, per address and purpose, whether or not the address has an
--     account, so that the resend window's refusal tells nothing about who has one. Addresses are
--     kept only as keyed hashes.

alter table auth.one_time_codes add column failed_attempts integer not null default 0;

create table auth.email_send_windows (
  address_hash text not null,
  purpose text not null,
  sent_at timestamptz not null default now(),
  primary key (address_hash, purpose)
);
create index email_send_windows_sent_at_idx on auth.email_send_windows (sent_at);

grant all on auth.email_send_windows to service_role;
