// The repository statement of breadcrumb regions: the trail of a page.
#pragma once

#include <string_view>

namespace muro::region::breadcrumb {

// The trail of the region's list for a page (page number, region id).
inline constexpr std::string_view kReadCrumbs =
    "select b.name, b.target, b.flg_current, b.condition_type, b.condition_first, "
    "b.condition_first_input,b.condition_second, b.condition_second_input, r.id_source "
    "from region.t_regions r, "
    "lateral list.get_breadcrumb(r.id_list,$1,'#'||r.static_id) b where r.id = $2";

}  // namespace muro::region::breadcrumb
