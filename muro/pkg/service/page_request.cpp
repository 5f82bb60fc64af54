#include "muro/pkg/service/page_request.h"

#include <utility>
#include <vector>

#include "muro/pkg/diag/diag.h"
#include "muro/pkg/service/envelope.h"

namespace muro::service {

common::Result<common::pg::Tx> PageRequestCall::BeginRepository() {
  common::pg::ReadCache* cache = rq_.runtime == nullptr ? nullptr : rq_.runtime->meta_cache.get();
  if (cache == nullptr) return xdb_->Begin(rq_.ctx, req_.received);
  common::pg::QueryResult first;
  ASSIGN_OR_RETURN(common::pg::Tx tx, xdb_->Begin(rq_.ctx, req_.received, common::pg::kReadMetaSnapshot, first));
  ASSIGN_OR_RETURN(common::pg::MetaSnapshot at, common::pg::ParseMetaSnapshot(first));
  meta_.Start(cache, std::move(at), xdb_);
  return tx;
}

common::Status PageRequestCall::CommitRepository(common::pg::Tx& tx) {
  meta_.Settle();
  return tx.Commit(rq_.ctx);
}

bool LookUpPage(const RequestScope& rq, std::string_view page_num, common::pg::Executor& tx,
                common::http::Response& resp, page::PageProps& out) {
  auto props = page::GetPropsByNum(rq, page_num, tx);
  if (!props) {
    diag::Error(rq, "Requested page not found");
    SendTitledError(resp, 404, "Page not found", props.error().text());
    return false;
  }
  out = std::move(*props);
  diag::Progress(rq, "Requested page found. Name: {}. ID: {}", out.page_name.value_or(""), out.page_id);
  if (rq.diag != nullptr) rq.diag->page_num = out.page_number;
  if (rq.meta != nullptr) rq.meta->SetScope(out.page_id);
  return true;
}

void SendNotAuthorized(common::http::Response& resp, const branch::Branch& login) {
  ServiceResponse r;
  r.code = 401;
  ServiceError e;
  e.title = "Not Authorized";
  r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
  r.redirect = common::json::Encodable(login);
  SendResponse(r, resp);
}

}  // namespace muro::service
