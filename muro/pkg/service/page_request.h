// What the handlers of page requests (page view, submission, actions,
// downloads) share: the state one request holds, finding the requested page
// and refusing an anonymous visitor of a page that is not public.
//
// Thread-safety: called on the request's thread.
//
//   page::PageProps props;
//   if (!LookUpPage(rq, number, tx, resp, props)) return;   // answered 404
#pragma once

#include <string_view>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/pg/read_cache.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/request/runtime.h"


namespace muro::service {

// The state a page request's handler holds for the length of one request:
// the repository pool, the request and its answer, the diagnostic record,
// the data-source transactions, the page's authorization results, the
// request's view of the page-metadata cache and the scope that hands them
// to every step. A handler class derives from it.
class PageRequestCall {
 protected:
  PageRequestCall(common::pg::Pool* xdb, const Runtime* runtime, common::http::Request& req,
                  common::http::Response& resp)
      : xdb_(xdb),
        req_(req),
        resp_(resp),
        diag_(xdb),
        txs_(runtime == nullptr ? nullptr : runtime->sources.get()),
        rq_{req.context, &diag_, &txs_, &authz_, nullptr, runtime, {}, &meta_} {}
  PageRequestCall(const PageRequestCall&) = delete;
  PageRequestCall& operator=(const PageRequestCall&) = delete;
  ~PageRequestCall() = default;

  // Begins the request's repository transaction. With the server's
  // metadata cache, the metadata version and its snapshot are read in the
  // same round trip and the request's metadata reads go through the cache
  // at that version, whatever commits while the request runs.
  common::Result<common::pg::Tx> BeginRepository();
  // Hands the metadata the request read from the database to the cache,
  // then commits.
  common::Status CommitRepository(common::pg::Tx& tx);

  common::pg::Pool* xdb_;
  common::http::Request& req_;
  common::http::Response& resp_;
  diag::Diagnostic diag_;
  ds::TxMap txs_;
  AuthzPageCache authz_;
  common::pg::ReadView meta_;
  RequestScope rq_;
};

// The properties of the page numbered `page_num` into `out`, and the page's
// number into the request's diagnostic record; the request's later metadata
// reads are kept under the page's id. A failure (no such page
// included) answers 404 "Page not found" with the error as detail and
// returns false.
bool LookUpPage(const RequestScope& rq, std::string_view page_num, common::pg::Executor& tx,
                common::http::Response& resp, page::PageProps& out);

// 401 "Not Authorized" with the branch to the login page.
void SendNotAuthorized(common::http::Response& resp, const branch::Branch& login);

}  // namespace muro::service
