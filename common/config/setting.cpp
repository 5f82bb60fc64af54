/*
 * Reads a truth value from the environment by comparing its lower-cased text with two fixed word
 * lists, so that a missing, a readable and an unreadable value stay three separate outcomes.
 */
#include "common/config/setting.h"

#include <cstdlib>
#include <string>

#include "common/strings/strings.h"

namespace common::config {

std::optional<bool> ParseTruth(std::string_view text) {
  const std::string lower = strings::AsciiLower(text);
  for (std::string_view yes : {"true", "1", "yes", "on"}) {
    if (lower == yes) return true;
  }
  for (std::string_view no : {"false", "0", "no", "off"}) {
    if (lower == no) return false;
  }
  return std::nullopt;
}

Result<bool> BoolSetting(std::string_view name, bool fallback) {
  const char* value = std::getenv(std::string(name).c_str());
  // The empty text must leave here: ParseTruth gives nullopt for it, which would end in the error
  // below.
  if (value == nullptr || *value == '\0') return fallback;
  if (std::optional<bool> truth = ParseTruth(value)) return *truth;
  return Errf("{}=\"{}\" is neither true nor false: write true or false (also 1/0, yes/no, on/off)", name,
              value);
}

}  // namespace common::config
