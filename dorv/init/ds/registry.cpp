#include "dorv/init/ds/registry.h"

#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"
#include "dorv/init/ds/statements.h"

namespace dorv::ds {
namespace {

common::Result<int64_t> ParseId(const std::optional<std::string>& text) {
  if (!text) return common::Err("app.t_data_sources.id is NULL");
  std::optional<int64_t> id = common::strings::ParseInt64(*text);
  if (!id) return common::Errf("app.t_data_sources.id is not an integer: {}", *text);
  return *id;
}

}  // namespace

common::Status Sources::AddSource(common::pg::Pool& repository, std::shared_ptr<db::DB> db, std::string_view name,
                                  std::string_view type) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r,
                   repository.Query(common::Context::Background(), kSelectSourceId, {std::string(name)}));
  if (r.RowCount() == 0) {
    return common::Errf("Data source {} not found in config. Please define connection options and try again.",
                        name);
  }
  ASSIGN_OR_RETURN(int64_t id, ParseId(r.At(0).Get(0)));
  sources_[id] = std::make_shared<Pool>(std::move(db), std::string(type));
  common::log::Printf("Data source {} with id {} loaded", name, id);
  return common::Ok();
}

std::shared_ptr<Pool> Sources::Find(int64_t id) const {
  auto it = sources_.find(id);
  return it == sources_.end() ? nullptr : it->second;
}

}  // namespace dorv::ds
