// The SQL pieces that the conditions of the data grid and of the interactive
// report share: identifiers and texts of the developers' metadata written
// into SQL, the operator table, the date windows and the row-search
// predicate, for PostgreSQL and Oracle.
//
// What comes from the end user (values, counts of a date window) is bound
// through the wrapper's Var, never written into the text; the one exception
// is the count of an Oracle date window, which is written only when it is a
// whole number of at most kMaxWindowDigits ASCII digits. What the
// developers' metadata adds (column names, format masks, list clear texts)
// is quoted so that it can only ever be a name or a text:
// - PostgreSQL identifiers are always written quoted, `"` doubled;
// - Oracle identifiers are written bare when they are ordinary identifiers
//   (a letter, then letters, digits, "_", "$", "#"), which Oracle reads in
//   upper case as it reads the developer's own unquoted names; anything else
//   is quoted, `"` doubled, and then means exactly that name;
// - texts between single quotes have `'` doubled.
//
// Thread-safety: pure functions; the wrapper belongs to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "muro/pkg/sql/query/wrapper.h"

namespace muro::region::internal {

inline constexpr size_t kMaxWindowDigits = 9;

// An identifier of the developer's metadata in the dialect's one form.
std::string Ident(std::string_view dialect, std::string_view name);
// `alias.name` with the name as Ident writes it.
std::string Qualified(std::string_view dialect, std::string_view alias, std::string_view name);
// A text literal: `'` around it, `'` inside doubled.
std::string Literal(std::string_view text);

// The unit word of a unit code ("Y" "YEAR", "M" "MONTH", "W" "WEEK", "D"
// "DAY", "H" "HOUR", "MI" "MINUTE"); empty for any other code.
std::string_view UnitWord(std::string_view code);

// True for the four date-window operators ("IS IN THE LAST", ...).
bool IsWindowOperator(std::string_view op);

// The PostgreSQL cast name of a column's data type: "date", "numeric",
// "text" for "DATE", "NUMBER", "STRING"; empty for any other. Date windows
// compare points in time, so a "DATE" column is cast to timestamptz there
// and keeps its time of day.
std::string CastName(const std::optional<std::string>& data_type, bool window);

// Where the two regions' forms differ.
enum class Region { kGrid, kReport };

// The window of a date-window operator for a count and a unit code, empty
// when there is none:
// - PostgreSQL: the interval text to bind, count and unit word ("3 DAY"),
//   empty for an unknown unit;
// - Oracle: the window's far end, written into the SQL text: for "LAST"
//   operators "sysdate - NUMTODSINTERVAL(3,'DAY')" or, for months and
//   years, "ADD_MONTHS(sysdate,-3)" (which stays on a valid day at a month's
//   end), for "NEXT" operators the same forward; empty unless the count is
//   ASCII digits (at most kMaxWindowDigits) and the unit is known.
std::string Interval(std::string_view dialect, std::string_view op, std::string_view count, std::string_view unit);

// The test of `operand` by operator `op` (exact names), its values bound on
// `w` in the order of the operator table; empty, with nothing bound, for an
// unknown operator or an empty window.
std::string OperatorCondition(query::Wrapper& w, Region region, std::string_view operand, std::string_view op,
                              const std::optional<std::string>& value1, const std::optional<std::string>& value2);

// The row-search predicate of one operand over the placeholder of the
// searched text: strpos (PostgreSQL) or instr (Oracle) of the lower-cased
// texts.
std::string SearchPredicate(std::string_view dialect, std::string_view operand, std::string_view placeholder);

}  // namespace muro::region::internal
