// The page model: the one JSON document the browser client draws a page
// from. RenderPage assembles it for one page and one session: the page's
// name and layout, the application's name and the repository's release,
// script and style-sheet addresses, the navigation bar and menu of
// "SIDEBAR" pages, the rendered region trees of the five positions, the
// dynamic actions, the names of the hidden items and the items' current
// values with the checksums of the protected ones.
//
// The assembly changes the session only in memory (item defaults, values
// and region state the renderers set); the caller saves it. Any failing step
// ends the assembly with that step's error unchanged; no partial model.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions; the model belongs to the caller.
//
//   ASSIGN_OR_RETURN(page::comp::Page model, page::comp::RenderPage(rq, props.page_id, session, tx));
//   model.home_page = common::json::Encodable(home_branch);
//   ASSIGN_OR_RETURN(std::string body, common::json::Encode(model));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/da/da.h"
#include "muro/pkg/region/navigation/navigation.h"
#include "muro/pkg/region/region.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::page::comp {

struct Page {
  std::optional<std::string> name;    // substituted in mode "RAW"
  std::optional<std::string> layout;  // the page mode
  std::string app_name;               // the setting "APP_NAME"; empty when absent
  std::map<std::string, std::string> items;  // item name to its non-empty session value
  std::map<std::string, std::string> cs;     // protected items of `items`: hex checksum of the value
  region::navigation::List nav_menu;  // its items stay empty (null) unless the page is "SIDEBAR"
  region::navigation::List nav_bar;
  std::vector<region::Region> left;
  std::vector<region::Region> top;
  std::vector<region::Region> body;
  std::vector<region::Region> footer;
  std::vector<region::Region> right;
  std::vector<std::string> scripts;  // in load order
  std::vector<std::string> css;      // in load order
  std::vector<da::DynamicEvent> actions;
  std::vector<std::string> hidden;   // names of the "HIDDEN" items
  common::json::Encodable home_page;  // set by the show-page request; null when not
  std::string version;

  // Not written.
  std::string page_id;
  int32_t page_num = 0;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &Page::name),
      common::json::Field("layout", &Page::layout),
      common::json::Field("appName", &Page::app_name),
      common::json::Field("items", &Page::items),
      common::json::Field("cs", &Page::cs),
      common::json::Field("navMenu", &Page::nav_menu),
      common::json::Field("navBar", &Page::nav_bar),
      common::json::Field("left", &Page::left, common::json::kOmitEmpty),
      common::json::Field("top", &Page::top, common::json::kOmitEmpty),
      common::json::Field("body", &Page::body, common::json::kOmitEmpty),
      common::json::Field("footer", &Page::footer, common::json::kOmitEmpty),
      common::json::Field("right", &Page::right, common::json::kOmitEmpty),
      common::json::Field("scripts", &Page::scripts, common::json::kOmitEmpty),
      common::json::Field("css", &Page::css, common::json::kOmitEmpty),
      common::json::Field("dynamicActions", &Page::actions, common::json::kOmitEmpty),
      common::json::Field("hidden", &Page::hidden, common::json::kNullIfEmpty),
      common::json::Field("homePage", &Page::home_page),
      common::json::Field("version", &Page::version),
  };
};

// The page model of page `page_id` (the text of the page's uuid) for
// `session`. Progress lines go to the request's debug log when its level
// asks for them. `HomePage` is left for the caller.
common::Result<Page> RenderPage(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                common::pg::Executor& xdb);

}  // namespace muro::page::comp
