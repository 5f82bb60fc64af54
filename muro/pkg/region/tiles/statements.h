// The repository statement of tiles regions.
#pragma once

#include <string_view>

namespace muro::region::tiles {

// The tiles' display settings, columns and source (region id).
inline constexpr std::string_view kTilesSettings =
    "select t.theme, t.columns, t.view, t.align, t.icon_contrast, t.title_column, "
    "t.text_column, t.desc_column, t.icon_column, t.color_column, r.source_text, r.source_type, "
    "r.source_input, r.id_source from cmp.t_tiles t, region.t_regions r where t.id = $1 and "
    "t.id = r.id";

}  // namespace muro::region::tiles
