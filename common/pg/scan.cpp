/*
 * Turns the text of one cell into a typed value. The readers by position fetch it with Row::Get,
 * settle what NULL means, and pass any other text to a parser where the type needs one; failures
 * go through ScanError, which adds the column's index and name. The readers by name look up the
 * position with ColumnOf first, and all but ScanOptText then run the positional reader through
 * ByName, so both ways convert alike.
 */
#include "common/pg/scan.h"

#include <string_view>
#include <type_traits>

#include "common/pg/literal.h"
#include "common/pg/result.h"
#include "common/strings/strings.h"

namespace common::pg {
namespace {

// Indexes the row's columns with `col` unchecked, so `col` must be in range on the failure path
// too.
Error ScanError(const Row& row, int col, std::string_view cause) {
  return Error::New(
      fmt::format("sql: Scan error on column index {}, name \"{}\": {}", col, row.Columns()[col].name, cause));
}

// Accepts just the server's output forms; "true", "1" and the empty text are errors.
Result<bool> ParseBool(const Row& row, int col, const std::string& text) {
  if (text == "t") return true;
  if (text == "f") return false;
  return Err(ScanError(row, col, fmt::format("invalid boolean value \"{}\"", text)));
}

template <class I>
Result<I> ParseInt(const Row& row, int col, const std::string& text) {
  std::optional<I> value;
  if constexpr (std::is_same_v<I, int32_t>) {
    value = strings::ParseInt32(text);
  } else {
    value = strings::ParseInt64(text);
  }
  if (!value) return Err(ScanError(row, col, fmt::format("invalid integer value \"{}\"", text)));
  return *value;
}

}  // namespace

Result<std::vector<std::string>> ArrayTexts(std::string_view text) {
  ASSIGN_OR_RETURN(NullableTexts elements, ParseArray(text));
  std::vector<std::string> out;
  out.reserve(elements.size());
  // Moves each string out of `elements`, which is not used again. A NULL element and an empty one
  // can't be told apart afterwards.
  for (std::optional<std::string>& e : elements) out.push_back(std::move(e).value_or(""));
  return out;
}

Result<std::string> ScanText(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return Err(ScanError(row, col, "converting NULL to string is unsupported"));
  return std::move(*v);
}

Result<bool> ScanBool(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return Err(ScanError(row, col, "converting NULL to bool is unsupported"));
  return ParseBool(row, col, *v);
}

Result<std::optional<bool>> ScanOptBool(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  // NULL is a success holding an empty optional; only a text that does not parse is an error.
  if (!v) return std::optional<bool>();
  ASSIGN_OR_RETURN(bool b, ParseBool(row, col, *v));
  return std::optional<bool>(b);
}

Result<int32_t> ScanInt32(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  // The message says "int", not "int32", so code or tests that compare the text depend on this
  // wording.
  if (!v) return Err(ScanError(row, col, "converting NULL to int is unsupported"));
  return ParseInt<int32_t>(row, col, *v);
}

Result<std::optional<int32_t>> ScanOptInt32(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return std::optional<int32_t>();
  ASSIGN_OR_RETURN(int32_t n, ParseInt<int32_t>(row, col, *v));
  return std::optional<int32_t>(n);
}

Result<std::optional<int64_t>> ScanOptInt64(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  if (!v) return std::optional<int64_t>();
  ASSIGN_OR_RETURN(int64_t n, ParseInt<int64_t>(row, col, *v));
  return std::optional<int64_t>(n);
}

Result<std::vector<std::string>> ScanTexts(const Row& row, int col) {
  std::optional<std::string> v = row.Get(col);
  // Callers can't tell a NULL column from an empty array; one that must know has to ask
  // Row::IsNull.
  if (!v) return std::vector<std::string>();
  Result<std::vector<std::string>> texts = ArrayTexts(*v);
  // ArrayTexts knows nothing of the column, so its message is wrapped here to say which one
  // failed.
  if (!texts) return Err(ScanError(row, col, texts.error().text()));
  return texts;
}

// Searches the names on every call. A loop over many rows can look the position up once and use
// the readers by position, since all rows of a result share their columns.
Result<int> ColumnOf(const Row& row, std::string_view name) {
  const std::vector<Column>& columns = row.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return Errf("column \"{}\" is not in the result", name);
}

Result<std::optional<std::string>> ScanOptText(const Row& row, std::string_view name) {
  ASSIGN_OR_RETURN(int col, ColumnOf(row, name));
  // Text needs no parsing, so NULL passes through as nullopt and the missing column is the only
  // failure added here.
  return row.Get(col);
}

namespace {

// The type of `scan` takes a position, so passing an overloaded name such as ScanText picks the
// reader by position, not the one by name that is calling.
template <class T>
Result<T> ByName(const Row& row, std::string_view name, Result<T> (*scan)(const Row&, int)) {
  ASSIGN_OR_RETURN(int col, ColumnOf(row, name));
  return scan(row, col);
}

}  // namespace

Result<std::string> ScanText(const Row& row, std::string_view name) { return ByName<std::string>(row, name, ScanText); }
Result<bool> ScanBool(const Row& row, std::string_view name) { return ByName<bool>(row, name, ScanBool); }
Result<std::optional<bool>> ScanOptBool(const Row& row, std::string_view name) {
  return ByName<std::optional<bool>>(row, name, ScanOptBool);
}
Result<int32_t> ScanInt32(const Row& row, std::string_view name) { return ByName<int32_t>(row, name, ScanInt32); }
Result<std::optional<int32_t>> ScanOptInt32(const Row& row, std::string_view name) {
  return ByName<std::optional<int32_t>>(row, name, ScanOptInt32);
}
Result<std::optional<int64_t>> ScanOptInt64(const Row& row, std::string_view name) {
  return ByName<std::optional<int64_t>>(row, name, ScanOptInt64);
}
// A missing column is an error here, while a NULL in an existing one still reads as an empty list.
Result<std::vector<std::string>> ScanTexts(const Row& row, std::string_view name) {
  return ByName<std::vector<std::string>>(row, name, ScanTexts);
}

}  // namespace common::pg
