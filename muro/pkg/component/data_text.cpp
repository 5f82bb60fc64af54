/*
 * Puts record values into link and text templates. FillColumns walks a template once, finds
 * references with ReferenceAt and passes each value found through the given escape function.
 * FillLink and FillText combine that walk with subs::Substitute, in opposite orders, and FillLink
 * ends with SafeLink on the finished link.
 */
#include "muro/pkg/component/data_text.h"

#include <algorithm>
#include <cctype>

#include "common/strings/strings.h"
#include "muro/pkg/subs/subs.h"

namespace muro::component {
namespace {

// The cast matters: std::isalnum is undefined for a negative char, which bytes above 127 can be.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The length of the column reference at the start of `tmpl`; 0 for none.
size_t ReferenceAt(std::string_view tmpl) {
  if (tmpl.empty() || tmpl[0] != '#') return 0;
  size_t j = 1;
  while (j < tmpl.size() && j <= 51 && IsNameChar(tmpl[j])) ++j;
  const size_t len = j - 1;
  // The scan stops after 51 name characters, enough to tell that a name is too long. For "#ID#" j
  // stops at 3, len is 2 and the result is 4, both hashes included.
  if (len < 1 || len > 50 || j >= tmpl.size() || tmpl[j] != '#') return 0;
  return len + 2;
}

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
      // The high four bits come first: "&" is 0x26, giving "2" and "6", so "%26". A multi-byte
      // UTF-8 character becomes one such group per byte.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool SafeLink(std::string_view href) {
  if (href.empty()) return true;
  const std::string lower = common::strings::AsciiLower(href);
  // Browsers drop leading blanks and control characters of a link.
  if (static_cast<unsigned char>(lower[0]) <= ' ') return false;
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("/content/")) return true;
  // These forms may hold no colon, so the scheme test below would accept them as relative
  // addresses.
  if (lower.starts_with("//") || lower.starts_with("/\\") || lower.starts_with("\\")) return false;
  size_t colon = lower.find(':');
  size_t stop = lower.find_first_of("/?#");
  // A colon after the first "/", "?" or "#" belongs to no scheme: in "page?x=a:b" stop is 4 and
  // colon 8, so the link passes. "javascript:alert(1)" has its colon at 10 and no stop, so it
  // fails.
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
    const size_t ref = ReferenceAt(tmpl.substr(i));
    if (ref == 0) {
      // Just this hash is copied; the next character may still open a reference.
      out += tmpl[i++];
      continue;
    }
    std::optional<std::string> text = find(tmpl.substr(i + 1, ref - 2));
    if (text) {
      out += escape(*text);
    } else {
      out.append(tmpl.substr(i, ref));
    }
    // Skips the closing hash too, so it can't open another reference. Inserted values are not
    // scanned again: a value "#ID#" stays text.
    i += ref;
  }
  return out;
}

std::string FillColumns(std::string_view tmpl, const std::vector<std::string>& names,
                        const std::vector<std::string>& texts, TemplateKind kind) {
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    auto it = std::find(names.begin(), names.end(), name);
    size_t at = static_cast<size_t>(it - names.begin());
    // A name without a value in a shorter texts counts as unmatched.
    if (it == names.end() || at >= texts.size()) return std::nullopt;
    return texts[at];
  };
  return FillColumns(tmpl, find, kind == TemplateKind::kLink ? &PercentEncode : &EscapeHtml);
}

std::string FillLink(const RequestScope& rq, std::string_view tmpl, const ColumnText& find,
                     const session::Session& session, common::pg::Executor& xdb) {
  std::string link;
  const size_t ref = ReferenceAt(tmpl);
  std::optional<std::string> own = ref == 0 ? std::nullopt : find(tmpl.substr(1, ref - 2));
  if (own) {
    // The record's value is joined outside Substitute, so it is never substituted; the rest of the
    // template is. If find knows no such column, the whole template takes the other branch.
    link = *own + subs::Substitute(rq, FillColumns(tmpl.substr(ref), find, &PercentEncode), subs::kHtmlAttr,
                                   session, xdb);
  } else {
    link = subs::Substitute(rq, FillColumns(tmpl, find, &PercentEncode), subs::kHref, session, xdb);
  }
  // Checked last, so that the record's own value and substituted text are covered as well.
  return SafeLink(link) ? link : std::string();
}

std::string FillText(const RequestScope& rq, std::string_view tmpl, std::string_view mode, const ColumnText& find,
                     const session::Session& session, common::pg::Executor& xdb) {
  if (tmpl.empty()) return "";
  return FillColumns(subs::Substitute(rq, tmpl, mode, session, xdb), find, &EscapeHtml);
}

}  // namespace muro::component
