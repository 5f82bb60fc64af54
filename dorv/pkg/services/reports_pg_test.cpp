// The saved report routes over the real router and repository.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

constexpr char kPage[] = "00000000-0000-4000-8000-000000000001";
constexpr char kRep[] = "10000000-0000-4000-8000-000000000003";
constexpr char kGrid[] = "10000000-0000-4000-8000-000000000004";
// A second report region, so that a test can offer kRep a report that belongs elsewhere.
constexpr char kOther[] = "10000000-0000-4000-8000-000000000009";

// Sets up one page with two report regions and a grid region, and looks up the id of the session
// behind dev_. Report and Grid then add saved rows directly in SQL, so that the tests use the
// routes only for what they check.
class ReportsApiTest : public MetadataApiTest {
 protected:
  void SetUp() override {
    MetadataApiTest::SetUp();
    // A skip or a fatal failure in the base SetUp ends only that function, so it has to be asked
    // for here before the first insert runs.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(std::string("insert into page.t_pages (id, page_num, page_name, page_mode) values ('") + kPage +
         "', 1, 'Orders', 'NORMAL')");
    // The first tuple fixes the element type that the two braced lists after it take. The number
    // serves as seq and in the static id, so kGrid gets seq 2 and 'r2'.
    for (const auto& [id, type, seq] : {std::tuple{kRep, "REPORT", 1}, {kGrid, "DATA_GRID", 2}, {kOther, "REPORT", 3}}) {
      Exec(std::string("insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, "
                       "show_header, start_new_row, settings, id_source, source_text, source_type, generic_columns) "
                       "values ('") +
           id + "', '" + kPage + "', 'body', " + std::to_string(seq) + ", 'r" + std::to_string(seq) + "', '" + type +
           "', 0, true, true, '{}', " + source_id_ + ", 'select 1', 'SQL', false)");
    }
    // The session table keeps a hash of the cookie, so the value in dev_ is hashed before the
    // lookup.
    session_ = One("select id::text from app.t_sessions where cookie_value = app.f_cookie_hash($1)", {dev_});
  }

  // `name` and `session` go into the statement as they are, so a text must bring its own quotes
  // ("'Mine'") and null is written bare; `id` and `region` are quoted here. The fixed created_on
  // lets a test compare the whole answer, where it reads 05.03.2024 07:08:09.
  void Report(const std::string& id, const std::string& region, bool is_default, const std::string& name,
              const std::string& session = "null") {
    Exec("insert into cmp.t_saved_reports (id, id_region, id_page, id_session, report_name, is_default, created_by, "
         "created_on) values ('" + id + "', '" + region + "', '" + kPage + "', " + session + ", " + name + ", " +
         (is_default ? "true" : "false") + ", 'ALICE', timestamp '2024-03-05 07:08:09')");
  }
  // Each row belongs to kGrid. `base` and `session` are SQL as written, so an id given as base
  // needs its quotes. The null last_updated columns show up as null createdBy and createdOn in the
  // list.
  void Grid(const std::string& id, const std::string& type, const std::string& base = "null",
            const std::string& session = "null") {
    Exec("insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, id_base, id_session, "
         "last_updated_by, last_updated_on) values ('" + id + "', '" + kPage + "', '" + kGrid + "', 'G', '" + type +
         "', " + base + ", " + session + ", null, null)");
  }

  std::string session_;
};

TEST_F(ReportsApiTest, ListsAReportRegionsReports) {
  // Without any rows both lists answer an empty array, not null or an error.
  EXPECT_EQ(Serve("GET", std::string("/ds/report/") + kRep).body, R"({"code":200,"data":[]})");
  EXPECT_EQ(Serve("GET", std::string("/ds/grid/") + kGrid).body, R"({"code":200,"data":[]})");
  Report("40000000-0000-4000-8000-000000000001", kRep, true, "'Mine'");
  // This row has no name and belongs to a session: it is still listed, and its "name" key is left
  // out instead of being null.
  Report("40000000-0000-4000-8000-000000000002", kRep, false, "null", session_);
  EXPECT_EQ(Serve("GET", std::string("/ds/report/") + kRep).body,
            R"({"code":200,"data":[{"id":"40000000-0000-4000-8000-000000000001","createdBy":"ALICE",)"
            R"("createdOn":"05.03.2024 07:08:09","default":true,"name":"Mine"},)"
            R"({"id":"40000000-0000-4000-8000-000000000002","createdBy":"ALICE",)"
            R"("createdOn":"05.03.2024 07:08:09","default":false}]})");
  EXPECT_EQ(Serve("GET", std::string("/ds/report/") + kRep, "", view_).status, 403);
  EXPECT_EQ(Serve("PATCH", std::string("/ds/report/") + kRep).status, 405);
}

// Four rows go in and two come out: the rows with a session are left out, whether they have a base
// (3) or not (4). "default" is true for the PRIMARY row and false for the PRIVATE one.
TEST_F(ReportsApiTest, ListsAGridsPermanentReports) {
  Grid("60000000-0000-4000-8000-000000000001", "PRIMARY");
  Grid("60000000-0000-4000-8000-000000000002", "PRIVATE");
  Grid("60000000-0000-4000-8000-000000000003", "PRIVATE", "'60000000-0000-4000-8000-000000000001'", session_);
  Grid("60000000-0000-4000-8000-000000000004", "PRIVATE", "null", session_);
  EXPECT_EQ(Serve("GET", std::string("/ds/grid/") + kGrid).body,
            R"({"code":200,"data":[{"id":"60000000-0000-4000-8000-000000000001","createdBy":null,"createdOn":null,)"
            R"("default":true,"name":"G"},{"id":"60000000-0000-4000-8000-000000000002","createdBy":null,)"
            R"("createdOn":null,"default":false,"name":"G"}]})");
}

TEST_F(ReportsApiTest, SetsTheDefault) {
  const std::string r1 = "40000000-0000-4000-8000-000000000001";
  const std::string r2 = "40000000-0000-4000-8000-000000000002";
  // The rows tied to a session are the working copies; the cases below expect them to be refused
  // as a default.
  const std::string copy = "40000000-0000-4000-8000-000000000003";
  const std::string foreign = "40000000-0000-4000-8000-000000000004";
  Report(r1, kRep, true, "'A'");
  Report(r2, kRep, false, "'B'");
  Report(copy, kRep, false, "'C'", session_);
  Report(foreign, kOther, false, "'D'");
  const std::string g1 = "60000000-0000-4000-8000-000000000001";
  const std::string g2 = "60000000-0000-4000-8000-000000000002";
  const std::string gcopy = "60000000-0000-4000-8000-000000000003";
  Grid(g1, "PRIMARY");
  Grid(g2, "PRIVATE");
  Grid(gcopy, "PRIVATE", "'" + g1 + "'", session_);

  // Gives the last digit of each default's id, so "2" means that r2 is the default and r1 no
  // longer is; two defaults at once would read "1,2".
  const std::string defaults = "select string_agg(right(id::text, 1), ',' order by id) from cmp.t_saved_reports "
                               "where is_default";
  // A grid's default is marked by its report_type and not by a flag, so a change of default has to
  // turn the old PRIMARY row into another type as well.
  const std::string primaries = "select string_agg(right(id::text, 1), ',' order by id) from dg.t_dg_reports "
                                "where report_type = 'PRIMARY'";
  // Both lists are compared after every case, so a report request that touched the grids, or the
  // reverse, would be caught.
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string defaults_after;   // of the interactive reports
    std::string primaries_after;  // of the grid reports
  };
  // The cases share one set of rows and run in order, so each expectation includes what the
  // earlier ones changed: the grids go from "1" to "2" and back to "1", and a case put in between
  // may change those after it. The last case puts the grid report g2 in the path and the region
  // kGrid in the body. If the handler passed its two arguments in the report's order, they would
  // form a valid pair and g2 would become PRIMARY; the 500 and the "1" rule that out.
  const Case cases[] = {
      {"report: another default", std::string("/ds/report/") + kRep, R"({"id":")" + r2 + R"("})", 200, "2", "1"},
      {"report: the same again", std::string("/ds/report/") + kRep, R"({"id":")" + r2 + R"("})", 200, "2", "1"},
      {"report: a working copy", std::string("/ds/report/") + kRep, R"({"id":")" + copy + R"("})", 500, "2", "1"},
      {"report: another region's", std::string("/ds/report/") + kRep, R"({"id":")" + foreign + R"("})", 500, "2", "1"},
      {"report: no id", std::string("/ds/report/") + kRep, R"({})", 500, "2", "1"},
      {"report: a number", std::string("/ds/report/") + kRep, R"({"id":5})", 500, "2", "1"},
      {"report: an empty body", std::string("/ds/report/") + kRep, "", 500, "2", "1"},
      {"grid: another default", std::string("/ds/grid/") + kGrid, R"({"id":")" + g2 + R"("})", 200, "2", "2"},
      {"grid: a working copy", std::string("/ds/grid/") + kGrid, R"({"id":")" + gcopy + R"("})", 500, "2", "2"},
      {"grid: back", std::string("/ds/grid/") + kGrid, R"({"id":")" + g1 + R"("})", 200, "2", "1"},
      {"grid: a number", std::string("/ds/grid/") + kGrid, R"({"id":1})", 500, "2", "1"},
      {"grid: arguments in the report's order", std::string("/ds/grid/") + g2, R"({"id":")" + std::string(kGrid) + R"("})",
       500, "2", "1"},
  };
  for (const Case& c : cases) {
    Answer a = Serve("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.body, R"({"code":200})") << c.name;
    }
    // Checked after refusals too: a refused request must leave the earlier default in place, not
    // just clear it.
    EXPECT_EQ(One(defaults), c.defaults_after) << c.name;
    EXPECT_EQ(One(primaries), c.primaries_after) << c.name;
  }
}

}  // namespace
}  // namespace dorv::services
