// Values from the data of a region's query on their way into the page
// model: escaped for the place they go to, never run through substitution
// (only the developer's own texts are substituted, by subs::Substitute).
//
// Column references: "#", one to fifty letters, digits, "_" or "-", and "#"
// name a column of the current record; FillColumns replaces each by the text
// of that column's value, escaped for the template's kind, and leaves a name
// that matches no column as written.
//
// FillLink and FillText are the one way every region kind puts a record
// into its link and text templates (tables, reports, grids, calendars).
//
// Thread-safety: no state.
//
//   cell.href = FillLink(rq, column.link, find, session, xdb);
//   cell.text = FillText(rq, column.template_text, subs::kHtml, find, session, xdb);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::pg {
class Executor;
}
namespace muro {
struct RequestScope;
}
namespace muro::session {
class Session;
}

namespace muro::component {

// The text escaped for HTML content or an attribute value: & < > " '.
std::string EscapeHtml(std::string_view text);

// The text as it is: a value going into a link that SafeLink then checks
// as a whole.
std::string AsIs(std::string_view text);

// Every byte but letters, digits and "-", ".", "_", "~" as %XX: a value
// placed into a link's path segment or query.
std::string PercentEncode(std::string_view text);

// Whether a link may go out to the browser: empty, http(s), a relative
// address or one under /content/; never a scheme such as javascript: or
// data:, nor another host by "//".
bool SafeLink(std::string_view href);

enum class TemplateKind { kHtml, kLink };

// `tmpl` with its column references replaced: the value of the first
// column of `names` with that exact name (`texts` holds the record's values
// in text form, one per name); in a kHtml template escaped for HTML, in a
// kLink template percent-encoded.
std::string FillColumns(std::string_view tmpl, const std::vector<std::string>& names,
                        const std::vector<std::string>& texts, TemplateKind kind);

// The same with the record behind a lookup: `find(name)` gives the text of
// the named column, or nullopt where no column has that name (the reference
// stays as written); each text found goes in through `escape`.
using ColumnText = std::function<std::optional<std::string>(std::string_view name)>;
std::string FillColumns(std::string_view tmpl, const ColumnText& find, std::string (*escape)(std::string_view));

// A link template filled for one record, or the empty text when the link
// may not go out (SafeLink). Each column reference takes its value
// percent-encoded, so that a value stays one path segment or one query
// value and can form no substitution string; then the developer's
// substitution strings are replaced and the link is signed as a whole
// (subs::Substitute, "HREF"), so that a record's link to a protected page
// carries the checksum of the values it really holds. A template that
// starts with a column reference takes the record's own link: that value
// goes in as it is, and the link is not signed, since the record and not
// the developer chose where it leads.
//
//   FillLink(rq, "/content/12?P12_K=#ID#", find, session, xdb)
//     // "/content/12?P12_K=Bob+%26+Co&cs=..." for ID "Bob & Co"
std::string FillLink(const RequestScope& rq, std::string_view tmpl, const ColumnText& find,
                     const session::Session& session, common::pg::Executor& xdb);

// A text template (mode "HTML" or "HTML_ATTR") filled for one record: the
// developer's text is substituted first, then the column references take
// their values HTML-escaped; the values are never substituted.
std::string FillText(const RequestScope& rq, std::string_view tmpl, std::string_view mode, const ColumnText& find,
                     const session::Session& session, common::pg::Executor& xdb);

}  // namespace muro::component
