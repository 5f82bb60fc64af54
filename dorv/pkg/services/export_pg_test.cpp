// The export and import routes, served in process by the real router and
// its session and role checks on a fresh repository database per test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/http/message.h"
#include "common/pg/pool.h"
#include "common/testing/test_database.h"
#include "dorv/init/auth/auth.h"
#include "dorv/init/db/db.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/mux.h"
#include "dorv/pkg/user/user.h"
#include "dorv/testing/api_test.h"

namespace dorv::services {
namespace {

// The parts of a response the tests compare, copied out so that they outlive it. An empty
// `disposition` means that no download was started.
struct ExportAnswer {
  int status = 0;
  std::string body;
  std::string content_type;
  std::string disposition;
};

// Gives each test a developer's session, a known set of components and helpers that send requests
// straight to the router. The expected pages, dates and names in the tests follow from the rows
// inserted in SetUp, so a change there has to be carried into them.
class ExportApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // asked for here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // List i is created i minutes after the data source: list 10 at 03:14:05 and list 25 at
    // 03:29:05. Creation times are therefore unique, and sorting by date puts the data source
    // first and list 25 last.
    developer_ = NewUser("dev", "DEVELOPER");
    // 26 components: the data source and 25 lists, every tenth an order list.
    Exec("insert into app.t_data_sources (id, source_name, database_type, created_on) "
         "values (1, 'main', 'postgresql', timestamp '2026-01-02 03:04:05');"
         "insert into list.t_lists (id, name, list_type, id_source, created_on) "
         "select i, case when i % 10 = 0 then 'Orders ' || i else 'List ' || i end, 'STATIC', 1, "
         "timestamp '2026-01-02 03:04:05' + i * interval '1 minute' from generate_series(1, 25) i");
  }

  // Builds the request by hand and runs it through the router, so session and role checks apply as
  // they do to a real one. An empty `cookie` stands for the developer's session; there is no way
  // to send a request without any session through this helper.
  ExportAnswer Serve(const std::string& method, const std::string& target, const std::string& body = "",
                     const std::string& content_type = "", const std::string& cookie = "") {
    common::http::Request req;
    req.method = method;
    req.target = target;
    // The path and the query are split here because no HTTP parser runs. Without a `?`, `q` is
    // npos, `substr` takes the whole target as the path and the query stays empty.
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.headers.Add("Cookie", "session=" + (cookie.empty() ? developer_ : cookie));
    if (!content_type.empty()) req.headers.Add("Content-Type", content_type);
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return ExportAnswer{resp.status, resp.body, resp.headers.Get("Content-Type"),
                        resp.headers.Get("Content-Disposition")};
  }

  // A multipart form with one file part.
  static std::string Upload(const std::string& field, const std::string& content) {
    // The boundary XyZ must match the one in the Content-Type that callers send. The line break
    // before the closing boundary belongs to the form, not to the content, so the script arrives
    // byte for byte. The file name points outside its directory to show that it plays no part in
    // the import.
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"../../etc/passwd\"\r\nContent-Type: application/sql\r\n\r\n" + content +
           "\r\n--XyZ--\r\n";
  }
  // Another `field` sends the same file under a name the handler does not look for.
  ExportAnswer Import(const std::string& content, const std::string& field = "script") {
    return Serve("POST", "/ds/app/import", Upload(field, content), "multipart/form-data; boundary=XyZ");
  }

  // Lists 1 and 2 are enough to see whether a script took effect: their names start as "List
  // 1,List 2", and a deleted list would shorten the text.
  std::string ListNames() {
    return Query("select string_agg(name, ',' order by id) from list.t_lists where id <= 2").value(0, 0);
  }

  std::string developer_;
};

// `text` goes in as it is, so callers pass it already escaped for JSON: a line feed is written as
// a backslash and an n. The closing line feed is part of every error answer.
std::string Title(const std::string& text) {
  return "{\"code\":500,\"errors\":[{\"title\":\"" + text + "\"}]}\n";
}

// The 26 components fill one page of 25 and leave one over. The first page therefore ends in "1 -
// 25" with a next offset of 25, and the second holds list 25 alone as "26 - 26" with a previous
// offset of 0.
TEST_F(ExportApiTest, ListsComponentsPageByPage) {
  ExportAnswer first = Serve("GET", "/ds/app/export/components?sortBy=date");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_TRUE(first.body.starts_with(
      R"({"code":200,"data":{"data":[{"type":"DATA_SOURCE","id":"1","name":"main","author":null,)"
      R"("date":"02.01.2026 03:04:05","folder":null,"subtype":"POSTGRESQL"},{"type":"LIST","id":"1",)"))
      << first.body;
  EXPECT_TRUE(first.body.ends_with(R"(],"pagination":{"next":"25","current":"1 - 25"}}})")) << first.body;

  ExportAnswer last = Serve("GET", "/ds/app/export/components?sortBy=date&offset=25");
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_NE(last.body.find(R"({"type":"LIST","id":"25","name":"List 25",)"), std::string::npos) << last.body;
  EXPECT_TRUE(last.body.ends_with(R"(],"pagination":{"prev":"0","current":"26 - 26"}}})")) << last.body;

  // `body_part` is searched for anywhere in the answer; the error rows give the whole body through
  // Title.
  struct Case {
    const char* name;
    const char* query;
    int status;
    std::string body_part;
  };
  // "ORD" finds Orders 10 and Orders 20, hence "1 - 2" with neither a next nor a previous page.
  // The text 03:14 fits list 10 alone, the one created ten minutes after 03:04:05. In the equality
  // row %20 is the encoded space between date and time.
  const Case cases[] = {
      {"contains, any case", "name=like:ORD", 200, R"("pagination":{"current":"1 - 2"})"},
      {"date equal to its text", "date=eq:02.01.2026%2003:14:05", 200, R"("name":"Orders 10")"},
      {"date containing a text", "date=like:03:14", 200, R"("pagination":{"current":"1 - 1"})"},
      {"nothing found", "name=none", 200, R"({"code":200,"data":{"data":[],"pagination":{"current":""}}})"},
      {"subtype is no filter here", "subtype=STATIC", 500, Title("filter not found\\nFilter: subtype")},
      {"an unknown filter", "page=1", 500, Title("filter not found\\nFilter: page")},
      {"negative offset", "offset=-1", 500, Title("not in scope\\n-1")},
      {"limit 0", "limit=0", 500, Title("not in scope\\n0")},
  };
  for (const Case& c : cases) {
    ExportAnswer a = Serve("GET", std::string("/ds/app/export/components?") + c.query);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.body_part), std::string::npos) << c.name << ": " << a.body;
  }
}

TEST_F(ExportApiTest, DownloadsScripts) {
  ExportAnswer app = Serve("GET", "/ds/app/export");
  ASSERT_EQ(app.status, 200) << app.body;
  EXPECT_EQ(app.content_type, "text/plain");
  EXPECT_EQ(app.disposition, "attachment; filename=\"dorv_app.sql\"");
  EXPECT_NE(app.body.find("insert into list.t_lists"), std::string::npos);

  // The answer must start with list 2, the first component asked for, although the data source was
  // created earlier. The null name shows that a component may be requested without a usable one.
  ExportAnswer two = Serve("POST", "/ds/app/export/components",
                           R"([{"type":"LIST","id":"2"},{"type":"DATA_SOURCE","id":"1","name":null}])");
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(two.content_type, "text/plain");
  EXPECT_EQ(two.disposition, "attachment; filename=\"dorv_components.sql\"");
  EXPECT_TRUE(two.body.starts_with("-- DORV_VERSION: 1.0\n-- NAME: List 2\n-- ID: 2\n-- TYPE: LIST\n-- SUBTYPE: STATIC\n"))
      << two.body;
  EXPECT_NE(two.body.find("-- TYPE: DATA_SOURCE\n"), std::string::npos);

  // An empty selection is no error: the download starts as usual and its script is empty.
  ExportAnswer none = Serve("POST", "/ds/app/export/components", "[]");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.disposition, "attachment; filename=\"dorv_components.sql\"");

  // A number where text belongs fails while the request is read, before a download is begun, so no
  // disposition may be set.
  ExportAnswer bad = Serve("POST", "/ds/app/export/components", R"([{"type":5}])");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.disposition, "");
  EXPECT_EQ(Serve("POST", "/ds/app/export/components", "{").status, 500);
}

TEST_F(ExportApiTest, ImportsAnUploadedScript) {
  // Two statements in one upload, each with its own visible effect, show that the whole script is
  // run and its changes are committed.
  ExportAnswer ok =
      Import("update list.t_lists set name = 'A' where id = 1;\nupdate list.t_lists set name = 'B' where id = 2;");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"code":200})");
  EXPECT_EQ(ListNames(), "A,B");

  // An exported component comes back as it was.
  ExportAnswer script = Serve("POST", "/ds/app/export/components", R"([{"type":"LIST","id":"1"}])");
  // Deleting the list first makes its return depend on the exported script. The script was taken
  // after the rename, so the name to come back is "A" and not "List 1".
  Exec("delete from list.t_lists where id = 1");
  ASSERT_EQ(Import(script.body).status, 200);
  EXPECT_EQ(ListNames(), "A,B");

  // The row holds an answer, not a script: the imports run while the array below is being built,
  // in the order of its rows.
  struct Case {
    const char* name;
    ExportAnswer answer;
    std::string body_part;
  };
  // The rows that reach the database begin with or contain an update that would work by itself, so
  // a leftover change would show that a failed script was not rolled back as a whole. The
  // remaining rows fail on the form, before any SQL is run.
  const Case cases[] = {
      {"third statement fails",
       Import("update list.t_lists set name = 'x' where id = 1; update list.t_lists set name = 'y' where id = 2;"
              "select 1/0"),
       "division by zero"},
      {"another role", Import("RESET ROLE; update app.t_app_users set user_role = 'ADMIN'"), "role"},
      {"sessions", Import("update list.t_lists set name = 'x'; select * from app.t_sessions"), "permission denied"},
      {"own transaction", Import("BEGIN; update list.t_lists set name = 'x'; COMMIT;"), "transaction"},
      {"another field name", Import("update list.t_lists set name = 'x'", "file"), Title("File must be specified")},
      {"no file at all",
       Serve("POST", "/ds/app/import", "--XyZ\r\nContent-Disposition: form-data; name=\"script\"\r\n\r\nx\r\n--XyZ--\r\n",
             "multipart/form-data; boundary=XyZ"),
       Title("File must be specified")},
      {"not multipart", Serve("POST", "/ds/app/import", "script=select+1", "application/x-www-form-urlencoded"),
       "multipart/form-data"},
      {"broken form", Serve("POST", "/ds/app/import", "--XyZ\r\nbroken", "multipart/form-data; boundary=XyZ"), "500"},
  };
  // All imports are over when this loop starts. A wrong ListNames therefore fails in every row,
  // and the name printed with it does not tell which script left the change.
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, 500) << c.name << ": " << c.answer.body;
    EXPECT_NE(c.answer.body.find(c.body_part), std::string::npos) << c.name << ": " << c.answer.body;
    EXPECT_EQ(ListNames(), "A,B") << c.name;
  }
  // ListNames cannot see the user table, so the script that tries to raise a role is checked by
  // itself.
  EXPECT_EQ(Query("select count(*) from app.t_app_users where user_role = 'ADMIN'").value(0, 0), "0");
}

TEST_F(ExportApiTest, ImportsAScriptLargerThanTheFormMemory) {
  // The padding sits in an SQL comment, which leaves the update as the one effect to look for. The
  // comment is closed by the last two bytes, so a script cut short on its way would be a syntax
  // error instead of passing unnoticed.
  std::string script = "update list.t_lists set name = 'big' where id = 1;\n/*";
  // 40 MiB is forty times the 1 MiB the import form keeps in memory, so the content has to take
  // the way through the temporary file.
  script.append(size_t{40} << 20, 'x');
  script += "*/";
  ExportAnswer a = Import(script);
  // The message is cut to 200 characters because an answer could quote the large script.
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 200);
  EXPECT_EQ(ListNames(), "big,List 2");
}

TEST_F(ExportApiTest, NeedsADeveloper) {
  // This user has a valid session but the wrong role, so 403 comes from the role check and not
  // from a missing login.
  const std::string viewer = NewUser("viewer", "VIEW");
  EXPECT_EQ(Serve("GET", "/ds/app/export", "", "", viewer).status, 403);
  EXPECT_EQ(Serve("GET", "/ds/app/export/components", "", "", viewer).status, 403);
  EXPECT_EQ(Serve("POST", "/ds/app/export/components", "[]", "", viewer).status, 403);
  // The upload is a complete form with a working script: had the handler run before the refusal,
  // the names checked below would have changed.
  EXPECT_EQ(Serve("POST", "/ds/app/import", Upload("script", "update list.t_lists set name = 'x'"),
                  "multipart/form-data; boundary=XyZ", viewer)
                .status,
            403);
  EXPECT_EQ(ListNames(), "List 1,List 2");
}

// What the builder relies on in the repository: the routines, tables,
// views and sequences of its schemas with their owners and rights, and the
// schemas themselves.
constexpr const char* kBuilderObjects = R"sql(
with s(name) as (
  select unnest('{app,page,region,item,button,list,da,cmp,dg,ds,dict,export,utils,ver,debug}'::text[]))
select string_agg(x, E'\n' order by x) from (
  select format('%s %s %s %s %s', p.oid::regprocedure, p.proowner::regrole, p.prosecdef, p.proconfig, p.proacl) x
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace join s on s.name = n.nspname
  union all
  select format('%s %s %s', c.oid::regclass, c.relowner::regrole, c.relacl)
    from pg_class c join pg_namespace n on n.oid = c.relnamespace join s on s.name = n.nspname
   where c.relkind in ('r', 'p', 'v', 'S')
  union all
  select format('%s %s %s', n.nspname, n.nspowner::regrole, n.nspacl) from pg_namespace n join s on s.name = n.nspname
) o
)sql";

// A script runs as a role that owns nothing the builder relies on: whatever
// it drops, alters or revokes, the routines and tables stay as they were
// and the next import runs.
TEST_F(ExportApiTest, ScriptsCannotTakeAwayWhatTheBuilderRunsOn) {
  // The snapshot holds owners, rights, the definer flag and settings of routines as text, so one
  // comparison after each script catches a change in any of them.
  const std::string before = Query(kBuilderObjects).value(0, 0);
  // Guards against an empty or misdirected snapshot, which would equal itself after every script
  // and let all rows pass.
  ASSERT_NE(before.find("export.run_script(text)"), std::string::npos) << before;
  struct Case {
    const char* name;
    const char* script;
    int status;
  };
  // The status tells how PostgreSQL took the script: 500 where it refuses the statement, 200 where
  // the statement runs but has nothing of the builder's to change. In both cases the snapshot must
  // stay the same.
  const Case cases[] = {
      // What the script's role owns and the rights it was given.
      {"drop owned", "drop owned by current_user;", 200},
      {"drop owned, cascading", "drop owned by current_user cascade;", 200},
      {"the runner made a definer's", "alter function export.run_script(text) security definer;", 500},
      {"the runner renamed", "alter function export.run_script(text) rename to gone;", 500},
      {"a trigger routine given away", "alter function app.f_bump_meta_version() owner to current_user;", 500},
      {"the runner's right revoked", "revoke execute on function export.run_script(text) from dorv_repository;", 500},
      // Only the grantor revokes a right: a warning, no change.
      {"a table's rights revoked from the builder", "revoke all on list.t_lists from dorv_repository;", 200},
      {"a table's rights revoked from the script", "revoke all on list.t_lists from current_user;", 200},
      {"its own right to what it makes", "alter default privileges revoke all on functions from public, current_user;",
       200},
      {"its objects handed on", "reassign owned by current_user to dorv_repository;", 500},
  };
  // The counter gives every round a new name, "after 1", "after 2" and so on, so the name left by
  // an earlier round cannot pass for the effect of this one.
  int n = 0;
  for (const Case& c : cases) {
    ExportAnswer a = Import(c.script);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(Query(kBuilderObjects).value(0, 0), before) << c.name;
    const std::string name = "after " + std::to_string(++n);
    // An unchanged snapshot is not proof enough; this import shows that the runner and the
    // script's right to update lists still work after the script.
    ExportAnswer next = Import("update list.t_lists set name = '" + name + "' where id = 1;");
    EXPECT_EQ(next.status, 200) << c.name << ": " << next.body;
    EXPECT_EQ(ListNames(), name + ",List 2") << c.name;
  }
}

// An error quoting its input says how much it left out instead of quoting
// it whole: the answer stays small however large the script.
TEST_F(ExportApiTest, AnswerToALargeBadScriptIsBounded) {
  // 8 MiB of one letter form a single word to the SQL parser, so its message would quote all of it
  // after "at or near".
  std::string junk(size_t{8} << 20, 'j');
  ExportAnswer a = Import(junk);
  EXPECT_EQ(a.status, 500);
  // The limit covers the whole answer, envelope included, while the checks below make sure that
  // the start of the quote, the note on what was left out and the error code are still there.
  EXPECT_LT(a.body.size(), 2048u) << a.body.substr(0, 200);
  EXPECT_TRUE(a.body.starts_with(R"({"code":500,"errors":[{"title":"syntax error at or near \"jjj)")) << a.body.substr(0, 200);
  EXPECT_NE(a.body.find(" bytes left out)"), std::string::npos) << a.body.substr(0, 2048);
  EXPECT_NE(a.body.find(R"("code":"42601")"), std::string::npos) << a.body.substr(0, 2048);
}

// The builder as it runs, on one connection.
class ExportOneConnectionTest : public ExportApiTest {
 protected:
  // Done in the constructor because GoogleTest calls it before SetUp, so the choice is made by the
  // time the base fixture sets itself up.
  ExportOneConnectionTest() {
    UseOneConnection();
  }
};

// An import resets the session of the connection it ran on; the requests
// after it on that connection find their prepared statements again.
TEST_F(ExportOneConnectionTest, RequestsAfterAnImportSucceed) {
  struct Case {
    const char* name;
    std::string script;
    int status;
  };
  // Scripts are stored as text and run inside the loop, unlike a table of finished answers,
  // because each import must come right after a request that prepared statements on the
  // connection.
  const Case cases[] = {
      {"a script that selects", "select 1;", 200},
      {"a script that changes a list", "update list.t_lists set name = 'A' where id = 1;", 200},
      {"a failing script", "select 1/0;", 500},
      {"a script that drops the prepared statements itself", "deallocate all;", 200},
  };
  for (const Case& c : cases) {
    // Every statement of these routes prepared on the connection first.
    ASSERT_EQ(Serve("GET", "/ds/app/export/components").status, 200) << c.name;
    ExportAnswer imported = Import(c.script);
    EXPECT_EQ(imported.status, c.status) << c.name << ": " << imported.body;
    // Twenty requests alternate between two routes, ten each, so statements of both are used again
    // several times on the one connection the import ran on.
    for (int i = 0; i < 20; ++i) {
      ExportAnswer a = Serve("GET", i % 2 == 0 ? "/ds/app/export/components" : "/ds/users/current");
      // A fatal check, so the first request that fails ends the test and its number shows how soon
      // after the import it happened.
      ASSERT_EQ(a.status, 200) << c.name << ", request " << i << ": " << a.body;
    }
  }
}

}  // namespace
}  // namespace dorv::services
