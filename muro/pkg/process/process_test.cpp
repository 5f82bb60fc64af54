/*
 * Runs PerformProcess against PostgreSQL databases and checks what it leaves in the session, in
 * the returned ProcResult and in committed rows. A test stores process rows with PageProc and
 * AppProc, takes a Request from Begin and hands it to Perform; the rows are read during the run,
 * so they must be stored first. Many processes append a tag to the session value TRACE, or set a
 * RAN_ item, so the session shows which ran and in what order. Oracle, the grid and the REST calls
 * are replaced by fakes that record what they were asked.
 */
#include "muro/pkg/process/process.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/session/session.h"

namespace muro::process {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::testing::Param;

// What one request carries.
struct Request {
  // The transaction map works on the fixture's data sources, so a Request must not outlive the
  // fixture.
  explicit Request(const ds::Sources* sources) : txs(sources) {}
  ds::TxMap txs;
  AuthzPageCache authz;
  std::unique_ptr<common::pg::Tx> tx;
  // Holds raw pointers to `txs` and `authz` of this same object. Begin therefore fills it once the
  // Request is on the heap, and the Request must not be moved or copied afterwards.
  RequestScope rq;
};

// One process row; NULL where not given. `source` 0 is the first data source.
struct Proc {
  // The tests fill this with designated initialisers, which C++ accepts in declaration order only,
  // so moving a field here breaks the callers.
  std::string name;
  int seq = 0;
  std::string code;
  // A PostgreSQL array literal of session item names: "{TRACE}" passes one item as $1, "{}" passes
  // none. `output` and `modal` use the same form.
  std::string input = "{}";
  std::string output = "{}";
  Param point = "PROCESS";
  Param request = std::nullopt;
  Param success = std::nullopt;
  Param error = std::nullopt;
  Param accept_modal = std::nullopt;
  Param commit = std::nullopt;
  Param modal = std::nullopt;
  Param cond_type = std::nullopt;
  Param cond_first = std::nullopt;
  Param auth = std::nullopt;
  int source = 0;
};

// Sets up two data sources, two pages and one session for each test. The test database holds the
// page and process rows; the sources hold the table `t` that process code writes to.
class ProcessTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be looked for here before the databases are used.
    if (IsSkipped() || HasFatalFailure()) return;
    ds1_ = Register(ds::dstest::SourceRow("main"), Ds1());
    ds2_ = Register(ds::dstest::SourceRow("second"), Ds2());
    // A failed connection becomes null, which the assertion on the next line turns into a fatal
    // failure.
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    ASSERT_NE(conn_, nullptr);
    // Row ids are kept as text because Query takes its parameters as text.
    page_ = Query("insert into page.t_pages (page_num, page_name, page_mode) values (1, 'p', 'NORMAL') returning id")
                .value(0, 0);
    other_page_ =
        Query("insert into page.t_pages (page_num, page_name, page_mode) values (2, 'q', 'NORMAL') returning id")
            .value(0, 0);
    session_ = NewSession();
  }

  // Inserts a real session row and copies its id; the values start empty. Tests with several cases
  // call this again so that items set by one case cannot be seen by the next.
  std::unique_ptr<session::Session> NewSession() {
    auto s = std::make_unique<session::Session>();
    s->id = std::stoll(
        Query("insert into app.t_sessions (cookie_value, auth_type) values (gen_random_uuid()::text, 'CUSTOM') "
              "returning id")
            .value(0, 0));
    return s;
  }

  // Builds what one run needs. On a failed begin it records the failure and returns null, which is
  // why callers assert on the pointer before they use it.
  std::unique_ptr<Request> Begin(diag::Diagnostic* d = nullptr) {
    auto r = std::make_unique<Request>(&sources_);
    auto tx = conn_->Begin(ctx_);
    EXPECT_OK(tx);
    if (!tx) return nullptr;
    r->tx = std::make_unique<common::pg::Tx>(std::move(*tx));
    // The scope gets the address of `runtime_`, so plugins a test puts there before the run are
    // visible through it.
    r->rq = RequestScope{ctx_, d, &r->txs, &r->authz, nullptr, &runtime_};
    return r;
  }

  // Data source ids come from inserted rows and are not known when a Proc is written, so 0 is
  // translated to `ds1_` here; a test names another source by its real id.
  int Source(const Proc& p) const { return p.source == 0 ? ds1_ : p.source; }

  // Stores `p` on `page`, or on `page_` when that is empty. Fields left at std::nullopt are sent
  // as SQL NULL, such as a request name that restricts nothing.
  void PageProc(const Proc& p, const std::string& page = "") {
    Query(
        "insert into page.t_page_processing (id_page, process_name, process_point, request_name, process_seq, "
        "process_code, input_parameters, output_parameters, accept_modal, success_message, error_message, "
        "commit_tx, id_source, id_auth, modal_return_params, condition_type, condition_first) "
        "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)",
        {page.empty() ? page_ : page, p.name, p.point, p.request, std::to_string(p.seq), p.code, p.input, p.output,
         p.accept_modal, p.success, p.error, p.commit, std::to_string(Source(p)), p.auth, p.modal, p.cond_type,
         p.cond_first});
  }

  // Stores `p` for the whole application, with the point going into process_type. The success
  // message, the modal flag and the modal items of `p` are not stored, so setting them for an
  // application process has no effect. An unset commit is sent as false, not NULL.
  void AppProc(const Proc& p) {
    Query(
        "insert into app.t_app_processing (process_name, process_type, request_name, process_seq, process_code, "
        "input_parameters, output_parameters, error_message, commit_tx, id_source, id_auth, condition_type, "
        "condition_first) values ($1, $2, $3, $4, $5, $6, $7, $8, coalesce($9::boolean, false), $10, $11, $12, $13)",
        {p.name, p.point, p.request, std::to_string(p.seq), p.code, p.input, p.output, p.error, p.commit,
         std::to_string(Source(p)), p.auth, p.cond_type, p.cond_first});
  }

  // A scheme whose condition is the SQL expression `expr` on the first
  // data source.
  std::string Scheme(const std::string& expr) {
    // Each call inserts a new row, so two processes in one test get schemes of their own. The id
    // is returned as text, ready for Proc::auth.
    return Query(
               "insert into app.t_authorization_schemes (name, source, input, id_source, schema_type) "
               "values ('s', $1, '{}', $2, 'SQL_EXPRESSION') returning id",
               {expr, std::to_string(ds1_)})
        .value(0, 0);
  }

  // Runs the processes of `page_` with the current `session_`; a test that replaces the session
  // affects the runs that follow.
  common::Result<ProcResult> Perform(Request& r, std::string_view point = kProcess) {
    return PerformProcess(r.rq, page_, *session_, point, *r.tx);
  }

  int ds1_ = 0;
  int ds2_ = 0;
  // The page the runs are for; `other_page_` exists to prove that its processes are left alone.
  std::string page_;
  std::string other_page_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<common::pg::Conn> conn_;
};

// Appends `tag` to the session value TRACE.
std::string Append(const std::string& tag) { return "select coalesce($1, '') || '" + tag + "'"; }

// The rows are stored out of order, so the expected trace can come from the sequence numbers
// alone. With 10, 20, 30 and 40, TRACE grows from "p10" to "p10a20", "p10a20p30" and
// "p10a20p30a40".
TEST_F(ProcessTest, PageAndAppProcessesRunInOneSequenceOrder) {
  // The value inserted into `t` is TRACE as it arrived, "p10a20"; the tag is added to the selected
  // result and goes to the session alone.
  PageProc({.name = "p30",
            .seq = 30,
            .code = "with i as (insert into t values ($1) returning v) select v || 'p30' from i",
            .input = "{TRACE}",
            .output = "{TRACE}",
            .modal = "{B,A}"});
  // Runs on the second data source, yet must see what the first one produced: the value travels
  // through the session, not through a database.
  AppProc({.name = "a40", .seq = 40, .code = Append("a40"), .input = "{TRACE}", .output = "{TRACE}", .source = ds2_});
  // First to run, so TRACE is still unset and reaches the query as NULL. Without the coalesce in
  // Append the concatenation would stay NULL.
  PageProc({.name = "p10",
            .seq = 10,
            .code = Append("p10"),
            .input = "{TRACE}",
            .output = "{TRACE}",
            .success = "saved",
            .accept_modal = "true",
            .modal = "{A}"});
  AppProc({.name = "a20", .seq = 20, .code = Append("a20"), .input = "{TRACE}", .output = "{TRACE}"});
  // Equal sequence numbers: both run.
  PageProc({.name = "p25", .seq = 25, .code = "select 'x'", .output = "{EQ_PAGE}", .success = "mid"});
  // Two separate output items are used because the order within sequence 25 is not fixed by the
  // test.
  AppProc({.name = "a25", .seq = 25, .code = "select 'y'", .output = "{EQ_APP}"});
  // Other points and other pages stay out.
  PageProc({.name = "show", .seq = 1, .code = "select 'wrong'", .output = "{TRACE}", .point = "SHOW"});
  // At sequence 1 a wrongly chosen process would run before p10, and TRACE would begin with
  // "wrong".
  AppProc({.name = "ajax", .seq = 1, .code = "select 'wrong'", .output = "{TRACE}", .point = "AJAX"});
  PageProc({.name = "other", .seq = 1, .code = "select 'wrong'", .output = "{TRACE}"}, other_page_);

  auto r = Begin();
  ASSERT_NE(r, nullptr);
  auto result = Perform(*r);
  ASSERT_OK(result);
  EXPECT_EQ(session_->Get("TRACE"), "p10a20p30a40");
  EXPECT_EQ(session_->Get("EQ_PAGE"), "x");
  EXPECT_EQ(session_->Get("EQ_APP"), "y");
  // p30 reported last: its empty message and false flag replace the others;
  // application processes report nothing.
  EXPECT_EQ(result->message, "");
  EXPECT_FALSE(result->close_modal);
  // Items are collected in run order and duplicates are kept: "A" from p10, nothing from p25, then
  // "B" and "A" from p30.
  EXPECT_EQ(result->items, (std::vector<std::string>{"A", "B", "A"}));

  ASSERT_OK(ds::CommitAll(ctx_, r->txs, *session_));
  // The row p30 inserted, which lacks the tag p30 itself added.
  EXPECT_EQ(Committed(Ds1()), "p10a20");
}

// A process without a request name runs for any request; one with a name runs only when the
// session's request equals it. Page and application processes follow the same rule.
TEST_F(ProcessTest, RequestNameSelectsProcesses) {
  PageProc({.name = "all", .seq = 1, .code = "select 'y'", .output = "{RAN_ALL}"});
  PageProc({.name = "save", .seq = 2, .code = "select 'y'", .output = "{RAN_SAVE}", .request = "SAVE"});
  AppProc({.name = "app save", .seq = 3, .code = "select 'y'", .output = "{RAN_APP_SAVE}", .request = "SAVE"});
  AppProc({.name = "app all", .seq = 4, .code = "select 'y'", .output = "{RAN_APP_ALL}"});
  struct Case {
    const char* name;
    std::optional<std::string> request;  // std::nullopt: no REQUEST value
    std::string ran;
  } cases[] = {
      {"no request value", std::nullopt, "RAN_ALL,RAN_APP_ALL"},
      {"empty request is none", "", "RAN_ALL,RAN_APP_ALL"},
      {"matching request", "SAVE", "RAN_ALL,RAN_SAVE,RAN_APP_SAVE,RAN_APP_ALL"},
      {"other request", "DELETE", "RAN_ALL,RAN_APP_ALL"},
  };
  for (const Case& c : cases) {
    session_ = NewSession();
    // Leaves the key out altogether for std::nullopt, so that a missing value and an empty one are
    // tested as separate cases.
    if (c.request) session_->Put(session::kRequest, *c.request);
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto result = Perform(*r);
    ASSERT_OK(result) << c.name;
    std::string ran;
    // The list is in sequence order, and the joined string shows which processes ran, not when.
    for (const char* item : {"RAN_ALL", "RAN_SAVE", "RAN_APP_SAVE", "RAN_APP_ALL"}) {
      if (session_->Has(item)) ran += (ran.empty() ? "" : ",") + std::string(item);
    }
    EXPECT_EQ(ran, c.ran) << c.name;
  }
}

// A process held back by its condition or its authorization must leave the earlier result
// untouched, where one that runs without a message would clear it.
TEST_F(ProcessTest, RefusedAndFalseProcessesReportNothing) {
  PageProc({.name = "first",
            .seq = 10,
            .code = "select 'y'",
            .output = "{RAN_FIRST}",
            .success = "first",
            .accept_modal = "true",
            .modal = "{A}"});
  // P_FLAG is never set, so the condition is false. This is the one process on the second source,
  // so a transaction found there must have been begun for it.
  PageProc({.name = "false",
            .seq = 20,
            .code = "select 'y'",
            .output = "{RAN_FALSE}",
            .success = "cond",
            .modal = "{C}",
            .cond_type = "ITEM_IS_NOT_NULL",
            .cond_first = "P_FLAG",
            .source = ds2_});
  // The scheme's SQL expression is the constant false, so authorization is refused whatever the
  // session holds.
  PageProc({.name = "refused",
            .seq = 30,
            .code = "select 'y'",
            .output = "{RAN_REFUSED}",
            .success = "auth",
            .modal = "{D}",
            .auth = Scheme("false")});
  AppProc({.name = "app false",
           .seq = 40,
           .code = "select 'y'",
           .output = "{RAN_APP}",
           .cond_type = "ITEM_IS_NOT_NULL",
           .cond_first = "P_FLAG"});
  // Shares the output item RAN_APP with the process above, so one check covers both reasons for
  // not running.
  AppProc({.name = "app refused", .seq = 50, .code = "select 'y'", .output = "{RAN_APP}", .auth = Scheme("false")});

  auto r = Begin();
  ASSERT_NE(r, nullptr);
  auto result = Perform(*r);
  ASSERT_OK(result);
  // Still the message of sequence 10, although the processes at 20 and 30 have messages of their
  // own.
  EXPECT_EQ(result->message, "first");
  EXPECT_TRUE(result->close_modal);
  EXPECT_EQ(result->items, std::vector<std::string>{"A"});
  EXPECT_TRUE(session_->Has("RAN_FIRST"));
  for (const char* item : {"RAN_FALSE", "RAN_REFUSED", "RAN_APP"}) EXPECT_FALSE(session_->Has(item)) << item;
  // The transaction of a process that did not run was begun all the same.
  EXPECT_NE(r->txs.Find(ds2_), nullptr);
}

// An error stops the run at sequence 10, so the process at 20 never sets AFTER. The cases differ
// in whose text the caller gets: the stored error message replaces an error raised by the
// PostgreSQL server, and no other kind.
TEST_F(ProcessTest, FailingProcessEndsTheRun) {
  // Holds marks that printf-style and brace-style formatting would act on, so the test fails if
  // the message is ever used as a format string.
  constexpr const char* kMessage = "Failed: 100% %s %v {}";
  struct Case {
    const char* name;
    bool app;
    std::string code;
    std::string output;
    Param error;
    std::string want;
    // Once the developer's message takes over, the server's error is no longer attached, so this
    // is true just for the case without a message.
    bool pg;  // the PostgreSQL server's error comes through
  } cases[] = {
      {"page: the developer's message", false, "select fail('50% off')", "{}", kMessage, kMessage, false},
      {"page: no message, the database's", false, "select fail('50% off')", "{}", std::nullopt, "50% off", true},
      {"app: the developer's message", true, "select fail('50% off')", "{}", kMessage, kMessage, false},
      {"not a server error: unchanged", false, "select 1", "{A,B}", kMessage,
       "Query returned 1 arguments, while expecting 2", false},
  };
  for (const Case& c : cases) {
    // Rows left from the previous case would run as well, and its failing process could end this
    // run first.
    Exec("delete from page.t_page_processing; delete from app.t_app_processing");
    Proc p{.name = "bad", .seq = 10, .code = c.code, .output = c.output, .error = c.error};
    // An application process can have an error message too, so both kinds go through the same
    // check.
    c.app ? AppProc(p) : PageProc(p);
    PageProc({.name = "after", .seq = 20, .code = "select 'y'", .output = "{AFTER}"});
    session_ = NewSession();
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto result = Perform(*r);
    ASSERT_ERROR_TEXT(result, c.want) << c.name;
    // Tells a server error passed on from a new error that happens to carry the same text.
    EXPECT_EQ(result.error().pg() != nullptr, c.pg) << c.name;
    EXPECT_FALSE(session_->Has("AFTER")) << c.name;
  }
}

// The commit flag ends the transaction in the middle of the run, so a later error can undo only
// what came after it.
TEST_F(ProcessTest, CommittedWorkSurvivesALaterFailure) {
  // Runs first and commits, which puts "a" beyond the reach of the rollback below.
  PageProc({.name = "keep", .seq = 10, .code = "insert into t values ('a') returning v", .commit = "true"});
  PageProc(
      {.name = "lose", .seq = 20, .code = "with i as (insert into t values ('b') returning v) select fail(v) from i"});
  auto r = Begin();
  ASSERT_NE(r, nullptr);
  // Begun before the run to have a transaction to compare with: the map must hold a different one
  // for this source afterwards.
  auto first = ds::GetTx(ctx_, r->txs, ds1_, *session_);
  ASSERT_OK(first);
  auto result = Perform(*r);
  // The second process passes its inserted value to fail(), so the error text "b" proves that the
  // insert had been executed before the failure.
  ASSERT_ERROR_TEXT(result, "b");
  // The request goes on in a new transaction after the commit.
  EXPECT_NE(r->txs.Find(ds1_), *first);
  (void)ds::RollbackAll(ctx_, r->txs);
  // "b" was written in the transaction that followed the commit and is gone with the rollback.
  EXPECT_EQ(Committed(Ds1()), "a");
}

// Oracle blocks reach the database through the recording fake.
TEST_F(ProcessTest, OracleProcessBlocks) {
  // Inserts just the source's row; the pool behind it is added anew in each case below.
  int ora = InsertRow(ds::dstest::SourceRow("ora"));
  // The session is not replaced between the cases, so both read this value.
  session_->Put("P_IN", "v");

  struct Case {
    const char* name;
    bool fail;
    std::string want;  // the error's text, or P_OUT
  } cases[] = {
      {"outputs become session values, then commit", false, "vx"},
      {"an Oracle error passes the developer's message by", true, "ORA-01476: divisor is equal to zero (100%)"},
  };
  for (const Case& c : cases) {
    // Otherwise the second case would find two copies of the process.
    Exec("delete from page.t_page_processing");
    PageProc({.name = "ora",
              .seq = 1,
              .code = ":P_OUT := :P_IN || 'x';",
              .error = "Failed %s",
              .commit = "true",
              .source = ora});
    // A new pool for each case, so that the recorded calls and begun transactions start from zero.
    auto pool = std::make_shared<common::datasource::RecordingPool>();
    ASSERT_OK(sources_.AddSource(*repo_, pool, "ora", "oracle"));
    pool->txs = {std::make_shared<common::datasource::RecordingTx>()};
    // Plays the database's part: it either fails or writes "vx" into the first bind, as the
    // block's assignment to :P_OUT would with P_IN set to "v".
    pool->txs[0]->on_exec = [&c](const Call&, std::span<Bind> binds) -> common::Result<int64_t> {
      if (c.fail) return common::Err("ORA-01476: divisor is equal to zero (100%)");
      binds[0].value = "vx";
      return 0;
    };
    auto r = Begin();
    ASSERT_NE(r, nullptr);
    auto result = Perform(*r);
    const auto& calls = pool->txs[0]->calls;
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls[0].kind, Call::Kind::kExec) << c.name;
    // The stored code is a bare statement; the run wraps it in a block before execution.
    EXPECT_EQ(calls[0].sql, "begin :P_OUT := :P_IN || 'x'; end;") << c.name;
    // Binds are named after the items and stand in the order in which the code mentions them,
    // P_OUT before P_IN.
    ASSERT_EQ(calls[0].binds.size(), 2u) << c.name;
    EXPECT_EQ(calls[0].binds[0].name, "P_OUT") << c.name;
    EXPECT_EQ(calls[0].binds[1].name, "P_IN") << c.name;
    EXPECT_EQ(calls[0].binds[1].value, std::optional<std::string>("v")) << c.name;
    if (c.fail) {
      ASSERT_ERROR_TEXT(result, c.want) << c.name;
      // The execution is the sole call recorded: after an error no commit may follow, although the
      // process asks for one.
      EXPECT_EQ(calls.size(), 1u) << c.name;
      continue;
    }
    ASSERT_OK(result) << c.name;
    EXPECT_EQ(session_->Get("P_OUT"), c.want) << c.name;
    // P_IN is bound as well, and its unchanged bind must not alter the session value.
    EXPECT_EQ(session_->Get("P_IN"), "v") << c.name;
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[1].kind, Call::Kind::kCommit) << c.name;
    // The first transaction was begun for the block, the second by the commit so that the request
    // can go on.
    EXPECT_EQ(pool->begun.size(), 2u) << c.name << ": a new transaction after the commit";
  }
}

// A grid with one process that appends "g" to TRACE.
class FakeGrid : public GridProcesses {
 public:
  // Offers one process at sequence 20, between the page processes at 10 and 30, and notes the page
  // and point it was asked for.
  common::Result<std::vector<GridProcess>> GetGridPageProcesses(const RequestScope&, std::string_view page_id,
                                                                std::string_view point,
                                                                common::pg::Executor&) override {
    asked = std::string(page_id) + "/" + std::string(point);
    GridProcess p;
    p.id = "g1";
    p.sequence = 20;
    p.success_msg = "grid saved";
    p.accept_modal = true;
    p.modal_ret_items = {"G"};
    return std::vector<GridProcess>{p};
  }
  // Fails before it touches the session when `fail` is set; otherwise it notes the id, which shows
  // that the process offered earlier is the one handed back.
  common::Status ExecuteProcess(const RequestScope&, const GridProcess& p, session::Session& session,
                                common::pg::Executor&) override {
    if (fail) return common::Err("grid failed");
    executed = p.id;
    session.Put("TRACE", session.Get("TRACE") + "g");
    return common::Ok();
  }
  std::string asked;
  std::string executed;
  bool fail = false;
};

// A REST call at sequence 15 that appends "r" to TRACE.
class FakeRest : public RestCalls {
 public:
  // Sequence 15 puts it between p10 and the grid's process at 20.
  class Call15 : public Process {
   public:
    int GetSequence() const override { return 15; }
    // A filled optional says that the call ran and has something to report.
    common::Result<std::optional<ProcResult>> Perform(const RequestScope&, session::Session& session,
                                                      common::pg::Executor&) override {
      session.Put("TRACE", session.Get("TRACE") + "r");
      return std::optional<ProcResult>(ProcResult{"rest", false, {"R"}});
    }
  };
  common::Result<Processes> GetRestCalls(const RequestScope&, std::string_view, const std::optional<std::string>& r,
                                         std::string_view, common::pg::Executor&) override {
    // The placeholder keeps an absent request apart from an empty one.
    request = r.value_or("<none>");
    Processes out;
    out.push_back(std::make_unique<Call15>());
    return out;
  }
  std::string request;
};

// Processes from all sources are merged by sequence: 10 page, 15 REST, 20 grid, 30 page. TRACE
// therefore grows from "p10" to "p10r", "p10rg" and "p10rgp30".
TEST_F(ProcessTest, GridAndRestProcessesTakeTheirPlaces) {
  PageProc({.name = "p10",
            .seq = 10,
            .code = Append("p10"),
            .input = "{TRACE}",
            .output = "{TRACE}",
            .success = "page",
            .modal = "{A}"});
  PageProc({.name = "p30", .seq = 30, .code = Append("p30"), .input = "{TRACE}", .output = "{TRACE}"});
  auto grid = std::make_shared<FakeGrid>();
  auto rest = std::make_shared<FakeRest>();
  // The test keeps its own pointers to both fakes, so it can read what they recorded and change
  // them between runs.
  runtime_.processes = std::make_shared<Plugins>(Plugins{.grid = grid, .rest = rest, .region_data = {}});
  session_->Put(session::kRequest, "SAVE");

  auto r = Begin();
  ASSERT_NE(r, nullptr);
  auto result = Perform(*r);
  ASSERT_OK(result);
  EXPECT_EQ(session_->Get("TRACE"), "p10rgp30");
  EXPECT_EQ(grid->asked, page_ + "/PROCESS");
  EXPECT_EQ(grid->executed, "g1");
  EXPECT_EQ(rest->request, "SAVE");
  // p30 reported last.
  EXPECT_EQ(result->message, "");
  EXPECT_EQ(result->items, (std::vector<std::string>{"A", "R", "G"}));

  // Without p30 the grid reports last, with its own message and flag.
  Exec("delete from page.t_page_processing where process_name = 'p30'");
  // Starts again with an empty TRACE and without a request; the rows and plugins stay in place.
  session_ = NewSession();
  r = Begin();
  result = Perform(*r);
  ASSERT_OK(result);
  EXPECT_EQ(result->message, "grid saved");
  EXPECT_TRUE(result->close_modal);

  // The plugins share this object, so the change takes effect in the next run without setting them
  // again.
  grid->fail = true;
  session_ = NewSession();
  r = Begin();
  result = Perform(*r);
  ASSERT_ERROR_TEXT(result, "grid failed");
}

// Each case compares the complete list of messages, so a missing, extra or reordered line fails.
// The texts are matched letter by letter, spelling included.
TEST_F(ProcessTest, DebugLines) {
  PageProc({.name = "P1", .seq = 1, .code = "select 'y'", .output = "{A}"});
  PageProc({.name = "P2", .seq = 2, .code = "select 'y'", .auth = Scheme("false")});
  PageProc({.name = "P3", .seq = 3, .code = "select 'y'", .cond_type = "ITEM_IS_NOT_NULL", .cond_first = "P_FLAG"});
  // Runs like the others, but application processes add no line of their own to the expected log.
  AppProc({.name = "A4", .seq = 4, .code = "select 'y'"});
  struct Case {
    const char* level;
    std::optional<std::string> request;
    // The messages in order of writing. The line with the request is expected only when the
    // session has one.
    std::vector<std::string> want;
  } cases[] = {
      {"DEBUG",
       "SAVE",
       {"Process point:PROCESS", "Process request: SAVE", "> Fetching page processes", "< Fetching processes",
        "> Fetching app processes", "< Fetching app processes", "> Runing processes", "Process \"P1\"",
        "Condition passed", "Process \"P2\"", "Authorization not passed. Not performing process: P2", "Process \"P3\"",
        "Condition not passed. Not performing process: P3", "< Runing processes"}},
      {"DEBUG",
       std::nullopt,
       {"Process point:PROCESS", "> Fetching page processes", "< Fetching processes", "> Fetching app processes",
        "< Fetching app processes", "> Runing processes", "Process \"P1\"", "Condition passed", "Process \"P2\"",
        "Authorization not passed. Not performing process: P2", "Process \"P3\"",
        "Condition not passed. Not performing process: P3", "< Runing processes"}},
      {"INFO", "SAVE", {}},
  };
  for (const Case& c : cases) {
    // A new Diagnostic for each case keeps its log rows under a view id of their own.
    diag::Diagnostic d(repo_.get());
    d.SetDebug(c.level);
    session_ = NewSession();
    if (c.request) session_->Put(session::kRequest, *c.request);
    auto r = Begin(&d);
    ASSERT_NE(r, nullptr);
    auto result = Perform(*r);
    ASSERT_OK(result);
    std::vector<std::string> got;
    // With a view id of 0 there are no rows to look up, and `got` stays empty, as the INFO case
    // expects.
    if (d.view_id() != 0) {
      auto rows =
          Query("select message from debug.t_log where view_id = $1 order by id", {std::to_string(d.view_id())});
      for (int i = 0; i < rows.rows(); ++i) got.push_back(rows.value(i, 0));
    }
    EXPECT_EQ(got, c.want) << c.level << (c.request ? " with a request" : " without a request");
  }
}

}  // namespace
}  // namespace muro::process
