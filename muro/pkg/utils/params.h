// Session values as statement parameters: positional binds for developers'
// code and queries (PrepareParams), one hstore text for the repository
// (MapToHstore); and Max for paging figures.
//
// The session values are any map from name to text with find() and
// iteration (std::map, std::unordered_map).
//
// Thread-safe: no state; the caller's map must not change during a call.
//
//   // select ... where dept = $1 and name like $2, inputs "P1_DEPT,P1_NAME"
//   std::vector<Bind> binds = utils::PrepareParams(session_values, {"P1_DEPT", "P1_NAME"});
//   // session {"A": "1", "B": ""}: MapToHstore gives "A"=>"1", "B"=>""
#pragma once

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/datasource/datasource.h"

namespace muro::utils {

// One positional bind per name, in the names' order: the session value when
// the session holds a non-empty value for the name, else NULL (an empty and
// a missing value both bind as NULL).
template <typename Map>
std::vector<common::datasource::Bind> PrepareParams(const Map& values, std::span<const std::string> names) {
  std::vector<common::datasource::Bind> binds;
  binds.reserve(names.size());
  for (const std::string& name : names) {
    auto it = values.find(name);
    if (it != values.end() && !it->second.empty()) {
      binds.push_back(common::datasource::Bind::In(it->second));
    } else {
      binds.push_back(common::datasource::Bind::In(std::nullopt));
    }
  }
  return binds;
}

template <typename Map>
std::vector<common::datasource::Bind> PrepareParams(const Map& values, std::initializer_list<std::string> names) {
  return PrepareParams(values, std::span<const std::string>(names.begin(), names.size()));
}

// Appends `"key"=>"value"` with `"` and `\` escaped by a backslash, the
// quoting that hstore's text input reads back unchanged.
void AppendHstorePair(std::string& out, std::string_view key, std::string_view value);

// All session values as one hstore text literal, `"K"=>"V", "K2"=>"V2"`, in
// the map's order; every value is a text (never NULL), an empty one "".
// No values give the empty text, an empty hstore.
template <typename Map>
std::string MapToHstore(const Map& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += ", ";
    AppendHstorePair(out, key, value);
  }
  return out;
}

// The largest of one or more integers, in the type of the first.
template <std::integral T, std::convertible_to<T>... Rest>
constexpr T Max(T first, Rest... rest) {
  T best = first;
  ((best = static_cast<T>(rest) > best ? static_cast<T>(rest) : best), ...);
  return best;
}

}  // namespace muro::utils
