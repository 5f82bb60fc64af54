/*
 * Maps repository rows to UserEntry and UserInfo values and sends changes back through the
 * repository's procedures. Columns are read by position, so a select list in statements.h and the
 * indexes used here must change together. The functions keep no state between calls and open no
 * transaction: Create counts the name and then calls the procedure, leaving the unique index to
 * settle a race. Bootstrap builds on AnyUser and Create, so its administrator passes the same name
 * check as other new users.
 */
#include "dorv/pkg/user/user.h"

#include "common/pg/conn.h"
#include "common/pg/result.h"
#include "dorv/pkg/request/columns.h"
#include "dorv/pkg/user/statements.h"

namespace dorv::user {
namespace {

using common::pg::Param;

// NULL is refused first because NullableInt answers with an optional and the dereference below
// needs a value; an id or a count is thus never silently 0.
common::Result<int64_t> ReadInt(const std::optional<std::string>& text, std::string_view column) {
  if (!text) return common::Errf("{} is NULL", column);
  ASSIGN_OR_RETURN(std::optional<int64_t> v, columns::NullableInt(text, column));
  return *v;
}

// PostgreSQL's text format writes true as "t"; NULL and other texts read as false.
bool ReadBool(const std::optional<std::string>& text) { return text && *text == "t"; }

Param Bool(bool b) { return std::string(b ? "true" : "false"); }

}  // namespace

// Add hands back the placeholder, so the name travels as an argument and never becomes part of the
// SQL text.
qip::Statement CountUserNameStatement(std::string_view name) {
  qip::SelectBuilder b;
  b.Select({"count(1)"}).From({"app.t_app_users"});
  b.Where({"upper(user_name) = upper(" + b.args->Add(std::string(name)) + ")"});
  return b.Build();
}

// Set comes before Equal to match kPatchUserLang: the language is $1, the id $2.
qip::Statement PatchStatement(const UserInfo& info) {
  qip::UpdateBuilder b;
  b.Table("app.t_app_users").Set("interface_lang", info.lang);
  b.Where({b.Equal("id_user", std::to_string(info.id))});
  return b.Build();
}

// Column 0 decides what column 1 means: the cookie on success, the refusal otherwise.
common::Result<std::string> Login(const common::Context& ctx, common::pg::Executor& db, const LoginRequest& req) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kLoginUser, {req.login, req.password}));
  std::string result = row.Get(1).value_or("");
  if (ReadBool(row.Get(0))) return result;
  // Err takes the text as it is; Errf would treat it as a format.
  return common::Err(std::move(result));
}

common::Result<bool> CheckSession(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kCheckSession, {std::string(cookie)}));
  return ReadBool(row.Get(0));
}

common::Result<std::vector<UserEntry>> GetList(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::QueryResult r, db.Query(ctx, kSelectUsers));
  std::vector<UserEntry> users;
  users.reserve(r.RowCount());
  for (const common::pg::Row& row : r) {
    UserEntry e;
    ASSIGN_OR_RETURN(e.id, ReadInt(row.Get(0), "id_user"));
    e.user_name = row.Get(1).value_or("");
    // A NULL lock stays null in the list, while GetInfo turns it into false.
    e.locked = columns::NullableBool(row.Get(2));
    e.user_role = row.Get(3);
    users.push_back(std::move(e));
  }
  return users;
}

// Compares against the whole list, case included, so false does not promise that Create will
// accept the name.
common::Result<bool> Exists(const common::Context& ctx, common::pg::Executor& db, std::string_view name) {
  ASSIGN_OR_RETURN(std::vector<UserEntry> users, GetList(ctx, db));
  for (const UserEntry& e : users) {
    if (e.user_name == name) return true;
  }
  return false;
}

// The statement gives first_name before last_name, the reverse of the struct. It selects no
// password, so that field keeps its null default.
common::Result<UserInfo> GetInfo(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectUserInfo, {std::to_string(id)}));
  UserInfo u;
  ASSIGN_OR_RETURN(u.id, ReadInt(row.Get(0), "id_user"));
  u.user_name = row.Get(1).value_or("");
  u.first_name = row.Get(2);
  u.last_name = row.Get(3);
  u.email = row.Get(4);
  u.locked = ReadBool(row.Get(5));
  u.role = row.Get(6).value_or("");
  u.lang = row.Get(7);
  u.ds_exists = ReadBool(row.Get(8));
  return u;
}

common::Status Create(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info) {
  constexpr std::string_view kNameExists = "User name already exists";
  qip::Statement count_st = CountUserNameStatement(info.user_name);
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, count_st.sql, count_st.args));
  ASSIGN_OR_RETURN(int64_t count, ReadInt(row.Get(0), "count"));
  if (count > 0) return common::Err(std::string(kNameExists));
  auto st = db.Exec(ctx, kCreateUser,
                    {info.user_name, info.first_name, info.last_name, info.email, info.password, Bool(info.locked),
                     info.role});
  // A create of the same name that committed after the count: the same
  // refusal as had it come first.
  if (!st && common::pg::IsUniqueViolation(st.error(), kUserNameKey)) return common::Err(std::string(kNameExists));
  // Only a clash on the user name key is reworded; other failures keep their own error.
  if (!st) return common::Err(st.error());
  return common::Ok();
}

// The whole record is sent apart from the name, so callers must fill in role and locked even when
// only another field changes.
common::Status Update(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info) {
  RETURN_IF_ERROR(db.Exec(ctx, kUpdateUser,
                          {info.first_name, info.last_name, info.email, info.password, Bool(info.locked),
                           std::to_string(info.id), info.role}));
  return common::Ok();
}

common::Result<int64_t> GetID(const common::Context& ctx, common::pg::Executor& db, std::string_view cookie) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kSelectSessionUserId, {std::string(cookie)}));
  return ReadInt(row.Get(0), "id_user");
}

common::Status Patch(const common::Context& ctx, common::pg::Executor& db, const UserInfo& info) {
  // Returning here keeps a missing language from overwriting the stored one with NULL.
  if (!info.lang) return common::Ok();
  qip::Statement st = PatchStatement(info);
  RETURN_IF_ERROR(db.Exec(ctx, st.sql, st.args));
  return common::Ok();
}

common::Status Delete(const common::Context& ctx, common::pg::Executor& db, int64_t id) {
  RETURN_IF_ERROR(db.Exec(ctx, kDeleteUser, {std::to_string(id)}));
  return common::Ok();
}

common::Result<bool> AnyUser(const common::Context& ctx, common::pg::Executor& db) {
  ASSIGN_OR_RETURN(common::pg::Row row, db.QueryRow(ctx, kAnyUser));
  return ReadBool(row.Get(0));
}

common::Result<bool> Bootstrap(const common::Context& ctx, common::pg::Executor& db, std::string_view name,
                               std::string_view password) {
  // Tested before AnyUser, so without a password no query runs.
  if (password.empty()) return false;
  ASSIGN_OR_RETURN(bool any, AnyUser(ctx, db));
  if (any) return false;
  UserInfo admin;
  admin.user_name = std::string(name.empty() ? std::string_view("ADMIN") : name);
  admin.password = std::string(password);
  admin.role = "ADMIN";
  // If the same name is created after AnyUser answered, this returns Create's refusal, not false.
  RETURN_IF_ERROR(Create(ctx, db, admin));
  return true;
}

}  // namespace dorv::user
