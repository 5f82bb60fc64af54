// Navigation lists: the trees of links behind the application's navigation
// bar and menu, drop-down buttons, card, wizard and page-navigation regions.
//
// A list is "STATIC", its entries kept in the repository and produced, with
// their current marks, by list.get_list; or "SQL_QUERY", its entries the rows
// of the developer's query on one of the application's data sources. GetList
// builds the tree that the current user may see on the current page: entries
// the user's authorization scheme refuses or whose display condition fails
// are left out with all their descendants, texts get their substitution
// strings replaced, and every entry is attached under the first entry placed
// before it with its parent id. An entry must therefore come after its
// parent; one that does not is dropped with its subtree.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions.
//
//   ASSIGN_OR_RETURN(std::vector<list::ListItem> items,
//                    list::GetList(rq, list_id, "#APP_NAV_BAR", session, tx));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::list {

// One entry of a built list, as the browser gets it. Absent texts are empty
// texts here, never null.
struct ListItem {
  int64_t id = 0;  // 0 when the entry has none; children attach by it
  std::string name;
  std::string tooltip;
  std::string icon;
  std::string target;  // the link
  std::string attr1;   // shown as the description
  bool separated = false;
  std::string attr2;  // shown as the badge
  bool current = false;
  std::vector<ListItem> childs;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &ListItem::name),
      common::json::Field("tooltip", &ListItem::tooltip),
      common::json::Field("icon", &ListItem::icon),
      common::json::Field("href", &ListItem::target),
      common::json::Field("description", &ListItem::attr1, common::json::kOmitEmpty),
      common::json::Field("separated", &ListItem::separated),
      common::json::Field("badge", &ListItem::attr2, common::json::kOmitEmpty),
      common::json::Field("current", &ListItem::current),
      common::json::Field("children", &ListItem::childs, common::json::kOmitEmpty),
  };
};

// The visible tree of list `list_id` for the session's user and page (the
// session value PAGE). `anchor` names where the list is shown ("#APP_NAV_BAR",
// "#APP_NAV_MENU", "#" and a button id or a region's static id, a wizard's
// static id); only the repository's list.get_list sees it.
//
// Texts are substituted: the name in mode "RAW", the link in mode "HREF"
// (links to protected pages get signed), tooltip, icon, description and badge
// in mode "HTML_ATTR". An entry is current when the list marks it with the
// boolean true or the text "YES".
//
// Errors: the repository client's "no rows" for a list id without a list;
// "List type not defined" for a type other than the two above; "Source for
// dynamic list is required" for a query list without its query; errors of
// the repository, the data source, the authorization schemes and the
// conditions unchanged.
common::Result<std::vector<ListItem>> GetList(const RequestScope& rq, int list_id, std::string_view anchor,
                                              session::Session& session, common::pg::Executor& xdb);

}  // namespace muro::list
