#include "muro/init/ds/registry.h"

#include <map>

#include "common/log/log.h"
#include "common/pg/literal.h"
#include "common/pg/pool.h"
#include "common/strings/strings.h"
#include "muro/init/ds/statements.h"

namespace muro::ds {
namespace {

// A text[] column: NULL is an empty list. A NULL element names no session
// value, so it is refused rather than guessed at.
common::Result<std::vector<std::string>> NameList(const common::pg::Row& row, const char* column) {
  ASSIGN_OR_RETURN(std::optional<std::string> text, row.Get(column));
  std::vector<std::string> names;
  if (!text) return names;
  ASSIGN_OR_RETURN(common::pg::NullableTexts elements, common::pg::ParseArray(*text));
  names.reserve(elements.size());
  for (auto& e : elements) {
    if (!e) return common::Errf("{}: a name list holds NULL: {}", column, *text);
    names.push_back(std::move(*e));
  }
  return names;
}

common::Result<int> ParseId(const std::optional<std::string>& text) {
  if (!text) return common::Err("app.t_data_sources.id is NULL");
  std::optional<int32_t> id = common::strings::ParseInt32(*text);
  if (!id) return common::Errf("app.t_data_sources.id is not an integer: {}", *text);
  return *id;
}

}  // namespace

common::Status Sources::AddSource(common::pg::Pool& repository, std::shared_ptr<common::datasource::Pool> pool,
                                  std::string_view name, std::string_view db_type) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r,
                   repository.Query(common::Context::Background(), kSelectSource, {std::string(name)}));
  if (r.RowCount() == 0) {
    return common::Errf("Data source {} not found in config. Please define connection options and try again.",
                        name);
  }
  const common::pg::Row row = r.At(0);
  auto ds = std::make_shared<DataSource>();
  ASSIGN_OR_RETURN(ds->id, ParseId(row.Get(0)));
  ds->name = row.Get(1).value_or("");
  ds->init_proc = row.Get(2);
  ASSIGN_OR_RETURN(ds->init_input, NameList(row, "init_input"));
  ASSIGN_OR_RETURN(ds->init_output, NameList(row, "init_output"));
  ds->clean_proc = row.Get(5);
  ASSIGN_OR_RETURN(ds->clean_input, NameList(row, "cleanup_input"));
  ASSIGN_OR_RETURN(ds->clean_output, NameList(row, "cleanup_output"));
  ds->db_type = std::string(db_type);
  ds->pool = std::move(pool);
  common::log::Printf("Data source {} with id {} loaded", ds->name, ds->id);
  const int id = ds->id;
  sources_[id] = std::move(ds);
  return common::Ok();
}

std::shared_ptr<const DataSource> Sources::FindSource(int id) const {
  auto it = sources_.find(id);
  return it == sources_.end() ? nullptr : it->second;
}

}  // namespace muro::ds
