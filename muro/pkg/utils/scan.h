// Reading the columns of a repository row (regions, buttons, processes,
// lists) into record fields.
//
// A column the record holds as a plain value (a width, a flag, a data-source
// id) fails the read when it is NULL, with the error
//   sql: Scan error on column index N, name "NAME": converting NULL to TYPE is unsupported
// as does a text the type does not read. Nullable columns become
// std::optional; text[] columns become lists (NULL: empty).
//
// Thread-safe: plain functions over immutable rows.
//
//   ASSIGN_OR_RETURN(region.col_span, utils::ScanInt32(row, 7));
//   ASSIGN_OR_RETURN(report.rows_per_page, utils::ScanOptInt32(row, "rows_per_page"));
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
}

namespace muro::utils {

// A text column the record cannot do without (NULL is a scan error).
common::Result<std::string> ScanText(const common::pg::Row& row, int col);
common::Result<bool> ScanBool(const common::pg::Row& row, int col);
common::Result<std::optional<bool>> ScanOptBool(const common::pg::Row& row, int col);
common::Result<int32_t> ScanInt32(const common::pg::Row& row, int col);
common::Result<std::optional<int32_t>> ScanOptInt32(const common::pg::Row& row, int col);
common::Result<std::optional<int64_t>> ScanOptInt64(const common::pg::Row& row, int col);
// A text[] column; NULL elements read as empty texts.
common::Result<std::vector<std::string>> ScanTexts(const common::pg::Row& row, int col);

// The same by column name, for readers whose statement lists its columns in
// another order than the record.
common::Result<int> ColumnOf(const common::pg::Row& row, std::string_view name);
common::Result<std::optional<std::string>> ScanOptText(const common::pg::Row& row, std::string_view name);
common::Result<std::string> ScanText(const common::pg::Row& row, std::string_view name);
common::Result<bool> ScanBool(const common::pg::Row& row, std::string_view name);
common::Result<std::optional<bool>> ScanOptBool(const common::pg::Row& row, std::string_view name);
common::Result<int32_t> ScanInt32(const common::pg::Row& row, std::string_view name);
common::Result<std::optional<int32_t>> ScanOptInt32(const common::pg::Row& row, std::string_view name);
common::Result<std::optional<int64_t>> ScanOptInt64(const common::pg::Row& row, std::string_view name);
common::Result<std::vector<std::string>> ScanTexts(const common::pg::Row& row, std::string_view name);


}  // namespace muro::utils
