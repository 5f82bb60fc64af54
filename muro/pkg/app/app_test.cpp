/*
 * Checks the settings and release number reads against a live database from the PgTest fixture.
 * The tests change rows first and then compare what the functions return, both through direct
 * queries and through a snapshot held in the request's scope.
 */
#include "muro/pkg/app/app.h"

#include <optional>
#include <string>

#include "common/pg/test_fixture.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"

namespace muro::app {
namespace {

class AppTest : public common::pg::pgtest::PgTest {};

TEST_F(AppTest, SettingsReadBlankValuesAsAbsent) {
  Exec(R"(
      update app.t_settings set value = '  12  ' where key = 'HOME_PAGE';
      update app.t_settings set value = '   ' where key = 'LOGIN_PAGE';
      update app.t_settings set value = '' where key = 'APP_NAME';
      update app.t_settings set value = 'Y' where key = 'PREVENT_MSESSIONS';)");
  auto conn = Connect();
  ASSERT_NE(conn, nullptr);
  RequestScope rq{ctx_};

  auto all = GetAppSettings(rq, *conn);
  ASSERT_OK(all);
  EXPECT_EQ(all->at("HOME_PAGE"), std::optional<std::string>("12"));
  EXPECT_EQ(all->at("LOGIN_PAGE"), std::nullopt);
  EXPECT_EQ(all->at("APP_NAME"), std::nullopt);
  // at() throws for a key that is not in the map, so this needs the fixture's data to hold a
  // REPORT_SERVER row whose value is NULL or blank.
  EXPECT_EQ(all->at("REPORT_SERVER"), std::nullopt);
  EXPECT_EQ(all->at("PREVENT_MSESSIONS"), std::optional<std::string>("Y"));

  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"value trimmed", "HOME_PAGE", "12"},
      {"only blanks", "LOGIN_PAGE", std::nullopt},
      {"empty text", "APP_NAME", std::nullopt},
      {"NULL value", "REPORT_SERVER", std::nullopt},
      {"missing key", "NO_SUCH_KEY", std::nullopt},
      {"key compared exactly", "home_page", std::nullopt},
  };
  // Each case by its own query and from the snapshot of all settings a
  // request holds: the two must agree.
  RequestScope with_snapshot{ctx_};
  // The scope only borrows the map, so `all` has to outlive with_snapshot.
  with_snapshot.settings = &*all;
  for (const RequestScope* scope : {&rq, &with_snapshot}) {
    for (const Case& c : cases) {
      auto got = GetAppSetting(*scope, c.key, *conn);
      ASSERT_OK(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name << (scope == &rq ? "" : " (snapshot)");
    }
  }
}

TEST_F(AppTest, SettingsInsideTheRequestTransaction) {
  auto conn = Connect();
  ASSERT_NE(conn, nullptr);
  auto tx = conn->Begin(ctx_);
  ASSERT_OK(tx);
  RequestScope rq{ctx_};
  ASSERT_OK(tx->Exec(ctx_, "update app.t_settings set value = 'x' where key = 'JS_FILES'"));
  // The update is not committed yet, so "x" can be seen only if the read runs on the transaction
  // passed in.
  auto got = GetAppSetting(rq, kJsFiles, *tx);
  ASSERT_OK(got);
  EXPECT_EQ(*got, std::optional<std::string>("x"));
  // A missing key leaves the transaction usable.
  ASSERT_OK(GetAppSetting(rq, "NO_SUCH_KEY", *tx));
  EXPECT_OK(tx->Commit(ctx_));
}

TEST_F(AppTest, Version) {
  auto conn = Connect();
  ASSERT_NE(conn, nullptr);
  RequestScope rq{ctx_};
  auto v = GetVersion(rq, *conn);
  ASSERT_OK(v);
  // The expected number is read from the table itself, so a new release does not break the test.
  EXPECT_EQ(*v, Query("select version_number from ver.dorv_release").value(0, 0));

  Exec("delete from ver.dorv_release");
  v = GetVersion(rq, *conn);
  ASSERT_FALSE(v);
  // GetVersion must pass the NoRows error on in a form that Is() still recognises.
  EXPECT_TRUE(v.error().Is(common::pg::NoRows())) << v.error().text();
}

}  // namespace
}  // namespace muro::app
