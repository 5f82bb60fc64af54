/*
 * Runs a server binary as a child process in a working directory and talks to it over loopback
 * sockets with hand-written HTTP/1.1. The constructor of ServerProcess forks and sends the child's
 * output to files in that directory; the waiting methods then poll the log, the port or the
 * process until a deadline. They share pid_, which is positive until the child is reaped;
 * Running() then sets it to -1 and keeps the exit code. Http and HttpLarge connect, send and hand
 * the socket to ReadHttpAnswer, which closes it, and they report trouble in the answer's error
 * field.
 */
#include "common/testing/server_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/strings/strings.h"

extern char** environ;

namespace common::testing {
namespace {

// Fills status, headers and cookies from the header block (without the
// blank line that ends it).
void ParseHead(const std::string& head_text, HttpAnswer* a) {
  std::istringstream head(head_text);
  std::string line;
  std::getline(head, line);
  // getline splits at the line feed only, so the carriage return of each line is still there.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  a->status_line = line;
  // The status starts at offset 9, behind "HTTP/1.1 " with its blank: "HTTP/1.1 404 Not Found"
  // gives 404. Any other first line leaves the status as it was.
  if (line.rfind("HTTP/1.", 0) == 0 && line.size() > 9) a->status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = strings::AsciiLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search gives npos, and erase then clears all of it.
    value.erase(0, value.find_first_not_of(' '));
    // A later header of the same name overwrites the entry in headers, so repeated cookies are
    // kept apart here, in order.
    if (name == "set-cookie") a->set_cookies.push_back(value);
    a->headers[name] = value;
  }
}

}  // namespace

int FreePort() {
  // Drawn below the ephemeral range (32768-60999 on Linux): a client whose
  // connection attempt goes to a closed port of that range may be given that
  // very port as its source port and connect to itself, so a server started
  // there later (or again) could find its port taken. A bind without
  // SO_REUSEADDR fails while any socket, even one in TIME_WAIT, holds it.
  static std::mutex mu;
  static std::mt19937 draw{std::random_device{}()};
  std::uniform_int_distribution<int> ports(kFirstTestPort, kLastTestPort);
  int err = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port;
    {
      // A draw changes the shared generator, so threads take turns; the probing below needs no
      // lock.
      std::lock_guard<std::mutex> lock(mu);
      port = ports(draw);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
      // A failure to make a socket does not depend on the port, so another draw would not help.
      break;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Saved before close, which may set errno itself.
    err = errno;
    close(fd);
    if (bound) return port;
  }
  ADD_FAILURE() << "no free port: " << std::strerror(err);
  return 0;
}

// Leaving sin_port at zero lets the kernel choose a free port, and getsockname reads the choice
// back. The caller owns the returned socket; on failure the test is marked failed and the result
// is -1.
int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "listen on 127.0.0.1: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Gives a connected socket that the caller must close, or -1. A refusal does not fail the test,
// because WaitListening calls this repeatedly while the port is still closed.
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives an error here; otherwise SIGPIPE could end
    // the whole test process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data, so the rest goes out in the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns the number of bytes read, 0 when the peer has closed, and -1 on an error or when `until`
// passes.
ssize_t ReadSome(int fd, char* buf, size_t max, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    // Waiting at most 100 ms a round keeps the value within an int; a round without data goes back
    // to the deadline check.
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    ssize_t n = recv(fd, buf, max, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// False also when the peer closes early; `buf` may then be partly filled.
bool ReadFull(int fd, char* buf, size_t n, Clock::time_point until) {
  while (n > 0) {
    ssize_t got = ReadSome(fd, buf, n, until);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

namespace {

// Reads the answer on `fd` (closing it) into `a`, for at most `limit`.
HttpAnswer ReadHttpAnswer(int fd, HttpAnswer a, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  std::string raw;
  size_t head_end = std::string::npos;
  std::optional<size_t> length;
  char buf[4096];
  for (;;) {
    // The 4 is the blank line's "\r\n\r\n": a header block of 40 bytes with a content length of 10
    // is complete at 54 bytes. Without a content length the answer ends when the server closes.
    if (head_end != std::string::npos && length && raw.size() >= head_end + 4 + *length) break;
    ssize_t n = ReadSome(fd, buf, sizeof buf, until);
    if (n < 0) {
      close(fd);
      a.error = "no complete answer in: " + raw;
      return a;
    }
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
    // The search covers everything read so far because the blank line may be split between two
    // reads. Once it is found, the header is not parsed again.
    if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
      ParseHead(raw.substr(0, head_end), &a);
      if (auto it = a.headers.find("content-length"); it != a.headers.end()) {
        length = static_cast<size_t>(std::stoull(it->second));
      }
    }
  }
  close(fd);
  if (head_end == std::string::npos) {
    a.error = "no header in: " + raw;
    return a;
  }
  a.body = raw.substr(head_end + 4);
  // Bytes beyond the announced length are not part of the body.
  if (length) a.body.resize(std::min(a.body.size(), *length));
  // HttpLarge passes in an answer with an error already set; a header that arrived replaces it.
  a.error.clear();
  return a;
}

// Leaves the header block open: the callers add their own lines and the blank line that ends it.
std::string HttpRequestHead(const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text;
}

}  // namespace

HttpAnswer Http(int port, const HttpRequest& request) {
  HttpAnswer a;
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    a.error = std::string("connect: ") + std::strerror(errno);
    return a;
  }
  std::string text = HttpRequestHead(request.method, request.target, request.headers);
  // A POST or PUT without a body still announces a length of 0, while a GET without one sends no
  // length.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  // Asking the server to close is what ends an answer that carries no content length.
  text += "Connection: close\r\n\r\n" + request.body;
  if (!SendAll(fd, text)) {
    close(fd);
    a.error = "send failed";
    return a;
  }
  return ReadHttpAnswer(fd, std::move(a), request.limit);
}

// Sends a body of prefix, `length` fill bytes and suffix without ever holding all of it. With
// head_only the headers announce the body, but nothing after the prefix is sent.
HttpAnswer HttpLarge(int port, const LargeRequest& request) {
  HttpAnswer a;
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    a.error = std::string("connect: ") + std::strerror(errno);
    return a;
  }
  std::string head = HttpRequestHead(request.method, request.target, request.headers);
  head += request.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                          : "Content-Length: " +
                                std::to_string(request.prefix.size() + request.length + request.suffix.size()) +
                                "\r\n";
  head += "Connection: close\r\n\r\n";
  // The body is made as it goes out, a piece at a time; a server that
  // refuses it stops reading, and what it answered is read all the same.
  constexpr size_t kPiece = size_t{64} << 10;
  const std::string fill(kPiece, request.fill);
  auto framed = [&](std::string_view bytes) {
    if (!request.chunked) return std::string(bytes);
    // A chunk starts with its size in hexadecimal: a full piece of 65536 bytes starts with
    // "10000".
    std::string chunk = fmt::format("{:x}\r\n", bytes.size());
    chunk.append(bytes);
    return chunk + "\r\n";
  };
  // An empty prefix must be skipped: framed as a chunk it would read "0\r\n\r\n", which ends the
  // body. The suffix is guarded in the same way.
  bool open = SendAll(fd, head) && (request.prefix.empty() || SendAll(fd, framed(request.prefix)));
  // `sent` moves in whole pieces and min cuts the last one: a length of 100000 goes out as 65536
  // and 34464.
  for (uint64_t sent = 0; open && !request.head_only && sent < request.length; sent += kPiece) {
    open = SendAll(fd, framed(std::string_view(fill).substr(0, std::min<uint64_t>(kPiece, request.length - sent))));
  }
  if (open && !request.head_only && !request.suffix.empty()) open = SendAll(fd, framed(request.suffix));
  if (open && request.chunked && !request.head_only) SendAll(fd, "0\r\n\r\n");
  a.error = "send failed";
  return ReadHttpAnswer(fd, std::move(a), request.limit);
}

HttpAnswer Get(int port, const std::string& target) { return Http(port, HttpRequest{.target = target}); }

WorkDir::WorkDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  // mkdtemp writes the name it chose over the X characters, so `pattern` holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

WorkDir::~WorkDir() {
  // With an error code remove_all reports a failure there and not by a filesystem_error, which
  // must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WorkDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ / name, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string WorkDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Keeps options that are already set: "detect_leaks=0" becomes
// "detect_leaks=0:quarantine_size_mb=0". AddressSanitizer's quarantine holds on to freed memory,
// which would otherwise count in the resident size.
EnvChanges WithoutQuarantine() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  if (!value.empty()) value += ':';
  return {{"ASAN_OPTIONS", value + "quarantine_size_mb=0"}};
}

namespace {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
uint64_t StatusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow directly, so that a longer field name with the same beginning does not
    // match.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // strtoull skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

// After the child is reaped pid_ is -1, which has no directory in /proc, so the result is 0.
uint64_t ServerProcess::ResidentKiB() const { return StatusKiB(pid_, "VmRSS"); }

uint64_t ServerProcess::PeakResidentKiB() const { return StatusKiB(pid_, "VmHWM"); }

bool ServerProcess::ResetPeak() const {
  std::ofstream out("/proc/" + std::to_string(pid_) + "/clear_refs");
  // On Linux this sets VmHWM back to the present resident size, so that PeakResidentKiB then
  // covers only what follows.
  out << "5";
  // The write happens at the flush, so a refusal by the kernel shows in the stream's state only
  // after it.
  out.flush();
  return static_cast<bool>(out);
}

ServerProcess::ServerProcess(std::string binary, const WorkDir& dir, std::vector<std::string> args,
                             const EnvChanges& changes)
    : dir_(dir) {
  // Everything the child needs is prepared before the fork: after it only
  // async-signal-safe calls are allowed.
  std::string out = (dir.path() / "stdout.txt").string();
  std::string err = (dir.path() / "stderr.txt").string();
  std::string cwd = dir.path().string();
  args.insert(args.begin(), std::move(binary));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // libpq reads its defaults from variables that start with PG; those of the person running the
    // tests must not reach the server.
    if (std::strncmp(*e, "PG", 2) != 0) env.emplace_back(*e);
  }
  // Naming a file in the working directory keeps libpq from its default password file in the home
  // directory.
  env.push_back("PGPASSFILE=" + (dir.path() / "no-pgpass").string());
  for (const auto& [name, value] : changes) {
    // The inherited entry goes first, so the name is not listed twice; a change without a value
    // just removes it. The test for '=' keeps a change to PATH from removing a variable whose name
    // merely begins with PATH.
    std::erase_if(env, [&name](const std::string& e) {
      return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
    });
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // The pointers are taken after the last change to `env`, since growing the vector could move the
  // strings.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Taken before the fork so that the child can tell whether its parent died before the death
  // signal was set up, in which case that signal would not come.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    // A signal mask survives fork and exec; emptying it lets the server receive signals that the
    // test's thread had blocked.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A test that dies before its destructors run takes the server along.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    // Truncating gives a server restarted in the same directory an empty log, so that the waiting
    // methods do not find lines of the earlier run.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    close(o);
    close(e);
    // execve does not search PATH, and as chdir came first, a relative binary path counts from the
    // working directory.
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process. 127 means that
    // the binary could not be run, 126 that the setup before it failed.
    _exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaping the killed child leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
  }
}

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == 0) return true;
  // Once reaped, the number may be given to another process, so Signal and the destructor must not
  // use it again.
  pid_ = -1;
  // An end by signal is reported as shells do: SIGKILL, number 9, gives 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// Gives the exit code, also on a repeated call after the server has ended. A server still running
// at kLimit fails the test, is killed and gives -1.
int ServerProcess::Wait() {
  const auto until = Clock::now() + kLimit;
  while (Running()) {
    if (Clock::now() > until) {
      ADD_FAILURE() << "the server did not end; its log:\n" << Stderr();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return exit_;
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Searches the log from its start, so a line written before the call counts too.
bool ServerProcess::WaitForLog(const std::string& text) {
  const auto until = Clock::now() + kLimit;
  for (;;) {
    if (Stderr().find(text) != std::string::npos) return true;
    // The log is read once more because the server may have written the line between the search
    // above and its end.
    if (!Running() || Clock::now() > until) return Stderr().find(text) != std::string::npos;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool ServerProcess::WaitListening(int port) {
  const auto until = Clock::now() + kLimit;
  // Asking Running() each round ends the wait early when the server has exited at startup.
  while (Running() && Clock::now() < until) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      // The port accepts before the server has logged it: a test that reads
      // the log next finds the line there.
      return WaitForLog("Listening on port " + std::to_string(port) + "\n");
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// For a server whose port the test does not know beforehand; 0 when it ends or the time runs out
// before the line appears.
int ServerProcess::WaitListeningPort() {
  // The line feed in the pattern keeps a port number that is only half written from being taken as
  // whole.
  static const std::regex kListening(R"(Listening on port (\d+)\n)");
  const auto until = Clock::now() + kLimit;
  for (;;) {
    std::smatch m;
    // The match refers into this string, so it needs a name and must outlive `m`'s use.
    const std::string err = Stderr();
    if (std::regex_search(err, m, kListening)) return std::stoi(m[1].str());
    if (!Running() || Clock::now() > until) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace common::testing
