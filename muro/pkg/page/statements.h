// The repository statements of pages.
#pragma once

#include <string_view>

namespace muro::page {

// A page's properties by its number.
inline constexpr std::string_view kGetPropsByNum =
    "select s.id::varchar, page_name, page_num, is_public, page_protection, page_mode "
    "from page.t_pages s where s.page_num = $1";

// A page's id by its number.
inline constexpr std::string_view kGetPageId = "select s.id from page.t_pages s where s.page_num = $1";

// A page's own authorization scheme by its id.
inline constexpr std::string_view kGetPageAuthorization = "select p.id_auth from page.t_pages p where p.id = $1";

// Clears the session's stored region state of a page (page id, session id).
inline constexpr std::string_view kClearRegions =
    "call page.p_clear_regions(p_id_page => $1, p_id_session => $2)";

// The names of a page's hidden items by its id.
inline constexpr std::string_view kGetHidden =
    "select s.name from item.t_page_items s where s.id_page = $1 and s.type = 'HIDDEN'";

// A page's script by its number.
inline constexpr std::string_view kGetPageScript =
    "select s.javascript_code from page.t_pages s where s.page_num = $1";

// A page's style by its number.
inline constexpr std::string_view kGetPageCss = "select s.inline_css from page.t_pages s where s.page_num = $1";

}  // namespace muro::page
