// Reading the columns of a repository row (regions, buttons, processes,
// lists) into record fields, for both servers.
//
// A column the record holds as a plain value (a width, a flag, a data-source
// id) fails the read when it is NULL, with the error
//   sql: Scan error on column index N, name "NAME": converting NULL to TYPE is unsupported
// as does a text the type does not read. Nullable columns become
// std::optional; text[] columns become lists (NULL: empty).
//
// Readers that word their failures otherwise (the builder's, which name
// only the column) use the same text forms: common::strings::ParseInt32 and
// ParseInt64 for integers, ArrayTexts for text[] columns.
//
// Thread-safe: plain functions over immutable rows.
//
//   ASSIGN_OR_RETURN(region.col_span, common::pg::ScanInt32(row, 7));
//   ASSIGN_OR_RETURN(report.rows_per_page, common::pg::ScanOptInt32(row, "rows_per_page"));
//
// The readers by name find the first column of the result with exactly that
// name; a result without one fails with `column "NAME" is not in the result`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::pg {

class Row;

// The elements of the text form of a one-dimensional array (ParseArray), a
// NULL element as the empty text.
Result<std::vector<std::string>> ArrayTexts(std::string_view text);

// A text column the record cannot do without (NULL is a scan error).
Result<std::string> ScanText(const Row& row, int col);
Result<bool> ScanBool(const Row& row, int col);
Result<std::optional<bool>> ScanOptBool(const Row& row, int col);
Result<int32_t> ScanInt32(const Row& row, int col);
Result<std::optional<int32_t>> ScanOptInt32(const Row& row, int col);
Result<std::optional<int64_t>> ScanOptInt64(const Row& row, int col);
// A text[] column; NULL elements read as empty texts.
Result<std::vector<std::string>> ScanTexts(const Row& row, int col);

// The same by column name, for readers whose statement lists its columns in
// another order than the record.
Result<int> ColumnOf(const Row& row, std::string_view name);
Result<std::optional<std::string>> ScanOptText(const Row& row, std::string_view name);
Result<std::string> ScanText(const Row& row, std::string_view name);
Result<bool> ScanBool(const Row& row, std::string_view name);
Result<std::optional<bool>> ScanOptBool(const Row& row, std::string_view name);
Result<int32_t> ScanInt32(const Row& row, std::string_view name);
Result<std::optional<int32_t>> ScanOptInt32(const Row& row, std::string_view name);
Result<std::optional<int64_t>> ScanOptInt64(const Row& row, std::string_view name);
Result<std::vector<std::string>> ScanTexts(const Row& row, std::string_view name);

}  // namespace common::pg
