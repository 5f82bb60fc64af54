// The region kind "CALENDAR": the calendar's display settings and the page
// items its query depends on; the events come per date window from GetData,
// which the AJAX action CALENDAR calls after storing the window's bounds
// (session values G01, start, and G02, end: fourteen digits
// yyyymmddhh24miss) among the request's items.
//
// An event is returned when it starts no later than the window's end and,
// with an end column, ends no earlier than the window's start or has no end.
// On PostgreSQL the bounds are read with to_timestamp (keeping the time of
// day), on Oracle with to_date.
//
// The title and style class are data, escaped for HTML. The view link is
// the developer's template whose column references ("#NAME#") take the
// record's values percent-encoded (so that no value forms a substitution
// string), then substituted and signed as a link; a link that is not
// http(s), relative or under /content/ is dropped.
//
// Thread-safety: one Calendar per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kCalendar, &calendar::NewCalendar));
//   RETURN_IF_ERROR(calendar::GetData(rq, session, tx, region_id, [&](const calendar::CalendarData& e) { ... }));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::calendar {

struct CalendarData {
  std::string title;
  std::string start;
  std::string end;
  std::string class_name;
  std::string url;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("title", &CalendarData::title),
      common::json::Field("start", &CalendarData::start),
      common::json::Field("end", &CalendarData::end),
      common::json::Field("className", &CalendarData::class_name),
      common::json::Field("url", &CalendarData::url),
  };
};

class Calendar : public component::Renderer {
 public:
  std::optional<int32_t> height;  // left out when not set
  std::string views;              // the view names joined with ","
  bool show_time = false;
  bool drag_drop = false;
  bool tooltip = false;
  bool weekend = false;
  std::vector<std::string> items;  // null when none
  std::string page_id;             // not written

  // Errors of the repository and of reading the page's items unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("height", &Calendar::height, common::json::kOmitEmpty),
      common::json::Field("views", &Calendar::views),
      common::json::Field("showTime", &Calendar::show_time),
      common::json::Field("dragDrop", &Calendar::drag_drop),
      common::json::Field("tooltip", &Calendar::tooltip),
      common::json::Field("weekend", &Calendar::weekend),
      common::json::Field("items", &Calendar::items, common::json::kNullIfEmpty),
  };
};

std::unique_ptr<component::Renderer> NewCalendar();

// The events of calendar region `region_id` (lower-case uuid text) in the
// window of the session values G01 and G02, handed to `each` one at a time
// as the statement's rows are read, in their order, so that a window of
// many events is never held whole. Errors of the repository, the executor,
// the data source and of `each` (which stops the statement) come back
// unchanged.
common::Status GetData(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                       const std::string& region_id, const std::function<common::Status(const CalendarData&)>& each);

}  // namespace muro::region::calendar
