// The repository statement of wizard regions.
#pragma once

#include <string_view>

namespace muro::region::wizard {

// The wizard's settings and list (region id).
inline constexpr std::string_view kWizardSettings =
    "select s.clickable, s.label_display, s.orientation, r.id_list, r.static_id from "
    "cmp.t_wizard s, region.t_regions r where s.id = $1 and s.id = r.id";

}  // namespace muro::region::wizard
