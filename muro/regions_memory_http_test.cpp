// What the regions that show every row of their statement cost the running
// page server: the built `muro` binary as a child process answers each such
// kind (TILES, CHART, TREE, COLSTAT, CALENDAR, CHAT) over many rows, and its
// peak resident memory (VmHWM, reset through /proc/<pid>/clear_refs) is set
// beside the size of the answer; over rows of a few batches the answers
// keep the very bytes they had when the rows were held as values first.
//
// Every region reads the first BENCH_ROWS rows of its statement (the
// session value, one row without it), so that a page is first shown small.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "common/testing/test_database.h"
#include "muro/pkg/cs/cs.h"
#include "muro/testing/muro_config.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro::regions_memory {
namespace {

constexpr int kTableRows = 400000;

// The data source's rows: texts with characters the JSON writer escapes,
// decimal amounts, times; a tree of ten children a node.
constexpr const char* kRowsTable = R"(
create table bench_rows (id int primary key, parent int, label text, note text, amount numeric,
                         starts timestamp, ends timestamp, author text);
insert into bench_rows
  select i, i / 10, 'Row ' || i,
         case when i % 10 = 0 then 'a <quoted> "note" & more' when i % 10 = 1 then 'é ü' else 'note ' || i end,
         (i % 1000) / 4.0,
         timestamp '2024-01-01' + (i % 10000) * interval '1 hour',
         timestamp '2024-01-01' + (i % 10000) * interval '1 hour' + interval '30 minutes',
         'user' || (i % 100)
  from generate_series(1, {0}) i;
)";

// Pages 900 (empty) to 906, one region each on data source {0}.
constexpr const char* kPages = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public)
select ('00000000-0000-4000-8000-000000000' || n)::uuid, n, 'Regions ' || n, 'NORMAL', true
from generate_series(900, 906) n;
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_type, source_input)
values
  ('10000000-0000-4000-8000-000000000901', '00000000-0000-4000-8000-000000000901', 'body', 1, 'tiles', 'TILES',
   12, false, false, {0}, $$select label as "TITLE", note as "TXT", 'Row ' || id as "DESCR", 'fa-star' as "ICON",
   'blue' as "COLOR" from bench_rows where id <= coalesce($1::int, 1) order by id$$, null, '{{BENCH_ROWS}}'),
  ('10000000-0000-4000-8000-000000000902', '00000000-0000-4000-8000-000000000902', 'body', 1, 'chart', 'CHART',
   12, false, false, {0}, $$select label as "DAY", amount as "QTY", amount * 2 as "TWICE" from bench_rows
   where id <= coalesce($1::int, 1) order by id$$, null, '{{BENCH_ROWS}}'),
  ('10000000-0000-4000-8000-000000000903', '00000000-0000-4000-8000-000000000903', 'body', 1, 'tree', 'TREE',
   12, false, false, {0}, $$select id as "ID", parent as "PARENT", note as "LABEL" from bench_rows
   where id <= coalesce($1::int, 1) order by id$$, null, '{{BENCH_ROWS}}'),
  ('10000000-0000-4000-8000-000000000904', '00000000-0000-4000-8000-000000000904', 'body', 1, 'colstat', 'COLSTAT',
   12, false, false, {0}, $$select label, note from bench_rows where id <= coalesce($1::int, 1) order by id$$,
   null, '{{BENCH_ROWS}}'),
  ('10000000-0000-4000-8000-000000000905', '00000000-0000-4000-8000-000000000905', 'body', 1, 'calendar',
   'CALENDAR', 12, false, false, {0}, $$select id, note as title, starts as ev_start, ends as ev_end,
   author as css from bench_rows where id <= coalesce($1::int, 1) order by id$$, null, '{{BENCH_ROWS}}'),
  ('10000000-0000-4000-8000-000000000906', '00000000-0000-4000-8000-000000000906', 'body', 1, 'chat', 'CHAT',
   12, false, false, {0}, $$select note as comment_text, author as user_name,
   to_char(starts, 'YYYY-MM-DD HH24:MI') as comment_date, 'left' as align from bench_rows
   where id <= coalesce($1::int, 1) order by id$$, null, '{{BENCH_ROWS}}');
insert into cmp.t_tiles (id, id_page, theme, columns, view, align, icon_contrast, title_column, text_column,
                         desc_column, icon_column, color_column)
values ('10000000-0000-4000-8000-000000000901', '00000000-0000-4000-8000-000000000901', 'light', '3', 'grid',
        'left', false, 'TITLE', 'TXT', 'DESCR', 'ICON', 'COLOR');
insert into cmp.t_charts (id, id_page, chart_type, category_column, dynamic_load, width)
values ('10000000-0000-4000-8000-000000000902', '00000000-0000-4000-8000-000000000902', 'BAR', 'DAY', false, 800);
insert into cmp.t_chart_series (id_region, id_page, seq, name, value_column, condition_type, condition_first)
values ('10000000-0000-4000-8000-000000000902', '00000000-0000-4000-8000-000000000902', 1, 'Quantity', 'QTY',
        null, null),
       ('10000000-0000-4000-8000-000000000902', '00000000-0000-4000-8000-000000000902', 2, 'Twice', 'TWICE',
        null, null);
insert into cmp.t_trees (id, id_page, pkey_col, fkey_col, label_col, link_column, height)
values ('10000000-0000-4000-8000-000000000903', '00000000-0000-4000-8000-000000000903', 'ID', 'PARENT', 'LABEL',
        null, '400px');
insert into cmp.t_calendars (id, id_page, views, display_column, start_column, end_column, css_column, view_link,
                             height, show_time, drag_drop, show_tooltip, show_weekend)
values ('10000000-0000-4000-8000-000000000905', '00000000-0000-4000-8000-000000000905', '{{month,week}}', 'title',
        'ev_start', 'ev_end', 'css', '/content/20?id=#id#', null, true, false, true, false);
insert into cmp.t_chat (id, id_page, height, scroll_bottom)
values ('10000000-0000-4000-8000-000000000906', '00000000-0000-4000-8000-000000000906', '300px', true);
update app.t_settings set value = '900' where key in ('LOGIN_PAGE', 'HOME_PAGE');
)";

struct Case {
  const char* kind;
  int page;
  const char* id;         // the region's static id
  int rows;               // the rows of the answer whose memory is measured, some MiB of it
  bool calendar = false;  // its events (action CALENDAR) in place of REFRESH
};

const Case kCases[] = {
    {"TILES", 901, "tiles", 100000},     {"CHART", 902, "chart", kTableRows},         {"TREE", 903, "tree", 100000},
    {"COLSTAT", 904, "colstat", 200000}, {"CALENDAR", 905, "calendar", 100000, true}, {"CHAT", 906, "chat", 100000},
};

class RegionsMemoryTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ds_db_ = dbname() + "_ds";
    auto ds = common::testing::PgConnection::CreateEmpty(ds_db_);
    ASSERT_NE(ds, nullptr);
    auto res = ds->ExecScript(fmt::format(kRowsTable, kTableRows));
    ASSERT_TRUE(res.ok()) << res.error();
    auto source = Query(
        "insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')"
        " returning id");
    ASSERT_TRUE(source.ok()) << source.error();
    Exec(fmt::format(kPages, source.value(0, 0)));
  }

  void TearDown() override {
    if (!ds_db_.empty()) {
      if (auto admin = common::testing::PgConnection::Open("postgres")) {
        admin->ExecScript("drop database if exists \"" + ds_db_ + "\" with (force)");
      }
    }
    DatabaseTest::TearDown();
  }

  // A server of its own, with a session that has seen page `page` over
  // one row.
  struct Server {
    std::unique_ptr<muro::testing::WorkDir> dir;
    std::unique_ptr<muro::testing::ServerProcess> process;
    int port = 0;
    std::string cookie;
  };
  void Start(int page, Server& s) {
    s.port = muro::testing::FreePort();
    s.dir = std::make_unique<muro::testing::WorkDir>("muro_regions_memory");
    s.dir->Write("config.json",
                 muro::testing::MuroConfig(muro::testing::PgServer::Of(db().raw()), s.port, dbname(), "main", ds_db_));
    s.process = std::make_unique<muro::testing::ServerProcess>(MURO_BINARY, *s.dir, std::vector<std::string>{},
                                                               common::testing::WithoutQuarantine());
    ASSERT_TRUE(s.process->WaitListening(s.port)) << s.process->Stderr();
    muro::testing::HttpAnswer visit = muro::testing::Get(s.port, "/muro/showPage?page=900");
    ASSERT_EQ(visit.status, 200) << visit.body;
    for (const std::string& c : visit.set_cookies) {
      if (c.starts_with("session=")) s.cookie = c.substr(0, c.find(';'));
    }
    ASSERT_FALSE(s.cookie.empty());
    muro::testing::HttpAnswer small = Show(s, page, "");
    ASSERT_EQ(small.status, 200) << small.body.substr(0, 300);
  }

  // The page over the rows that `query` asks for; a request over many rows
  // waits for its answer up to `limit`.
  static muro::testing::HttpAnswer Show(const Server& s, int page, const std::string& query,
                                        muro::testing::Clock::duration limit = muro::testing::kLimit) {
    return muro::testing::Http(s.port, {.target = fmt::format("/muro/showPage?page={}{}", page, query),
                                        .headers = {{"Cookie", s.cookie}},
                                        .limit = limit});
  }

  // The region's REFRESH over `rows` rows, or the calendar's events.
  static muro::testing::HttpAnswer Refresh(const Server& s, const Case& c, int rows,
                                           muro::testing::Clock::duration limit = muro::testing::kLimit) {
    const std::string body =
        c.calendar
            ? fmt::format(R"({{"action":"CALENDAR","data":{{"page":{},"id":"{}","items":{{"BENCH_ROWS":"{}",)"
                          R"("G01":"20000101000000","G02":"20991231000000"}}}}}})",
                          c.page, c.id, rows)
            : fmt::format(R"({{"action":"REFRESH","data":{{"page":{},"id":"{}","items":{{"BENCH_ROWS":"{}"}}}}}})",
                          c.page, c.id, rows);
    return muro::testing::Http(s.port, {.method = "POST",
                                        .target = "/muro/callAction",
                                        .headers = {{"Cookie", s.cookie}, {"Content-Type", "application/json"}},
                                        .body = body,
                                        .limit = limit});
  }

  static void Stop(Server& s) {
    s.process->Signal(SIGTERM);
    EXPECT_EQ(s.process->Wait(), 0) << s.process->Stderr();
  }

  std::string ds_db_;
};

// Over rows of three batches each kind answers the bytes it answered when
// it held its rows first (their length and HMAC-SHA256 under the key
// "bytes", taken from that code); the page model holds the same text.
TEST_F(RegionsMemoryTest, RowsOfSeveralBatchesKeepTheirBytes) {
  struct Want {
    const char* kind;
    size_t refresh_size;
    const char* refresh_digest;
  } wants[] = {
      {"TILES", 235516, "64a5a4024ede6259dda811b667a12b219a49f6b0f7da60886904c146e948c5fe"},
      {"CHART", 52054, "28dafe55d6214bc2861284c07fac0cb26dc3888a72b69d4cddfb35130548e1ca"},
      {"TREE", 197254, "9d203a6827e5af50d7632cec4eda7239a2c7daf1a4120abbfef854aea31de1c6"},
      {"COLSTAT", 107535, "59cda27fae16276a70d94f1ac9506add203f074ef9838c53cd367598edb3ccee"},
      {"CALENDAR", 333776, "31a820612098d1464cb1e88ed56b053e64ccc85dd4b7a1fc584e2e72eba55971"},
      {"CHAT", 437461, "28456e7b627117b3be430aea9a63b1e6ef730722fe16be70f63fb7a52d76383f"},
  };
  Server s;
  ASSERT_NO_FATAL_FAILURE(Start(900, s));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    ASSERT_STREQ(c.kind, wants[i].kind);
    muro::testing::HttpAnswer a = Refresh(s, c, 2500);
    ASSERT_EQ(a.status, 200) << c.kind << ": " << a.body.substr(0, 300);
    EXPECT_EQ(a.body.size(), wants[i].refresh_size) << c.kind;
    EXPECT_EQ(muro::cs::ComputeHex(a.body, "bytes"), wants[i].refresh_digest) << c.kind;
  }
  Stop(s);
}

// Each kind's answer over many rows (the rows written into the answer's
// text as they are read, the text written once) takes muro's peak less than
// four times the answer above what it held before, in the page model and in
// REFRESH; it took five to fifteen times when the rows were kept whole,
// then as values, and the page model's text was copied into an envelope.
TEST_F(RegionsMemoryTest, PeakStaysUnderFourTimesTheAnswer) {
  for (const Case& c : kCases) {
    for (const bool page_model : {true, false}) {
      // The calendar's page model carries no events.
      if (c.calendar && page_model) continue;
      const std::string what = fmt::format("{} {}", c.kind, page_model ? "showPage" : "REFRESH");
      Server s;
      ASSERT_NO_FATAL_FAILURE(Start(c.page, s));
      const long before = static_cast<long>(s.process->ResidentKiB());
      ASSERT_TRUE(s.process->ResetPeak());
      // Over this many rows a sanitized build on a busy core takes a minute.
      const auto sent = muro::testing::Clock::now();
      muro::testing::HttpAnswer a =
          page_model ? Show(s, c.page, fmt::format("&BENCH_ROWS={}", c.rows), muro::testing::kLongLimit)
                     : Refresh(s, c, c.rows, muro::testing::kLongLimit);
      const double seconds = std::chrono::duration<double>(muro::testing::Clock::now() - sent).count();
      const long peak = static_cast<long>(s.process->PeakResidentKiB());
      ASSERT_EQ(a.status, 200) << what << ": " << a.body.substr(0, 300);
      const double answer_mib = static_cast<double>(a.body.size()) / (1 << 20);
      const double grown_mib = static_cast<double>(peak - before) / 1024;
      std::printf(
          "%s over %d rows: answer %.1f MiB in %.1f s, muro's peak resident memory %.1f MiB above its %.1f MiB "
          "before, %.2f times the answer\n",
          what.c_str(), c.rows, answer_mib, seconds, grown_mib, static_cast<double>(before) / 1024,
          grown_mib / answer_mib);
      EXPECT_GT(answer_mib, 4) << what << ": the rows are not all in the answer";
      EXPECT_LT(grown_mib, 4 * answer_mib) << what;
      Stop(s);
    }
  }
}

}  // namespace
}  // namespace muro::regions_memory
