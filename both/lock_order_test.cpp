// The runtime's writes that lock a page's components against the builder's
// roads that delete them, each pair forced into the interleaving in which
// the two took their locks in opposite orders: each waits for the other and
// ends as it would serially, without "deadlock detected".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "both/both_test.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "dorv/pkg/zgit/zgit.h"
#include "muro/pkg/action/action.h"
#include "muro/pkg/region/grid/plugin.h"
#include "muro/pkg/region/report/actions.h"

namespace both::lockorder {
namespace {

constexpr const char* kItemD = "20000000-0000-4000-8000-000000000611";
constexpr const char* kItemE = "20000000-0000-4000-8000-000000000612";
constexpr const char* kRegion = "10000000-0000-4000-8000-000000000610";
constexpr const char* kItemX = "20000000-0000-4000-8000-000000000609";
constexpr const char* kReport = "10000000-0000-4000-8000-000000000614";
constexpr const char* kGrid = "10000000-0000-4000-8000-000000000615";
constexpr const char* kReportTemplate = "40000000-0000-4000-8000-000000000614";
constexpr const char* kGridPrimary = "60000000-0000-4000-8000-000000000615";
// Advisory locks the test holds: kBuilderGate in the repository, where a
// statement trigger on the session values waits for it after a delete of
// them; kRuntimeGate in the data source, where page 61's SHOW process waits
// for it; kCheckoutGate in the repository, where a statement trigger on the
// items waits for it after the delete of P61_D (and of its values).
constexpr const char* kBuilderGate = "6011";
constexpr const char* kRuntimeGate = "6012";
constexpr const char* kCheckoutGate = "6013";

// Page 61 (public): the items P61_D and P61_E (the ids in that order), which
// the builder deletes, P61_A, which stays, and the region "w".
constexpr const char* kRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000061', 61, 'Locking', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source)
values ('10000000-0000-4000-8000-000000000610', '00000000-0000-4000-8000-000000000061', 'body', 1, 'w',
        'WRAPPER', 12, false, false, ${SOURCE});
insert into item.t_page_items (id, id_page, name, type, seq, id_source) values
  ('20000000-0000-4000-8000-000000000611', '00000000-0000-4000-8000-000000000061', 'P61_D', 'TEXT', 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000612', '00000000-0000-4000-8000-000000000061', 'P61_E', 'TEXT', 2, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000613', '00000000-0000-4000-8000-000000000061', 'P61_A', 'TEXT', 3, ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000061', 'gate', 'SHOW', 1,
        'select pg_advisory_xact_lock_shared(6012)', '{}', '{}', ${SOURCE});
)";

// Page 63 (public) with the item P63_X, whose id comes before P61_D's: the
// checkout deletes it after page 61's items, and a submission that sets it
// beside P61_D locks it first.
constexpr const char* kOtherPageRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000063', 63, 'Other', 'NORMAL', true);
)";
constexpr const char* kOtherItemRows = R"(
insert into item.t_page_items (id, id_page, name, type, seq, id_source) values
  ('20000000-0000-4000-8000-000000000609', '00000000-0000-4000-8000-000000000063', 'P63_X', 'TEXT', 1, ${SOURCE});
)";

// Page 61's interactive report "rep" with its default template, and its grid
// "emps" with its primary report: the regions whose working copies the
// builder deletes with them.
constexpr const char* kReportRows = R"(
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type)
values ('10000000-0000-4000-8000-000000000614', '00000000-0000-4000-8000-000000000061', 'body', 2, 'rep',
        'REPORT', 12, false, false, ${SOURCE}, 'select 1 as "ID"', 'SQL'),
       ('10000000-0000-4000-8000-000000000615', '00000000-0000-4000-8000-000000000061', 'body', 3, 'emps',
        'DATA_GRID', 12, false, false, ${SOURCE}, 'select 1 as id', 'SQL');
insert into cmp.t_report (id, id_page, row_limit, appearance, enable_save_report)
values ('10000000-0000-4000-8000-000000000614', '00000000-0000-4000-8000-000000000061', 10, 'STANDART', true);
insert into cmp.t_report_columns (id_region, column_alias, column_heading, query_column_id, sortable, data_type)
values ('10000000-0000-4000-8000-000000000614', 'ID', 'Id', 1, true, 'NUMBER');
insert into cmp.t_saved_reports (id, id_region, id_page, report_name, report_seq, is_private, is_default,
                                 report_columns)
values ('40000000-0000-4000-8000-000000000614', '10000000-0000-4000-8000-000000000614',
        '00000000-0000-4000-8000-000000000061', 'Default', 1, false, true, '{ID}');
insert into dg.t_data_grids (id, id_page) values
  ('10000000-0000-4000-8000-000000000615', '00000000-0000-4000-8000-000000000061');
insert into dg.t_dg_columns (id_region, column_name, column_display_seq, source_column, data_type, primary_key)
values ('10000000-0000-4000-8000-000000000615', 'ID', 1, 'id', 'NUMBER', true);
insert into dg.t_dg_reports (id, id_page, id_region, name, report_type, rows_per_page)
values ('60000000-0000-4000-8000-000000000615', '00000000-0000-4000-8000-000000000061',
        '10000000-0000-4000-8000-000000000615', 'Primary', 'PRIMARY', 25);
)";

// The runtime's writes: what locks the components the builder deletes.
enum class Write {
  kItemValues,   // a submission setting P61_D and P61_E (their rows stored before)
  kTableState,   // the sort of the region (its state stored before)
  kSavedReport,  // the sort of the interactive report, into the session's working copy (made before)
  kGridCopy,     // a change of the grid's settings, into the session's working copy (made before)
  kClearedPage,  // showPage clearing page 61's state, then setting P61_D
};

// The builder's roads that delete them: P61_D and P61_E, or the region.
enum class Road { kSave, kPageDelete, kImport, kCheckout };

class LockOrderTest : public testing::BothServersTest {
 protected:
  void SetUp() override {
    BothServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    muro::action::InstallReportActions(runtime_, std::make_shared<muro::region::report::Actions>());
    muro::region::grid::InstallGrid(runtime_);
    ExecWithSource(kRows);
    Exec(std::string(R"(
        create function public.gate() returns trigger language plpgsql as $$
        begin perform pg_advisory_xact_lock_shared()") +
         kBuilderGate + R"(); return null; end $$;
        create trigger t_gate after delete on app.t_session_values
          for each statement execute function public.gate();)");
    // After t_session_values_gone_tg, which takes the items' values with them.
    Exec(fmt::format(R"(
        create function public.gate_items() returns trigger language plpgsql as $$
        begin
          if exists (select 1 from gone where id = '{}') then perform pg_advisory_xact_lock_shared({}); end if;
          return null;
        end $$;
        create trigger t_zz_gate after delete on item.t_page_items referencing old table as gone
          for each statement execute function public.gate_items();)",
                     kItemD, kCheckoutGate));
  }

  Response Sort(const std::string& order, const std::string& cookie) {
    return CallAction(fmt::format(R"({{"action":"TABLE_ACTION","data":{{"page":61,"id":"w","operation":"SORT",
                              "column":"A","value":"{}"}}}})",
                                  order),
                      cookie);
  }

  Response ReportSort(const std::string& order, const std::string& cookie) {
    return CallAction(fmt::format(R"({{"action":"REPORT_ACTION","data":{{"page":61,"id":"rep","templateID":"{}",)"
                                  R"("action":"SORT","column":"ID","value1":"{}"}}}})",
                                  kReportTemplate, order),
                      cookie);
  }

  Response GridSettings(int rows, const std::string& cookie) {
    return CallAction(fmt::format(R"({{"action":"GRID","data":{{"regionID":"{}","setReportSettings":)"
                                  R"({{"id":"{}","name":"Changed","rowsPerPage":{},"columns":[]}}}}}})",
                                  kGrid, kGridPrimary, rows),
                      cookie);
  }

  // The region the builder deletes for the write `w`, or null for items.
  static const char* RegionOf(Write w) {
    switch (w) {
      case Write::kTableState:
        return kRegion;
      case Write::kSavedReport:
        return kReport;
      case Write::kGridCopy:
        return kGrid;
      default:
        return nullptr;
    }
  }

  void TearDown() override {
    BothServersTest::TearDown();
    if (git_root_.empty()) return;
    std::filesystem::remove_all(git_root_);
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The builder's Git work tree in a temporary directory, with page 61
  // committed without P61_D and P61_E and page 63 without P63_X, then with
  // them, as the rows stand now; the hash of the first commit, whose
  // checkout deletes the three, page 61's first.
  std::string CommitWithoutTheItems() {
    char tmpl[] = "/tmp/both-lock-order-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      ADD_FAILURE() << "no temporary directory";
      return "";
    }
    git_root_ = tmpl;
    std::filesystem::create_directories(git_root_ + "/home/.ssh");
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", (git_root_ + "/home").c_str(), 1);
    builder_.git = std::make_shared<dorv::zgit::State>(git_root_ + "/repo");
    // The versioning routes are there only in a builder with a work tree.
    auto router = dorv::services::APIMux(&builder_);
    if (!router) {
      ADD_FAILURE() << router.error().message();
      return "";
    }
    builder_router_ = std::move(*router);
    Response init = ServeBuilder("POST", "/ds/git/init_repo");
    EXPECT_EQ(init.status, 200) << init.body;
    Exec(fmt::format("delete from item.t_page_items where id in ('{}', '{}')", kItemD, kItemE));
    ExecWithSource(std::string("delete from page.t_pages where page_num = 63;") + kOtherPageRows);
    const std::string first = CommitAll("without P61_D, P61_E and P63_X");
    ExecWithSource(std::string("delete from page.t_pages where page_num = 61;") + kRows + kOtherItemRows);
    const std::string second = CommitAll("with them");
    EXPECT_NE(first, second);
    return first;
  }

  // Every file of the work tree's status committed (without a remote the
  // push fails, and the commit stays); the head's hash.
  std::string CommitAll(const std::string& message) {
    Response status = ServeBuilder("GET", "/ds/git/status");
    EXPECT_EQ(status.status, 200) << status.body;
    auto doc = common::json::Parse(status.body);
    std::string files;
    if (const common::json::Value* data = doc ? doc->Find("data") : nullptr; data && data->GetObject()) {
      for (const auto& [path, entry] : *data->GetObject()) {
        files += fmt::format("{}\"{}\"", files.empty() ? "" : ",", path);
      }
    }
    Response made =
        ServeBuilder("POST", "/ds/git/commits", fmt::format(R"({{"message":"{}","files":[{}]}})", message, files));
    EXPECT_TRUE(made.status == 200 || made.status == 422) << made.body;
    Response head = ServeBuilder("GET", "/ds/git/head");
    auto hash = common::json::Parse(head.body);
    const common::json::Value* data = hash ? hash->Find("data") : nullptr;
    return data != nullptr && data->GetString() != nullptr ? *data->GetString() : "";
  }

  // The builder's import of `script` (POST /ds/app/import).
  Response Import(const std::string& script) {
    static constexpr const char* kBoundary = "l0ckboundary";
    Request req;
    req.method = "POST";
    req.target = req.path = "/ds/app/import";
    req.headers.Add("Cookie", "session=" + developer_);
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(
        fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"script\"; filename=\"s.sql\"\r\n"
                    "Content-Type: application/sql\r\n\r\n{1}\r\n--{0}--\r\n",
                    kBoundary, script));
    Response resp;
    builder_router_->Serve(req, resp);
    return resp;
  }

  // What the runtime stores before the race.
  void Prepare(Write w, const std::string& cookie) {
    if (w == Write::kTableState) {
      Response sorted = Sort("asc", cookie);
      EXPECT_EQ(sorted.status, 200) << sorted.body;
      return;
    }
    if (w == Write::kSavedReport || w == Write::kGridCopy) {
      Response copied = w == Write::kSavedReport ? ReportSort("asc", cookie) : GridSettings(10, cookie);
      EXPECT_EQ(copied.status, 200) << copied.body;
      return;
    }
    Response submitted = Submit({{"PAGE", "61"}, {"P61_D", "d0"}, {"P61_E", "e0"}}, cookie);
    EXPECT_EQ(submitted.status, 200) << submitted.body;
  }

  Response RuntimeWrite(Write w, Road road, const std::string& cookie) {
    switch (w) {
      case Write::kItemValues:
        if (road == Road::kCheckout) {
          return Submit({{"PAGE", "61"}, {"P61_D", "d"}, {"P61_E", "e"}, {"P61_A", "a"}, {"P63_X", "x"}}, cookie);
        }
        return Submit({{"PAGE", "61"}, {"P61_D", "d"}, {"P61_E", "e"}, {"P61_A", "a"}}, cookie);
      case Write::kTableState:
        return Sort("desc", cookie);
      case Write::kSavedReport:
        return ReportSort("desc", cookie);
      case Write::kGridCopy:
        return GridSettings(20, cookie);
      case Write::kClearedPage:
        return Serve("GET", "/muro/showPage?page=61&clear=61&P61_D=x", cookie);
    }
    return {};
  }

  Response BuilderDelete(Road road, Write w) {
    const char* region = RegionOf(w);
    switch (road) {
      case Road::kSave:
        return ServeBuilder("POST", "/ds/pages/61/save",
                            region ? fmt::format(R"({{"deleted":[{{"id":"{}","compType":"REGION"}}]}})", region)
                                   : fmt::format(R"({{"deleted":[{{"id":"{}","compType":"ITEM"}},)"
                                                 R"({{"id":"{}","compType":"ITEM"}}]}})",
                                                 kItemD, kItemE));
      case Road::kPageDelete:
        return ServeBuilder("DELETE", "/ds/pages/61");
      case Road::kCheckout:
        return ServeBuilder("POST", "/ds/git/commits/" + checkout_ + "/checkout");
      case Road::kImport: {
        if (region) return Import(fmt::format("delete from region.t_regions where id = '{}';", region));
        // A script deletes in its own order: against the submission's order
        // of ids, P61_E before P61_D; for the cleared state, first P61_D,
        // which the runtime sets after clearing.
        const bool cleared = w == Write::kClearedPage;
        return Import(
            fmt::format("delete from item.t_page_items where id = '{}';\n"
                        "delete from item.t_page_items where id = '{}';",
                        cleared ? kItemD : kItemE, cleared ? kItemE : kItemD));
      }
    }
    return {};
  }

  std::string git_root_;
  std::string checkout_;             // the commit the checkout brings back
  std::optional<std::string> home_;  // HOME before the work tree's
};

// The builder goes first and waits at kBuilderGate after its first delete of
// session values (the save's and the page delete's first statement; after
// P61_E in the import), or at kCheckoutGate after P61_D in the checkout,
// whose scripts delete session values (none) before any item; the runtime
// then runs until it waits for the builder. For the cleared page state the
// runtime goes first and waits at kRuntimeGate after clearing, before it
// writes P61_D; the builder then runs until it waits for the runtime.
TEST_F(LockOrderTest, RuntimeWritesAndBuilderDeletesEndAsSerially) {
  struct Case {
    const char* name;
    Write write;
    Road road;
  };
  const Case cases[] = {
      {"item values, page save", Write::kItemValues, Road::kSave},
      {"item values, page delete", Write::kItemValues, Road::kPageDelete},
      {"item values, import", Write::kItemValues, Road::kImport},
      {"table state, page save", Write::kTableState, Road::kSave},
      {"table state, page delete", Write::kTableState, Road::kPageDelete},
      {"table state, import", Write::kTableState, Road::kImport},
      {"cleared page state, page save", Write::kClearedPage, Road::kSave},
      {"cleared page state, page delete", Write::kClearedPage, Road::kPageDelete},
      {"cleared page state, import", Write::kClearedPage, Road::kImport},
      {"saved report, page save", Write::kSavedReport, Road::kSave},
      {"saved report, page delete", Write::kSavedReport, Road::kPageDelete},
      {"saved report, import", Write::kSavedReport, Road::kImport},
      {"grid working copy, page save", Write::kGridCopy, Road::kSave},
      {"grid working copy, page delete", Write::kGridCopy, Road::kPageDelete},
      {"grid working copy, import", Write::kGridCopy, Road::kImport},
      {"item values, Git checkout", Write::kItemValues, Road::kCheckout},
  };
  for (const Case& c : cases) {
    const bool reports = c.write == Write::kSavedReport || c.write == Write::kGridCopy;
    ExecWithSource(std::string("delete from page.t_pages where page_num = 61;") + kRows + (reports ? kReportRows : ""));
    if (c.road == Road::kCheckout) checkout_ = CommitWithoutTheItems();
    const std::string cookie = Visit();
    Prepare(c.write, cookie);

    const bool runtime_first = c.write == Write::kClearedPage;
    const std::string gate_db = runtime_first ? Ds1() : dbname();
    auto gate = common::testing::PgConnection::Open(gate_db);
    ASSERT_NE(gate, nullptr) << c.name;
    const std::string key = runtime_first ? kRuntimeGate : c.road == Road::kCheckout ? kCheckoutGate : kBuilderGate;
    ASSERT_TRUE(gate->ExecScript("select pg_advisory_lock(" + key + ")").ok()) << c.name;

    Response written, deleted;
    std::atomic<bool> write_done = false, delete_done = false;
    auto write = [&] {
      written = RuntimeWrite(c.write, c.road, cookie);
      write_done = true;
    };
    auto remove = [&] {
      deleted = BuilderDelete(c.road, c.write);
      delete_done = true;
    };
    std::thread first(runtime_first ? std::function<void()>(write) : std::function<void()>(remove));
    EXPECT_TRUE(WaitsOrDone(gate_db, 1, runtime_first ? write_done : delete_done)) << c.name;
    std::thread second(runtime_first ? std::function<void()>(remove) : std::function<void()>(write));
    EXPECT_TRUE(runtime_first ? WaitsOrDone(dbname(), 1, delete_done) : WaitsOrDone(dbname(), 2, write_done)) << c.name;
    EXPECT_TRUE(gate->ExecScript("select pg_advisory_unlock(" + key + ")").ok()) << c.name;
    first.join();
    second.join();

    if (reports && written.status != 200) {
      // The delete went first: the write finds the template it changes
      // gone, as a write after the delete does.
      EXPECT_EQ(written.status, 500) << c.name << ": " << written.body;
      EXPECT_EQ(written.body.find("deadlock"), std::string::npos) << c.name << ": " << written.body;
      EXPECT_EQ(
          ValueIn(dbname(), fmt::format("select count(*) from region.t_regions where id = '{}'", RegionOf(c.write))),
          "0")
          << c.name << ": " << written.body;
    } else {
      EXPECT_EQ(written.status, 200) << c.name << ": " << written.body;
    }
    if (c.road == Road::kCheckout) {
      // Without a remote the checkout answers that it could not push.
      EXPECT_EQ(deleted.status, 422) << c.name << ": " << deleted.body;
      EXPECT_NE(deleted.body.find("error push after checkout: remote not found"), std::string::npos)
          << c.name << ": " << deleted.body;
      EXPECT_EQ(ValueIn(dbname(), fmt::format("select count(*) from item.t_page_items where id in ('{}', '{}', '{}')",
                                              kItemD, kItemE, kItemX)),
                "0")
          << c.name;
    } else {
      EXPECT_EQ(deleted.status, 200) << c.name << ": " << deleted.body;
    }
    EXPECT_EQ(ValueIn(dbname(),
                      "select count(*) from app.t_session_values v where v.id_item is not null "
                      "and not exists (select 1 from item.t_page_items i where i.id = v.id_item) "
                      "and not exists (select 1 from region.t_regions r where r.id = v.id_item)"),
              "0")
        << c.name << ": a value under a component that is gone";
    EXPECT_EQ(ValueIn(dbname(),
                      "select (select count(*) from cmp.t_saved_reports s where not exists "
                      "(select 1 from region.t_regions r where r.id = s.id_region)) + "
                      "(select count(*) from dg.t_dg_reports g where not exists "
                      "(select 1 from region.t_regions r where r.id = g.id_region))"),
              "0")
        << c.name << ": a working copy under a region that is gone";
    if (c.write == Write::kItemValues && c.road != Road::kPageDelete) {
      EXPECT_EQ(Value(cookie, "P61_A"), "a") << c.name;
    }
  }
}

// Page 62 (public) with the region "r" and its items P62_A, which stays,
// and P62_B, P62_C, P62_D, which the saves delete and create by turns.
constexpr const char* kLoadItemA = "20000000-0000-4000-8000-000000000621";
constexpr const char* kLoadItemB = "20000000-0000-4000-8000-000000000622";
constexpr const char* kLoadItemC = "20000000-0000-4000-8000-000000000623";
constexpr const char* kLoadItemD = "20000000-0000-4000-8000-000000000624";
constexpr const char* kLoadRegion = "10000000-0000-4000-8000-000000000620";
constexpr const char* kLoadRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000062', 62, 'Busy', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source)
values ('10000000-0000-4000-8000-000000000620', '00000000-0000-4000-8000-000000000062', 'body', 1, 'r',
        'WRAPPER', 12, false, false, ${SOURCE});
insert into item.t_page_items (id, id_page, id_region, name, type, seq, id_source) values
  ('20000000-0000-4000-8000-000000000621', '00000000-0000-4000-8000-000000000062',
   '10000000-0000-4000-8000-000000000620', 'P62_A', 'TEXT', 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000622', '00000000-0000-4000-8000-000000000062',
   '10000000-0000-4000-8000-000000000620', 'P62_B', 'TEXT', 2, ${SOURCE});
)";

// Users keep submitting and showing page 62 while a builder saves it again
// and again, each save deleting items and creating others and relabelling
// P62_A: every answer of both is 200, and each save ends while the users go
// on (the longest is printed). MURO_LOAD_SAVES sets the number of saves
// (40), for a run that keeps the load up for minutes.
TEST_F(LockOrderTest, SavesEndWhileUsersKeepAtThePage) {
  ExecWithSource(kLoadRows);
  const char* asked = std::getenv("MURO_LOAD_SAVES");
  const int saves = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 40;
  constexpr int kSubmitters = 3;
  constexpr int kViewers = 3;
  const std::string source = std::to_string(source_);
  auto item = [&](const char* id, const char* name) {
    return fmt::format(R"({{"id":"{}","parentID":"{}","compType":"ITEM","properties":{{"ITEM_NAME":"{}",)"
                       R"("DATA_SOURCE":"{}"}}}})",
                       id, kLoadRegion, name, source);
  };
  auto deleted = [](const char* id) { return fmt::format(R"({{"id":"{}","compType":"ITEM"}})", id); };
  auto relabel = [&](int n) {
    return fmt::format(R"({{"id":"{}","compType":"ITEM","properties":{{"LABEL":"A{}","CHANGED_AT":""}}}})", kLoadItemA,
                       n);
  };

  std::atomic<bool> saving = true;
  std::atomic<int> answers = 0;
  std::vector<std::string> refused(kSubmitters + kViewers);
  std::vector<std::thread> users;
  for (int u = 0; u < kSubmitters + kViewers; ++u) {
    const std::string cookie = Visit();
    users.emplace_back([&, u, cookie] {
      for (int n = 0; saving; ++n) {
        Response r =
            u < kSubmitters
                ? Submit({{"PAGE", "62"}, {"P62_A", "a" + std::to_string(n)}, {"P62_D", "d" + std::to_string(n)}},
                         cookie)
                : Serve("GET", "/muro/showPage?page=62", cookie);
        ++answers;
        if (r.status != 200 && refused[u].empty()) refused[u] = std::to_string(r.status) + " " + r.body;
      }
    });
  }
  std::chrono::steady_clock::duration longest{};
  for (int n = 0; n < saves; ++n) {
    // Odd saves delete P62_B and create P62_C and P62_D; even ones the other
    // way round.
    const std::string body =
        n % 2 == 0 ? fmt::format(R"({{"deleted":[{}],"created":[{},{}],"edited":[{}]}})", deleted(kLoadItemB),
                                 item(kLoadItemC, "P62_C"), item(kLoadItemD, "P62_D"), relabel(n))
                   : fmt::format(R"({{"deleted":[{},{}],"created":[{}],"edited":[{}]}})", deleted(kLoadItemC),
                                 deleted(kLoadItemD), item(kLoadItemB, "P62_B"), relabel(n));
    const auto start = std::chrono::steady_clock::now();
    Response saved = ServeBuilder("POST", "/ds/pages/62/save", body);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(saved.status, 200) << "save " << n << ": " << saved.body;
  }
  saving = false;
  for (std::thread& t : users) t.join();
  for (int u = 0; u < kSubmitters + kViewers; ++u) EXPECT_EQ(refused[u], "") << "user " << u;
  EXPECT_LT(longest, std::chrono::seconds(30)) << "a save waited for the users";
  std::cout << saves << " saves beside " << answers << " answers; the longest save took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
  EXPECT_EQ(ValueIn(dbname(),
                    "select count(*) from app.t_session_values v where v.id_item is not null "
                    "and not exists (select 1 from item.t_page_items i where i.id = v.id_item)"),
            "0");
}

}  // namespace
}  // namespace both::lockorder
