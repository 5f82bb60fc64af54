// Query results on a data source (common::datasource::Rows) as plain values,
// lists of dictionaries or records.
//
// A data-source query has read its whole result before these helpers see it,
// so no driver error (columns, cursor) can arise here; what remains is the
// conversion of a column's text into a record field.
//
// Thread-safe: no state; the results are the caller's.
//
//   struct Comment {
//     std::optional<std::string> comment_text;
//     std::optional<std::string> user_name;
//     static constexpr auto kDbFields = std::tuple{
//         utils::Db("comment_text", &Comment::comment_text),
//         utils::Db("user_name", &Comment::user_name),
//     };
//   };
//   std::vector<Comment> comments;
//   RETURN_IF_ERROR(utils::ScanRowsToSlice(rows, comments));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/datasource/datasource.h"
#include "common/strings/strings.h"
#include "muro/pkg/utils/text_form.h"

namespace muro::utils {

using common::datasource::Rows;

// The values of row `row` (below rows.rows.size()), one per column, in
// column order, each with its column's type name.
std::vector<Value> RowValues(const Rows& rows, size_t row);

// Every row as a dictionary from column name to value, in row order. Byte
// strings (BYTEA) are decoded and become texts (type name "TEXT"); every
// other value stays as the database sent it. A name that occurs twice keeps
// the later column's value. No rows give an empty list.
std::vector<std::map<std::string, Value>> RowsToMaps(const Rows& rows);

// One field of a record that ScanRowsToSlice fills: the column name (the
// record's `db` tag, taken as written) and the member.
template <typename R, typename M>
struct DbField {
  std::string_view tag;
  M R::*member;
};

template <typename R, typename M>
constexpr DbField<R, M> Db(std::string_view tag, M R::*member) {
  return {tag, member};
}

// Stores a column's value into a field. The supported field types: text
// (std::string receives the database text, BYTEA decoded to its bytes),
// integers, double and bool, each also as std::optional (NULL leaves it
// empty; NULL into a field that is not optional is an error, as is a text
// that does not read as the field's type), and Value (the value as it is).
common::Status ScanInto(const Value& v, std::string& out);
common::Status ScanInto(const Value& v, std::optional<std::string>& out);
common::Status ScanInto(const Value& v, int64_t& out);
common::Status ScanInto(const Value& v, std::optional<int64_t>& out);
common::Status ScanInto(const Value& v, int& out);
common::Status ScanInto(const Value& v, std::optional<int>& out);
common::Status ScanInto(const Value& v, double& out);
common::Status ScanInto(const Value& v, std::optional<double>& out);
common::Status ScanInto(const Value& v, bool& out);
common::Status ScanInto(const Value& v, std::optional<bool>& out);
common::Status ScanInto(const Value& v, Value& out);

namespace internal {

// The error of a failed ScanInto, naming the column.
common::Error ScanError(size_t column, std::string_view name, const common::Error& cause);

}  // namespace internal

// Appends one record per row to `dest`. The record type lists its fields in
// `static constexpr auto kDbFields = std::tuple{Db(...), ...}`; a field with an
// empty tag or the tag "-" takes no part, and of two fields with one tag the
// later one is filled. Each result column, its name with the ASCII letters
// lowered, fills the field whose tag equals it; so only tags written in lower case ever match,
// and a column without a field is read and dropped. Each record starts
// value-initialized, so a field without a column keeps its empty value.
//
// The first conversion error is returned at once, as "sql: Scan error on
// column index N, name "NAME": cause"; the records appended before it stay.
template <typename R>
common::Status ScanRowsToSlice(const Rows& rows, std::vector<R>& dest) {
  constexpr auto& fields = R::kDbFields;
  constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(fields)>>;

  const auto tags = [&]<size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kCount>{std::get<I>(fields).tag...};
  }(std::make_index_sequence<kCount>{});

  // The field each column fills, kCount for none.
  std::vector<size_t> field_of(rows.columns.size(), kCount);
  for (size_t c = 0; c < rows.columns.size(); ++c) {
    const std::string lowered = common::strings::AsciiLower(rows.columns[c]);
    for (size_t f = 0; f < kCount; ++f) {
      if (!tags[f].empty() && tags[f] != "-" && tags[f] == lowered) field_of[c] = f;
    }
  }

  for (const auto& row : rows.rows) {
    R record{};
    for (size_t c = 0; c < field_of.size() && c < row.size(); ++c) {
      if (field_of[c] == kCount) continue;
      const Value v{row[c], c < rows.type_names.size() ? rows.type_names[c] : std::string()};
      common::Status st;
      [&]<size_t... I>(std::index_sequence<I...>) {
        ((I == field_of[c] ? void(st = ScanInto(v, record.*(std::get<I>(fields).member))) : void()), ...);
      }(std::make_index_sequence<kCount>{});
      if (!st) return common::Err(internal::ScanError(c, rows.columns[c], st.error()));
    }
    dest.push_back(std::move(record));
  }
  return common::Ok();
}

}  // namespace muro::utils
