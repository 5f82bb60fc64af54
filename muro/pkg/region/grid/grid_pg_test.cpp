// The data grid on a real data source: the page model of a grid, paging
// through the AJAX fetch, editing through the developers' code (update,
// insert with a returned key, delete), the row checks against forged and
// swapped signatures, a lost update committed by a second connection, a
// row held by a second connection, and grid validations per row.
#include "muro/pkg/region/grid/grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/region/grid/editing.h"
#include "muro/pkg/region/grid/grid_data.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::region::grid {
namespace {

using common::json::Value;
using common::testing::HasErrorText;

constexpr const char* kGridPage = "00000000-0000-4000-8000-000000000031";
constexpr const char* kGridRegion = "10000000-0000-4000-8000-0000000000b1";
constexpr const char* kReport = "20000000-0000-4000-8000-0000000000b1";
constexpr const char* kGridColId = "61000000-0000-4000-8000-0000000000b1";
constexpr const char* kGridColName = "61000000-0000-4000-8000-0000000000b2";
constexpr const char* kColCode = "61000000-0000-4000-8000-0000000000b3";

class GridPgTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    session_.salt = "0123456789abcdef";
    ds_ = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(ds_, nullptr);
    auto r = ds_->ExecScript(R"(
        create table emp (id serial primary key, ename text, code text);
        insert into emp (ename, code) values ('Ann', 'a'), ('Bob', 'b'), ('Cid', 'c');)");
    ASSERT_TRUE(r.ok()) << r.error();
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode, page_protection)
        values ('{1}', 31, 'Grid', 'NORMAL', false);
        insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source,
                                      source_text, source_type)
        values ('{2}', '{1}', 'body', 1, 'emps', 'DATA_GRID', {0}, 'select * from emp', 'SQL');
        insert into dg.t_data_grids (id, id_page, editable, edit_operations, lost_update_type)
        values ('{2}', '{1}', true, '{{I,U,D}}', 'ROW_VALUES');
        insert into dg.t_dg_reports (id, id_page, id_region, name, report_type)
        values ('{3}', '{1}', '{2}', 'Primary', 'PRIMARY');
        insert into dg.t_dg_columns (id, id_region, column_name, column_display_seq, source_column, data_type,
                                     primary_key, sort_enabled, read_only_type)
        values ('{4}', '{2}', 'ID', 1, 'id', 'NUMBER', true, true, null),
               ('{5}', '{2}', 'ENAME', 2, 'ename', 'STRING', false, true, null),
               ('{6}', '{2}', 'CODE', 3, 'code', 'STRING', false, true, 'ALWAYS');
        insert into dg.t_dg_report_columns (id_report, id_column, display_seq, sort_order, sort_direction)
        values ('{3}', '{4}', 1, 1, 'ASC');
        insert into dg.t_dg_processing (id_region, id_page, process_type, process_seq, delete_code, delete_input,
                                        insert_code, insert_input, insert_output, update_code, update_input)
        values ('{2}', '{1}', 'PROCESS', 1, 'delete from emp where id = $1::int', '{{ID}}',
                'insert into emp (ename, code) values ($1, $2) returning id', '{{ENAME,CODE}}', '{{ID}}',
                'update emp set ename = $2 where id = $1::int', '{{ID,ENAME}}');)",
                     source_, kGridPage, kGridRegion, kReport, kGridColId, kGridColName, kColCode));
  }

  // The grid's page model, as JSON.
  Value Render() {
    Grid g;
    auto st = g.Render(rq_, kGridRegion, session_, *tx_);
    EXPECT_OK(st);
    std::string out;
    common::json::Writer w(out);
    g.WriteJson(w);
    auto v = common::json::Parse(out);
    EXPECT_OK(v);
    return v ? *v : Value();
  }

  // The fetched row with id `id` of a model's first page.
  static Value RowOf(const Value& model, const std::string& id) {
    for (const Value& row : *model.Find("fetchData")->Find("values")->GetArray()) {
      if (*(*row.GetArray())[0].GetString() == id) return row;
    }
    return Value();
  }

  // A submitted row from a fetched one: its values replaced where given,
  // its metadata with `op`.
  static std::vector<Value> Submit(const Value& fetched, const std::string& op,
                                   std::vector<std::optional<std::string>> values = {}) {
    std::vector<Value> out = *fetched.GetArray();
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i]) out[i] = Value(*values[i]);
    }
    Value::Object meta = *out.back().GetObject();
    meta["operation"] = Value(op);
    meta["recordID"] = Value("r" + *out[0].GetString());
    out.back() = Value(std::move(meta));
    return out;
  }

  RegionData Data(const Value& model, std::vector<std::vector<Value>> rows = {}) {
    return RegionData{kGridRegion, kReport, *model.Find("config")->Find("ajaxColumns")->GetString(), std::move(rows)};
  }

  // A fresh request: no grid state, as the next request of the session.
  void NextRequest() { session_.region_data.clear(); }

  // Ends the request's data-source transactions and starts new ones.
  void EndTransactions(bool commit) {
    if (commit) {
      ASSERT_OK(ds::CommitAll(ctx_, *txs_, session_));
    } else {
      ASSERT_OK(ds::RollbackAll(ctx_, *txs_));
    }
    txs_ = std::make_unique<ds::TxMap>(&sources_);
    rq_.txs = txs_.get();
  }

  std::string Names() { return ValueIn(Ds1(), "select string_agg(id || ename, ',' order by id) from emp"); }

  std::unique_ptr<common::testing::PgConnection> ds_;
};

TEST_F(GridPgTest, PageModel) {
  Value m = Render();
  const Value& config = *m.Find("config");
  EXPECT_EQ(*config.Find("regionID")->GetString(), kGridRegion);
  EXPECT_EQ(*config.Find("staticID")->GetString(), "emps");
  EXPECT_EQ(config.Find("columns")->GetArray()->size(), 3u);
  EXPECT_TRUE(*config.Find("editOptions")->Find("insert")->GetBool());
  ASSERT_EQ(m.Find("reports")->GetArray()->size(), 1u);
  EXPECT_TRUE(*(*m.Find("reports")->GetArray())[0].Find("current")->GetBool());
  const Value& data = *m.Find("fetchData");
  EXPECT_EQ(*data.Find("firstRow")->GetInt(), 1);
  EXPECT_FALSE(*data.Find("moreData")->GetBool());
  ASSERT_EQ(data.Find("values")->GetArray()->size(), 3u);
  // Sorted by the report's sort on ID; the read-only cell is signed.
  const Value& first = (*data.Find("values")->GetArray())[0];
  EXPECT_EQ(*(*first.GetArray())[1].GetString(), "Ann");
  const Value& meta = first.GetArray()->back();
  EXPECT_FALSE(meta.Find("rowVersion")->GetString()->empty());
  EXPECT_FALSE(meta.Find("fields")->Find("CODE")->Find("cs")->GetString()->empty());
  EXPECT_TRUE(meta.Find("allowedOperations")->is_null());
  EXPECT_NE(session_.region_data.find(kGridRegion), session_.region_data.end());
}

// A column's link takes the row's values percent-encoded and is then
// signed as a whole, so that a link to a protected page carries the
// checksum of what it holds; its texts take the values HTML-escaped and
// never substituted.
TEST_F(GridPgTest, RowLinks) {
  ASSERT_TRUE(ds_->ExecScript("update emp set ename = 'Bob & Co #2 &P32_X.' where id = 2").ok());
  Exec(R"(insert into page.t_pages (page_num, page_name, page_mode, page_protection)
          values (32, 'Detail', 'NORMAL', true);
          update dg.t_dg_columns set link = '/content/32?P32_N=#ENAME#&c=#CODE#', link_text = '#ENAME# &P32_X.'
          where column_name = 'ENAME';)");
  session_.Put("P32_X", "<x>");
  struct Case {
    const char* name;
    const char* id;
    std::string signed_query;  // the text the checksum is of
    std::string url_query;
    std::string text;
  } cases[] = {
      {"plain value", "1", "P32_N=Ann&c=a", "P32_N=Ann&c=a", "Ann &lt;x&gt;"},
      {"value with &, # and a substitution string", "2", "P32_N=Bob & Co #2 &P32_X.&c=b",
       "P32_N=Bob+%26+Co+%232+%26P32_X.&c=b", "Bob &amp; Co #2 &amp;P32_X. &lt;x&gt;"},
  };
  Value m = Render();
  for (const Case& c : cases) {
    const Value row = RowOf(m, c.id);
    const Value& link = *row.GetArray()->back().Find("fields")->Find("ENAME")->Find("link");
    EXPECT_EQ(*link.Find("url")->GetString(),
              "/content/32?" + c.url_query + "&cs=" + cs::ComputeHex(c.signed_query, session_.salt))
        << c.name;
    EXPECT_EQ(*link.Find("text")->GetString(), c.text) << c.name;
  }
}

TEST_F(GridPgTest, FetchPages) {
  Value m = Render();
  NextRequest();
  auto page = AjaxFetchData(rq_, Data(m), 2, 1, session_, *tx_);
  ASSERT_OK(page);
  EXPECT_EQ(page->first_row, 2);
  EXPECT_TRUE(page->more_data);
  ASSERT_EQ(page->values.size(), 1u);
  EXPECT_EQ(page->values[0].cells[1], "Bob");

  NextRequest();
  page = AjaxFetchData(rq_, Data(m), 3, 1, session_, *tx_);
  ASSERT_OK(page);
  EXPECT_FALSE(page->more_data);
  EXPECT_EQ(page->values.size(), 1u);

  // A report the session may not see is never made current by the client.
  NextRequest();
  RegionData forged = Data(m);
  forged.report_id = "20000000-0000-4000-8000-0000000000ff";
  ASSERT_OK(AjaxFetchData(rq_, forged, 1, 10, session_, *tx_));
  auto* meta = dynamic_cast<GridMeta*>(session_.region_data[kGridRegion].get());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->current_report, kReport);

  // A column list signed for another session fails.
  NextRequest();
  session_.salt = "another salt 123";
  EXPECT_THAT(AjaxFetchData(rq_, Data(m), 1, 10, session_, *tx_), HasErrorText("checksum not valid"));
}

TEST_F(GridPgTest, EditsAndRefetches) {
  Value m = Render();
  NextRequest();
  std::vector<Value> insert = Submit(RowOf(m, "1"), "I", {std::string(""), std::string("Dan"), std::string("d")});
  insert.back() = Value(Value::Object{{"operation", Value("I")}, {"recordID", Value("new")}});
  RegionData d = Data(m, {Submit(RowOf(m, "1"), "U", {std::nullopt, std::string("Anna")}),
                          Submit(RowOf(m, "2"), "D"), insert});
  ASSERT_OK(InitMetaData(rq_, d, session_, *tx_));
  auto rows = AjaxExecuteProcesses(rq_, d, session_, *tx_);
  ASSERT_OK(rows);
  ASSERT_TRUE(rows->has_value());
  // The updated row and the inserted one, found again by the key its code
  // returned; the deleted row is gone.
  ASSERT_EQ((*rows)->values.size(), 2u);
  EXPECT_EQ((*rows)->values[0].cells[1], "Anna");
  EXPECT_EQ((*rows)->values[0].meta.record_id, "r1");
  EXPECT_EQ((*rows)->values[1].cells[0], "4");
  EXPECT_EQ((*rows)->values[1].meta.record_id, "new");
  EXPECT_FALSE((*rows)->more_data);
  EndTransactions(true);
  EXPECT_EQ(Names(), "1Anna,3Cid,4Dan");
}

// A row deleted behind the page comes back from its save as a missing row:
// the empty texts of the metadata columns as one list, then its metadata.
TEST_F(GridPgTest, SavedRowDeletedBehindThePage) {
  Value m = Render();
  EndTransactions(true);
  ASSERT_TRUE(ds_->ExecScript("delete from emp where id = 2").ok());
  NextRequest();
  RegionData d = Data(m, {Submit(RowOf(m, "2"), "U", {std::nullopt, std::string("Bobby")})});
  ASSERT_OK(InitMetaData(rq_, d, session_, *tx_));
  auto rows = AjaxExecuteProcesses(rq_, d, session_, *tx_);
  ASSERT_OK(rows);
  ASSERT_TRUE(rows->has_value());
  auto text = common::json::Encode(**rows);
  ASSERT_OK(text);
  EXPECT_EQ(*text, R"({"values":[[["","",""],{"recordID":"r2","missing":true,"allowedOperations":null}]],)"
                   R"("moreData":false})");
}

TEST_F(GridPgTest, RefusesForgedRows) {
  Value m = Render();
  struct Case {
    const char* name;
    std::vector<Value> row;
    const char* error;
  };
  std::vector<Value> swapped = Submit(RowOf(m, "1"), "U");
  // The version of row 2 on row 1: the key signed into it is row 2's.
  Value::Object meta = *swapped.back().GetObject();
  meta["rowVersion"] = *RowOf(m, "2").GetArray()->back().Find("rowVersion");
  swapped.back() = Value(meta);
  std::vector<Value> moved_key = Submit(RowOf(m, "1"), "D", {std::string("2")});
  std::vector<Value> read_only = Submit(RowOf(m, "1"), "U", {std::nullopt, std::nullopt, std::string("zz")});
  std::vector<Value> short_row = {Value("1"), Value(Value::Object{{"operation", Value("U")}})};
  const Case cases[] = {
      // Another row's version.
      {"swapped version", swapped, "Operation not allowed for row"},
      // A deleted row whose key was changed in the browser.
      {"moved key", moved_key, "Operation not allowed for row"},
      // A changed read-only cell.
      {"read-only cell", read_only, "Operation not allowed for row"},
      // Fewer values than columns.
      {"short row", short_row, "Row has fewer values than the grid has columns"},
      // No metadata object.
      {"no metadata", {Value("1"), Value("x"), Value("y"), Value("z")}, "Row metadata is empty"},
  };
  for (const Case& c : cases) {
    NextRequest();
    RegionData d = Data(m, {c.row});
    common::Status st = InitMetaData(rq_, d, session_, *tx_);
    if (st) {
      auto rows = AjaxExecuteProcesses(rq_, d, session_, *tx_);
      if (!rows) st = common::Err(rows.error());
    }
    EXPECT_THAT(st, HasErrorText(c.error)) << c.name;
  }
  EXPECT_EQ(Names(), "1Ann,2Bob,3Cid");
}

TEST_F(GridPgTest, LostUpdateAndLockedRow) {
  Exec("update dg.t_dg_processing set lost_update = true, lock_row = true");
  Value m = Render();
  EndTransactions(true);

  // Another user changes row 1 after it was shown.
  ASSERT_TRUE(ds_->ExecScript("update emp set ename = 'Ann2' where id = 1").ok());
  NextRequest();
  RegionData d = Data(m, {Submit(RowOf(m, "1"), "U", {std::nullopt, std::string("Anna")})});
  ASSERT_OK(InitMetaData(rq_, d, session_, *tx_));
  EXPECT_THAT(AjaxExecuteProcesses(rq_, d, session_, *tx_),
              HasErrorText("Current version of row has changed in database since user initiated process"));
  EndTransactions(false);

  // Another transaction holds row 2: the submit fails at once.
  auto holder = common::testing::PgConnection::Open(Ds1());
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->ExecScript("begin; select * from emp where id = 2 for update;").ok());
  NextRequest();
  d = Data(m, {Submit(RowOf(m, "2"), "U", {std::nullopt, std::string("Bobby")})});
  ASSERT_OK(InitMetaData(rq_, d, session_, *tx_));
  auto locked = AjaxExecuteProcesses(rq_, d, session_, *tx_);
  ASSERT_FALSE(locked.has_value());
  EXPECT_NE(locked.error().text().find("could not obtain lock"), std::string::npos) << locked.error().text();
}

TEST_F(GridPgTest, ValidationsPerRow) {
  Value m = Render();
  NextRequest();
  RegionData d = Data(m, {Submit(RowOf(m, "1"), "U", {std::nullopt, std::string("")}),
                          Submit(RowOf(m, "2"), "U", {std::nullopt, std::string("")}),
                          Submit(RowOf(m, "3"), "D", {std::nullopt, std::string("")})});
  ASSERT_OK(InitMetaData(rq_, d, session_, *tx_));
  validation::GridValidation v;
  v.id = "v1";
  v.region_id = kGridRegion;
  v.column_id = "ENAME";
  v.validator.type = "ITEM_IS_NOT_NULL";
  v.validator.first = "ENAME";
  // Row 2 is exempt by its own values.
  v.condition.type = "ITEM_NOT_EQUALS";
  v.condition.first = "ID";
  v.condition.second = "2";
  v.condition_scope = "EACH_ROW";
  auto errors = Validate(rq_, v, session_, *tx_);
  ASSERT_OK(errors);
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_EQ((*errors)[0].record_id, "r1");
  EXPECT_EQ((*errors)[0].column_name, "ENAME");
  EXPECT_EQ((*errors)[0].region_id, kGridRegion);

  // With ONCE the condition sees only the session: no row is exempt.
  v.condition_scope = "ONCE";
  session_.Put("ID", "1");
  errors = Validate(rq_, v, session_, *tx_);
  ASSERT_OK(errors);
  EXPECT_EQ(errors->size(), 2u);
}

// Oracle code runs as one block per row with every bind IN OUT by name: a
// column's output goes into the row, any other into the session, and the
// key bound is the row's own even when the session holds a value of its
// name.
TEST_F(GridPgTest, OracleBlocksThroughTheRecordingFake) {
  constexpr int kOra = 9001;
  auto fake = std::make_unique<common::datasource::RecordingTx>();
  common::datasource::RecordingTx* calls = fake.get();
  fake->on_exec = [](const common::datasource::Call&, std::span<common::datasource::Bind> binds)
      -> common::Result<int64_t> {
    for (auto& b : binds) {
      if (b.name == "ENAME") b.value = *b.value + "!";
      if (b.name == "P_COUNT") b.value = "7";
    }
    return 1;
  };
  auto source = std::make_shared<ds::DataSource>();
  source->id = kOra;
  source->db_type = "oracle";
  txs_->Put(kOra, std::make_shared<ds::Tx>(std::move(fake), source));

  auto meta = std::make_shared<GridMeta>();
  meta->reg_attr.region_id = kGridRegion;
  meta->reg_attr.source_id = kOra;
  meta->grid_attr.editable = true;
  Column id;
  id.column_id = kGridColId;
  id.name = "ID";
  id.source_column = "id";
  id.primary_key = true;
  Column name;
  name.column_id = kGridColName;
  name.name = "ENAME";
  name.source_column = "ename";
  meta->cols = {id, name};
  Row row;
  row.values = {{"ID", "5"}, {"ENAME", "Eve"}};
  row.status = "U";
  meta->grid_rows = {row};
  session_.region_data[kGridRegion] = meta;
  session_.Put("ID", "999");

  process::GridProcess p;
  p.id = "p1";
  p.region_id = kGridRegion;
  p.update_code = "update emp set ename = :ENAME where id = :ID; :P_COUNT := sql%rowcount;";
  ASSERT_OK(ExecuteProcess(rq_, p, session_, *tx_));
  ASSERT_EQ(calls->calls.size(), 1u);
  EXPECT_EQ(calls->calls[0].sql, "begin update emp set ename = :ENAME where id = :ID; :P_COUNT := sql%rowcount; end;");
  ASSERT_EQ(calls->calls[0].binds.size(), 3u);
  EXPECT_EQ(calls->calls[0].binds[0].name, "ENAME");
  EXPECT_EQ(calls->calls[0].binds[1].name, "ID");
  EXPECT_EQ(calls->calls[0].binds[1].value, "5");
  EXPECT_EQ(calls->calls[0].binds[1].dir, common::datasource::Bind::Dir::kInOut);
  EXPECT_EQ(calls->calls[0].binds[1].max_size, 32767u);
  EXPECT_EQ(meta->grid_rows[0].values["ENAME"], "Eve!");
  EXPECT_EQ(session_.Get("P_COUNT"), "7");
}

}  // namespace
}  // namespace muro::region::grid
