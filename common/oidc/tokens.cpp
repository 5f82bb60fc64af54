/*
 * Moves OpenID Connect sessions between the application's types and their rows in
 * app.t_oidc_sessions, and runs the two upkeep tasks on those rows. The readers and writers work
 * on an executor the caller passes and leave the commit to it; tokens pass through OpenToken on
 * the way in and SealToken on the way out. CheckTokenStatus reports which upkeep is due.
 * UpdateToken and IntrospectToken then each open a transaction with BeginLocked, ask the provider,
 * write through the same setters and finish with Commit; an earlier return commits nothing.
 */
#include "common/oidc/tokens.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "common/oidc/statements.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/pg/tx.h"

namespace common::oidc {
namespace {

constexpr auto kTaskLimit = std::chrono::seconds(30);

// Writes UTC in whole seconds, such as "2026-01-02T03:04:05Z"; the Z keeps the database session's
// time zone out of the reading. No time becomes NULL.
pg::Param Timestamp(std::optional<TimePoint> t) {
  if (!t) return std::nullopt;
  const std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf);
}

pg::Param TextArray(const std::vector<std::string>& values) {
  pg::NullableTexts texts(values.begin(), values.end());
  return pg::ArrayLiteral(texts);
}

// The pointer is borrowed from the table entry, so the schemes must outlive its use. A provider
// missing from the table gives null, which the tasks pass on to the relying party.
const auth::OidcConfig* SchemeOf(const auth::AuthSchemes* schemes, std::string_view provider) {
  if (schemes == nullptr) return nullptr;
  auto it = schemes->oidc.find(std::string(provider));
  return it == schemes->oidc.end() ? nullptr : it->second.get();
}

// Begins the task's transaction and takes the session's lock. nullopt: the
// task ends (the reason is logged, or another task holds the lock).
std::optional<pg::Tx> BeginLocked(const Context& ctx, pg::Pool& pool, int64_t session_id, const UpkeepLog& log) {
  auto tx = pool.Begin(ctx);
  if (!tx) {
    log(fmt::format("error start tx: {}", tx.error().text()));
    return std::nullopt;
  }
  if (session_id == 0) {
    log("invalid session id");
    return std::nullopt;
  }
  // The lock lasts as long as the transaction, so the transaction has to stay open until the
  // task's work is done.
  auto row = tx->QueryRow(ctx, kTryUpkeepLock, {std::to_string(session_id)});
  if (!row) {
    log(fmt::format("error try lock: {}", row.error().text()));
    return std::nullopt;
  }
  // Another task holding the lock is a normal outcome and ends this one without a log line.
  if (row->Get(0).value_or("f") != "t") return std::nullopt;
  return std::move(*tx);
}

// Without a cipher even an empty token fails here, while OpenToken lets empty values through. So
// no row is written on a server without a key.
Result<std::string> SealToken(const TokenCipher* cipher, std::string_view token) {
  if (cipher == nullptr) return Errf("no token key: set {} or {}", kTokenKeyVar, kTokenKeyFileVar);
  return cipher->Seal(token);
}

// A timestamp as PostgreSQL writes it ("2026-01-02 03:04:05.678+00",
// offsets "+05:30" or "-08"); nullopt for what does not read.
std::optional<TimePoint> ParseTimestamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::tm tm{};
  const char* rest = strptime(text->c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  while (*rest == '.' || (*rest >= '0' && *rest <= '9')) ++rest;  // fractions of a second
  long offset = 0;
  if (*rest == '+' || *rest == '-') {
    const int sign = *rest == '+' ? 1 : -1;
    int h = 0, m = 0;
    // One number is enough, since PostgreSQL shortens whole-hour offsets: "-08" reads h = 8 and
    // leaves m at 0.
    if (std::sscanf(rest + 1, "%2d:%2d", &h, &m) < 1) return std::nullopt;
    offset = sign * (h * 3600L + m * 60L);
  }
  // The fields are read as UTC and the offset is then taken away: 03:04:05+05:30 loses 19800
  // seconds and becomes 21:34:05 of the day before. Text without an offset counts as UTC.
  return std::chrono::system_clock::from_time_t(timegm(&tm) - offset);
}

// NULL and text that does not parse as an array both give an empty list; a NULL element becomes ""
// and keeps its place.
std::vector<std::string> TextList(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  auto list = pg::ParseArray(*text);
  if (!list) return out;
  for (auto& v : *list) out.push_back(v.value_or(""));
  return out;
}

// In SQL, a comparison with NULL matches no row, so a caller without a session id gets the same
// empty answer as for an unknown session.
pg::Param SessionParam(std::optional<int64_t> session_id) {
  if (!session_id) return std::nullopt;
  return std::to_string(*session_id);
}

// The tasks return nothing, so the log is the only place where a failed commit shows.
void Commit(const Context& ctx, pg::Tx& tx, const UpkeepLog& log) {
  if (auto st = tx.Commit(ctx); !st) log(fmt::format("error commit tx: {}", st.error().text()));
}

}  // namespace

// 0 gives "0 seconds", which the status query treats as introspection switched off.
std::string IntervalText(int seconds) { return fmt::format("{} seconds", seconds); }

Result<std::string> OpenToken(const TokenCipher* cipher, const std::optional<std::string>& stored) {
  // Tested before the cipher, so that a row without a refresh token does not fail for want of a
  // key.
  if (!stored || stored->empty()) return std::string();
  if (cipher == nullptr) return Errf("no token key: set {}", kTokenKeyVar);
  return cipher->Open(*stored);
}

Result<std::optional<SessionInfo>> CheckTokenStatus(const Context& ctx, std::optional<int64_t> session_id,
                                                    const TokenCipher* cipher, pg::Executor& db) {
  ASSIGN_OR_RETURN(pg::QueryResult r, db.Query(ctx, kCheckTokenStatus, {SessionParam(session_id)}));
  if (r.RowCount() == 0) return std::optional<SessionInfo>();
  pg::Row row = r.At(0);
  SessionInfo t;
  // The row is read by column position, so this function and the select list of kCheckTokenStatus
  // must change together.
  t.is_active = row.Get(0).value_or("f") == "t";
  // Returning before the tokens are opened lets an inactive session be reported even when the key
  // is missing or wrong.
  if (!t.is_active) return std::optional<SessionInfo>(std::move(t));
  ASSIGN_OR_RETURN(t.access_token, OpenToken(cipher, row.Get(1)));
  ASSIGN_OR_RETURN(t.refresh_token, OpenToken(cipher, row.Get(2)));
  t.provider = row.Get(3).value_or("");
  t.introspect_interval = row.Get(4).value_or("");
  // The database decides this by its own clock, and refresh comes before introspection: a token
  // with 10 seconds left gives "refresh" even if an introspection is overdue. With an interval of
  // 300 seconds, a last introspection 301 seconds ago gives "introspection".
  t.action = row.Get(5).value_or("");
  return std::optional<SessionInfo>(std::move(t));
}

// Unlike CheckTokenStatus this does not look at is_active, so the tokens of an inactive row are
// opened too. One that does not open fails the whole read.
Result<std::optional<Session>> ReadTokenRow(const Context& ctx, std::optional<int64_t> session_id,
                                            const TokenCipher* cipher, pg::Executor& db) {
  ASSIGN_OR_RETURN(pg::QueryResult r, db.Query(ctx, kReadTokenRow, {SessionParam(session_id)}));
  if (r.RowCount() == 0) return std::optional<Session>();
  pg::Row row = r.At(0);
  Session s;
  ASSIGN_OR_RETURN(s.user_info.access_token, OpenToken(cipher, row.Get(0)));
  s.user_info.expiry = ParseTimestamp(row.Get(1));
  // A NULL time becomes the clock's epoch, because this field, unlike the expiry, is given a plain
  // time.
  s.user_info.introspect_at = ParseTimestamp(row.Get(2)).value_or(TimePoint{});
  ASSIGN_OR_RETURN(s.user_info.refresh_token, OpenToken(cipher, row.Get(3)));
  s.user_info.roles = TextList(row.Get(4));
  s.user_info.groups = TextList(row.Get(5));
  s.provider = row.Get(6).value_or("");
  s.introspection_interval = row.Get(7).value_or("");
  return std::optional<Session>(std::move(s));
}

Status CreateOidcSession(const Context& ctx, int64_t session_id, const Session& s, const TokenCipher* cipher,
                         pg::Executor& tx) {
  const UserInfo& u = s.user_info;
  // Both tokens are sealed before the insert, so a sealing error leaves the transaction untouched.
  ASSIGN_OR_RETURN(std::string access, SealToken(cipher, u.access_token));
  ASSIGN_OR_RETURN(std::string refresh, SealToken(cipher, u.refresh_token));
  // The values follow $1 to $9 of the statement. Missing groups are stored as an empty array, so
  // they read back as an empty list.
  auto r = tx.Exec(ctx, kCreateOidcSession,
                   {std::to_string(session_id), access, Timestamp(u.expiry), Timestamp(u.introspect_at),
                    refresh, TextArray(u.roles), TextArray(u.groups.value_or(std::vector<std::string>{})),
                    s.provider, s.introspection_interval});
  if (!r) return Err(r.error());
  return Ok();
}

// Both token columns are overwritten, so `token` has to carry the refresh token that is to be
// kept. Roles and groups stay as they are, and the new introspect_at puts the next introspection
// off by a full interval.
Status SetToken(const Context& ctx, int64_t session_id, const std::optional<Token>& token,
                const TokenCipher* cipher, pg::Executor& tx) {
  if (!token) return Ok();
  ASSIGN_OR_RETURN(std::string access, SealToken(cipher, token->access_token));
  ASSIGN_OR_RETURN(std::string refresh, SealToken(cipher, token->refresh_token));
  auto r = tx.Exec(ctx, kSetToken,
                   {access, Timestamp(token->expiry), Timestamp(std::chrono::system_clock::now()), refresh,
                    std::to_string(session_id)});
  if (!r) return Err(r.error());
  return Ok();
}

Status SetIntrospectionResult(const Context& ctx, int64_t session_id, const IntrospectionResponse* r,
                              pg::Executor& tx) {
  if (r == nullptr) return Ok();
  // The realm's roles count only when the top-level list is empty; the two are never merged. If
  // both are empty, an empty array replaces the stored roles.
  const std::vector<std::string>& roles = r->roles.empty() ? r->realm_access.roles : r->roles;
  auto done = tx.Exec(ctx, kSetIntrospectionResult,
                      {Timestamp(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(r->exp))),
                       Timestamp(std::chrono::system_clock::now()), TextArray(roles), TextArray(r->groups),
                       std::to_string(session_id)});
  if (!done) return Err(done.error());
  return Ok();
}

// Only the flag changes; the sealed tokens stay in the row, where ReadTokenRow can still find
// them.
Status SetInactive(const Context& ctx, int64_t session_id, pg::Executor& tx) {
  auto r = tx.Exec(ctx, kSetInactive, {std::to_string(session_id)});
  if (!r) return Err(r.error());
  return Ok();
}

// Runs the refresh under the session's lock, held across the provider call, so a parallel task for
// the session stops in BeginLocked while this one waits. Storing new tokens and marking the row
// inactive both end in the commit at the bottom.
void UpdateToken(pg::Pool& pool, RelyingParty& rp, const auth::AuthSchemes* schemes, const TokenCipher* cipher,
                 int64_t session_id, std::string_view provider, std::string_view refresh_token,
                 const UpkeepLog& log) {
  // Checked first: a refreshed token that cannot be stored would be lost.
  if (cipher == nullptr) return log(fmt::format("error updating token: no token key: set {}", kTokenKeyVar));
  // Starts from the background context because the task may outlive the request that began it. The
  // one limit covers the lock, the provider call, the write and the commit together.
  const Context ctx = Context::Background().WithTimeout(kTaskLimit);
  std::optional<pg::Tx> tx = BeginLocked(ctx, pool, session_id, log);
  if (!tx) return;
  auto token = rp.RefreshToken(ctx, provider, SchemeOf(schemes, provider), refresh_token);
  if (token) {
    if (auto st = SetToken(ctx, session_id, *token, cipher, *tx); !st) {
      return log(fmt::format("error updating token: {}", st.error().text()));
    }
  } else if (token.error().Is(ErrInvalidToken())) {
    if (auto st = SetInactive(ctx, session_id, *tx); !st) {
      return log(fmt::format("error set inactive oidc session: {}", st.error().text()));
    }
  } else {
    // Unreachable provider, unknown scheme, another refusal: the row stays
    // as it is and the next page view tries again.
    return;
  }
  Commit(ctx, *tx, log);
}

// Needs no cipher: the access token arrives in clear and no token is written back.
void IntrospectToken(pg::Pool& pool, RelyingParty& rp, const auth::AuthSchemes* schemes, int64_t session_id,
                     std::string_view provider, std::string_view access_token, const UpkeepLog& log) {
  const Context ctx = Context::Background().WithTimeout(kTaskLimit);
  std::optional<pg::Tx> tx = BeginLocked(ctx, pool, session_id, log);
  if (!tx) return;
  auto answer = rp.IntrospectToken(ctx, access_token, provider, SchemeOf(schemes, provider));
  // A failed call says nothing about the token, so the row stays active. Its introspect_at is
  // unchanged too, so the next session check finds the introspection still due.
  if (!answer) return log(fmt::format("error try introspect token: {}", answer.error().text()));
  if (answer->active) {
    if (auto st = SetIntrospectionResult(ctx, session_id, &*answer, *tx); !st) {
      return log(fmt::format("error set introspect result: {}", st.error().text()));
    }
  } else if (auto st = SetInactive(ctx, session_id, *tx); !st) {
    return log(fmt::format("error set inactive oidc session: {}", st.error().text()));
  }
  Commit(ctx, *tx, log);
}

}  // namespace common::oidc
