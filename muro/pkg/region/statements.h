// The repository statements of regions.
#pragma once

#include <string_view>

namespace muro::region {

// The regions of one position of a page in their order (page id, position).
inline constexpr std::string_view kPositionQuery =
    "SELECT r.id,r.static_id,r.id_parent,r.title,r.toggle,r.active,r.comp_type,r.col_span, r.class, "
    "r.component_classes,r.condition_type,r.condition_first,r.condition_first_input,r.condition_second, "
    "r.condition_second_input,r.show_header,r.start_new_row, r.settings, r.id_source, r.store_state, r.id_auth "
    "FROM region.t_regions r where r.id_page = $1 and r.position = $2 order by seq";

// One region by its id, with the columns of kPositionQuery, then its parent
// and its page.
inline constexpr std::string_view kRegionById =
    "SELECT r.id,r.static_id,r.id_parent,r.title,r.toggle,r.active,r.comp_type,r.col_span, r.class, "
    "r.component_classes,r.condition_type,r.condition_first,r.condition_first_input,r.condition_second, "
    "r.condition_second_input,r.show_header,r.start_new_row, r.settings, r.id_source, r.store_state, r.id_auth, "
    "r.id_page FROM region.t_regions r where r.id = $1";

// A region's id and kind by its static id and page id.
inline constexpr std::string_view kGetByStaticId =
    "select s.id, s.comp_type from region.t_regions s where s.static_id = $1 "
    "and s.id_page = $2";

}  // namespace muro::region
