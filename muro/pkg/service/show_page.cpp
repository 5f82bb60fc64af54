// GET /muro/showPage: the page view. See MuroHandler::ShowPage.

#include "muro/pkg/service/show_page.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/json/json.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "common/strings/strings.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/item/protected_items.h"
#include "muro/pkg/page/comp/comp.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/service/page_request.h"
#include "muro/pkg/service/request_session.h"
#include "muro/pkg/service/statements.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;

const common::Error& WrongChecksum() {
  static const common::Error e = common::Error::Sentinel("wrong checksum provided");
  return e;
}

// One page view and what its steps have found so far. A step that ends the
// view (an error, a redirect, a refusal) answers the request itself and
// returns false; the steps after it do not run.
//
// The repository transaction commits only on the three ways out that answer
// without an error (anonymous visitor of a non-public page, SHOW branch,
// page model); every other way leaves it to roll back when the Tx goes. The
// data-source transactions follow the same rule through CommitAll,
// HandleError or the TxMap's end.
class PageView : private PageRequest {
 public:
  PageView(common::pg::Pool* xdb, const Runtime* runtime, Request& req, Response& resp)
      : PageRequest(xdb, runtime, req, resp), query_(req.Query()) {}
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  void Run() {
    if (!Begin(TakeDebugLevel())) return;
    diag::Progress(rq_, "SHOW request");
    diag::Detail(rq_, "Requested path: {}", req_.target);
    if (!EntryBranches() || !FindPage() || !ResolveSession() || !VerifyLink() || !ClearCodes() || !ShowPoint() ||
        !Render()) {
      return;
    }
    // The cleanup procedures run before the values are saved, because their
    // outputs become session values.
    Finish({.cleanup_first = true,
            .save_session = true,
            .data = common::json::Encodable(std::move(model_)),
            .lines = true,
            .log_failed_source_commit = true});
  }

 private:
  std::string TakeDebugLevel();
  bool EntryBranches();
  bool BranchTo(const char* key, std::string_view what, branch::Branch& out);
  bool FindPage();
  bool ResolveSession();
  bool VerifyLink();
  bool ClearCodes();
  bool ClearCode(const std::string& code);
  bool ShowPoint();
  bool UnsignedProtectedValues(const std::map<std::string, std::string>& values);
  bool FollowBranch(branch::Branch& b);
  bool Render();

  std::string Setting(const char* key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second.value_or("");
  }

  common::http::Values query_;  // what is left of the query for the session values
  app::Settings settings_;
  branch::Branch login_;
  branch::Branch home_;
  page::PageProps props_;
  page::comp::Page model_;
};

// The level of the parameter "debug", which then leaves the values; an
// empty one stays among them.
std::string PageView::TakeDebugLevel() {
  std::string level = query_.Get("debug");
  if (!level.empty()) query_.Del("debug");
  return level;
}

// The application settings and the branches to the login and home pages,
// which the answers of the later steps carry.
bool PageView::EntryBranches() {
  auto settings = app::GetAppSettings(rq_, *tx_);
  if (!settings) {
    diag::Error(rq_, "Error getting app settings: {}", settings.error().text());
    SendTitledError(resp_, 500, "Error rendering page", settings.error().text());
    return false;
  }
  settings_ = std::move(*settings);
  rq_.settings = &settings_;  // the page model's settings come from here
  return BranchTo(app::kLoginPage, "login", login_) && BranchTo(app::kHomePage, "home", home_);
}

// The branch to the page that setting `key` names; `what` names the page in
// the error line.
bool PageView::BranchTo(const char* key, std::string_view what, branch::Branch& out) {
  auto b = branch::GetBranchToPage(rq_, Setting(key), *tx_);
  if (!b) {
    diag::Error(rq_, "Error getting {} page branch: {}", what, b.error().text());
    SendTitledError(resp_, 500, "Error rendering page", b.error().text());
    return false;
  }
  out = std::move(*b);
  return true;
}

// The page of the parameter "page". Without one the answer is 400 with the
// branch to the home page for a browser with a session, else to the login
// page.
bool PageView::FindPage() {
  std::string page_num = query_.Get("page");
  if (page_num.empty()) {
    diag::Warning(rq_, "No page provided");
    auto s = CheckSession();
    ServiceResponse r;
    r.code = 400;
    r.redirect = common::json::Encodable(s ? home_ : login_);
    SendResponse(r, resp_);
    return false;
  }
  return LookUpPage(rq_, page_num, *tx_, resp_, props_);
}

// The browser's session, or a new anonymous one ("nobody") with its cookie
// when the browser has none that is live.
bool PageView::ResolveSession() {
  if (auto checked = CheckSession(nullptr, /*start_upkeep=*/true); checked) {
    session_ = std::move(*checked);
  } else if (session::IsNotAuthorized(checked.error()) || checked.error().Is(common::http::ErrNoCookie())) {
    auto created = session::CreateSession(rq_, "nobody", "CUSTOM", *tx_);
    if (!created) {
      diag::Error(rq_, "Error creating session: {}", created.error().text());
      SendTitledError(resp_, 500, "Error creating session", created.error().text());
      return false;
    }
    session_ = std::move(*created);
    session_->WriteCookie(resp_, "/muro");
  } else {
    Fail(rq_, resp_, 500, "Error checking session", checked.error());
    return false;
  }
  // The visitor comes back here after the login; a first visit's new
  // session and the address to come back to outlive the 401.
  if (!RefuseAnonymous(props_, {.login = &login_, .come_back = true})) return false;
  diag_.session_id = session_->id;
  return true;
}

// The checksum of a protected page's link.
bool PageView::VerifyLink() {
  if (!props_.page_prot.value_or(false)) return true;
  if (auto st = CheckProtectedPage(req_.raw_query, *session_); !st) {
    SendError(resp_, 403, st.error());
    return false;
  }
  query_.Del("cs");
  return true;
}

// The clear codes of the parameter "clear", comma-separated, in order.
bool PageView::ClearCodes() {
  std::string clear = query_.Get("clear");
  if (clear.empty()) return true;
  diag::Progress(rq_, "Clearing page state with params: {}", clear);
  query_.Del("clear");
  size_t start = 0;
  while (true) {
    size_t comma = clear.find(',', start);
    if (!ClearCode(clear.substr(start, comma == std::string::npos ? comma : comma - start))) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// "RP" resets the paging of the page's reports and tables, "CR" clears its
// regions, and any other code is a page number whose items are reset.
bool PageView::ClearCode(const std::string& code) {
  if (code == "RP") {
    diag::Detail(rq_, "> Reseting pagination");
    if (auto st = ResetPagination(rq_, props_.page_id, *session_, *tx_); !st) {
      Fail(rq_, resp_, 500, "Error reseting pagination", st.error());
      return false;
    }
    diag::Detail(rq_, "< Reseting pagination");
  } else if (code == "CR") {
    diag::Detail(rq_, "> Clear Regions");
    if (auto st = page::ClearRegions(rq_, props_.page_id, *session_, *tx_); !st) {
      Fail(rq_, resp_, 500, "Error clearing regions", st.error());
      return false;
    }
    diag::Detail(rq_, "< Clear Regions");
  } else {
    diag::Detail(rq_, "> Reseting page items");
    if (auto st = session_->ClearPageState(rq_, code, *tx_); !st) {
      diag::Error(rq_, "{}", st.error().text());
      SendError(resp_, 500, st.error());
      return false;
    }
    diag::Detail(rq_, "< Reseting page items");
  }
  return true;
}

// The point "SHOW": the request's values, the page's authorization, its
// branches (the first that fires ends the view) and its processes.
bool PageView::ShowPoint() {
  std::map<std::string, std::string> values;
  for (const std::string& key : query_.Keys()) values.emplace(key, query_.Get(key));
  if (!UnsignedProtectedValues(values)) return false;
  if (auto st = session_->SetRequestValues(rq_, values, *tx_); !st) {
    HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
    return false;
  }
  SetServSessionInfo(*session_, req_);
  session_->Put(session::kPageId, props_.page_id);

  diag::Progress(rq_, "> Check page authorization");
  if (auto st = page::CheckAuthorization(rq_, props_.page_id, *session_, *tx_); !st) {
    HandleError(rq_.ctx, txs_, st.error(), resp_, 500);
    return false;
  }
  diag::Progress(rq_, "< Check page authorization");

  diag::Progress(rq_, "> Branches");
  auto fired = branch::GetBranch(rq_, *session_, branch::kShow, *tx_);
  if (!fired) {
    HandleError(rq_.ctx, txs_, fired.error(), resp_, 500);
    return false;
  }
  diag::Progress(rq_, "< Branches");
  if (*fired) return FollowBranch(**fired);

  diag::Progress(rq_, "> Performing page processes");
  if (auto st = process::PerformProcess(rq_, props_.page_id, *session_, process::kShow, *tx_); !st) {
    FailAndRollBack(rq_, resp_, 500, "Error performing processes", st.error());
    return false;
  }
  diag::Progress(rq_, "< Performing page processes");
  return true;
}

// A link may set a protected item only when it is signed, that is, when it
// leads to a protected page and its checksum was verified; an empty value
// passes when the session holds none.
bool PageView::UnsignedProtectedValues(const std::map<std::string, std::string>& values) {
  if (props_.page_prot.value_or(false) || values.empty()) return true;
  std::vector<std::string> names;
  for (const auto& [name, value] : values) names.push_back(name);
  auto protected_names = item::ProtectedItems(rq_, names, *tx_);
  if (!protected_names) {
    HandleError(rq_.ctx, txs_, protected_names.error(), resp_, 500);
    return false;
  }
  for (const auto& [name, value] : values) {
    const std::string upper = session::UpperName(name);
    if (!protected_names->contains(upper) || (value.empty() && session_->Get(upper).empty())) continue;
    diag::Detail(rq_, "Session state violation: {}", upper);
    HandleError(rq_.ctx, txs_, item::ErrProtectionViolation(), resp_, 500);
    return false;
  }
  return true;
}

// A branch of the point "SHOW" fired: both databases commit and the answer
// is 307 with the branch. The session values are not saved on this way; its
// redirect line falls between the two commits, so it runs Finish's commit
// stages itself.
bool PageView::FollowBranch(branch::Branch& b) {
  if (!CommitSources(/*lines=*/true, /*log_failure=*/true)) return false;
  diag::Progress(rq_, "Redirecting to link: {}", b.link);
  if (!CommitRepository(/*lines=*/false)) return false;
  common::strings::ReplaceAll(b.link, "\\u0026", "&");
  ServiceResponse r;
  r.code = 307;
  r.redirect = common::json::Encodable(b);
  SendResponse(r, resp_);
  return false;
}

// The page model, with the branch to the home page.
bool PageView::Render() {
  diag::Progress(rq_, "> Page rendering");
  auto model = page::comp::RenderPage(rq_, props_.page_id, *session_, *tx_);
  if (!model) {
    FailAndRollBack(rq_, resp_, 500, "Error rendering page", model.error());
    return false;
  }
  model_ = std::move(*model);
  model_.home_page = common::json::Encodable(home_);
  diag::Progress(rq_, "< Page rendering");
  return true;
}

}  // namespace

common::Status CheckProtectedPage(std::string_view raw_query, const session::Session& session) {
  std::vector<std::string> kept;
  std::string checksum;
  size_t start = 0;
  while (true) {
    size_t amp = raw_query.find('&', start);
    std::string_view part = raw_query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    std::string_view key = part.substr(0, part.find('='));
    if (key == "cs") {
      checksum = part.size() > 3 ? std::string(part.substr(3)) : "";
    } else if (key != "page" && key != "debug") {
      ASSIGN_OR_RETURN(std::string text, common::http::QueryUnescape(part));
      kept.push_back(std::move(text));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (kept.empty()) return common::Ok();
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string& k = kept[i];
    if (i > 0) joined += '&';
    joined += k;
  }
  auto ok = cs::CheckHexEncoded(joined, checksum, session.salt);
  if (!ok || !*ok) return std::unexpected(WrongChecksum());
  return common::Ok();
}

common::Status ResetPagination(const RequestScope& rq, std::string_view page_id, const session::Session& session,
                               common::pg::Executor& tx) {
  std::vector<common::pg::Param> args{session.id ? std::optional(std::to_string(*session.id)) : std::nullopt,
                                      std::string(page_id)};
  RETURN_IF_ERROR(session::ShareComponents(rq, page_id, tx));
  auto reports = tx.Exec(rq.ctx, kResetReportPagination, args);
  if (!reports) return std::unexpected(reports.error());
  auto tables = tx.Exec(rq.ctx, kResetTablePagination, args);
  if (!tables) return std::unexpected(tables.error());
  return common::Ok();
}

void MuroHandler::ShowPage(Request& req, Response& resp) {
  PageView view(xdb_, runtime_, req, resp);
  view.Run();
}

}  // namespace muro::service
