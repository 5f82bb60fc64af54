/*
 * Signs a user in on a page and clears login secrets out of the session. Authenticate reads the
 * page's authentications, picks the first whose condition holds, and has the authenticator
 * registered for its type check the login; on success the new session gets the post-login outputs
 * and is then committed in the caller's transaction. The current session supplies the input
 * values, while the signed-in user gets a session of their own in Auth::session.
 * ForgetLoginSecrets reads the same authentications and removes their password inputs from the
 * current session.
 */
#include "muro/pkg/auth/auth.h"

#include <map>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "common/spnego/spnego.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/auth/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/exec/executor.h"
#include "muro/pkg/sql/query/bind_scan.h"

namespace muro::auth {
namespace {

std::optional<std::string> OptText(const common::pg::Row& row, int col) { return row.Get(col); }

// The positions must match the select list of kPageAuthentications. The condition is scanned from
// column 11 and the next read is column 16, so 11 to 15 are left to it; a column added before them
// shifts every later index.
common::Result<Auth> ScanAuth(const common::pg::Row& row) {
  Auth a;
  ASSIGN_OR_RETURN(a.id, common::pg::ScanText(row, 0));
  ASSIGN_OR_RETURN(a.name, common::pg::ScanText(row, 1));
  a.auth_code = OptText(row, 2);
  ASSIGN_OR_RETURN(a.auth_input, common::pg::ScanTexts(row, 3));
  a.code = OptText(row, 4);
  ASSIGN_OR_RETURN(a.input, common::pg::ScanTexts(row, 5));
  ASSIGN_OR_RETURN(a.output, common::pg::ScanTexts(row, 6));
  ASSIGN_OR_RETURN(a.source_id, common::pg::ScanInt32(row, 7));
  ASSIGN_OR_RETURN(a.auth_type, common::pg::ScanText(row, 8));
  a.ldap_user = OptText(row, 9);
  a.ldap_pass = OptText(row, 10);
  ASSIGN_OR_RETURN(a.condition, condition::ScanCondition(row, 11));
  a.list_name = OptText(row, 16);
  a.error_message = OptText(row, 17);
  return a;
}

// The application's own login code: a boolean on the authentication's data
// source over the session values; its first input names the user.
class CustomAuthenticator final : public Authenticator {
 public:
  common::Status Authenticate(const RequestScope& rq, Auth& a, common::pg::Executor& tx,
                              session::Session& current) override {
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> dtx, ds::GetTx(rq, a.source_id, current));
    exec::Options opt{.code = a.auth_code.value_or(""), .input = a.auth_input, .output = {}};
    auto executor = exec::GetExecutor(*dtx, opt);
    // The result is kept and its error returned only further down, so that the secret inputs are
    // removed from the session even when the login code fails to run.
    auto ok = executor->ExecuteBool(rq, current.Values());
    // The names are asked of the executor because they can differ from a.auth_input: on an Oracle
    // source they come from the binds in the code.
    const std::vector<std::string> inputs = executor->GetInput();
    const std::string user = inputs.empty() ? std::string() : current.Get(inputs.front());
    // The login's inputs other than the user name (the password, as a
    // rule) never reach the repository with the session, whatever the
    // outcome.
    for (size_t i = 1; i < inputs.size(); ++i) {
      // A later input with the same name as the first is the user name again and stays: of USER,
      // PASS, USER only PASS is removed.
      if (inputs[i] != inputs.front()) current.Remove(inputs[i]);
    }
    if (!ok) return common::Err(ok.error());
    // A login code that passes without naming a user signs nobody in.
    a.success = *ok && !user.empty();
    if (!a.success) return common::Ok();
    ASSIGN_OR_RETURN(std::unique_ptr<session::Session> s, session::CreateSession(rq, user, a.auth_type, tx));
    a.session = std::move(s);
    return common::Ok();
  }
};

// An authenticator type whose client is not part of this server.
class MissingAuthenticator final : public Authenticator {
 public:
  common::Status Authenticate(const RequestScope&, Auth& a, common::pg::Executor&, session::Session&) override {
    return common::Errf("Error authenticating: sign-in of type {} is not available in this server", a.auth_type);
  }
};

// Runs the post-login function for the new session and keeps its outputs
// there.
common::Status RunPostLogin(const RequestScope& rq, Auth& a) {
  session::Session& s = *a.session;
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> dtx, ds::GetTx(rq, a.source_id, s));
  exec::Options opt{.code = *a.code, .input = a.input, .output = a.output};
  auto executor = exec::GetExecutor(*dtx, opt);
  ASSIGN_OR_RETURN(auto outputs, executor->ExecuteProcess(rq, s.Values()));
  for (auto& [name, value] : outputs) s.Put(name, std::move(value));
  return common::Ok();
}

}  // namespace

// The Negotiate layer's own value, so that both servers recognise it.
const common::Error& ErrNoNegotiateHeader() { return common::spnego::ErrNoNegotiateHeader(); }

// The types that have no client here still get an entry, so they fail with a message that names
// the type as unavailable, while a type without an entry is reported by Authenticate as
// unsupported.
Plugins::Plugins() {
  factories_["CUSTOM"] = [](const Auth&, common::http::Request&,
                            common::http::Response&) -> common::Result<std::unique_ptr<Authenticator>> {
    return std::unique_ptr<Authenticator>(std::make_unique<CustomAuthenticator>());
  };
  for (const char* type : {"LDAP", "MICROSOFT_LDAP", "KERBEROS_SSO", "MICROSOFT_KERBEROS_SSO", "OIDC"}) {
    factories_[type] = [](const Auth&, common::http::Request&,
                          common::http::Response&) -> common::Result<std::unique_ptr<Authenticator>> {
      return std::unique_ptr<Authenticator>(std::make_unique<MissingAuthenticator>());
    };
  }
}

void Plugins::Set(std::string auth_type, AuthenticatorFactory factory) {
  // Assignment replaces an existing entry, so a factory set for "LDAP" takes the place of the
  // built-in one.
  factories_[std::move(auth_type)] = std::move(factory);
}

// The pointer leads into the table and is valid only as long as the table is; nullptr stands for
// an unknown type.
const AuthenticatorFactory* Plugins::Find(std::string_view auth_type) const {
  auto it = factories_.find(auth_type);
  return it == factories_.end() ? nullptr : &it->second;
}

// Has three outcomes besides an error: nullopt when no authentication's condition holds, an Auth
// with success false when the login was refused, and an Auth with success true that carries the
// new session.
common::Result<std::optional<Auth>> Authenticate(const RequestScope& rq, common::http::Request& req,
                                                 common::http::Response& resp, std::string_view page_id,
                                                 session::Session& current, common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, tx, kPageAuthentications, {std::string(page_id)}));
  std::optional<Auth> chosen;
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(Auth a, ScanAuth(row));
    ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> dtx, ds::GetTx(rq, a.source_id, current));
    // Row order decides. If the second and third of three rows hold, the second is chosen and the
    // third is not evaluated. Each condition runs on its own authentication's data source, so a
    // source that cannot be opened ends the login with an error even if a later row would have
    // matched.
    ASSIGN_OR_RETURN(bool holds, a.condition.Check(rq, current.Values(), *dtx));
    if (holds) {
      chosen = std::move(a);
      break;
    }
  }
  if (!chosen) return std::optional<Auth>();
  Auth& a = *chosen;

  // Serves requests whose runtime brings no table of its own; it is built once and shared between
  // threads, which is why it is const.
  static const Plugins built_in;
  const Plugins& table = rq.runtime != nullptr && rq.runtime->authenticators ? *rq.runtime->authenticators : built_in;
  const AuthenticatorFactory* factory = table.Find(a.auth_type);
  if (factory == nullptr) return common::Errf("Unsuported authenticator: {}", a.auth_type);
  ASSIGN_OR_RETURN(std::unique_ptr<Authenticator> authenticator, (*factory)(a, req, resp));
  RETURN_IF_ERROR(authenticator->Authenticate(rq, a, tx, current));
  // A refused login must leave here, because the steps below dereference a.session, which an
  // authenticator has to set whenever it reports success.
  if (!a.success) return chosen;

  // The post-login outputs go into the session before Commit, so that they are part of what is
  // committed.
  if (a.code) RETURN_IF_ERROR(RunPostLogin(rq, a));
  RETURN_IF_ERROR(a.session->Commit(rq, tx));
  return chosen;
}

// Unlike Authenticate, this does not evaluate conditions: it covers every authentication of the
// page, so the password inputs of those that were not chosen are removed too.
common::Status ForgetLoginSecrets(const RequestScope& rq, std::string_view page_id, session::Session& current,
                                  common::pg::Executor& tx) {
  ASSIGN_OR_RETURN(common::pg::QueryResult rows, MetaQuery(rq, tx, kPageAuthentications, {std::string(page_id)}));
  for (const common::pg::Row& row : rows) {
    ASSIGN_OR_RETURN(Auth a, ScanAuth(row));
    std::vector<std::string> secrets;
    if (a.auth_type == "LDAP" || a.auth_type == "MICROSOFT_LDAP") {
      // A password input that has the same name as the user input is kept, since removing it would
      // drop the user name. With no user input set the two compare unequal and the password is
      // removed.
      if (a.ldap_pass && a.ldap_pass != a.ldap_user) secrets.push_back(*a.ldap_pass);
    } else if (a.auth_type == "CUSTOM") {
      // The Oracle login code names its inputs by its binds, as it runs.
      std::shared_ptr<const ds::DataSource> source = rq.txs != nullptr ? rq.txs->FindSource(a.source_id) : nullptr;
      // When the source cannot be looked up, the declared inputs are used.
      std::vector<std::string> inputs = source != nullptr && source->db_type == "oracle"
                                            ? query::OracleBindNames(a.auth_code.value_or(""))
                                            : a.auth_input;
      for (size_t i = 1; i < inputs.size(); ++i) {
        if (inputs[i] != inputs.front()) secrets.push_back(inputs[i]);
      }
    }
    for (const std::string& name : secrets) {
      current.Remove(name);
      // The value may be stored under the name as written or under its UpperName form, so both are
      // removed.
      current.Remove(session::UpperName(name));
    }
  }
  return common::Ok();
}

common::Status ExecuteLoginProcess(const common::Context& ctx, common::datasource::Tx& tx,
                                   session::Session& session, std::string_view code,
                                   std::span<const common::datasource::Text> args,
                                   std::span<const std::string> outputs) {
  return ds::ExecuteProcessQuery(ctx, tx, session, code, args, outputs);
}

}  // namespace muro::auth
