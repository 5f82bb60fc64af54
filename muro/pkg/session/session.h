// A runtime session: the row of app.t_sessions found by the cookie
// "session", with its values (item name -> text) and the per-request state
// of the page's interactive regions; and the operations on it: loading,
// creation, the liveness check, saving, page-state clearing, exclusivity,
// the intake of request values and the cookie.
//
// Every operation but CheckSession runs in the request's repository
// transaction; the handlers check and read their session at once with
// OpenSession. CheckSession runs on the pool, so that what the repository
// records during the check stays even when the request rolls back.
//
// Thread-safety: the values are guarded by one lock, because the parallel
// commit and rollback tasks of a request read inputs and write outputs of
// the same session at once. Everything else belongs to the request's thread.
//
//   ASSIGN_OR_RETURN(auto s, session::OpenSession(rq, cookie, tx));
//   RETURN_IF_ERROR(s->SetRequestValues(rq, params, tx));
//   std::string page = s->Get("PAGE");   // "" when there is none
//   RETURN_IF_ERROR(s->Commit(rq, tx));
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::pg {
class Batch;
class Executor;
class Pool;
class QueryResult;
}  // namespace common::pg
namespace common::http {
struct Response;
}
namespace muro {
struct RequestScope;
}

namespace muro::session {

// Names of the values the system itself writes.
inline constexpr const char* kSession = "SESSION";
inline constexpr const char* kAppUser = "APP_USER";
inline constexpr const char* kAppUserGroups = "APP_USER_GROUPS";
inline constexpr const char* kPage = "PAGE";
inline constexpr const char* kPageId = "PAGE_ID";
inline constexpr const char* kRequest = "REQUEST";
inline constexpr const char* kResponse = "RESPONSE";
inline constexpr const char* kAfterLoginUrl = "AFTER_LOGIN_URL";
inline constexpr const char* kOidcPkce = "OIDC_PKCE";
inline constexpr const char* kOidcState = "OIDC_STATE";
inline constexpr const char* kOidcAuthId = "OIDC_AUTH_ID";
inline constexpr const char* kCgiForwardedFor = "CGI_FORWARDED_FOR";
inline constexpr const char* kCgiForwardedIp = "CGI_FORWARDED_IP";
inline constexpr const char* kCgiRealIp = "CGI_REAL_IP";

// What the debug log may show of a cookie value: its SHA-256 in lower-case
// hexadecimal, the form app.t_sessions.cookie_value keeps
// (app.f_cookie_hash). The cookie itself opens the session and is never
// written anywhere.
std::string CookieFingerprint(std::string_view cookie_value);

// `name` as session values name it: upper-cased letter by letter (bytes
// that are no UTF-8 stay as they are).
std::string UpperName(std::string_view name);

// Per-request state of one interactive region, kept under the region id.
class RegionState {
 public:
  virtual ~RegionState() = default;
};

using Timestamp = std::chrono::sys_seconds;

// "Not Authorized": the cookie names no live session (CheckSession), or the
// session has no key for its checksums (GetSession). One shared value.
const common::Error& NotAuthorized();
bool IsNotAuthorized(const common::Error& e);

// Whether the session cookie carries the Secure attribute (the server is
// reached over HTTPS). Off unless the environment variable
// MURO_COOKIE_SECURE reads true (common/config/setting.h) when the cookie is
// first written; SetCookieSecure overrides that for the rest of the process.
inline constexpr const char* kCookieSecureVar = "MURO_COOKIE_SECURE";
bool CookieSecure();
void SetCookieSecure(bool secure);

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::optional<int64_t> id;
  std::string cookie_value;
  std::optional<Timestamp> idle_timeout;
  std::optional<Timestamp> life_timeout;  // UTC
  std::optional<std::string> user_name;
  std::map<std::string, std::shared_ptr<RegionState>> region_data;
  std::string salt;  // key of the checksums; bytes
  std::string auth_type;

  // The value of `name`, empty text when there is none.
  std::string Get(const std::string& name) const;
  // True when the session holds a value for `name` (possibly empty).
  bool Has(const std::string& name) const;
  void Put(const std::string& name, std::string value);
  void Remove(const std::string& name);
  // A copy of all values.
  std::map<std::string, std::string> Values() const;
  // Replaces all values.
  void SetValues(std::map<std::string, std::string> values);
  // Replaces all values with the rows the repository holds for the session
  // (name -> value), SESSION being cookie_value (loading).
  void SetStoredValues(std::map<std::string, std::string> rows);

  // Saves what changed since the load (or the last save) through
  // app.p_write_session_items: the values set and the names removed, over
  // what the repository holds now, so that the changes another request of
  // the session committed meanwhile stay unless this one changed the same
  // value (then the later save wins). SESSION is never written: the cookie
  // is never stored. Nothing changed: no statement. After SetValues, with
  // nothing known of what is stored, the repository is made to hold exactly
  // the values (app.p_set_session_items).
  common::Status Commit(const RequestScope& rq, common::pg::Executor& tx) const;

  // Deletes the session's values of the items of the page with number
  // `page_num` and removes them from memory. A `page_num` that is not a
  // decimal integer (or names no possible page) does nothing.
  common::Status ClearPageState(const RequestScope& rq, std::string_view page_num,
                                common::pg::Executor& tx);

  // Ends every other runtime session of the same user (developers'
  // sessions stay), stopping at the first error.
  common::Status AcquireExclusive(const RequestScope& rq, common::pg::Executor& tx) const;

  // Takes request values (name -> text) into the session under their
  // upper-cased names. A name that only the server sets (the identity, the
  // login's state, the page id, the client addresses) or that names an item
  // of protection level "R" is refused with "Session state protection
  // violation"; the values taken before it stay in memory, and the caller
  // saves nothing. No values: no query.
  common::Status SetRequestValues(const RequestScope& rq, const std::map<std::string, std::string>& values,
                                  common::pg::Executor& tx);

  // Sets the cookie "session" on `path`, expiring at the life time-out (no
  // Expires when there is none), HttpOnly, SameSite=Lax, and Secure when
  // CookieSecure().
  void WriteCookie(common::http::Response& resp, std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;
  // The rows the repository holds, as far as this session knows: those
  // loaded, then those saved; none before the first load.
  mutable std::optional<std::map<std::string, std::string>> stored_;
};

// Loads the session of `cookie_value` with its values, SESSION being
// `cookie_value` itself (the loads of OpenSession too). No such session:
// common::pg::NoRows(), unchanged. A session without a salt: NotAuthorized().
common::Result<std::unique_ptr<Session>> GetSession(const RequestScope& rq, std::string_view cookie_value,
                                                    common::pg::Executor& tx);

// Creates a session for `user_name` signed in by `auth_type` (the anonymous
// one: "nobody", "CUSTOM"), loads it (SESSION is its cookie) and sets
// APP_USER in memory (saved by the next Commit).
common::Result<std::unique_ptr<Session>> CreateSession(const RequestScope& rq, std::string_view user_name,
                                                       std::string_view auth_type, common::pg::Executor& tx);

// The refusal of Session::SetRequestValues for names offered by a request
// without their values (the fields of uploaded files): "Session state
// protection violation" when one of `names`, upper-cased, is a name that
// only the server sets or names an item of protection level "R". No names:
// no query.
common::Status CheckRequestNames(const RequestScope& rq, const std::vector<std::string>& names,
                                 common::pg::Executor& tx);

// The live runtime session of `cookie_value` with its values, checked and
// read in the request's transaction `tx` (kOpenSession). Its idle time-out
// moves forward only when that is more than a minute behind, so most
// requests write nothing. No live session: NotAuthorized(); a session
// without a salt: NotAuthorized() too, with `read_failed` (when given) set,
// as it is for every failure after the check (reading the row or the
// values). A failed check leaves `tx` aborted, as any failing statement.
common::Result<std::unique_ptr<Session>> OpenSession(const RequestScope& rq, std::string_view cookie_value,
                                                     common::pg::Executor& tx, bool* read_failed = nullptr);

// The statements of OpenSession, queued on `batch` for a caller that sends
// them with statements of its own (the transaction's begin): the check, then
// the values.
void QueueOpenSession(common::pg::Batch& batch, std::string_view cookie_value);

// OpenSession from what the statements of QueueOpenSession answered: their
// two results in order, or the error of the first that failed and its place
// among the two (`failed_at`: 0 the check, 1 the values).
common::Result<std::unique_ptr<Session>> OpenSentSession(
    std::string_view cookie_value, const common::Result<std::vector<common::pg::QueryResult>>& sent, size_t failed_at,
    bool* read_failed = nullptr);

// Takes the components' lock of the page with id `page_id` shared, until the
// transaction `tx` ends (app.f_share_components): before the first write of
// a request to the session state of the page's regions that the region's
// own routines do not lock themselves, so that the builder's delete of the
// page's components comes wholly before or after it.
common::Status ShareComponents(const RequestScope& rq, std::string_view page_id, common::pg::Executor& tx);

// Success when `cookie_value` names a live runtime session; NotAuthorized()
// when it does not; a failure of the query as it is.
common::Status CheckSession(const RequestScope& rq, std::string_view cookie_value, common::pg::Pool& pool);

}  // namespace muro::session
