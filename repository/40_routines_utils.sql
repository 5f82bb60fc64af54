-- Small helpers shared by statements of both servers.

-- The id of the page with the given number; NULL when there is none.
create or replace function utils.f_page_id(p_page_num integer)
returns uuid
language sql
stable
as $$
    select p.id from page.t_pages p where p.page_num = p_page_num
$$;

-- The number of the page with the given id; NULL when there is none.
create or replace function utils.f_page_num(p_id_page uuid)
returns integer
language sql
stable
as $$
    select p.page_num from page.t_pages p where p.id = p_id_page
$$;
