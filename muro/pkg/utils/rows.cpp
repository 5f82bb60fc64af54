/*
 * Turns the texts of a query result into typed values. RowValues pairs each text with its column's
 * type name, and RowsToMaps builds on it to key a row's values by column name. ScanInto is the
 * other route: ScanRowsToSlice picks an overload by the type of the record's member, and most
 * overloads pass the work to a helper for that type. For optional fields ScanOptional settles NULL
 * first and then calls the plain overload. Failures travel back as a Status, to which ScanError
 * adds the column.
 */
#include "muro/pkg/utils/rows.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace muro::utils {
namespace {

using common::Err;
using common::Errf;
using common::Ok;
using common::Status;

// The text a text field receives: the database text, a byte string decoded.
std::string FieldText(const Value& v) {
  // Reads the text without a check, so the caller must have ruled out NULL.
  return KindOf(v.type_name) == Kind::kBytes ? DecodeBytea(*v.text) : *v.text;
}

// Go's %q of a text: double quotes, with backslash escapes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // A plain char may be signed, and bytes from 0x80 up would then be negative and pass for
    // control characters. As unsigned they go through unchanged, which keeps UTF-8 text whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

Status NullError(std::string_view type) { return Errf("converting NULL to {} is unsupported", type); }

// Needs a value that is not NULL, since it quotes the text. A value without a type name is called
// "value" in the message.
Status SyntaxError(const Value& v, std::string_view type) {
  return Errf("converting {} {} to {}: invalid syntax", v.type_name.empty() ? "value" : v.type_name,
              Quote(*v.text), type);
}

template <typename I>
Status ScanInteger(const Value& v, I& out, std::string_view type) {
  if (!v.text) return NullError(type);
  std::string_view s = *v.text;
  // One sign at most: "+-5" is no number.
  if (s.starts_with('+')) {
    // from_chars takes a leading minus but no plus, so the plus is removed here. What is left of
    // "+-5" would then read as -5, hence the check that follows.
    s.remove_prefix(1);
    if (s.starts_with('-')) return SyntaxError(v, type);
  }
  I parsed{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    return Errf("converting {} {} to {}: value out of range", v.type_name, Quote(*v.text), type);
  }
  // from_chars stops at the first character it cannot use: "1x" parses as 1 with `end` at the x,
  // so the whole text must have been consumed.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return SyntaxError(v, type);
  out = parsed;
  return Ok();
}

// Go's strconv.ParseBool words.
Status ScanBool(const Value& v, bool& out) {
  if (!v.text) return NullError("bool");
  const std::string& s = *v.text;
  // The words are compared exactly, so "tRUE" or " t" matches neither list and ends as a syntax
  // error.
  for (std::string_view w : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == w) {
      out = true;
      return Ok();
    }
  }
  for (std::string_view w : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == w) {
      out = false;
      return Ok();
    }
  }
  return SyntaxError(v, "bool");
}

Status ScanDouble(const Value& v, double& out) {
  if (!v.text) return NullError("float64");
  std::string_view s = *v.text;
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return SyntaxError(v, "float64");
  }
  double parsed = 0;
  // The default format also takes exponents and the words inf and nan, so "1e3" reads as 1000.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return SyntaxError(v, "float64");
  out = parsed;
  return Ok();
}

// A NULL empties an optional field; any other value is read as for the
// plain field.
template <typename T, typename Scan>
Status ScanOptional(const Value& v, std::optional<T>& out, Scan scan) {
  if (!v.text) {
    out.reset();
    return Ok();
  }
  // Scanning into a local value leaves `out` as it was when the conversion fails.
  T value{};
  RETURN_IF_ERROR(scan(v, value));
  out = std::move(value);
  return Ok();
}

}  // namespace

std::vector<Value> RowValues(const Rows& rows, size_t row) {
  // at() throws std::out_of_range for a row number past the end; it does not return an error.
  const auto& texts = rows.rows.at(row);
  std::vector<Value> values;
  values.reserve(texts.size());
  for (size_t c = 0; c < texts.size(); ++c) {
    // A column beyond the list of type names gets an empty type name.
    values.push_back(Value{texts[c], c < rows.type_names.size() ? rows.type_names[c] : std::string()});
  }
  return values;
}

std::vector<std::map<std::string, Value>> RowsToMaps(const Rows& rows) {
  std::vector<std::map<std::string, Value>> maps;
  maps.reserve(rows.rows.size());
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    std::map<std::string, Value> m;
    std::vector<Value> values = RowValues(rows, r);
    // Stops at the shorter of the two lists, so a value without a column name is left out.
    for (size_t c = 0; c < values.size() && c < rows.columns.size(); ++c) {
      Value& v = values[c];
      if (KindOf(v.type_name) == Kind::kBytes) {
        // A NULL stays NULL, but its type name still changes to "TEXT" below, so the column has
        // one type in every row.
        if (v.text) v.text = DecodeBytea(*v.text);
        v.type_name = "TEXT";
      }
      m[rows.columns[c]] = std::move(v);
    }
    maps.push_back(std::move(m));
  }
  return maps;
}

Status ScanInto(const Value& v, std::string& out) {
  if (!v.text) return NullError("string");
  out = FieldText(v);
  return Ok();
}

Status ScanInto(const Value& v, std::optional<std::string>& out) {
  // The std::string& parameter selects the plain overload, so this does not call itself; the other
  // optional overloads work the same way.
  return ScanOptional(v, out, [](const Value& x, std::string& o) { return ScanInto(x, o); });
}

Status ScanInto(const Value& v, int64_t& out) { return ScanInteger(v, out, "int64"); }

Status ScanInto(const Value& v, std::optional<int64_t>& out) {
  return ScanOptional(v, out, [](const Value& x, int64_t& o) { return ScanInto(x, o); });
}

Status ScanInto(const Value& v, int& out) { return ScanInteger(v, out, "int32"); }

Status ScanInto(const Value& v, std::optional<int>& out) {
  return ScanOptional(v, out, [](const Value& x, int& o) { return ScanInto(x, o); });
}

Status ScanInto(const Value& v, double& out) { return ScanDouble(v, out); }

Status ScanInto(const Value& v, std::optional<double>& out) {
  return ScanOptional(v, out, [](const Value& x, double& o) { return ScanInto(x, o); });
}

Status ScanInto(const Value& v, bool& out) { return ScanBool(v, out); }

Status ScanInto(const Value& v, std::optional<bool>& out) {
  return ScanOptional(v, out, [](const Value& x, bool& o) { return ScanInto(x, o); });
}

// Copies text and type name as they are, so NULL is accepted and bytes stay undecoded.
Status ScanInto(const Value& v, Value& out) {
  out = v;
  return Ok();
}

namespace internal {

// The index counts from 0, and the name is quoted with escapes as the values are.
common::Error ScanError(size_t column, std::string_view name, const common::Error& cause) {
  return common::Error::Wrap(fmt::format("sql: Scan error on column index {}, name {}", column, Quote(name)), cause);
}

}  // namespace internal
}  // namespace muro::utils
