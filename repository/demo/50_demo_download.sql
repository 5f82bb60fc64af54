-- The orders of page 3 as a CSV file, filtered like the orders table by the
-- session's P1_STATUS, P1_CUSTOMER and P1_ORDER_DATE:
--   GET /muro/download?PAGE=3&REQUEST=ORDERS_CSV
-- A demo loaded before, whose download left the order date out, gets the
-- new query; one changed in the builder keeps its own.
insert into page.t_page_downloads (id, id_page, request_name, source, source_input, file_name_column,
                                   file_content_column, mime_type_column, content_disposition, id_source,
                                   created_by)
values ('dede0003-0006-4000-8000-000000000001', 'dede0003-0000-4000-8000-000000000000', 'ORDERS_CSV',
        'select ''orders.csv'' as file_name, ''text/csv'' as mime_type,
        convert_to(''order_no,customer,status,order_date,amount'' || chr(10)
                   || coalesce(string_agg(o.order_no || '','' || o.customer || '','' || o.status || '',''
                                          || o.order_date || '','' || o.amount, chr(10) order by o.order_no)
                               || chr(10), ''''), ''UTF8'') as content
  from demo_orders o
 where ($1::text is null or o.status = $1::text)
   and ($2::text is null or o.customer ilike ''%'' || $2::text || ''%'')
   and ($3::text is null or to_char(o.order_date, ''YYYY-MM-DD'') = $3::text)',
        '{P1_STATUS,P1_CUSTOMER,P1_ORDER_DATE}', 'file_name', 'content', 'mime_type', 'attachment', 1, 'DEMO')
on conflict (id) do update set source = excluded.source, source_input = excluded.source_input
 where t_page_downloads.source_input = '{P1_STATUS,P1_CUSTOMER}';
