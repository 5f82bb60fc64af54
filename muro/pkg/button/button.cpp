/*
 * Loads the buttons of one region and location, drops those the session may not see and completes
 * the rest for the browser. GetButtons first turns the query's rows into Button records, then asks
 * Visible about each one and substitutes the texts of those it keeps, and last builds the
 * drop-down menus. The first error at any stage ends the call, so callers never get a partial
 * list.
 */
#include "muro/pkg/button/button.h"

#include <cassert>
#include <memory>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/button/statements.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"

namespace muro::button {
namespace {

// Columns are read by position and must follow the select list of kGetButtons. The condition
// starts at column 7 and the next field is read from 12, so a column added or moved in the query
// shifts the indexes here.
common::Result<Button> ReadButton(const common::pg::Row& row) {
  Button b;
  b.button_id = row.Get(0).value_or("");
  b.request = row.Get(1);
  b.alias = row.Get(2);
  b.href = row.Get(3);
  b.position = row.Get(4);
  b.css_class = row.Get(5);
  b.item_id = row.Get(6);
  ASSIGN_OR_RETURN(b.condition, condition::ScanCondition(row, 7));
  ASSIGN_OR_RETURN(b.list_id, common::pg::ScanOptInt32(row, 12));
  b.action = row.Get(13);
  ASSIGN_OR_RETURN(b.new_row, common::pg::ScanOptBool(row, 14));
  ASSIGN_OR_RETURN(b.column, common::pg::ScanOptInt32(row, 15));
  ASSIGN_OR_RETURN(b.sequence, common::pg::ScanOptInt32(row, 16));
  ASSIGN_OR_RETURN(b.source_id, common::pg::ScanInt32(row, 17));
  b.link_atr.target = row.Get(18);
  b.link_atr.title = row.Get(19);
  b.link_atr.css_class = row.Get(20);
  ASSIGN_OR_RETURN(b.auth_id, common::pg::ScanOptInt64(row, 21));
  ASSIGN_OR_RETURN(b.skip_vals, common::pg::ScanOptBool(row, 22));
  ASSIGN_OR_RETURN(b.set_loading, common::pg::ScanOptBool(row, 23));
  return b;
}

// Whether the session may see the button: its scheme, then its display
// condition on its data source.
common::Result<bool> Visible(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                             const Button& b) {
  // The scheme is asked first, so a refused button does not open its data source.
  ASSIGN_OR_RETURN(authriz::Answer answer,
                   authriz::IsAuthorized(rq, b.auth_id, authriz::Component{b.button_id, "BUTTON"}, session, xdb));
  if (!answer.authorized) return false;
  assert(rq.txs != nullptr);
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, b.source_id, session));
  return b.condition.Check(rq, session.Values(), *tx);
}

// An absent text stays absent, which the browser gets as null rather than as an empty string.
void SubstituteIn(const RequestScope& rq, std::optional<std::string>& text, const char* mode,
                  const session::Session& session, common::pg::Executor& xdb) {
  if (text) text = subs::Substitute(rq, *text, mode, session, xdb);
}

}  // namespace

common::Result<std::vector<Button>> GetButtons(const RequestScope& rq, session::Session& session,
                                               std::string_view location, common::pg::Executor& xdb,
                                               const std::optional<std::string>& region_id) {
  std::vector<Button> kept;
  if (!region_id) return kept;
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kGetButtons, {*region_id, std::string(location)}));
  std::vector<Button> read;
  read.reserve(rows.RowCount());
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(Button b, ReadButton(row));
    read.push_back(std::move(b));
  }
  for (Button& b : read) {
    ASSIGN_OR_RETURN(bool visible, Visible(rq, session, xdb, b));
    if (!visible) continue;
    SubstituteIn(rq, b.alias, subs::kHtml, session, xdb);
    SubstituteIn(rq, b.href, subs::kHref, session, xdb);
    SubstituteIn(rq, b.css_class, subs::kHref, session, xdb);
    kept.push_back(std::move(b));
  }
  // Menus are built for kept buttons alone, so a faulty list behind a hidden button does not fail
  // the call. The action is compared exactly: "dropdown" in lower case gets no menu.
  for (Button& b : kept) {
    if (b.action != kActionDropdown || !b.list_id) continue;
    ASSIGN_OR_RETURN(b.list, list::GetList(rq, *b.list_id, "#" + b.button_id, session, xdb));
  }
  return kept;
}

}  // namespace muro::button
