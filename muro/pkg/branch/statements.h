// The repository statements of branches and their target pages.
#pragma once

#include <string_view>

namespace muro::branch {

// The mode, name and modal width of a page by its number.
inline constexpr std::string_view kBranchToPage =
    "select s.page_mode, s.page_name, s.modal_width from page.t_pages s "
    "where s.page_num = $1";

// A page's branches of a branch point in their order (page id, branch point,
// request name or NULL).
inline constexpr std::string_view kReadBranches =
    "select id, b.branch_type, b.branch_action, b.action_input, b.condition_type, b.condition_first, "
    "b.condition_first_input, b.condition_second, b.condition_second_input, b.id_source, b.id_auth "
    "from page.t_page_branches b where b.id_page = $1 and b.branch_point = $2 "
    "and (b.request_name = $3 or b.request_name is null) order by b.branch_seq";

}  // namespace muro::branch
