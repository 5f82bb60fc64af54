// The repository statement of cards regions.
#pragma once

#include <string_view>

namespace muro::region::cards {

// The cards' list and display settings (region id).
inline constexpr std::string_view kCardsSettings =
    "select s.id_list, c.theme, c.columns, s.static_id from region.t_regions s, cmp.t_cards c "
    "where s.id = c.id and c.id = $1";

}  // namespace muro::region::cards
