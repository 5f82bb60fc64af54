/*
 * Builds the page model in one pass over the repository. The header row comes first, since the
 * page number names the routes of the page's own script and style, and the mode decides whether
 * navigation is read. Later steps share the session: hidden items get their defaults, then regions
 * and dynamic actions are rendered, and item values are collected last, so they include what
 * earlier steps stored. The first failing step returns its error and the half-filled model is
 * dropped.
 */
#include "muro/pkg/page/comp/comp.h"

#include <fmt/core.h>

#include <charconv>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/list/list.h"
#include "muro/pkg/page/comp/statements.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/request/meta.h"

namespace muro::page::comp {
namespace {

// The elements of a text array column; NULL (the column or an element) adds
// nothing for the column and an empty text for an element.
common::Status AppendArray(const std::optional<std::string>& literal, std::vector<std::string>& out) {
  if (!literal) return common::Ok();
  ASSIGN_OR_RETURN(common::pg::NullableTexts elements, common::pg::ParseArray(*literal));
  for (std::optional<std::string>& e : elements) out.push_back(std::move(e).value_or(""));
  return common::Ok();
}

// The lines of a setting, cut at every line feed (a trailing one gives an
// empty last line).
void AppendLines(std::string_view text, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    // After a trailing line feed start equals the text's length, so find gives npos and substr an
    // empty rest: "/css/a.css\n" yields "/css/a.css" and "". An empty text yields one empty line.
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return;
    }
    out.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// Addresses in load order: the setting's lines, the page's own addresses,
// then the route of the page's own text when it has one.
common::Status Addresses(const RequestScope& rq, const char* setting, const std::optional<std::string>& own,
                         bool has_own_text, std::string route, common::pg::Executor& xdb,
                         std::vector<std::string>& out) {
  ASSIGN_OR_RETURN(std::optional<std::string> files, app::GetAppSetting(rq, setting, xdb));
  if (files) AppendLines(*files, out);
  RETURN_IF_ERROR(AppendArray(own, out));
  if (has_own_text) out.push_back(std::move(route));
  return common::Ok();
}

// A decimal list id; anything else counts as 0 (there is no list 0, so the
// lookup then fails).
int ListId(std::string_view text) {
  // from_chars takes a minus sign but no plus, so one leading plus is dropped: "+7" gives 7, while
  // "++7" gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Text left over after the digits is refused too, so "12a" gives 0 and not 12, as does a number
  // too large for int.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return id;
}

common::Status Navigation(const RequestScope& rq, const char* setting, const char* anchor, std::string_view what,
                          session::Session& session, common::pg::Executor& xdb,
                          region::navigation::List& out) {
  diag::Progress(rq, "> Rendering {}", what);
  ASSIGN_OR_RETURN(std::optional<std::string> id, app::GetAppSetting(rq, setting, xdb));
  // Without the setting, out.items stays as it was and the closing progress line is still written;
  // a failed lookup returns before that line.
  if (id) {
    ASSIGN_OR_RETURN(out.items, list::GetList(rq, ListId(*id), anchor, session, xdb));
  }
  diag::Progress(rq, "< Rendering {}", what);
  return common::Ok();
}

}  // namespace

common::Result<Page> RenderPage(const RequestScope& rq, std::string_view page_id, session::Session& session,
                                common::pg::Executor& xdb) {
  Page p;
  // Columns are read by their position in kPageSql: 0 name, 1 number, 2 mode, 3 id, 4 and 5 script
  // addresses and text flag, 6 and 7 the same for styles. Reordering the select list means
  // changing the indexes below.
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kPageSql, {std::string(page_id)}));
  p.name = row.Get(0);
  // A null number leaves page_num at 0; text that is only partly a number, such as "10x", is an
  // error.
  if (std::optional<std::string> num = row.Get(1)) {
    auto [end, ec] = std::from_chars(num->data(), num->data() + num->size(), p.page_num);
    if (ec != std::errc() || end != num->data() + num->size()) {
      return common::Errf("invalid page number \"{}\"", *num);
    }
  }
  p.layout = row.Get(2);
  p.page_id = row.Get(3).value_or("");
  bool has_script = row.Get(5) == "t";
  bool has_css = row.Get(7) == "t";

  if (p.name) p.name = subs::Substitute(rq, *p.name, subs::kRaw, session, xdb);

  RETURN_IF_ERROR(Addresses(rq, app::kCssFiles, row.Get(6), has_css,
                            fmt::format("/muro/content-styles/{}.css", p.page_num), xdb, p.css));
  RETURN_IF_ERROR(Addresses(rq, app::kJsFiles, row.Get(4), has_script,
                            fmt::format("/muro/content-scripts/{}.js", p.page_num), xdb, p.scripts));

  ASSIGN_OR_RETURN(std::optional<std::string> app_name, app::GetAppSetting(rq, app::kAppName, xdb));
  if (app_name) p.app_name = subs::Substitute(rq, *app_name, subs::kRaw, session, xdb);

  ASSIGN_OR_RETURN(p.version, app::GetVersion(rq, xdb));

  // A null layout compares unequal, so such a page gets no navigation and the two settings are not
  // read.
  if (p.layout == kModeSidebar) {
    RETURN_IF_ERROR(
        Navigation(rq, app::kNavigationBar, "#APP_NAV_BAR", "navigation bar", session, xdb, p.nav_bar));
    RETURN_IF_ERROR(
        Navigation(rq, app::kNavigationMenu, "#APP_NAV_MENU", "navigation menu", session, xdb, p.nav_menu));
  }

  diag::Progress(rq, "> Page params rendering");
  ASSIGN_OR_RETURN(std::vector<item::Item> params, item::GetPageHiddenItems(rq, page_id, session, xdb));
  // Must run before the values are taken from the session below, or a hidden item that has just a
  // default would be absent from items and cs.
  for (item::Item& it : params) RETURN_IF_ERROR(it.SetDefaultValue(rq, session));
  diag::Progress(rq, "< Page params rendering");

  struct Position {
    const char* name;
    const char* title;
    std::vector<region::Region>* field;
  };
  // The array order is the order of rendering and of the progress lines, which ProgressLines in
  // the tests compares.
  const Position positions[] = {
      {"top", "Top", &p.top},          {"left", "Left", &p.left},    {"body", "Body", &p.body},
      {"footer", "Footer", &p.footer}, {"right", "Right", &p.right},
  };
  for (const Position& pos : positions) {
    diag::Progress(rq, "> {} position rendering", pos.title);
    ASSIGN_OR_RETURN(*pos.field, region::GetRegions(rq, page_id, session, pos.name, xdb));
    diag::Progress(rq, "< {} position rendering", pos.title);
  }

  diag::Progress(rq, "> Dynamic actions");
  ASSIGN_OR_RETURN(p.actions, da::GetDynamicActions(rq, page_id, session, xdb));
  diag::Progress(rq, "< Dynamic actions");

  diag::Progress(rq, "> Hidden items");
  ASSIGN_OR_RETURN(p.hidden, GetHidden(rq, page_id, session, xdb));
  diag::Progress(rq, "< Hidden items");

  ASSIGN_OR_RETURN(auto all_items, item::GetPageItemsSet(rq, page_id, xdb));
  for (const auto& [name, it] : all_items) {
    std::string value = session.Get(name);
    if (value.empty()) continue;
    // The checksum is computed before value is moved into items. A null is_protected counts as not
    // protected.
    if (it.is_protected.value_or(false)) p.cs[name] = cs::ComputeItemHex(name, value, session.salt);
    p.items[name] = std::move(value);
  }
  return p;
}

}  // namespace muro::page::comp
