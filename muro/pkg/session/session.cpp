#include "muro/pkg/session/session.h"

#include <fmt/core.h>
#include <locale.h>
#include <openssl/evp.h>
#include <wctype.h>

#include <array>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "common/config/setting.h"
#include "common/http/message.h"
#include "common/pg/conn.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/statements.h"
#include "muro/pkg/utils/page_num.h"
#include "muro/pkg/utils/text_form.h"
#include "muro/pkg/request/meta.h"

namespace muro::session {
namespace {

constexpr std::string_view kCookieName = "session";

// Values only the server writes: the signed-in identity, the state of an
// OpenID Connect login in progress, the page the visitor is sent back to
// after the login, the id of the page and the client-address headers. A
// request that could set them could pose as another user, replay a login or
// hide its address.
constexpr std::array<std::string_view, 11> kServerOnly = {
    kSession,     kAppUser,       kAppUserGroups, kOidcState,       kOidcAuthId, kOidcPkce,
    kAfterLoginUrl, kPageId,      kCgiForwardedFor, kCgiForwardedIp, kCgiRealIp,
};

bool IsServerOnly(std::string_view name) {
  for (std::string_view n : kServerOnly) {
    if (n == name) return true;
  }
  return false;
}

// The locale whose case tables cover all of Unicode; null when the C
// library lacks it, and then only ASCII letters change.
locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The title case of one character: its upper case, except for the four
// digraphs whose title case is a capital followed by a small letter (Dž).
char32_t TitleCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  switch (c) {
    case 0x01C4: case 0x01C5: case 0x01C6: return 0x01C5;
    case 0x01C7: case 0x01C8: case 0x01C9: return 0x01C8;
    case 0x01CA: case 0x01CB: case 0x01CC: return 0x01CB;
    case 0x01F1: case 0x01F2: case 0x01F3: return 0x01F2;
    default: break;
  }
  locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}


common::Result<int64_t> ParseInt64(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return common::Errf("invalid integer {:?}", std::string(text));
  }
  return v;
}

// A timestamp in the server's ISO output, "2026-02-01 10:00:00" with
// optional fractions of a second (dropped).
common::Result<Timestamp> ParseTimestamp(std::string_view text) {
  auto bad = [&] { return common::Errf("invalid timestamp {:?}", std::string(text)); };
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return bad();
  }
  auto field = [&](size_t pos, size_t len, int& out) {
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out);
    return ec == std::errc() && end == text.data() + pos + len;
  };
  int y, mo, d, h, mi, sec;
  if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d) || !field(11, 2, h) || !field(14, 2, mi) ||
      !field(17, 2, sec)) {
    return bad();
  }
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20) return bad();
    for (char c : text.substr(20)) {
      if (c < '0' || c > '9') return bad();
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(sec);
}

common::Result<std::optional<Timestamp>> ParseNullableTimestamp(const std::optional<std::string>& text) {
  if (!text) return std::optional<Timestamp>();
  ASSIGN_OR_RETURN(Timestamp t, ParseTimestamp(*text));
  return std::optional<Timestamp>(t);
}

}  // namespace

// Every character of `name` in its title case (for letters of the usual
// scripts, the upper case); bytes that are not UTF-8 stay as they are.
std::string UpperName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const common::strings::Utf8Char c = common::strings::DecodeUtf8(name, i);
    if (c.valid) {
      common::strings::AppendUtf8(out, TitleCase(c.code_point));
    } else {
      out.append(name.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

const common::Error& NotAuthorized() {
  static const common::Error e = common::Error::Sentinel("Not Authorized");
  return e;
}

bool IsNotAuthorized(const common::Error& e) { return e.Is(NotAuthorized()); }

namespace {
// -1: not decided yet (read from the environment on first use).
std::atomic<int> g_cookie_secure{-1};
}  // namespace

bool CookieSecure() {
  int v = g_cookie_secure.load();
  if (v < 0) {
    // The start refuses a value that reads neither way (main.cpp).
    int from_env = common::config::BoolSetting(kCookieSecureVar).value_or(false) ? 1 : 0;
    // A concurrent SetCookieSecure wins over the environment.
    g_cookie_secure.compare_exchange_strong(v, from_env);
    v = g_cookie_secure.load();
  }
  return v == 1;
}

void SetCookieSecure(bool secure) { g_cookie_secure.store(secure ? 1 : 0); }

std::string Session::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(name);
  return it == items_.end() ? std::string() : it->second;
}

bool Session::Has(const std::string& name) const {
  std::lock_guard lock(mu_);
  return items_.contains(name);
}

void Session::Put(const std::string& name, std::string value) {
  std::lock_guard lock(mu_);
  items_[name] = std::move(value);
}

void Session::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  items_.erase(name);
}

std::map<std::string, std::string> Session::Values() const {
  std::lock_guard lock(mu_);
  return items_;
}

void Session::SetValues(std::map<std::string, std::string> values) {
  std::lock_guard lock(mu_);
  items_ = std::move(values);
  stored_.reset();
}

void Session::SetStoredValues(std::map<std::string, std::string> rows) {
  std::lock_guard lock(mu_);
  items_ = rows;
  // SESSION holds the cookie that opened the session (a row of that name,
  // which older runtimes stored, never counts; the next save removes it).
  items_[kSession] = cookie_value;
  stored_ = std::move(rows);
}

common::Status Session::Commit(const RequestScope& rq, common::pg::Executor& tx) const {
  common::pg::Param sid;
  if (id) sid = std::to_string(*id);
  std::map<std::string, std::string> values = Values();
  // The cookie opens the session: whoever reads the repository must not
  // find it there. Every load sets it again from the request.
  values.erase(kSession);
  // What this request changed: the values it set and the names it cleared.
  // Other requests of the session commit their own changes beside it.
  std::map<std::string, std::string> set;
  common::pg::NullableTexts cleared;
  bool replace = false;
  {
    std::lock_guard lock(mu_);
    replace = !stored_;
    if (stored_) {
      for (const auto& [name, value] : values) {
        auto was = stored_->find(name);
        if (was == stored_->end() || was->second != value) set.emplace(name, value);
      }
      for (const auto& [name, value] : *stored_) {
        if (!values.contains(name)) cleared.emplace_back(name);
      }
      // Nothing changed: no statement (nor its lock).
      if (set.empty() && cleared.empty()) return common::Ok();
    }
  }
  if (replace) {
    RETURN_IF_ERROR(tx.Exec(rq.ctx, kSetSessionItems, {common::pg::HstoreLiteral(values), sid}));
  } else {
    RETURN_IF_ERROR(tx.Exec(rq.ctx, kWriteSessionItems,
                            {sid, common::pg::HstoreLiteral(set), common::pg::ArrayLiteral(cleared)}));
  }
  std::lock_guard lock(mu_);
  stored_ = std::move(values);
  return common::Ok();
}

std::string CookieFingerprint(std::string_view cookie_value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  [[maybe_unused]] const int done =
      EVP_Digest(cookie_value.data(), cookie_value.size(), digest, &len, EVP_sha256(), nullptr);
  assert(done == 1);  // SHA-256 is built into every libcrypto
  return common::strings::HexEncode(std::span<const unsigned char>(digest, len));
}

common::Status Session::ClearPageState(const RequestScope& rq, std::string_view page_num,
                                       common::pg::Executor& tx) {
  // Nothing is stored for what cannot be a page number.
  common::Result<int32_t> num = utils::ParsePageNumber(page_num, utils::Blanks::kRefuse);
  if (!num) return common::Ok();
  ASSIGN_OR_RETURN(common::pg::QueryResult deleted,
                   tx.Query(rq.ctx, kClearPageState, {std::to_string(*num), cookie_value}));
  std::lock_guard lock(mu_);
  for (const common::pg::Row& row : deleted) {
    auto name = row.Get(0);
    if (!name) continue;
    items_.erase(*name);
    if (stored_) stored_->erase(*name);
  }
  return common::Ok();
}

common::Status ShareComponents(const RequestScope& rq, std::string_view page_id, common::pg::Executor& tx) {
  RETURN_IF_ERROR(tx.Query(rq.ctx, kShareComponents, {std::string(page_id)}));
  return common::Ok();
}

common::Status Session::AcquireExclusive(const RequestScope& rq, common::pg::Executor& tx) const {
  common::pg::Param sid;
  if (id) sid = std::to_string(*id);
  ASSIGN_OR_RETURN(common::pg::QueryResult others,
                   tx.Query(rq.ctx, kOtherSessions, {user_name, sid}));
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(others.RowCount()));
  for (const common::pg::Row& row : others) {
    if (auto v = row.Get(0)) ids.push_back(*v);
  }
  for (const std::string& other : ids) {
    RETURN_IF_ERROR(tx.Exec(rq.ctx, kDeleteSession, {other}));
  }
  return common::Ok();
}

namespace {

// The upper-cased names (among `upper`) of items of protection level "R".
common::Result<std::set<std::string>> ReadOnlyNames(const RequestScope& rq, const std::vector<std::string>& upper,
                                                    common::pg::Executor& tx) {
  common::pg::NullableTexts names;
  std::set<std::string> seen;
  for (const std::string& name : upper) {
    if (seen.insert(name).second) names.emplace_back(name);
  }
  ASSIGN_OR_RETURN(common::pg::QueryResult levels,
                   MetaQuery(rq, tx, kItemProtection, {common::pg::ArrayLiteral(names)}));
  std::set<std::string> read_only;
  for (const common::pg::Row& row : levels) {
    auto name = row.Get(0);
    auto level = row.Get(1);
    if (name && level && *level == "R") read_only.insert(*name);
  }
  return read_only;
}

common::Status Refuse(const RequestScope& rq, const std::string& upper_name) {
  // The offered value is left out of the log: request values include
  // passwords.
  diag::Detail(rq, "Session state violation: {}", upper_name);
  return common::Err("Session state protection violation");
}

}  // namespace

common::Status Session::SetRequestValues(const RequestScope& rq, const std::map<std::string, std::string>& values,
                                         common::pg::Executor& tx) {
  if (values.empty()) return common::Ok();
  std::vector<std::string> upper;
  upper.reserve(values.size());
  for (const auto& [name, value] : values) upper.push_back(UpperName(name));
  ASSIGN_OR_RETURN(std::set<std::string> read_only, ReadOnlyNames(rq, upper, tx));

  size_t i = 0;
  for (const auto& [name, value] : values) {
    const std::string& key = upper[i++];
    if (read_only.contains(key) || IsServerOnly(key)) return Refuse(rq, key);
    Put(key, value);
    diag::Detail(rq, "Session value from the request: {}", key);
  }
  return common::Ok();
}

common::Status CheckRequestNames(const RequestScope& rq, const std::vector<std::string>& names,
                                 common::pg::Executor& tx) {
  if (names.empty()) return common::Ok();
  std::vector<std::string> upper;
  upper.reserve(names.size());
  for (const std::string& name : names) upper.push_back(UpperName(name));
  ASSIGN_OR_RETURN(std::set<std::string> read_only, ReadOnlyNames(rq, upper, tx));
  for (const std::string& key : upper) {
    if (read_only.contains(key) || IsServerOnly(key)) return Refuse(rq, key);
  }
  return common::Ok();
}

void Session::WriteCookie(common::http::Response& resp, std::string_view path) const {
  common::http::Cookie c;
  c.name = std::string(kCookieName);
  c.value = cookie_value;
  c.path = std::string(path);
  if (life_timeout) c.expires = std::chrono::system_clock::time_point(*life_timeout);
  c.http_only = true;
  c.secure = CookieSecure();
  c.same_site = common::http::SameSite::kLax;
  resp.SetCookie(c);
}

namespace {

// The session of a row of kGetSession or kOpenSession, without its values.
common::Result<std::unique_ptr<Session>> FromRow(const common::pg::Row& row, std::string_view cookie) {
  auto s = std::make_unique<Session>();
  s->cookie_value = std::string(cookie);
  if (auto v = row.Get(0)) {
    ASSIGN_OR_RETURN(int64_t id, ParseInt64(*v));
    s->id = id;
  }
  auto idle = ParseNullableTimestamp(row.Get(1));
  if (!idle) return common::Wrapf(idle.error(), "read idle_timeout_on");
  s->idle_timeout = *idle;
  auto life = ParseNullableTimestamp(row.Get(2));
  if (!life) return common::Wrapf(life.error(), "read life_timeout_on");
  s->life_timeout = *life;
  s->user_name = row.Get(3);
  // An empty key would let anyone compute the session's checksums.
  if (auto salt = row.Get(4)) s->salt = utils::DecodeBytea(*salt);
  if (s->salt.empty()) return common::Err(NotAuthorized());
  auto auth_type = row.Get(5);
  if (!auth_type) return common::Err("read auth_type: NULL");
  s->auth_type = *auth_type;
  return s;
}

// The stored values, and SESSION from the cookie that opened the session.
void SetValuesOf(const common::pg::QueryResult& items, Session& s) {
  std::map<std::string, std::string> values;
  for (const common::pg::Row& item : items) {
    auto name = item.Get(0);
    if (!name) continue;
    values[*name] = item.Get(1).value_or(std::string());
  }
  s.SetStoredValues(std::move(values));
}

common::Status LoadValues(const RequestScope& rq, Session& s, common::pg::Executor& tx) {
  common::pg::QueryResult items;
  if (s.id) {
    ASSIGN_OR_RETURN(items, tx.Query(rq.ctx, kGetSessionValues, {std::to_string(*s.id)}));
  }
  SetValuesOf(items, s);
  return common::Ok();
}

}  // namespace

common::Result<std::unique_ptr<Session>> GetSession(const RequestScope& rq, std::string_view cookie_value,
                                                    common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::Row row, tx.QueryRow(rq.ctx, kGetSession, {std::string(cookie_value)}));
  ASSIGN_OR_RETURN(std::unique_ptr<Session> s, FromRow(row, cookie_value));
  RETURN_IF_ERROR(LoadValues(rq, *s, tx));
  return s;
}

void QueueOpenSession(common::pg::Batch& batch, std::string_view cookie_value) {
  batch.Queue(std::string(kOpenSession), {std::string(cookie_value)});
  batch.Queue(std::string(kOpenSessionValues), {std::string(cookie_value)});
}

common::Result<std::unique_ptr<Session>> OpenSentSession(
    std::string_view cookie_value, const common::Result<std::vector<common::pg::QueryResult>>& sent, size_t failed_at,
    bool* read_failed) {
  bool unused = false;
  bool& after_check = read_failed != nullptr ? *read_failed : unused;
  after_check = false;
  if (!sent) {
    after_check = failed_at == 1;
    return common::Err(sent.error());
  }
  const common::pg::QueryResult& checked = (*sent)[0];
  if (checked.RowCount() == 0) return common::Err(NotAuthorized());
  auto s = FromRow(checked.At(0), cookie_value);
  if (!s) {
    after_check = true;
    return common::Err(s.error());
  }
  SetValuesOf((*sent)[1], **s);
  return std::move(*s);
}

common::Result<std::unique_ptr<Session>> OpenSession(const RequestScope& rq, std::string_view cookie_value,
                                                     common::pg::Executor& tx, bool* read_failed) {
  // The check and the values in one round trip.
  common::pg::Batch batch;
  QueueOpenSession(batch, cookie_value);
  size_t failed_at = 0;
  auto sent = tx.SendBatch(rq.ctx, batch, &failed_at);
  return OpenSentSession(cookie_value, sent, failed_at, read_failed);
}

common::Result<std::unique_ptr<Session>> CreateSession(const RequestScope& rq, std::string_view user_name,
                                                       std::string_view auth_type, common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::Row row, tx.QueryRow(rq.ctx, kCreateSession,
                                                    {std::string(user_name), std::string(auth_type)}));
  std::optional<std::string> cookie = row.Get(0);
  if (!cookie || cookie->empty()) return common::Err("app.f_create_session returned no cookie");
  ASSIGN_OR_RETURN(std::unique_ptr<Session> s, GetSession(rq, *cookie, tx));
  s->Put(kAppUser, std::string(user_name));
  return s;
}

common::Status CheckSession(const RequestScope& rq, std::string_view cookie_value, common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::Row row,
                   pool.QueryRow(rq.ctx, kCheckSession, {std::string(cookie_value)}));
  if (row.Get(0) != std::optional<std::string>("t")) return common::Err(NotAuthorized());
  return common::Ok();
}

}  // namespace muro::session
