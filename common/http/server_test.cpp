#include "common/http/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/http/body_stream.h"
#include "common/http/router.h"
#include "common/testing/eventually.h"
#include "common/testing/status_matchers.h"

namespace common::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A minimal HTTP/1.1 client over a raw socket, so that tests can send
// malformed requests and see exactly what comes back.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly end: the server's next read
  // fails.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

  // Sends all of `bytes`; false when the server has closed or reset the
  // connection first.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Answer {
    int status = 0;
    Headers headers;
    std::string body;
  };

  // One answer; nullopt when the connection ends first or nothing comes
  // within the wait.
  std::optional<Answer> Read(std::chrono::milliseconds wait = 10s) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(wait)) return std::nullopt;
    }
    Answer a;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t eol = head.find("\r\n");
    std::string status_line = head.substr(0, eol);
    a.status = std::atoi(status_line.substr(9, 3).c_str());
    while (eol != std::string::npos) {
      std::size_t next = head.find("\r\n", eol + 2);
      std::string line = head.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
      std::size_t colon = line.find(':');
      a.headers.Add(line.substr(0, colon), line.substr(colon + 2));
      eol = next;
    }
    if (a.status == 100 || !head_request_.empty()) {
      head_request_.clear();
      return a;
    }
    std::size_t length = a.headers.Has("Content-Length") ? std::stoul(a.headers.Get("Content-Length")) : 0;
    while (buf_.size() < length) {
      if (!Fill(wait)) return std::nullopt;
    }
    a.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return a;
  }

  // The next answer belongs to a HEAD request: it has no body.
  void ExpectHead() { head_request_ = "HEAD"; }

  // What comes up to and with `mark` into `out`, true; or, when the
  // connection ends (or nothing comes within the wait) first, all that
  // came, false.
  bool ReadUntil(std::string_view mark, std::string& out, std::chrono::milliseconds wait = 10s) {
    while (buf_.find(mark) == std::string::npos) {
      if (!Fill(wait)) {
        out = std::exchange(buf_, std::string());
        return false;
      }
    }
    const std::size_t end = buf_.find(mark) + mark.size();
    out = buf_.substr(0, end);
    buf_.erase(0, end);
    return true;
  }

  // True when the server closes the connection (after any pending bytes).
  bool ClosedByPeer(std::chrono::milliseconds wait = 5s) {
    while (true) {
      if (!buf_.empty()) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
      char c[512];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return true;
      buf_.append(c, static_cast<std::size_t>(n));
    }
  }

 private:
  bool Fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c[4096];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) return false;
    buf_.append(c, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
  std::string head_request_;
};

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

// Lets a test hold handlers inside the server until it releases them.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

std::unique_ptr<Server> StartServer(Handler handler, ServerOptions options = {}) {
  auto server = std::make_unique<Server>("127.0.0.1:0", std::move(handler), std::move(options));
  auto st = server->Listen();
  EXPECT_OK(st);
  EXPECT_GT(server->Port(), 0);
  return server;
}

void Echo(Request& req, Response& resp) {
  resp.headers.Set("Content-Type", "text/plain");
  resp.body = req.method + " " + req.path + " ?" + req.raw_query + " from " + req.remote_addr + " x=" +
              req.headers.Get("x-test") + " body=" + req.body.ReadAll().value();
}

TEST(ServerTest, KeepAliveServesRequestsOnOneConnection) {
  auto server = StartServer(Echo);
  Client c(server->Port());
  ASSERT_TRUE(c.connected());
  c.Send(Get("/a%20b?q=1", "X-Test: one\r\n"));
  auto first = c.Read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(first->body.starts_with("GET /a b ?q=1 from 127.0.0.1:")) << first->body;
  EXPECT_NE(first->body.find("x=one"), std::string::npos);
  EXPECT_FALSE(first->headers.Has("Connection"));

  c.Send("POST /b HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\n\r\nhello");
  auto second = c.Read();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->body.starts_with("POST /b ? from ")) << second->body;
  EXPECT_NE(second->body.find("body=hello"), std::string::npos);
  // Same peer port: the same connection served both.
  auto peer = [](const std::string& body) { return body.substr(body.find("from "), body.find(" x=") - body.find("from ")); };
  EXPECT_EQ(peer(first->body), peer(second->body));

  // Two pipelined requests in one write, then a HEAD and a chunked body.
  c.Send(Get("/p1") + Get("/p2"));
  auto p1 = c.Read();
  auto p2 = c.Read();
  ASSERT_TRUE(p1 && p2);
  EXPECT_TRUE(p1->body.starts_with("GET /p1 "));
  EXPECT_TRUE(p2->body.starts_with("GET /p2 "));

  c.Send("HEAD /h HTTP/1.1\r\nHost: test\r\n\r\n");
  c.ExpectHead();
  auto head = c.Read();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_NE(head->headers.Get("Content-Length"), "0");
  c.Send("POST /c HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto chunked = c.Read();
  ASSERT_TRUE(chunked.has_value());
  EXPECT_NE(chunked->body.find("body=abcde"), std::string::npos);
}

TEST(ServerTest, HttpTenClosesUnlessKeptAlive) {
  auto server = StartServer(Echo);
  Client c(server->Port());
  c.Send("GET /old HTTP/1.0\r\n\r\n");
  auto a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST(ServerTest, ConcurrentSlowHandlersRunInParallel) {
  constexpr int kRequests = 6;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto server = StartServer([&](Request&, Response& resp) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Each handler waits until all are inside at once.
    bool together = cv.wait_for(lock, 10s, [&] { return arrived == kRequests; });
    resp.body = together ? "together" : "alone";
  }, ServerOptions{.min_workers = 1, .max_workers = 16, .limited = {}});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.push_back(std::make_unique<Client>(server->Port()));
    clients.back()->Send(Get("/slow"));
  }
  for (auto& c : clients) {
    auto a = c->Read(15s);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "together");
  }
}

// With every worker the limited requests may have busy, a request the
// limit leaves out still runs at once, and a limited one waits its turn.
TEST(ServerTest, RequestsOutsideTheLimitDoNotQueueBehindIt) {
  Gate gate;
  auto server = StartServer(
      [&](Request& req, Response& resp) {
        if (req.path == "/held") gate.Enter();
        resp.body = req.path;
      },
      ServerOptions{
          .min_workers = 1, .max_workers = 1, .limited = [](const Request& req) { return req.path != "/free"; }});
  Client held(server->Port());
  held.Send(Get("/held"));
  ASSERT_TRUE(gate.WaitEntered(1));
  Client queued(server->Port());
  queued.Send(Get("/queued"));
  Client other(server->Port());
  other.Send(Get("/free"));
  auto a = other.Read(15s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "/free");
  gate.Open();
  struct Case {
    const char* name;
    Client* client;
  } cases[] = {{"/held", &held}, {"/queued", &queued}};
  for (const Case& c : cases) {
    auto b = c.client->Read(15s);
    ASSERT_TRUE(b.has_value()) << c.name;
    EXPECT_EQ(b->body, c.name);
  }
}

// The threads of the process, as the kernel lists them.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ServerTest, WorkersBeyondTheCoreEndWhenIdle) {
  constexpr int kRequests = 6;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto server = StartServer([&](Request&, Response& resp) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return arrived % kRequests == 0; });
    resp.body = "ok";
  }, ServerOptions{.min_workers = 1, .max_workers = 16, .limited = {}, .worker_idle_time = 200ms});
  const int idle = ThreadCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kRequests; ++i) {
      clients.push_back(std::make_unique<Client>(server->Port()));
      clients.back()->Send(Get("/slow"));
    }
    for (auto& c : clients) {
      auto a = c->Read(15s);
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(a->body, "ok");
    }
    EXPECT_GE(ThreadCount(), idle + kRequests - 1) << "a worker per waiting handler";
    clients.clear();
    int now = ThreadCount();
    common::testing::Eventually([&] { return (now = ThreadCount()) <= idle; });
    EXPECT_EQ(now, idle) << "back to the core once idle";
  }
}

TEST(ServerTest, GracefulStopWaitsForRunningRequest) {
  Gate gate;
  auto server = StartServer([&](Request& req, Response& resp) {
    if (req.path == "/slow") gate.Enter();
    resp.body = "done " + req.path;
  });
  auto serving = std::async(std::launch::async, [&] { return server->Serve(); });

  Client idle(server->Port());
  idle.Send(Get("/fast"));
  ASSERT_TRUE(idle.Read().has_value());

  Client busy(server->Port());
  busy.Send(Get("/slow"));
  ASSERT_TRUE(gate.WaitEntered(1));

  auto stopping = std::async(std::launch::async, [&] { return server->Shutdown(10s); });
  // The listener is closed at once, an idle keep-alive connection after the
  // drain.
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_EQ(serving.wait_for(5s), std::future_status::ready);
  auto served = serving.get();
  ASSERT_FALSE(served.has_value());
  EXPECT_TRUE(served.error().Is(ErrServerClosed()));
  Client late(server->Port());
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);

  gate.Open();
  auto a = busy.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "done /slow");
  EXPECT_EQ(a->headers.Get("Connection"), "close");
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  auto st = stopping.get();
  EXPECT_OK(st);
  EXPECT_TRUE(busy.ClosedByPeer());
}

TEST(ServerTest, StopLimitPassingReturnsErrorAndCloseEndsConnections) {
  Gate gate;
  std::atomic<bool> cancelled = false;
  auto server = StartServer([&](Request& req, Response& resp) {
    gate.Enter();
    cancelled = req.context.Done();
    resp.body = "late";
  });
  Client c(server->Port());
  c.Send(Get("/slow"));
  ASSERT_TRUE(gate.WaitEntered(1));

  auto start = std::chrono::steady_clock::now();
  auto st = server->Shutdown(200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_ERROR_TEXT(st, "1 request(s) still running when the stop limit of 200 ms passed");

  server->Close();
  EXPECT_TRUE(c.ClosedByPeer());
  gate.Open();
  server.reset();  // waits for the handler
  EXPECT_TRUE(cancelled);
}

TEST(ServerTest, ClientGoingAwayCancelsTheRequestContext) {
  std::promise<void> started;
  std::promise<bool> done;
  auto server = StartServer([&](Request& req, Response&) {
    started.set_value();
    done.set_value(common::testing::Eventually([&] { return req.context.Done(); }));
  });
  {
    Client c(server->Port());
    c.Send(Get("/wait"));
    ASSERT_EQ(started.get_future().wait_for(15s), std::future_status::ready);
  }
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(ServerTest, BadRequestsAreRefused) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/x.y\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"target not a path", "GET nothing HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"header beyond the limit", "GET / HTTP/1.1\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n", 431},
      {"body beyond the limit", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
  };
  auto server = StartServer(Echo, ServerOptions{.limited = {}, .body_limit = 4096, .header_limit = 2048});
  for (const Case& c : cases) {
    Client client(server->Port());
    client.Send(c.request);
    auto a = client.Read();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_EQ(a->headers.Get("Connection"), "close") << c.name;
    EXPECT_TRUE(client.ClosedByPeer()) << c.name;
  }
  Client after(server->Port());
  after.Send(Get("/still"));
  auto a = after.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 200);
}

// A graceful stop with nothing running: it returns at once, without error.
void ExpectImmediateStop(Server& server, std::string_view name) {
  auto start = std::chrono::steady_clock::now();
  auto st = server.Shutdown(3s);
  EXPECT_OK(st) << name;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << name;
}

// However a request ends, refused or not, it stops counting as running: a
// graceful stop afterwards has nothing to wait for. Header lines are limited
// by what one field can hold as well as the whole head by `header_limit`.
TEST(ServerTest, EveryWayARequestEndsLeavesNothingRunning) {
  enum class End {
    kAnswer,     // read the answer, then the server closes
    kKeepAlive,  // read the answer, then the client closes
    kClose,      // the client closes without waiting for an answer
    kReset,      // the client resets the connection
  };
  struct Case {
    const char* name;
    std::string request;
    End end;
    int status;  // with kAnswer and kKeepAlive
  };
  std::string too_many_lines;
  for (int i = 0; i < 1100; ++i) {
    too_many_lines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'l') + "\r\n";
  }
  const std::string script = "/muro/content-scripts/1.js";
  const std::string chunked_head = "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"header line a little longer than 64 KiB", Get(script, "X-Big: " + std::string(65536, 'a') + "\r\n"),
       End::kAnswer, 431},
      {"header line of half a MiB", Get(script, "X-Big: " + std::string(512 << 10, 'a') + "\r\n"), End::kAnswer, 431},
      {"header name longer than 64 KiB", Get(script, std::string(65536, 'N') + ": v\r\n"), End::kAnswer, 431},
      {"head over the limit in short lines", Get(script, too_many_lines), End::kAnswer, 431},
      {"trailer line longer than 64 KiB",
       chunked_head + "3\r\nabc\r\n0\r\nX-Big: " + std::string(65536, 't') + "\r\n\r\n", End::kAnswer, 431},
      {"header value as long as one field holds", Get(script, "X-Big: " + std::string(65533, 'a') + "\r\n"),
       End::kKeepAlive, 200},
      {"bad request line", "GARBAGE\r\n\r\n", End::kAnswer, 400},
      {"bad target", "GET nothing HTTP/1.1\r\nHost: t\r\n\r\n", End::kAnswer, 400},
      {"body beyond the limit", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", End::kAnswer, 413},
      {"chunked body beyond the limit", chunked_head + "1400\r\n" + std::string(5120, 'b') + "\r\n0\r\n\r\n",
       End::kAnswer, 413},
      // The temporary directory does not exist.
      {"body that cannot be kept", "POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'),
       End::kAnswer, 500},
      {"peer gone in the head", "GET / HTTP/1.1\r\nHost: t\r\n", End::kClose, 0},
      {"peer gone in the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", End::kClose, 0},
      {"peer gone while idle", "", End::kClose, 0},
      {"reset in the head", "GET / HTTP/1.1\r\nHost: t\r\n", End::kReset, 0},
      {"reset in the body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", End::kReset, 0},
      {"reset while idle", "", End::kReset, 0},
  };
  std::string pattern = (DefaultTempDir() / "http-server-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  auto server = StartServer(
      Echo, ServerOptions{.limited = {}, .body_memory_limit = 1024, .body_limit = 4096, .temp_dir = dir / "missing"});
  for (const Case& c : cases) {
    Client client(server->Port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.Send(c.request);
    switch (c.end) {
      case End::kAnswer:
      case End::kKeepAlive: {
        auto a = client.Read();
        EXPECT_TRUE(a.has_value()) << c.name;
        if (!a) break;
        EXPECT_EQ(a->status, c.status) << c.name;
        if (c.status == 431) {
          EXPECT_EQ(a->body, "431 Request Header Fields Too Large") << c.name;
        }
        if (c.end == End::kAnswer) {
          EXPECT_TRUE(client.ClosedByPeer()) << c.name;
        }
        break;
      }
      case End::kClose:
        // Give the server the bytes before they go away with the connection.
        std::this_thread::sleep_for(50ms);
        break;
      case End::kReset:
        std::this_thread::sleep_for(50ms);
        client.Reset();
        break;
    }
  }
  ASSERT_TRUE(common::testing::Eventually([&] { return server->Stat().connections == 0; }))
      << "the server has seen the last connection end";
  ExpectImmediateStop(*server, "after every way to end");
  server.reset();
  fs::remove_all(dir);
}

// A chunk line or a trailer that never ends is refused once it outgrows
// what a head may hold, instead of filling memory: the client gets 431 while
// it is still sending, and the request stops counting as running.
TEST(ServerTest, EndlessChunkLinesAndTrailersAreRefused) {
  struct Case {
    const char* name;
    std::string start;   // after the head
    std::string repeat;  // sent again and again after `start`
  } cases[] = {
      {"trailer of endless short lines", "3\r\nabc\r\n0\r\n", "X-T: v\r\n"},
      {"trailer line without an end", "3\r\nabc\r\n0\r\nX-T: ", std::string(1024, 't')},
      {"chunk extension without an end", "3;ext=", std::string(1024, 'e')},
  };
  constexpr std::uint32_t kHeaderLimit = 16 << 10;
  // Far beyond what the server may keep for one line: without a bound it
  // would keep all of it and never answer.
  constexpr std::size_t kGiveUpAfter = std::size_t{64} << 20;
  auto server = StartServer(Echo, ServerOptions{.limited = {}, .header_limit = kHeaderLimit});
  for (const Case& c : cases) {
    Client client(server->Port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.Send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start);
    std::atomic<bool> answered = false;
    std::atomic<std::size_t> sent = 0;
    std::string block;
    while (block.size() < 64 << 10) block += c.repeat;
    std::thread sender([&] {
      while (!answered && sent < kGiveUpAfter) {
        if (!client.Send(block)) return;  // the server has closed
        sent += block.size();
      }
    });
    auto a = client.Read(20s);
    answered = true;
    sender.join();
    EXPECT_TRUE(a.has_value()) << c.name << ": no answer after " << sent << " bytes";
    if (!a) continue;
    EXPECT_EQ(a->status, 431) << c.name;
    EXPECT_EQ(a->headers.Get("Connection"), "close") << c.name;
  }
  // A trailer as long as a head may be is still taken.
  std::string trailer;
  while (trailer.size() < kHeaderLimit - 1024) trailer += "X-T-" + std::to_string(trailer.size()) + ": v\r\n";
  Client client(server->Port());
  client.Send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" + trailer +
              "\r\n");
  auto a = client.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 200);
  EXPECT_NE(a->body.find("body=abc"), std::string::npos) << a->body;
  client.Close();
  ASSERT_TRUE(common::testing::Eventually([&] { return server->Stat().connections == 0; }));
  ExpectImmediateStop(*server, "after endless lines");
}

// A graceful stop with nothing running and connections that send nothing:
// it returns once the drain is over, without error.
void ExpectStopAfterDrain(Server& server, std::chrono::milliseconds drain, std::string_view name) {
  auto start = std::chrono::steady_clock::now();
  auto st = server.Shutdown(3s);
  EXPECT_OK(st) << name;
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, drain) << name;
  EXPECT_LT(took, 2s) << name;
}

// A request counts as running once its head is read: a client that has
// sent part of a head when the stop comes and no more during the drain is
// closed like an idle one.
TEST(ServerTest, StopClosesConnectionsWithoutACompleteHead) {
  struct Case {
    const char* name;
    std::string first;  // sent at once
    int answers;        // read before `then`
    std::string then;
  } cases[] = {
      {"half a head", "GET /muro/showPage HT", 0, ""},
      {"half a head after a served request", Get("/first"), 1, "GET /muro/showPage HT"},
      {"half a head pipelined behind a served request", Get("/first") + "GET /muro/showPage HT", 1, ""},
      {"idle after a served request", Get("/first"), 1, ""},
  };
  constexpr auto kDrain = 200ms;
  for (const Case& c : cases) {
    auto server = StartServer(Echo, ServerOptions{.limited = {}, .drain = kDrain});
    Client client(server->Port());
    client.Send(c.first);
    for (int i = 0; i < c.answers; ++i) ASSERT_TRUE(client.Read().has_value()) << c.name;
    client.Send(c.then);
    // Give the server the bytes before the stop.
    std::this_thread::sleep_for(100ms);
    ExpectStopAfterDrain(*server, kDrain, c.name);
    EXPECT_TRUE(client.ClosedByPeer()) << c.name;
  }
}

// A client behind a load balancer may write a request on a kept-alive
// connection just before the server is told to stop, before the server has
// read it; closing the connection then would leave the client unable to
// tell whether a submission was taken. Such a request, and one that comes
// during the drain, is served, its answer closing the connection.
TEST(ServerTest, StopServesRequestsSentJustBeforeIt) {
  struct Case {
    const char* name;
    std::string before;  // sent just before the stop
    std::string during;  // sent once the stop has begun
  } cases[] = {
      {"whole request just before the stop", Get("/last", "X-Test: 1\r\n"), ""},
      {"whole request in the drain", "", Get("/last", "X-Test: 1\r\n")},
      {"head begun before the stop and ended in the drain", "GET /last HTTP/1.1\r\nHost: te",
       "st\r\nX-Test: 1\r\n\r\n"},
      {"request with a body ended in the drain", "POST /last HTTP/1.1\r\nContent-Length: 4\r\nX-Test: 1\r\n\r\nab",
       "cd"},
  };
  for (const Case& c : cases) {
    auto server = StartServer(Echo);
    auto serving = std::async(std::launch::async, [&] { return server->Serve(); });
    Client client(server->Port());
    client.Send(Get("/first"));
    auto first = client.Read();
    ASSERT_TRUE(first.has_value()) << c.name;
    ASSERT_FALSE(first->headers.Has("Connection")) << c.name << ": kept alive";

    client.Send(c.before);
    auto stopping = std::async(std::launch::async, [&] { return server->Shutdown(10s); });
    if (!c.during.empty()) {
      // Serve returns once the listener is closed: the stop has begun.
      ASSERT_EQ(serving.wait_for(5s), std::future_status::ready) << c.name;
      client.Send(c.during);
    }
    auto a = client.Read();
    ASSERT_TRUE(a.has_value()) << c.name << ": no answer";
    EXPECT_EQ(a->status, 200) << c.name;
    EXPECT_EQ(a->body.substr(0, a->body.find(" ?")), c.before.starts_with("POST") ? "POST /last" : "GET /last")
        << c.name;
    EXPECT_NE(a->body.find("x=1"), std::string::npos) << c.name << ": " << a->body;
    // A request sent before the stop may have been read before it, and
    // then kept the connection alive until the drain's end.
    if (!c.during.empty()) {
      EXPECT_EQ(a->headers.Get("Connection"), "close") << c.name;
    }
    EXPECT_TRUE(client.ClosedByPeer()) << c.name;
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready) << c.name;
    auto st = stopping.get();
    EXPECT_OK(st) << c.name;
  }
}

TEST(ServerTest, HandlerExceptionGives500) {
  auto server = StartServer([](Request&, Response&) { throw std::runtime_error("boom"); });
  Client c(server->Port());
  c.Send(Get("/x"));
  auto a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 500);
  EXPECT_TRUE(c.ClosedByPeer());
}

// A handler that sends its body while it runs: its parts arrive as one
// chunked body and the connection serves the next request; a handler that
// aborts or throws halfway leaves the body without its last chunk, and the
// connection closes. Where no chunked body can go (HTTP/1.0), the handler
// gets no stream and answers whole.
TEST(ServerTest, StreamedAnswers) {
  auto server = StartServer([](Request& req, Response& resp) {
    BodyStream* out = BodyStreamOf(req);
    if (out == nullptr) {
      resp.body = "whole";
      return;
    }
    resp.headers.Set("Content-Type", "text/csv");
    resp.headers.Set("Content-Length", "99");
    if (!out->Start(resp) || !out->Write("first,") || !out->Write("") || !out->Write("second")) return;
    if (req.path == "/abort") return out->Abort();
    if (req.path == "/throw") throw std::runtime_error("halfway");
    resp.body = "left out";
  });
  constexpr std::string_view kParts = "6\r\nfirst,\r\n6\r\nsecond\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool chunked;
    bool whole;             // the answer ends as a whole one
    std::string_view tail;  // what the answer ends with
  } cases[] = {
      {"the handler returns", Get("/end"), true, true, "\r\n\r\n6\r\nfirst,\r\n6\r\nsecond\r\n0\r\n\r\n"},
      {"the handler aborts", Get("/abort"), true, false, kParts},
      {"the handler throws", Get("/throw"), true, false, kParts},
      {"an HTTP/1.0 client", "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, true, "\r\n\r\nwhole"},
  };
  for (const Case& c : cases) {
    Client client(server->Port());
    ASSERT_TRUE(client.connected()) << c.name;
    client.Send(c.request);
    std::string got;
    const bool ended = client.ReadUntil(c.tail, got);
    EXPECT_TRUE(got.starts_with("HTTP/1.")) << c.name << ": " << got;
    EXPECT_TRUE(got.ends_with(c.tail)) << c.name << ": " << got;
    EXPECT_EQ(got.find("Transfer-Encoding: chunked\r\n") != std::string::npos, c.chunked) << c.name << ": " << got;
    EXPECT_EQ(got.find("Content-Length: 99"), std::string::npos) << c.name << ": " << got;
    if (!c.whole) {
      EXPECT_TRUE(client.ClosedByPeer()) << c.name;
      continue;
    }
    EXPECT_TRUE(ended) << c.name << ": " << got;
    client.Send(Get("/next"));
    std::string next;
    EXPECT_TRUE(client.ReadUntil("0\r\n\r\n", next)) << c.name << ": the connection serves on: " << next;
  }
}

TEST(ServerTest, ExpectContinue) {
  auto server = StartServer(Echo);
  Client c(server->Port());
  c.Send("PUT /up HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  auto cont = c.Read();
  ASSERT_TRUE(cont.has_value());
  EXPECT_EQ(cont->status, 100);
  c.Send("abc");
  auto a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->body.find("body=abc"), std::string::npos);
}

// A served router bounds each body by its route's limit before reading
// any of it: an announced length over the limit is answered 413 while the
// body has not been sent (and before a 100 Continue), a chunked body as
// soon as it outgrows the limit, and the handler never runs; under the
// limit the route reads its body. The server's own limit stays the ceiling.
TEST(ServerTest, RouteBodyLimitsRefuseLongerBodiesUnread) {
  std::atomic<int> handled = 0;
  auto count = [&](Request& req, Response& resp) {
    ++handled;
    Echo(req, resp);
  };
  Router router;
  router.SetDefaultBodyLimit(100);
  router.Handle("/small", count).BodyLimit(10);
  router.Handle("/large", count).BodyLimit(1000);
  router.Handle("/any", count).BodyLimit(kServerBodyLimit);
  router.Handle("/default", count);
  Server server("127.0.0.1:0", router, ServerOptions{.body_limit = 2000});
  ASSERT_OK(server.Listen());

  auto post = [](const std::string& target, std::size_t length, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  auto chunked = [](const std::string& target, std::size_t length) {
    std::string r = "POST " + target + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent < length; sent += 5) r += "5\r\n" + std::string(5, 'c') + "\r\n";
    return r + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;  // a refused one without its body
    int status;
  };
  const Case cases[] = {
      // Refused on their heads: no byte of the body is sent.
      {"over the route's limit", post("/small", 11), 413},
      {"over the route's limit, asking to continue", post("/large", 1001, "Expect: 100-continue\r\n"), 413},
      {"over the default", post("/default", 101), 413},
      {"over the default on no route", post("/nothing", 101), 413},
      {"over the server's limit on a route without one", post("/any", 2001), 413},
      // A chunked body is cut off where it outgrows the limit.
      {"chunked over the route's limit", chunked("/small", 15), 413},
      {"chunked over the default", chunked("/default", 105), 413},
      // Under the limits the body is read and the route answers.
      {"at the route's limit", post("/small", 10) + std::string(10, 'b'), 200},
      {"chunked under the route's limit", chunked("/large", 500), 200},
      {"at the server's limit", post("/any", 2000) + std::string(2000, 'b'), 200},
      {"under the default on no route", post("/nothing", 100) + std::string(100, 'b'), 404},
  };
  for (const Case& c : cases) {
    handled = 0;
    Client client(server.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto a = client.Read();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    if (c.status == 413) {
      EXPECT_EQ(handled, 0) << c.name;
      EXPECT_EQ(a->headers.Get("Connection"), "close") << c.name;
    }
    if (c.status == 200) {
      EXPECT_EQ(handled, 1) << c.name;
    }
  }
}

// The server's own refusals, and the answer of a handler that threw, are
// written by the router's refusal when it has one: the status, and a title
// saying why (naming the limit of a body over it).
TEST(ServerTest, RefusalsAreWrittenByTheRoutersRefusal) {
  Router router;
  router.SetDefaultBodyLimit(100);
  router.Handle("/small", Echo).BodyLimit(10);
  router.Handle("/large", Echo).BodyLimit(3 << 10);
  router.Handle("/throws", [](Request&, Response&) { throw std::runtime_error("boom"); });
  router.SetRefusal([](Response& resp, int status, const std::string& title) {
    resp.status = status;
    resp.headers.Set("Content-Type", "application/x-refusal");
    resp.body = std::to_string(status) + ": " + title;
  });
  Server server("127.0.0.1:0", router, ServerOptions{.body_limit = 2000, .header_limit = 2048});
  ASSERT_OK(server.Listen());
  const std::string chunked_head = "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // status and title as the refusal wrote them
  };
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", "400: Malformed HTTP request"},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", "400: Malformed HTTP request"},
      {"header beyond the limit", "GET / HTTP/1.1\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n",
       "431: Request header fields too large"},
      {"body over the route's limit", "POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\n",
       "413: Request body exceeds the limit of 10 bytes"},
      {"chunked body over the route's limit", chunked_head + "f\r\n" + std::string(15, 'c') + "\r\n0\r\n\r\n",
       "413: Request body exceeds the limit of 10 bytes"},
      {"body over the default", "POST /nothing HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n",
       "413: Request body exceeds the limit of 100 bytes"},
      {"route's limit above the server's", "POST /large HTTP/1.1\r\nHost: t\r\nContent-Length: 3073\r\n\r\n",
       "413: Request body exceeds the limit of 2000 bytes"},
      {"handler that throws", Get("/throws"), "500: Internal server error"},
  };
  for (const Case& c : cases) {
    Client client(server.Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto a = client.Read();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(std::to_string(a->status), c.answer.substr(0, 3)) << c.name;
    EXPECT_EQ(a->body, c.answer) << c.name;
    EXPECT_EQ(a->headers.Get("Content-Type"), "application/x-refusal") << c.name;
    EXPECT_TRUE(client.ClosedByPeer()) << c.name;
  }

  // A limit in whole KiB or MiB is named in them.
  Router sized;
  sized.SetDefaultBodyLimit(std::uint64_t{3} << 10);
  sized.Handle("/mib", Echo).BodyLimit(std::uint64_t{2} << 20);
  sized.SetRefusal(router.refusal());
  Server sized_server("127.0.0.1:0", sized);
  ASSERT_OK(sized_server.Listen());
  struct Sized {
    const char* target;
    std::uint64_t length;
    std::string answer;
  } limits[] = {
      {"/kib", (3 << 10) + 1, "413: Request body exceeds the limit of 3 KiB"},
      {"/mib", (2 << 20) + 1, "413: Request body exceeds the limit of 2 MiB"},
  };
  for (const Sized& l : limits) {
    Client client(sized_server.Port());
    ASSERT_TRUE(client.Send("POST " + std::string(l.target) + " HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                            std::to_string(l.length) + "\r\n\r\n"))
        << l.target;
    auto a = client.Read();
    ASSERT_TRUE(a.has_value()) << l.target;
    EXPECT_EQ(a->body, l.answer) << l.target;
  }
}

TEST(ServerTest, LargeBodySpillsAndItsFilesGoWithTheRequest) {
  std::string pattern = (DefaultTempDir() / "http-server-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  auto files_in_dir = [&] {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  std::string content(20000, 'z');
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"PAGE\"\r\n\r\n5\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"z.txt\"\r\n"
                     "Content-Type: text/plain\r\n\r\n" + content + "\r\n--B--\r\n";
  auto server = StartServer(
      [&](Request& req, Response& resp) {
        auto form = req.ParseForm(1000);
        if (!form) return WriteError(resp, 500, form.error().text());
        const FilePart& f = (*form)->files.at("f")[0];
        resp.body = fmt::format("body spilled={} page={} file spilled={} same={} files={}", req.body.spilled(),
                                (*form)->values.Get("PAGE"), f.spilled(), f.ReadAll().value() == content,
                                files_in_dir());
      },
      ServerOptions{.limited = {}, .body_memory_limit = 1024, .temp_dir = dir});
  Client c(server->Port());
  c.Send("POST /submit HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=B\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "body spilled=true page=5 file spilled=true same=true files=2");
  EXPECT_EQ(files_in_dir(), 0);
  server.reset();
  fs::remove_all(dir);
}

TEST(ServerTest, ListenAddresses) {
  Server any_port("127.0.0.1:", Echo);
  ASSERT_TRUE(any_port.Listen().has_value());
  EXPECT_GT(any_port.Port(), 0);
  Client c(any_port.Port());
  c.Send(Get("/"));
  EXPECT_TRUE(c.Read().has_value());

  struct Case {
    std::string address;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "listen tcp 127.0.0.1: missing port in address"},
      {"127.0.0.1:http", "listen tcp 127.0.0.1:http: unknown port"},
      {"127.0.0.1:70000", "listen tcp 127.0.0.1:70000: unknown port"},
      {"no.such.host:0", "listen tcp no.such.host:0: unknown host no.such.host"},
      // The port the first server holds.
      {"127.0.0.1:" + std::to_string(any_port.Port()),
       "listen tcp 127.0.0.1:" + std::to_string(any_port.Port()) + ": bind: Address already in use"},
  };
  for (const Case& c : cases) {
    Server s(c.address, Echo);
    auto st = s.Listen();
    EXPECT_ERROR_TEXT(st, c.want) << c.address;
    // Serve reports the failed listen instead of blocking.
    EXPECT_FALSE(s.Serve().has_value());
  }
}

TEST(ServerTest, ListenAndServeReportsPortInUse) {
  Server first("127.0.0.1:0", Echo);
  ASSERT_TRUE(first.Listen().has_value());
  Server second("127.0.0.1:" + std::to_string(first.Port()), Echo);
  auto result = std::async(std::launch::async, [&] { return second.ListenAndServe(); });
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto st = result.get();
  EXPECT_THAT(st, ::common::testing::HasErrorText(::testing::HasSubstr("bind: Address already in use")));
}

}  // namespace
}  // namespace common::http
