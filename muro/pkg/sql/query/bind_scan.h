// The Oracle bind scan: the distinct bind names of developers' Oracle code,
// in order of first appearance, and their usual binding to session values.
// Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/datasource/datasource.h"

namespace muro::query {

// The distinct bind names (":" and a name) of Oracle code, as written, in
// order of first appearance; binds inside quotes and comments are not seen.
//
//   OracleBindNames("select :B, :A, :B from dual")  // {"B", "A"}
std::vector<std::string> OracleBindNames(std::string_view code);

// Looks a session value up by name; nullopt when the session has none.
using ValueLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The usual binding of bind names: one named bind per name, in the given
// order, whose value is the session value of that exact name, the empty text
// when there is none.
std::vector<common::datasource::Bind> NamedBinds(std::span<const std::string> names,
                                                 const ValueLookup& value_of);

}  // namespace muro::query
