/*
 * Finds the bind names of Oracle code with the SQL lexer and pairs names with session values to
 * make named binds.
 */
#include "muro/pkg/sql/query/bind_scan.h"

#include "muro/pkg/sql/query/sql_lexer.h"

namespace muro::query {

std::vector<std::string> OracleBindNames(std::string_view code) {
  SqlLexer lx = SqlLexer::NewArgParser(code, "oracle");
  lx.Parse();
  std::vector<std::string> names;
  // The lexer gives views, so each name is copied to outlive `lx`.
  for (std::string_view name : lx.GetArgs()) names.emplace_back(name);
  return names;
}

std::vector<common::datasource::Bind> NamedBinds(std::span<const std::string> names,
                                                 const ValueLookup& value_of) {
  std::vector<common::datasource::Bind> binds;
  binds.reserve(names.size());
  for (const std::string& name : names) {
    // A missing value becomes the empty text, never an unset bind.
    binds.push_back(common::datasource::Bind::Named(name, value_of(name).value_or("")));
  }
  return binds;
}

}  // namespace muro::query
