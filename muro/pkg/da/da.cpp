/*
 * Builds the list of dynamic events that a page hands to the browser. GetDynamicActions reads the
 * page's events, keeps those that pass their authorization and then their condition, and only
 * afterwards reads the page's actions with a second query. Session values are escaped by
 * EscapeJsString and put into each action's code, and the action is attached to its event by id.
 * The lists are only appended to, so the order given by the two statements is the order of the
 * result. The escaped values live in a session object of their own, so the request's session keeps
 * its plain values.
 */
#include "muro/pkg/da/da.h"

#include <map>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/da/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/subs/subs.h"

namespace muro::da {
namespace {

// The pieces of `s` between its commas, empty ones included.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> pieces;
  // Ends only through the return, once no comma is left. "a,,b" gives "a", "" and "b", and an
  // empty text gives one empty piece. After a trailing comma `start` equals the size, for which
  // substr still returns an empty view. The pieces point into `s`, which must outlive them.
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

// A NULL trigger element gives an empty list, which the JSON then omits. With kSelector, "#a, .b "
// becomes "#a" and ".b"; with another type, "f1" becomes "#f1".
std::vector<std::string> SelectorsOf(const DynamicEvent& e) {
  std::vector<std::string> out;
  if (!e.selector) return out;
  for (std::string_view piece : SplitCommas(*e.selector)) {
    if (e.selector_type == kSelector) {
      out.emplace_back(common::strings::Trim(piece));
    } else {
      out.push_back(fmt::format("#{}", piece));
    }
  }
  return out;
}

// Columns are read by their position in the select list of kReadEvents, so the statement and these
// indexes must change together. The condition takes the five columns 4 to 8, which is why the data
// source follows at 9.
common::Result<std::vector<DynamicEvent>> ReadEvents(const RequestScope& rq, std::string_view page_id,
                                                     common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, xdb, kReadEvents, {std::string(page_id)}));
  std::vector<DynamicEvent> events;
  events.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    DynamicEvent e;
    // Kept as an optional because an event may have no trigger element, unlike the three texts
    // scanned below.
    e.selector = row.Get(0);
    ASSIGN_OR_RETURN(e.trigger, common::pg::ScanText(row, 1));
    ASSIGN_OR_RETURN(e.id, common::pg::ScanText(row, 2));
    ASSIGN_OR_RETURN(e.selector_type, common::pg::ScanText(row, 3));
    ASSIGN_OR_RETURN(e.condition, condition::ScanCondition(row, 4));
    ASSIGN_OR_RETURN(e.source_id, common::pg::ScanInt32(row, 9));
    ASSIGN_OR_RETURN(e.auth_id, common::pg::ScanOptInt64(row, 10));
    events.push_back(std::move(e));
  }
  return events;
}

// Reads the actions of the whole page at once, whichever event they belong to. They come sorted by
// sequence, so handing them out one after the other keeps each event's actions in sequence too.
common::Result<std::vector<DynamicAction>> ReadActions(const RequestScope& rq, std::string_view page_id,
                                                       common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows,
                   MetaQuery(rq, xdb, kReadActions, {std::string(page_id)}));
  std::vector<DynamicAction> actions;
  actions.reserve(static_cast<size_t>(rows.RowCount()));
  for (const common::pg::Row& row : rows) {
    DynamicAction a;
    ASSIGN_OR_RETURN(a.event_id, common::pg::ScanText(row, 0));
    ASSIGN_OR_RETURN(a.code, common::pg::ScanText(row, 1));
    ASSIGN_OR_RETURN(a.init, common::pg::ScanBool(row, 2));
    actions.push_back(std::move(a));
  }
  return actions;
}

}  // namespace

std::string EscapeJsString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\u0022"; break;
      case '\'': out += "\\u0027"; break;
      case '`': out += "\\u0060"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '$': out += "\\u0024"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      // In UTF-8 the two are the bytes E2 80 A8 and E2 80 A9. The length test comes first, so a
      // sequence cut off at the end is copied as it is and nothing is read past the view.
      default:
        // U+2028 and U+2029 end a line inside a JavaScript string.
        if (c == '\xE2' && i + 2 < value.size() && value[i + 1] == '\x80' &&
            (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
          out += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Skips two bytes; the loop's own increment then moves past the third.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

common::Result<std::vector<DynamicEvent>> GetDynamicActions(const RequestScope& rq, std::string_view page_id,
                                                            session::Session& session, common::pg::Executor& xdb) {
  ASSIGN_OR_RETURN(std::vector<DynamicEvent> events, ReadEvents(rq, page_id, xdb));
  std::vector<DynamicEvent> kept;
  kept.reserve(events.size());
  for (DynamicEvent& e : events) {
    // Authorization is asked before the data source is touched, so an event the user may not use
    // neither needs a transaction nor has its condition evaluated.
    ASSIGN_OR_RETURN(authriz::Answer answer,
                     authriz::IsAuthorized(rq, e.auth_id, authriz::Component{e.id, "DA"}, session, xdb));
    if (!answer.authorized) continue;
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, e.source_id, session));
    ASSIGN_OR_RETURN(bool holds, e.condition.Check(rq, session.Values(), *tx));
    if (!holds) continue;
    e.selectors = SelectorsOf(e);
    kept.push_back(std::move(e));
  }

  ASSIGN_OR_RETURN(std::vector<DynamicAction> actions, ReadActions(rq, page_id, xdb));
  // Without actions no escaped session is needed; the events go out with "actions" as null.
  if (actions.empty()) return kept;

  // The substitution of the HTML texts, with the values escaped for
  // JavaScript beforehand: the escaped values hold none of the characters
  // that the HTML escaping changes, so they reach the code as escaped here,
  // and links to protected pages are signed as in HTML.
  session::Session escaped;
  // The signing of links depends on the salt, so the escaped session must carry the same one as
  // the real session.
  escaped.salt = session.salt;
  std::map<std::string, std::string> values = session.Values();
  for (auto& [name, value] : values) value = EscapeJsString(value);
  escaped.SetValues(std::move(values));

  // Maps an event id to its position in `kept`, which no longer grows from here on.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < kept.size(); ++i) index.emplace(kept[i].id, i);
  for (DynamicAction& a : actions) {
    a.code = subs::Substitute(rq, a.code, subs::kHtml, escaped, xdb);
    // An action whose event was dropped above is not found in the index and is left out. The
    // lookup uses event_id before the action is moved away.
    if (auto it = index.find(a.event_id); it != index.end()) kept[it->second].actions.push_back(std::move(a));
  }
  return kept;
}

}  // namespace muro::da
