// Text literals of PostgreSQL's composite values, for binding them as
// untyped text parameters and reading them back from text results:
// one-dimensional arrays ({"a,b","c\"d",NULL}), hstore ("k"=>"v") and rows
// of composite types ("(PAGE,12,\"Orders, x\",,)"; an empty field is NULL).
//
// The writers quote every non-null element, so any text survives; the
// readers accept what the server writes and what it accepts as input.
//
// Thread-safe: plain functions over values.
//
//   Param names = ArrayLiteral({"A", "B"});          // binds as text[] ...
//   Param items = HstoreLiteral({{"PAGE", "12"}});   // ... or as hstore
//   ASSIGN_OR_RETURN(auto list, ParseArray(*row.Get("init_input")));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::pg {

using NullableTexts = std::vector<std::optional<std::string>>;

// {"a","b",NULL}; {} for no elements.
std::string ArrayLiteral(const NullableTexts& elements);
// The elements of a one-dimensional array literal (a leading "[1:2]="
// dimension decoration is allowed); an error for a malformed or
// multi-dimensional literal.
Result<NullableTexts> ParseArray(std::string_view text);

// "k1"=>"v1", "k2"=>"v2"; empty text for no pairs.
std::string HstoreLiteral(const std::map<std::string, std::string>& pairs);
// The pairs of an hstore literal; an unquoted NULL value is a null value.
// When a key repeats, its first value is kept (as the hstore type does).
Result<std::map<std::string, std::optional<std::string>>> ParseHstore(std::string_view text);

// ("a","b",) for a row of a composite type; a null field is left empty.
std::string RowLiteral(const NullableTexts& fields);

}  // namespace common::pg
