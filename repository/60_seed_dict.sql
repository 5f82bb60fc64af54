-- Dictionary rows every repository needs.

-- The region component types: every code the runtime renders, and the
-- containers, which only hold other regions.
insert into dict.t_region_types (code_type, type_name, lang_code)
values ('BREADCRUMBS', 'Breadcrumb', null),
       ('BUTTONS', 'Buttons container', null),
       ('CALENDAR', 'Calendar', null),
       ('CARDS', 'Cards', null),
       ('CHART', 'Chart', null),
       ('CHAT', 'Chat', null),
       ('COLSTAT', 'Column statistics', null),
       ('DATA_GRID', 'Data grid', null),
       ('FORM', 'Form', null),
       ('HTML_TEXT', 'HTML text', null),
       ('KANBAN', 'Kanban container', null),
       ('PAGE_NAV', 'Page navigation', null),
       ('REPORT', 'Interactive report', null),
       ('TABLE', 'Table', null),
       ('TABS', 'Tabs container', null),
       ('TILES', 'Tiles', null),
       ('TREE', 'Tree', null),
       ('WIZARD', 'Wizard', null),
       ('WRAPPER', 'Wrapper container', null)
on conflict do nothing;

-- Browser events a dynamic action can bind to, by group.
insert into dict.t_event_types (name, display, event_type)
values ('click', 'Click', 'Mouse'),
       ('dblclick', 'Double click', 'Mouse'),
       ('contextmenu', 'Context menu', 'Mouse'),
       ('mousedown', 'Mouse button pressed', 'Mouse'),
       ('mouseup', 'Mouse button released', 'Mouse'),
       ('mouseenter', 'Mouse enter', 'Mouse'),
       ('mouseleave', 'Mouse leave', 'Mouse'),
       ('keydown', 'Key down', 'Keyboard'),
       ('keyup', 'Key up', 'Keyboard'),
       ('keypress', 'Key press', 'Keyboard'),
       ('change', 'Change', 'Form'),
       ('input', 'Input', 'Form'),
       ('focus', 'Get focus', 'Form'),
       ('blur', 'Lose focus', 'Form'),
       ('submit', 'Submit', 'Form'),
       ('select', 'Select text', 'Form'),
       ('scroll', 'Scroll', 'Browser'),
       ('resize', 'Resize', 'Browser')
on conflict do nothing;
