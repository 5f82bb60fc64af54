-- The demo's home page (page 1): a public page of mode SIDEBAR with a
-- breadcrumb, a filter form and a page navigation; and page 3, the orders:
-- a welcome text (one for visitors, one for signed-in users) and a table of
-- the data source's orders that follows the filter's session values.
--
-- A demo loaded before gets what changed since: an insert of a changed row
-- updates the row only while it holds what was shipped before, so that a
-- row changed in the builder stays as it is.

insert into page.t_pages (id, page_num, page_name, is_public, page_protection, page_mode, created_by)
values ('dede0001-0000-4000-8000-000000000000', 1, 'Home', true, false, 'SIDEBAR', 'DEMO'),
       ('dede0003-0000-4000-8000-000000000000', 3, 'Orders', true, false, 'SIDEBAR', 'DEMO')
on conflict do nothing;

insert into region.t_regions (id, id_page, position, seq, static_id, title, comp_type, col_span,
                              show_header, start_new_row, id_source, id_list,
                              source_text, source_type, source_input, generic_columns, created_by)
values
    -- the trail of the breadcrumb list for the current page
    ('dede0001-0001-4000-8000-000000000001', 'dede0001-0000-4000-8000-000000000000',
     'top', 10, 'home_breadcrumb', null, 'BREADCRUMBS', 12, false, false, 1, 2,
     null, null, null, false, 'DEMO'),
    -- the filter form; its items feed the orders table
    ('dede0001-0001-4000-8000-000000000003', 'dede0001-0000-4000-8000-000000000000',
     'body', 20, 'order_filter', 'Filter', 'FORM', 8, true, true, 1, null,
     null, null, null, false, 'DEMO'),
    -- the navigation list beside the form
    ('dede0001-0001-4000-8000-000000000004', 'dede0001-0000-4000-8000-000000000000',
     'body', 30, 'demo_nav', 'Pages', 'PAGE_NAV', 4, true, false, 1, 1,
     null, null, null, false, 'DEMO')
on conflict do nothing;

-- The orders of the data source, filtered by P1_STATUS, P1_CUSTOMER and
-- P1_ORDER_DATE; the date is compared as the text YYYY-MM-DD, so that a value
-- that is no date (sent in a link, past the page's validation) matches no
-- order instead of failing the page. Before, the table left the order date
-- out.
insert into region.t_regions (id, id_page, position, seq, static_id, title, comp_type, col_span,
                              show_header, start_new_row, id_source, source_text, source_type, source_input,
                              generic_columns, created_by)
values ('dede0001-0001-4000-8000-000000000005', 'dede0003-0000-4000-8000-000000000000',
        'body', 40, 'orders', 'Orders', 'TABLE', 12, true, true, 1,
        'select o.order_no, o.customer, o.status, o.order_date, o.amount
  from demo_orders o
 where ($1::text is null or o.status = $1::text)
   and ($2::text is null or o.customer ilike ''%'' || $2::text || ''%'')
   and ($3::text is null or to_char(o.order_date, ''YYYY-MM-DD'') = $3::text)
 order by o.order_no',
        'SQL', '{P1_STATUS,P1_CUSTOMER,P1_ORDER_DATE}', false, 'DEMO')
on conflict (id) do update set source_text = excluded.source_text, source_input = excluded.source_input
 where t_regions.source_input = '{P1_STATUS,P1_CUSTOMER}';

-- The welcome texts of page 3: the visitor's asks to sign in, the signed-in
-- user's does not; both point at the filter where it is, on the home page.
-- The item reference is replaced and the result escaped. Before, one text
-- for everybody asked a signed-in user to sign in and pointed at a filter
-- "below".
insert into region.t_regions (id, id_page, position, seq, static_id, title, comp_type, col_span,
                              show_header, start_new_row, id_source, source_text, source_type,
                              generic_columns, condition_type, created_by)
values ('dede0001-0001-4000-8000-000000000002', 'dede0003-0000-4000-8000-000000000000',
        'body', 10, 'welcome', 'Welcome', 'HTML_TEXT', 12, true, false, 1,
        'Welcome! These are the orders that the filter on the home page selects, by status, customer and '
        || 'order date. Sign in to see the second page.',
        'TEXT', false, 'USER_IS_PUBLIC', 'DEMO'),
       ('dede0001-0001-4000-8000-000000000006', 'dede0003-0000-4000-8000-000000000000',
        'body', 11, 'welcome_signed_in', 'Welcome', 'HTML_TEXT', 12, true, false, 1,
        'Hello &APP_USER.! These are the orders that the filter on the home page selects, by status, '
        || 'customer and order date. The second page is open to you.',
        'TEXT', false, 'USER_IS_NOT_PUBLIC', 'DEMO')
on conflict (id) do update set source_text = excluded.source_text, condition_type = excluded.condition_type
 where t_regions.source_text = 'Hello &APP_USER.! Filter the orders below by status or customer, or sign in to '
                               || 'see the second page.'
   and t_regions.condition_type is null;

insert into item.t_page_items (id, id_page, id_region, name, type, label, placeholder,
                               col_span, start_new_row, lov, seq, id_source, created_by)
values ('dede0001-0002-4000-8000-000000000001', 'dede0001-0000-4000-8000-000000000000',
        'dede0001-0001-4000-8000-000000000003', 'P1_CUSTOMER', 'TEXT', 'Customer',
        'part of the name', 6, false, null, 10, 1, 'DEMO'),
       -- a static list of values: display text first, return value second
       ('dede0001-0002-4000-8000-000000000002', 'dede0001-0000-4000-8000-000000000000',
        'dede0001-0001-4000-8000-000000000003', 'P1_STATUS', 'SELECT', 'Status', null,
        6, false,
        'select ''Open'' as display_value, ''OPEN'' as return_value
union all select ''Shipped'', ''SHIPPED''
union all select ''Closed'', ''CLOSED''',
        20, 1, 'DEMO'),
       ('dede0001-0002-4000-8000-000000000003', 'dede0001-0000-4000-8000-000000000000',
        'dede0001-0001-4000-8000-000000000003', 'P1_ORDER_DATE', 'DATE', 'Order date', 'YYYY-MM-DD',
        6, true, null, 30, 1, 'DEMO')
on conflict do nothing;
-- Before, the date field said nothing of how to write a date.
update item.t_page_items set placeholder = 'YYYY-MM-DD'
 where id = 'dede0001-0002-4000-8000-000000000003' and placeholder is null;

-- The order date must be a date, written as the orders table and the
-- download compare it: YYYY-MM-DD. The query returns the message for a
-- value that is not one and no row for a date or an empty field; the CASE
-- reads the parts as numbers only once the pattern has matched, and the
-- date made of them must give the value back (2024-02-30 does not).
insert into page.t_page_validations (id, id_page, validation_sequence, validation_type, validation_first,
                                     validation_first_input, associated_item, id_source, created_by)
values ('dede0001-0007-4000-8000-000000000001', 'dede0001-0000-4000-8000-000000000000', 10,
        'FUNC_BODY_RETURNING_ERR_TEXT',
        'select ''Order date must be a date written YYYY-MM-DD, for example 2024-02-19.''
 where $1::text is not null
   and not case when $1::text ~ ''^[1-9][0-9]{3}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$''
                then to_char(make_date(substr($1::text, 1, 4)::int, substr($1::text, 6, 2)::int, 1)
                             + (substr($1::text, 9, 2)::int - 1), ''YYYY-MM-DD'') = $1::text
                else false
           end',
        '{P1_ORDER_DATE}', 'dede0001-0002-4000-8000-000000000003', 1, 'DEMO')
on conflict do nothing;

-- The form's submit button stores the filter items and leads to the orders
-- (the branch below); the table's link button leads to the second page.
insert into button.t_buttons (id, id_page, id_region, location, static_id, alias, redirect_url,
                              button_action, start_new_row, col_span, sequence, id_source, created_by)
values ('dede0001-0003-4000-8000-000000000001', 'dede0001-0000-4000-8000-000000000000',
        'dede0001-0001-4000-8000-000000000003', 'FORM', 'SEARCH', 'Search', null,
        'SUBMIT', false, 0, 40, 1, 'DEMO'),
       ('dede0001-0003-4000-8000-000000000002', 'dede0003-0000-4000-8000-000000000000',
        'dede0001-0001-4000-8000-000000000005', 'REGION', 'GO_SECOND', 'Second page', '/content/2',
        null, false, 0, 10, 1, 'DEMO')
on conflict do nothing;

insert into page.t_page_branches (id, id_page, branch_point, request_name, branch_seq, branch_type,
                                  branch_action, id_source, created_by)
values ('dede0001-0008-4000-8000-000000000001', 'dede0001-0000-4000-8000-000000000000', 'PROCESS', 'SEARCH',
        10, 'REDIRECT_URL', '/content/3', 1, 'DEMO')
on conflict do nothing;

insert into cmp.t_tables (id, id_page, enable_pagination, enable_heading, no_data_message, row_limit,
                          appearance, stripes, hover, cell_padding, row_border, head_wrap, cell_wrap)
values ('dede0001-0001-4000-8000-000000000005', 'dede0003-0000-4000-8000-000000000000',
        true, true, 'No orders match the filter.', 5, 'STANDART', true, true, true, true, false, false)
on conflict do nothing;

insert into cmp.t_table_columns (id, id_region, id_page, column_display_seq, column_alias, column_heading,
                                 query_column_id, sortable, align, format_mask)
values ('dede0001-0004-4000-8000-000000000001', 'dede0001-0001-4000-8000-000000000005',
        'dede0003-0000-4000-8000-000000000000', 10, 'order_no', 'Order', 1, true, 'right', null),
       ('dede0001-0004-4000-8000-000000000002', 'dede0001-0001-4000-8000-000000000005',
        'dede0003-0000-4000-8000-000000000000', 20, 'customer', 'Customer', 2, true, 'left', null),
       ('dede0001-0004-4000-8000-000000000003', 'dede0001-0001-4000-8000-000000000005',
        'dede0003-0000-4000-8000-000000000000', 30, 'status', 'Status', 3, true, 'left', null),
       ('dede0001-0004-4000-8000-000000000004', 'dede0001-0001-4000-8000-000000000005',
        'dede0003-0000-4000-8000-000000000000', 40, 'order_date', 'Date', 4, true, 'left', 'DD.MM.YYYY'),
       ('dede0001-0004-4000-8000-000000000005', 'dede0001-0001-4000-8000-000000000005',
        'dede0003-0000-4000-8000-000000000000', 50, 'amount', 'Amount', 5, true, 'right', 'FM999G990D00')
on conflict do nothing;
