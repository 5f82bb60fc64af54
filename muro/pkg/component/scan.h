// Reading the columns of a component's repository row (regions, buttons)
// into record fields.
//
// A column the record holds as a plain value (a width, a flag, a data-source
// id) fails the read when it is NULL, with the error
//   sql: Scan error on column index N, name "NAME": converting NULL to TYPE is unsupported
// as does a text the type does not read. Nullable columns become
// std::optional; text[] columns become lists (NULL: empty).
//
// Thread-safe: plain functions over immutable rows.
//
//   ASSIGN_OR_RETURN(region.col_span, component::ScanInt32(row, 7));
//   ASSIGN_OR_RETURN(region.condition, component::ScanCondition(row, 10));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "muro/pkg/condition/condition.h"

namespace common::pg {
class Row;
}

namespace muro::component {

// A text column the record cannot do without (NULL is a scan error).
common::Result<std::string> ScanText(const common::pg::Row& row, int col);
common::Result<bool> ScanBool(const common::pg::Row& row, int col);
common::Result<std::optional<bool>> ScanOptBool(const common::pg::Row& row, int col);
common::Result<int32_t> ScanInt32(const common::pg::Row& row, int col);
common::Result<std::optional<int32_t>> ScanOptInt32(const common::pg::Row& row, int col);
common::Result<std::optional<int64_t>> ScanOptInt64(const common::pg::Row& row, int col);
// A text[] column; NULL elements read as empty texts.
common::Result<std::vector<std::string>> ScanTexts(const common::pg::Row& row, int col);

// The five condition columns from `first`: type, first, first input,
// second, second input.
common::Result<condition::Condition> ScanCondition(const common::pg::Row& row, int first);

}  // namespace muro::component
