// The repository statements of calendar regions.
#pragma once

#include <string_view>

namespace muro::region::calendar {

// The calendar's display settings (region id).
inline constexpr std::string_view kCalendarSettings =
    "select c.height, c.views, c.show_time, c.drag_drop, c.show_tooltip, c.show_weekend, "
    "s.source_input, s.id_page from cmp.t_calendars c, region.t_regions s where c.id = $1 and "
    "s.id = c.id";

// The calendar's source (region id).
inline constexpr std::string_view kCalendarSource =
    "select s.source_text, s.source_type, s.source_input, s.id_source from region.t_regions s where s.id = $1";

// The calendar's columns (region id).
inline constexpr std::string_view kCalendarColumns =
    "select display_column, start_column, end_column, view_link, css_column from "
    "cmp.v_calendar_cols c where c.id = $1";

}  // namespace muro::region::calendar
