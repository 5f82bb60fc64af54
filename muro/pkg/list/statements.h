// The repository statements of lists.
#pragma once

#include <string_view>

namespace muro::list {

// A list's type by its id.
inline constexpr std::string_view kGetListType = "SELECT l.list_type FROM list.t_lists l where l.id = $1";

// The entries of a static list (list id, page number, anchor).
inline constexpr std::string_view kReadStatic =
    "SELECT l.id, l.id_parent, l.name, l.target, l.icon, l.attribute_01, l.attribute_02, l.separated, "
    "l.current, l.condition_type, l.condition_first, l.condition_first_input, l.condition_second, "
    "l.condition_second_input, l.id_source, l.tooltip, l.id_auth FROM list.get_list($1,$2,$3) l";

// The query, its input names and its data source of a list of a query.
inline constexpr std::string_view kReadQuery =
    "select s.list_query, s.list_input, s.id_source from list.t_lists s where s.id = $1";

}  // namespace muro::list
