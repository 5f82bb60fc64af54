// The repository statement of stored-file downloads.
#pragma once

#include <string_view>

namespace muro::download {

// The download definition of a page and request name (page id, request).
inline constexpr std::string_view kDownloadDefinition =
    "select source, source_input, file_name_column, file_content_column, mime_type_column, "
    "content_disposition, id_source from page.t_page_downloads where id_page = $1 and "
    "request_name = $2";

}  // namespace muro::download
