-- The builder's writes of application items. Each records the acting user.

create or replace procedure item.p_create_global_item(
    p_item_name text,
    p_is_temp boolean,
    p_commentary text,
    p_created_by text)
language plpgsql
as $$
begin
    insert into item.t_global_items (item_name, is_temp, commentary, created_by, created_on)
    values (p_item_name, coalesce(p_is_temp, false), p_commentary, p_created_by, current_timestamp);
end
$$;
