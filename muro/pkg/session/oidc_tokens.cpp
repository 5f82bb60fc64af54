#include "muro/pkg/session/oidc_tokens.h"

#include <string>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "muro/pkg/session/statements.h"

namespace muro::session {

common::Result<std::optional<TokenStatus>> CheckTokenStatus(const RequestScope& rq, int64_t session_id,
                                                            common::pg::Executor& xdb) {
  auto rows = xdb.Query(rq.ctx, kCheckTokenStatus, {std::to_string(session_id)});
  if (!rows) return common::Err(rows.error());
  if (rows->RowCount() == 0) return std::optional<TokenStatus>();
  common::pg::Row row = rows->At(0);
  TokenStatus t;
  t.is_active = row.Get(0).value_or("f") == "t";
  t.access_token = row.Get(1).value_or("");
  t.refresh_token = row.Get(2).value_or("");
  t.provider = row.Get(3).value_or("");
  t.action = row.Get(5).value_or("");
  return std::optional<TokenStatus>(std::move(t));
}

common::Result<std::optional<OidcLogout>> ReadOidcLogout(const RequestScope& rq, int64_t session_id,
                                                         common::pg::Executor& tx) {
  auto rows = tx.Query(rq.ctx, kReadOidcLogout, {std::to_string(session_id)});
  if (!rows) return common::Err(rows.error());
  if (rows->RowCount() == 0) return std::optional<OidcLogout>();
  common::pg::Row row = rows->At(0);
  return std::optional<OidcLogout>(OidcLogout{.provider = row.Get(6).value_or(""),
                                              .refresh_token = row.Get(3).value_or("")});
}

}  // namespace muro::session
