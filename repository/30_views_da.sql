-- Views of the dynamic-action schema.

-- Dynamic-action events of the pages, as the runtime reads them.
create or replace view da.v_events as
select e.id,
       e.id_page,
       e.event_name,
       e.event_sequence,
       e.trigger_element,
       e.bind_event_type,
       e.triggering_element_type,
       e.condition_type,
       e.condition_first,
       e.condition_first_input,
       e.condition_second,
       e.condition_second_input,
       e.id_source,
       e.id_auth
  from da.t_events e;
