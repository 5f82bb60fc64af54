/*
 * Builds the SQL text of filter and search conditions for two dialects. OperatorCondition is the
 * main entry: it picks a form by operator name, binds the values through the wrapper and passes
 * lists and date windows to helpers. Windows go through Interval, whose result is bound on
 * PostgreSQL but becomes part of the statement on Oracle. Callers must treat an empty result as no
 * condition.
 */
#include "muro/pkg/region/internal/condition_sql.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/strings/strings.h"

namespace muro::region::internal {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Tests ASCII only, whatever the locale. An empty name is not ordinary, so Ident quotes it.
bool IsOrdinaryOracleName(std::string_view name) {
  if (name.empty() || !IsAsciiLetter(name.front())) return false;
  for (char c : name) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '$' && c != '#') return false;
  }
  return true;
}

// Doubling each inner quote keeps the text from ending early: a"b becomes "a""b". The two extra
// bytes reserved are for the outer quotes.
std::string Quoted(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

// The count of an Oracle window: ASCII digits only, not too many to be a
// number Oracle reads exactly.
std::optional<int64_t> WindowCount(std::string_view count) {
  // Checking the length before the loop bounds n at 999999999, so neither the sum here nor the
  // later factors 12 and 7 can overflow int64_t.
  if (count.empty() || count.size() > kMaxWindowDigits) return std::nullopt;
  int64_t n = 0;
  for (char c : count) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// False also for names that are no window operator, so callers check IsWindowOperator first.
bool IsLast(std::string_view op) { return op == "IS IN THE LAST" || op == "IS NOT IN THE LAST"; }
bool IsNegated(std::string_view op) { return op == "IS NOT IN THE LAST" || op == "IS NOT IN THE NEXT"; }

std::string WindowCondition(query::Wrapper& w, Region region, std::string_view operand, std::string_view op,
                            const std::optional<std::string>& value1, const std::optional<std::string>& value2) {
  const std::string& dialect = w.GetDialect();
  // NULL values become "". An unknown unit then gives an empty window, and the return below
  // happens before anything is bound.
  const std::string window = Interval(dialect, op, value1.value_or(""), value2.value_or(""));
  if (window.empty()) return "";
  const std::string_view between = IsNegated(op) ? "not between" : "between";
  if (dialect == query::kOracle) {
    // BETWEEN needs its lower bound first, so a "LAST" window stands before sysdate and a "NEXT"
    // window after it.
    return IsLast(op) ? fmt::format("{} {} {} and sysdate", operand, between, window)
                      : fmt::format("{} {} sysdate and {}", operand, between, window);
  }
  // Count and unit are bound together as one text such as "3 DAY", which the cast turns into an
  // interval.
  const std::string p = w.Var(window);
  const std::string interval = region == Region::kGrid ? fmt::format("{}::interval", p)
                                                       : fmt::format("({})::interval", p);
  return IsLast(op) ? fmt::format("{} {} now() - {} and now()", operand, between, interval)
                    : fmt::format("{} {} now() and now() + {}", operand, between, interval);
}

// Binds one value per comma-separated part, trimmed of blanks: "a, b" gives two placeholders, for
// "a" and "b". An empty or NULL list still binds one empty text, so the parentheses are never
// empty.
std::string ListCondition(query::Wrapper& w, std::string_view operand, std::string_view op,
                          const std::optional<std::string>& value1) {
  std::vector<std::string> placeholders;
  const std::string list = value1.value_or("");
  std::string_view rest = list;
  for (;;) {
    const size_t comma = rest.find(',');
    // On the last part comma is npos, and substr then takes all that is left.
    placeholders.push_back(w.Var(std::string(common::strings::Trim(rest.substr(0, comma), " "))));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return fmt::format("{} {} ({})", operand, op == "IN" ? "in" : "not in", fmt::join(placeholders, ","));
}

}  // namespace

std::string Ident(std::string_view dialect, std::string_view name) {
  if (dialect == query::kOracle && IsOrdinaryOracleName(name)) return std::string(name);
  return Quoted(name, '"');
}

// Only the name goes through Ident. The alias is written as given, so it must already be valid
// SQL.
std::string Qualified(std::string_view dialect, std::string_view alias, std::string_view name) {
  return fmt::format("{}.{}", alias, Ident(dialect, name));
}

std::string Literal(std::string_view text) { return Quoted(text, '\''); }

// Codes are matched exactly, including case: "M" is a month, "MI" a minute, and "d" is unknown.
std::string_view UnitWord(std::string_view code) {
  if (code == "Y") return "YEAR";
  if (code == "M") return "MONTH";
  if (code == "W") return "WEEK";
  if (code == "D") return "DAY";
  if (code == "H") return "HOUR";
  if (code == "MI") return "MINUTE";
  return "";
}

bool IsWindowOperator(std::string_view op) {
  return op == "IS IN THE LAST" || op == "IS IN THE NEXT" || op == "IS NOT IN THE LAST" ||
         op == "IS NOT IN THE NEXT";
}

// A missing data type equals none of the names and gives "". The window flag matters for "DATE"
// alone.
std::string CastName(const std::optional<std::string>& data_type, bool window) {
  if (data_type == "DATE") return window ? "timestamptz" : "date";
  if (data_type == "NUMBER") return "numeric";
  if (data_type == "STRING") return "text";
  return "";
}

std::string Interval(std::string_view dialect, std::string_view op, std::string_view count, std::string_view unit) {
  const std::string_view word = UnitWord(unit);
  if (word.empty() || !IsWindowOperator(op)) return "";
  // Returns before the count is checked, so this text may hold anything and must be bound, never
  // written into SQL.
  if (dialect == query::kPostgreSQL) return fmt::format("{} {}", count, word);
  if (dialect != query::kOracle) return "";
  const std::optional<int64_t> n = WindowCount(count);
  if (!n) return "";
  const bool back = IsLast(op);
  if (unit == "M" || unit == "Y") {
    // Years are counted in months for ADD_MONTHS: 2 years forward gives ADD_MONTHS(sysdate,24).
    const int64_t months = unit == "Y" ? *n * 12 : *n;
    return fmt::format("ADD_MONTHS(sysdate,{}{})", back ? "-" : "", months);
  }
  // Interval literals hold at most two digits by default; NUMTODSINTERVAL
  // takes any count.
  const int64_t amount = unit == "W" ? *n * 7 : *n;
  // NUMTODSINTERVAL has no week unit, so 2 weeks become 14 with "DAY".
  const std::string_view ds_unit = unit == "W" ? "DAY" : word;
  return fmt::format("sysdate {} NUMTODSINTERVAL({},'{}')", back ? "-" : "+", amount, ds_unit);
}

// Each value is bound inside the branch that uses it, so the wrapper gets no unused values. A NULL
// value1 is bound as empty text by the operators that take one.
std::string OperatorCondition(query::Wrapper& w, Region region, std::string_view operand, std::string_view op,
                              const std::optional<std::string>& value1, const std::optional<std::string>& value2) {
  struct Binary {
    std::string_view name;
    std::string_view sql;
  };
  static constexpr Binary kBinary[] = {
      {"EQUAL", "="},      {"NOT EQUAL", "!="},          {"LESS", "<"},         {"MORE", ">"},
      {"LESS OR EQUAL", "<="}, {"MORE OR EQUAL", ">="}, {"LIKE", "like"},      {"NOT LIKE", "not like"},
  };
  const std::string v1 = value1.value_or("");
  for (const Binary& b : kBinary) {
    if (op == b.name) return fmt::format("{} {} {}", operand, b.sql, w.Var(v1));
  }
  if (op == "IN" || op == "NOT IN") return ListCondition(w, operand, op, value1);
  if (op == "BETWEEN") {
    // Two separate statements fix the binding order. As arguments of one call, the two Var calls
    // could run in either order.
    const std::string p1 = w.Var(v1);
    const std::string p2 = w.Var(value2.value_or(""));
    return fmt::format("{} between {} and {}", operand, p1, p2);
  }
  if (op == "IS NULL") return fmt::format("{} is null", operand);
  if (op == "IS NOT NULL") return fmt::format("{} is not null", operand);
  // The wildcards are joined on in SQL, so the bound value stays as typed, and a % or _ in it
  // still acts as a wildcard.
  if (op == "CONTAINS") return fmt::format("lower({}) like '%'||lower({})||'%'", operand, w.Var(v1));
  if (op == "DOES NOT CONTAIN") return fmt::format("lower({}) not like '%'||lower({})||'%'", operand, w.Var(v1));
  if (op == "REGEXP LIKE") {
    if (w.GetDialect() == query::kOracle) return fmt::format("REGEXP_LIKE({},{})", operand, w.Var(v1));
    return fmt::format("{} ~ {}", operand, w.Var(v1));
  }
  if (IsWindowOperator(op)) return WindowCondition(w, region, operand, op, value1, value2);
  return "";
}

// Binds nothing itself: the caller passes a placeholder, which can serve several operands. Unlike
// "CONTAINS", instr and strpos take % and _ literally.
std::string SearchPredicate(std::string_view dialect, std::string_view operand, std::string_view placeholder) {
  if (dialect == query::kOracle) return fmt::format("instr(lower({}),lower({})) > 0", operand, placeholder);
  return fmt::format("strpos(lower({}),lower({})) > 0", operand, placeholder);
}

}  // namespace muro::region::internal
