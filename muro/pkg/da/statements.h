// The repository statements of dynamic actions: a page's events and actions.
#pragma once

#include <string_view>

namespace muro::da {

// A page's events in their order, by page id.
inline constexpr std::string_view kReadEvents =
    "select e.trigger_element, e.bind_event_type, e.id, e.triggering_element_type, e.condition_type, "
    "e.condition_first, e.condition_first_input, e.condition_second, e.condition_second_input, "
    "e.id_source, e.id_auth from da.v_events e where e.id_page = $1 order by e.event_sequence";

// A page's actions in their order, by page id.
inline constexpr std::string_view kReadActions =
    "select s.id_event, s.code, s.init_on_load from da.t_actions s where s.id_page = $1 "
    "order by sequence";

}  // namespace muro::da
