// Values from the data of a region's query on their way into the page
// model: escaped for the place they go to, never run through substitution
// (only the developer's own texts are substituted, by subs::Substitute).
//
// Column references: "#", one to fifty letters, digits, "_" or "-", and "#"
// name a column of the current record; FillColumns replaces each by the text
// of that column's value, escaped for the template's kind, and leaves a name
// that matches no column as written.
//
// Thread-safety: no state.
//
//   std::string url = FillColumns(subs::Substitute(rq, link, subs::kHref, session, xdb), names, texts, kLink);
//   if (!SafeLink(url)) url.clear();
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace muro::component
