// Settings the servers read from their environment. A truth value is
// written as an operator would write it; a value that reads neither way
// stops the start instead of silently meaning "off".
//
//   auto secure = common::config::BoolSetting("MURO_COOKIE_SECURE");
//   if (!secure) Fatal(secure.error().text());
#pragma once

#include <optional>
#include <string_view>

#include "common/base/error.h"

namespace common::config {

// `text` as a truth value: true, 1, yes, on and false, 0, no, off, in any
// case; nullopt for anything else (the empty text included).
std::optional<bool> ParseTruth(std::string_view text);

// The truth value of the environment variable `name`; `fallback` when it is
// unset or empty. Any other text fails as
// `MURO_COOKIE_SECURE="maybe" is neither true nor false: write true or false (also 1/0, yes/no, on/off)`.
Result<bool> BoolSetting(std::string_view name, bool fallback = false);

}  // namespace common::config
