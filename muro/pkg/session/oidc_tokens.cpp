/*
 * Reads a session's OpenID Connect tokens from the repository. Each reader sends one statement
 * keyed by the session id, takes the first row and passes the token columns through OpenToken,
 * whose error ends the read. No row is a success holding an empty optional, so callers must tell
 * it apart from a failed query.
 */
#include "muro/pkg/session/oidc_tokens.h"

#include <string>
#include <utility>

#include "common/oidc/token_cipher.h"
#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/statements.h"

namespace muro::session {
namespace {

// The clear token of a stored value (token_cipher.h); "" stays "".
common::Result<std::string> OpenToken(const RequestScope& rq, const std::optional<std::string>& stored) {
  // Tested before the cipher, so a row without a token still reads when no key is set.
  if (!stored || stored->empty()) return std::string();
  if (rq.runtime == nullptr || rq.runtime->token_cipher == nullptr) {
    return common::Errf("no token key: set {}", common::oidc::kTokenKeyVar);
  }
  return rq.runtime->token_cipher->Open(*stored);
}

}  // namespace

common::Result<std::optional<TokenStatus>> CheckTokenStatus(const RequestScope& rq, int64_t session_id,
                                                            common::pg::Executor& xdb) {
  auto rows = xdb.Query(rq.ctx, kCheckTokenStatus, {std::to_string(session_id)});
  if (!rows) return common::Err(rows.error());
  if (rows->RowCount() == 0) return std::optional<TokenStatus>();
  common::pg::Row row = rows->At(0);
  TokenStatus t;
  // Columns go by position, so the statement's select list must keep its order; a NULL flag counts
  // as inactive.
  t.is_active = row.Get(0).value_or("f") == "t";
  ASSIGN_OR_RETURN(t.access_token, OpenToken(rq, row.Get(1)));
  ASSIGN_OR_RETURN(t.refresh_token, OpenToken(rq, row.Get(2)));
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
  // Only this token is opened, so the logout read needs no other stored value to decrypt.
  ASSIGN_OR_RETURN(std::string refresh, OpenToken(rq, row.Get(3)));
  return std::optional<OidcLogout>(OidcLogout{.provider = row.Get(6).value_or(""), .refresh_token = refresh});
}

}  // namespace muro::session
