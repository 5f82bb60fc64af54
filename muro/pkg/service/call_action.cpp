// POST /muro/callAction: one AJAX action of a shown page. See
// MuroHandler::CallAction.

#include <memory>
#include <optional>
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
#include "muro/pkg/service/request_session.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/validation.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

// One action request. A step that ends it answers the request itself and
// returns false. The repository transaction commits only at the end of the
// main road; every other way out leaves it to roll back when the Tx goes,
// and the data-source transactions with it (HandleError, RollbackAll or the
// TxMap's end).
class ActionCall : private PageRequestCall {
 public:
  ActionCall(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : PageRequestCall(xdb, runtime, req, resp) {}
  ActionCall(const ActionCall&) = delete;
  ActionCall& operator=(const ActionCall&) = delete;

  void Run() {
    if (Begin() && ResolveSession() && ReadRequest() && Calculate()) Commit();
  }

 private:
  bool Begin();
  bool ResolveSession();
  bool ReadRequest();
  bool Calculate();
  void Commit();

  std::optional<common::pg::Tx> tx_;
  std::unique_ptr<session::Session> session_;
  action::Request request_;
  std::string answer_;  // the action's result as JSON
};

bool ActionCall::Begin() {
  auto tx = BeginRepository();
  if (!tx) {
    SendError(resp_, 500, tx.error());
    return false;
  }
  tx_.emplace(std::move(*tx));
  diag_.SetDebug(req_.Query().Get("debug"));
  return true;
}

// The session of the cookie, checked before the body is read.
bool ActionCall::ResolveSession() {
  SessionStep step = SessionStep::kCookie;
  auto checked = CheckRequestSession(rq_, req_, *xdb_, *tx_, &step);
  if (!checked) {
    const common::Error& e = checked.error();
    if (step == SessionStep::kRead) {
      SendError(resp_, 500, e);
    } else {
      SendError(resp_, 401, e);
    }
    return false;
  }
  session_ = std::move(*checked);
  diag_.session_id = session_->id;
  // An action works on the page the session shows.
  meta_.SetScope(session_->Get(session::kPageId));
  return true;
}

bool ActionCall::ReadRequest() {
  auto text = req_.body.ReadAll();
  common::Status st = text ? common::json::Decode(*text, request_) : common::Status(common::Err(text.error()));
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
    if (const validation::ValidationErrors* failed = validation::FindValidationErrors(e)) {
      if (auto rolled_back = ds::RollbackAll(rq_.ctx, txs_); !rolled_back) {
        SendError(resp_, 500, rolled_back.error());
        return false;
      }
      ServiceResponse r;
      r.code = 400;
      r.errors = common::json::Encodable(failed->results);
      SendResponse(r, resp_);
      return false;
    }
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
  auto body = common::json::Encode(*result);
  if (!body) {
    HandleError(rq_.ctx, txs_, body.error(), resp_, 500);
    return false;
  }
  answer_ = std::move(*body);
  return true;
}

// The data sources commit first, then the repository.
void ActionCall::Commit() {
  if (auto st = ds::CommitAll(rq_.ctx, txs_, *session_); !st) return SendError(resp_, 500, st.error());
  if (auto st = CommitRepository(*tx_); !st) return SendError(resp_, 500, st.error());
  ServiceResponse r;
  r.code = 200;
  r.data = common::json::Encodable(common::json::RawJson{std::move(answer_)});
  SendResponse(r, resp_);
}

}  // namespace

void MuroHandler::CallAction(Request& req, Response& resp) {
  ActionCall call(xdb_, runtime_, req, resp);
  call.Run();
}

}  // namespace muro::service
