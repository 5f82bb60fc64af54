// The repository statement of tree regions.
#pragma once

#include <string_view>

namespace muro::region::tree {

// The tree's source and columns (region id).
inline constexpr std::string_view kTreeSettings =
    "select t.source_text, t.source_type, t.source_input, t.pkey_col, t.fkey_col, t.label_col, "
    "t.link, t.link_column, t.id_source, t.height, t.node_item from cmp.v_tree t where t.id = $1";

}  // namespace muro::region::tree
