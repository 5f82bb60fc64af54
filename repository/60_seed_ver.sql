-- The release number of this repository. A newer release replaces the row.
insert into ver.dorv_release (version_number)
values ('1.0')
on conflict (single_row) do update
    set version_number = excluded.version_number;
