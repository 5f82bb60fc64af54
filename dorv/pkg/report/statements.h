// The repository statements of the saved report lists.
#pragma once

#include <string_view>

namespace dorv::report {

inline constexpr std::string_view kSelectUserReports =
    "select s.id, s.is_default, to_char(s.created_on,'dd.mm.yyyy hh24:mi:ss'), s.created_by, s.report_name "
    "from cmp.t_saved_reports s where s.id_region = $1";
// Only the region's permanent reports: no working copy of a session.
inline constexpr std::string_view kSelectUserGrids =
    "select r.id, r.name, r.report_type = 'PRIMARY' is_default, to_char(r.last_updated_on,'dd.mm.yyyy hh24:mi:ss'), "
    "r.last_updated_by from dg.t_dg_reports r where r.id_region = $1 and r.id_base is null and r.id_session is null";
// $1 region, $2 report.
inline constexpr std::string_view kSetDefaultReport = "call cmp.p_set_default_report($1,$2)";
// $1 report, $2 region.
inline constexpr std::string_view kSetDefaultGrid = "call dg.p_set_default_report($1,$2)";

}  // namespace dorv::report
