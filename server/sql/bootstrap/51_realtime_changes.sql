-- Row changes for the local backend's realtime service. Instead of reading the write-ahead log,
-- every table in the publication supabase_realtime gets an AFTER INSERT OR UPDATE trigger that
-- announces the change with NOTIFY on "quelma_row_changes"; every server process LISTENs, so
-- several servers can share one database. The migrations keep the hosted step
-- (alter publication supabase_realtime add table ...) and an event trigger adds the triggers.
--
-- Message: {"schema", "table", "type", "commit_timestamp", "key": primary key of the new row,
-- "old_key": primary key of the old row (updates), "record": the new row, or null with
-- "truncated": true when it would not fit into one notification (the server then re-reads it).

create function realtime.notify_row_change() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_record jsonb := to_jsonb(new);
  v_old jsonb := case when tg_op = 'UPDATE' then to_jsonb(old) end;
  v_key jsonb := '{}';
  v_old_key jsonb;
  v_name text;
  v_message jsonb;
  v_text text;
begin
  -- The trigger's arguments are the table's primary-key columns.
  foreach v_name in array tg_argv loop
    v_key := v_key || jsonb_build_object(v_name, v_record -> v_name);
    if v_old is not null then
      v_old_key := coalesce(v_old_key, '{}') || jsonb_build_object(v_name, v_old -> v_name);
    end if;
  end loop;
  v_message := jsonb_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'type', tg_op,
    'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'key', v_key,
    'old_key', v_old_key);
  v_text := (v_message || jsonb_build_object('record', v_record))::text;
  -- NOTIFY payloads must stay below 8000 bytes.
  if octet_length(v_text) > 7800 then
    v_text := (v_message || jsonb_build_object('record', null, 'truncated', true))::text;
  end if;
  perform pg_notify('quelma_row_changes', v_text);
  return null;
end
$$;

-- Gives every published table the trigger and takes it from tables that left the publication.
create function realtime.sync_change_triggers() returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_table regclass;
  v_keys text;
begin
  for v_table in
    select t.tgrelid::regclass from pg_catalog.pg_trigger t
    where t.tgname = 'quelma_realtime_changes'
      and not exists (select 1 from pg_catalog.pg_publication_tables p
                      where p.pubname = 'supabase_realtime'
                        and format('%I.%I', p.schemaname, p.tablename)::regclass = t.tgrelid)
  loop
    execute format('drop trigger quelma_realtime_changes on %s', v_table);
  end loop;

  for v_table in
    select format('%I.%I', p.schemaname, p.tablename)::regclass from pg_catalog.pg_publication_tables p
    where p.pubname = 'supabase_realtime'
  loop
    if not exists (select 1 from pg_catalog.pg_trigger
                   where tgrelid = v_table and tgname = 'quelma_realtime_changes') then
      select string_agg(quote_literal(a.attname), ', ' order by k.n)
        into v_keys
        from pg_catalog.pg_index i
        cross join lateral unnest(i.indkey::int2[]) with ordinality k(attnum, n)
        join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum
       where i.indrelid = v_table and i.indisprimary;
      execute format('create trigger quelma_realtime_changes after insert or update on %s'
                     ' for each row execute function realtime.notify_row_change(%s)',
                     v_table, coalesce(v_keys, ''));
    end if;
  end loop;
end
$$;
revoke all on function realtime.sync_change_triggers() from public;
revoke all on function realtime.notify_row_change() from public;

create function realtime.on_publication_change() returns event_trigger
language plpgsql security definer set search_path = ''
as $$
begin
  perform realtime.sync_change_triggers();
end
$$;

create event trigger quelma_realtime_publication on ddl_command_end
  when tag in ('CREATE PUBLICATION', 'ALTER PUBLICATION')
  execute function realtime.on_publication_change();

select realtime.sync_change_triggers();
