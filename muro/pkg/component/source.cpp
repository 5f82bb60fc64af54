/*
 * Gives a region's statement and the arguments to run it with. A caller first gets the text from
 * SourceStatement, which may run a code block in its transaction, and then passes it to
 * SourceArgs, which needs the finished text to find Oracle's bind names.
 */
#include "muro/pkg/component/source.h"

#include "muro/pkg/sql/query/bind_scan.h"
#include "muro/pkg/sql/query/wrapper.h"

namespace muro::component {

common::Result<std::string> SourceStatement(const RequestScope& rq, const Source& source,
                                            const exec::Values& values, ds::Tx& tx) {
  if (source.type != kFuncBodyReturningSql) return source.text.value_or("");
  // No output names are given: the block's text result is the statement itself.
  exec::Options options{.code = source.text.value_or(""), .input = source.input, .output = {}};
  return exec::GetExecutor(tx, options)->ExecuteString(rq, values);
}

std::vector<common::datasource::Bind> PositionalArgs(const std::vector<std::string>& input,
                                                     const exec::Values& values) {
  std::vector<common::datasource::Bind> args;
  for (const std::string& name : input) {
    auto it = values.find(name);
    // A missing item and an empty one both bind NULL but keep their place, so $2 stays the second
    // name of `input`.
    bool present = it != values.end() && !it->second.empty();
    args.push_back(common::datasource::Bind::In(present ? std::optional(it->second) : std::nullopt));
  }
  return args;
}

std::vector<common::datasource::Bind> SourceArgs(std::string_view dialect, std::string_view sql,
                                                 const std::vector<std::string>& input, const exec::Values& values) {
  // Oracle ignores `input`, PostgreSQL ignores `sql`.
  if (dialect == query::kOracle) {
    std::vector<std::string> names = query::OracleBindNames(sql);
    return query::NamedBinds(names, [&](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      return it == values.end() ? std::string() : it->second;
    });
  }
  if (dialect == query::kPostgreSQL) return PositionalArgs(input, values);
  return {};
}

}  // namespace muro::component
