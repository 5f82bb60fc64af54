// The page tests' base: a fresh repository with its seeded dictionary, the
// repository pool, and the test database registered as data source "main"
// (its id in source_). Page 10 ("Ten", id kPage) holds a top region kTop
// with a nested table region kNested, and in it item P10_NAME (kItem) and
// item OTHER (kOther); page 20 (kPage2) holds region kTop2 and item
// P20_NAME (kItem2). Session kSession keeps values under every item and
// under kNested.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/init/db/db.h"
#include "dorv/init/ds/registry.h"

namespace dorv::page {

inline constexpr char kPage[] = "a0000000-0000-4000-8000-000000000010";
inline constexpr char kTop[] = "a0000000-0000-4000-8000-000000000011";
inline constexpr char kNested[] = "a0000000-0000-4000-8000-000000000012";
inline constexpr char kItem[] = "a0000000-0000-4000-8000-000000000013";
inline constexpr char kOther[] = "a0000000-0000-4000-8000-000000000014";
inline constexpr char kPage2[] = "a0000000-0000-4000-8000-000000000020";
inline constexpr char kTop2[] = "a0000000-0000-4000-8000-000000000021";
inline constexpr char kItem2[] = "a0000000-0000-4000-8000-000000000023";

class PageTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ =
        One("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql') "
            "returning id::text");
    Exec(std::string("insert into page.t_pages (id, page_num, page_name, page_mode) values ('") + kPage +
         "', 10, 'Ten', 'NORMAL'), ('" + kPage2 +
         "', 20, 'Twenty', 'NORMAL');"
         "insert into region.t_regions (id, id_page, id_parent, id_source, title, comp_type, source_type, "
         "source_text, generic_columns) values "
         "('" +
         kTop + "', '" + kPage + "', null, " + source_ +
         ", 'Top', null, null, null, null), "
         "('" +
         kNested + "', '" + kPage + "', '" + kTop + "', " + source_ +
         ", 'Nested', 'TABLE', 'SQL', "
         "'select 1 a', true), "
         "('" +
         kTop2 + "', '" + kPage2 + "', null, " + source_ +
         ", 'Top2', null, null, null, null);"
         "insert into cmp.t_tables (id, id_page) values ('" +
         kNested + "', '" + kPage +
         "');"
         "insert into item.t_page_items (id, id_page, id_region, name, label, id_source) values "
         "('" +
         kItem + "', '" + kPage + "', '" + kNested + "', 'P10_NAME', 'Name', " + source_ +
         "), "
         "('" +
         kOther + "', '" + kPage + "', '" + kNested + "', 'OTHER', 'Other', " + source_ +
         "), "
         "('" +
         kItem2 + "', '" + kPage2 + "', '" + kTop2 + "', 'P20_NAME', 'Name', " + source_ + ");");
    One("select app.f_create_session('DEV', 'CUSTOM', true)");
    session_ = One("select max(id)::text from app.t_sessions");
    Exec(
        "insert into app.t_session_values (id_session, item_name, item_value, id_item) values "
        "(" +
        session_ + ", 'P10_NAME', 'a', '" + kItem + "'), (" + session_ + ", 'OTHER', 'b', '" + kOther +
        "'), "
        "(" +
        session_ + ", 'P20_NAME', 'c', '" + kItem2 + "'), (" + session_ + ", null, 'state', '" + kNested + "')");
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
    ASSERT_OK(sources_.AddSource(*pool_, std::make_shared<db::PostgresDB>(pool_), "main", "postgresql"));
  }

  // The single value of a query as text; "NULL" for a null.
  std::string One(std::string_view sql, const std::vector<common::testing::Param>& params = {}) {
    auto r = Query(sql, params);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok() || r.rows() == 0) return "<no row>";
    return r.is_null(0, 0) ? "NULL" : r.value(0, 0);
  }

  common::Context ctx_ = common::Context::Background();
  std::shared_ptr<common::pg::Pool> pool_;
  ds::Sources sources_;
  std::string source_;
  std::string session_;
};

}  // namespace dorv::page
