// The repository statement of the data-source registry.
#pragma once

#include <string_view>

namespace dorv::ds {

// The id of the data source named in the configuration.
inline constexpr std::string_view kSelectSourceId = "select id from app.t_data_sources where source_name = $1";

}  // namespace dorv::ds
