// The repository statements of application settings and the release number.
#pragma once

#include <string_view>

namespace muro::app {

// Every setting; an empty or blank value reads as NULL.
inline constexpr std::string_view kGetAppSettings = "SELECT key, nullif(trim(s.value),'') FROM app.t_settings s";

// One setting by its key; an empty or blank value reads as NULL.
inline constexpr std::string_view kGetAppSetting =
    "SELECT nullif(trim(s.value),'') FROM app.t_settings s where s.key = $1";

// The repository's release number.
inline constexpr std::string_view kGetVersion = "select version_number from ver.dorv_release";

}  // namespace muro::app
