// Reading repository columns into record fields and writing record fields as
// statement parameters, the same way in every metadata package of the
// builder: integers and booleans in PostgreSQL's text form, and the
// comma-joined texts in which the builder's client edits array columns.
//
// The text forms are those of common/pg/scan.h; the builder's readers take
// a column's text (Row::Get) and word a failure with the column's name only.
//
// Thread-safety: plain functions.
//
//   ASSIGN_OR_RETURN(e.id, columns::NullableInt(row.Get(0), "id"));
//   ASSIGN_OR_RETURN(e.input, columns::JoinArray(row.Get(3), "list_input"));
//   params.push_back(columns::SplitArray(e.input));   // "A,B" -> {"A","B"}; "" -> NULL
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/pg/literal.h"
#include "common/pg/result.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"

namespace dorv::columns {

using Text = std::optional<std::string>;

inline common::Result<std::optional<int64_t>> NullableInt(const Text& v, std::string_view column) {
  if (!v) return std::optional<int64_t>();
  std::optional<int64_t> n = common::strings::ParseInt64(*v);
  if (!n) return common::Errf("{} is not an integer: {}", column, *v);
  return n;
}

// NullableInt for a field of 32 bits.
inline common::Result<std::optional<int32_t>> NullableInt32(const Text& v, std::string_view column) {
  ASSIGN_OR_RETURN(std::optional<int64_t> n, NullableInt(v, column));
  if (!n) return std::optional<int32_t>();
  if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
    return common::Errf("{} is out of range: {}", column, *n);
  }
  return std::optional<int32_t>(static_cast<int32_t>(*n));
}

// A NULL is an error, as for any column read into a field that has no null.
inline common::Result<int64_t> Int(const Text& v, std::string_view column) {
  ASSIGN_OR_RETURN(std::optional<int64_t> n, NullableInt(v, column));
  if (!n) return common::Errf("cannot scan NULL into {}", column);
  return *n;
}

inline std::optional<bool> NullableBool(const Text& v) {
  if (!v) return std::nullopt;
  return *v == "t";
}

inline common::Result<bool> Bool(const Text& v, std::string_view column) {
  if (!v) return common::Errf("cannot scan NULL into {}", column);
  return *v == "t";
}

// The elements of an array column joined with ","; NULL elements are left
// empty, and a NULL array is the empty text.
inline common::Result<std::string> JoinArray(const Text& v, std::string_view column) {
  if (!v) return std::string();
  common::Result<std::vector<std::string>> elements = common::pg::ArrayTexts(*v);
  if (!elements) return common::Errf("{}: {}", column, elements.error().text());
  std::string out;
  for (size_t i = 0; i < elements->size(); ++i) {
    if (i > 0) out += ',';
    out += (*elements)[i];
  }
  return out;
}

// `text` split at every "," (pieces not trimmed) as a text array literal;
// NULL for an empty or absent text.
inline common::pg::Param SplitArray(std::string_view text) {
  if (text.empty()) return std::nullopt;
  common::pg::NullableTexts pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    pieces.emplace_back(std::string(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return common::pg::ArrayLiteral(pieces);
}
inline common::pg::Param SplitNullable(const Text& text) { return text ? SplitArray(*text) : std::nullopt; }

inline common::pg::Param BoolParam(bool b) { return std::string(b ? "true" : "false"); }
inline common::pg::Param BoolParam(const std::optional<bool>& b) {
  if (!b) return std::nullopt;
  return BoolParam(*b);
}
inline common::pg::Param IntParam(int64_t n) { return std::to_string(n); }
inline common::pg::Param IntParam(const std::optional<int64_t>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

}  // namespace dorv::columns
