// The checks of developers' code against the data source it will run on:
// the result columns of a query, or the database's own error message.
//
// Each entry point looks the data source up in the registry first; an id
// that was never registered gives "Data source not found." before any
// database is touched.
//
// Thread-safety: plain functions; each check uses its own connection of the
// data source's pool.
//
//   ASSIGN_OR_RETURN(ValidatePropertyResponse r,
//                    ValidateProperty(ctx, *runtime.sources, {.type = "SQL", .code = q, .source_id = 1}));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/json/json.h"
#include "dorv/init/db/db.h"

namespace common::pg {
class Pool;
}
namespace dorv::ds {
class Sources;
}

namespace dorv::app {

struct ValidatePropertyRequest {
  std::string type;  // the property type ("SQL", "AUTH_FUNC", ...), exact case
  std::string code;
  int64_t source_id = 0;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("type", &ValidatePropertyRequest::type),
      common::json::Field("code", &ValidatePropertyRequest::code),
      common::json::Field("sourceID", &ValidatePropertyRequest::source_id),
  };
};

struct ValidatePropertyResponse {
  std::string result;                              // "OK" or the error's text
  std::optional<std::vector<db::Column>> columns;  // null unless the check gives columns

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("result", &ValidatePropertyResponse::result),
      common::json::Field("columns", &ValidatePropertyResponse::columns),
  };
};

struct CheckSqlRequest {
  std::string sql;
  int64_t source_id = 0;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("sql", &CheckSqlRequest::sql),
      common::json::Field("sourceID", &CheckSqlRequest::source_id),
  };
};

// "Data source not found.": the id has no registered data source.
const common::Error& DataSourceNotFound();

// Checks `req.code` by its property type on the data source. A failed check
// is no error: its text is the answer's `result`. The only error is
// DataSourceNotFound(). Types and their checks:
//   SQL, EXISTS, NOT_EXISTS           ParseSql, with the columns
//   SQL_LIST                          ParseSql; fewer than 2 columns:
//                                     "List must return at least 2 columns, got N"
//   BLOCK                             ParseBlock
//   AUTH_FUNC                         ParseAuthFunc
//   SQL_EXPRESSION                    ParseSqlBool
//   FUNC_BLOCK_BOOL                   ParseBlockBool
//   PLSQL_EXPRESSION                  ParseBlockBool of "return CODE;"
//   FUNC_BODY_RETURNING_SQL           ExecBlockString, then ParseSql of its
//                                     text, with those columns
//   FUNC_BODY_RETURNING_STRING,
//   FUNC_BODY_RETURNING_ERR_TEXT      ParseFuncString
//   anything else                     "Not supported"
common::Result<ValidatePropertyResponse> ValidateProperty(const common::Context& ctx, const ds::Sources& sources,
                                                          const ValidatePropertyRequest& req);

// The values the property dictionary lists, as GET /ds/settings gives them
// to the builder's editors: a property's static values and the rows of its
// list source, the region types for "COMP_TYPE" and the event types for
// "BIND_EVENT_TYPE". A property with no listed value is not here: it takes
// any value.
struct ListedValues {
  std::map<std::string, std::set<std::string>, std::less<>> by_property;
};

// Reads ListedValues from the repository (settings::Get, without a language).
common::Result<ListedValues> ReadListedValues(const common::Context& ctx, common::pg::Pool& repository);

// Whether `value` may stand in `property`: "OK", or "Property NAME does not
// take the value "VALUE"". The empty text is no value and passes.
std::string JudgeListedValue(const ListedValues& listed, std::string_view property, std::string_view value);

// ValidateProperty of a `req.type` that names a property listing its values
// (not one of the code types above): `req.code` judged as its value by
// JudgeListedValue, the columns null. None for every other type, which
// ValidateProperty judges.
common::Result<std::optional<ValidatePropertyResponse>> ValidateListedValue(const common::Context& ctx,
                                                                            common::pg::Pool& repository,
                                                                            const ValidatePropertyRequest& req);

// The result columns of a query on the data source.
common::Result<std::vector<db::Column>> ParseSql(const common::Context& ctx, const ds::Sources& sources,
                                                 std::string_view sql, int64_t source_id);
// Whether a boolean expression is valid on the data source.
common::Status ParseSqlBool(const common::Context& ctx, const ds::Sources& sources, std::string_view expression,
                            int64_t source_id);
// Whether a block of statements is valid on the data source.
common::Status ParseSqlBlock(const common::Context& ctx, const ds::Sources& sources, std::string_view block,
                             int64_t source_id);

}  // namespace dorv::app
