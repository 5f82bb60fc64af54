/*
 * Builds each pair straight into the caller's string, quoting key and value alike, so commas,
 * arrows and blanks inside them stay data.
 */
#include "muro/pkg/utils/params.h"

namespace muro::utils {
namespace {

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

void AppendHstorePair(std::string& out, std::string_view key, std::string_view value) {
  AppendQuoted(out, key);
  out += "=>";
  AppendQuoted(out, value);
}

}  // namespace muro::utils
