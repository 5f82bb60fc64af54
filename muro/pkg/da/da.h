// Dynamic actions: the browser-side code of a page and the events that start
// it. An event names the elements the browser watches (CSS selectors or
// element ids) and the browser event that fires it; its actions are code
// texts, each of which may also run when the page is loaded.
//
// GetDynamicActions reads a page's events and actions for the page model,
// keeps the events the user may use and whose condition holds, and drops the
// actions of the others.
//
// Session values reach the code through its substitution strings escaped
// for a JavaScript string literal: "\" as "\\"; the quotes ", ' and `, "<",
// ">", "&" and "$" as \u0022 \u0027 \u0060 \u003c \u003e \u0026 \u0024; CR
// and LF as \r and \n; U+2028 and U+2029 as \u2028 and \u2029. A value put
// into a quoted string of the code therefore stays inside that string (and
// cannot close a script element or start a template substitution). Links
// in quotes that lead to protected pages are signed as in HTML texts.
//
// Thread-safety: runs on the request's thread, in the request's repository
// transaction and data-source transactions.
//
//   ASSIGN_OR_RETURN(std::vector<da::DynamicEvent> events, da::GetDynamicActions(rq, page_id, session, tx));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/json/json.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/request/request.h"

namespace common::pg {
class Executor;
}
namespace muro::session {
class Session;
}

namespace muro::da {

// The selector type of events whose trigger element holds CSS selectors;
// any other type means element ids.
inline constexpr const char* kSelector = "SELECTOR";

struct DynamicAction {
  std::string event_id;
  std::string code;  // after substitution
  bool init = false;  // also runs when the page is loaded

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("code", &DynamicAction::code),
      common::json::Field("init", &DynamicAction::init),
  };
};

struct DynamicEvent {
  std::string id;
  std::optional<std::string> selector;  // the trigger element(s), separated by ","
  std::string selector_type;            // kSelector or another type (element ids)
  std::vector<std::string> selectors;   // CSS selectors the browser watches
  std::vector<DynamicAction> actions;
  std::string trigger;  // the browser event
  condition::Condition condition;
  int source_id = 0;
  std::optional<int64_t> auth_id;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("selectors", &DynamicEvent::selectors, common::json::kOmitEmpty),
      common::json::Field("actions", &DynamicEvent::actions, common::json::kNullIfEmpty),
      common::json::Field("trigger", &DynamicEvent::trigger),
  };
};

// The kept events of page `page_id` (the text of the page's uuid) in event
// sequence, each with its actions in action sequence. Errors of the
// repository (a NULL in a column the events and actions cannot do without
// included), of the authorization schemes, the data sources and the
// conditions end the call unchanged.
common::Result<std::vector<DynamicEvent>> GetDynamicActions(const RequestScope& rq, std::string_view page_id,
                                                            session::Session& session, common::pg::Executor& xdb);

// The escaping of session values for dynamic-action code (see above).
std::string EscapeJsString(std::string_view value);

}  // namespace muro::da
