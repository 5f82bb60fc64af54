// The repository statement of the page model: the page's header.
#pragma once

#include <string_view>

namespace muro::page::comp {

// The page's header by its id: names, mode, the file lists and whether it
// has an inline script and style.
inline constexpr std::string_view kPageSql =
    "SELECT page_name, page_num, page_mode,id, javascript_file_urls, javascript_code is not null, css_file_urls, "
    "inline_css is not null FROM page.t_pages s WHERE s.id = $1";

}  // namespace muro::page::comp
