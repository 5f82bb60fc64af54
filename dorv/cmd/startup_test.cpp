// End-to-end tests of the builder server's start-up and shut-down: every
// case runs the built `dorv` binary as a child process in a temporary
// working directory holding its own config.json, then checks the log lines,
// the exit status, the environment it prepared and what it answers over
// HTTP.
//
// Each case gets its own repository database (from the test template) and
// its own TCP port, so the cases run in parallel with each other.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/server_process.h"
#include "common/testing/test_database.h"
#include "common/testing/truth_settings.h"
#include "dorv/pkg/services/routes.h"

#ifndef DORV_BINARY
#error "DORV_BINARY must name the built dorv executable"
#endif

namespace dorv {
namespace {

namespace fs = std::filesystem;
using common::testing::Clock;
using common::testing::ConnectLoopback;
using common::testing::EnvChanges;
using common::testing::FreePort;
using common::testing::Get;
using common::testing::Http;
using common::testing::HttpAnswer;
using common::testing::ListenLoopback;
using common::testing::SendAll;
using nlohmann::json;

constexpr uid_t kNobody = 65534;

class WorkDir : public common::testing::WorkDir {
 public:
  WorkDir() : common::testing::WorkDir("dorv_startup") {}
};

// The built dorv binary in a working directory of the test, with HOME set to
// a directory of the test unless `env` says otherwise.
class DorvProcess : public common::testing::ServerProcess {
 public:
  DorvProcess(const WorkDir& dir, std::vector<std::string> args, EnvChanges env = {})
      : ServerProcess(DORV_BINARY, dir, std::move(args), WithHome(dir, std::move(env))) {}

  // Runs the binary as the user nobody (through setpriv), without the
  // Kerberos credential cache of the test peers, which is root's: libpq
  // probes GSSAPI encryption when it connects, and the system's libkrb5
  // crashes there (krb5_cccol_have_content) on a cache its user may not
  // read.
  struct AsNobody {};
  DorvProcess(AsNobody, const WorkDir& dir, EnvChanges env)
      : ServerProcess("/usr/bin/setpriv", dir,
                      {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups",
                       DORV_BINARY},
                      WithoutRootsCredentials(std::move(env))) {}

 private:
  static EnvChanges WithoutRootsCredentials(EnvChanges env) {
    if (!env.contains("KRB5CCNAME")) env["KRB5CCNAME"] = std::nullopt;
    return env;
  }
  static EnvChanges WithHome(const WorkDir& dir, EnvChanges env) {
    if (!env.contains("HOME")) env["HOME"] = (dir.path() / "home").string();
    return env;
  }
};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The messages of the log, without their time stamps; every line must carry
// one ("YYYY/MM/DD HH:MM:SS "): a message is one line.
std::vector<std::string> Messages(const std::string& log) {
  static const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_search(line, kStamp)) << "log line without time stamp: " << line;
    std::string message = line.size() >= 20 ? line.substr(20) : line;
    // A fresh working directory holds no Git work tree: that line, which
    // ServesUntilSignalled checks, is left out of every sequence.
    if (message.starts_with("error load git repo ")) continue;
    out.push_back(std::move(message));
  }
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "last log line unterminated: " << log;
  return out;
}

// -version prints the two lines and exits without touching any file.
TEST(StartupFlagsTest, VersionPrintsTwoLinesAndReadsNothing) {
  struct Case {
    const char* name;
    const char* flag;
    bool broken_files;
  } cases[] = {
      {"empty directory", "-version", false},
      {"double dash, broken files present", "--version", true},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.broken_files) {
      dir.Write("config.json", "{");
      dir.Write("auth_config.json", "[");
    }
    DorvProcess dorv(dir, {c.flag});
    EXPECT_EQ(dorv.Wait(), 0) << c.name;
    // The build's version and the time it was configured, as muro prints them.
    static const std::regex kOutput(R"(VERSION: \d+\.\d+\.\d+\nBUILD TIME: \d{2}\.\d{2}\.\d{4}_\d{2}:\d{2}:\d{2}\n)");
    EXPECT_TRUE(std::regex_match(dorv.Stdout(), kOutput)) << c.name << ": " << dorv.Stdout();
    EXPECT_EQ(dorv.Stderr(), "") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "home")) << c.name;
  }
}

TEST(StartupFlagsTest, BadCommandLinePrintsUsageAndExitsTwo) {
  struct Case {
    const char* flag;
    const char* message;
  } cases[] = {
      {"-port=8080", "flag provided but not defined: -port\n"},
      {"-v=high", "invalid value \"high\" for flag -v: parse error\n"},
      // Asked for, the usage comes alone.
      {"-help", "Usage of dorv:\n"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    DorvProcess dorv(dir, {c.flag});
    EXPECT_EQ(dorv.Wait(), 2) << c.flag;
    std::string err = dorv.Stderr();
    EXPECT_TRUE(StartsWith(err, c.message)) << c.flag << ": " << err;
    EXPECT_NE(err.find("Usage of dorv:\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  -version\n    \tShow app version and exit\n"), std::string::npos) << err;
    EXPECT_EQ(dorv.Stdout(), "") << c.flag;
  }
}

// Failures before any database is reached: one log line, exit status 1. A
// file broken right after a password does not show the password.
TEST(StartupConfigTest, BadConfigurationEndsStartUp) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no config.json
    std::string message;
  } cases[] = {
      {"no config.json", std::nullopt,
       "error read configuration from 'config.json': open config.json: No such file or directory"},
      {"broken after a password", R"({"DORV":{"login":"dorv","password":"s3cr3t-pw" "port":5432}})",
       "error read configuration from 'config.json': json: syntax error at offset 53: unexpected string literal; "
       "expected '}'"},
      {"password without its closing quote", "{\"DORV\":{\"password\":\"s3cr3t-pw\n}}",
       "error read configuration from 'config.json': json: syntax error at offset 31: invalid string: control "
       "character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"port as text", R"({"DORV":{"password":"s3cr3t-pw","port":"5432"}})",
       "error read configuration from 'config.json': json: cannot unmarshal string into field DBSettings.port of "
       "type int"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.config) dir.Write("config.json", *c.config);
    DorvProcess dorv(dir, {});
    EXPECT_EQ(dorv.Wait(), 1) << c.name;
    EXPECT_EQ(Messages(dorv.Stderr()), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(dorv.Stderr().find("s3cr3t"), std::string::npos) << c.name;
    EXPECT_EQ(dorv.Stdout(), "") << c.name;
  }
}

// Cases with a real repository: a fresh database from the template holding
// the data-source row "demo".
class StartupTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The child connects to the same server as this fixture.
    pg_conn* conn = db().raw();
    host_ = PQhost(conn);
    pg_port_ = std::atoi(PQport(conn));
    user_ = PQuser(conn);
    password_ = PQpass(conn) != nullptr ? PQpass(conn) : "";
    Exec("insert into app.t_data_sources (source_name, database_type) values ('demo', 'postgresql')");
    ds_id_ = Query("select id from app.t_data_sources where source_name = 'demo'").value(0, 0);
    // A builder user, so that the start has nothing to say about the first.
    Exec("insert into app.t_app_users (user_name, user_role, password_hash)"
         " values ('DEV', 'ADMIN', crypt('pw-dev', gen_salt('bf', 4)))");
  }

  json Repository() const {
    return {{"host", host_},          {"port", pg_port_}, {"dbName", dbname()}, {"login", user_},
            {"password", password_}, {"minCons", 1},     {"maxCons", 4}};
  }
  // A data source on the repository's own database.
  json DataSource(const std::string& name, const std::string& type) const {
    json entry = Repository();
    entry["name"] = name;
    entry["dbType"] = type;
    return entry;
  }
  // config.json with the repository, the given data sources (nullopt: no
  // "datasources" key) and the HTTP port.
  json Config(int port, std::optional<json> datasources) const {
    json c = {{"app", {{"port", std::to_string(port)}}}, {"DORV", Repository()}};
    if (datasources) c["datasources"] = *datasources;
    return c;
  }

  std::string Loaded() const { return "Data source demo with id " + ds_id_ + " loaded"; }
  static std::string HomeSet(const WorkDir& dir) {
    return "[INIT] HOME already set: " + (dir.path() / "home").string();
  }

  std::string host_;
  int pg_port_ = 0;
  std::string user_;
  std::string password_;
  std::string ds_id_;
};

// A normal start answers over HTTP, and either signal stops it gracefully
// with status 0.
TEST_F(StartupTest, ServesUntilSignalled) {
  struct Case {
    const char* name;
    int sig;
    const char* sig_name;
    std::optional<json> datasources;
  } cases[] = {
      {"SIGTERM with a data source", SIGTERM, "terminated", json::array({DataSource("demo", "postgresql")})},
      {"SIGINT with an empty list", SIGINT, "interrupt", json::array()},
      {"SIGTERM without the key", SIGTERM, "terminated", std::nullopt},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    const int port = FreePort();
    // The runtime's configuration works as it is: its URL options are ignored.
    json conf = Config(port, c.datasources);
    conf["git"] = {{"login", "dev"}, {"password", "pw"}};
    if (c.datasources && !c.datasources->empty()) conf["datasources"][0]["connOptions"] = {{"TIMEOUT", "5"}};
    dir.Write("config.json", conf.dump());
    DorvProcess dorv(dir, {});
    ASSERT_TRUE(dorv.WaitListening(port)) << c.name << ": " << dorv.Stderr();

    std::vector<std::string> expected = {HomeSet(dir), "DORV database connection tested successfully",
                                         "Reading data sources from dorv"};
    if (c.datasources && !c.datasources->empty()) expected.push_back(Loaded());
    expected.push_back("Listening on port " + std::to_string(port));
    EXPECT_EQ(Messages(dorv.Stderr()), expected) << c.name;
    // No work tree yet: logged, and start-up goes on.
    EXPECT_NE(dorv.Stderr().find("error load git repo \"" + (dir.path() / "repo").string() + "\": "),
              std::string::npos)
        << c.name;

    struct Probe {
      const char* method;
      const char* target;
      int status;
    } probes[] = {
        {"GET", "/ds/version", 200},  // open, read from the repository
        {"GET", "/ds/pages", 401},
        {"GET", "/ds/pages/", 401},  // the redirect comes after the session check
        {"PUT", "/ds/pages/5", 405},
        {"GET", "/ds/nothing", 404},
        {"GET", "/ds//pages", 301},
    };
    for (const auto& p : probes) {
      HttpAnswer a = Http(port, {.method = p.method, .target = p.target});
      EXPECT_EQ(a.error, "") << c.name << " " << p.target;
      EXPECT_EQ(a.status, p.status) << c.name << " " << p.method << " " << p.target << ": " << a.body;
    }

    dorv.Signal(c.sig);
    EXPECT_EQ(dorv.Wait(), 0) << c.name << ": " << dorv.Stderr();
    expected.push_back(std::string("shutdown started signal ") + c.sig_name);
    expected.push_back(std::string("shutdown complete signal ") + c.sig_name);
    EXPECT_EQ(Messages(dorv.Stderr()), expected) << c.name;
    EXPECT_EQ(dorv.Stdout(), "") << c.name;
    // HOME was set: nothing was made under it.
    EXPECT_FALSE(fs::exists(dir.path() / "home")) << c.name;
  }
}

// Data sources are opened and registered in file order; the first one that
// fails ends the start-up with its error and status 1.
TEST_F(StartupTest, DataSourceFailuresEndStartUp) {
  json unreachable = DataSource("demo", "postgresql");
  const int closed_port = FreePort();
  unreachable["port"] = closed_port;
  unreachable["password"] = "s3cr3t-pw";
  json oracle = DataSource("demo", "oracle");
  oracle["password"] = "s3cr3t-pw";
  struct Case {
    const char* name;
    json datasources;
    std::vector<std::string> loaded;  // lines of sources loaded before the failure
    std::string message;              // the last line; empty: names the closed port
  } cases[] = {
      {"type with a capital letter", json::array({DataSource("demo", "Postgresql")}), {},
       "unsuported database. Name: demo; Type: Postgresql"},
      {"Oracle client missing", json::array({oracle}), {},
       "oracle: the Oracle client library (OCI) is not available in this build; Oracle data sources cannot be "
       "opened"},
      {"name without a row", json::array({DataSource("sales", "postgresql")}), {},
       "Data source sales not found in config. Please define connection options and try again."},
      {"second entry fails after the first loaded",
       json::array({DataSource("demo", "postgresql"), DataSource("sales", "postgresql")}), {Loaded()},
       "Data source sales not found in config. Please define connection options and try again."},
      {"data source unreachable", json::array({unreachable}), {}, ""},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    dir.Write("config.json", Config(FreePort(), c.datasources).dump());
    DorvProcess dorv(dir, {});
    EXPECT_EQ(dorv.Wait(), 1) << c.name;
    std::vector<std::string> messages = Messages(dorv.Stderr());
    std::vector<std::string> expected = {HomeSet(dir), "DORV database connection tested successfully",
                                         "Reading data sources from dorv"};
    expected.insert(expected.end(), c.loaded.begin(), c.loaded.end());
    if (c.message.empty()) {
      ASSERT_EQ(messages.size(), expected.size() + 1) << c.name << ": " << dorv.Stderr();
      EXPECT_NE(messages.back().find("port " + std::to_string(closed_port)), std::string::npos) << c.name;
      messages.pop_back();
    } else {
      expected.push_back(c.message);
    }
    EXPECT_EQ(messages, expected) << c.name;
    EXPECT_EQ(dorv.Stderr().find("s3cr3t"), std::string::npos) << c.name;
  }
}

// Two entries of one name both open a pool; the later one is registered.
TEST_F(StartupTest, TwoEntriesWithOneName) {
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json",
            Config(port, json::array({DataSource("demo", "postgresql"), DataSource("demo", "postgresql")})).dump());
  DorvProcess dorv(dir, {});
  ASSERT_TRUE(dorv.WaitListening(port)) << dorv.Stderr();
  EXPECT_EQ(Messages(dorv.Stderr()),
            (std::vector<std::string>{HomeSet(dir), "DORV database connection tested successfully",
                                      "Reading data sources from dorv", Loaded(), Loaded(),
                                      "Listening on port " + std::to_string(port)}));
  dorv.Signal(SIGTERM);
  EXPECT_EQ(dorv.Wait(), 0) << dorv.Stderr();
}

// The address is logged with the port bound: the one config.json names, or
// the one the system chose when it names none.
TEST_F(StartupTest, LogsThePortItListensOn) {
  const int free_port = FreePort();
  struct Case {
    const char* name;
    std::optional<std::string> port;  // nullopt: no "port" key
  } cases[] = {
      {"port given", std::to_string(free_port)},
      {"no port", std::nullopt},
      {"empty port", ""},
      {"port 0", "0"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    json conf = Config(0, std::nullopt);
    if (c.port) {
      conf["app"]["port"] = *c.port;
    } else {
      conf["app"].erase("port");
    }
    dir.Write("config.json", conf.dump());
    DorvProcess dorv(dir, {});
    const int port = dorv.WaitListeningPort();
    ASSERT_GT(port, 0) << c.name << ": " << dorv.Stderr();
    if (c.port == std::to_string(free_port)) {
      EXPECT_EQ(port, free_port) << c.name;
    }
    HttpAnswer a = Get(port, "/ds/version");
    EXPECT_EQ(a.status, 200) << c.name << ": " << a.error << a.body;
    dorv.Signal(SIGTERM);
    EXPECT_EQ(dorv.Wait(), 0) << c.name << ": " << dorv.Stderr();
  }
}

// With no builder user the start says how to make the first: every sign-in
// would be refused otherwise, with no word why. DORV_ADMIN_PASSWORD makes it.
TEST_F(StartupTest, SaysHowToMakeTheFirstBuilderUser) {
  const std::string hint =
      "No builder user yet: start dorv once with DORV_ADMIN_PASSWORD set (and DORV_ADMIN_USER, default ADMIN) to "
      "make the first, an administrator";
  struct Case {
    const char* name;
    bool user_exists;
    EnvChanges env;
    std::vector<std::string> lines;  // before the Git environment's
    std::string login;               // signs in with the password "first-pw"; empty: nobody can
  } cases[] = {
      {"no user, no password", false, {}, {hint}, ""},
      {"no user, empty password", false, {{"DORV_ADMIN_PASSWORD", ""}}, {hint}, ""},
      {"no user, a password", false, {{"DORV_ADMIN_PASSWORD", "first-pw"}},
       {"Created the first builder user ADMIN as ADMIN"}, "ADMIN"},
      {"no user, a name and a password", false,
       {{"DORV_ADMIN_PASSWORD", "first-pw"}, {"DORV_ADMIN_USER", "boss"}},
       {"Created the first builder user boss as ADMIN"}, "boss"},
      {"a user", true, {}, {}, ""},
      {"a user and a password", true, {{"DORV_ADMIN_PASSWORD", "first-pw"}}, {}, ""},
  };
  for (const auto& c : cases) {
    if (!c.user_exists) Exec("delete from app.t_app_users");
    WorkDir dir;
    const int port = FreePort();
    dir.Write("config.json", Config(port, std::nullopt).dump());
    DorvProcess dorv(dir, {}, c.env);
    ASSERT_TRUE(dorv.WaitListening(port)) << c.name << ": " << dorv.Stderr();
    std::vector<std::string> expected = c.lines;
    expected.insert(expected.end(), {HomeSet(dir), "DORV database connection tested successfully",
                                     "Reading data sources from dorv", "Listening on port " + std::to_string(port)});
    EXPECT_EQ(Messages(dorv.Stderr()), expected) << c.name;
    if (!c.login.empty()) {
      HttpAnswer a = Http(port, {.method = "POST",
                                 .target = "/ds/login",
                                 .body = R"({"login":")" + c.login + R"(","password":"first-pw","type":"custom"})"});
      EXPECT_EQ(a.status, 200) << c.name << ": " << a.body;
    }
    EXPECT_EQ(dorv.Stderr().find("first-pw"), std::string::npos) << c.name;
    dorv.Signal(SIGTERM);
    EXPECT_EQ(dorv.Wait(), 0) << c.name << ": " << dorv.Stderr();
    Exec("delete from app.t_app_users");
    Exec("insert into app.t_app_users (user_name, user_role) values ('DEV', 'ADMIN')");
  }
}

// DORV_COOKIE_SECURE reads the usual spellings of true and false; anything
// else stops the start with one line instead of leaving the cookie without
// Secure.
TEST_F(StartupTest, CookieSecureSetting) {
  for (const auto& c : common::testing::TruthSettingCases()) {
    WorkDir dir;
    const int port = FreePort();
    dir.Write("config.json", Config(port, std::nullopt).dump());
    DorvProcess dorv(dir, {}, {{"DORV_COOKIE_SECURE", c.value}});
    if (!c.truth) {
      EXPECT_EQ(dorv.Wait(), 1) << c.name;
      EXPECT_EQ(Messages(dorv.Stderr()),
                std::vector<std::string>{common::testing::TruthSettingRefusal("DORV_COOKIE_SECURE", *c.value)})
          << c.name;
      continue;
    }
    ASSERT_TRUE(dorv.WaitListening(port)) << c.name << ": " << dorv.Stderr();
    HttpAnswer a = Http(port, {.method = "POST",
                               .target = "/ds/login",
                               .body = R"({"login":"dev","password":"pw-dev","type":"custom"})"});
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    ASSERT_EQ(a.set_cookies.size(), 1u) << c.name;
    EXPECT_EQ(a.set_cookies[0].find("; Secure") != std::string::npos, *c.truth) << c.name << ": " << a.set_cookies[0];
    dorv.Signal(SIGTERM);
    EXPECT_EQ(dorv.Wait(), 0) << c.name << ": " << dorv.Stderr();
  }
}

// An OpenID Connect scheme in use needs the key that seals its tokens; one
// that the file disables does not, the same rule as muro's.
TEST_F(StartupTest, TokenKeyForOpenIdConnectSchemes) {
  const std::string key(64, 'a');
  struct Case {
    const char* name;
    const char* auth;
    std::optional<std::string> key;  // MURO_TOKEN_KEY; nullopt: unset
    bool starts;
  } cases[] = {
      {"enabled scheme, no key",
       R"([{"name":"idp","type":"oidc","enabled":true,"options":{"issuer":"https://idp.local"}}])", std::nullopt,
       false},
      {"enabled scheme and a key",
       R"([{"name":"idp","type":"oidc","enabled":true,"options":{"issuer":"https://idp.local"}}])", key, true},
      {"disabled scheme, no key",
       R"([{"name":"idp","type":"oidc","enabled":false,"options":{"issuer":"https://idp.local"}}])", std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    const int port = FreePort();
    dir.Write("config.json", Config(port, std::nullopt).dump());
    dir.Write("auth_config.json", c.auth);
    DorvProcess dorv(dir, {}, {{"MURO_TOKEN_KEY", c.key}, {"MURO_TOKEN_KEY_FILE", std::nullopt}});
    if (!c.starts) {
      EXPECT_EQ(dorv.Wait(), 1) << c.name;
      auto messages = Messages(dorv.Stderr());
      ASSERT_EQ(messages.size(), 1u) << c.name << ": " << dorv.Stderr();
      EXPECT_TRUE(StartsWith(messages[0], "an OpenID Connect scheme needs the token key: set MURO_TOKEN_KEY"))
          << c.name << ": " << messages[0];
      continue;
    }
    ASSERT_TRUE(dorv.WaitListening(port)) << c.name << ": " << dorv.Stderr();
    dorv.Signal(SIGTERM);
    EXPECT_EQ(dorv.Wait(), 0) << c.name << ": " << dorv.Stderr();
  }
}

TEST_F(StartupTest, PortInUseEndsStartUpAfterThePools) {
  int port = 0;
  int blocker = ListenLoopback(&port);
  ASSERT_GE(blocker, 0);
  WorkDir dir;
  dir.Write("config.json", Config(port, json::array({DataSource("demo", "postgresql")})).dump());
  DorvProcess dorv(dir, {});
  EXPECT_EQ(dorv.Wait(), 1);
  close(blocker);
  std::vector<std::string> messages = Messages(dorv.Stderr());
  ASSERT_EQ(messages.size(), 5u) << dorv.Stderr();
  EXPECT_EQ(messages[3], Loaded());
  EXPECT_TRUE(StartsWith(messages[4], "server error: ")) << messages[4];
  EXPECT_NE(messages[4].find("in use"), std::string::npos) << messages[4];
}

// A request still running 20 seconds after the signal makes the stop fail
// with status 1; a second signal meanwhile is dropped. The request is one
// whose head has come and whose body never does.
TEST_F(StartupTest, RequestRunningPastTheLimitFailsTheStop) {
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json", Config(port, std::nullopt).dump());
  DorvProcess dorv(dir, {});
  ASSERT_TRUE(dorv.WaitListening(port)) << dorv.Stderr();

  int held = ConnectLoopback(port);
  ASSERT_GE(held, 0);
  EXPECT_TRUE(SendAll(held, "POST /ds/login HTTP/1.1\r\nHost: dorv\r\nContent-Length: 100\r\n\r\n{\"login\":"));
  // Give the server the head before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto start = Clock::now();
  dorv.Signal(SIGTERM);
  EXPECT_TRUE(dorv.WaitForLog("shutdown started signal terminated")) << dorv.Stderr();
  dorv.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(dorv.Running()) << "a second signal ended the stop";

  EXPECT_EQ(dorv.Wait(), 1) << dorv.Stderr();
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(19));
  close(held);
  std::vector<std::string> messages = Messages(dorv.Stderr());
  ASSERT_EQ(messages.size(), 6u) << dorv.Stderr();
  EXPECT_EQ(messages[4], "shutdown started signal terminated");
  EXPECT_TRUE(StartsWith(messages[5], "could not stop server gracefully: ")) << messages[5];
}

// Sign-ins with huge bodies, announced and chunked, and one just under the
// sign-in's limit: the server refuses the huge ones unread, and its
// resident memory stays far under what one huge body read whole costs
// (four times the body). The figures are printed.
TEST_F(StartupTest, HugeSignInBodiesLeaveTheServerSmall) {
  constexpr std::uint64_t kHugeBody = std::uint64_t{256} << 20;
  constexpr std::uint64_t kGrowthBoundKiB = std::uint64_t{128} << 10;
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json", Config(port, std::nullopt).dump());
  DorvProcess dorv(dir, {}, common::testing::WithoutQuarantine());
  ASSERT_TRUE(dorv.WaitListening(port)) << dorv.Stderr();
  ASSERT_EQ(Get(port, "/ds/version").status, 200);

  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  const std::string login = R"({"type":"custom","password":"pw","login":")";
  struct Case {
    const char* name;
    common::testing::LargeRequest request;
    int status;
  } cases[] = {
      {"announced", {.target = "/ds/login", .headers = headers, .prefix = login, .length = kHugeBody, .fill = 'a',
                     .suffix = "\"}"}, 413},
      {"chunked", {.target = "/ds/login", .headers = headers, .prefix = login, .length = kHugeBody, .fill = 'a',
                   .suffix = "\"}", .chunked = true}, 413},
      {"just under the limit", {.target = "/ds/login", .headers = headers, .prefix = login,
                                .length = services::kSignInBody - 1024, .fill = 'a', .suffix = "\"}"}, 400},
  };
  const std::uint64_t before = dorv.ResidentKiB();
  ASSERT_GT(before, 0u);
  for (const auto& c : cases) {
    HttpAnswer a = common::testing::HttpLarge(port, c.request);
    ASSERT_EQ(a.error, "") << c.name;
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    std::printf("dorv %s body of %llu KiB: VmRSS %llu MiB before, %llu MiB after\n", c.name,
                static_cast<unsigned long long>(c.request.length >> 10),
                static_cast<unsigned long long>(before >> 10),
                static_cast<unsigned long long>(dorv.ResidentKiB() >> 10));
  }
  const std::uint64_t after = dorv.ResidentKiB();
  EXPECT_LT(after, before + kGrowthBoundKiB) << "VmRSS " << before << " KiB before, " << after << " KiB after";
  dorv.Signal(SIGTERM);
  EXPECT_EQ(dorv.Wait(), 0) << dorv.Stderr();
}

// The Git environment with HOME unset or empty: the user's own home
// directory, else a private one, never a directory others may write to.
class HomeTest : public StartupTest {
 protected:
  // Starts the server with `env`, stops it, and returns its messages before
  // "DORV database connection tested successfully".
  std::vector<std::string> EnvLines(const WorkDir& dir, bool as_nobody, EnvChanges env) {
    const int port = FreePort();
    dir.Write("config.json", Config(port, std::nullopt).dump());
    std::unique_ptr<DorvProcess> dorv =
        as_nobody ? std::make_unique<DorvProcess>(DorvProcess::AsNobody{}, dir, std::move(env))
                  : std::make_unique<DorvProcess>(dir, std::vector<std::string>{}, std::move(env));
    EXPECT_TRUE(dorv->WaitListening(port)) << dorv->Stderr();
    dorv->Signal(SIGTERM);
    EXPECT_EQ(dorv->Wait(), 0) << dorv->Stderr();
    std::vector<std::string> lines;
    for (const auto& m : Messages(dorv->Stderr())) {
      if (m == "DORV database connection tested successfully") break;
      lines.push_back(m);
    }
    return lines;
  }
  // A working directory that nobody may use as its own.
  static void GiveToNobody(const WorkDir& dir) {
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  }
};

TEST_F(HomeTest, RootGetsItsOwnHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  struct stat st {};
  const bool own = stat(root->pw_dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
  const std::string home = own ? root->pw_dir : "/root";
  for (const char* name : {"unset", "empty"}) {
    WorkDir dir;
    EnvChanges env = {{"HOME", std::string(name) == "empty" ? std::optional<std::string>("") : std::nullopt}};
    std::vector<std::string> expected;
    if (!own) expected.push_back("[INIT] UserHomeDir failed, using fallback: /root");
    expected.push_back("[INIT] HOME set to: " + home);
    expected.push_back("[INIT] GIT_CONFIG_NOSYSTEM=1");
    EXPECT_EQ(EnvLines(dir, false, env), expected) << name;
    struct stat ssh {};
    ASSERT_EQ(lstat((home + "/.ssh").c_str(), &ssh), 0) << name;
    EXPECT_TRUE(S_ISDIR(ssh.st_mode)) << name;
    EXPECT_EQ(ssh.st_uid, 0u) << name;
  }
}

TEST_F(HomeTest, OtherUserGetsAPrivateHomeUnderTheWorkingDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  struct Case {
    const char* name;
    bool planted;  // .ssh made beforehand by root
  } cases[] = {
      {"nothing there yet", false},
      {".ssh of another user", true},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    GiveToNobody(dir);
    const fs::path home = dir.path() / "home";
    if (c.planted) {
      ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
      ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(mkdir((home / ".ssh").c_str(), 0755), 0);
    }
    std::vector<std::string> expected = {"[INIT] UserHomeDir failed, using fallback: " + home.string(),
                                         "[INIT] HOME set to: " + home.string(), "[INIT] GIT_CONFIG_NOSYSTEM=1"};
    if (c.planted) {
      expected.push_back("[INIT] Warning: could not create " + (home / ".ssh").string() +
                         ": it belongs to user id 0, not 65534");
    }
    EXPECT_EQ(EnvLines(dir, true, {{"HOME", std::nullopt}}), expected) << c.name;
    for (const fs::path& p : {home, home / ".ssh"}) {
      struct stat st {};
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << c.name << " " << p;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name << " " << p;
      EXPECT_EQ(st.st_uid, c.planted && p == home / ".ssh" ? 0u : kNobody) << c.name << " " << p;
      if (!c.planted) {
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name << " " << p;
      }
    }
  }
}

}  // namespace
}  // namespace dorv
