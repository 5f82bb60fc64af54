// What an import costs the running builder: the built `dorv` binary as a
// child process, its peak resident memory (VmHWM, reset before each import
// through /proc/<pid>/clear_refs) beside the size of the script posted to
// POST /ds/app/import.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/testing/server_process.h"
#include "common/testing/test_database.h"

#ifndef DORV_BINARY
#error "DORV_BINARY must name the built dorv executable"
#endif

namespace dorv::import_memory {
namespace {

using common::testing::Http;
using common::testing::HttpAnswer;
using nlohmann::json;

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Sets the process's peak resident memory back to its present one.
bool ResetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

class ImportMemoryTest : public common::testing::DatabaseTest {
 protected:
  json Config(int port) {
    pg_conn* conn = db().raw();
    return {{"app", {{"port", std::to_string(port)}}},
            {"DORV",
             {{"host", PQhost(conn)},
              {"port", std::atoi(PQport(conn))},
              {"dbName", dbname()},
              {"login", PQuser(conn)},
              {"password", PQpass(conn) != nullptr ? PQpass(conn) : ""},
              {"minCons", 1},
              {"maxCons", 4}}}};
  }
};

// A script that fails costs the builder about what a good one does: the
// script read from the form and its copy on the way to the database, never
// the server's words about it (which would quote the script whole, several
// times). The bound is four times the script.
TEST_F(ImportMemoryTest, PeakStaysAFewTimesTheScript) {
  constexpr size_t kScriptBytes = size_t{16} << 20;
  struct Case {
    const char* name;
    std::string script;
    int status;
  };
  const Case cases[] = {
      // One token as long as the script: its syntax error quotes it, and
      // the notice that cuts it to an identifier's length too.
      {"junk", std::string(kScriptBytes, 'j'), 500},
      // A failing statement names the whole script as its context.
      {"a failing statement after a long comment", "select 1/0; /*" + std::string(kScriptBytes, 'x') + "*/", 500},
      {"a good script with a long comment", "select 1; /*" + std::string(kScriptBytes, 'x') + "*/", 200},
  };

  common::testing::WorkDir dir("dorv_import_memory");
  const int port = common::testing::FreePort();
  dir.Write("config.json", Config(port).dump());
  // Freed memory goes back at once instead of waiting in the address
  // sanitizer's quarantine, which would count every copy ever made.
  const char* asan = std::getenv("ASAN_OPTIONS");
  common::testing::ServerProcess dorv(
      DORV_BINARY, dir, {},
      {{"HOME", (dir.path() / "home").string()},
       {"DORV_ADMIN_PASSWORD", "pw-import"},
       {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"}});
  ASSERT_TRUE(dorv.WaitListening(port)) << dorv.Stderr();
  HttpAnswer login = Http(port, {.method = "POST",
                                 .target = "/ds/login",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = R"({"login":"ADMIN","password":"pw-import","type":"custom"})"});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = "session=" + json::parse(login.body).value("data", "");

  for (const Case& c : cases) {
    const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"script\"; filename=\"app.sql\"\r\n"
                             "Content-Type: application/sql\r\n\r\n" +
                             c.script + "\r\n--XyZ--\r\n";
    const long before = StatusKiB(dorv.pid(), "VmRSS");
    ASSERT_TRUE(ResetPeak(dorv.pid())) << c.name;
    HttpAnswer a = Http(port, {.method = "POST",
                               .target = "/ds/app/import",
                               .headers = {{"Cookie", cookie}, {"Content-Type", "multipart/form-data; boundary=XyZ"}},
                               .body = form});
    const long peak = StatusKiB(dorv.pid(), "VmHWM");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.substr(0, 300);
    EXPECT_LT(a.body.size(), 4096u) << c.name;
    const double script_mib = static_cast<double>(c.script.size()) / (1 << 20);
    const double grown_mib = static_cast<double>(peak - before) / 1024;
    std::printf("import of %s, %.1f MiB: dorv's peak resident memory %.1f MiB above its %.1f MiB before, "
                "%.2f times the script\n",
                c.name, script_mib, grown_mib, static_cast<double>(before) / 1024, grown_mib / script_mib);
    EXPECT_LT(grown_mib, 4 * script_mib) << c.name;
  }
}

}  // namespace
}  // namespace dorv::import_memory
