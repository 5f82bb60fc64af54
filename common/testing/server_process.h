// Test support for end-to-end tests of a built server binary: a temporary
// working directory, the binary running in it as a child process, free
// loopback ports and a small HTTP/1.1 client over a raw socket (one request
// per connection, so that every answer is read exactly as the server wrote
// it).
//
// Failures to set things up (mkdtemp, fork, bind) are recorded as test
// failures; waits are bounded by kLimit (a request made long on purpose by
// kLongLimit) so that a hang fails the test instead of stalling it.
//
// Not thread-safe: a WorkDir and a ServerProcess belong to one test; the
// free functions may be called from any thread.
//
//   WorkDir dir("muro_e2e");
//   dir.Write("config.json", config.dump());
//   ServerProcess muro(MURO_BINARY, dir, {});
//   ASSERT_TRUE(muro.WaitListening(port)) << muro.Stderr();
//   HttpAnswer a = Http(port, {.method = "POST", .target = "/muro/logout",
//                              .headers = {{"Cookie", "session=" + cookie}}});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::testing {

using Clock = std::chrono::steady_clock;

// How long any wait may take before it is given up. It only guards against
// hangs (a sanitizer build starts slowly); nothing is asserted about speed.
inline constexpr auto kLimit = std::chrono::seconds(60);
// The wait for the answer to a request that a test makes long on purpose
// (a region or an export over a hundred thousand rows): a sanitized build
// on two busy cores serves one in up to a minute, beside which kLimit is
// no margin; only a hang reaches this.
inline constexpr auto kLongLimit = std::chrono::minutes(15);
inline constexpr auto kPollStep = std::chrono::milliseconds(20);

// The ports FreePort draws from: below the system's ephemeral ports, which
// start at 32768.
inline constexpr int kFirstTestPort = 10000;
inline constexpr int kLastTestPort = 32767;

// A port of 127.0.0.1 that nothing held a moment ago, for a child that
// cannot be given port 0 (it does not report the port it got), drawn from
// kFirstTestPort..kLastTestPort. 0 (and a test failure) when none could be
// had.
int FreePort();

// A listening socket on 127.0.0.1 with a port chosen by the system, stored
// in `*port`; -1 (and a test failure) on an error. The caller closes it.
int ListenLoopback(int* port);

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// Writes all of `data`; false when the peer is gone.
bool SendAll(int fd, std::string_view data);

// Reads up to `max` bytes, waiting at most until `until`: the count read, 0
// at the end of the stream, -1 on an error or when the time is up.
ssize_t ReadSome(int fd, char* buf, size_t max, Clock::time_point until);

// Reads exactly `n` bytes; false at the end of the stream, on an error or
// when the time is up.
bool ReadFull(int fd, char* buf, size_t n, Clock::time_point until);

struct HttpRequest {
  std::string method = "GET";
  std::string target;  // path and query, sent as written
  // Extra header lines, sent in order after Host (for example Cookie).
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Sent with a Content-Length; a request without a body sends none unless
  // its method is POST or PUT (then "Content-Length: 0").
  std::string body = {};
  // How long the whole answer may take to come.
  Clock::duration limit = kLimit;
};

struct HttpAnswer {
  int status = 0;
  std::string status_line;                     // e.g. "HTTP/1.1 200 OK"
  std::map<std::string, std::string> headers;  // names in lower case; the last of repeated ones
  std::vector<std::string> set_cookies;        // every Set-Cookie value, in the order received
  std::string body;
  std::string error;  // why no answer was read; empty when one was
};

// One request on a fresh connection to 127.0.0.1:port ("Connection: close").
// The body is read up to its Content-Length, or to the end of the stream
// when there is none.
HttpAnswer Http(int port, const HttpRequest& request);

// A request whose body is too large to build first: `prefix`, then
// `length` bytes of `fill`, made while they are sent, then `suffix`, with a
// Content-Length
// of the whole or chunked (64 KiB a chunk). A head-only request announces
// the length and sends no body. Sending stops when the server closes the
// connection (a server that refuses the body early answers before it has
// all of it): the answer is read all the same.
struct LargeRequest {
  std::string method = "POST";
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string prefix = {};
  uint64_t length = 0;
  char fill = ' ';
  std::string suffix = {};
  bool chunked = false;
  bool head_only = false;
  // How long the whole answer may take to come once the body is sent.
  Clock::duration limit = kLimit;
};

// One LargeRequest on a fresh connection ("Connection: close").
HttpAnswer HttpLarge(int port, const LargeRequest& request);

// Http with a bare GET of `target`.
HttpAnswer Get(int port, const std::string& target);

// A temporary working directory, removed with everything in it.
class WorkDir {
 public:
  // The directory's name starts with `prefix` in the system's temporary
  // directory.
  explicit WorkDir(std::string_view prefix = "muro_test");
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const;
  // The file's contents; empty text when it does not exist.
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Changes to the child's environment: a variable set to a value, or
// removed (nullopt).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The change under which a child's resident memory follows what it holds:
// AddressSanitizer keeps freed memory from reuse in a quarantine (up to 256
// MiB), so that the resident memory would count every byte the child ever
// allocated. The quarantine is turned off, the test's other options kept.
EnvChanges WithoutQuarantine();

// A server binary running in a working directory, its standard output and
// error going to stdout.txt and stderr.txt there. The child gets the
// test's environment without the libpq variables (PG*) and with a password
// file that does not exist, so that it connects with what its own
// configuration says; then `env` is applied. It is killed on every way out
// of the test that did not wait for it, a crash of the test included (the
// kernel kills it when the thread that started it ends: start it from the
// test's own thread).
class ServerProcess {
 public:
  // Starts `binary` with `args`; `dir` must outlive the process object.
  ServerProcess(std::string binary, const WorkDir& dir, std::vector<std::string> args, const EnvChanges& env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The child's resident memory in KiB (VmRSS of /proc/<pid>/status); 0
  // when it cannot be read.
  uint64_t ResidentKiB() const;
  // The child's peak resident memory in KiB (VmHWM); 0 when it cannot be
  // read.
  uint64_t PeakResidentKiB() const;
  // Sets the child's peak resident memory back to what it holds now
  // (/proc/<pid>/clear_refs); false when the kernel refuses.
  bool ResetPeak() const;
  std::string Stdout() const { return dir_.Read("stdout.txt"); }
  std::string Stderr() const { return dir_.Read("stderr.txt"); }

  // True while the child has not ended (reaps it when it has).
  bool Running();

  // The exit status (128 + signal number when killed by a signal); fails
  // the test and kills the child when it does not end in time.
  int Wait();

  void Signal(int sig);

  // Waits until the standard error holds `text`; false when the child ended
  // without writing it or the time is up.
  bool WaitForLog(const std::string& text);

  // Waits until the server accepts connections on `port` and has logged
  // "Listening on port <port>"; false when the child ended or the time is up.
  bool WaitListening(int port);

  // Waits until the server has logged "Listening on port <n>" and returns
  // n, the port it bound (also one the system chose); 0 when the child
  // ended or the time is up first.
  int WaitListeningPort();

 private:
  const WorkDir& dir_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

}  // namespace common::testing
