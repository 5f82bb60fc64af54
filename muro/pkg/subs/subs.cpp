#include "muro/pkg/subs/subs.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/http/url.h"
#include "common/strings/strings.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/session/session.h"

namespace muro::subs {
namespace {

enum class Mode { kRaw, kHtml, kHtmlAttr, kHref };

Mode ModeOf(std::string_view mode) {
  if (mode == kHtml) return Mode::kHtml;
  if (mode == kHtmlAttr) return Mode::kHtmlAttr;
  if (mode == kHref) return Mode::kHref;
  return Mode::kRaw;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool IsName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsNameChar);
}

// Replaces the substitution strings in one pass over the text as written:
// at each "&" the candidate name runs to the first "." after it, and the
// scan goes on one character after that "&" unless the candidate was
// replaced. Values put in are not scanned again.
std::string ReplaceNames(std::string_view text, const session::Session& session, bool escape) {
  std::map<std::string, std::string, std::less<>> values;  // name -> value as put in
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    size_t dot = text.find('.', amp + 1);
    if (dot == std::string_view::npos) break;
    std::string_view name = text.substr(amp + 1, dot - amp - 1);
    out.append(text.substr(pos, amp - pos));
    if (!IsName(name)) {
      out += '&';
      pos = amp + 1;
      continue;
    }
    auto it = values.find(name);
    if (it == values.end()) {
      std::string value = session.Get(std::string(name));
      it = values.emplace(std::string(name), escape ? HtmlEscape(value) : std::move(value)).first;
    }
    out += it->second;
    pos = dot + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// "/content/", the page number, an optional "/", "?" and a query that starts
// with a word character.
const RE2& LinkPattern() {
  static const RE2 re(R"(/content/\d*/?\?\b([-\p{L}\s0-9()@:%_\+,.~#?&//=\\]*))");
  return re;
}
// The same where "&amp;" may stand for "&" (links inside HTML).
const RE2& HtmlLinkPattern() {
  static const RE2 re(R"(/content/\d*/?\?\b((?:&amp;|[-\p{L}\s0-9()@:%_\+,.~#?&//=\\])*))");
  return re;
}

struct Span {
  size_t pos;
  size_t len;
};

std::vector<Span> FindLinks(std::string_view text, const RE2& re) {
  std::vector<Span> links;
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    re2::StringPiece m;
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t start = static_cast<size_t>(m.data() - text.data());
    links.push_back({start, m.size()});
    pos = start + std::max<size_t>(m.size(), 1);
  }
  return links;
}

// The first of `forms` with which `text` ends.
std::optional<std::string_view> CheckPrefix(std::string_view text, std::span<const std::string_view> forms) {
  if (text.empty()) return std::nullopt;
  for (std::string_view f : forms) {
    if (text.ends_with(f)) return f;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 3> kHrefQuotes = {"\"", "'", "`"};
constexpr std::array<std::string_view, 6> kHtmlQuotes = {"\"/#", "'/#", "\"", "'", "`", "`/#"};

// A key or value of a link's query unescaped; one with a broken "%" escape
// is kept as written.
std::string Unescaped(std::string_view s) {
  common::Result<std::string> text = common::http::QueryUnescape(s);
  return text ? *std::move(text) : std::string(s);
}

struct Pair {
  std::string key;
  std::string value;
};

// Cuts a query at the "&" characters that a key with "=" follows (before
// the next "&" or the end); any other "&" stays in the value before it. Each
// part is cut at its first "=". Keys and values come back unescaped.
std::vector<Pair> CutPairs(std::string_view query) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t amp = query.find('&'); amp != std::string_view::npos; amp = query.find('&', amp + 1)) {
    size_t next = query.find('&', amp + 1);
    std::string_view ahead = query.substr(amp + 1, next == std::string_view::npos ? next : next - amp - 1);
    if (ahead.find('=') == std::string_view::npos) continue;
    parts.push_back(query.substr(start, amp - start));
    start = amp + 1;
  }
  parts.push_back(query.substr(start));

  std::vector<Pair> pairs;
  pairs.reserve(parts.size());
  for (std::string_view part : parts) {
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    pairs.push_back({Unescaped(key), Unescaped(value)});
  }
  return pairs;
}

// Parameters that the show-page request does not verify.
bool Unsigned(std::string_view key) { return key == "page" || key == "debug" || key == "cs"; }

class LinkSigner {
 public:
  LinkSigner(const RequestScope& rq, const session::Session& session, common::pg::Executor& xdb, bool html)
      : rq_(rq), salt_(session.salt), xdb_(xdb), html_(html) {}

  // The link with its query written again and, for a protected page, the
  // parameter `cs` appended; std::nullopt when it stays as it is.
  std::optional<std::string> Sign(std::string_view link) {
    for (char c : link) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) return std::nullopt;  // no valid URL reference
    }
    size_t hash = link.find('#');
    std::string_view before_fragment = link.substr(0, hash);
    size_t question = before_fragment.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view path = before_fragment.substr(0, question);
    std::string_view query = before_fragment.substr(question + 1);
    if (query.empty()) return std::nullopt;

    std::string_view page_num = path;
    if (page_num.starts_with("/content/")) page_num.remove_prefix(9);
    if (page_num.ends_with("/")) page_num.remove_suffix(1);
    std::optional<bool> prot = Protection(page_num);
    if (!prot) return std::nullopt;

    bool amp_entity = html_ && query.find("&amp;") != std::string_view::npos;
    std::string plain_query(query);
    if (amp_entity) common::strings::ReplaceAll(plain_query, "&amp;", "&");
    std::vector<Pair> pairs = CutPairs(plain_query);
    if (*prot) {
      if (!cs::CheckKey(salt_)) return std::nullopt;
      std::string signing;
      for (const Pair& p : pairs) {
        if (Unsigned(p.key)) continue;
        if (!signing.empty()) signing += '&';
        signing += p.key;
        signing += '=';
        signing += p.value;
      }
      pairs.push_back({"cs", cs::ComputeHex(signing, salt_)});
    }

    // Written back from the unescaped texts, so that unescaping what the
    // browser sends gives the signing text again ("a+b" signs and returns
    // as "a b", not as "a+b").
    std::string out(path);
    out += '?';
    std::string_view separator = amp_entity ? "&amp;" : "&";
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i > 0) out += separator;
      out += common::http::QueryEscape(pairs[i].key);
      out += '=';
      out += common::http::QueryEscape(pairs[i].value);
    }
    if (hash != std::string_view::npos) out.append(link.substr(hash));
    return out;
  }

 private:
  // Whether the page is protected; std::nullopt when it cannot be read.
  // Each page is read once per request (RequestScope::link_pages), or once
  // per text without it.
  std::optional<bool> Protection(std::string_view page_num) {
    LinkPageCache& pages = rq_.link_pages != nullptr ? *rq_.link_pages : pages_;
    if (auto it = pages.find(page_num); it != pages.end()) return it->second;
    std::optional<bool> prot;
    if (auto props = page::GetPropsByNum(rq_, page_num, xdb_)) prot = props->page_prot.value_or(false);
    pages.emplace(std::string(page_num), prot);
    return prot;
  }

  const RequestScope& rq_;
  std::string salt_;
  common::pg::Executor& xdb_;
  bool html_;
  LinkPageCache pages_;
};

// Replaces every occurrence of each key by its value in one pass over the
// text; where keys overlap the earlier, and at one place the longer, wins.
std::string ReplaceKeys(std::string_view text, const std::map<std::string, std::string>& keys) {
  struct Hit {
    size_t pos;
    const std::pair<const std::string, std::string>* kv;
  };
  std::vector<Hit> hits;
  for (const auto& kv : keys) {
    for (size_t at = text.find(kv.first); at != std::string_view::npos; at = text.find(kv.first, at + 1)) {
      hits.push_back({at, &kv});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.kv->first.size() > b.kv->first.size();
  });
  std::string out;
  size_t pos = 0;
  for (const Hit& h : hits) {
    if (h.pos < pos) continue;
    out.append(text.substr(pos, h.pos - pos));
    out.append(h.kv->second);
    pos = h.pos + h.kv->first.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string SignLinks(const RequestScope& rq, std::string text, Mode mode, const session::Session& session,
                      common::pg::Executor& xdb) {
  if (mode != Mode::kHtml && mode != Mode::kHref) return text;
  bool html = mode == Mode::kHtml;
  std::vector<Span> links = FindLinks(text, html ? HtmlLinkPattern() : LinkPattern());
  if (links.empty()) return text;

  LinkSigner signer(rq, session, xdb, html);
  std::map<std::string, std::string> keys;
  auto collect = [&](std::string key, std::string_view quote, std::string_view link) {
    if (keys.contains(key)) return;
    std::optional<std::string> signed_link = signer.Sign(link);
    if (!signed_link) return;  // left as it is
    if (!quote.empty()) *signed_link = std::string(quote) + *signed_link + quote.front();
    keys.emplace(std::move(key), std::move(*signed_link));
  };

  std::string_view all = text;
  if (!html) {
    if (links.front().pos == 0 && links.front().len == text.size()) {
      collect(text, {}, all);
    } else if (all.starts_with("javascript")) {
      for (const Span& l : links) {
        if (!CheckPrefix(all.substr(0, l.pos), kHrefQuotes)) break;
        std::string_view link = all.substr(l.pos, l.len);
        collect(std::string(link), {}, link);
      }
    } else if (all.starts_with("/#")) {
      for (const Span& l : links) {
        std::string_view link = all.substr(l.pos, l.len);
        collect(std::string(link), {}, link);
      }
    }
  } else {
    for (const Span& l : links) {
      if (l.pos == 0) continue;
      std::optional<std::string_view> quote = CheckPrefix(all.substr(0, l.pos), kHtmlQuotes);
      if (!quote) continue;
      std::string_view link = all.substr(l.pos, l.len);
      collect(std::string(*quote) + std::string(link) + quote->front(), *quote, link);
    }
  }
  if (keys.empty()) return text;
  return ReplaceKeys(text, keys);
}

}  // namespace

std::string Substitute(const RequestScope& rq, std::string_view text, std::string_view mode,
                       const session::Session& session, common::pg::Executor& xdb) {
  if (text.empty()) return std::string();
  Mode m = ModeOf(mode);
  std::string out = ReplaceNames(text, session, m != Mode::kRaw);
  if (m == Mode::kHtmlAttr) return out;
  return SignLinks(rq, std::move(out), m, session, xdb);
}

}  // namespace muro::subs
