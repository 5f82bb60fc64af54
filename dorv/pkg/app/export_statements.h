// The statements of the export operations (export.h).
#pragma once

#include <string_view>

namespace dorv::app {

inline constexpr std::string_view kExportApplication = "select export.application()";
inline constexpr std::string_view kExportComponents = "select export.components($1)";
// Each component's script on its own, in the order of the list.
inline constexpr std::string_view kExportComponentScripts =
    "select s.script from export.component_scripts($1) s order by s.n";
// The select list and source of every component list; GetExportList adds
// its conditions, order and page behind it.
inline constexpr std::string_view kSelectExportComponents =
    "SELECT id, type, name, author, folder, to_char(\"date\",'dd.mm.yyyy hh24:mi:ss') date, subtype "
    "FROM app.v_export_components c";
inline constexpr std::string_view kSelectComponentKeys = "SELECT id, type FROM app.v_export_components c";
inline constexpr std::string_view kSelectComponentsUpdatedAfter =
    "SELECT id, type, name, author, folder, to_char(date,'dd.mm.yyyy hh24:mi:ss') date, subtype "
    "from app.v_export_components c\nWHERE date > $1";
inline constexpr std::string_view kSelectComponentByIdAndType =
    "SELECT id, type, name, author, folder, to_char(\"date\",'dd.mm.yyyy hh24:mi:ss') date, subtype "
    "FROM app.v_export_components c\nWHERE id = $1 AND type=$2";

// The import's only statement: the script as one argument, run by the
// repository as a role that cannot reach users, sessions or tokens, and
// answered without the script quoted back (export.run_script_terse).
inline constexpr std::string_view kRunScript = "select export.run_script_terse($1)";

}  // namespace dorv::app
