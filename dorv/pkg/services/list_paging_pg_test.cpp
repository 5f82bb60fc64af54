// Paging numbers at the edges of their range on every GET route of the
// builder's route table: the real router on a fresh repository database and
// a work tree in a temporary directory, so that the versioning lists answer
// too.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/services/routes.h"
#include "dorv/pkg/user/user.h"
#include "dorv/pkg/zgit/zgit.h"
#include "dorv/testing/api_test.h"
#include "dorv/testing/work_tree_api_test.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::services {
namespace {

struct PagingAnswer {
  int status = 0;
  std::string body;
};

// One id for the region, the application process and the global item, so
// that every route with a uuid in its path finds its object.
constexpr const char* kPagingUuid = "00000000-0000-4000-8000-000000000001";

constexpr const char* kPagingFixture = R"sql(
insert into app.t_data_sources (id, source_name, database_type, created_on)
values (1, 'main', 'postgresql', timestamp '2026-01-02 03:04:05');
insert into list.t_lists (id, name, list_type, id_source, created_on)
select i, 'List ' || i, 'STATIC', 1, timestamp '2026-01-02 03:04:05' + i * interval '1 minute'
  from generate_series(1, 25) i;
insert into list.t_list_items (id, id_list, name, display_sequence, id_source) values (1, 1, 'Home', 1, 1);
insert into app.t_authorization_schemes (id, name, source, id_source, schema_type)
values (1, 'ADMINS', 'select true', 1, 'EXISTS');
insert into item.t_global_items (id, item_name) values ('00000000-0000-4000-8000-000000000001', 'G_ITEM');
insert into app.t_app_processing (id, process_name, process_type, id_source, process_code)
values ('00000000-0000-4000-8000-000000000001', 'p', 'BEFORE_HEADER', 1, 'begin null; end;');
insert into page.t_pages (id, page_num, page_name, page_mode)
values ('00000000-0000-4000-8000-0000000000a1', 1, 'Orders', 'NORMAL');
insert into region.t_regions (id, id_page, position, seq, comp_type, static_id, id_source)
values ('00000000-0000-4000-8000-000000000001', '00000000-0000-4000-8000-0000000000a1', 'body', 1, 'FORM', 'f', 1);
)sql";

class ListPagingApiTest : public WorkTreeApiTest {
 protected:
  ListPagingApiTest() : WorkTreeApiTest("dorv-paging-test") {}

  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    user::UserInfo u{.user_name = "dev", .email = "dev@example.com", .password = "pw-dev", .role = "DEVELOPER"};
    ASSERT_OK(user::Create(ctx_, *runtime_.repository, u));
    developer_ = SignIn("dev");
    Exec(kPagingFixture);
    // A work tree with one commit of every component, for the versioning
    // lists.
    ASSERT_EQ(Serve("POST", "/ds/git/init_repo").status, 200);
    PagingAnswer status = Serve("GET", "/ds/git/status");
    ASSERT_EQ(status.status, 200) << status.body;
    nlohmann::json files = nlohmann::json::array();
    const nlohmann::json changed = nlohmann::json::parse(status.body)["data"];
    for (const auto& [path, entry] : changed.items()) files.push_back(path);
    PagingAnswer commit = Serve("POST", "/ds/git/commits", nlohmann::json{{"message", "all"}, {"files", files}}.dump());
    ASSERT_TRUE(commit.status == 200 || commit.status == 422) << commit.body;
    head_ = nlohmann::json::parse(Serve("GET", "/ds/git/head").body)["data"].get<std::string>();
  }

  PagingAnswer Serve(const std::string& method, const std::string& target, const std::string& body = "") {
    common::http::Request req;
    req.method = method;
    req.target = target;
    const size_t q = target.find('?');
    req.raw_path = target.substr(0, q);
    req.path = common::http::PathUnescape(req.raw_path).value_or(req.raw_path);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.headers.Add("Cookie", "session=" + developer_);
    if (!body.empty()) req.headers.Add("Content-Type", "application/json");
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return PagingAnswer{resp.status, resp.body};
  }

  // The route's template with each variable given a value of the fixture.
  std::string PathOf(std::string_view tmpl) const {
    std::string path;
    while (!tmpl.empty()) {
      const size_t open = tmpl.find('{');
      path += tmpl.substr(0, open);
      if (open == std::string_view::npos) break;
      const size_t close = tmpl.find('}', open);
      const std::string_view var = tmpl.substr(open + 1, close - open - 1);
      if (var == "id") {
        path += kPagingUuid;
      } else if (var.starts_with("hash")) {
        path += head_;
      } else if (var == "branch") {
        path += "master";
      } else {
        path += "1";
      }
      tmpl.remove_prefix(close + 1);
    }
    return path;
  }

  std::string developer_;
  std::string head_;
};

std::string PagingTitle(const std::string& text) { return "{\"code\":500,\"errors\":[{\"title\":\"" + text + "\"}]}\n"; }

// Numbers a caller may send as a page's size or start: the edges of the
// range, one past it and no number at all.
const std::vector<std::string>& PagingEdges() {
  static const std::vector<std::string> edges = {"0", "-1", "9223372036854775807", "9223372036854775808",
                                                 "-9223372036854775809", "x"};
  return edges;
}

TEST_F(ListPagingApiTest, RoutesWithoutPagingIgnoreItsNumbers) {
  for (const ApiRoute& route : kRoutes) {
    if (route.method != "GET") continue;
    // The one paged list has a test of its own; the logout ends the session
    // and the check reaches out to a data source.
    if (route.path == "/ds/app/export/components" || route.path == "/ds/logout" ||
        route.path.ends_with("/check")) {
      continue;
    }
    const std::string path = PathOf(route.path);
    const PagingAnswer plain = Serve("GET", path);
    for (const char* name : {"limit", "offset", "page"}) {
      for (const std::string& edge : PagingEdges()) {
        const std::string target = path + "?" + name + "=" + edge;
        const PagingAnswer a = Serve("GET", target);
        EXPECT_EQ(a.status, plain.status) << target << ": " << a.body;
        EXPECT_EQ(a.body, plain.body) << target;
      }
    }
  }
}

TEST_F(ListPagingApiTest, ThePagedListKeepsItsNumbersInRange) {
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string body_part;
  };
  const std::string max = "9223372036854775807";
  const std::string total = Query("select count(*) from app.v_export_components").value(0, 0);
  const Case cases[] = {
      // The largest size asks for every row: nothing overflows.
      {"largest limit", "limit=" + max, 200, R"("pagination":{"current":"1 - )" + total + "\"}}}"},
      {"largest limit from the second row", "limit=" + max + "&offset=1", 200,
       R"("pagination":{"prev":"0","current":"2 - )" + total + "\"}}}"},
      {"largest limit and offset", "limit=" + max + "&offset=" + max, 200,
       R"({"code":200,"data":{"data":[],"pagination":{"prev":"0","current":""}}})"},
      {"largest offset", "offset=" + max, 200,
       R"({"code":200,"data":{"data":[],"pagination":{"prev":"9223372036854775782","current":""}}})"},
      {"limit 0", "limit=0", 500, PagingTitle("not in scope\\n0")},
      {"limit -1", "limit=-1", 500, PagingTitle("not in scope\\n-1")},
      {"limit past the range", "limit=9223372036854775808", 500, PagingTitle("bad format")},
      {"limit below the range", "limit=-9223372036854775809", 500, PagingTitle("bad format")},
      {"limit no number", "limit=x", 500, PagingTitle("bad format")},
      {"offset 0", "offset=0", 200, R"("pagination":{"next":"25","current":"1 - 25"}}})"},
      {"offset -1", "offset=-1", 500, PagingTitle("not in scope\\n-1")},
      {"offset past the range", "offset=9223372036854775808", 500, PagingTitle("bad format")},
      {"offset no number", "offset=x", 500, PagingTitle("bad format")},
  };
  for (const Case& c : cases) {
    const PagingAnswer a = Serve("GET", "/ds/app/export/components?sortBy=date&" + c.query);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.body_part), std::string::npos) << c.name << ": " << a.body;
  }
}

}  // namespace
}  // namespace dorv::services
