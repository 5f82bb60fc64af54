#include "common/redact/redact.h"

#include <cstddef>

namespace common::redact {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
         static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string UserInfo(std::string_view text) {
  std::string out;
  std::size_t done = 0;  // text before it is in `out`
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    std::size_t scheme = sep;
    while (scheme > done && IsSchemeChar(text[scheme - 1])) --scheme;
    while (scheme < sep && !IsLetter(text[scheme])) ++scheme;
    if (scheme == sep) continue;
    const std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(done, start - done));
    out += "***";
    done = start + at;
    sep = done - 3;  // the next search starts at the "@"
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

}  // namespace common::redact
