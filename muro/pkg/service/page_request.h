// The one lifecycle of a page request (page view, submission, action,
// download): the state one request holds, its begin, the session of its
// cookie, the refusal of an anonymous visitor of a page that is not public,
// the answer to failed validations and its finish (cleanup, session values,
// data-source commits, repository commit, in this order). A handler derives
// from PageRequest, fills in its own steps between Begin and Finish and says
// where it differs from its neighbours in the arguments it passes.
//
// Every step answers the request itself when it ends it and returns false;
// the steps after it do not run.
//
// Thread-safety: called on the request's thread.
//
//   class ActionCall : private PageRequest {
//     void Run() {
//       if (Begin(req_.Query().Get("debug")) && OpenSession({}) && Calculate()) Finish({.data = answer_});
//     }
//   };
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/json/json.h"
#include "common/pg/pool.h"
#include "common/pg/read_cache.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/service/request_session.h"

namespace muro::session {
class Session;
}

namespace muro::service {

// The state a page request's handler holds for the length of one request:
// the repository pool and transaction, the request and its answer, the
// diagnostic record, the data-source transactions, the page's
// authorization results, the request's view of the page-metadata cache, the
// session and the scope that hands them to every step.
class PageRequest {
 protected:
  PageRequest(common::pg::Pool* xdb, const Runtime* runtime, common::http::Request& req, common::http::Response& resp);
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;
  ~PageRequest();

  // Begins the repository transaction (tx_; failure: 500), then sets the
  // request's debug level from `debug_level` (empty text leaves it at 0).
  // The statements that check and read the session of the request's cookie
  // go out with the begin; the session is opened (CheckSession) later all
  // the same, and a transaction that ends without it rolls back.
  bool Begin(std::string_view debug_level);

  // How OpenSession answers a request whose cookie opens no session.
  struct CookieRefusal {
    // Each refusal writes its line to the debug log.
    bool log = false;
    // A failed check answers 401 with a title alone, not with the error:
    // "Not Authorized" for a session that is not live, else the error's text.
    bool check_by_text = false;
  };
  // The live session of the cookie into session_ and the diagnostic record.
  // No cookie, no live session or a failed check answers 401, a session
  // that cannot be read 500.
  bool OpenSession(const CookieRefusal& how);

  // How RefuseAnonymous answers.
  struct AnonymousRefusal {
    // The branch to the login page the answer carries; null reads it from
    // the setting LOGIN_PAGE (failure: 500).
    const branch::Branch* login = nullptr;
    // The answer carries the title alone, no branch.
    bool title_only = false;
    // Before the answer the page's address (unless the page is modal or
    // protected) is remembered for the login to come back to, and the
    // session values and the repository transaction are committed.
    bool come_back = false;
  };
  // Goes on unless session_ is the anonymous one ("nobody") and the page of
  // `props` is not public; then answers 401 "Not Authorized" as `how` says.
  bool RefuseAnonymous(const page::PageProps& props, const AnonymousRefusal& how);

  // When `e` holds failed validations: the data-source transactions roll
  // back and the answer is 400 with the validation results (500 when the
  // rollback fails); returns true. Any other error answers nothing and
  // returns false.
  bool AnswerValidationErrors(const common::Error& e);

  // How Finish ends the request; the handlers' ends differ only in these.
  struct Ending {
    // The data sources' cleanup procedures run before the session values
    // are saved, so that their outputs are saved with them; otherwise they
    // run in the data sources' commit, after the save.
    bool cleanup_first = false;
    // The session values are saved in the repository transaction.
    bool save_session = false;
    // A last step of the save, after the cleanup and before the session's
    // Commit; its failure fails the save.
    std::function<common::Status()> before_save = {};
    // The answer's data: encoded with the envelope around it after the
    // save, and dropped then, and answered with 200 once both commits have
    // succeeded. Without it the caller answers.
    std::optional<common::json::Encodable> data = {};
    // The progress lines around each stage, the error lines of a failed
    // encoding and a failed repository commit, and "Done".
    bool lines = false;
    // The error line of a failed data-source commit.
    bool log_failed_source_commit = false;
  };
  // The save, the encoding, the data-source commits and the repository
  // commit, in this order; the first failure answers. A failed save or
  // encoding rolls the data sources back (the error line of a failed save
  // is always written); a failed commit answers 500 with its error.
  bool Finish(Ending how);

  // Finish's last two stages, for a way out that commits without saving the
  // session values: the data sources commit, then the repository. `lines`
  // and `log_failure` as in Ending.
  bool CommitSources(bool lines, bool log_failure);
  bool CommitRepository(bool lines);

  // CheckRequestSession of the request, taking the session statements sent
  // with the begin.
  common::Result<std::unique_ptr<session::Session>> CheckSession(SessionStep* failed = nullptr,
                                                                 bool start_upkeep = false);

  // What the debug log may show of the request's cookie.
  std::string CookieFingerprint() const;

  common::pg::Pool* xdb_;
  common::http::Request& req_;
  common::http::Response& resp_;
  diag::Diagnostic diag_;
  ds::TxMap txs_;
  AuthzPageCache authz_;
  common::pg::ReadView meta_;
  LinkPageCache link_pages_;
  RequestScope rq_;
  std::optional<common::pg::Tx> tx_;  // from Begin on
  std::unique_ptr<session::Session> session_;

 private:
  // With the server's metadata cache, the metadata version and its
  // snapshot are read in the transaction's first round trip and the
  // request's metadata reads go through the cache at that version, whatever
  // commits while the request runs.
  common::Result<common::pg::Tx> BeginRepository();
  // The begin without the session's statements: with `cache`, the metadata
  // snapshot in the same round trip.
  common::Result<common::pg::Tx> BeginWithSnapshot(common::pg::ReadCache* cache);
  // Hands the metadata the request read from the database to the cache,
  // then commits tx_.
  common::Status SettleAndCommit();

  std::optional<SessionAhead> session_ahead_;  // from Begin until CheckSession
};

// The properties of the page numbered `page_num` into `out`, and the page's
// number into the request's diagnostic record; the request's later metadata
// reads are kept under the page's id. A failure (no such page
// included) answers 404 "Page not found" with the error as detail and
// returns false.
bool LookUpPage(const RequestScope& rq, std::string_view page_num, common::pg::Executor& tx,
                common::http::Response& resp, page::PageProps& out);

}  // namespace muro::service
