// The server's Boost.Beast adapter: the only translation unit of this folder
// that includes Beast and Asio (they compile slowly).
#include "common/http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/http/body_stream.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace common::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// How long a connection that is closed after its answer keeps reading (and
// dropping) what the client still sends, so that the client gets the answer
// before the socket goes away.
constexpr auto kLinger = std::chrono::milliseconds(500);

// The most Beast's reads add to a connection's buffer at a time.
constexpr std::size_t kReadSize = 65536;

// The most workers a lane grows to unless told otherwise.
std::size_t DefaultMaxWorkers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(64, 16 * cores);
}

// The titles of the server's own refusals (ServerOptions::refusal).
constexpr char kMalformedTitle[] = "Malformed HTTP request";
constexpr char kHeadTooLargeTitle[] = "Request header fields too large";
constexpr char kInternalTitle[] = "Internal server error";

// "1 MiB", "256 KiB", "1000 bytes": a size in the largest unit that holds it
// whole.
std::string SizeText(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> kUnits[] = {
      {std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"}, {std::uint64_t{1} << 10, "KiB"}};
  for (const auto& [size, unit] : kUnits) {
    if (bytes >= size && bytes % size == 0) return fmt::format("{} {}", bytes / size, unit);
  }
  return fmt::format("{} bytes", bytes);
}

std::string BodyLimitTitle(std::uint64_t limit) {
  return fmt::format("Request body exceeds the limit of {}", SizeText(limit));
}

// The reason phrase of a refusal in plain text.
std::string_view PlainReason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// Threads for handlers: a fixed core that grows while every thread is busy.
// A thread beyond the core that has waited `retire_after` without a task
// ends, so that a burst of load leaves no crowd of idle threads behind.
//
// A task goes straight to the thread that became idle last (its cache is
// the warmest), through that thread's own slot: the thread wakes without
// contending for the pool's mutex with the threads that submit, and it
// runs the task without taking it. Tasks queue only while no thread is idle.
class WorkerPool {
 public:
  WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds retire_after)
      : min_(min_threads), max_(std::max(min_threads, max_threads)), retire_after_(retire_after) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < min_threads; ++i) StartThread();
  }
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task) {
    std::shared_ptr<Slot> idle;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      JoinRetired();
      if (idle_.empty()) {
        tasks_.push_back(std::move(task));
        if (threads_.size() < max_) StartThread();
        return;
      }
      idle = std::move(idle_.back());
      idle_.pop_back();
    }
    idle->Hand(std::move(task));
  }

  // Drops tasks not yet started and waits for the running ones.
  void Stop() {
    std::list<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    std::vector<std::shared_ptr<Slot>> idle;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.splice(threads.end(), threads_);
      threads.splice(threads.end(), retired_);
      dropped.swap(tasks_);
      idle.swap(idle_);
    }
    // An empty task tells an idle thread to end.
    for (auto& slot : idle) slot->Hand(nullptr);
    for (std::thread& t : threads) t.join();
  }

 private:
  using Threads = std::list<std::thread>;

  // Where an idle thread waits for its task. The pool's mutex guards who
  // may hand it one: only the one that took the slot out of `idle_`.
  struct Slot {
    void Hand(std::function<void()> t) {
      {
        std::lock_guard lock(mu);
        task = std::move(t);
        handed = true;
      }
      cv.notify_one();
    }
    // False when `limit` passed with nothing handed; no limit waits for it.
    bool Wait(std::function<void()>& out, std::optional<std::chrono::milliseconds> limit) {
      std::unique_lock lock(mu);
      auto done = [this] { return handed; };
      if (!limit) {
        cv.wait(lock, done);
      } else if (!cv.wait_for(lock, *limit, done)) {
        return false;
      }
      handed = false;
      out = std::move(task);
      task = nullptr;
      return true;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> task;
    bool handed = false;
  };

  // Under mu_. The thread cannot look at its own entry before the lock is
  // let go, by which time the entry holds it.
  void StartThread() {
    auto self = threads_.emplace(threads_.end());
    *self = std::thread([this, self] { Loop(self); });
  }

  // Under mu_: the threads that ended have left their loop; joining them
  // only waits for their last instructions.
  void JoinRetired() {
    for (std::thread& t : retired_) t.join();
    retired_.clear();
  }

  void Loop(Threads::iterator self) {
    auto slot = std::make_shared<Slot>();
    std::unique_lock lock(mu_);
    while (true) {
      if (stopping_) return;
      std::function<void()> task;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else {
        idle_.push_back(slot);
        lock.unlock();
        bool handed = slot->Wait(task, retire_after_);
        if (!handed) {
          lock.lock();
          auto mine = std::find(idle_.begin(), idle_.end(), slot);
          if (mine != idle_.end()) {
            idle_.erase(mine);
            if (stopping_) return;
            if (threads_.size() > min_) {
              retired_.splice(retired_.end(), threads_, self);
              return;
            }
            continue;
          }
          // Taken out of the line just now: its task is on its way.
          lock.unlock();
          slot->Wait(task, std::nullopt);
        }
        if (task == nullptr) return;  // stopping
      }
      if (lock.owns_lock()) lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<Slot>> idle_;  // the threads waiting, the last idle last
  Threads threads_;                          // running
  Threads retired_;                          // ended, to be joined
  std::size_t min_;
  std::size_t max_;
  std::chrono::milliseconds retire_after_;
  bool stopping_ = false;
};

// The request body as Beast fills it: our Body, spilling to a file.
struct SpillBody {
  using value_type = Body;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        auto st = body_.Append(std::string_view(static_cast<const char*>(b.data()), b.size()));
        if (!st) {
          log::Printf("http: keep request body: {}", st.error().text());
          ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
          return n;
        }
        n += b.size();
      }
      ec = {};
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The longest field name or value Beast's header storage holds: it keeps
// their sizes in 16 bits and throws beyond.
constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max() - 2;

// Beast's request parser, refusing a field too long to store as a head over
// the limit. Left to the storage, it would throw on an I/O thread: the
// connection would vanish without an answer.
class Parser : public bhttp::request_parser<SpillBody> {
 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = bhttp::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};
using BeastResponse = bhttp::response<bhttp::string_body>;

std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::string FormatEndpoint(const tcp::endpoint& ep) {
  net::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// Splits the request target into path and query. False for a target that
// is not a path, an absolute URL or "*", or whose path has a bad escape.
bool ParseTarget(Request& req) {
  std::string_view t = req.target;
  if (std::size_t hash = t.find('#'); hash != std::string_view::npos) t = t.substr(0, hash);
  if (t == "*") {
    req.path = "*";
    return true;
  }
  if (!t.starts_with('/')) {
    std::size_t scheme = t.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view name = t.substr(0, scheme);
    if (!EqualFold(name, "http") && !EqualFold(name, "https")) return false;
    t = t.substr(scheme + 3);
    std::size_t slash = t.find_first_of("/?");
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  }
  std::string_view path = t;
  if (std::size_t q = t.find('?'); q != std::string_view::npos) {
    path = t.substr(0, q);
    req.raw_query = std::string(t.substr(q + 1));
  }
  auto decoded = PathUnescape(path);
  if (!decoded) return false;
  req.path = decoded->empty() ? "/" : std::move(*decoded);
  req.raw_path = path.empty() ? "/" : std::string(path);
  return true;
}

// Header text without line breaks, so that a value cannot start a new field.
std::string HeaderSafe(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

// The status and the handler's headers of an answer in `res`: every header
// but those the server writes itself.
template <class Message>
void SetHead(Message& res, const Response& resp, unsigned version) {
  res.version(version);
  res.result(static_cast<unsigned>(resp.status));
  for (const auto& [name, value] : resp.headers) {
    if (!ValidHeaderName(name) || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
        EqualFold(name, "Connection")) {
      continue;
    }
    res.insert(name, HeaderSafe(value));
  }
}

class Connection;

// The BodyStream of one answer. It lives on the worker that runs the
// handler; the head and every chunk are written on the connection's
// strand, one at a time, while the handler makes the next part.
class ChunkedStream final : public BodyStream {
 public:
  using Head = bhttp::response<bhttp::empty_body>;

  ChunkedStream(std::shared_ptr<Connection> conn, unsigned version) : conn_(std::move(conn)), version_(version) {}
  ChunkedStream(const ChunkedStream&) = delete;
  ChunkedStream& operator=(const ChunkedStream&) = delete;

  Status Start(const Response& resp) override;
  Status Write(std::string_view bytes) override;
  void Abort() override { aborted_ = true; }

  bool started() const { return started_; }
  // The body may end with its last chunk: nothing failed or was aborted.
  bool whole() {
    std::lock_guard lock(mu_);
    return !aborted_ && !failed_;
  }
  // Waits for the write under way; before the stream goes.
  void Settle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !in_flight_; });
  }
  // On the strand: the write under way has ended.
  void Written(bool failed) {
    std::lock_guard lock(mu_);
    in_flight_ = false;
    failed_ = failed_ || failed;
    cv_.notify_all();
  }
  const std::string& sending() const { return sending_; }

 private:
  std::shared_ptr<Connection> conn_;
  unsigned version_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool in_flight_ = false;  // under mu_
  bool failed_ = false;     // under mu_
  bool started_ = false;
  bool aborted_ = false;
  std::string sending_;  // the chunk on its way; left alone while in_flight_
};

// The server's shared state; Server owns it through Impl.
struct ServerCore {
  ServerCore(std::string address, Handler handler, ServerOptions options);

  // The request counting that graceful stop waits on: a request runs from
  // the end of its head to the end of its answer. BeginRequest and EnterIdle
  // refuse once the stop's drain is over.
  bool BeginRequest(Connection* c);
  void EndRequest();
  bool EnterIdle(Connection* c);
  // Once the stop has begun every answer closes its connection.
  bool Stopping() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
  // `c` takes no further request: its answer closes it, or it is closed.
  void Finishing(Connection* c);
  // False once the server is stopping.
  bool Register(const std::shared_ptr<Connection>& c);
  void Unregister(Connection* c);
  // Under mu: wakes the stop's waits on the running requests and the
  // connections. Before the stop begins nobody waits on them (Serve waits
  // for the stop itself), so a request's end wakes no thread.
  void NotifyStop() {
    if (shutting_down) cv.notify_all();
  }

  // The answer of a refusal through options.refusal; false, with `resp`
  // as new, when there is none or it threw.
  bool WriteRefusal(Response& resp, int status, const std::string& title) const;

  void DoAccept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  // Closes the listener and marks the server stopping; with `all`, closes
  // every connection and ends the drain at once.
  void BeginStop(bool all);
  // Ends the drain: connections without a complete head are closed and no
  // request starts any more.
  void EndDrain();

  std::string address;
  Handler handler;
  ServerOptions options;

  std::mutex mu;
  std::condition_variable cv;
  bool listening = false;
  bool shutting_down = false;
  bool drained = false;  // the stop's drain is over: no request starts
  bool listener_closed = false;
  std::size_t active = 0;  // requests running, as BeginRequest says
  struct Tracked {
    std::weak_ptr<Connection> conn;
    bool idle = false;       // waiting for a request or reading its head
    bool finishing = false;  // takes no further request
  };
  // Under mu: every open connection is finishing, so the drain has nothing
  // left to wait for.
  bool AllFinishing() const {
    return std::all_of(conns.begin(), conns.end(), [](const auto& entry) { return entry.second.finishing; });
  }
  std::unordered_map<Connection*, Tracked> conns;
  int port = 0;

  WorkerPool workers;
  // Workers of the requests that options.limited does not pick; null without it.
  std::unique_ptr<WorkerPool> other_workers;
  // Declared after the connection table: destroyed first, and with it any
  // handler still holding a connection.
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> accept_retry;
  std::vector<std::thread> io_threads;
};

// One client connection: reads requests one after another, hands each to
// the worker pool and writes its answer. All members run on the
// connection's strand, but for a worker that answers in place
// (AnswerInPlace), which holds handoff_mu_ as the strand's work that may
// run meanwhile does.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& server, tcp::socket socket, std::string remote)
      : server_(server),
        strand_(socket.get_executor()),
        socket_(std::move(socket)),
        linger_(strand_),
        remote_(std::move(remote)),
        buffer_(std::size_t{server.options.header_limit} + kReadSize) {}
  // A connection whose handler was dropped (an exception on an I/O thread)
  // ends here: it still balances the count.
  ~Connection() {
    EndRequest();
    server_.Unregister(this);
  }

  void Start() {
    net::dispatch(strand_, [self = shared_from_this()] { self->WaitForRequest(); });
  }
  const net::any_io_executor& strand() const { return strand_; }
  // Closes from any thread.
  void CloseFromOutside(bool cancel_request) {
    net::dispatch(strand_, [self = shared_from_this(), cancel_request] {
      std::lock_guard lock(self->handoff_mu_);
      if (cancel_request && self->ctx_) self->ctx_->Cancel();
      self->CloseSocket();
    });
  }

 private:
  enum class Phase { kIdle, kReading, kHandling, kWriting, kClosing };

  void WaitForRequest() {
    if (closed_) return;
    // Until its head is read, a request is not running: a stop closes the
    // connection as an idle one, however much of the head has come.
    if (!server_.EnterIdle(this)) return CloseSocket();
    if (buffer_.size() > 0 || pipelined_) {
      pipelined_ = false;
      return ReadHeader();
    }
    phase_ = Phase::kIdle;
    if (!watch_pending_) Watch();
  }

  // Waits until the socket is readable: the start of the next request when
  // idle, the client's end (or a pipelined request) while a handler runs.
  void Watch() {
    watch_pending_ = true;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](beast::error_code ec) { self->OnWatch(ec); });
  }

  void OnWatch(beast::error_code ec) {
    std::lock_guard lock(handoff_mu_);
    watch_pending_ = false;
    if (closed_) return;
    if (ec) return CloseSocket();
    if (phase_ == Phase::kIdle) return ReadHeader();
    char c;
    ssize_t n = ::recv(socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      pipelined_ = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      Watch();
    } else {
      peer_gone_ = true;
      if (ctx_) ctx_->Cancel();
    }
  }

  void ReadHeader() {
    phase_ = Phase::kReading;
    parser_.emplace();
    parser_->header_limit(server_.options.header_limit);
    body_limit_ = server_.options.body_limit;
    parser_->body_limit(body_limit_);
    parser_->get().body().SpillAfter(server_.options.body_memory_limit, server_.options.temp_dir);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               self->OnHeader(ec);
                             });
  }

  void OnHeader(beast::error_code ec) {
    if (closed_) return;
    if (ec) return OnReadError(ec);
    if (!BeginRequest()) return CloseSocket();
    if (!TakeHead()) return Refuse(400, kMalformedTitle);
    // The route's limit is known before any of the body is read: a longer
    // body announced is refused at once (before a 100 Continue), and a
    // chunked one as soon as it grows past it.
    if (server_.options.request_body_limit) {
      body_limit_ = std::min(body_limit_, server_.options.request_body_limit(*req_));
    }
    if (const auto length = parser_->content_length(); length && *length > body_limit_) {
      return Refuse(413, BodyLimitTitle(body_limit_));
    }
    parser_->body_limit(body_limit_);
    if (parser_->is_done()) return Dispatch();
    const auto& msg = parser_->get();
    if (msg.version() >= 11 && EqualFold(View(msg[bhttp::field::expect]), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (self->closed_) return;
                                if (ec) return self->CloseSocket();
                                self->ReadBody();
                              });
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) return self->OnReadError(ec);
                        self->Dispatch();
                      });
  }

  void OnReadError(beast::error_code ec) {
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
          ec == bhttp::error::short_read) {
        return CloseSocket();
      }
      // A full buffer holds a chunk line or a trailer longer than a head
      // may be.
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        return Refuse(431, kHeadTooLargeTitle);
      }
      if (ec == bhttp::error::body_limit) return Refuse(413, BodyLimitTitle(body_limit_));
      return Refuse(400, kMalformedTitle);
    }
    if (ec == boost::system::errc::io_error) return Refuse(500, kInternalTitle);
    CloseSocket();
  }

  // Answers a request that never reaches the handler, then closes. A
  // refused head runs until its answer is written, so that a stop begun
  // meanwhile lets the answer out.
  void Refuse(int status, const std::string& title) {
    if (!BeginRequest()) return CloseSocket();
    auto res = std::make_shared<BeastResponse>();
    if (!BuildRefusal(status, title, *res)) {
      *res = BeastResponse();
      res->version(11);
      res->result(static_cast<unsigned>(status));
      res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res->body() = fmt::format("{} {}", status, PlainReason(status));
    }
    res->keep_alive(false);
    res->prepare_payload();
    server_.Finishing(this);
    Write(std::move(res));
  }

  // The refusal as options.refusal writes it; false without one.
  bool BuildRefusal(int status, const std::string& title, BeastResponse& res) {
    Response answer;
    if (!server_.WriteRefusal(answer, status, title)) return false;
    try {
      SetHead(res, answer, 11);
      res.body() = std::move(answer.body);
    } catch (const std::exception& e) {
      log::Printf("http: build refusal {}: {}", status, e.what());
      return false;
    }
    return true;
  }

  // On the worker: the answer of a handler that threw, in place of
  // whatever it had written.
  void AnswerFailedHandler(Response& resp) {
    resp = Response();
    if (!server_.WriteRefusal(resp, 500, kInternalTitle)) WriteError(resp, 500, "Internal Server Error");
    handler_failed_ = true;
  }

  // The request as far as its head tells, into req_; false when its target
  // cannot be parsed.
  bool TakeHead() {
    req_ = std::make_shared<Request>();
    auto& msg = parser_->get();
    req_->method = std::string(View(msg.method_string()));
    req_->target = std::string(View(msg.target()));
    req_->version = static_cast<int>(msg.version());
    for (const auto& field : msg) {
      req_->headers.Add(std::string(View(field.name_string())), std::string(View(field.value())));
    }
    req_->remote_addr = remote_;
    req_->temp_dir = server_.options.temp_dir;
    return ParseTarget(*req_);
  }

  void Dispatch() {
    phase_ = Phase::kHandling;
    std::shared_ptr<Request> req = std::move(req_);
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    version_ = msg.version();
    req->body = std::move(msg.body());
    parser_.reset();
    ctx_ = Context::Background().WithCancel();
    req->context = *ctx_;
    if (buffer_.size() == 0 && !watch_pending_) Watch();

    WorkerPool& lane =
        server_.other_workers != nullptr && !server_.options.limited(*req) ? *server_.other_workers : server_.workers;
    req->received = std::chrono::steady_clock::now();
    // A chunked body needs HTTP/1.1, and a HEAD answer has none.
    const bool streams = version_ >= 11 && !head_;
    lane.Submit([self = shared_from_this(), req = std::move(req), streams, version = version_]() mutable {
      auto resp = std::make_shared<Response>();
      ChunkedStream stream(self, version);
      if (streams) req->SetValue<BodyStream*>(std::string(kBodyStream), &stream);
      try {
        self->server_.handler(*req, *resp);
      } catch (const std::exception& e) {
        log::Printf("http: handler of {} {} failed: {}", req->method, req->target, e.what());
        self->AnswerFailedHandler(*resp);
        stream.Abort();
      } catch (...) {
        log::Printf("http: handler of {} {} failed", req->method, req->target);
        self->AnswerFailedHandler(*resp);
        stream.Abort();
      }
      stream.Settle();
      // The request ends here: its body file and form files go now.
      req.reset();
      if (stream.started()) {
        net::post(self->strand_, [self, whole = stream.whole()] { self->EndStream(whole); });
        return;
      }
      if (self->AnswerInPlace(*resp)) return;
      net::post(self->strand_, [self, resp] { self->Answer(*resp); });
    });
  }

 public:
  // On the strand: the head of a streamed answer, which decides whether
  // the connection stays open after it.
  void WriteStreamHead(ChunkedStream* stream, std::shared_ptr<ChunkedStream::Head> head) {
    if (closed_) return stream->Written(true);
    stream_keep_ = keep_alive_ && !peer_gone_ && !server_.Stopping();
    if (!stream_keep_) server_.Finishing(this);
    head->keep_alive(stream_keep_);
    auto sr = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*head);
    bhttp::async_write_header(socket_, *sr,
                              [self = shared_from_this(), stream, head, sr](beast::error_code ec, std::size_t) {
                                stream->Written(static_cast<bool>(ec));
                              });
  }

  // On the strand: one chunk of a streamed answer.
  void WriteChunk(ChunkedStream* stream) {
    if (closed_) return stream->Written(true);
    net::async_write(socket_, bhttp::make_chunk(net::buffer(stream->sending())),
                     [self = shared_from_this(), stream](beast::error_code ec, std::size_t) {
                       stream->Written(static_cast<bool>(ec));
                     });
  }

 private:
  // The handler of a streamed answer has returned: the last chunk when the
  // body is whole, else the connection closes without it.
  void EndStream(bool whole) {
    if (closed_) return;
    ctx_.reset();
    if (!whole) return CloseSocket();
    phase_ = Phase::kWriting;
    net::async_write(socket_, bhttp::make_chunk_last(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnWrite(ec, !self->stream_keep_);
    });
  }

  // Whether the connection stays open after the handler's answer.
  bool KeepAfterAnswer() { return keep_alive_ && !peer_gone_ && !handler_failed_ && !server_.Stopping(); }

  // The whole answer to `resp` in `res`. When it cannot be built, `resp`
  // keeps its body.
  Status BuildAnswer(Response& resp, bool keep, BeastResponse& res) {
    try {
      SetHead(res, resp, version_);
      res.keep_alive(keep);
      bool no_body = resp.status < 200 || resp.status == 204 || resp.status == 304;
      if (no_body) {
        // These answers carry neither a body nor its length.
      } else if (head_) {
        res.content_length(resp.body.size());
      } else {
        res.body() = std::move(resp.body);
        res.prepare_payload();
      }
    } catch (const std::exception& e) {
      if (resp.body.empty()) resp.body = std::move(res.body());
      return Errf("http: build answer: {}", e.what());
    }
    return Ok();
  }

  void Answer(Response& resp) {
    if (closed_) return;
    ctx_.reset();
    bool keep = KeepAfterAnswer();
    if (!keep) server_.Finishing(this);
    auto res = std::make_shared<BeastResponse>();
    if (auto st = BuildAnswer(resp, keep, *res); !st) {
      log::Printf("{}", st.error().text());
      return Refuse(500, "Internal Server Error");
    }
    Write(std::move(res));
  }

  // On the worker whose handler has returned a whole answer: writes it to
  // the socket itself, so that an answer after which the connection stays
  // open costs no hand-off back to an I/O thread. While the handler ran,
  // the only operation under way on the socket was the watch, and with
  // nothing read ahead of it the next thing the strand does for this
  // connection is that watch's end or a close from outside, both of which
  // wait for handoff_mu_. False, with `resp` as it was, when the strand is
  // to answer: the answer closes the connection, the client went away or
  // sent more meanwhile, a stop has begun.
  bool AnswerInPlace(Response& resp) {
    std::lock_guard lock(handoff_mu_);
    if (closed_ || pipelined_ || !watch_pending_ || buffer_.size() > 0 || !KeepAfterAnswer()) return false;
    auto res = std::make_shared<BeastResponse>();
    if (!BuildAnswer(resp, true, *res)) return false;
    ctx_.reset();
    phase_ = Phase::kWriting;
    auto sr = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*res);
    if (!SendNow(*sr) || res->need_eof()) {
      // The socket's buffer is full, or the write failed: the strand writes
      // the rest (and meets the failure) and ends the request as it does
      // for any answer.
      net::post(strand_, [self = shared_from_this(), res, sr] {
        bhttp::async_write(self->socket_, *sr,
                           [self, res, sr](beast::error_code ec, std::size_t) { self->OnWrite(ec, res->need_eof()); });
      });
      return true;
    }
    EndRequest();
    if (!server_.EnterIdle(this)) {
      net::post(strand_, [self = shared_from_this()] { self->CloseSocket(); });
      return true;
    }
    // The watch, still pending, starts the next request.
    phase_ = Phase::kIdle;
    return true;
  }

  // Writes what the socket takes at once without blocking; true once the
  // whole answer is written.
  bool SendNow(bhttp::response_serializer<bhttp::string_body>& sr) {
    beast::error_code ec;
    while (!sr.is_done()) {
      std::array<iovec, 8> iov;
      std::size_t count = 0;
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto b : beast::buffers_range_ref(buffers)) {
          if (count == iov.size()) break;
          iov[count++] = iovec{const_cast<void*>(b.data()), b.size()};
        }
      });
      if (ec) return false;
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = count;
      ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return false;
      sr.consume(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Write(std::shared_ptr<BeastResponse> res) {
    phase_ = Phase::kWriting;
    bhttp::async_write(socket_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      self->OnWrite(ec, res->need_eof());
    });
  }

  void OnWrite(beast::error_code ec, bool close) {
    if (closed_) return;
    EndRequest();
    if (ec) return CloseSocket();
    if (close || peer_gone_) return CloseAfterAnswer();
    WaitForRequest();
  }

  // Counts the request as running, once; false when the server is stopping.
  bool BeginRequest() {
    if (active_) return true;
    if (!server_.BeginRequest(this)) return false;
    active_ = true;
    return true;
  }

  void EndRequest() {
    if (!active_) return;
    active_ = false;
    server_.EndRequest();
  }

  // Half-closes, then drops what the client still sends for a moment.
  void CloseAfterAnswer() {
    phase_ = Phase::kClosing;
    server_.Finishing(this);
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    linger_.expires_after(kLinger);
    linger_.async_wait([self = shared_from_this()](beast::error_code) { self->CloseSocket(); });
    Drain();
  }

  void Drain() {
    socket_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) return self->CloseSocket();
                              self->Drain();
                            });
  }

  void CloseSocket() {
    if (closed_) return;
    closed_ = true;
    server_.Finishing(this);
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    linger_.cancel();
    EndRequest();
  }

  ServerCore& server_;
  net::any_io_executor strand_;  // the socket's strand
  tcp::socket socket_;
  net::steady_timer linger_;
  std::string remote_;
  // What has come and is not parsed yet. The parser takes body bytes as
  // they come, so only a head, a chunk line or a trailer waits here whole;
  // Beast bounds the head by header_limit, and this bound, the head limit
  // and one read, the others. A trailer has no bound of its own in Beast.
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::uint64_t body_limit_ = 0;  // of the request being read
  std::shared_ptr<Request> req_;  // the head of the request being read
  // Taken by a worker answering in place and by the strand's work that may
  // run meanwhile (the watch's end and a close from outside).
  std::mutex handoff_mu_;
  std::optional<Context> ctx_;  // cancel handle of the running request
  std::array<char, 4096> drain_;
  Phase phase_ = Phase::kIdle;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool active_ = false;         // counted in the server's running requests
  bool watch_pending_ = false;
  bool pipelined_ = false;      // the next request's bytes are waiting
  bool peer_gone_ = false;      // the client closed while its request ran
  std::atomic<bool> handler_failed_ = false;
  bool stream_keep_ = false;  // a streamed answer leaves the connection open
  bool closed_ = false;
};

Status ChunkedStream::Start(const Response& resp) {
  if (started_) return Err("http: the answer has started already");
  auto head = std::make_shared<Head>();
  try {
    SetHead(*head, resp, version_);
    head->chunked(true);
  } catch (const std::exception& e) {
    return Errf("http: build answer: {}", e.what());
  }
  started_ = true;
  {
    std::lock_guard lock(mu_);
    in_flight_ = true;
  }
  net::post(conn_->strand(), [conn = conn_, this, head] { conn->WriteStreamHead(this, head); });
  return Ok();
}

Status ChunkedStream::Write(std::string_view bytes) {
  if (!started_) return Err("http: the answer has not started");
  if (bytes.empty()) return Ok();
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !in_flight_; });
    if (failed_ || aborted_) return Err("http: the answer cannot go on: the connection is closed");
    sending_.assign(bytes);
    in_flight_ = true;
  }
  net::post(conn_->strand(), [conn = conn_, this] { conn->WriteChunk(this); });
  return Ok();
}

ServerCore::ServerCore(std::string address_, Handler handler_, ServerOptions options_)
    : address(std::move(address_)),
      handler(std::move(handler_)),
      options(std::move(options_)),
      workers(options.min_workers, options.max_workers, options.worker_idle_time),
      other_workers(options.limited ? std::make_unique<WorkerPool>(options.min_workers, DefaultMaxWorkers(),
                                                                   options.worker_idle_time)
                                    : nullptr) {}

bool ServerCore::BeginRequest(Connection* c) {
  std::lock_guard lock(mu);
  if (drained) return false;
  if (auto it = conns.find(c); it != conns.end()) it->second.idle = false;
  ++active;
  return true;
}

void ServerCore::EndRequest() {
  std::lock_guard lock(mu);
  --active;
  NotifyStop();
}

bool ServerCore::EnterIdle(Connection* c) {
  std::lock_guard lock(mu);
  if (drained) return false;
  if (auto it = conns.find(c); it != conns.end()) it->second.idle = true;
  return true;
}

bool ServerCore::Register(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  if (shutting_down) return false;
  conns[c.get()] = Tracked{c, false};
  return true;
}

void ServerCore::Unregister(Connection* c) {
  std::lock_guard lock(mu);
  conns.erase(c);
  NotifyStop();
}

void ServerCore::Finishing(Connection* c) {
  std::lock_guard lock(mu);
  if (auto it = conns.find(c); it != conns.end() && !it->second.finishing) {
    it->second.finishing = true;
    NotifyStop();
  }
}

void ServerCore::DoAccept() {
  acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void ServerCore::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (!acceptor->is_open() || ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly.
    log::Printf("http: accept: {}", ec.message());
    accept_retry->expires_after(std::chrono::milliseconds(50));
    accept_retry->async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec && acceptor->is_open()) DoAccept();
    });
    return;
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  tcp::endpoint peer = socket.remote_endpoint(ignored);
  auto conn = std::make_shared<Connection>(*this, std::move(socket), FormatEndpoint(peer));
  if (!Register(conn)) return;  // stopping: the connection closes with `conn`
  conn->Start();
  DoAccept();
}

void ServerCore::BeginStop(bool all) {
  {
    std::lock_guard lock(mu);
    shutting_down = true;
    if (!listening) {
      drained = true;
      cv.notify_all();
      return;
    }
  }
  // Closed before returning, so that no connection is accepted after a stop
  // began. Never called on an I/O thread, so the wait cannot block the close.
  std::promise<void> listener_done;
  net::dispatch(acceptor->get_executor(), [this, &listener_done] {
    beast::error_code ec;
    acceptor->close(ec);
    accept_retry->cancel();
    listener_done.set_value();
  });
  listener_done.get_future().wait();
  {
    std::lock_guard lock(mu);
    listener_closed = true;
    cv.notify_all();
  }
  if (all) {
    std::vector<std::shared_ptr<Connection>> to_close;
    {
      std::lock_guard lock(mu);
      drained = true;
      for (auto& [ptr, tracked] : conns) {
        if (auto c = tracked.conn.lock()) to_close.push_back(std::move(c));
      }
    }
    for (auto& c : to_close) c->CloseFromOutside(true);
  }
}

bool ServerCore::WriteRefusal(Response& resp, int status, const std::string& title) const {
  if (!options.refusal) return false;
  try {
    options.refusal(resp, status, title);
    return true;
  } catch (const std::exception& e) {
    log::Printf("http: refusal {} failed: {}", status, e.what());
  }
  resp = Response();
  return false;
}

void ServerCore::EndDrain() {
  std::vector<std::shared_ptr<Connection>> to_close;
  {
    std::lock_guard lock(mu);
    drained = true;
    for (auto& [ptr, tracked] : conns) {
      if (tracked.idle) {
        if (auto c = tracked.conn.lock()) to_close.push_back(std::move(c));
      }
    }
  }
  for (auto& c : to_close) c->CloseFromOutside(false);
}

}  // namespace

const Error& ErrServerClosed() {
  static const Error e = Error::Sentinel("http: Server closed");
  return e;
}

struct Server::Impl {
  Impl(std::string address, Handler handler, ServerOptions options)
      : core(std::move(address), std::move(handler), std::move(options)) {}
  ServerCore core;
};

Server::Server(std::string address, const Router& router, ServerOptions options)
    : Server(std::move(address), [&router](Request& q, Response& s) { router.Serve(q, s); },
             [&] {
               options.request_body_limit = [&router](const Request& q) { return router.BodyLimit(q); };
               if (!options.refusal) options.refusal = router.refusal();
               return std::move(options);
             }()) {}

Server::Server(std::string address, Handler handler, ServerOptions options) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (options.io_threads == 0) options.io_threads = cores > 1 ? 2 : 1;
  if (options.min_workers == 0) options.min_workers = cores;
  if (options.max_workers == 0) options.max_workers = DefaultMaxWorkers();
  impl_ = std::make_unique<Impl>(std::move(address), std::move(handler), std::move(options));
}

Server::~Server() {
  Close();
  impl_->core.workers.Stop();
  if (impl_->core.other_workers != nullptr) impl_->core.other_workers->Stop();
  impl_->core.work.reset();
  for (std::thread& t : impl_->core.io_threads) t.join();
}

Status Server::Listen() {
  ServerCore& s = impl_->core;
  {
    std::lock_guard lock(s.mu);
    if (s.listening) return Err("http: server already listening");
    if (s.shutting_down) return Err(ErrServerClosed());
  }
  std::size_t colon = s.address.rfind(':');
  if (colon == std::string::npos) return Errf("listen tcp {}: missing port in address", s.address);
  std::string host = s.address.substr(0, colon);
  std::string port_text = s.address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (port = std::stoul(port_text)) > 65535) {
      return Errf("listen tcp {}: unknown port", s.address);
    }
  }

  beast::error_code ec;
  tcp::acceptor acceptor(net::make_strand(s.ioc));
  auto open_and_bind = [&](const tcp::endpoint& ep, bool dual_stack) -> std::string {
    acceptor.open(ep.protocol(), ec);
    if (ec) return "socket";
    if (dual_stack) acceptor.set_option(net::ip::v6_only(false), ec);
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    acceptor.bind(ep, ec);
    if (ec) return "bind";
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return "listen";
    return {};
  };
  std::string failed_step;
  if (host.empty()) {
    failed_step = open_and_bind(tcp::endpoint(net::ip::address_v6::any(), static_cast<unsigned short>(port)), true);
    if (failed_step == "socket") {
      beast::error_code ignored;
      acceptor.close(ignored);
      failed_step = open_and_bind(tcp::endpoint(net::ip::address_v4::any(), static_cast<unsigned short>(port)), false);
    }
  } else {
    net::ip::address addr = net::ip::make_address(host, ec);
    if (ec) return Errf("listen tcp {}: unknown host {}", s.address, host);
    failed_step = open_and_bind(tcp::endpoint(addr, static_cast<unsigned short>(port)), false);
  }
  if (!failed_step.empty()) return Errf("listen tcp {}: {}: {}", s.address, failed_step, ec.message());

  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) return Err(ErrServerClosed());
    s.port = acceptor.local_endpoint(ec).port();
    s.acceptor.emplace(std::move(acceptor));
    s.accept_retry.emplace(s.acceptor->get_executor());
    s.work.emplace(s.ioc.get_executor());
    s.listening = true;
  }
  // The acceptor's first wait is queued before any I/O thread runs.
  s.DoAccept();
  for (std::size_t i = 0; i < s.options.io_threads; ++i) {
    s.io_threads.emplace_back([&s] {
      while (true) {
        try {
          s.ioc.run();
          return;
        } catch (const std::exception& e) {
          log::Printf("http: I/O thread: {}", e.what());
        }
      }
    });
  }
  return Ok();
}

int Server::Port() const {
  std::lock_guard lock(impl_->core.mu);
  return impl_->core.port;
}

ServerStat Server::Stat() const {
  std::lock_guard lock(impl_->core.mu);
  return {impl_->core.conns.size(), impl_->core.active};
}

Status Server::Serve() {
  ServerCore& s = impl_->core;
  std::unique_lock lock(s.mu);
  if (!s.listening && !s.shutting_down) return Err("http: server not listening");
  s.cv.wait(lock, [&] { return s.listener_closed || !s.listening; });
  return Err(ErrServerClosed());
}

Status Server::ListenAndServe() {
  RETURN_IF_ERROR(Listen());
  return Serve();
}

Status Server::Shutdown(std::chrono::steady_clock::duration limit) {
  ServerCore& s = impl_->core;
  const auto until = std::chrono::steady_clock::now() + limit;
  s.BeginStop(false);
  {
    // A client may have written a request just before the stop that the
    // server has not read yet, and cannot tell that it was never read when
    // the connection closes under it: each open connection may still start
    // one request (answered with "Connection: close") during the drain.
    std::unique_lock lock(s.mu);
    s.cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + s.options.drain),
                    [&] { return s.drained || s.AllFinishing(); });
  }
  s.EndDrain();
  std::unique_lock lock(s.mu);
  if (s.cv.wait_until(lock, until, [&] { return s.active == 0; })) return Ok();
  return Errf("{} request(s) still running when the stop limit of {} ms passed", s.active,
              std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
}

void Server::Close() { impl_->core.BeginStop(true); }

}  // namespace common::http
