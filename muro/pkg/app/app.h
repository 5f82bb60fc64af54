// The application's settings (app.t_settings, key and value pairs that the
// builder writes) and the release number of the repository, read per
// request in the request's repository transaction.
//
// The repository trims each value of leading and trailing blanks and turns
// an empty result into NULL, so a blank setting counts as absent.
//
// Thread-safety: plain functions; the executor belongs to the caller.
//
//   ASSIGN_OR_RETURN(std::optional<std::string> login, app::GetAppSetting(rq, app::kLoginPage, tx));
//   if (!login) ... no login page configured ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}

namespace muro::app {

// Keys of the settings the runtime reads.
inline constexpr const char* kLoginPage = "LOGIN_PAGE";
inline constexpr const char* kHomePage = "HOME_PAGE";
inline constexpr const char* kAppName = "APP_NAME";
inline constexpr const char* kCssFiles = "CSS_FILES";
inline constexpr const char* kJsFiles = "JS_FILES";
inline constexpr const char* kNavigationBar = "NAVIGATION_BAR";
inline constexpr const char* kNavigationMenu = "NAVIGATION_MENU";
inline constexpr const char* kPreventMSessions = "PREVENT_MSESSIONS";
inline constexpr const char* kReportServer = "REPORT_SERVER";

// Setting key to value; std::nullopt for a blank value.
using Settings = AppSettings;

// Every setting.
common::Result<Settings> GetAppSettings(const RequestScope& rq, common::pg::Executor& xdb);

// The value of one setting; std::nullopt when the key is missing or its
// value is blank. Only a failed read is an error. A request that has read
// every setting (rq.settings) is answered from those.
common::Result<std::optional<std::string>> GetAppSetting(const RequestScope& rq, std::string_view key,
                                                         common::pg::Executor& xdb);

// The repository's release number (the page model's `version`); no row or a
// NULL value is an error.
common::Result<std::string> GetVersion(const RequestScope& rq, common::pg::Executor& xdb);

}  // namespace muro::app
