// GET /muro/showPage: the page view. See MuroHandler::ShowPage.

#include "muro/pkg/service/show_page.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/json/json.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/app/app.h"
#include "muro/pkg/branch/branch.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/page/comp/comp.h"
#include "muro/pkg/page/page.h"
#include "muro/pkg/process/process.h"
#include "muro/pkg/service/envelope.h"
#include "muro/pkg/service/handle_error.h"
#include "muro/pkg/service/mux.h"
#include "muro/pkg/session/session.h"

namespace muro::service {
namespace {

using common::http::Request;
using common::http::Response;
using SessionPtr = std::unique_ptr<session::Session>;

const common::Error& WrongChecksum() {
  static const common::Error e = common::Error::Sentinel("wrong checksum provided");
  return e;
}

void Progress(const RequestScope& rq, std::string_view text) {
  if (rq.diag->Progress()) rq.diag->Write(rq.ctx, text);
}
void Detail(const RequestScope& rq, std::string_view text) {
  if (rq.diag->Details()) rq.diag->Write(rq.ctx, text);
}
void ErrorLine(const RequestScope& rq, std::string_view text) {
  if (rq.diag->Errors()) rq.diag->Write(rq.ctx, text);
}

// An answer with one error of the given title and detail.
void SendTitled(Response& resp, int status, std::string title, std::string detail) {
  ServiceResponse r;
  r.code = status;
  ServiceError e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
  SendResponse(r, resp);
}

// The state of an OpenID Connect session's tokens, read on the pool.
struct TokenStatus {
  bool is_active = false;
  std::string access_token;
  std::string refresh_token;
  std::string provider;
  std::string action;  // "refresh", "introspection" or "no_action"
};

common::Result<std::optional<TokenStatus>> CheckTokenStatus(const RequestScope& rq, int64_t session_id,
                                                            common::pg::Pool& pool) {
  auto rows = pool.Query(rq.ctx,
                         "select is_active, access_token, refresh_token, provider, introspect_interval,"
                         " case when expires_at < now() + interval '20 seconds' then 'refresh'"
                         " when introspect_interval::interval = '0 seconds'::interval then 'no_action'"
                         " when introspect_at < now() - (introspect_interval::interval) then 'introspection'"
                         " else 'no_action' end"
                         " from app.t_oidc_sessions where session_id = $1",
                         {std::to_string(session_id)});
  if (!rows) return std::unexpected(rows.error());
  if (rows->RowCount() == 0) return std::optional<TokenStatus>();
  common::pg::Row row = rows->At(0);
  TokenStatus t;
  t.is_active = row.Get(0).value_or("f") == "t";
  t.access_token = row.Get(1).value_or("");
  t.refresh_token = row.Get(2).value_or("");
  t.provider = row.Get(3).value_or("");
  t.action = row.Get(5).value_or("");
  return std::optional<TokenStatus>(std::move(t));
}

// Seam of the token upkeep of OpenID Connect sessions (refresh with the
// refresh token, introspection of the access token), which runs as a task of
// its own beside the request. No provider client is built into the runtime
// yet, so the need is only logged; the session stays usable until the token
// row says it is inactive.
void StartTokenUpkeep(int64_t session_id, const TokenStatus& t) {
  common::log::Printf("OpenID Connect token {} for session {} of provider {} not available: no provider client",
                      t.action, session_id, t.provider);
}

// The session of the request's cookie, live and, for an OpenID Connect
// login, with active tokens. The missing cookie and NotAuthorized() tell the
// caller to make an anonymous session.
common::Result<SessionPtr> CheckRequestSession(const RequestScope& rq, const Request& req, common::pg::Pool& pool,
                                               common::pg::Executor& tx) {
  Progress(rq, "Checking session.");
  auto cookie = req.GetCookie("session");
  if (!cookie) return std::unexpected(cookie.error());
  RETURN_IF_ERROR(session::CheckSession(rq, cookie->value, pool));
  if (rq.diag->Progress()) rq.diag->Write(rq.ctx, fmt::format("Found session for cookie: {}", cookie->value));
  ASSIGN_OR_RETURN(SessionPtr s, session::GetSession(rq, cookie->value, tx));
  if (s->auth_type == "OIDC" && s->id) {
    std::optional<TokenStatus> status;
    if (auto st = CheckTokenStatus(rq, *s->id, pool); !st) {
      if (rq.diag->Errors()) rq.diag->Write(rq.ctx, fmt::format("Error check token status: {}", st.error().text()));
      status = TokenStatus{};  // a failed read counts as inactive
    } else {
      status = std::move(*st);
    }
    if (!status) return s;
    if (!status->is_active) return std::unexpected(session::NotAuthorized());
    if (status->action == "refresh" && !status->refresh_token.empty() && !status->provider.empty()) {
      StartTokenUpkeep(*s->id, *status);
    } else if (status->action == "introspection" && !status->access_token.empty() && !status->provider.empty()) {
      StartTokenUpkeep(*s->id, *status);
    }
  }
  return s;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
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
  auto reports = tx.Exec(rq.ctx,
                         "update cmp.t_saved_reports r set pagination_row = null where r.id_session = $1 and "
                         "r.id_page = $2",
                         args);
  if (!reports) return std::unexpected(reports.error());
  auto tables = tx.Exec(rq.ctx,
                        "update app.t_session_values v set item_value = item_value::hstore||hstore('pagination','0') "
                        "from region.t_regions r where r.id = v.id_item and r.comp_type = 'TABLE' and "
                        "v.id_session = $1 and r.id_page = $2",
                        args);
  if (!tables) return std::unexpected(tables.error());
  return common::Ok();
}

// The page view. The repository transaction commits only on the three ways
// out that answer without an error (anonymous visitor of a non-public page,
// SHOW branch, page model); every other way leaves it to roll back when the
// Tx goes. The data-source transactions follow the same rule through
// CommitAll, HandleError or the TxMap's end.
void MuroHandler::ShowPage(Request& req, Response& resp) {
  diag::Diagnostic diag(xdb_);
  ds::TxMap txs;
  AuthzPageCache authz;
  RequestScope rq{req.context, &diag, &txs, &authz};

  common::http::Values query = req.Query();
  if (std::string level = query.Get("debug"); !level.empty()) {
    query.Del("debug");
    diag.SetDebug(level);
  }

  auto tx_or = xdb_->Begin(rq.ctx);
  if (!tx_or) return SendError(resp, 500, tx_or.error());
  common::pg::Tx& tx = *tx_or;

  Progress(rq, "SHOW request");
  if (diag.Details()) diag.Write(rq.ctx, fmt::format("Requested path: {}", req.target));

  auto settings = app::GetAppSettings(rq, tx);
  if (!settings) {
    ErrorLine(rq, "Error getting app settings: " + settings.error().text());
    return SendTitled(resp, 500, "Error rendering page", settings.error().text());
  }
  rq.settings = &*settings;  // the page model's settings come from here
  auto setting = [&](const char* key) {
    auto it = settings->find(key);
    return it == settings->end() ? std::string() : it->second.value_or("");
  };
  auto login = branch::GetBranchToPage(rq, setting(app::kLoginPage), tx);
  if (!login) {
    ErrorLine(rq, "Error getting login page branch: " + login.error().text());
    return SendTitled(resp, 500, "Error rendering page", login.error().text());
  }
  auto home = branch::GetBranchToPage(rq, setting(app::kHomePage), tx);
  if (!home) {
    ErrorLine(rq, "Error getting home page branch: " + home.error().text());
    return SendTitled(resp, 500, "Error rendering page", home.error().text());
  }

  std::string page_num = query.Get("page");
  if (page_num.empty()) {
    if (diag.Warnings()) diag.Write(rq.ctx, "No page provided");
    auto s = CheckRequestSession(rq, req, *xdb_, tx);
    ServiceResponse r;
    r.code = 400;
    r.redirect = common::json::Encodable(s ? *home : *login);
    return SendResponse(r, resp);
  }
  auto props = page::GetPropsByNum(rq, page_num, tx);
  if (!props) {
    ErrorLine(rq, "Requested page not found");
    return SendTitled(resp, 404, "Page not found", props.error().text());
  }
  if (diag.Progress()) {
    diag.Write(rq.ctx, fmt::format("Requested page found. Name: {}. ID: {}", props->page_name.value_or(""),
                                   props->page_id));
  }
  diag.page_num = props->page_number;

  SessionPtr s;
  if (auto checked = CheckRequestSession(rq, req, *xdb_, tx); checked) {
    s = std::move(*checked);
  } else if (session::IsNotAuthorized(checked.error()) || checked.error().Is(common::http::ErrNoCookie())) {
    auto created = session::CreateSession(rq, "nobody", "CUSTOM", tx);
    if (!created) {
      if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error creating session: {}", created.error().text()));
      return SendTitled(resp, 500, "Error creating session", created.error().text());
    }
    s = std::move(*created);
    s->WriteCookie(resp, "/muro");
  } else {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error checking session: {}", checked.error().text()));
    return SendError(resp, 500, checked.error());
  }

  if (s->user_name.value_or("") == "nobody" && !props->is_public.value_or(false)) {
    if (props->page_mode != page::kModeModal && !props->page_prot.value_or(false)) {
      s->Put(session::kAfterLoginUrl, req.target);
    }
    if (auto st = s->Commit(rq, tx); !st) {
      if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error saving session state: {}", st.error().text()));
      return SendError(resp, 500, st.error());
    }
    if (auto st = tx.Commit(rq.ctx); !st) return SendError(resp, 500, st.error());
    ServiceResponse r;
    r.code = 401;
    ServiceError e;
    e.title = "Not Authorized";
    r.errors = common::json::Encodable(std::vector<ServiceError>{std::move(e)});
    r.redirect = common::json::Encodable(*login);
    return SendResponse(r, resp);
  }

  diag.session_id = s->id;

  if (props->page_prot.value_or(false)) {
    if (auto st = CheckProtectedPage(req.raw_query, *s); !st) return SendError(resp, 403, st.error());
    query.Del("cs");
  }

  if (std::string clear = query.Get("clear"); !clear.empty()) {
    Progress(rq, "Clearing page state with params: " + clear);
    query.Del("clear");
    size_t start = 0;
    while (true) {
      size_t comma = clear.find(',', start);
      std::string code = clear.substr(start, comma == std::string::npos ? comma : comma - start);
      if (code == "RP") {
        Detail(rq, "> Reseting pagination");
        if (auto st = ResetPagination(rq, props->page_id, *s, tx); !st) {
          if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error reseting pagination: {}", st.error().text()));
          return SendError(resp, 500, st.error());
        }
        Detail(rq, "< Reseting pagination");
      } else if (code == "CR") {
        Detail(rq, "> Clear Regions");
        if (auto st = page::ClearRegions(rq, props->page_id, *s, tx); !st) {
          if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error clearing regions: {}", st.error().text()));
          return SendError(resp, 500, st.error());
        }
        Detail(rq, "< Clear Regions");
      } else {
        Detail(rq, "> Reseting page items");
        if (auto st = s->ClearPageState(rq, code, tx); !st) {
          ErrorLine(rq, st.error().text());
          return SendError(resp, 500, st.error());
        }
        Detail(rq, "< Reseting page items");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  std::map<std::string, std::string> values;
  for (const std::string& key : query.Keys()) values.emplace(key, query.Get(key));
  if (auto st = s->SetRequestValues(rq, values, tx); !st) return HandleError(rq.ctx, txs, st.error(), resp, 500);

  SetServSessionInfo(*s, req);
  s->Put(session::kPageId, props->page_id);

  Progress(rq, "> Check page authorization");
  if (auto st = page::CheckAuthorization(rq, props->page_id, *s, tx); !st) {
    return HandleError(rq.ctx, txs, st.error(), resp, 500);
  }
  Progress(rq, "< Check page authorization");

  Progress(rq, "> Branches");
  auto fired = branch::GetBranch(rq, *s, branch::kShow, tx);
  if (!fired) return HandleError(rq.ctx, txs, fired.error(), resp, 500);
  Progress(rq, "< Branches");
  if (*fired) {
    branch::Branch& b = **fired;
    Progress(rq, "> App session commit");
    if (auto st = ds::CommitAll(rq.ctx, txs, *s); !st) {
      if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error during commit: {}", st.error().text()));
      return SendError(resp, 500, st.error());
    }
    Progress(rq, "< App session commit");
    Progress(rq, "Redirecting to link: " + b.link);
    if (auto st = tx.Commit(rq.ctx); !st) return SendError(resp, 500, st.error());
    ReplaceAll(b.link, "\\u0026", "&");
    ServiceResponse r;
    r.code = 307;
    r.redirect = common::json::Encodable(b);
    return SendResponse(r, resp);
  }

  Progress(rq, "> Performing page processes");
  if (auto st = process::PerformProcess(rq, props->page_id, *s, process::kShow, tx); !st) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error performing processes: {}", st.error().text()));
    return HandleError(rq.ctx, txs, st.error(), resp, 500);
  }
  Progress(rq, "< Performing page processes");

  Progress(rq, "> Page rendering");
  auto model = page::comp::RenderPage(rq, props->page_id, *s, tx);
  if (!model) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error rendering page: {}", model.error().text()));
    return HandleError(rq.ctx, txs, model.error(), resp, 500);
  }
  model->home_page = common::json::Encodable(*home);
  Progress(rq, "< Page rendering");

  // The cleanup procedures of the data sources run before the values are
  // saved, because their outputs become session values.
  Progress(rq, "> Saving session state");
  common::Status saved = ds::CleanupAll(rq.ctx, txs, *s);
  if (saved) saved = s->Commit(rq, tx);
  if (!saved) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error saving session state: {}", saved.error().text()));
    return HandleError(rq.ctx, txs, saved.error(), resp, 500);
  }
  Progress(rq, "< Saving session state");

  Progress(rq, "> Marshaling response");
  auto body = common::json::Encode(*model);
  if (!body) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error marhslin json: {}", body.error().text()));
    return HandleError(rq.ctx, txs, body.error(), resp, 500);
  }
  Progress(rq, "< Marshaling response");

  Progress(rq, "> App session commit");
  if (auto st = ds::CommitAll(rq.ctx, txs, *s); !st) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error during commit: {}", st.error().text()));
    return SendError(resp, 500, st.error());
  }
  Progress(rq, "< App session commit");

  Progress(rq, "> DORV session commit");
  if (auto st = tx.Commit(rq.ctx); !st) {
    if (diag.Errors()) diag.Write(rq.ctx, fmt::format("Error during commit: {}", st.error().text()));
    return SendError(resp, 500, st.error());
  }
  Progress(rq, "< DORV session commit");

  ServiceResponse r;
  r.code = 200;
  r.data = common::json::Encodable(common::json::RawJson{std::move(*body)});
  SendResponse(r, resp);
  Progress(rq, "Done");
}

}  // namespace muro::service
