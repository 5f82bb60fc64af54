/*
 * Fills one text from a region's source record by the route its source type selects. A literal
 * goes straight to subs::Substitute, while a code block or a query first runs in a transaction on
 * the region's own data source. What either one yields then passes through the same substitution,
 * so every non-empty text has been through it.
 */
#include "muro/pkg/region/htmltext/htmltext.h"

#include <memory>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/region/htmltext/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::htmltext {

common::Status HtmlText::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                                common::pg::Executor& xdb) {
  // Cleared first because several paths below return Ok without setting the text.
  text.clear();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kHtmlTextSource, {region_id}));
  // A NULL type becomes "", which matches no branch and ends in the empty text.
  const std::string type = row.Get(0).value_or("");
  const std::string source = row.Get(1).value_or("");
  ASSIGN_OR_RETURN(std::vector<std::string> input, common::pg::ScanTexts(row, 2));
  if (type == "TEXT") {
    text = subs::Substitute(rq, source, subs::kHtml, session, xdb);
    return common::Ok();
  }
  if (type != "FUNC_BODY_RETURNING_STRING" && type != "SQL") return common::Ok();

  // Read only here, so literals and unknown types never depend on the data source id.
  ASSIGN_OR_RETURN(int32_t source_id, common::pg::ScanInt32(row, 3));
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, source_id, session));
  if (type == "FUNC_BODY_RETURNING_STRING") {
    exec::Options options{.code = source, .input = input, .output = {}};
    ASSIGN_OR_RETURN(std::string result, exec::GetExecutor(*tx, options)->ExecuteString(rq, session.Values()));
    text = subs::Substitute(rq, result, subs::kHtml, session, xdb);
    return common::Ok();
  }
  std::vector<common::datasource::Bind> args = component::SourceArgs(tx->Type(), source, input, session.Values());
  ASSIGN_OR_RETURN(common::datasource::Rows rows, tx->QueryFirstRow(rq.ctx, source, args));
  // A first row without any column shows nothing.
  if (rows.rows.empty() || rows.columns.empty()) return common::Ok();
  // Index 0 is valid only because the check above ruled out empty rows and columns.
  text = subs::Substitute(rq, utils::ToString(utils::RowValues(rows, 0)[0]), subs::kHtml, session, xdb);
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewHtmlText() { return std::make_unique<HtmlText>(); }

}  // namespace muro::region::htmltext
