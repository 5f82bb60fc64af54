// Substitution strings and link signing for the texts that developers write
// and the runtime hands to the browser (names, titles, labels, HTML content,
// link targets, templates, messages).
//
// A substitution string is "&", a name of upper-case letters A-Z, digits,
// "_" and "-", and "."; it is replaced by the session value of that name
// (empty text when there is none), HTML-escaped in every mode but "RAW".
// In the modes "HTML" and "HREF" the links of the text that lead to a
// protected page ("/content/12?a=1" with a query) then get a last query
// parameter `cs`: the checksum, under the session's salt, of the link's
// parameters other than `page`, `debug` and `cs`, unescaped and joined as
// "k=v&k2=v2" in their order, which is the text the show-page request
// verifies. The queries of all signed-mode links to known pages are written
// again in the standard query escaping.
//
//   mode         values escaped   links signed
//   "RAW"        no               no
//   "HTML"       yes              links inside a quoted attribute value
//   "HTML_ATTR"  yes              no
//   "HREF"       yes              the text as a link target
//   other        as "RAW"
//
// In "HTML" a link's parameters may be separated by "&amp;", as HTML
// writes "&" in an attribute; they are read as "&" and written back as
// "&amp;".
//
// Thread-safety: runs on the request's thread; reads the session's values
// under the session's lock.
//
//   std::string title = subs::Substitute(rq, region.title, subs::kHtml, session, tx);
#pragma once

#include <string>
#include <string_view>

#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::subs {

// Escaping modes.
inline constexpr const char* kRaw = "RAW";
inline constexpr const char* kHtml = "HTML";
inline constexpr const char* kHtmlAttr = "HTML_ATTR";
inline constexpr const char* kHref = "HREF";

// The text with its substitution strings replaced and, by `mode`, its links
// signed. Never fails: a link that cannot be signed (it does not parse, or
// its page cannot be read) stays as it is. Each page that links lead to is
// read once per request where the request keeps what was read
// (RequestScope::link_pages: a page request, whose regions sign a link per
// row), else once per call (page::GetPropsByNum in `xdb`, the request's
// repository transaction).
std::string Substitute(const RequestScope& rq, std::string_view text, std::string_view mode,
                       const session::Session& session, common::pg::Executor& xdb);

}  // namespace muro::subs
