// The first row of a query without the rows after it, for callers that use
// one row of a developer's query: the query runs as a cursor of the
// transaction, one row is fetched and the cursor is closed, all in one
// round trip, so that the server never makes the rows after the first (a
// query over a million rows costs what a query over one row does) and the
// transaction goes on as after any other statement.
//
// Thread-safety: as the transaction's.
//
//   if (pg::CursorQuery(sql)) {
//     ASSIGN_OR_RETURN(pg::QueryResult first, pg::QueryFirstRow(tx, ctx, sql, params));
//   }
#pragma once

#include <string_view>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/pg/result.h"

namespace common::pg {

class Tx;

// Whether `sql` is a statement a cursor can run: its first word, past
// blanks, comments and opening parentheses, is SELECT, VALUES, TABLE or
// WITH, and a WITH names no INSERT, UPDATE, DELETE or MERGE anywhere (a
// cursor refuses a data-modifying WITH; a word in a string counts too). An
// "insert ... returning", a "call" or an "explain" is not.
bool CursorQuery(std::string_view sql);

// Runs `sql` (CursorQuery) with `params` on `tx` and returns its columns
// with its first row, none when the query has no row. An error of the query
// or of making its first row is returned as Query returns it and leaves the
// transaction aborted, as any failed statement does; an error that only a
// later row would meet is never met.
Result<QueryResult> QueryFirstRow(Tx& tx, const Context& ctx, std::string_view sql,
                                  const std::vector<Param>& params);

}  // namespace common::pg
