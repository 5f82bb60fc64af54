// The create and update routes refuse a request lacking a required field
// (required.h) with 400 naming the field, and store nothing: over the real
// router and repository.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// Sends create and update requests with a missing or bad field through the router and expects each
// to be refused with the right title and its table left as it was. SetUp first leaves one record
// of each kind that the update and copy cases address, and keeps the ids as text in the fields.
// Call turns a method, a target and a body into a request with an administrator's session; Rows
// condenses a table into a digest. The test takes that digest before and after each call, so even
// a write followed by a 400 would show.
class RequiredFieldsTest : public MetadataApiTest {
 protected:
  void SetUp() override {
    MetadataApiTest::SetUp();
    // A skip or a fatal failure inside the base's SetUp returns only from that function, so
    // without this line the inserts below would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // Page 5 is made through the route itself, which also shows that a complete body passes the
    // check. The copy cases use it as their source and ask for number 6, which no page made here
    // has.
    ASSERT_EQ(Call("POST", "/ds/pages", R"({"number":5,"name":"Five","mode":"NORMAL"})").status, 200);
    list_ = One("insert into list.t_lists (name, list_type, id_source) values ('L', 'STATIC', $1) returning id::text",
                {source_id_});
    // An entry refers to its list, so the list above must be inserted first and its id kept.
    entry_ = One("insert into list.t_list_items (id_list, name, id_source) values ($1, 'E', $2) returning id::text",
                 {list_, source_id_});
    folder_ = One("insert into page.t_folders (id_parent, folder_name) values (-1, 'F') returning id::text");
    item_ = One("insert into item.t_global_items (item_name) values ('G_ITEM') returning id::text");
    process_ = One(
        "insert into app.t_app_processing (process_name, process_type, id_source) values ('P', 'SHOW', $1) "
        "returning id::text",
        {source_id_});
    scheme_ = One(
        "insert into app.t_authorization_schemes (name, id_source) values ('S', $1) returning id::text", {source_id_});
    // This user is looked up and not inserted, so the row must already exist when the base's SetUp
    // is done; the cases that change a user put its id into their path.
    viewer_ = One("select id_user::text from app.t_app_users where user_name = 'VIEWER'");
  }

  // Serve with the query split off the target, as an administrator.
  Answer Call(const std::string& method, const std::string& target, const std::string& body) {
    common::http::Request req;
    req.method = method;
    req.target = target;
    // Only the first "?" splits the target: "/ds/folders/7?name=%20" gives the path
    // "/ds/folders/7" and the query "name=%20", still escaped. Without a "?", q is npos, so
    // substr(0, npos) takes the whole target and the query stays unset.
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    // The routes of /ds stand behind the session and role checks, so the request needs this cookie
    // to get as far as the check of its fields.
    req.headers.Add("Cookie", "session=" + admin_);
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Answer{resp.status, resp.body};
  }

  // Every row of the table, as one text.
  std::string Rows(const std::string& table) {
    // The rows are sorted by their text before they are joined, so the digest does not depend on
    // the order in which the table returns them, and a changed value shows as well as an added
    // row. Over no rows string_agg gives null, and so does md5; coalesce turns that into 'empty',
    // which keeps an empty table comparable.
    return One("select coalesce(md5(string_agg(t::text, '|' order by t::text)), 'empty') from " + table + " t");
  }

  // Ids of the rows made or found by SetUp, kept as text because the cases splice them into paths
  // and JSON bodies.
  std::string list_, entry_, folder_, item_, process_, scheme_, viewer_;
};

// Each case is one request that must fail in three ways at once: the status is 400, the title
// names the expected field, and the table's digest does not move.
TEST_F(RequiredFieldsTest, RefusedNamingTheField) {
  // Spliced into the bodies without quotes, so that sourceID is a JSON number as Need::kPositive
  // asks; in quotes it would itself be a fault.
  const std::string src = source_id_;
  const std::string user = "/ds/users/" + viewer_;
  // A bad role is answered with the list of roles, not with "is required", and the text is the
  // same whether the role is absent, null, empty, unknown or in lower case.
  const std::string roles = "role must be one of ADMIN, DEVELOPER, VIEW";
  // The name only labels failure messages; the table is the one the handler would write to if the
  // check let the request through.
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    std::string table;  // what must stay as it was
    std::string title;  // the start of the answer's title
  };
  // A body lacking several fields must name the one listed first in kRequiredFields: "null" for a
  // new user gives userName, not role. The other bodies have a single fault, so the title can only
  // come from that field. Changes in a list are counted from 1, and the list whose second change
  // is faulty begins with a complete one, so an unchanged table shows that the first was not
  // stored either. In the cases that are not UTF-8, the byte ff is never valid, and c3 needs a
  // continuation byte that "(" is not.
  const std::vector<Case> cases = {
      // Users: a name and one of the roles, before anything is written.
      {"user without a name", "POST", "/ds/users", R"({"role":"VIEW"})", "app.t_app_users", "userName is required"},
      {"user with a blank name", "POST", "/ds/users", R"({"userName":"   ","role":"VIEW"})", "app.t_app_users",
       "userName is required"},
      {"user name not a text", "POST", "/ds/users", R"({"userName":7,"role":"VIEW"})", "app.t_app_users",
       "userName is required"},
      {"new user, body null", "POST", "/ds/users", "null", "app.t_app_users", "userName is required"},
      {"new user without a role", "POST", "/ds/users", R"({"userName":"u1","password":"p"})", "app.t_app_users",
       roles},
      {"new user, role null", "POST", "/ds/users", R"({"userName":"u1","role":null})", "app.t_app_users", roles},
      {"new user, role empty", "POST", "/ds/users", R"({"userName":"u1","role":""})", "app.t_app_users", roles},
      {"new user, unknown role", "POST", "/ds/users", R"({"userName":"u1","role":"ROOT"})", "app.t_app_users", roles},
      {"new user, role in lower case", "POST", "/ds/users", R"({"userName":"u1","role":"view"})", "app.t_app_users",
       roles},
      {"new user, role not UTF-8", "POST", "/ds/users", "{\"userName\":\"u1\",\"role\":\"VI\xff\"}",
       "app.t_app_users", roles},
      {"changed user without a role", "PUT", user, R"({"firstName":"x"})", "app.t_app_users", roles},
      {"changed user, body null", "PUT", user, "null", "app.t_app_users", roles},
      {"changed user, role null", "PUT", user, R"({"role":null,"password":"new"})", "app.t_app_users", roles},
      {"changed user, role empty", "PUT", user, R"({"role":""})", "app.t_app_users", roles},
      {"changed user, unknown role", "PUT", user, R"({"role":"ROOT"})", "app.t_app_users", roles},
      {"changed user, role in lower case", "PUT", user, R"({"role":"admin"})", "app.t_app_users", roles},
      {"changed user, role not UTF-8", "PUT", user, "{\"role\":\"\xc3(\"}", "app.t_app_users", roles},
      // Pages, made or copied: a number above 0 and a name.
      {"page, body null", "POST", "/ds/pages", "null", "page.t_pages", "number is required"},
      {"page, empty body", "POST", "/ds/pages", "{}", "page.t_pages", "number is required"},
      {"page numbered 0", "POST", "/ds/pages", R"({"number":0,"name":"Zero"})", "page.t_pages", "number is required"},
      {"page number a text", "POST", "/ds/pages", R"({"number":"6","name":"Six"})", "page.t_pages",
       "number is required"},
      {"page without a name", "POST", "/ds/pages", R"({"number":6})", "page.t_pages", "name is required"},
      {"page with an empty name", "POST", "/ds/pages", R"({"number":6,"name":""})", "page.t_pages",
       "name is required"},
      {"copy, body null", "POST", "/ds/pages/5/copy", "null", "page.t_pages", "number is required"},
      {"copy, empty body", "POST", "/ds/pages/5/copy", "{}", "page.t_pages", "number is required"},
      {"copy without a name", "POST", "/ds/pages/5/copy", R"({"number":6})", "page.t_pages", "name is required"},
      {"copy with a blank name", "POST", "/ds/pages/5/copy", R"({"number":6,"name":" \t"})", "page.t_pages",
       "name is required"},
      // Folders.
      {"folder without a name", "POST", "/ds/folders", "{}", "page.t_folders", "folderName is required"},
      {"folder renamed blank", "PATCH", "/ds/folders/" + folder_ + "?name=%20", "", "page.t_folders",
       "name is required"},
      // Lists and entries.
      {"list without a name", "POST", "/ds/lists", R"({"type":"STATIC","sourceID":)" + src + "}", "list.t_lists",
       "name is required"},
      {"list without a type", "POST", "/ds/lists", R"({"name":"M","sourceID":)" + src + "}", "list.t_lists",
       "type is required"},
      {"list without a data source", "POST", "/ds/lists", R"({"name":"M","type":"STATIC"})", "list.t_lists",
       "sourceID is required"},
      {"list renamed blank", "PUT", "/ds/lists/" + list_, R"({"name":"","type":"STATIC","sourceID":)" + src + "}",
       "list.t_lists", "name is required"},
      {"entry without a name", "POST", "/ds/lists/" + list_ + "/entries", R"({"sourceID":)" + src + "}",
       "list.t_list_items", "name is required"},
      {"entry saved without its id", "PUT", "/ds/lists/" + list_ + "/entries/" + entry_,
       R"({"name":"E2","sourceID":)" + src + "}", "list.t_list_items", "id is required"},
      {"entry saved without a data source", "PUT", "/ds/lists/" + list_ + "/entries/" + entry_,
       R"({"id":)" + entry_ + R"(,"name":"E2","sourceID":0})", "list.t_list_items", "sourceID is required"},
      // Application items and processes.
      {"item without a name", "POST", "/ds/app/items", R"({"isTemp":true})", "item.t_global_items",
       "name is required"},
      {"item renamed blank", "PUT", "/ds/app/items/" + item_, R"({"name":" "})", "item.t_global_items",
       "name is required"},
      {"process without a type", "POST", "/ds/app/processes", R"({"name":"Q","sourceID":)" + src + "}",
       "app.t_app_processing", "type is required"},
      {"process renamed blank", "PUT", "/ds/app/processes/" + process_,
       R"({"name":"","type":"SHOW","sourceID":)" + src + "}", "app.t_app_processing", "name is required"},
      // Authentications, authorization schemes and data sources.
      {"authentication without a name", "POST", "/ds/app/security/authentications",
       R"([{"action":"create","authType":"LDAP"}])", "app.t_auth_list", "change 1: name is required"},
      {"scheme without a data source", "POST", "/ds/app/security/authorizations", R"({"name":"T"})",
       "app.t_authorization_schemes", "sourceID is required"},
      {"scheme renamed blank", "PUT", "/ds/app/security/authorizations/" + scheme_,
       R"({"name":"  ","sourceID":)" + src + "}", "app.t_authorization_schemes", "name is required"},
      {"second data source without a type", "POST", "/ds/app/sources",
       R"([{"action":"create","sourceName":"a","dbType":"postgresql"},{"action":"create","sourceName":"b"}])",
       "app.t_data_sources", "change 2: dbType is required"},
      // the name by which a source finds its connection
      {"data source renamed blank", "POST", "/ds/app/sources",
       R"([{"action":"update","id":)" + src + R"(,"sourceName":" ","dbType":"postgresql"}])", "app.t_data_sources",
       "change 1: sourceName is required"},
      // the reader takes the action from a key in any letter case
      {"data source renamed blank, the action's key capitalised", "POST", "/ds/app/sources",
       R"([{"Action":"update","id":)" + src + R"(,"sourceName":"","dbType":"postgresql"}])", "app.t_data_sources",
       "change 1: sourceName is required"},
  };
  // The checks are EXPECT and the digest is taken anew for each case, so one failure neither stops
  // the later cases nor spoils their comparison.
  for (const Case& c : cases) {
    const std::string before = Rows(c.table);
    const Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    // The searched text opens the title's quote but does not close it, so the title must begin
    // with c.title: "name is required" does not match a title "userName is required" or "change 1:
    // name is required".
    EXPECT_NE(a.body.find(R"("title":")" + c.title), std::string::npos) << c.name << ": " << a.body;
    EXPECT_EQ(Rows(c.table), before) << c.name;
  }

  // A deletion in a list of changes needs none of them.
  EXPECT_EQ(Call("POST", "/ds/app/sources", R"([{"action":"delete","id":999}])").status, 200);
}

}  // namespace
}  // namespace dorv::services
