// End-to-end tests of the runtime server's start-up and shut-down: every case
// runs the built `muro` binary as a child process in a temporary working
// directory holding its own config.json, then checks the log lines, the exit
// status and what the server answers over HTTP.
//
// Each case gets its own repository database (from the test template), its
// own data-source database and its own TCP port, so the cases run in
// parallel with each other and with other copies of this test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/datasource/datasource.h"
#include "common/strings/strings.h"
#include "common/testing/test_database.h"
#include "common/testing/truth_settings.h"
#include "muro/testing/server_process.h"

#ifndef MURO_BINARY
#error "MURO_BINARY must name the built muro executable"
#endif

namespace muro {
namespace {

using muro::testing::Clock;
using muro::testing::ConnectLoopback;
using muro::testing::FreePort;
using muro::testing::Get;
using muro::testing::Http;
using muro::testing::HttpAnswer;
using muro::testing::kLimit;
using muro::testing::kPollStep;
using muro::testing::ListenLoopback;
using muro::testing::ReadFull;
using muro::testing::SendAll;
using nlohmann::json;

const std::string kScript = "console.log(\"started\");";
const std::string kStyle = "body { margin: 0 }";

class WorkDir : public muro::testing::WorkDir {
 public:
  WorkDir() : muro::testing::WorkDir("muro_startup") {}
};

// The built muro binary in a working directory of the test.
class MuroProcess : public muro::testing::ServerProcess {
 public:
  MuroProcess(const WorkDir& dir, std::vector<std::string> args, const common::testing::EnvChanges& env = {})
      : ServerProcess(MURO_BINARY, dir, std::move(args), env) {}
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
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "last log line unterminated: " << log;
  return out;
}

// A config.json whose repository entry points to a port nothing listens on.
json UnreachableConfig(int repo_port) {
  return {{"app", {{"port", std::to_string(FreePort())}}},
          {"DORV",
           {{"host", "127.0.0.1"},
            {"port", repo_port},
            {"dbName", "repository"},
            {"login", "muro"},
            {"minCons", 1},
            {"maxCons", 2}}}};
}

// -version prints the two lines and exits without touching any file: it
// succeeds in an empty directory and ignores broken files beside it.
TEST(StartupFlagsTest, VersionPrintsTwoLinesAndReadsNothing) {
  struct Case {
    const char* name;
    const char* flag;
    bool broken_files;
  } cases[] = {
      {"empty directory", "-version", false},
      {"double dash", "--version", false},
      {"explicit true, broken files present", "-version=true", true},
  };
  static const std::regex kOutput(R"(Version: [^\s]+\nBuildTime: \d{2}\.\d{2}\.\d{4}_\d{2}:\d{2}:\d{2}\n)");
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.broken_files) {
      dir.Write("config.json", "{");
      dir.Write("auth_config.json", "[");
    }
    MuroProcess muro(dir, {c.flag});
    EXPECT_EQ(muro.Wait(), 0) << c.name;
    std::string out = muro.Stdout();
    EXPECT_TRUE(std::regex_match(out, kOutput)) << c.name << ": " << out;
    EXPECT_EQ(muro.Stderr(), "") << c.name;
  }
}

TEST(StartupFlagsTest, UndefinedFlagPrintsUsageAndExitsTwo) {
  struct Case {
    const char* name;
    const char* flag;
    const char* message;
  } cases[] = {
      {"unknown flag with value", "-port=8080", "flag provided but not defined: -port\n"},
      {"unknown short flag", "-v", "flag provided but not defined: -v\n"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    dir.Write("config.json", UnreachableConfig(FreePort()).dump());
    MuroProcess muro(dir, {c.flag});
    EXPECT_EQ(muro.Wait(), 2) << c.name;
    std::string err = muro.Stderr();
    EXPECT_TRUE(StartsWith(err, c.message)) << c.name << ": " << err;
    EXPECT_NE(err.find("Usage of muro:\n  -version\n"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(muro.Stdout(), "") << c.name;
  }
}

// Failures before any database is reached: one log line, exit status 1.
TEST(StartupConfigTest, BadConfigurationEndsStartUp) {
  const int closed_port = FreePort();
  const json good = UnreachableConfig(closed_port);
  json text_port = good;
  text_port["DORV"]["port"] = "5432";
  json no_connections = good;
  no_connections["DORV"]["maxCons"] = 0;
  no_connections["DORV"]["minCons"] = 0;
  json no_cache = good;
  no_cache["app"]["metaCacheMB"] = 0;
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no config.json
    std::optional<std::string> auth;    // nullopt: no auth_config.json
    std::string message_prefix;
  } cases[] = {
      {"no config.json", std::nullopt, std::nullopt, "error read configuration from 'config.json': "},
      {"config.json not JSON", "{\"app\": ", std::nullopt, "error read configuration from 'config.json': "},
      {"port as a JSON text", text_port.dump(), std::nullopt, "error read configuration from 'config.json': "},
      {"auth_config.json not JSON", good.dump(), "[{", "error read auth configuration from 'auth_config.json': "},
      {"auth port as a JSON text", good.dump(), R"([{"name":"dir","type":"Ldap","options":{"port":"389"}}])",
       "error read auth configuration from 'auth_config.json': 'Ldap' incorrect or corrupted"},
      {"Kerberos groups without a directory", good.dump(),
       R"([{"name":"corp-sso","type":"kerberos_sso","options":{"keytab":"BQI=","request_user_groups":true}}])",
       "error: auth configuration 'corp-sso' incorrect or corrupted. Ldap configuration is not provided to "
       "retrieve user groups"},
      // Checked before the repository is opened; the message names the setting.
      {"OpenID Connect scheme without a token key", good.dump(),
       R"([{"name":"idp","type":"oidc","options":{"issuer":"https://idp.local"}}])",
       "an OpenID Connect scheme needs the token key: set MURO_TOKEN_KEY"},
      // A scheme the builder's flag disables needs no key, as in dorv: the
      // start goes on to the repository.
      {"disabled OpenID Connect scheme without a token key", good.dump(),
       R"([{"name":"idp","type":"oidc","enabled":false,"options":{"issuer":"https://idp.local"}}])", ""},
      // The repository pool refuses a maximum below 1.
      {"maxCons 0", no_connections.dump(), std::nullopt, "pool_max_conns too small: 0"},
      // The metadata cache's bound, read with the rest of config.json.
      {"metaCacheMB 0", no_cache.dump(), std::nullopt,
       "error read configuration from 'config.json': metaCacheMB too small: 0"},
      // The client's own error, naming where it tried to connect.
      {"repository unreachable", good.dump(), std::nullopt, ""},
  };
  ::unsetenv("MURO_TOKEN_KEY");  // the server inherits the environment
  ::unsetenv("MURO_TOKEN_KEY_FILE");
  for (const auto& c : cases) {
    WorkDir dir;
    if (c.config) dir.Write("config.json", *c.config);
    if (c.auth) dir.Write("auth_config.json", *c.auth);
    MuroProcess muro(dir, {});
    EXPECT_EQ(muro.Wait(), 1) << c.name;
    auto messages = Messages(muro.Stderr());
    ASSERT_EQ(messages.size(), 1u) << c.name << ": " << muro.Stderr();
    EXPECT_TRUE(StartsWith(messages[0], c.message_prefix)) << c.name << ": " << messages[0];
    if (c.message_prefix.ends_with(": ")) {
      EXPECT_GT(messages[0].size(), c.message_prefix.size()) << c.name << ": the cause is missing";
    }
    if (c.message_prefix.empty()) {
      EXPECT_NE(messages[0].find(std::to_string(closed_port)), std::string::npos) << c.name << ": " << messages[0];
    }
    EXPECT_EQ(muro.Stdout(), "") << c.name;
  }
}

// A stand-in PostgreSQL server that asks every client for a cleartext
// password, records the start-up parameters and the password it gets, and
// refuses the login. It shows the connection values exactly as they travel
// on the wire, which a trust-authenticated test server cannot.
class PasswordRecorder {
 public:
  struct Login {
    std::map<std::string, std::string> params;  // of the start-up message
    std::optional<std::string> password;        // nullopt: the client sent none
  };

  PasswordRecorder() {
    listener_ = ListenLoopback(&port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~PasswordRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  PasswordRecorder(const PasswordRecorder&) = delete;
  PasswordRecorder& operator=(const PasswordRecorder&) = delete;

  int port() const { return port_; }
  std::vector<Login> logins() {
    std::lock_guard lock(mu_);
    return logins_;
  }

 private:
  static constexpr uint32_t kSslRequest = 80877103;
  static constexpr uint32_t kGssEncRequest = 80877104;
  static constexpr uint32_t kProtocol3 = 196608;

  static uint32_t Be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
  }
  static std::string Message(char type, const std::string& payload) {
    uint32_t len = htonl(static_cast<uint32_t>(payload.size() + 4));
    std::string m(1, type);
    m.append(reinterpret_cast<const char*>(&len), 4);
    return m + payload;
  }

  void Run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Login login;
      if (Serve(fd, &login)) {
        std::lock_guard lock(mu_);
        logins_.push_back(std::move(login));
      }
      close(fd);
    }
  }

  // One client: refuses SSL and GSS encryption, reads the start-up message,
  // asks for a cleartext password and reads it. False when no start-up
  // message came.
  bool Serve(int fd, Login* login) {
    const auto until = Clock::now() + kLimit;
    std::string body;
    for (;;) {
      char head[4];
      if (!ReadFull(fd, head, 4, until)) return false;
      uint32_t len = Be32(head);
      if (len < 8 || len > 10000) return false;
      body.assign(len - 4, '\0');
      if (!ReadFull(fd, body.data(), body.size(), until)) return false;
      uint32_t code = Be32(body.data());
      if (code == kSslRequest || code == kGssEncRequest) {
        if (!SendAll(fd, "N")) return false;
        continue;
      }
      if (code != kProtocol3) return false;
      break;
    }
    // Start-up parameters: name\0value\0 pairs ending with an empty name.
    size_t pos = 4;
    while (pos < body.size() && body[pos] != '\0') {
      std::string name(body.c_str() + pos);
      pos += name.size() + 1;
      if (pos >= body.size()) break;
      std::string value(body.c_str() + pos);
      pos += value.size() + 1;
      login->params[name] = value;
    }
    uint32_t cleartext = htonl(3);
    if (!SendAll(fd, Message('R', std::string(reinterpret_cast<const char*>(&cleartext), 4)))) return true;
    char type;
    char len_bytes[4];
    if (ReadFull(fd, &type, 1, until) && type == 'p' && ReadFull(fd, len_bytes, 4, until)) {
      uint32_t len = Be32(len_bytes);
      if (len >= 5 && len < 10000) {
        std::string password(len - 4, '\0');
        if (ReadFull(fd, password.data(), password.size(), until)) {
          login->password = std::string(password.c_str());
        }
      }
    }
    static const std::pair<char, const char*> kFields[] = {
        {'S', "FATAL"}, {'V', "FATAL"}, {'C', "28P01"}, {'M', "password authentication failed"}};
    std::string fields;
    for (auto [code, text] : kFields) {
      fields += code;
      fields += text;
      fields += '\0';
    }
    fields += '\0';
    SendAll(fd, Message('E', fields));
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Login> logins_;
};

// Cases with a real repository (a fresh database from the template holding
// the data-source row "demo" and page 1) and a data-source database.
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

    ds_db_ = dbname() + "_ds";
    auto admin = common::testing::PgConnection::Open("postgres");
    ASSERT_NE(admin, nullptr);
    auto res = admin->ExecScript("create database \"" + ds_db_ + "\" template template0");
    ASSERT_TRUE(res.ok()) << res.error();

    Exec("insert into app.t_data_sources (source_name, database_type) values ('demo', 'postgresql')");
    ds_id_ = Query("select id from app.t_data_sources where source_name = 'demo'").value(0, 0);
    auto page = Query(
        "insert into page.t_pages (page_num, page_name, page_mode, javascript_code, inline_css)"
        " values (1, 'Start', 'NORMAL', $1, $2)",
        {kScript, kStyle});
    ASSERT_TRUE(page.ok());
  }

  void TearDown() override {
    if (!ds_db_.empty()) {
      if (auto admin = common::testing::PgConnection::Open("postgres")) {
        admin->ExecScript("drop database if exists \"" + ds_db_ + "\" with (force)");
      }
    }
    DatabaseTest::TearDown();
  }

  json Repository() const {
    return {{"host", host_},         {"port", pg_port_}, {"dbName", dbname()}, {"login", user_},
            {"password", password_}, {"minCons", 1},     {"maxCons", 4}};
  }
  json DataSource(const std::string& name, const std::string& type) const {
    return {{"name", name},   {"dbType", type},        {"host", host_}, {"port", pg_port_}, {"dbName", ds_db_},
            {"login", user_}, {"password", password_}, {"minCons", 1},  {"maxCons", 4}};
  }
  // config.json with the repository, the given data sources (nullopt: no
  // "datasources" key) and the HTTP port.
  json Config(int port, std::optional<json> datasources) const {
    json c = {{"app", {{"port", std::to_string(port)}}}, {"DORV", Repository()}};
    if (datasources) c["datasources"] = *datasources;
    return c;
  }

  // The application names of the connections to `db` other than this
  // test's own. A backend still in its start-up shows an empty name until
  // the startup packet's settings are applied: wait a little for it to
  // settle rather than report it.
  std::vector<std::string> ApplicationNames(const std::string& db_name) {
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      auto r = Query(
          "select distinct application_name from pg_stat_activity"
          " where datname = $1 and application_name <> 'muro-test' order by 1",
          {db_name});
      names.clear();
      for (int i = 0; i < r.rows(); ++i) names.push_back(r.value(i, 0));
      if (std::find(names.begin(), names.end(), "") == names.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return names;
  }

  std::string Loaded() const { return "Data source demo with id " + ds_id_ + " loaded"; }

  std::string host_;
  int pg_port_ = 0;
  std::string user_;
  std::string password_;
  std::string ds_db_;
  std::string ds_id_;
};

// A normal start serves the page script and style, and a signal stops the
// server gracefully with status 0. Connection values travel in libpq
// quoting, so an application_name with blanks, quotes and a backslash
// reaches the server unchanged and replaces "muro".
TEST_F(StartupTest, ServesUntilSignalled) {
  const std::string app_name = R"(muro 'startup' \ "test")";
  struct Case {
    const char* name;
    int sig;
    const char* sig_name;
    bool with_datasource;
    std::optional<std::string> auth;  // nullopt: no auth_config.json (no schemes, no error)
  } cases[] = {
      {"SIGTERM", SIGTERM, "terminated", true, std::nullopt},
      // Without a "datasources" key the registry stays empty. A scheme of
      // an unknown type is logged and skipped.
      {"SIGINT without data sources", SIGINT, "interrupt", false,
       R"([{"name":"dir","type":"ldap","options":{"host":"ldap.local","password":"pw"}},)"
       R"( {"name":"own","type":"custom"}])"},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    const int port = FreePort();
    json conf = Config(
        port, c.with_datasource ? std::optional<json>(json::array({DataSource("demo", "postgresql")})) : std::nullopt);
    conf["DORV"]["runtimeOptions"] = {{"application_name", app_name}};
    dir.Write("config.json", conf.dump());
    if (c.auth) dir.Write("auth_config.json", *c.auth);
    MuroProcess muro(dir, {});
    ASSERT_TRUE(muro.WaitListening(port)) << c.name << ": " << muro.Stderr();

    std::vector<std::string> expected;
    if (c.auth) expected.push_back("warning: unknown type of auth: custom");
    expected.push_back("DORV database connection tested successfully");
    expected.push_back("Reading data sources from dorv");
    if (c.with_datasource) expected.push_back(Loaded());
    expected.push_back("Listening on port " + std::to_string(port));
    EXPECT_EQ(Messages(muro.Stderr()), expected) << c.name;

    HttpAnswer script = Get(port, "/muro/content-scripts/1.js");
    EXPECT_EQ(script.error, "") << c.name;
    EXPECT_EQ(script.status, 200) << c.name;
    EXPECT_EQ(script.headers["content-type"], "application/x-javascript") << c.name;
    EXPECT_EQ(script.body, kScript) << c.name;
    HttpAnswer style = Get(port, "/muro/content-styles/1.css");
    EXPECT_EQ(style.status, 200) << c.name;
    EXPECT_EQ(style.headers["content-type"], "text/css") << c.name;
    EXPECT_EQ(style.body, kStyle) << c.name;

    EXPECT_EQ(ApplicationNames(dbname()), std::vector<std::string>{app_name}) << c.name;
    if (c.with_datasource) {
      EXPECT_EQ(ApplicationNames(ds_db_), std::vector<std::string>{"muro"}) << c.name;
    }

    muro.Signal(c.sig);
    EXPECT_EQ(muro.Wait(), 0) << c.name << ": " << muro.Stderr();
    expected.push_back(std::string("shutdown started signal ") + c.sig_name);
    // No page was shown: the metadata cache holds nothing.
    expected.push_back("Metadata cache at stop: 0 pages, 0 bytes");
    expected.push_back(std::string("shutdown complete signal ") + c.sig_name);
    EXPECT_EQ(Messages(muro.Stderr()), expected) << c.name;
    EXPECT_EQ(muro.Stdout(), "") << c.name;
  }
}

// Data sources are opened and registered in file order; the first one that
// fails ends the start-up with its error and status 1.
TEST_F(StartupTest, DataSourceFailuresEndStartUp) {
  auto pool_error = [](const char* driver) {
    auto pool = common::datasource::Open(driver, "", {});
    return pool ? std::string("(opened)") : pool.error().text();
  };
  json unreachable = DataSource("demo", "postgresql");
  const int closed_port = FreePort();
  unreachable["port"] = closed_port;
  struct Case {
    const char* name;
    json datasources;
    std::vector<std::string> loaded;  // lines of sources loaded before the failure
    std::string message;              // the last line; a prefix when `prefix`
    bool prefix;
  } cases[] = {
      {"type with a capital letter", json::array({DataSource("demo", "Oracle")}), {}, "unknown db type: Oracle", false},
      {"unknown type", json::array({DataSource("demo", "sqlite")}), {}, "unknown db type: sqlite", false},
      {"SQL Server has no driver", json::array({DataSource("demo", "mssql")}), {}, pool_error("mssql"), false},
      {"Firebird has no driver", json::array({DataSource("demo", "firebird")}), {}, pool_error("firebird"), false},
      {"Oracle client missing",
       json::array({DataSource("demo", "oracle")}),
       {},
       common::datasource::ErrOracleClientMissing().text(),
       false},
      {"name without a row",
       json::array({DataSource("sales", "postgresql")}),
       {},
       "Data source sales not found in config. Please define connection options and try again.",
       false},
      {"second entry fails after the first loaded",
       json::array({DataSource("demo", "postgresql"), DataSource("sales", "postgresql")}),
       {Loaded()},
       "Data source sales not found in config. Please define connection options and try again.",
       false},
      // The client's own error, naming where it tried to connect.
      {"data source unreachable", json::array({unreachable}), {}, "", true},
  };
  for (const auto& c : cases) {
    WorkDir dir;
    dir.Write("config.json", Config(FreePort(), c.datasources).dump());
    MuroProcess muro(dir, {});
    EXPECT_EQ(muro.Wait(), 1) << c.name;
    std::vector<std::string> messages = Messages(muro.Stderr());
    std::vector<std::string> expected = {"DORV database connection tested successfully",
                                         "Reading data sources from dorv"};
    expected.insert(expected.end(), c.loaded.begin(), c.loaded.end());
    if (c.prefix) {
      ASSERT_EQ(messages.size(), expected.size() + 1) << c.name << ": " << muro.Stderr();
      EXPECT_NE(messages.back().find(std::to_string(closed_port)), std::string::npos) << c.name;
      messages.pop_back();
    } else {
      expected.push_back(c.message);
    }
    EXPECT_EQ(messages, expected) << c.name;
  }
  // The stand-in driver says what is missing.
  EXPECT_NE(common::datasource::ErrOracleClientMissing().text().find("Oracle client"), std::string::npos);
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
    MuroProcess muro(dir, {});
    const int port = muro.WaitListeningPort();
    ASSERT_GT(port, 0) << c.name << ": " << muro.Stderr();
    if (c.port == std::to_string(free_port)) {
      EXPECT_EQ(port, free_port) << c.name;
    }
    HttpAnswer a = Get(port, "/muro/content-scripts/1.js");
    EXPECT_EQ(a.status, 200) << c.name << ": " << a.error << a.body;
    muro.Signal(SIGTERM);
    EXPECT_EQ(muro.Wait(), 0) << c.name << ": " << muro.Stderr();
  }
}

// MURO_COOKIE_SECURE reads the usual spellings of true and false; anything
// else stops the start with one line instead of leaving the cookie without
// Secure.
TEST_F(StartupTest, CookieSecureSetting) {
  // A page an anonymous visitor may see, which gives the visitor a session.
  Exec("update page.t_pages set is_public = true, page_protection = false where page_num = 1;"
       "update app.t_settings set value = '1' where key in ('HOME_PAGE', 'LOGIN_PAGE')");
  for (const auto& c : common::testing::TruthSettingCases()) {
    WorkDir dir;
    const int port = FreePort();
    dir.Write("config.json", Config(port, std::nullopt).dump());
    MuroProcess muro(dir, {}, {{"MURO_COOKIE_SECURE", c.value}});
    if (!c.truth) {
      EXPECT_EQ(muro.Wait(), 1) << c.name;
      EXPECT_EQ(Messages(muro.Stderr()),
                std::vector<std::string>{common::testing::TruthSettingRefusal("MURO_COOKIE_SECURE", *c.value)})
          << c.name;
      continue;
    }
    ASSERT_TRUE(muro.WaitListening(port)) << c.name << ": " << muro.Stderr();
    HttpAnswer a = Get(port, "/muro/showPage?page=1");
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    ASSERT_EQ(a.set_cookies.size(), 1u) << c.name;
    EXPECT_EQ(a.set_cookies[0].find("; Secure") != std::string::npos, *c.truth) << c.name << ": " << a.set_cookies[0];
    muro.Signal(SIGTERM);
    EXPECT_EQ(muro.Wait(), 0) << c.name << ": " << muro.Stderr();
  }
}

TEST_F(StartupTest, PortInUseEndsStartUp) {
  int port = 0;
  int blocker = ListenLoopback(&port);
  ASSERT_GE(blocker, 0);
  WorkDir dir;
  dir.Write("config.json", Config(port, json::array({DataSource("demo", "postgresql")})).dump());
  MuroProcess muro(dir, {});
  EXPECT_EQ(muro.Wait(), 1);
  close(blocker);
  std::vector<std::string> messages = Messages(muro.Stderr());
  ASSERT_EQ(messages.size(), 4u) << muro.Stderr();
  EXPECT_EQ(messages[2], Loaded());
  EXPECT_TRUE(StartsWith(messages[3], "server error: ")) << messages[3];
  EXPECT_NE(messages[3].find("in use"), std::string::npos) << messages[3];
}

// The stand-in server receives the login, database name, application name
// and password exactly as written in config.json, for the repository and for
// a data source; an empty password stays empty (the client then has none to
// send) instead of swallowing the pair after it.
TEST_F(StartupTest, ConnectionValuesReachTheServerUnchanged) {
  const std::string odd = R"(p a's"s \w\\ord\)";
  struct Case {
    const char* name;
    bool repository;  // else a data source
    std::string login;
    std::string database;
    std::string password;
    std::map<std::string, std::string> runtime;
    std::string application_name;
  } cases[] = {
      {"repository", true, "mu ro'\\", "re po's \\db", odd, {}, "muro"},
      {"repository with runtime options", true, "muro", "repo", odd, {{"application_name", "h 'x' \\"}}, "h 'x' \\"},
      {"empty repository password", true, "muro", "repo", "", {{"application_name", "after"}}, "after"},
      {"data source", false, "d s'\\", "d s's \\db", odd, {}, "muro"},
      {"empty data-source password", false, "ds", "ds", "", {{"application_name", "after"}}, "after"},
  };
  for (const auto& c : cases) {
    PasswordRecorder server;
    json entry = c.repository ? Repository() : DataSource("demo", "postgresql");
    entry["host"] = "127.0.0.1";
    entry["port"] = server.port();
    entry["login"] = c.login;
    entry["dbName"] = c.database;
    entry["password"] = c.password;
    if (!c.runtime.empty()) entry["runtimeOptions"] = c.runtime;
    json conf = Config(FreePort(), json::array());
    if (c.repository) {
      conf["DORV"] = entry;
    } else {
      conf["datasources"] = json::array({entry});
    }
    WorkDir dir;
    dir.Write("config.json", conf.dump());
    MuroProcess muro(dir, {});
    EXPECT_EQ(muro.Wait(), 1) << c.name;
    auto logins = server.logins();
    ASSERT_FALSE(logins.empty()) << c.name << ": " << muro.Stderr();
    for (const auto& login : logins) {
      EXPECT_EQ(login.params.at("user"), c.login) << c.name;
      EXPECT_EQ(login.params.at("database"), c.database) << c.name;
      EXPECT_EQ(login.params.at("application_name"), c.application_name) << c.name;
      if (c.password.empty()) {
        EXPECT_FALSE(login.password.has_value()) << c.name << ": sent " << login.password.value_or("");
      } else {
        EXPECT_EQ(login.password, c.password) << c.name;
      }
    }
    auto messages = Messages(muro.Stderr());
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.size(), c.repository ? 1u : 3u) << c.name << ": " << muro.Stderr();
  }
}

// SIGTERM while a request runs: the request is answered before "shutdown
// complete" is logged. The request is held up by a lock this test keeps on
// the table it reads.
TEST_F(StartupTest, TerminationWaitsForRunningRequest) {
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json", Config(port, std::nullopt).dump());
  MuroProcess muro(dir, {});
  ASSERT_TRUE(muro.WaitListening(port)) << muro.Stderr();

  auto locker = common::testing::PgConnection::Open(dbname());
  ASSERT_NE(locker, nullptr);
  auto locked = locker->ExecScript("begin; lock table page.t_pages in access exclusive mode");
  ASSERT_TRUE(locked.ok()) << locked.error();

  HttpAnswer answer;
  std::thread request([&] { answer = Get(port, "/muro/content-scripts/1.js"); });
  // Bound the wait for the request to reach the lock; release the lock on
  // every way out so the request thread always ends.
  bool waiting = false;
  for (auto until = Clock::now() + kLimit; !waiting && Clock::now() < until;) {
    auto r = Query(
        "select count(*) from pg_stat_activity where datname = $1 and wait_event_type = 'Lock'"
        " and query like '%javascript_code%'",
        {dbname()});
    waiting = r.value(0, 0) != "0";
    if (!waiting) std::this_thread::sleep_for(kPollStep);
  }
  EXPECT_TRUE(waiting) << "the request never waited for the lock";

  muro.Signal(SIGTERM);
  EXPECT_TRUE(muro.WaitForLog("shutdown started signal terminated")) << muro.Stderr();
  // Give a server that does not wait for the request the chance to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(muro.Running());
  EXPECT_EQ(muro.Stderr().find("shutdown complete"), std::string::npos) << muro.Stderr();

  locker->ExecScript("rollback");
  request.join();
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kScript);

  EXPECT_EQ(muro.Wait(), 0) << muro.Stderr();
  std::vector<std::string> expected = {"DORV database connection tested successfully", "Reading data sources from dorv",
                                       "Listening on port " + std::to_string(port),
                                       "shutdown started signal terminated", "Metadata cache at stop: 0 pages, 0 bytes",
                                       "shutdown complete signal terminated"};
  EXPECT_EQ(Messages(muro.Stderr()), expected);
}

// SIGTERM after requests refused for a header line too long to keep, with a
// client that has sent only part of a head: nothing is running, so the stop
// is immediate and succeeds.
TEST_F(StartupTest, TerminationAfterRefusedAndUnfinishedRequests) {
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json", Config(port, std::nullopt).dump());
  MuroProcess muro(dir, {});
  ASSERT_TRUE(muro.WaitListening(port)) << muro.Stderr();

  for (int i = 0; i < 3; ++i) {
    HttpAnswer a =
        Http(port, {.target = "/muro/content-scripts/1.js", .headers = {{"X-Big", std::string(65536, 'a')}}});
    EXPECT_EQ(a.error, "") << i;
    EXPECT_EQ(a.status, 431) << i;
  }
  int half = ConnectLoopback(port);
  ASSERT_GE(half, 0);
  EXPECT_TRUE(SendAll(half, "GET /muro/showPage HT"));
  // Give the server the bytes before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto start = Clock::now();
  muro.Signal(SIGTERM);
  EXPECT_EQ(muro.Wait(), 0) << muro.Stderr();
  // Far below the 20 s a stop may wait for running requests.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  close(half);
  std::vector<std::string> expected = {"DORV database connection tested successfully", "Reading data sources from dorv",
                                       "Listening on port " + std::to_string(port),
                                       "shutdown started signal terminated", "Metadata cache at stop: 0 pages, 0 bytes",
                                       "shutdown complete signal terminated"};
  EXPECT_EQ(Messages(muro.Stderr()), expected);
}

// One answer read off a kept-alive connection: its head (names lower-cased)
// and the body of its Content-Length; empty text when none comes whole.
std::string ReadAnswer(int fd) {
  std::string got;
  const auto until = Clock::now() + kLimit;
  auto fill = [&] {
    char buf[4096];
    ssize_t n = muro::testing::ReadSome(fd, buf, sizeof buf, until);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return "";
  }
  const std::string head = common::strings::AsciiLower(got.substr(0, end + 4));
  size_t at = head.find("\r\ncontent-length: ");
  if (at == std::string::npos) return "";
  const size_t length = std::stoul(head.substr(at + 18));
  while (got.size() < end + 4 + length) {
    if (!fill()) return "";
  }
  return head + got.substr(end + 4, length);
}

// A request a client writes on a kept-alive connection just before SIGTERM,
// before the server has read it, is served all the same, and the stop still
// ends with status 0. The server is held (SIGSTOP) while the request and the
// signal go out, so that it has surely not read the request when the signal
// comes; once it goes on, it may still answer before its stop has begun,
// and that answer keeps the connection, which the stop then closes.
// Otherwise the answer itself closes the connection.
TEST_F(StartupTest, TerminationServesRequestSentJustBeforeIt) {
  WorkDir dir;
  const int port = FreePort();
  dir.Write("config.json", Config(port, std::nullopt).dump());
  MuroProcess muro(dir, {});
  ASSERT_TRUE(muro.WaitListening(port)) << muro.Stderr();

  int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /muro/content-scripts/1.js HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, request));
  const std::string first = ReadAnswer(fd);
  ASSERT_TRUE(StartsWith(first, "http/1.1 200 ok\r\n")) << first;
  EXPECT_EQ(first.find("\r\nconnection: close\r\n"), std::string::npos) << "kept alive: " << first;

  muro.Signal(SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(muro.pid(), &status, WUNTRACED), muro.pid());
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const bool sent = SendAll(fd, request);
  muro.Signal(SIGTERM);
  muro.Signal(SIGCONT);
  ASSERT_TRUE(sent);
  const std::string last = ReadAnswer(fd);
  EXPECT_TRUE(StartsWith(last, "http/1.1 200 ok\r\n")) << "no answer to the request sent before the stop: " << last;
  EXPECT_TRUE(last.ends_with(kScript)) << last;
  if (last.find("\r\nconnection: close\r\n") == std::string::npos) {
    // Answered before the stop began: the stop closes the idle connection.
    char buf[64];
    EXPECT_EQ(muro::testing::ReadSome(fd, buf, sizeof buf, Clock::now() + kLimit), 0)
        << "the connection outlived the stop: " << last;
  }
  close(fd);
  EXPECT_EQ(muro.Wait(), 0) << muro.Stderr();
}

}  // namespace
}  // namespace muro
