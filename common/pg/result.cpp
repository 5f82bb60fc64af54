#include "common/pg/result.h"


#include "common/pg/internal/result_data.h"

namespace common::pg {
namespace {

const std::shared_ptr<const internal::ResultData>& EmptyData() {
  static const auto* empty = new std::shared_ptr<const internal::ResultData>(
      std::make_shared<internal::ResultData>());
  return *empty;
}

int FindColumn(const internal::ResultData& d, std::string_view name) {
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (d.columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const Error& NoRows() {
  static const Error e = Error::Sentinel("no rows in result set");
  return e;
}

bool IsUniqueViolation(const Error& e, std::string_view constraint) {
  const PgDetails* pg = e.pg();
  return pg != nullptr && pg->sqlstate == "23505" && pg->constraint == constraint;
}

namespace internal {

std::vector<Column> ColumnsOf(const PGresult* res) {
  std::vector<Column> out;
  int n = PQnfields(res);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back(Column{PQfname(res, i), PQftype(res, i), ""});
  }
  return out;
}

}  // namespace internal

int Row::ColumnCount() const { return static_cast<int>(data_->columns.size()); }
const std::vector<Column>& Row::Columns() const { return data_->columns; }

bool Row::IsNull(int col) const { return PQgetisnull(data_->res.get(), row_, col) != 0; }

std::optional<std::string> Row::Get(int col) const {
  const PGresult* r = data_->res.get();
  if (PQgetisnull(r, row_, col)) return std::nullopt;
  return std::string(PQgetvalue(r, row_, col), PQgetlength(r, row_, col));
}

Result<std::optional<std::string>> Row::Get(std::string_view name) const {
  int col = FindColumn(*data_, name);
  if (col < 0) return Errf("column \"{}\" is not in the result", name);
  return Get(col);
}

QueryResult::QueryResult() : data_(EmptyData()) {}
QueryResult::QueryResult(std::shared_ptr<const internal::ResultData> data) : data_(std::move(data)) {}

int QueryResult::RowCount() const { return data_->rows; }
int QueryResult::ColumnCount() const { return static_cast<int>(data_->columns.size()); }
const std::vector<Column>& QueryResult::Columns() const { return data_->columns; }
int QueryResult::ColumnIndex(std::string_view name) const { return FindColumn(*data_, name); }
int64_t QueryResult::RowsAffected() const { return data_->affected; }

size_t QueryResult::MemorySize() const {
  size_t n = sizeof(internal::ResultData);
  for (const Column& c : data_->columns) n += sizeof(Column) + c.name.size() + c.type_name.size();
  if (data_->res) n += PQresultMemorySize(data_->res.get());
  return n;
}
Row QueryResult::At(int row) const { return Row(data_, row); }

}  // namespace common::pg
