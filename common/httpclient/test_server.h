// Test servers for outgoing HTTP calls: a plain HTTP server on loopback that
// records every request it receives and answers as the test tells it, and a
// TLS server (openssl s_server) with a throw-away self-signed certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/http/server.h"
#include "common/testing/server_process.h"

namespace common::httpclient::testing {

// What the server received.
struct Received {
  std::string method;
  std::string target;  // path and raw query as sent
  std::string path;
  std::string raw_query;
  http::Headers headers;
  std::string body;
};

// Holds the handler of a server that does not answer until the test has
// seen its client give up, so that the server stops as soon as the test is
// done instead of after a fixed time. Declare it before the server, which
// waits for its handlers when it stops.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns once the gate is open, or after `limit` (a test that failed
  // before opening it).
  void Wait(std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class RecordingServer {
 public:
  // `answer` fills the response of every request (default: 200, empty body).
  explicit RecordingServer(std::function<void(const Received&, http::Response&)> answer = nullptr)
      : answer_(std::move(answer)),
        server_("127.0.0.1:0", [this](http::Request& q, http::Response& s) { Handle(q, s); }) {
    ok_ = static_cast<bool>(server_.Listen());
    if (ok_) serving_ = std::thread([this] { (void)server_.Serve(); });
  }
  ~RecordingServer() {
    server_.Close();
    if (serving_.joinable()) serving_.join();
  }

  bool ok() const { return ok_; }
  std::string Url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + std::string(path);
  }
  std::vector<Received> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The last request received (empty when none).
  Received Last() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? Received{} : requests_.back();
  }

 private:
  void Handle(http::Request& q, http::Response& s) {
    Received r{q.method, q.target, q.path, q.raw_query, q.headers, q.body.ReadAll().value_or("")};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    if (answer_) answer_(r, s);
  }

  std::function<void(const Received&, http::Response&)> answer_;
  std::mutex mu_;
  std::vector<Received> requests_;
  http::Server server_;
  std::thread serving_;
  bool ok_ = false;
};

// `openssl s_server -www` on 127.0.0.1 with a self-signed certificate for
// the address 127.0.0.1, made in a temporary folder. It answers GET with
// status 200.
class TlsServer {
 public:
  TlsServer() {
    dir_ = std::filesystem::temp_directory_path() / ("tls_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir_ / "key.pem").string() +
                            "' -out '" + cert() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    port_ = common::testing::FreePort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string port = std::to_string(port_);
      const std::string key = (dir_ / "key.pem").string();
      const std::string crt = cert();
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", port.c_str(), "-cert", crt.c_str(),
               "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 100 && !ok_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ok_ = CanConnect(port_);
    }
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return ok_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The certificate, to be trusted as a CA file.
  std::string cert() const { return (dir_ / "cert.pem").string(); }

 private:
  static bool CanConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace common::httpclient::testing
