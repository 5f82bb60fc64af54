/*
 * Turns the text of one result column into a typed value, or into an error that names the column.
 * The readers by index fetch the text with row.Get, decide what NULL means for their type, and
 * leave the text itself to ParseBool, ParseInt or ParseArray. The readers by name first find the
 * index with ColumnOf and, apart from ScanOptText, pass it through ByName to the reader by index,
 * so both forms give the same values and scan errors.
 */
#include "muro/pkg/utils/scan.h"

#include <charconv>
#include <string_view>

#include "common/pg/literal.h"
#include "common/pg/result.h"

namespace muro::utils {
namespace {

// col must be a valid index into row.Columns(), since the name in the message is looked up there.
common::Error ScanError(const common::pg::Row& row, int col, std::string_view cause) {
  return common::Error::New(fmt::format("sql: Scan error on column index {}, name \"{}\": {}", col,
                                        row.Columns()[col].name, cause));
}

// Matches the one-letter forms exactly: "true", "T" or an empty text is an error, not false.
common::Result<bool> ParseBool(const common::pg::Row& row, int col, const std::string& text) {
  if (text == "t") return true;
  if (text == "f") return false;
  return common::Err(ScanError(row, col, fmt::format("invalid boolean value \"{}\"", text)));
}

template <class I>
common::Result<I> ParseInt(const common::pg::Row& row, int col, const std::string& text) {
  I value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed. from_chars stops without an error at the first non-digit, so "12x"
  // yields 12 with end before the "x"; "2147483648" as int32_t is consumed whole but sets ec. An
  // empty text, a leading "+" or a leading space also fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return common::Err(ScanError(row, col, fmt::format("invalid integer value \"{}\"", text)));
  }
  return value;
}

}  // namespace

common::Result<std::string> ScanText(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return common::Err(ScanError(row, col, "converting NULL to string is unsupported"));
  return std::move(*v);
}

common::Result<bool> ScanBool(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return common::Err(ScanError(row, col, "converting NULL to bool is unsupported"));
  return ParseBool(row, col, *v);
}

common::Result<std::optional<bool>> ScanOptBool(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  // NULL is a successful read of an empty optional; a text that is neither "t" nor "f" still fails
  // below.
  if (!v) return std::optional<bool>();
  ASSIGN_OR_RETURN(bool b, ParseBool(row, col, *v));
  return std::optional<bool>(b);
}

common::Result<int32_t> ScanInt32(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return common::Err(ScanError(row, col, "converting NULL to int is unsupported"));
  return ParseInt<int32_t>(row, col, *v);
}

common::Result<std::optional<int32_t>> ScanOptInt32(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return std::optional<int32_t>();
  ASSIGN_OR_RETURN(int32_t n, ParseInt<int32_t>(row, col, *v));
  return std::optional<int32_t>(n);
}

common::Result<std::optional<int64_t>> ScanOptInt64(const common::pg::Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return std::optional<int64_t>();
  // Takes values beyond 32 bits: "2147483648" reads here but is out of range for ScanOptInt32.
  ASSIGN_OR_RETURN(int64_t n, ParseInt<int64_t>(row, col, *v));
  return std::optional<int64_t>(n);
}

common::Result<std::vector<std::string>> ScanTexts(const common::pg::Row& row, int col) {
  std::vector<std::string> out;
  std::optional<std::string> v = row.Get(col);
  // NULL and an array without elements both give an empty list, so callers cannot tell them apart.
  if (!v) return out;
  common::Result<common::pg::NullableTexts> elements = common::pg::ParseArray(*v);
  if (!elements) return common::Err(ScanError(row, col, elements.error().text()));
  out.reserve(elements->size());
  // A NULL element becomes an empty text instead of being dropped, so the later elements keep
  // their positions.
  for (std::optional<std::string>& e : *elements) out.push_back(std::move(e).value_or(""));
  return out;
}

common::Result<int> ColumnOf(const common::pg::Row& row, std::string_view name) {
  const std::vector<common::pg::Column>& columns = row.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    // The comparison is case-sensitive and the first match wins: if a join returns two columns
    // named "id", the second is reachable only by index.
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return common::Errf("column \"{}\" is not in the result", name);
}

common::Result<std::optional<std::string>> ScanOptText(const common::pg::Row& row, std::string_view name) {
  ASSIGN_OR_RETURN(int col, ColumnOf(row, name));
  return row.Get(col);
}

namespace {

// Callers spell out T so that the pointer type is fixed and an overloaded name such as ScanText
// resolves to its by-index form.
template <class T>
common::Result<T> ByName(const common::pg::Row& row, std::string_view name,
                         common::Result<T> (*scan)(const common::pg::Row&, int)) {
  ASSIGN_OR_RETURN(int col, ColumnOf(row, name));
  return scan(row, col);
}

}  // namespace

common::Result<std::string> ScanText(const common::pg::Row& row, std::string_view name) {
  return ByName<std::string>(row, name, ScanText);
}
common::Result<bool> ScanBool(const common::pg::Row& row, std::string_view name) {
  return ByName<bool>(row, name, ScanBool);
}
common::Result<std::optional<bool>> ScanOptBool(const common::pg::Row& row, std::string_view name) {
  return ByName<std::optional<bool>>(row, name, ScanOptBool);
}
common::Result<int32_t> ScanInt32(const common::pg::Row& row, std::string_view name) {
  return ByName<int32_t>(row, name, ScanInt32);
}
common::Result<std::optional<int32_t>> ScanOptInt32(const common::pg::Row& row, std::string_view name) {
  return ByName<std::optional<int32_t>>(row, name, ScanOptInt32);
}
common::Result<std::optional<int64_t>> ScanOptInt64(const common::pg::Row& row, std::string_view name) {
  return ByName<std::optional<int64_t>>(row, name, ScanOptInt64);
}
common::Result<std::vector<std::string>> ScanTexts(const common::pg::Row& row, std::string_view name) {
  return ByName<std::vector<std::string>>(row, name, ScanTexts);
}

}  // namespace muro::utils
