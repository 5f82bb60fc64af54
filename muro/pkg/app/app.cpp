/*
 * Reads the application's settings and the repository's release number through the meta queries,
 * on the executor the caller passes. A setting is answered from the request's snapshot when
 * rq.settings is set and by its own query otherwise; on both paths a missing key and a NULL value
 * come back as nullopt.
 */
#include "muro/pkg/app/app.h"

#include "common/pg/conn.h"
#include "muro/pkg/app/statements.h"
#include "muro/pkg/request/meta.h"

namespace muro::app {

common::Result<Settings> GetAppSettings(const RequestScope& rq, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kGetAppSettings));
  Settings settings;
  for (const common::pg::Row& row : rows) {
    settings[row.Get(0).value_or("")] = row.Get(1);
  }
  return settings;
}

common::Result<std::optional<std::string>> GetAppSetting(const RequestScope& rq, std::string_view key,
                                                         common::pg::Executor& xdb) {
  if (rq.settings != nullptr) {
    auto it = rq.settings->find(std::string(key));
    return it == rq.settings->end() ? std::optional<std::string>() : it->second;
  }
  auto row = MetaQueryRow(rq, xdb, kGetAppSetting, {std::string(key)});
  if (!row) {
    // No row means the key does not exist, an ordinary answer here; other failures go up as
    // errors.
    if (row.error().Is(common::pg::NoRows())) return std::optional<std::string>();
    return common::Err(row.error());
  }
  return row->Get(0);
}

common::Result<std::string> GetVersion(const RequestScope& rq, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kGetVersion));
  std::optional<std::string> version = row.Get(0);
  if (!version) return common::Err("the repository's release number is NULL");
  return *version;
}

}  // namespace muro::app
