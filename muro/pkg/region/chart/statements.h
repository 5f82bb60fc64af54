// The repository statements of chart regions.
#pragma once

#include <string_view>

namespace muro::region::chart {

// The chart's source and settings (region id).
inline constexpr std::string_view kChartSettings =
    "select s.source_text, s.source_type, s.source_input, c.chart_type, c.category_column, "
    "c.dynamic_load, c.width, c.height, s.id_source from region.t_regions s, cmp.t_charts c "
    "WHERE s.id = $1 and c.id = s.id";

// A pie's value column: the first series' (region id).
inline constexpr std::string_view kPieValueColumn =
    "SELECT s.value_column FROM cmp.t_chart_series s WHERE s.id_region = $1 order by seq";

// The series of a chart (region id).
inline constexpr std::string_view kChartSeries =
    "select id_series, s.name, s.value_column, s.condition_type, s.condition_first, "
    "s.condition_first_input, s.condition_second, s.condition_second_input, id_auth from "
    "cmp.t_chart_series s WHERE s.id_region = $1 order by seq";

}  // namespace muro::region::chart
