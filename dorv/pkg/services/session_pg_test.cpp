// The builder's session and role checks and the handlers of sign-in,
// sign-out, users, version and schemes, served in process by the real
// router on a fresh repository database per test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/services/required.h"
#include "dorv/pkg/services/routes.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/user/user.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {
namespace {

using common::http::Handler;
using common::http::Request;
using common::http::Response;

// What a test looks at in a response. The Set-Cookie values stay a list, so that a test can count
// them as well as read them.
struct SessionAnswer {
  int status = 0;
  std::string body;
  std::vector<std::string> set_cookies;
};

// Sends requests straight into a router, with no socket between. The static Serve takes any
// router, which RoleMatrix needs for the one it builds itself; the other overload uses the
// fixture's router_.
class BuilderApiTest : public ApiTest {
 protected:
  int64_t IdOf(const std::string& name) {
    // User names are stored in upper case, so IdOf("dev") finds the row of DEV.
    return std::stoll(Query("select id_user::text from app.t_app_users where user_name = upper($1)", {name}).value(0, 0));
  }

  static SessionAnswer Serve(const common::http::Router& router, const std::string& method, const std::string& path,
                             const std::string& cookie = "", const std::string& body = "") {
    Request req;
    req.method = method;
    req.target = path;
    // Splits the target by hand: "/a?b=1" gives the path "/a" and the raw query "b=1". Without a
    // '?', find returns npos and substr keeps the whole target as the path.
    const size_t query = path.find('?');
    req.path = path.substr(0, query);
    if (query != std::string::npos) req.raw_query = path.substr(query + 1);
    // An empty cookie sends no Cookie header at all, which is how tests ask as a client that is
    // not signed in.
    if (!cookie.empty()) req.headers.Add("Cookie", "session=" + cookie);
    req.body = common::http::Body(body);
    Response resp;
    router.Serve(req, resp);
    SessionAnswer a{resp.status, resp.body, {}};
    a.set_cookies = resp.headers.Values("Set-Cookie");
    return a;
  }
  SessionAnswer Serve(const std::string& method, const std::string& path, const std::string& cookie = "",
                      const std::string& body = "") {
    return Serve(*router_, method, path, cookie, body);
  }
};

TEST_F(BuilderApiTest, CustomLoginSetsTheSessionCookie) {
  CreateUser("dev", "DEVELOPER");
  // The login "Dev" and the type "Custom" differ in case from the stored user and from the
  // "custom" used in other tests; neither may matter.
  SessionAnswer a =
      Serve("POST", "/ds/login", "", R"({"login":"Dev","password":"pw-dev","name":"any","type":"Custom"})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(a.set_cookies.size(), 1u);
  const std::string& c = a.set_cookies[0];
  ASSERT_TRUE(c.starts_with("session=")) << c;
  // The 8 skips "session=", and the 64 is the length of the cookie value. The exact comparison of
  // the body below would also fail for a longer value, since only its first 64 characters are
  // taken here.
  const std::string value = c.substr(8, 64);
  EXPECT_EQ(a.body, "{\"code\":200,\"data\":\"" + value + "\"}");
  EXPECT_NE(c.find("Expires="), std::string::npos) << c;
  EXPECT_NE(c.find("HttpOnly"), std::string::npos) << c;
  EXPECT_NE(c.find("SameSite=Lax"), std::string::npos) << c;
  // Without a Path attribute a browser derives the path from the request: for "/ds/login" that is
  // "/ds", which covers the builder's routes.
  EXPECT_EQ(c.find("Path="), std::string::npos) << c;
  EXPECT_EQ(c.find("Secure"), std::string::npos) << c;
  EXPECT_EQ(c.find("pw-dev"), std::string::npos);

  SessionAnswer me = Serve("GET", "/ds/users/current", value);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_NE(me.body.find("\"userName\":\"DEV\""), std::string::npos) << me.body;
  EXPECT_NE(me.body.find("\"password\":null,\"needChange\":false"), std::string::npos) << me.body;
  // Asking for the current user and for the same user by id must give identical bodies.
  EXPECT_EQ(me.body, Serve("GET", "/ds/users/" + std::to_string(IdOf("dev")), value).body);

  SessionAnswer out = Serve("GET", "/ds/logout", value);
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(out.body, R"({"code":200,"data":"Logged out"})");
  ASSERT_EQ(out.set_cookies.size(), 1u);
  EXPECT_TRUE(out.set_cookies[0].starts_with("session=;")) << out.set_cookies[0];
  // Max-Age=0 makes the browser drop its cookie at once.
  EXPECT_NE(out.set_cookies[0].find("Max-Age=0"), std::string::npos);
  // Sends the old value again in spite of the cleared cookie, to show that sign-out ends the
  // session on the server and not just in the browser.
  EXPECT_EQ(Serve("GET", "/ds/users/current", value).status, 401);
}

TEST_F(BuilderApiTest, LoginRefusals) {
  CreateUser("dev", "DEVELOPER");
  struct Case {
    std::string body;
    int status;
    std::string title;
  } cases[] = {
      {R"({"login":"dev","password":"nope","type":"custom"})", 400, "Wrong user name or password"},
      // Sent up to the NUL byte, the password would be the right one.
      {R"({"login":"dev","password":"pw-dev\u0000anything","type":"custom"})", 400,
       "text parameter 2 holds a NUL byte"},
      {R"({"login":"dev","password":"pw-dev","name":"n","type":"saml"})", 400,
       "Error authenticating: auth configuration with name = 'n' and type = 'saml' not found or not "
       "available\\n"},
      {R"({"login":"dev","password":"pw-dev","name":"corp","type":"LDAP"})", 400,
       "Error authenticating: ldap configuration with name = 'corp' not found or not available\\n"},
      {R"({"login":"dev","password":"pw-dev","name":"o","type":"oidc"})", 400,
       "Error authenticating: auth configuration with name = 'o' and type = 'oidc' not found or not "
       "available\\n"},
      {"not json", 400, ""},
  };
  for (const Case& c : cases) {
    SessionAnswer a = Serve("POST", "/ds/login", "", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    // The title is matched as a prefix, because the searched text has no closing quote. The empty
    // title of the "not json" case therefore only asks that some title is there.
    EXPECT_NE(a.body.find("\"title\":\"" + c.title), std::string::npos) << a.body;
    EXPECT_TRUE(a.set_cookies.empty()) << c.body;
    // A refusal must not echo the password that was sent.
    EXPECT_EQ(a.body.find("pw-dev"), std::string::npos) << a.body;
  }
}

// The login and password are right, so the refusal has to come from the closed scheme and not from
// the credentials.
TEST_F(BuilderApiTest, DisabledCustomEntryClosesCustomLogin) {
  CreateUser("dev", "DEVELOPER");
  auto a = std::make_shared<auth::Auth>();
  a->schemes.custom_open = false;
  // Replaces the configuration on the fixture's runtime; the login below must already follow it.
  runtime_.auth = a;
  SessionAnswer r = Serve("POST", "/ds/login", "", R"({"login":"dev","password":"pw-dev","name":"c","type":"custom"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_TRUE(r.set_cookies.empty());
}

// The scheme check goes per entry: with another custom entry enabled, a
// disabled one still refuses its logins as an unknown scheme.
TEST_F(BuilderApiTest, DisabledCustomEntryRefusesBesideEnabledOnes) {
  CreateUser("dev", "DEVELOPER");
  // The process id keeps test processes running side by side from sharing the file.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("dorv_custom_entries_" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Init reads it. The entry "late" spells its type "Custom" and is still expected to accept
  // logins of type "custom".
  std::ofstream(path) << R"([{"name":"first","type":"custom","enabled":true,"order":1},
                            {"name":"off","type":"custom","enabled":false,"order":2},
                            {"name":"late","type":"Custom","enabled":true,"order":3}])";
  auto a = auth::Init(path);
  // Removed before the assertion, so that a failed Init leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_OK(a);
  runtime_.auth = *a;
  struct Case {
    const char* name;
    int status;
  } cases[] = {
      {"first", 200},
      {"off", 400},
      {"late", 200},
      // The name only picks the entry of the login screen; one the file
      // does not hold is no disabled entry.
      {"elsewhere", 200},
  };
  for (const Case& c : cases) {
    SessionAnswer r =
        Serve("POST", "/ds/login", "",
              std::string(R"({"login":"dev","password":"pw-dev","type":"custom","name":")") + c.name + "\"}");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // A refused login must not set a cookie, and an accepted one sets exactly one.
    EXPECT_EQ(r.set_cookies.size(), c.status == 200 ? 1u : 0u) << c.name;
    if (c.status != 200) {
      // Compares the whole body, including the newline that ends an error answer.
      EXPECT_EQ(r.body, std::string("{\"code\":400,\"errors\":[{\"title\":\"Error authenticating: auth configuration "
                                    "with name = '") +
                            c.name + "' and type = 'custom' not found or not available\\n\"}]}\n")
          << c.name;
    }
  }
}

TEST_F(BuilderApiTest, SessionCases) {
  CreateUser("dev", "DEVELOPER");
  // Two sessions of one user: expiring the second must leave the first alive, which the "live"
  // case checks.
  const std::string live = SignIn("dev");
  const std::string expired = SignIn("dev");
  // The table keeps a hash of the cookie, so the row is found by hashing the value the client
  // holds.
  Exec("update app.t_sessions set life_timeout_on = now() - interval '1 minute' where cookie_value = "
       "app.f_cookie_hash('" + expired + "')");
  // Leaves out the third argument that marks a builder session. The name DEV belongs to a builder
  // user, so only the kind of session can cause the refusal.
  const std::string runtime = Query("select app.f_create_session('DEV', 'CUSTOM')").value(0, 0);
  const std::string oidc = Query("select app.f_create_session('DEV', 'OIDC', true)").value(0, 0);
  const std::string inactive = Query("select app.f_create_session('DEV', 'OIDC', true)").value(0, 0);
  // The token expires an hour from now, so is_active = false alone must be what refuses the
  // session.
  Exec("insert into app.t_oidc_sessions (session_id, provider, is_active, access_token, refresh_token, expires_at, "
       "introspect_at, introspect_interval) select id, 'p', false, 'a', 'r', now() + interval '1 hour', now(), "
       "'0 seconds' from app.t_sessions where cookie_value = app.f_cookie_hash('" + inactive + "')");
  // The "unknown" cookie has the full 64 characters but belongs to no session, so it gets past any
  // check on length and fails in the lookup.
  struct Case {
    const char* name;
    std::string cookie;
    int status;
  } cases[] = {
      {"none", "", 401},
      {"unknown", std::string(64, 'a'), 401},
      {"expired", expired, 401},
      {"runtime cookie of a builder user's name", runtime, 401},
      {"oidc without token row", oidc, 200},
      {"oidc inactive", inactive, 401},
      {"live", live, 200},
  };
  for (const Case& c : cases) {
    SessionAnswer a = Serve("GET", "/ds/users/current", c.cookie);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 401) {
      EXPECT_NE(a.body.find("\"title\":\"Not authorized\""), std::string::npos) << c.name;
    }
  }
}

// The sessions are opened before the user is deleted or locked. The next request with the old
// cookie must fail, without a sign-out in between.
TEST_F(BuilderApiTest, DeletedOrLockedUserIsSignedOut) {
  CreateUser("adm", "ADMIN");
  CreateUser("dev", "DEVELOPER");
  CreateUser("vie", "VIEW");
  const std::string adm = SignIn("adm");
  const std::string dev = SignIn("dev");
  const std::string vie = SignIn("vie");
  EXPECT_EQ(Serve("DELETE", "/ds/users/" + std::to_string(IdOf("dev")), adm).status, 200);
  EXPECT_EQ(Serve("GET", "/ds/users/current", dev).status, 401);
  SessionAnswer lock =
      Serve("PUT", "/ds/users/" + std::to_string(IdOf("vie")), adm, R"({"userName":"X","locked":true,"role":"VIEW"})");
  EXPECT_EQ(lock.status, 200) << lock.body;
  EXPECT_EQ(Serve("GET", "/ds/users/current", vie).status, 401);
  // The update above sent the user name "X", yet the name is still VIE: this route does not rename
  // users.
  EXPECT_EQ(Query("select user_name from app.t_app_users where user_role = 'VIEW'").value(0, 0), "VIE");
}

// Every guarded (method, template) pair for each role, through the real
// session and role checks: "Forbidden" below the least role, else the
// handler runs.
TEST_F(BuilderApiTest, RoleMatrix) {
  CreateUser("adm", "ADMIN");
  CreateUser("dev", "DEVELOPER");
  CreateUser("vie", "VIEW");
  const std::map<std::string, std::string> cookies = {
      {"ADMIN", SignIn("adm")}, {"DEVELOPER", SignIn("dev")}, {"VIEW", SignIn("vie")}};
  // Each role may do what the lower ones may, so a number is enough to compare them: DEVELOPER (1)
  // reaches routes whose least role is VIEW (0) but not those of ADMIN (2).
  const std::map<std::string, int> rank = {{"VIEW", 0}, {"DEVELOPER", 1}, {"ADMIN", 2}};

  Handlers handlers;
  // Stubs stand in for all the handlers, so no request changes data, and the body "reached" proves
  // that the checks let the request through.
  for (const ApiRoute& r : kRoutes) {
    handlers[std::string(r.handler)] = [](Request&, Response& s) {
      s.status = 200;
      s.body = "reached";
    };
  }
  // Takes the place of the work-tree check, which would otherwise stop the git routes before their
  // handlers.
  auto pass = [](Handler next) -> Handler { return next; };
  auto router = BuildRouter({.session = SessionMiddleware(&runtime_), .role = RoleMiddleware(&runtime_),
                             .work_tree = pass},
                            handlers);
  ASSERT_OK(router);

  // The least role of each pair.
  std::map<std::pair<std::string, std::string>, int> least;
  // A pair may have a row for several roles, and the lowest one wins: rows for ADMIN (2) and
  // DEVELOPER (1) leave 1.
  for (const auth::Grant& g : auth::kGrants) {
    auto key = std::make_pair(std::string(g.method), std::string(g.path));
    auto it = least.find(key);
    int r = rank.at(std::string(g.role));
    if (it == least.end() || r < it->second) least[key] = r;
  }
  // Adding or removing a guarded route changes this number and the one at the end of the test.
  ASSERT_EQ(least.size(), 86u);

  // Makes a request path from a route template by putting a matching value in for each
  // placeholder, such as 5 for "{id:[0-9]+}". A new kind of placeholder needs a row here, or its
  // braces stay in the path.
  auto concrete = [](std::string t) {
    const std::pair<const char*, const char*> subs[] = {
        {"{id:[0-9]+}", "5"},       {"{entry:[0-9]+}", "7"}, {"{id:[-0-9]+}", "-1"}, {"{page:[0-9]+}", "3"},
        {"{folder:[-0-9]+}", "4"}, {"{hash:[0-9a-f]{40}}", "0123456789abcdef0123456789abcdef01234567"},
        {"{id}", "x1"},             {"{branch}", "main"},    {"{file}", "f.sql"}};
    for (const auto& [from, to] : subs) {
      // Repeats until the placeholder is gone; this ends because no value contains a placeholder.
      for (size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, std::string(from).size(), to);
    }
    return t;
  };

  // A request holding every required field of every route (required.h), in
  // its body and its query, so that each route reaches its handler.
  std::map<std::string, std::string> fields;
  std::string query;
  // The map holds each body field once, even if several routes require it; the last row then
  // decides its value. Query fields are simply appended, giving "?a=x&b=x" for a and b.
  for (const RequiredField& f : kRequiredFields) {
    if (f.place == Place::kQuery) query += (query.empty() ? "?" : "&") + std::string(f.field) + "=x";
    if (f.place != Place::kBody) continue;
    // A role field gets the name of a real role, a text field "x", and the remaining kinds the
    // number 1.
    fields[std::string(f.field)] = f.need == Need::kText ? R"("x")" : f.need == Need::kRole ? R"("VIEW")" : "1";
  }
  std::string body;
  // Writes the JSON by hand: the first key opens the object and later ones follow a comma, so a
  // text field a and a number b give {"a":"x","b":1}.
  for (const auto& [key, value] : fields) body += (body.empty() ? "{\"" : ",\"") + key + "\":" + value;
  body += "}";

  int guarded = 0;
  for (const ApiRoute& r : kRoutes) {
    // Routes of the root group are served outside the session and role checks, so the role table
    // is not asked about them.
    if (r.group == Group::kRoot) continue;
    ++guarded;
    auto it = least.find({std::string(r.method), std::string(r.path)});
    ASSERT_NE(it, least.end()) << r.method << " " << r.path << " has no row in the role table";
    for (const auto& [role, cookie] : cookies) {
      SessionAnswer a = Serve(**router, std::string(r.method), concrete(std::string(r.path)) + query, cookie, body);
      // A role at or above the least one must reach the stub. For the others the title is checked
      // too, since an unknown role also answers 403.
      if (rank.at(role) >= it->second) {
        EXPECT_EQ(a.body, "reached") << role << " " << r.method << " " << r.path << ": " << a.body;
      } else {
        EXPECT_EQ(a.status, 403) << role << " " << r.method << " " << r.path;
        EXPECT_NE(a.body.find("\"title\":\"Forbidden\""), std::string::npos) << a.body;
      }
    }
  }
  // Each guarded route was found among the 86 pairs, so with 86 routes of distinct method and path
  // the role table has no pair left over.
  EXPECT_EQ(guarded, 86);
}

TEST_F(BuilderApiTest, RoleEdges) {
  CreateUser("vie", "VIEW");
  const std::string vie = SignIn("vie");
  // The role check runs before the work-tree check.
  SessionAnswer git = Serve("GET", "/ds/git/status", vie);
  // The fixture's own router is used here, so the work-tree check is in place, and "Forbidden"
  // shows which check answered.
  EXPECT_EQ(git.status, 403);
  EXPECT_NE(git.body.find("\"title\":\"Forbidden\""), std::string::npos) << git.body;

  // The constraint would reject the lower-case role set next. It need not be restored, as the
  // database belongs to this test.
  Exec("alter table app.t_app_users drop constraint t_app_users_role_ck");
  Exec("update app.t_app_users set user_role = 'admin'");
  // Role names are case-sensitive: "admin" is not ADMIN but an unknown role, although the session
  // itself is still valid.
  SessionAnswer lower = Serve("GET", "/ds/pages", vie);
  EXPECT_EQ(lower.status, 403);
  EXPECT_NE(lower.body.find("\"title\":\"unknown role\""), std::string::npos) << lower.body;
}

TEST_F(BuilderApiTest, UserRoutes) {
  CreateUser("adm", "ADMIN");
  CreateUser("vie", "VIEW");
  const std::string adm = SignIn("adm");
  const std::string vie = SignIn("vie");
  const std::string own = "/ds/users/" + std::to_string(IdOf("vie"));
  const std::string other = "/ds/users/" + std::to_string(IdOf("adm"));

  // Users may change their own language but not their role or name through this route. Joined, the
  // three columns read "de" + "VIEW" + "VIE", so one comparison covers them.
  EXPECT_EQ(Serve("PATCH", own, vie, R"({"lang":"de","role":"ADMIN","userName":"Z"})").status, 200);
  EXPECT_EQ(Query("select interface_lang || user_role || user_name from app.t_app_users where user_name = 'VIE'")
                .value(0, 0),
            "deVIEWVIE");
  SessionAnswer refused = Serve("PATCH", other, vie, R"({"lang":"fr"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("\"title\":\"Forbidden\""), std::string::npos);
  // An administrator may patch another user's record, which the viewer above may not.
  EXPECT_EQ(Serve("PATCH", own, adm, R"({"lang":"fr"})").status, 200);
  // An empty object succeeds and changes nothing, so the language is still the "fr" set by the
  // administrator.
  EXPECT_EQ(Serve("PATCH", own, vie, R"({})").status, 200);
  EXPECT_EQ(Query("select interface_lang from app.t_app_users where user_name = 'VIE'").value(0, 0), "fr");

  // Malformed JSON answers 500 on the user routes, while sign-in answers 400 for it.
  EXPECT_EQ(Serve("PATCH", own, vie, "not json").status, 500);
  EXPECT_EQ(Serve("POST", "/ds/users", adm, "not json").status, 500);

  SessionAnswer created = Serve("POST", "/ds/users", adm, R"({"userName":"new","password":"pw-new","role":"VIEW"})");
  EXPECT_EQ(created.status, 200) << created.body;
  // "NEW" collides with the "new" created above because names are compared in upper case.
  SessionAnswer dup = Serve("POST", "/ds/users", adm, R"({"userName":"NEW","role":"VIEW"})");
  EXPECT_EQ(dup.status, 500);
  EXPECT_NE(dup.body.find("User name already exists"), std::string::npos);
  EXPECT_FALSE(SignIn("new").empty());

  SessionAnswer list = Serve("GET", "/ds/users", adm);
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("\"userName\":\"NEW\""), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("pw-"), std::string::npos);
  // Bcrypt hashes begin with "$2", so the list may show neither a password nor such a hash.
  EXPECT_EQ(list.body.find("$2"), std::string::npos);

  SessionAnswer missing = Serve("GET", "/ds/users/987654", adm);
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("no rows in result set"), std::string::npos) << missing.body;
}

TEST_F(BuilderApiTest, VersionAndAuths) {
  // Clears the name and the releases first, so that the answer rests only on the row inserted here
  // and on the default name.
  Exec("delete from app.t_settings where key = 'BUILDER_NAME'");
  Exec("delete from ver.dorv_release");
  Exec("insert into ver.dorv_release (version_number) values ('7.1')");
  // These requests carry no cookie: the version has to be readable before sign-in.
  SessionAnswer v = Serve("GET", "/ds/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.body, R"({"code":200,"data":{"version":"7.1","name":"dOrvBuilder"}})");
  Exec("insert into app.t_settings (key, value) values ('BUILDER_NAME', 'Mine')");
  EXPECT_EQ(Serve("GET", "/ds/version").body, R"({"code":200,"data":{"version":"7.1","name":"Mine"}})");
  // The name has a default but the version has none, so a missing release row is an error.
  Exec("delete from ver.dorv_release");
  EXPECT_EQ(Serve("GET", "/ds/version").status, 400);

  EXPECT_EQ(Serve("GET", "/ds/auths").body, R"({"code":200,"data":[]})");
}

}  // namespace
}  // namespace dorv::services
