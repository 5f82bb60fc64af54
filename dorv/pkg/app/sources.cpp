/*
 * Lists the data sources, changes their rows and checks a registered pool. The row functions run
 * on the executor passed in and never commit, so a batch from ProcessSources stands or falls with
 * the caller's transaction. ProcessSources routes each entry by its action to a function that
 * sends one statement, and the first error stops the batch. CheckSource uses no executor: it goes
 * through the registry to the source's own pool.
 */
#include "dorv/pkg/app/sources.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/init/ds/registry.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::app {
namespace {

using common::pg::Param;

// An absent id becomes a null parameter; a present one travels as decimal text, so 7 is sent as
// "7".
Param IdParam(const std::optional<int32_t>& id) {
  if (!id) return std::nullopt;
  return std::to_string(*id);
}

}  // namespace

common::Result<std::vector<DataSource>> GetSources(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectSources));
  std::vector<DataSource> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    DataSource s;
    // Columns are read by position, so this order must match the select list of kSelectSources. A
    // null name turns into "", while the procedures and item lists keep null apart from empty
    // text.
    s.source_name = row.Get(0).value_or("");
    s.init_proc = row.Get(1);
    s.init_input = row.Get(2);
    s.init_output = row.Get(3);
    s.clean_proc = row.Get(4);
    s.clean_input = row.Get(5);
    s.clean_output = row.Get(6);
    // A null id leaves `s.id` unset. A failed conversion ends the whole read, and the rows
    // gathered so far are dropped.
    ASSIGN_OR_RETURN(std::optional<int64_t> id, columns::NullableInt(row.Get(7), "id"));
    if (id) s.id = static_cast<int32_t>(*id);
    s.database_type = row.Get(8).value_or("");
    out.push_back(std::move(s));
  }
  return out;
}

common::Status ProcessSources(const common::Context& ctx, const std::vector<DataSource>& list,
                              std::string_view user_name, common::pg::Executor& tx) {
  // Separate passes make the outcome independent of how the kinds are mixed in the list: {update
  // 3, create X, delete 5} runs as delete 5, create X, update 3.
  for (const DataSource& s : list) {
    if (s.action == "delete") RETURN_IF_ERROR(DeleteSource(ctx, s.id.value_or(0), tx));
  }
  for (const DataSource& s : list) {
    if (s.action == "create") RETURN_IF_ERROR(CreateSource(ctx, user_name, tx, s));
  }
  for (const DataSource& s : list) {
    if (s.action == "update") RETURN_IF_ERROR(UpdateSource(ctx, user_name, tx, s));
  }
  return common::Ok();
}

common::Status CreateSource(const common::Context& ctx, std::string_view user_name, common::pg::Executor& tx,
                            const DataSource& s) {
  // Parameters bind by position to kCreateSource. `s.id` is not among them, even when the entry
  // carries one.
  RETURN_IF_ERROR(tx.Exec(ctx, kCreateSource,
                          {s.source_name, std::string(user_name), s.init_proc, columns::SplitNullable(s.init_input),
                           columns::SplitNullable(s.init_output), s.clean_proc, columns::SplitNullable(s.clean_input),
                           columns::SplitNullable(s.clean_output), s.database_type}));
  return common::Ok();
}

common::Status UpdateSource(const common::Context& ctx, std::string_view user_name, common::pg::Executor& tx,
                            const DataSource& s) {
  // The id comes first here, so each later value sits one position further on than in
  // CreateSource.
  RETURN_IF_ERROR(tx.Exec(ctx, kUpdateSource,
                          {IdParam(s.id), s.source_name, std::string(user_name), s.init_proc,
                           columns::SplitNullable(s.init_input), columns::SplitNullable(s.init_output), s.clean_proc,
                           columns::SplitNullable(s.clean_input), columns::SplitNullable(s.clean_output),
                           s.database_type}));
  return common::Ok();
}

common::Status DeleteSource(const common::Context& ctx, int64_t id, common::pg::Executor& tx) {
  RETURN_IF_ERROR(tx.Exec(ctx, kDeleteSource, {std::to_string(id)}));
  return common::Ok();
}

common::Status CheckSource(const common::Context& ctx, const ds::Sources* sources, int64_t id) {
  // A null registry counts as one without the source. The shared pointer keeps the pool alive
  // while its state is checked.
  std::shared_ptr<ds::Pool> pool = sources != nullptr ? sources->Find(id) : nullptr;
  if (pool == nullptr) return common::Err("Data source not registered in configure files.");
  return pool->CheckState(ctx);
}

}  // namespace dorv::app
