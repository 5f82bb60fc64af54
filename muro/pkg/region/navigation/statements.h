// The repository statement of page navigation regions: the region's list.
#pragma once

#include <string_view>

namespace muro::region::navigation {

// The list and static id of a region by its id.
inline constexpr std::string_view kGetNavList = "SELECT s.id_list, s.static_id FROM region.t_regions s where s.id = $1";

}  // namespace muro::region::navigation
