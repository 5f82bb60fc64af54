// Reads of page metadata: through the request's view of the server's
// metadata cache when it has one (RequestScope::meta), else straight from
// the database. Only statements that read nothing but tables carrying the
// metadata version's trigger go this way (common/pg/read_cache.h); session
// values, condition results and data-source rows never do.
//
// Thread-safety: the request's thread.
//
//   ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kRegionsOfPage, {page_id}));
#pragma once

#include <vector>

#include "common/pg/read_cache.h"
#include "muro/pkg/request/request.h"

namespace muro {

inline common::Result<common::pg::QueryResult> MetaQuery(const RequestScope& rq, common::pg::Executor& xdb,
                                                         common::pg::StaticText sql,
                                                         const std::vector<common::pg::Param>& params = {}) {
  if (rq.meta == nullptr) return xdb.Query(rq.ctx, sql.text(), params);
  return rq.meta->Query(rq.ctx, xdb, sql, params);
}

inline common::Result<common::pg::Row> MetaQueryRow(const RequestScope& rq, common::pg::Executor& xdb,
                                                    common::pg::StaticText sql,
                                                    const std::vector<common::pg::Param>& params = {}) {
  if (rq.meta == nullptr) return xdb.QueryRow(rq.ctx, sql.text(), params);
  return rq.meta->QueryRow(rq.ctx, xdb, sql, params);
}

}  // namespace muro
