/*
 * Reads cells from one shared, immutable ResultData that comes in two forms: libpq's PGresult in
 * `res`, or the block that Compact writes. A QueryResult and the Rows taken from it each hold a
 * shared_ptr to that data, so a Row stays readable after its QueryResult is gone. The cell readers
 * test `block` first and turn to `res` only without one. Row and column numbers are not checked on
 * the way.
 */
#include "common/pg/result.h"

#include <algorithm>
#include <cstring>

#include "common/pg/internal/result_data.h"

namespace common::pg {
namespace {

// Allocated once and never deleted, so default-constructed results can still use it while other
// statics are destroyed at exit.
const std::shared_ptr<const internal::ResultData>& EmptyData() {
  static const auto* empty = new std::shared_ptr<const internal::ResultData>(
      std::make_shared<internal::ResultData>());
  return *empty;
}

// Exact, case-sensitive match from the left: of two columns with the same name, only the first can
// be reached by name.
int FindColumn(const internal::ResultData& d, std::string_view name) {
  const std::vector<Column>& columns = d.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The value at `cell` of a compact copy: its text and whether it is NULL.
std::string_view CompactValue(const internal::ResultData& d, size_t cell, bool* null) {
  const uint32_t end = d.block[cell];
  // A cell begins where the one before it ends, with that one's NULL bit masked off. The values
  // "ab", NULL, "c" have the ends 2, 2 with the bit, and 3, so the last runs from 2 to 3.
  const uint32_t begin = cell == 0 ? 0 : d.block[cell - 1] & ~internal::ResultData::kNullBit;
  *null = (end & internal::ResultData::kNullBit) != 0;
  const uint32_t stop = end & ~internal::ResultData::kNullBit;
  return std::string_view(d.text + begin, stop - begin);
}

}  // namespace

const Error& NoRows() {
  static const Error e = Error::Sentinel("no rows in result set");
  return e;
}

bool IsUniqueViolation(const Error& e, std::string_view constraint) {
  const PgDetails* pg = e.pg();
  // Errors without server details have no PgDetails and are never a match.
  return pg != nullptr && pg->sqlstate == "23505" && pg->constraint == constraint;
}

namespace internal {

size_t ColumnsHeapBytes(const std::vector<Column>& columns) {
  // Counts capacity, not size, because the spare slots are allocated too.
  size_t n = columns.capacity() * sizeof(Column) + kAllocOverhead;
  for (const Column& c : columns) n += HeapBytes(c.name) + HeapBytes(c.type_name);
  return n;
}

std::vector<Column> ColumnsOf(const PGresult* res) {
  std::vector<Column> out;
  int n = PQnfields(res);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // libpq gives only the type's oid, so type_name is left empty here.
    out.push_back(Column{PQfname(res, i), PQftype(res, i), ""});
  }
  return out;
}

}  // namespace internal

int Row::ColumnCount() const { return static_cast<int>(data_->Columns().size()); }
const std::vector<Column>& Row::Columns() const { return data_->Columns(); }

bool Row::IsNull(int col) const {
  if (data_->block) {
    bool null = false;
    (void)CompactValue(*data_, static_cast<size_t>(row_) * data_->Columns().size() + col, &null);
    return null;
  }
  return PQgetisnull(data_->res.get(), row_, col) != 0;
}

std::optional<std::string> Row::Get(int col) const {
  if (data_->block) {
    bool null = false;
    // Cells are numbered row by row: with 3 columns, row 2, column 1 is cell 7. The cast makes the
    // product size_t, which int could overflow.
    std::string_view v = CompactValue(*data_, static_cast<size_t>(row_) * data_->Columns().size() + col, &null);
    if (null) return std::nullopt;
    return std::string(v);
  }
  const PGresult* r = data_->res.get();
  // Must come before the read: PQgetvalue gives an empty string for NULL, the same as for an empty
  // text.
  if (PQgetisnull(r, row_, col)) return std::nullopt;
  return std::string(PQgetvalue(r, row_, col), PQgetlength(r, row_, col));
}

Result<std::optional<std::string>> Row::Get(std::string_view name) const {
  int col = FindColumn(*data_, name);
  // A missing column is an error, so it can't be mistaken for NULL, which is a successful nullopt.
  if (col < 0) return Errf("column \"{}\" is not in the result", name);
  return Get(col);
}

QueryResult::QueryResult() : data_(EmptyData()) {}
QueryResult::QueryResult(std::shared_ptr<const internal::ResultData> data) : data_(std::move(data)) {}

int QueryResult::RowCount() const { return data_->rows; }
int QueryResult::ColumnCount() const { return static_cast<int>(data_->Columns().size()); }
const std::vector<Column>& QueryResult::Columns() const { return data_->Columns(); }
int QueryResult::ColumnIndex(std::string_view name) const { return FindColumn(*data_, name); }
int64_t QueryResult::RowsAffected() const { return data_->affected; }

// Copies that share the data each report the full amount, so their sum counts it more than once.
size_t QueryResult::MemorySize() const {
  // make_shared's one block: the control block and the data.
  size_t n = sizeof(internal::ResultData) + 2 * sizeof(void*) + internal::kAllocOverhead;
  if (!data_->shared_columns) n += internal::ColumnsHeapBytes(data_->columns);
  if (data_->res) n += PQresultMemorySize(data_->res.get());
  if (data_->block) n += data_->block_bytes + internal::kAllocOverhead;
  return n;
}

QueryResult QueryResult::Compact(std::shared_ptr<const std::vector<Column>> columns) const {
  const internal::ResultData& from = *data_;
  // Without a PGresult there is nothing to repack: a result already compact, or the default empty
  // one, is returned sharing its data.
  if (!from.res) return *this;
  const size_t cells = static_cast<size_t>(from.rows) * from.Columns().size();
  size_t text_bytes = 0;
  for (int row = 0; row < from.rows; ++row) {
    for (int col = 0; col < static_cast<int>(from.Columns().size()); ++col) {
      text_bytes += static_cast<size_t>(PQgetlength(from.res.get(), row, col));
    }
  }
  // The ends are 31-bit offsets; a larger result stays as it is.
  if (text_bytes >= internal::ResultData::kNullBit) return *this;
  auto d = std::make_shared<internal::ResultData>();
  // Equality covers name, type oid and type name; with any difference the copy keeps its own
  // columns.
  if (columns && *columns == from.Columns()) {
    d->shared_columns = std::move(columns);
  } else {
    d->columns = from.Columns();
  }
  d->rows = from.rows;
  d->affected = from.affected;
  // One word per cell for its end, then the text rounded up to whole words: 6 cells and 10 bytes
  // of text take 6 + 3 = 9 words.
  const size_t words = cells + (text_bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
  // One word at least, so that an empty copy is still told from libpq's.
  d->block = std::make_unique_for_overwrite<uint32_t[]>(std::max<size_t>(words, 1));
  d->block_bytes = std::max<size_t>(words, 1) * sizeof(uint32_t);
  char* text = reinterpret_cast<char*>(d->block.get() + cells);
  // Points into `block`, so it is valid only as long as that block is.
  d->text = text;
  uint32_t end = 0;
  size_t cell = 0;
  for (int row = 0; row < from.rows; ++row) {
    for (int col = 0; col < static_cast<int>(d->Columns().size()); ++col, ++cell) {
      const PGresult* r = from.res.get();
      const auto len = static_cast<uint32_t>(PQgetlength(r, row, col));
      std::memcpy(text + end, PQgetvalue(r, row, col), len);
      end += len;
      // Stored after `end` has moved past the value. A NULL has length 0, so its end repeats the
      // previous one and only the bit tells it from an empty text.
      d->block[cell] = PQgetisnull(r, row, col) ? (end | internal::ResultData::kNullBit) : end;
    }
  }
  return QueryResult(std::move(d));
}
Row QueryResult::At(int row) const { return Row(data_, row); }

}  // namespace common::pg
