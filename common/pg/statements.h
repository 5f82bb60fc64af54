// The fixed statement of the PostgreSQL client: the lookup of result column type names.
#pragma once

#include <string_view>

namespace common::pg {

// The names of the types of a list of oids (an oid[] literal such as
// "{23,25}").
inline constexpr std::string_view kTypeNames =
    "select oid::int8, typname::text from pg_catalog.pg_type "
    "where oid = any($1::oid[])";

}  // namespace common::pg
