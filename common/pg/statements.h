// The fixed statements of the PostgreSQL client: the lookup of result column
// type names, and the cursor that reads a query's first row only.
#pragma once

#include <string_view>

namespace common::pg {

// The names of the types of a list of oids (an oid[] literal such as
// "{23,25}").
inline constexpr std::string_view kTypeNames =
    "select oid::int8, typname::text from pg_catalog.pg_type "
    "where oid = any($1::oid[])";

// The cursor of QueryFirstRow: declared over the query, which follows this
// text, then one row fetched and the cursor closed. No scroll: the rows
// before the one fetched are never kept for going back.
inline constexpr std::string_view kFirstRowDeclare = "declare common_pg_first_row no scroll cursor for ";
inline constexpr std::string_view kFirstRowFetch = "fetch next from common_pg_first_row";
inline constexpr std::string_view kFirstRowClose = "close common_pg_first_row";

}  // namespace common::pg
