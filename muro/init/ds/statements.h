// The repository statement of the data-source registry.
#pragma once

#include <string_view>

namespace muro::ds {

// The data source named in the configuration, with its init and cleanup
// procedures and their session-value names.
inline constexpr std::string_view kSelectSource =
    "select id, source_name, init_proc, init_input, init_output, cleanup_proc, cleanup_input, cleanup_output "
    "from app.t_data_sources where source_name = $1";

}  // namespace muro::ds
