// A builder's save that deletes an item while a submission of the runtime
// sets the item's value: whichever of the two reaches the repository
// first, no session value is left under the deleted item.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "both/both_test.h"

namespace both::sessionvalues {
namespace {

constexpr const char* kDeleted = "20000000-0000-4000-8000-000000000161";
constexpr const char* kKept = "20000000-0000-4000-8000-000000000162";
constexpr const char* kGate = "5516";

// Page 16 (public) with the items P16_D (the one the save deletes) and
// P16_K; its process writes P16_D into the data source's table t, whose
// rows a deferred trigger holds at commit while the test holds the
// advisory lock kGate there.
constexpr const char* kRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000016', 16, 'Deleting', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, seq, id_source) values
  ('20000000-0000-4000-8000-000000000161', '00000000-0000-4000-8000-000000000016', 'P16_D', 'TEXT', 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000162', '00000000-0000-4000-8000-000000000016', 'P16_K', 'TEXT', 2, ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000016', 'save', 'PROCESS', 1,
        'with i as (insert into t values ($1) returning v) select v from i', '{P16_D}', '{}', ${SOURCE});
)";

class DeletedItemValuesTest : public testing::BothServersTest {
 protected:
  void SetUp() override {
    BothServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ExecWithSource(kRows);
    auto ds = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds, nullptr);
    auto made = ds->ExecScript(std::string(R"(
        create function gate() returns trigger language plpgsql as $$
        begin perform pg_advisory_xact_lock_shared()") + kGate + R"(); return null; end $$;
        create constraint trigger t_gate after insert on t deferrable initially deferred
          for each row execute function gate();)");
    ASSERT_TRUE(made.ok()) << made.error();
  }
};

// Each order forces its interleaving with a gate the test holds: the save
// waits at the metadata version (after its deletes, before its commit), or
// the submission waits at its data source's commit (after its session
// values, before the repository's commit).
TEST_F(DeletedItemValuesTest, NoValueStaysUnderTheDeletedItem) {
  struct Case {
    const char* name;
    bool save_first;  // the save deletes before the submission writes
  };
  const Case cases[] = {
      {"the save deletes first", true},
      {"the submission writes first", false},
  };
  for (const Case& c : cases) {
    ExecWithSource(std::string("delete from page.t_pages where page_num = 16;") + kRows);
    const std::string cookie = Visit();

    auto repo_gate = common::testing::PgConnection::Open(dbname());
    auto ds_gate = common::testing::PgConnection::Open(Ds1());
    ASSERT_TRUE(repo_gate != nullptr && ds_gate != nullptr) << c.name;
    if (c.save_first) {
      ASSERT_TRUE(repo_gate->ExecScript("begin; select version from app.t_meta_version for update").ok()) << c.name;
    } else {
      ASSERT_TRUE(ds_gate->ExecScript(std::string("select pg_advisory_lock(") + kGate + ")").ok()) << c.name;
    }

    Response saved, submitted;
    std::atomic<bool> save_done = false, submit_done = false;
    auto save = [&] {
      saved = ServeBuilder("POST", "/ds/pages/16/save",
                           std::string(R"({"deleted":[{"id":")") + kDeleted + R"(","compType":"ITEM"}]})");
      save_done = true;
    };
    auto submit = [&] {
      submitted = Submit({{"PAGE", "16"}, {"P16_D", "d"}, {"P16_K", "k"}}, cookie);
      submit_done = true;
    };
    std::thread first(c.save_first ? std::function<void()>(save) : std::function<void()>(submit));
    // The first waits at its gate, then the second runs until it is done or
    // waits for the first.
    EXPECT_TRUE(c.save_first ? WaitsOrDone(dbname(), 1, save_done) : WaitsOrDone(Ds1(), 1, submit_done)) << c.name;
    std::thread second(c.save_first ? std::function<void()>(submit) : std::function<void()>(save));
    EXPECT_TRUE(c.save_first ? WaitsOrDone(dbname(), 2, submit_done) : WaitsOrDone(dbname(), 1, save_done))
        << c.name;
    EXPECT_TRUE(c.save_first ? repo_gate->ExecScript("commit").ok()
                             : ds_gate->ExecScript(std::string("select pg_advisory_unlock(") + kGate + ")").ok())
        << c.name;
    first.join();
    second.join();

    EXPECT_EQ(saved.status, 200) << c.name << ": " << saved.body;
    EXPECT_EQ(submitted.status, 200) << c.name << ": " << submitted.body;
    EXPECT_EQ(ValueIn(dbname(), std::string("select count(*) from app.t_session_values where id_item = '") +
                                    kDeleted + "'"),
              "0")
        << c.name;
    EXPECT_EQ(ValueIn(dbname(), std::string("select string_agg(item_value, ',') from app.t_session_values "
                                            "where id_item = '") +
                                    kKept + "'"),
              "k")
        << c.name;
  }
}

}  // namespace
}  // namespace both::sessionvalues
