// The source of a data region (table, chart, calendar, HTML text, cards,
// chat, column statistics, tiles, tree, wizard): the columns source_text,
// source_type, source_input and id_source of its region.t_regions row, and
// the statement they give.
//
// The type "FUNC_BODY_RETURNING_SQL" makes the text a code block whose text
// result is the statement (the executor's ExecuteString, which Oracle data
// sources run; PostgreSQL ones fail with "Not supported for postgresql
// database"). Any other type, NULL included, makes the text itself the
// statement.
//
// Thread-safety: runs on the request's thread, in the request's transaction
// on the region's data source.
//
//   ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
//   ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, session.Values(), *tx));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "muro/pkg/sql/exec/executor.h"

namespace muro {
struct RequestScope;
namespace ds {
class Tx;
}
}  // namespace muro

namespace muro::component {

inline constexpr const char* kFuncBodyReturningSql = "FUNC_BODY_RETURNING_SQL";

// The rows a region that shows all of its statement's rows reads at a time
// (common::datasource::QueryInBatches), writing each batch into its answer
// before it reads the next, so that it never holds them all.
inline constexpr size_t kBatchRows = 1000;

struct Source {
  std::optional<std::string> text;  // the developer's statement or code block
  std::optional<std::string> type;
  std::vector<std::string> input;   // item names of the statement's or block's inputs
  int32_t source_id = 0;            // the data source
};

// The statement of `source` (the empty text for a NULL text), the code
// block run in `tx` with `values` (normally the session values) as its
// inputs. The executor's errors come back unchanged.
common::Result<std::string> SourceStatement(const RequestScope& rq, const Source& source,
                                            const exec::Values& values, ds::Tx& tx);

// The arguments of a source statement on a data source of type `dialect`:
// on "oracle" each distinct bind name of `sql` (in order of first
// appearance) by name, with the value of that name in `values` (the empty
// text when there is none); on "postgresql" one positional argument per
// name of `input`, in order, the value when present and not empty, else
// NULL; on any other type none.
std::vector<common::datasource::Bind> SourceArgs(std::string_view dialect, std::string_view sql,
                                                 const std::vector<std::string>& input, const exec::Values& values);

// The PostgreSQL form of SourceArgs whatever the data source's type: one
// positional argument per name of `input`.
std::vector<common::datasource::Bind> PositionalArgs(const std::vector<std::string>& input,
                                                     const exec::Values& values);

}  // namespace muro::component
