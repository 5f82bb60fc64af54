// POST /muro/processPage: the page submission. See MuroHandler::ProcessPage.

#include "muro/pkg/service/process_page.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/http/multipart.h"
#include "common/http/url.h"
#include "common/json/json.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/auth/auth.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/protected_items.h"
#include "muro/pkg/item/upload.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/service/page_request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/validation/validation.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

constexpr char kRegionData[] = "regionData";
constexpr char kChecksums[] = "cs";

// What a successful submission answers in `data`.
struct ProcessPageResponse {
  std::string message;
  common::json::Encodable redirect;  // a branch; left out when absent
  std::map<std::string, std::string> items;
  bool accept_modal = false;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("message", &ProcessPageResponse::message),
      common::json::Field("redirect", &ProcessPageResponse::redirect, common::json::kOmitEmpty),
      common::json::Field("items", &ProcessPageResponse::items, common::json::kOmitEmpty),
      common::json::Field("acceptModal", &ProcessPageResponse::accept_modal),
  };
};

// "[a b c]": the names of the fields, for the debug log.
std::string FieldNames(const common::http::Form& form) {
  std::string out = "[";
  bool first = true;
  for (const std::string& key : form.values.Keys()) {
    if (!first) out += ' ';
    out += key;
    first = false;
  }
  return out + "]";
}

// One page submission and what its steps have found so far. A step that
// ends the submission answers the request itself and returns false.
//
// The repository transaction commits only on the main road and after a
// refused sign-in; every other way out leaves it to roll back when the Tx
// goes. The data-source transactions follow the same rule through CommitAll,
// HandleError or the TxMap's end.
class Submission : private PageRequest {
 public:
  Submission(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : PageRequest(xdb, runtime, req, resp), runtime_(runtime) {}
  Submission(const Submission&) = delete;
  Submission& operator=(const Submission&) = delete;

  void Run() {
    if (!Begin(req_.Query().Get("debug"))) return;
    diag::Progress(rq_, "PROCESS request");
    if (ReadForm() && FindPage() && ResolveSession() && VerifyProtected() && TakeValues() && Upload() && Authorize() &&
        Validate() && Process() && SignIn()) {
      // Unlike the page view, the submission answers a failed data-source
      // commit without a debug line; the answer carries the error.
      Finish(SaveAll({.data = common::json::Encodable(std::move(answer_)), .lines = true}));
    }
  }

 private:
  bool ReadForm();
  bool FindPage();
  bool ResolveSession();
  bool VerifyProtected();
  bool Violation(const std::string& item);
  bool TakeValues();
  bool Upload();
  bool Authorize();
  bool Validate();
  bool Process();
  bool SignIn();
  bool RefuseSignIn(const auth::Auth& a);
  bool SignedIn(auth::Auth& a);
  Ending SaveAll(Ending how);

  const Runtime* runtime_;
  const common::http::Form* form_ = nullptr;
  page::PageProps props_;
  std::map<std::string, std::string> checksums_;  // item name to its checksum, from "cs"
  std::map<std::string, std::string> values_;     // field name to its first value
  ProcessPageResponse answer_;
};

bool Submission::ReadForm() {
  // A page is submitted as a multipart form, as the builder's import takes
  // its script: a body of another type does not parse.
  auto form = req_.ParseMultipartForm(common::http::kDefaultFormMemory);
  if (!form) {
    diag::Error(rq_, "Error parsing request: {}", form.error().text());
    SendError(resp_, 500, form.error());
    return false;
  }
  form_ = *form;
  // Only the names: the values hold passwords.
  diag::Detail(rq_, "Request contains: {}", FieldNames(*form_));
  return true;
}

bool Submission::FindPage() {
  if (!form_->values.Has("PAGE")) {
    diag::Error(rq_, "No page was specified. PAGE parameter not found");
    SendTitledError(resp_, 404, "Page not found", "");
    return false;
  }
  return LookUpPage(rq_, form_->values.Get("PAGE"), *tx_, resp_, props_);
}

// The session of the cookie; without a live one the submission is refused.
bool Submission::ResolveSession() {
  // The refusals are told in the debug log and answered by their titles,
  // as a refused sign-in is.
  if (!OpenSession({.log = true, .check_by_text = true})) return false;
  // The session is left as it was: a submission is no page to come back to
  // after the login, and this request has not read the login page's
  // setting.
  return RefuseAnonymous(props_, {});
}

bool Submission::Violation(const std::string& item) {
  diag::Error(rq_, "Checksum not valid for item {}", item);
  SendTitledError(resp_, 500, muro::item::ErrProtectionViolation().text(), "Alteration of protected item " + item);
  return false;
}

// The checksums of "cs", then every submitted value of a protected item:
// the server, not the browser's list, decides which values need one. A
// protected item may go without a checksum only when its value is empty
// and the session holds none.
bool Submission::VerifyProtected() {
  if (std::string text = form_->values.Get(kChecksums); !text.empty()) {
    if (auto st = common::json::Decode(text, checksums_); !st) {
      diag::Error(rq_, "Error reading checksum values: {}", st.error().text());
      SendError(resp_, 500, st.error());
      return false;
    }
  }
  for (const std::string& key : form_->values.Keys()) {
    if (key == kChecksums && !form_->values.Get(kChecksums).empty()) continue;
    values_.emplace(key, form_->values.Get(key));
  }

  for (const auto& [item, checksum] : checksums_) {
    if (checksum.empty()) continue;
    auto it = values_.find(item);
    auto ok = cs::CheckItemHex(item, it == values_.end() ? "" : it->second, checksum, session_->salt);
    if (!ok || !*ok) return Violation(item);
  }

  std::vector<std::string> names;
  for (const auto& [name, value] : values_) {
    if (name != kRegionData) names.push_back(name);
  }
  auto protected_names = item::ProtectedItems(rq_, names, *tx_);
  if (!protected_names) {
    Fail(rq_, resp_, 500, "Error reading protected items", protected_names.error());
    return false;
  }
  for (const std::string& name : names) {
    if (!protected_names->contains(session::UpperName(name))) continue;
    auto sum = checksums_.find(name);
    if (sum != checksums_.end() && !sum->second.empty()) continue;  // verified above
    if (values_[name].empty() && session_->Get(session::UpperName(name)).empty()) continue;
    return Violation(name);
  }
  return true;
}

// The grids' rows, then the values into the session.
bool Submission::TakeValues() {
  if (form_->values.Has(kRegionData)) {
    for (const std::string& json : form_->values.GetAll(kRegionData)) {
      common::Status st = common::Errf("{}: no data grid in this server", kRegionData);
      if (runtime_ != nullptr && runtime_->processes && runtime_->processes->region_data) {
        st = runtime_->processes->region_data->ParseRegionData(rq_, json, *session_, *tx_);
      }
      if (!st) {
        SendError(resp_, 500, st.error());
        return false;
      }
    }
    values_.erase(kRegionData);
  }
  if (auto st = session_->SetRequestValues(rq_, values_, *tx_); !st) {
    SendError(resp_, 500, st.error());
    return false;
  }
  SetServSessionInfo(*session_, req_);
  session_->Put(session::kPageId, props_.page_id);
  return true;
}

bool Submission::Upload() {
  if (form_->files.empty()) return true;
  diag::Progress(rq_, "Uploading files");
  if (auto st = item::UploadFiles(rq_, props_.page_id, form_->files, *session_, *tx_); !st) {
    diag::Error(rq_, "Error uploading files: {}", st.error().text());
    HandleError(rq_.ctx, txs_, st.error(), resp_, 401);
    return false;
  }
  return true;
}

bool Submission::Authorize() {
  diag::Progress(rq_, "> Check page authorization");
  if (auto st = page::CheckAuthorization(rq_, props_.page_id, *session_, *tx_); !st) {
    HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
    return false;
  }
  diag::Progress(rq_, "< Check page authorization");
  return true;
}

// Failed validations answer 400 with their list; nothing is kept.
bool Submission::Validate() {
  diag::Progress(rq_, "> Validations");
  if (auto st = validation::ValidatePage(rq_, props_.page_id, *session_, *tx_); !st) {
    if (!AnswerValidationErrors(st.error())) HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
    return false;
  }
  diag::Progress(rq_, "< Validations");
  return true;
}

// The processes of point "PROCESS", then its branches.
bool Submission::Process() {
  diag::Progress(rq_, "> Processing");
  auto result = process::PerformProcess(rq_, props_.page_id, *session_, process::kProcess, *tx_);
  if (!result) {
    HandleError(rq_.ctx, txs_, result.error(), resp_, 500);
    return false;
  }
  answer_.message = result->message;
  answer_.accept_modal = result->close_modal;
  for (const std::string& name : result->items) answer_.items[name] = session_->Get(name);
  diag::Progress(rq_, "< Processing");

  diag::Progress(rq_, "> Branches");
  auto fired = branch::GetBranch(rq_, *session_, process::kProcess, *tx_);
  if (!fired) {
    HandleError(rq_.ctx, txs_, fired.error(), resp_, 500);
    return false;
  }
  if (*fired) answer_.redirect = common::json::Encodable(std::move(**fired));
  diag::Progress(rq_, "< Branches");
  return true;
}

// The page's sign-in, when no branch fired.
bool Submission::SignIn() {
  if (!answer_.redirect.empty()) return true;
  auto a = auth::Authenticate(rq_, req_, resp_, props_.page_id, *session_, *tx_);
  if (!a) {
    if (a.error().Is(auth::ErrNoNegotiateHeader())) {
      if (auto st = ds::RollbackAll(rq_.ctx, txs_); !st) {
        SendError(resp_, 500, a.error());
        return false;
      }
      resp_.headers.Set("WWW-Authenticate", "Negotiate");
      common::http::WriteError(resp_, 401, a.error().text());
      return false;
    }
    HandleError(rq_.ctx, txs_, a.error(), resp_, 500);
    return false;
  }
  if (!*a) return true;
  auth::Auth& signed_in = **a;
  if (!signed_in.redirect_url.empty()) {
    branch::Branch b;
    b.link = signed_in.redirect_url;
    b.type = branch::kTypeUrl;
    answer_.redirect = common::json::Encodable(std::move(b));
    return true;
  }
  if (!signed_in.success) return RefuseSignIn(signed_in);
  return SignedIn(signed_in);
}

// Credentials refused: the submission's values and work are kept, then 401
// with the authentication's message.
bool Submission::RefuseSignIn(const auth::Auth& a) {
  // Quietly: the stages' progress lines are the main road's.
  if (!Finish(SaveAll({}))) return false;
  SendTitledError(resp_, 401, a.error_message.value_or(""), "");
  return false;
}

// Signed in: the new session's cookie, the way on, one session per user
// when the application asks for it.
bool Submission::SignedIn(auth::Auth& a) {
  a.session->WriteCookie(resp_, "/muro");
  std::string remembered = session_->Get(session::kAfterLoginUrl);
  auto b = remembered.empty() ? GetHomeRedirect(rq_, *tx_) : GetAfterLoginRedirect(rq_, remembered, *session_, *tx_);
  if (!b) {
    HandleError(rq_.ctx, txs_, b.error(), resp_, 500);
    return false;
  }
  answer_.redirect = common::json::Encodable(std::move(*b));
  auto prevent = app::GetAppSetting(rq_, app::kPreventMSessions, *tx_);
  if (!prevent) {
    HandleError(rq_.ctx, txs_, prevent.error(), resp_, 500);
    return false;
  }
  if (prevent->value_or("") == "Y") {
    if (auto st = a.session->AcquireExclusive(rq_, *tx_); !st) {
      HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
      return false;
    }
  }
  return true;
}

// The submission's end as both its ways out that commit have it: the
// cleanup procedures run first, because their outputs become session
// values, and the values are saved without the login's secrets: a page's
// passwords stay out of the repository on every road, a branch that fired
// or no authentication chosen as much as a refused one.
PageRequest::Ending Submission::SaveAll(Ending how) {
  how.cleanup_first = true;
  how.save_session = true;
  how.before_save = [this] { return auth::ForgetLoginSecrets(rq_, props_.page_id, *session_, *tx_); };
  return how;
}

}  // namespace

common::Result<branch::Branch> GetAfterLoginRedirect(const RequestScope& rq, std::string_view remembered,
                                                     session::Session& session, common::pg::Executor& tx) {
  const size_t q = remembered.find('?');
  std::string_view path = remembered.substr(0, q);
  RETURN_IF_ERROR(common::http::PathUnescape(path));
  common::http::Values query =
      common::http::ParseQuery(q == std::string_view::npos ? std::string_view() : remembered.substr(q + 1));
  ASSIGN_OR_RETURN(branch::Branch b, branch::GetBranchToPage(rq, query.Get("page"), tx));
  query.Del("page");
  query.Del("cs");
  if (std::string rest = query.Encode(); !rest.empty()) b.link += "?" + rest;
  session.Put(session::kAfterLoginUrl, "");
  return b;
}

common::Result<branch::Branch> GetHomeRedirect(const RequestScope& rq, common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(std::optional<std::string> home, app::GetAppSetting(rq, app::kHomePage, tx));
  return branch::GetBranchToPage(rq, home.value_or(""), tx);
}

void MuroHandler::ProcessPage(Request& req, Response& resp) {
  Submission submission(xdb_, runtime_, req, resp);
  submission.Run();
}

}  // namespace muro::service
