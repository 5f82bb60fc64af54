// The repository statement of buttons: a region's buttons of a location.
#pragma once

#include <string_view>

namespace muro::button {

// A region's buttons of a location in their order (region id, location).
inline constexpr std::string_view kGetButtons =
    "SELECT s.id, s.static_id, s.alias, s.redirect_url, s.position, s.class, s.id_item, "
    "s.condition_type,s.condition_first,s.condition_first_input, s.condition_second, s.condition_second_input, "
    "s.id_list, s.button_action, s.start_new_row, s.col_span, s.sequence, s.id_source, s.link_target, "
    "s.link_title, s.link_class, s.id_auth, s.skip_validations, s.set_loading FROM button.v_buttons s "
    "where s.id_region = $1 and s.location = $2 order by s.sequence";

}  // namespace muro::button
