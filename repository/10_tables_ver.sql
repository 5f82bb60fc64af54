-- The repository's release number, read by both servers (page model, the
-- builder's version route, the component scripts' DORV_VERSION header).

-- Exactly one row; the seed of 60_seed_ver.sql sets it.
create table if not exists ver.dorv_release (
    -- digits and points only: the scripts' header admits nothing else
    version_number text not null,
    -- keeps the table at one row
    single_row boolean not null default true,
    constraint dorv_release_pk primary key (single_row),
    constraint dorv_release_single_row_ck check (single_row),
    constraint dorv_release_version_number_ck check (version_number ~ '^[0-9]+(\.[0-9]+)*$')
);
