/*
 * Checks a developer's code on its data source, or a property value against the dictionary's
 * lists. ValidateProperty finds the pool, picks the check by type and folds its failure into the
 * response text. ValidateListedValue handles properties with listed values and answers none for
 * the rest, which leaves them to ValidateProperty. The Parse functions at the end make a single
 * check and hand its error back as an error.
 */
#include "dorv/pkg/app/validate.h"

#include <memory>

#include <fmt/core.h>

#include "dorv/init/ds/registry.h"
#include "dorv/pkg/settings/settings.h"

namespace dorv::app {
namespace {

// Turns a missing pool into the shared sentinel error, so callers return before touching a
// database. The shared pointer they receive holds the pool for the length of the check.
common::Result<std::shared_ptr<ds::Pool>> Find(const ds::Sources& sources, int64_t id) {
  std::shared_ptr<ds::Pool> pool = sources.Find(id);
  if (!pool) return common::Err(DataSourceNotFound());
  return pool;
}

// Drops the columns and keeps only success or the error, so that query checks fit the same `st` as
// checks that give no columns.
common::Status StatusOf(const common::Result<std::vector<db::Column>>& r) {
  if (!r) return common::Err(r.error());
  return common::Ok();
}

// The types ValidateProperty checks as code on a data source.
constexpr std::string_view kCodeTypes[] = {
    "SQL",
    "EXISTS",
    "NOT_EXISTS",
    "SQL_LIST",
    "BLOCK",
    "AUTH_FUNC",
    "SQL_EXPRESSION",
    "FUNC_BLOCK_BOOL",
    "PLSQL_EXPRESSION",
    "FUNC_BODY_RETURNING_SQL",
    "FUNC_BODY_RETURNING_STRING",
    "FUNC_BODY_RETURNING_ERR_TEXT",
};

// The match is exact: "sql" is no code type. Keep the list in step with the branches of
// ValidateProperty, since a type missing here could be judged as a listed value if the dictionary
// has a property of that name.
bool IsCodeType(std::string_view type) {
  for (std::string_view t : kCodeTypes) {
    if (t == type) return true;
  }
  return false;
}

// Adds to what the set already holds, so several lists can feed one property and duplicates
// collapse.
void AddValues(const std::vector<settings::List>& list, std::set<std::string>& out) {
  for (const settings::List& l : list) out.insert(l.value);
}

}  // namespace

common::Result<ListedValues> ReadListedValues(const common::Context& ctx, common::pg::Pool& repository) {
  ASSIGN_OR_RETURN(settings::Builder dict, settings::Get(ctx, repository, std::nullopt));
  ListedValues out;
  for (const auto& [name, p] : dict.properties) {
    // The test must come before by_property[name], which would create an empty set;
    // JudgeListedValue would then refuse every non-empty value of a property that takes any.
    if (!p.list.empty()) AddValues(p.list, out.by_property[name]);
  }
  // The editors offer these two from the dictionary's own lists.
  if (!dict.region_types.empty()) AddValues(dict.region_types, out.by_property["COMP_TYPE"]);
  // Events of all groups merge into one set, so a value from one group passes whatever group it is
  // used in.
  for (const auto& [group, events] : dict.event_types) AddValues(events, out.by_property["BIND_EVENT_TYPE"]);
  return out;
}

std::string JudgeListedValue(const ListedValues& listed, std::string_view property, std::string_view value) {
  auto found = listed.by_property.find(property);
  // The end test must precede `found->second`. With "A" and "B" listed, "" and "A" pass while "a"
  // is refused, as case counts.
  if (value.empty() || found == listed.by_property.end() || found->second.contains(std::string(value))) return "OK";
  return fmt::format("Property {} does not take the value \"{}\"", property, value);
}

common::Result<std::optional<ValidatePropertyResponse>> ValidateListedValue(const common::Context& ctx,
                                                                            common::pg::Pool& repository,
                                                                            const ValidatePropertyRequest& req) {
  // Tested before the dictionary is read, so code types cost no repository query.
  if (IsCodeType(req.type)) return std::nullopt;
  ASSIGN_OR_RETURN(ListedValues listed, ReadListedValues(ctx, repository));
  // JudgeListedValue would say "OK" for an unlisted property, so none is returned first to let
  // ValidateProperty decide.
  if (!listed.by_property.contains(req.type)) return std::nullopt;
  return ValidatePropertyResponse{.result = JudgeListedValue(listed, req.type, req.code), .columns = std::nullopt};
}

const common::Error& DataSourceNotFound() {
  // Built once on first use, which C++ makes thread-safe, and alive until the program ends, so the
  // reference stays valid.
  static const common::Error kErr = common::Error::Sentinel("Data source not found.");
  return kErr;
}

common::Result<ValidatePropertyResponse> ValidateProperty(const common::Context& ctx, const ds::Sources& sources,
                                                          const ValidatePropertyRequest& req) {
  // The one place that returns an error; later failures are kept in `st` and become text.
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
    // `cols` is tested first because a failed parse has no size and its own error must survive.
    // The columns serve only for the count and are not put in the response.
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
    // Wraps the bare expression as a function body: "a > 1" is checked as "return a > 1;".
    st = db->ParseBlockBool(ctx, fmt::format("return {};", req.code));
  } else if (t == "FUNC_BODY_RETURNING_SQL") {
    // The code is executed to obtain its query text, and only then is that text parsed. If the
    // first step fails, its error is the result and nothing is parsed.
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
  // Columns are filled only where `st` ends up successful, so an error text never comes with
  // columns.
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
