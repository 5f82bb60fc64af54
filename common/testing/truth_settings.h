// The spellings of a truth setting (common/config/setting.h) that the
// servers' start-up tests try on each setting of that kind, so that every
// such setting is held to the same table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace common::testing {

struct TruthSettingCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: unset
  std::optional<bool> truth;         // nullopt: the start fails
};

inline std::vector<TruthSettingCase> TruthSettingCases() {
  return {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"1", "1", true},
      {"true", "true", true},
      {"TRUE", "TRUE", true},
      {"yes", "yes", true},
      {"On", "On", true},
      {"0", "0", false},
      {"False", "False", false},
      {"no", "no", false},
      {"off", "off", false},
      {"a typing error", "ture", std::nullopt},
      {"2", "2", std::nullopt},
      {"y", "y", std::nullopt},
      {"blank after the word", "yes ", std::nullopt},
  };
}

// The one line a start refused for `name`'s value `value` prints.
inline std::string TruthSettingRefusal(const std::string& name, const std::string& value) {
  return name + "=\"" + value + "\" is neither true nor false: write true or false (also 1/0, yes/no, on/off)";
}

}  // namespace common::testing
