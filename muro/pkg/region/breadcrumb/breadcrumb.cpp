#include "muro/pkg/region/breadcrumb/breadcrumb.h"

#include <memory>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/region/breadcrumb/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"

namespace muro::region::breadcrumb {

common::Status Breadcrumb::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                                  common::pg::Executor& xdb) {
  crumbs.clear();
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kReadCrumbs, {session.Get(session::kPage), region_id}));
  for (const common::pg::Row& row : rows) {
    Crumb c;
    c.text = row.Get(0);
    c.link = row.Get(1);
    ASSIGN_OR_RETURN(c.current, common::pg::ScanBool(row, 2));
    ASSIGN_OR_RETURN(c.condition, condition::ScanCondition(row, 3));
    ASSIGN_OR_RETURN(c.source_id, common::pg::ScanInt32(row, 8));
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, c.source_id, session));
    ASSIGN_OR_RETURN(bool passed, c.condition.Check(rq, session.Values(), *tx));
    if (passed) crumbs.push_back(std::move(c));
  }
  for (Crumb& c : crumbs) {
    if (c.text) c.text = subs::Substitute(rq, *c.text, subs::kRaw, session, xdb);
    if (c.link) c.link = subs::Substitute(rq, *c.link, subs::kHref, session, xdb);
  }
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewBreadcrumb() { return std::make_unique<Breadcrumb>(); }

}  // namespace muro::region::breadcrumb
