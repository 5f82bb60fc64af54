/*
 * Carries a page request through its shared stages, from the opening of the repository transaction
 * to its commit. Begin must succeed first, because it fills tx_, and OpenSession next, because
 * RefuseAnonymous and Finish dereference session_ without a check. The stages share rq_, a scope
 * that points back into the object's own members, so what one stage records there is seen by the
 * next. Finish commits the data sources ahead of the repository, so a failed source commit leaves
 * the repository transaction uncommitted.
 */
#include "muro/pkg/service/page_request.h"

#include <utility>
#include <vector>

#include "muro/pkg/app/app.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/request_session.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/validation.h"

namespace muro::service {
namespace {

// 401 "Not Authorized" with the branch to the login page.
void SendNotAuthorized(common::http::Response& resp, const branch::Branch& login) {
  ServiceResponse r;
  r.code = 401;
  ServiceError e;
  e.title = "Not Authorized";
  r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
  r.redirect = common::json::Encodable(login);
  SendResponse(r, resp);
}

}  // namespace

// rq_ holds the addresses of diag_, txs_, authz_, meta_ and link_pages_, so it is valid only while
// this object stays in place. Its initializers are positional: a change to the field order of
// RequestScope has to be matched here. A null runtime gives txs_ null sources.
PageRequest::PageRequest(common::pg::Pool* xdb, const Runtime* runtime, common::http::Request& req,
                         common::http::Response& resp)
    : xdb_(xdb),
      req_(req),
      resp_(resp),
      diag_(xdb),
      txs_(runtime == nullptr ? nullptr : runtime->sources.get()),
      rq_{req.context, &diag_, &txs_, &authz_, nullptr, runtime, {}, &meta_, &link_pages_} {}

// Defined here, where session.h is included: the header only forward-declares Session, and
// unique_ptr needs the complete type to delete it.
PageRequest::~PageRequest() = default;

common::Result<common::pg::Tx> PageRequest::BeginRepository() {
  common::pg::ReadCache* cache = rq_.runtime == nullptr ? nullptr : rq_.runtime->meta_cache.get();
  auto cookie = req_.GetCookie("session");
  if (cache == nullptr && !cookie) return xdb_->Begin(rq_.ctx, req_.received);
  // The metadata snapshot and the session of the cookie ride with the begin.
  common::pg::Batch first;
  if (cache != nullptr) first.Queue(std::string(common::pg::kReadMetaSnapshot));
  // The index of the first session statement: 1 when the metadata snapshot is queued before it, 0
  // without a cache.
  const size_t session_at = first.size();
  if (cookie) session::QueueOpenSession(first, cookie->value);
  ASSIGN_OR_RETURN(common::pg::Tx tx, xdb_->BeginOnFirstUse(rq_.ctx, req_.received));
  // Starts one past the last statement, so a failure that leaves it unchanged falls outside the
  // range tested below and is not taken for a session statement's.
  size_t failed_at = first.size();
  auto sent = tx.SendBatch(rq_.ctx, first, &failed_at);
  // With the snapshot and two session statements, session_at is 1 and the size 3: failed_at 1 or 2
  // begins again, while 0 (the snapshot) or 3 (no statement named) returns the error.
  if (!sent && failed_at >= session_at && failed_at < first.size()) {
    // A session statement failed and left the transaction aborted. The
    // request begins again without it, so that it meets the failure where
    // it always has: when it opens the session.
    if (auto rolled_back = tx.Rollback(rq_.ctx); !rolled_back) return common::Err(rolled_back.error());
    // session_ahead_ stays empty on this path, so CheckSession gets no results sent ahead.
    return BeginWithSnapshot(cache);
  }
  if (!sent) return common::Err(sent.error());
  if (cache != nullptr) {
    ASSIGN_OR_RETURN(common::pg::MetaSnapshot at, common::pg::ParseMetaSnapshot((*sent)[0]));
    meta_.Start(cache, std::move(at), xdb_);
  }
  if (cookie) {
    // Drops the snapshot's result, so that the kept results start with the first session
    // statement: of three results with session_at 1, two remain. They are stored beside the cookie
    // value they were read for.
    sent->erase(sent->begin(), sent->begin() + static_cast<std::ptrdiff_t>(session_at));
    session_ahead_.emplace(SessionAhead{cookie->value, std::move(*sent), 0});
  }
  return tx;
}

common::Result<common::pg::Tx> PageRequest::BeginWithSnapshot(common::pg::ReadCache* cache) {
  if (cache == nullptr) return xdb_->Begin(rq_.ctx, req_.received);
  common::pg::QueryResult first;
  ASSIGN_OR_RETURN(common::pg::Tx tx, xdb_->Begin(rq_.ctx, req_.received, common::pg::kReadMetaSnapshot, first));
  ASSIGN_OR_RETURN(common::pg::MetaSnapshot at, common::pg::ParseMetaSnapshot(first));
  meta_.Start(cache, std::move(at), xdb_);
  return tx;
}

bool PageRequest::Begin(std::string_view debug_level) {
  auto tx = BeginRepository();
  if (!tx) {
    SendError(resp_, 500, tx.error());
    return false;
  }
  tx_.emplace(std::move(*tx));
  diag_.SetDebug(debug_level);
  return true;
}

bool PageRequest::OpenSession(const CookieRefusal& how) {
  // A failure that sets no step is answered as a missing cookie, with 401.
  SessionStep step = SessionStep::kCookie;
  auto checked = CheckSession(&step);
  if (!checked) {
    const common::Error& e = checked.error();
    switch (step) {
      case SessionStep::kCookie:
        if (how.log) diag::Progress(rq_, "No cookie was provided");
        SendError(resp_, 401, e);
        break;
      // A session that is not live and a check that itself failed both answer 401; the log line
      // tells them apart, and so does the title under check_by_text.
      case SessionStep::kCheck: {
        const bool inactive = session::IsNotAuthorized(e);
        if (how.log && inactive) diag::Progress(rq_, "No active session was found for cookie {}", CookieFingerprint());
        if (how.log && !inactive) diag::Error(rq_, "Error checking session state for cookie {}", CookieFingerprint());
        if (!how.check_by_text) {
          SendError(resp_, 401, e);
        } else {
          SendTitledError(resp_, 401, inactive ? "Not Authorized" : e.text(), "");
        }
        break;
      }
      case SessionStep::kRead:
        if (how.log) diag::Error(rq_, "Error retriving session values: {}", e.text());
        SendError(resp_, 500, e);
        break;
    }
    return false;
  }
  session_ = std::move(*checked);
  diag_.session_id = session_->id;
  return true;
}

bool PageRequest::RefuseAnonymous(const page::PageProps& props, const AnonymousRefusal& how) {
  // An absent user name counts as not anonymous and goes on, while an absent is_public counts as
  // not public: "nobody" on a page without the flag is refused.
  if (session_->user_name.value_or("") != "nobody" || props.is_public.value_or(false)) return true;
  if (how.title_only) {
    SendTitledError(resp_, 401, "Not Authorized", "");
    return false;
  }
  branch::Branch read;
  // The branch is read before the Finish below, which commits tx_; the lookup needs that
  // transaction still open. A failed setting read is passed on as the branch's error, so both
  // failures share one answer.
  if (how.login == nullptr) {
    auto login = app::GetAppSetting(rq_, app::kLoginPage, *tx_);
    common::Result<branch::Branch> b =
        login ? branch::GetBranchToPage(rq_, login->value_or(""), *tx_) : common::Err(login.error());
    if (!b) {
      Fail(rq_, resp_, 500, "Error getting login page branch", b.error());
      return false;
    }
    read = std::move(*b);
  }
  if (how.come_back) {
    if (props.page_mode != page::kModeModal && !props.page_prot.value_or(false)) {
      // Put before Finish, so that the save includes it. Finish without data writes no answer on
      // success, which leaves the 401 to be sent afterwards.
      session_->Put(session::kAfterLoginUrl, req_.target);
    }
    // No data source has been asked yet: only the session values and the
    // repository commit.
    if (!Finish({.save_session = true})) return false;
  }
  SendNotAuthorized(resp_, how.login == nullptr ? read : *how.login);
  return false;
}

bool PageRequest::AnswerValidationErrors(const common::Error& e) {
  const validation::ValidationErrors* failed = validation::FindValidationErrors(e);
  if (failed == nullptr) return false;
  if (auto rolled_back = ds::RollbackAll(rq_.ctx, txs_); !rolled_back) {
    SendError(resp_, 500, rolled_back.error());
    // True means answered, even with this 500; a caller that took it for unhandled would answer a
    // second time.
    return true;
  }
  ServiceResponse r;
  r.code = 400;
  r.errors = common::json::Encodable(failed->results);
  SendResponse(r, resp_);
  return true;
}

bool PageRequest::Finish(Ending how) {
  // Without save_session, cleanup_first and before_save have no effect. With it, each step runs
  // only if the one before succeeded, and the first error is the one reported.
  if (how.save_session) {
    if (how.lines) diag::Progress(rq_, "> Saving session state");
    common::Status saved = common::Ok();
    if (how.cleanup_first) saved = ds::CleanupAll(rq_.ctx, txs_, *session_);
    if (saved && how.before_save) saved = how.before_save();
    if (saved) saved = session_->Commit(rq_, *tx_);
    if (!saved) {
      FailAndRollBack(rq_, resp_, 500, "Error saving session state", saved.error());
      return false;
    }
    if (how.lines) diag::Progress(rq_, "< Saving session state");
  }

  // The whole envelope is written at once, so that the answer's text (a
  // page model may hold millions of rows) exists once; the data it was
  // written from goes with `r` before the commits.
  const bool answers = how.data.has_value();
  std::string body;
  if (answers) {
    if (how.lines) diag::Progress(rq_, "> Marshaling response");
    ServiceResponse r;
    r.code = 200;
    // No payload is null, as it is when encoded on its own.
    r.data = how.data->empty() ? common::json::Encodable(common::json::Value()) : std::move(*how.data);
    // From here on has_value() is false, which is why `answers` was taken beforehand.
    how.data.reset();
    // Encoded before either commit, so that a payload that cannot be encoded still rolls the data
    // sources back.
    auto encoded = common::json::Encode(r);
    if (!encoded) {
      if (how.lines) {
        FailAndRollBack(rq_, resp_, 500, "Error marhslin json", encoded.error());
      } else {
        HandleError(rq_.ctx, txs_, encoded.error(), resp_, 500);
      }
      return false;
    }
    body = std::move(*encoded);
    if (how.lines) diag::Progress(rq_, "< Marshaling response");
  }

  if (!CommitSources(how.lines, how.log_failed_source_commit) || !CommitRepository(how.lines)) return false;
  // True without an answer written: the caller still has to send one, as a refused sign-in does
  // with its 401.
  if (!answers) return true;

  common::service::WriteEnvelope(resp_, 200, std::move(body));
  if (how.lines) diag::Progress(rq_, "Done");
  return true;
}

bool PageRequest::CommitSources(bool lines, bool log_failure) {
  if (lines) diag::Progress(rq_, "> App session commit");
  if (auto st = ds::CommitAll(rq_.ctx, txs_, *session_); !st) {
    // Separate from `lines`: a page submission asks for progress lines but leaves this failure out
    // of the log. The repository commit has one flag for both.
    if (log_failure) {
      Fail(rq_, resp_, 500, "Error during commit", st.error());
    } else {
      SendError(resp_, 500, st.error());
    }
    return false;
  }
  if (lines) diag::Progress(rq_, "< App session commit");
  return true;
}

bool PageRequest::CommitRepository(bool lines) {
  if (lines) diag::Progress(rq_, "> DORV session commit");
  if (auto st = SettleAndCommit(); !st) {
    if (lines) {
      Fail(rq_, resp_, 500, "Error during commit", st.error());
    } else {
      SendError(resp_, 500, st.error());
    }
    return false;
  }
  if (lines) diag::Progress(rq_, "< DORV session commit");
  return true;
}

common::Status PageRequest::SettleAndCommit() {
  // Called whether or not a cache was given to meta_ at the begin, and before the outcome of the
  // commit is known.
  meta_.Settle();
  return tx_->Commit(rq_.ctx);
}

common::Result<std::unique_ptr<session::Session>> PageRequest::CheckSession(SessionStep* failed, bool start_upkeep) {
  return CheckRequestSession(rq_, req_, *xdb_, *tx_, failed, start_upkeep, &session_ahead_);
}

std::string PageRequest::CookieFingerprint() const {
  auto cookie = req_.GetCookie("session");
  return cookie ? session::CookieFingerprint(cookie->value) : std::string();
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
  // Set only now, because the page's id comes from the lookup itself; the read of the properties
  // above therefore runs before the scope is set.
  if (rq.meta != nullptr) rq.meta->SetScope(out.page_id);
  return true;
}

}  // namespace muro::service
