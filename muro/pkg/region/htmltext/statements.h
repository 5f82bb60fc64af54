// The repository statement of HTML text regions.
#pragma once

#include <string_view>

namespace muro::region::htmltext {

// The region's source (region id).
inline constexpr std::string_view kHtmlTextSource =
    "SELECT s.source_type, s.source_text, s.source_input, s.id_source FROM region.t_regions s WHERE s.id = $1";

}  // namespace muro::region::htmltext
