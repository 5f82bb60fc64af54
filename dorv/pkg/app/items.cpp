/*
 * Reads and changes the settings and the global items through whichever executor the caller
 * passes. The reads run fixed statements and pick columns by position, so they depend on the
 * column order in metadata_statements.h. Updates and deletes first go through the functions that
 * compose a qip statement, which yields the SQL and its arguments together, while creating calls a
 * repository procedure. The writes report execution errors only, not how many rows they touched.
 */
#include "dorv/pkg/app/items.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::app {

// Placeholders are numbered as the builder is filled: the value set first becomes $1 and the key
// of the condition $2.
qip::Statement UpdateSettingStatement(std::string_view key, std::string_view value) {
  qip::UpdateBuilder b;
  b.Table("app.t_settings").Set("value", std::string(value));
  b.Where({b.Equal("key", std::string(key))});
  return b.Build();
}

qip::Statement UpdateItemStatement(const Item& item, std::string_view user_name) {
  qip::UpdateBuilder b;
  b.Table("item.t_global_items")
      .Set("item_name", item.name)
      .Set("is_temp", columns::BoolParam(item.temp))
      .Set("commentary", item.comment)
      .Set("last_updated_by", std::string(user_name))
      .SetNow("last_updated_on");
  // SetNow writes CURRENT_TIMESTAMP into the text and uses no placeholder, so after the four
  // values set above the id is $5.
  b.Where({b.Equal("id", item.id)});
  return b.Build();
}

qip::Statement DeleteItemStatement(std::string_view id) {
  qip::DeleteBuilder b;
  b.From("item.t_global_items").Where({b.Equal("id", std::string(id))});
  return b.Build();
}

common::Result<Settings> GetSettings(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectSettings));
  Settings out;
  for (const common::pg::Row& row : r) out[row.Get(0).value_or("")] = row.Get(1).value_or("");
  return out;
}

common::Status ChangeSettings(const common::Context& ctx, common::pg::Executor& db, const Settings& settings) {
  common::pg::Batch batch;
  // The map iterates in key order, so the updates are queued in that order whatever order the
  // caller filled it in.
  for (const auto& [key, value] : settings) {
    qip::Statement st = UpdateSettingStatement(key, value);
    batch.Queue(std::move(st.sql), std::move(st.args));
  }
  RETURN_IF_ERROR(db.SendBatch(ctx, batch));
  return common::Ok();
}

common::Result<std::vector<Item>> GetItems(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectItems));
  std::vector<Item> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    Item it;
    it.id = row.Get(0).value_or("");
    it.name = row.Get(1).value_or("");
    ASSIGN_OR_RETURN(it.temp, columns::Bool(row.Get(2), "is_temp"));
    ASSIGN_OR_RETURN(it.built_in, columns::Bool(row.Get(3), "built_in"));
    out.push_back(std::move(it));
  }
  return out;
}

common::Result<Item> GetItem(const common::Context& ctx, common::pg::Executor& db, std::string_view id) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectItem, {std::string(id)}));
  Item it;
  // A missing row is not an error here: the caller gets a default Item and can tell it by the
  // empty id.
  if (r.RowCount() == 0) return it;
  const common::pg::Row row = r.At(0);
  it.id = row.Get(0).value_or("");
  it.name = row.Get(1).value_or("");
  ASSIGN_OR_RETURN(it.temp, columns::Bool(row.Get(2), "is_temp"));
  ASSIGN_OR_RETURN(it.built_in, columns::Bool(row.Get(3), "built_in"));
  // Kept optional, unlike the name, so a NULL commentary stays distinct from an empty one and is
  // written back as NULL by an update.
  it.comment = row.Get(4);
  return it;
}

common::Status CreateItem(const common::Context& ctx, common::pg::Executor& db, const Item& item,
                          std::string_view user_name) {
  // The list follows the placeholders $1 to $4 of kCreateItem.
  RETURN_IF_ERROR(
      db.Exec(ctx, kCreateItem, {item.name, columns::BoolParam(item.temp), item.comment, std::string(user_name)}));
  return common::Ok();
}

common::Status UpdateItem(const common::Context& ctx, common::pg::Executor& db, const Item& item,
                          std::string_view user_name) {
  qip::Statement st = UpdateItemStatement(item, user_name);
  RETURN_IF_ERROR(db.Exec(ctx, st.sql, st.args));
  return common::Ok();
}

common::Status DeleteItem(const common::Context& ctx, common::pg::Executor& db, std::string_view id) {
  qip::Statement st = DeleteItemStatement(id);
  RETURN_IF_ERROR(db.Exec(ctx, st.sql, st.args));
  return common::Ok();
}

}  // namespace dorv::app
