-- Views of the button schema.

-- Buttons by owner region and location, as the runtime reads them. A button
-- standing next to an item belongs to the item's region when it names no
-- region of its own.
create or replace view button.v_buttons as
select b.id,
       coalesce(b.id_region, i.id_region) as id_region,
       b.id_page,
       b.location,
       b.static_id,
       b.alias,
       b.redirect_url,
       b.position,
       b.class,
       b.id_item,
       b.id_list,
       b.button_action,
       b.start_new_row,
       b.col_span,
       b.sequence,
       b.id_source,
       b.link_target,
       b.link_title,
       b.link_class,
       b.id_auth,
       b.skip_validations,
       b.set_loading,
       b.condition_type,
       b.condition_first,
       b.condition_first_input,
       b.condition_second,
       b.condition_second_input
  from button.t_buttons b
  left join item.t_page_items i on i.id = b.id_item;
