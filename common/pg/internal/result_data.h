// The rows of one statement as libpq returned them, with the columns'
// resolved type names. Shared by QueryResult and Row.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/pg/result.h"

namespace common::pg::internal {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

struct ResultData {
  PgResultPtr res;  // null for the empty result
  std::vector<Column> columns;
  int rows = 0;
  int64_t affected = 0;
};

// Columns of `res` with their type ids; type names are filled in later.
std::vector<Column> ColumnsOf(const PGresult* res);

}  // namespace common::pg::internal
