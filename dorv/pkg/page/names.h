// Checks of the names the component dictionary supplies, before they are
// spliced into a statement.
//
// Thread-safety: plain functions.
#pragma once

#include <string_view>

namespace dorv::page::internal {

// A lower-case plain identifier: [a-z_][a-z0-9_]*.
inline bool IsPlainName(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || s[0] == '_')) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// "schema.table", both plain names.
inline bool IsTableName(std::string_view s) {
  const size_t dot = s.find('.');
  return dot != std::string_view::npos && IsPlainName(s.substr(0, dot)) && IsPlainName(s.substr(dot + 1));
}

// A read expression of ds.v_prop_source: a plain column, or
// "array_to_string(column, 'delimiter')" with the delimiter a quoted literal
// whose quotes are doubled and that holds no backslash.
inline bool IsPropField(std::string_view s) {
  if (IsPlainName(s)) return true;
  constexpr std::string_view kOpen = "array_to_string(";
  if (!s.starts_with(kOpen) || !s.ends_with("')")) return false;
  s.remove_prefix(kOpen.size());
  s.remove_suffix(2);
  const size_t comma = s.find(", '");
  if (comma == std::string_view::npos || !IsPlainName(s.substr(0, comma))) return false;
  std::string_view lit = s.substr(comma + 3);
  for (size_t i = 0; i < lit.size(); ++i) {
    if (lit[i] == '\\') return false;
    if (lit[i] == '\'') {
      if (i + 1 >= lit.size() || lit[i + 1] != '\'') return false;
      ++i;
    }
  }
  return true;
}

}  // namespace dorv::page::internal
