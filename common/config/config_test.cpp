/*
 * Checks the connection-string builders, the copy from a settings entry and the reading of
 * configuration files. Strings are compared as exact text for order and quoting, and also parsed
 * back to see which value a keyword ends up with. The file tests write real files into a temporary
 * directory that their fixture creates and removes.
 */
#include "common/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/pg/conn_string.h"
#include "common/testing/status_matchers.h"

namespace common::config {
namespace {

// A record like those the reader is used with, holding one entry and a list of them. The JSON
// layer finds the members through kJsonFields, by the keys given there.
struct TestConf {
  DBSettings dorv;
  std::vector<DBSettings> datasources;
  static constexpr auto kJsonFields = std::tuple{
      json::Field("DORV", &TestConf::dorv),
      json::Field("datasources", &TestConf::datasources),
  };
};

// The password holds a quote and a backslash on purpose: it's a \secret must come out as it\'s a
// \\secret in the string.
Config Repo() {
  Config c;
  c.host = "db.local";
  c.port = 5432;
  c.db_name = "dorv";
  c.login = "muro";
  c.password = "it's a \\secret";
  c.min_cons = 2;
  c.max_cons = 10;
  return c;
}

// The value libpq would use for `key` (the last pair wins).
std::string Effective(const std::string& conn, const std::string& key) {
  auto params = pg::ParseConnString(conn);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_TRUE(params.has_value()) << conn;
  // A marker of its own, so that a keyword that is missing differs from one with an empty value,
  // which the empty-password case depends on.
  std::string out = "<absent>";
  if (params) {
    for (const auto& [k, v] : *params) {
      // Runs on after a match, so a later pair overwrites an earlier one.
      if (k == key) out = v;
    }
  }
  return out;
}

TEST(ConfigTest, RepositoryConnectionStringHasFixedOrderAndQuoting) {
  EXPECT_EQ(PgConStr(Repo()),
            "host='db.local' user='muro' pool_min_conns='2' pool_max_conns='10' "
            "pool_max_conn_lifetime='10m' pool_max_conn_idle_time='15m' application_name='muro' "
            "port='5432' dbname='dorv' password='it\\'s a \\\\secret'");
  EXPECT_EQ(PgConStrDS(Repo()),
            "host='db.local' user='muro' application_name='muro' port='5432' dbname='dorv' "
            "password='it\\'s a \\\\secret'");
}

// A round trip: each password is quoted by the builder and parsed back, and must be the same for
// both builders.
TEST(ConfigTest, ValuesReachLibpqUnchanged) {
  struct Case {
    const char* name;
    std::string password;
  } cases[] = {
      {"empty", ""},
      {"blanks", "a b  c"},
      {"quotes and backslashes", "x'y\\z\"w"},
      {"equals sign", "k=v"},
  };
  for (const auto& c : cases) {
    Config cfg = Repo();
    cfg.password = c.password;
    EXPECT_EQ(Effective(PgConStr(cfg), "password"), c.password) << c.name;
    EXPECT_EQ(Effective(PgConStrDS(cfg), "password"), c.password) << c.name;
  }
}

// application_name now stands in the string twice, first as muro and then as reports, and the
// second must count. sslmode has no fixed pair and is simply added.
TEST(ConfigTest, RuntimeOptionsComeLastAndReplaceFixedKeywords) {
  Config cfg = Repo();
  cfg.run_time = {{"application_name", "reports"}, {"sslmode", "disable"}};
  EXPECT_EQ(Effective(PgConStrDS(cfg), "application_name"), "reports");
  EXPECT_EQ(Effective(PgConStr(cfg), "application_name"), "reports");
  EXPECT_EQ(Effective(PgConStr(cfg), "sslmode"), "disable");
}

// The same entry is converted both ways. The runtime options are kept in both, unlike the type and
// the connection options.
TEST(ConfigTest, FromSettingsLeavesRepositoryTypeAndOptionsEmpty) {
  DBSettings s{.name = "main", .db_type = "oracle", .login = "u", .password = "p", .host = "h", .port = 1521,
               .db_name = "svc", .min_cons = 1, .max_cons = 3, .run_time = {{"a", "b"}}, .conn_opt = {{"c", "d"}}};
  Config ds = Config::FromSettings(s);
  EXPECT_EQ(ds.db_type, "oracle");
  EXPECT_EQ(ds.conn_opt.size(), 1u);
  Config repo = Config::FromSettings(s, /*repository=*/true);
  EXPECT_EQ(repo.db_type, "");
  EXPECT_TRUE(repo.conn_opt.empty());
  EXPECT_EQ(repo.run_time.size(), 1u);
}

// gtest builds a new fixture for each test, so each has a directory of its own and no file is left
// over from another.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal: mkdtemp replaces the X's in place, and the
    // resulting name is read from it afterwards.
    char tmpl[] = "/tmp/configtestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The file goes first because rmdir removes only an empty directory. A test that wrote no file
    // makes this call fail, which does no harm.
    std::remove((dir_ + "/config.json").c_str());
    rmdir(dir_.c_str());
  }
  // Uses one fixed file name, so a second call in the same test replaces the earlier text and
  // TearDown has a single file to remove.
  std::string Write(const std::string& text) {
    std::string path = dir_ + "/config.json";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

// The keys differ in case from those in kJsonFields, such as "dorv" for "DORV" and "dbname" for
// "dbName". The key "unknown" matches no field and must be passed over without an error.
TEST_F(ConfigFileTest, ReadsKeysWithoutRegardToCase) {
  auto conf = ReadConfigFile<TestConf>(Write(
      R"({"dorv":{"HOST":"h","Port":5432,"dbname":"r","unknown":1},"datasources":[{"name":"demo","dbType":"postgresql"}]})"));
  ASSERT_OK(conf);
  EXPECT_EQ(conf->dorv.host, "h");
  EXPECT_EQ(conf->dorv.port, 5432);
  EXPECT_EQ(conf->dorv.db_name, "r");
  ASSERT_EQ(conf->datasources.size(), 1u);
  EXPECT_EQ(conf->datasources[0].db_type, "postgresql");
}

// The offsets count bytes up to the end of the offending token: 35 is the end of "port", which
// stands where a closing brace was due, and 29 is the whole length of the text whose string never
// closes.
TEST_F(ConfigFileTest, FailuresNameThePathAndTheCause) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    std::string cause;
  } cases[] = {
      {"missing file", nullptr, "open {path}: No such file or directory"},
      {"port as text", R"({"DORV":{"port":"5432"}})",
       "json: cannot unmarshal string into field DBSettings.port of type int"},
      // The text breaks right after a password: the line must not show it.
      {"broken after a password", R"({"DORV":{"password":"s3cret" "port":5432}})",
       "json: syntax error at offset 35: unexpected string literal; expected '}'"},
      {"password without its closing quote", R"({"DORV":{"password":"s3cret}})",
       "json: syntax error at offset 29: invalid string: missing closing quote"},
  };
  for (const auto& c : cases) {
    std::string path = c.text ? Write(c.text) : dir_ + "/absent.json";
    auto conf = ReadConfigFile<TestConf>(path);
    ASSERT_FALSE(conf.has_value()) << c.name;
    std::string cause = c.cause;
    // The directory's name is random, so the expected cause carries a placeholder of 6 characters
    // that is replaced by the real path.
    if (auto at = cause.find("{path}"); at != std::string::npos) cause.replace(at, 6, path);
    EXPECT_EQ(conf.error().text(), "error read configuration from '" + path + "': " + cause) << c.name;
  }
  auto bad = ReadConfigFile<TestConf>(Write("{not json"));
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // parser's own wording is left open.
  EXPECT_EQ(bad.error().text().rfind("error read configuration from '", 0), 0u);
}

}  // namespace
}  // namespace common::config
