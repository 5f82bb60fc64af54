// The repository statement of column statistics regions.
#pragma once

#include <string_view>

namespace muro::region::colstat {

// The region's query (region id).
inline constexpr std::string_view kColStatSource =
    "SELECT s.source_text, s.source_input, s.id_source FROM region.t_regions s WHERE s.id = $1";

}  // namespace muro::region::colstat
