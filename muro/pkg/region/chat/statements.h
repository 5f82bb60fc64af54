// The repository statement of chat regions.
#pragma once

#include <string_view>

namespace muro::region::chat {

// The chat's source and options (region id).
inline constexpr std::string_view kChatSettings =
    "select r.source_text, r.source_type, r.source_input, r.id_source, c.height, c.max_height, "
    "c.scroll_bottom from region.t_regions r, cmp.t_chat c where r.id = $1 and r.id = c.id";

}  // namespace muro::region::chat
