// A runtime session: the row of app.t_sessions found by the cookie
// "session", with its values (item name -> text) and the per-request state
// of the page's interactive regions.
//
// Thread-safety: the values are guarded by one lock, because the parallel
// commit and rollback tasks of a request read inputs and write outputs of
// the same session at once. Everything else belongs to the request's thread.
//
//   session.Put("APP_USER", "nobody");
//   std::string page = session.Get("PAGE");   // "" when there is none
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// Per-request state of one interactive region, kept under the region id.
class RegionState {
 public:
  virtual ~RegionState() = default;
};

using Timestamp = std::chrono::sys_seconds;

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
  // Replaces all values (loading).
  void SetValues(std::map<std::string, std::string> values);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;
};

}  // namespace muro::session
