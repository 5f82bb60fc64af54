// The rows of one statement as libpq returned them, with the columns'
// resolved type names, or a compact copy of them (QueryResult::Compact).
// Shared by QueryResult and Row.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pg/result.h"

namespace common::pg::internal {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

struct ResultData {
  PgResultPtr res;  // null for the empty result and a compact copy
  std::vector<Column> columns;  // empty when shared_columns holds them
  std::shared_ptr<const std::vector<Column>> shared_columns;
  int rows = 0;
  int64_t affected = 0;
  // A compact copy: for each value, row by row, the end of its text in
  // `text` with kNullBit set for NULL; the texts back to back. One block
  // holds both: the ends, then the texts.
  static constexpr uint32_t kNullBit = uint32_t{1} << 31;
  std::unique_ptr<uint32_t[]> block;
  size_t block_bytes = 0;
  const char* text = nullptr;  // in block

  const std::vector<Column>& Columns() const { return shared_columns ? *shared_columns : columns; }
};

// What the allocator takes beside each block it hands out (glibc's and
// jemalloc's size classes round up by about as much).
inline constexpr size_t kAllocOverhead = 16;

// A string's own block, when it is too long for its inner buffer.
inline size_t HeapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 + kAllocOverhead : 0; }

// The blocks a vector of columns holds (beside the vector itself).
size_t ColumnsHeapBytes(const std::vector<Column>& columns);

// Columns of `res` with their type ids; type names are filled in later.
std::vector<Column> ColumnsOf(const PGresult* res);

}  // namespace common::pg::internal
