// The regions of a page: for one of the page's five positions ("top",
// "left", "body", "footer", "right") the finished tree of regions that the
// page model sends to the browser.
//
// GetRegions reads the position's regions, replaces the substitution
// strings of their titles and classes (mode "HTML"), builds the tree by
// parent id, drops every region (with its whole subtree) that the session's
// authorization scheme refuses or whose display condition fails, lays every
// level out on 12 columns (component/grid.h; short rows end in a filler
// region with `gutter` true) and renders it: per region its component
// (component::RegionComponentFactory), then its buttons at the location
// "REGION", then its children. Any error ends the call with no tree:
// repository, authorization, condition, layout, factory and renderer
// errors come back unchanged.
//
// A region whose parent is not among the position's regions is a root; a
// region whose parent links form a cycle has no root and is not shown.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions.
//
//   ASSIGN_OR_RETURN(std::vector<region::Region> body, region::GetRegions(rq, page_id, session, "body", tx));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/button/button.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/condition/condition.h"

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::region {

// One region (a row of region.t_regions), also the record sent to the
// browser. Absent texts, booleans and uuids are written as null; `buttons`
// and `childrens` are left out when empty, `data` when the region has no
// component, `gutter` when false, `settings` when the column is NULL. The
// fields after `store_state` are not written.
struct Region {
  std::optional<std::string> id;  // lower-case 8-4-4-4-12; absent on fillers
  std::optional<std::string> static_id;
  std::optional<std::string> title;
  std::optional<bool> toggle;
  std::optional<bool> active;
  std::optional<std::string> component;  // the type code
  int32_t col_span = 0;                  // 0 in the repository: automatic; resolved by the layout
  std::vector<button::Button> buttons;   // at the location "REGION"
  std::shared_ptr<component::Renderer> data;
  std::vector<Region> childrens;
  std::optional<std::string> css_class;
  std::optional<std::string> comp_classes;
  bool show_header = false;
  bool gutter = false;               // true only on the fillers of the layout
  common::json::RawJson settings;    // verbatim; empty: NULL
  std::optional<bool> store_state;

  std::optional<std::string> parent_id;
  bool new_row = false;
  int32_t source_id = 0;            // data source of the display condition
  std::optional<int64_t> auth_id;   // authorization scheme (component kind "REGION")
  condition::Condition condition;   // display condition

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("uid", &Region::id),
      common::json::Field("id", &Region::static_id),
      common::json::Field("title", &Region::title),
      common::json::Field("toggle", &Region::toggle),
      common::json::Field("active", &Region::active),
      common::json::Field("component", &Region::component),
      common::json::Field("col", &Region::col_span),
      common::json::Field("buttons", &Region::buttons, common::json::kOmitEmpty),
      common::json::Field("data", &Region::data, common::json::kOmitEmpty),
      common::json::Field("childrens", &Region::childrens, common::json::kOmitEmpty),
      common::json::Field("class", &Region::css_class),
      common::json::Field("componentClass", &Region::comp_classes),
      common::json::Field("showHeader", &Region::show_header),
      common::json::Field("gutter", &Region::gutter, common::json::kOmitEmpty),
      common::json::Field("settings", &Region::settings, common::json::kOmitEmpty),
      common::json::Field("storeState", &Region::store_state),
  };
};

// The laid-out, rendered root regions of `position` on page `page_id` (the
// text of the page's uuid); an empty list when the position has none or
// all are left out. A NULL col_span, show_header, start_new_row or
// id_source fails the read.
common::Result<std::vector<Region>> GetRegions(const RequestScope& rq, std::string_view page_id,
                                               session::Session& session, std::string_view position,
                                               common::pg::Executor& xdb);

// A region found by its static id.
struct RegionRef {
  std::string comp_type;
  std::string region_id;
};

// The region of page `page_id` whose static id is `static_id` (the first
// row): common::pg::NoRows() when there is none; a NULL comp_type fails the
// read.
common::Result<RegionRef> GetByStaticID(const RequestScope& rq, std::string_view static_id,
                                        std::string_view page_id, common::pg::Executor& xdb);

// Whether the session may see region `region_id` (lower-case uuid text) as
// the page model shows it: the region and every region above it pass their
// authorization scheme (kind "REGION") and their display condition, as in
// GetRegions. Answers the region's page id. A refused scheme is an error
// whose text is the scheme's message (empty when it has none); a failed
// condition gives "Region STATIC_ID is not shown"; no such region gives
// common::pg::NoRows().
common::Result<std::string> CheckShown(const RequestScope& rq, std::string_view region_id,
                                       session::Session& session, common::pg::Executor& xdb);

}  // namespace muro::region
