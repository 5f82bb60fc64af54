/*
 * Builds CSV records by appending to one string. New checks the separator once and keeps it as
 * UTF-8 bytes, so that Write can search for it and append it as plain text; each field then goes
 * out bare or quoted as NeedsQuotes decides.
 */
#include "common/csv/csv.h"

#include <fmt/core.h>

#include "common/strings/strings.h"

namespace common::csv {

bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

Result<Writer> Writer::New(char32_t separator) {
  const bool surrogate = separator >= 0xD800 && separator <= 0xDFFF;
  if (separator == 0 || separator == U'"' || separator == U'\r' || separator == U'\n' || surrogate ||
      separator == strings::kReplacementChar || separator > 0x10FFFF) {
    return Errf("invalid CSV separator U+{:04X}", static_cast<uint32_t>(separator));
  }
  std::string sep;
  strings::AppendUtf8(sep, separator);
  return Writer(std::move(sep));
}

bool Writer::NeedsQuotes(std::string_view field) const {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  // The separator may be several bytes long, hence a search for the whole string and not for one
  // char.
  if (field.find(separator_) != std::string_view::npos) return true;
  if (field.find_first_of("\"\r\n") != std::string_view::npos) return true;
  strings::Utf8Char first = strings::DecodeUtf8(field, 0);
  return first.valid && IsSpace(first.code_point);
}

void Writer::Write(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text_ += separator_;
    const std::string& f = fields[i];
    if (!NeedsQuotes(f)) {
      text_ += f;
      continue;
    }
    text_ += '"';
    for (char c : f) {
      // The added quote goes before the field's own, so a"b becomes "a""b".
      if (c == '"') text_ += '"';
      text_ += c;
    }
    text_ += '"';
  }
  // Written even when there are no fields, so an empty record and a record of one empty field give
  // the same empty line.
  text_ += '\n';
}

Result<char32_t> FirstCodePoint(std::string_view s) {
  if (s.empty()) return Err("empty text");
  strings::Utf8Char first = strings::DecodeUtf8(s, 0);
  if (!first.valid) return Err("invalid UTF-8");
  return first.code_point;
}

}  // namespace common::csv
