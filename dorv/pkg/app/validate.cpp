#include "dorv/pkg/app/validate.h"

#include <memory>

#include <fmt/core.h>

#include "dorv/init/ds/registry.h"

namespace dorv::app {
namespace {

common::Result<std::shared_ptr<ds::Pool>> Find(const ds::Sources& sources, int64_t id) {
  std::shared_ptr<ds::Pool> pool = sources.Find(id);
  if (!pool) return common::Err(DataSourceNotFound());
  return pool;
}

common::Status StatusOf(const common::Result<std::vector<db::Column>>& r) {
  if (!r) return common::Err(r.error());
  return common::Ok();
}

}  // namespace

const common::Error& DataSourceNotFound() {
  static const common::Error kErr = common::Error::Sentinel("Data source not found.");
  return kErr;
}

common::Result<ValidatePropertyResponse> ValidateProperty(const common::Context& ctx, const ds::Sources& sources,
                                                          const ValidatePropertyRequest& req) {
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Pool> db, Find(sources, req.source_id));
  ValidatePropertyResponse resp;
  common::Status st;
  const std::string& t = req.type;
  if (t == "SQL" || t == "EXISTS" || t == "NOT_EXISTS") {
    auto cols = db->ParseSql(ctx, req.code);
    st = StatusOf(cols);
    if (cols) resp.columns = std::move(*cols);
  } else if (t == "SQL_LIST") {
    auto cols = db->ParseSql(ctx, req.code);
    st = StatusOf(cols);
    if (cols && cols->size() < 2) st = common::Errf("List must return at least 2 columns, got {}", cols->size());
  } else if (t == "BLOCK") {
    st = db->ParseBlock(ctx, req.code);
  } else if (t == "AUTH_FUNC") {
    st = db->ParseAuthFunc(ctx, req.code);
  } else if (t == "SQL_EXPRESSION") {
    st = db->ParseSqlBool(ctx, req.code);
  } else if (t == "FUNC_BLOCK_BOOL") {
    st = db->ParseBlockBool(ctx, req.code);
  } else if (t == "PLSQL_EXPRESSION") {
    st = db->ParseBlockBool(ctx, fmt::format("return {};", req.code));
  } else if (t == "FUNC_BODY_RETURNING_SQL") {
    auto text = db->ExecBlockString(ctx, req.code);
    if (!text) {
      st = common::Err(text.error());
    } else {
      auto cols = db->ParseSql(ctx, *text);
      st = StatusOf(cols);
      if (cols) resp.columns = std::move(*cols);
    }
  } else if (t == "FUNC_BODY_RETURNING_STRING" || t == "FUNC_BODY_RETURNING_ERR_TEXT") {
    st = db->ParseFuncString(ctx, req.code);
  } else {
    st = common::Err("Not supported");
  }
  resp.result = st ? "OK" : st.error().text();
  return resp;
}

common::Result<std::vector<db::Column>> ParseSql(const common::Context& ctx, const ds::Sources& sources,
                                                 std::string_view sql, int64_t source_id) {
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Pool> db, Find(sources, source_id));
  return db->ParseSql(ctx, sql);
}

common::Status ParseSqlBool(const common::Context& ctx, const ds::Sources& sources, std::string_view expression,
                            int64_t source_id) {
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Pool> db, Find(sources, source_id));
  return db->ParseSqlBool(ctx, expression);
}

common::Status ParseSqlBlock(const common::Context& ctx, const ds::Sources& sources, std::string_view block,
                             int64_t source_id) {
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Pool> db, Find(sources, source_id));
  return db->ParseBlock(ctx, block);
}

}  // namespace dorv::app
