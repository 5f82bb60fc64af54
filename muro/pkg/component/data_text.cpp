#include "muro/pkg/component/data_text.h"

#include <algorithm>
#include <cctype>

namespace muro::component {
namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool SafeLink(std::string_view href) {
  if (href.empty()) return true;
  std::string lower;
  for (char c : href) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Browsers drop leading blanks and control characters of a link.
  if (static_cast<unsigned char>(lower[0]) <= ' ') return false;
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("/content/")) return true;
  if (lower.starts_with("//") || lower.starts_with("/\\") || lower.starts_with("\\")) return false;
  size_t colon = lower.find(':');
  size_t stop = lower.find_first_of("/?#");
  return colon == std::string::npos || (stop != std::string::npos && stop < colon);
}

std::string AsIs(std::string_view text) { return std::string(text); }

std::string FillColumns(std::string_view tmpl, const ColumnText& find, std::string (*escape)(std::string_view)) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] != '#') {
      out += tmpl[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < tmpl.size() && j - i - 1 <= 50 && IsNameChar(tmpl[j])) ++j;
    const size_t len = j - i - 1;
    if (len < 1 || len > 50 || j >= tmpl.size() || tmpl[j] != '#') {
      out += tmpl[i++];
      continue;
    }
    std::optional<std::string> text = find(tmpl.substr(i + 1, len));
    if (text) {
      out += escape(*text);
    } else {
      out.append(tmpl.substr(i, len + 2));
    }
    i = j + 1;
  }
  return out;
}

std::string FillColumns(std::string_view tmpl, const std::vector<std::string>& names,
                        const std::vector<std::string>& texts, TemplateKind kind) {
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    auto it = std::find(names.begin(), names.end(), name);
    size_t at = static_cast<size_t>(it - names.begin());
    if (it == names.end() || at >= texts.size()) return std::nullopt;
    return texts[at];
  };
  return FillColumns(tmpl, find, kind == TemplateKind::kLink ? &PercentEncode : &EscapeHtml);
}

}  // namespace muro::component
