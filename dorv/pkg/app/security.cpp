/*
 * Reads and saves the authentications and the authorization schemes. The authentications are saved
 * as a list of actions, applied in three passes on one executor, so the caller's transaction
 * decides whether they take effect together. Schemes are handled one at a time: updates and
 * deletes are composed with qip, creating calls a procedure, and the input names are turned from
 * comma-joined text into an array on the way in and back on the way out.
 */
#include "dorv/pkg/app/security.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/request/columns.h"

namespace dorv::app {

// The Set calls fix the placeholder numbers, so their order must stay that of kUpdateAuthoriz. For
// the input "A,,B" the third argument is the array literal {"A","","B"}; an empty input gives
// NULL.
qip::Statement UpdateAuthorizStatement(const Authorization& a, std::string_view user_name) {
  qip::UpdateBuilder b;
  b.Table("app.t_authorization_schemes")
      .Set("name", a.name)
      .Set("source", a.sql)
      .Set("input", columns::SplitArray(a.input))
      .Set("error_message", a.error)
      .Set("id_source", columns::IntParam(a.source_id))
      .Set("last_updated_by", std::string(user_name))
      .Set("caching", a.caching)
      .Set("schema_type", a.schema_type)
      .SetNow("last_updated_on");
  // Eight values precede the condition and SetNow takes no placeholder, so the id is $9.
  b.Where({b.Equal("id", columns::IntParam(a.id))});
  return b.Build();
}

qip::Statement DeleteAuthorizStatement(int64_t id) {
  qip::DeleteBuilder b;
  b.From("app.t_authorization_schemes").Where({b.Equal("id", columns::IntParam(id))});
  return b.Build();
}

common::Result<std::vector<Authentication>> GetAuthList(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectAuthList));
  std::vector<Authentication> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    Authentication a;
    ASSIGN_OR_RETURN(a.id, columns::Int(row.Get(0), "id"));
    a.name = row.Get(1).value_or("");
    a.auth_type = row.Get(2).value_or("");
    out.push_back(std::move(a));
  }
  return out;
}

// For a list of create X, delete 4, update 5 the statements run as delete 4, create X, update 5.
// Deleting first means a create in the same save no longer meets the rows being removed. The
// statements before a failure have already run, so `tx` has to be a transaction for them to be
// undone.
common::Status ProcessAuth(const common::Context& ctx, const std::vector<Authentication>& list,
                           std::string_view user_name, common::pg::Executor& tx) {
  for (const Authentication& a : list) {
    if (a.action == "delete") RETURN_IF_ERROR(DeleteAuth(ctx, a.id, tx));
  }
  for (const Authentication& a : list) {
    // The entry's id is not used here, only its name and type.
    if (a.action == "create") RETURN_IF_ERROR(tx.Exec(ctx, kCreateAuth, {a.name, a.auth_type, std::string(user_name)}));
  }
  for (const Authentication& a : list) {
    if (a.action == "update") {
      // An id that matches no row changes nothing and does not end the save.
      RETURN_IF_ERROR(
          tx.Exec(ctx, kUpdateAuth, {a.name, a.auth_type, std::string(user_name), columns::IntParam(a.id)}));
    }
  }
  return common::Ok();
}

common::Status DeleteAuth(const common::Context& ctx, int64_t id, common::pg::Executor& tx) {
  RETURN_IF_ERROR(tx.Exec(ctx, kDeleteAuth, {columns::IntParam(id)}));
  return common::Ok();
}

common::Result<std::vector<Authorization>> GetAuthorizList(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectAuthorizList));
  std::vector<Authorization> out;
  out.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    Authorization a;
    // An id that cannot be read fails the whole list rather than skipping the row. The fields not
    // selected keep their defaults, so such an entry is not fit for UpdateAuthoriz.
    ASSIGN_OR_RETURN(a.id, columns::Int(row.Get(0), "id"));
    a.name = row.Get(1).value_or("");
    out.push_back(std::move(a));
  }
  return out;
}

common::Result<Authorization> GetAuthoriz(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectAuthoriz, {columns::IntParam(id)}));
  Authorization a;
  ASSIGN_OR_RETURN(a.id, columns::Int(row.Get(0), "id"));
  a.name = row.Get(1).value_or("");
  a.sql = row.Get(2);
  // The reverse of the SplitArray used when saving; the result is plain text, not an optional like
  // its neighbours.
  ASSIGN_OR_RETURN(a.input, columns::JoinArray(row.Get(3), "input"));
  a.error = row.Get(4);
  ASSIGN_OR_RETURN(a.source_id, columns::Int(row.Get(5), "id_source"));
  a.caching = row.Get(6);
  a.schema_type = row.Get(7);
  return a;
}

common::Status CreateAuthoriz(const common::Context& ctx, common::pg::Executor& db, const Authorization& a,
                              std::string_view user_name) {
  // Bound by position to $1 to $8 of kCreateAuthoriz; the scheme's id is not passed.
  RETURN_IF_ERROR(db.Exec(ctx, kCreateAuthoriz,
                          {a.name, a.sql, columns::SplitArray(a.input), a.error, columns::IntParam(a.source_id),
                           std::string(user_name), a.caching, a.schema_type}));
  return common::Ok();
}

common::Status UpdateAuthoriz(const common::Context& ctx, common::pg::Executor& db, const Authorization& a,
                              std::string_view user_name) {
  qip::Statement st = UpdateAuthorizStatement(a, user_name);
  // Success means that the statement ran: an unknown id updates no row and still returns Ok, as it
  // does in DeleteAuthoriz.
  RETURN_IF_ERROR(db.Exec(ctx, st.sql, st.args));
  return common::Ok();
}

common::Status DeleteAuthoriz(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  qip::Statement st = DeleteAuthorizStatement(id);
  RETURN_IF_ERROR(db.Exec(ctx, st.sql, st.args));
  return common::Ok();
}

}  // namespace dorv::app
