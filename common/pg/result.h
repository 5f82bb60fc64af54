// Results of statements: rows of text values read by column position or
// name, each column with its type id and the database's type name.
//
// Values arrive in PostgreSQL's text form ("t"/"f" for booleans, array and
// hstore literals, "\x..." for bytea); SQL NULL is std::nullopt. A result
// holds all its rows in memory and owns them: it stays valid after its
// connection has gone back to the pool. Copies share the rows.
//
// Thread-safe: a result and its rows are immutable and may be read from any
// thread.
//
//   ASSIGN_OR_RETURN(QueryResult r, pool.Query(ctx, "select id, name from t where k = $1", {"12"}));
//   for (const Row& row : r) {
//     ASSIGN_OR_RETURN(std::optional<std::string> name, row.Get("name"));
//   }
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::pg {

using Oid = uint32_t;

// A statement parameter in text form; std::nullopt is SQL NULL. Parameters
// are sent untyped, so the server infers each one's type from its use.
using Param = std::optional<std::string>;

struct Column {
  std::string name;
  Oid type_oid = 0;
  // The type's name in pg_type ("int4", "text", "uuid", "hstore", "_text"
  // for text[] ...); the decimal type id when the database does not know it.
  std::string type_name;

  bool operator==(const Column&) const = default;
};

// What the server says about a statement it has prepared without running it.
struct Description {
  std::vector<Column> fields;
  std::vector<Oid> param_types;
};

// A query that was expected to return a row returned none:
// "no rows in result set".
const Error& NoRows();

// Whether `e` is the server's refusal of a row whose key the unique
// constraint or unique index `constraint` already holds (SQLSTATE 23505),
// as when a concurrent writer of the same key committed first.
bool IsUniqueViolation(const Error& e, std::string_view constraint);

namespace internal {
struct ResultData;
}

class Row {
 public:
  int ColumnCount() const;
  const std::vector<Column>& Columns() const;
  bool IsNull(int col) const;
  // The value at `col` (0-based, must be below ColumnCount()).
  std::optional<std::string> Get(int col) const;
  // The value of the first column named exactly `name`; an error when the
  // result has no such column.
  Result<std::optional<std::string>> Get(std::string_view name) const;

 private:
  friend class QueryResult;
  Row(std::shared_ptr<const internal::ResultData> data, int row) : data_(std::move(data)), row_(row) {}
  std::shared_ptr<const internal::ResultData> data_;
  int row_;
};

class QueryResult {
 public:
  // A result of no columns and no rows.
  QueryResult();
  explicit QueryResult(std::shared_ptr<const internal::ResultData> data);

  int RowCount() const;
  int ColumnCount() const;
  const std::vector<Column>& Columns() const;
  // The position of the first column named exactly `name`, or -1.
  int ColumnIndex(std::string_view name) const;
  // Rows inserted, updated, deleted, selected... as the command tag says; 0
  // when the tag carries no count.
  int64_t RowsAffected() const;
  // About how many bytes the result holds in memory, the allocator's
  // bookkeeping included.
  size_t MemorySize() const;
  // The same rows in one block of memory instead of libpq's result (which
  // spends kilobytes on a row of a few bytes), for results kept long. With
  // `columns` equal to Columns(), the copy shares them, and MemorySize does
  // not count them.
  QueryResult Compact(std::shared_ptr<const std::vector<Column>> columns = nullptr) const;
  // The row at `row` (0-based, must be below RowCount()).
  Row At(int row) const;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    Iterator(const QueryResult* result, int row) : result_(result), row_(row) {}
    Row operator*() const { return result_->At(row_); }
    Iterator& operator++() {
      ++row_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return row_ == other.row_; }

   private:
    const QueryResult* result_;
    int row_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, RowCount()); }

 private:
  std::shared_ptr<const internal::ResultData> data_;
};

}  // namespace common::pg
