// The page and folder routes over the real router and repository.
#include <string>

#include <gtest/gtest.h>

#include "common/http/message.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

constexpr char kNotFound[] = "{\"code\":500,\"errors\":[{\"title\":\"Page not found\"}]}\n";

class PagesApiTest : public MetadataApiTest {
 protected:
  struct Full {
    int status = 0;
    std::string body;
    std::string type;
    std::string disposition;
  };
  // Serve with the query split off the target.
  Full Call(const std::string& method, const std::string& target, const std::string& body = "",
            const std::string& cookie = "") {
    common::http::Request req;
    req.method = method;
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.headers.Add("Cookie", "session=" + (cookie.empty() ? admin_ : cookie));
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Full{resp.status, resp.body, resp.headers.Get("Content-Type"), resp.headers.Get("Content-Disposition")};
  }
  void NewPage(int number) {
    Full a = Call("POST", "/ds/pages", R"({"number":)" + std::to_string(number) + R"(,"name":"P","mode":"NORMAL"})");
    ASSERT_EQ(a.status, 200) << a.body;
  }
};

TEST_F(PagesApiTest, Pages) {
  EXPECT_EQ(Call("GET", "/ds/pages", "", view_).body, R"({"code":200,"data":[]})");
  Full bad = Call("POST", "/ds/pages", R"({"number":5,"name":"Five","mode":"NORMAL","folderID":42})");
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.body.find("Folder 42 not found"), std::string::npos) << bad.body;
  EXPECT_EQ(One("select count(*) from page.t_pages"), "0") << "the page went with the failed folder step";

  Full created = Call("POST", "/ds/pages", R"({"number":5,"name":"Five","mode":"NORMAL"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = One("select id::text from page.t_pages where page_num = 5");
  EXPECT_EQ(created.body,
            R"({"code":200,"data":{"id":")" + id + R"(","number":5,"name":"Five","mode":"NORMAL","folderID":null}})");

  Full read = Call("GET", "/ds/pages/5", "", view_);
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find(R"("compType":"PAGE")"), std::string::npos) << read.body;
  EXPECT_EQ(Call("GET", "/ds/pages/6").body, "{\"code\":500,\"errors\":[{\"title\":\"no rows in result set\"}]}\n");
  EXPECT_EQ(Call("GET", "/ds/pages/5/items", "", view_).body, R"({"code":200,"data":null})");

  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", "").status, 500) << "an empty body";
  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", R"({"comment":1})").status, 500);
  EXPECT_EQ(Call("POST", "/ds/pages/5/lock", "{}", dev_).body, R"({"code":200,"data":"Page locked"})");
  EXPECT_EQ(One("select locked_by || '|' || coalesce(lock_comment, 'NULL') from page.t_page_locks"), "DEV|NULL");
  Full other = Call("POST", "/ds/pages/5/lock", R"({"comment":"x"})");
  EXPECT_EQ(other.status, 500);
  EXPECT_TRUE(other.body.starts_with(R"({"code":500,"errors":[{"title":"Page is locked by DEV",)")) << other.body;
  EXPECT_EQ(Call("GET", "/ds/pages/5/unlock").body, R"({"code":200,"data":"Page unlocked"})") << "an ADMIN may";
  EXPECT_EQ(Call("GET", "/ds/pages/9/unlock").body, kNotFound);

  EXPECT_EQ(Call("POST", "/ds/pages/5/save", R"({"created":[],"edited":[],"deleted":[]})", dev_).body,
            R"({"code":200,"data":"Page saved"})");
  EXPECT_EQ(One("select last_updated_by from page.t_pages where page_num = 5"), "DEV");
  EXPECT_EQ(Call("POST", "/ds/pages/9/save", "{}").body, kNotFound);
  EXPECT_EQ(Call("POST", "/ds/pages/5/save", "{}", view_).status, 403);

  Full copy = Call("POST", "/ds/pages/5/copy", R"({"number":7,"name":"Seven"})");
  ASSERT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(copy.body, R"({"code":200,"data":{"id":")" + One("select id::text from page.t_pages where page_num = 7") +
                           R"(","number":7,"name":"Seven","mode":"","folderID":null}})");
  EXPECT_EQ(Call("POST", "/ds/pages/9/copy", R"({"number":8,"name":"x"})").body,
            "{\"code\":500,\"errors\":[{\"title\":\"Source page not found\"}]}\n");

  Full file = Call("GET", "/ds/pages/0005/export");
  EXPECT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.type, "text/plain");
  EXPECT_EQ(file.disposition, "attachment; filename=\"page_0005.sql\"");
  EXPECT_NE(file.body.find("Five"), std::string::npos);
  EXPECT_EQ(Call("GET", "/ds/pages/9/export").body, kNotFound);

  EXPECT_EQ(Call("DELETE", "/ds/pages/7").body, R"({"code":200})");
  EXPECT_EQ(Call("DELETE", "/ds/pages/7").body, kNotFound);
  EXPECT_EQ(One("select count(*) from page.t_pages"), "1");
}

TEST_F(PagesApiTest, Folders) {
  EXPECT_EQ(Call("GET", "/ds/folders").body, R"({"code":200,"data":null})");
  EXPECT_EQ(Call("POST", "/ds/folders", R"({"folderName":"A"})", dev_).status, 403);
  Full a = Call("POST", "/ds/folders", R"({"folderName":"A"})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = One("select id::text from page.t_folders");
  EXPECT_EQ(a.body, R"({"code":200,"data":)" + id + "}");
  EXPECT_EQ(One("select id_parent || '|' || coalesce(folder_seq::text, 'NULL') from page.t_folders"), "-1|NULL");

  EXPECT_EQ(Call("PATCH", "/ds/folders/" + id).body,
            "{\"code\":500,\"errors\":[{\"title\":\"Folder name must be specified\"}]}\n");
  EXPECT_EQ(Call("PATCH", "/ds/folders/" + id + "?name=B").body, R"({"code":200})");
  EXPECT_EQ(One("select folder_name from page.t_folders"), "B");

  NewPage(5);
  struct Case {
    std::string query;
    std::string stored;
  } cases[] = {{"?seq=abc", "-1|0"}, {"", "-1|NULL"}, {"?seq=", "-1|NULL"}, {"?seq=4", "-1|4"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PUT", "/ds/folders/-1/page/5" + c.query).body, R"({"code":200})") << c.query;
    EXPECT_EQ(One("select id_folder || '|' || coalesce(page_seq::text, 'NULL') from page.t_folder_pages"), c.stored)
        << c.query;
  }
  EXPECT_TRUE(Call("PUT", "/ds/folders/" + id + "/page/6").body.starts_with(R"({"code":500,"errors":[{"title":"Page not found",)"));

  Full sub = Call("POST", "/ds/folders", R"({"folderName":"C","parentID":)" + id + R"(,"sequence":2})");
  ASSERT_EQ(sub.status, 200);
  const std::string sub_id = One("select id::text from page.t_folders where folder_name = 'C'");
  Full below = Call("PUT", "/ds/folders/" + id + "/folder/" + sub_id);
  EXPECT_TRUE(below.body.starts_with(R"({"code":500,"errors":[{"title":"A folder cannot be moved into itself or below it",)"))
      << below.body;
  EXPECT_EQ(Call("PUT", "/ds/folders/" + sub_id + "/folder/-1?seq=3").body, R"({"code":200})");
  EXPECT_EQ(One("select id_parent || '|' || folder_seq from page.t_folders where folder_name = 'C'"), "-1|3");
  EXPECT_EQ(Call("DELETE", "/ds/folders/" + id).body, R"({"code":200})");
  EXPECT_EQ(Call("GET", "/ds/folders").status, 200);
  EXPECT_EQ(One("select count(*) from page.t_folders"), "1");
}

}  // namespace
}  // namespace dorv::services
