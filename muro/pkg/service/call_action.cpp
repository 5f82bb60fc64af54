// POST /muro/callAction: one AJAX action of a shown page. See
// MuroHandler::CallAction.

#include <string>
#include <utility>

#include "common/http/message.h"
#include "common/json/json.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/service/page_request.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

// One action request. A step that ends it answers the request itself and
// returns false. The repository transaction commits only at the end of the
// main road; every other way out leaves it to roll back when the Tx goes,
// and the data-source transactions with it (HandleError, RollbackAll or the
// TxMap's end).
class ActionCall : private PageRequest {
 public:
  ActionCall(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : PageRequest(xdb, runtime, req, resp) {}
  ActionCall(const ActionCall&) = delete;
  ActionCall& operator=(const ActionCall&) = delete;

  // The actions that change session values save them inside Calculate, so
  // the end saves none and the cleanup procedures run in the data sources'
  // commit; an action's debug lines are its action's own.
  void Run() {
    if (Begin(req_.Query().Get("debug")) && ResolveSession() && ReadRequest() && Calculate()) {
      Finish({.data = std::move(answer_)});
    }
  }

 private:
  bool ResolveSession();
  bool ReadRequest();
  bool Calculate();

  action::Request request_;
  common::json::Encodable answer_;  // the action's result
};

// The session of the cookie, checked before the body is read.
bool ActionCall::ResolveSession() {
  if (!OpenSession({})) return false;
  // An action works on the page the session shows.
  meta_.SetScope(session_->Get(session::kPageId));
  return true;
}

bool ActionCall::ReadRequest() {
  auto text = req_.body.ReadAll();
  common::Status st = text ? common::json::DecodeBounded(*text, request_) : common::Status(common::Err(text.error()));
  if (!st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  SetServSessionInfo(*session_, req_);
  return true;
}

bool ActionCall::Calculate() {
  auto a = action::CreateAction(request_);
  if (!a) {
    SendError(resp_, 500, a.error());
    return false;
  }
  auto result = (*a)->Calculate(rq_, *session_, *tx_);
  if (!result) {
    const common::Error& e = result.error();
    if (AnswerValidationErrors(e)) return false;
    // The action refused an anonymous session on a page that is not public.
    if (e.Is(action::ErrNotPublic())) {
      if (auto rolled_back = ds::RollbackAll(rq_.ctx, txs_); !rolled_back) {
        SendError(resp_, 500, rolled_back.error());
        return false;
      }
      SendTitledError(resp_, 401, e.text(), "");
      return false;
    }
    diag::Error(rq_, "Error performing action {}: {}", request_.action, e.text());
    HandleError(rq_.ctx, txs_, e, resp_, 500);
    return false;
  }
  answer_ = std::move(*result);
  return true;
}

}  // namespace

void MuroHandler::CallAction(Request& req, Response& resp) {
  ActionCall call(xdb_, runtime_, req, resp);
  call.Run();
}

}  // namespace muro::service
