-- Views of the region components, in the shape the renderers read them.

-- Columns of TABLE regions (read by the table renderer, ordered by
-- column_display_seq).
create or replace view cmp.v_table_columns as
select c.id,
       c.id_region,
       c.column_display_seq,
       c.column_alias,
       c.column_heading,
       c.column_type,
       c.column_link,
       c.column_icon,
       c.query_column_id,
       c.sortable,
       c.align,
       c.format_mask,
       c.column_width,
       c.column_formating,
       c.associated_item,
       c.condition_type,
       c.condition_first,
       c.condition_first_input,
       c.condition_second,
       c.condition_second_input,
       c.link_class,
       c.link_target,
       c.link_title,
       c.id_auth
  from cmp.t_table_columns c;

-- Columns of REPORT regions (read by the interactive report, ordered by
-- query_column_id).
create or replace view cmp.v_report_columns as
select c.id,
       c.id_region,
       c.column_alias,
       c.column_heading,
       c.column_type,
       c.column_link,
       c.column_icon,
       c.query_column_id,
       c.sortable,
       c.searchable,
       c.align,
       c.format_mask,
       c.column_width,
       c.column_formating,
       c.associated_item,
       c.data_type,
       c.condition_type,
       c.condition_first,
       c.condition_first_input,
       c.condition_second,
       c.condition_second_input,
       c.link_class,
       c.link_target,
       c.link_title,
       c.id_auth
  from cmp.t_report_columns c;

-- Event columns of a CALENDAR region's query (id = region id).
create or replace view cmp.v_calendar_cols as
select c.id,
       c.display_column,
       c.start_column,
       c.end_column,
       c.view_link,
       c.css_column
  from cmp.t_calendars c;

-- A TREE region's settings together with its region's source (id = region id).
create or replace view cmp.v_tree as
select t.id,
       r.source_text,
       r.source_type,
       r.source_input,
       t.pkey_col,
       t.fkey_col,
       t.label_col,
       t.link,
       t.link_column,
       r.id_source,
       t.height,
       t.node_item
  from cmp.t_trees t
  join region.t_regions r on r.id = t.id;
