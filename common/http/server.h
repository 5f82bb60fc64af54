// The HTTP/1.1 server both programs serve their routers with.
//
// It listens on one TCP address, keeps connections alive between requests,
// and runs every request's handler as a task on a worker pool, never on the
// threads that do the socket I/O, so a handler may block on a database or a
// remote call. There are no read, write or idle time-outs. A request body
// larger than `body_memory_limit` is kept in a temporary file; one larger
// than its request's limit (`request_body_limit`, a router's per-route limits
// when the server serves a Router, never above `body_limit`) is refused with
// 413 as soon as its head announces it, or, chunked, once it grows past it,
// without the rest being read; the answer names the limit. A head larger
// than `header_limit`, or with a field name or value longer than 65,533
// bytes, is refused with 431, as is a chunk line or a chunked body's trailer
// that grows past `header_limit` (and one read of 64 KiB) without ending. A
// request that cannot be parsed is answered with 400 and its connection
// closed. Each of these answers is written by the options' `refusal`, when
// set.
//
// Stopping: Shutdown(limit) stops accepting and drains: for `drain` (about a
// second) every open connection may still start a request, one that was
// already on its way when the stop came or that comes meanwhile, and every
// answer from the stop on carries "Connection: close". When the drain is
// over (or earlier, once every connection has its last answer under way or
// is gone) the connections without a request are closed, and Shutdown waits
// for the running requests up to the limit. Close() closes every connection
// at once. Serve returns ErrServerClosed once either has begun. A request
// runs from the end of its head to the end of its answer: a connection with
// only part of a head at the drain's end is closed like an idle one.
//
// Thread-safety: all members may be called from any thread; Shutdown and
// Close may run while another thread is in Serve.
//
//   Server server(":" + conf.app.port, router);
//   std::thread serving([&] { errors.Push(server.ListenAndServe()); });
//   ...
//   if (auto st = server.Shutdown(std::chrono::seconds(20)); !st) {
//     server.Close();
//     common::log::Fatal("could not stop server gracefully: " + st.error().text());
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/http/body.h"
#include "common/http/message.h"
#include "common/http/router.h"

namespace common::http {

// "http: Server closed": what Serve returns after Shutdown or Close.
const Error& ErrServerClosed();

struct ServerOptions {
  // Threads doing socket I/O; 0: two, or one on a single-core machine.
  std::size_t io_threads = 0;
  // Worker threads kept for handlers; 0: the number of cores. The pool grows
  // while every worker is busy, up to max_workers (0: 16 per core, at least
  // 64), because handlers spend most of their time waiting.
  std::size_t min_workers = 0;
  std::size_t max_workers = 0;
  // When set, only the requests it picks count against max_workers; the
  // others run on workers of their own (min_workers kept, growing up to the
  // default max_workers), so that they never queue behind a crowd of
  // handlers that wait for something scarce (muro: requests that hold or
  // wait for a repository transaction). Called on an I/O thread once the
  // request is read, before any routing: it must be cheap.
  std::function<bool(const Request&)> limited;
  // A worker beyond min_workers that has had no handler to run for this
  // long ends.
  std::chrono::milliseconds worker_idle_time{30000};
  // Bodies up to this size stay in memory, larger ones go to a temporary
  // file (a page submission keeps 32 MiB of its form in memory on top).
  std::uint64_t body_memory_limit = std::uint64_t{1} << 20;
  // The upload limit: no request body may be larger, whatever its route
  // takes; larger ones are refused with 413.
  std::uint64_t body_limit = std::uint64_t{1} << 30;
  // The longest body of one request, asked once its head is read (method,
  // target, path, headers; no body, no route variables). Unset: body_limit.
  // Called on an I/O thread: it must be cheap.
  std::function<std::uint64_t(const Request&)> request_body_limit = {};
  // Larger request heads are refused with 431, as are header lines whose
  // name or value is longer than 65,533 bytes, whatever this limit, and
  // chunk lines and trailers that outgrow it.
  std::uint32_t header_limit = 1u << 20;
  // Where bodies and form files are spilled.
  std::filesystem::path temp_dir = DefaultTempDir();
  // How long a graceful stop still takes requests on open connections; a
  // load balancer that has taken the server out of its rotation sends none
  // after a round trip or two.
  std::chrono::milliseconds drain{1000};
  // Writes the answer to a request the server refuses itself, before any
  // handler (400 for a request that cannot be parsed, 413 for a body over
  // its limit, 431 for a head over its limit, 500 for a body that cannot be
  // kept), or for a handler that threw (500): `title` says why, e.g.
  // "Request body exceeds the limit of 1 MiB". Each program answers them in
  // its own envelope. Unset: plain text, the status and its reason phrase
  // ("413 Request Entity Too Large"). Called on an I/O thread (for a
  // handler that threw, on its worker): it must be cheap.
  Refusal refusal = {};
};

// What a server holds at one moment.
struct ServerStat {
  std::size_t connections = 0;  // open client connections
  std::size_t running = 0;      // requests whose head is read and whose answer is not yet written
};

class Server {
 public:
  // `address` is "host:port" or ":port": an empty host means all interfaces
  // (IPv6 and IPv4), an empty port a port chosen by the system. The host is
  // an IP address. `handler` must stay callable until the server is
  // destroyed and may be called from several threads at once.
  Server(std::string address, Handler handler, ServerOptions options = {});
  // Serves `router`, which must outlive the server, each request's body
  // bounded by its route's limit (Router::BodyLimit); the router's refusal
  // (Router::SetRefusal) answers the requests the server refuses unless the
  // options have their own.
  Server(std::string address, const Router& router, ServerOptions options = {});
  // Closes everything and waits for running handlers to return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts accepting. Fails as
  // "listen tcp :8080: bind: Address already in use".
  Status Listen();
  // The bound port (useful with an empty port); 0 before Listen.
  int Port() const;
  ServerStat Stat() const;
  // Blocks until Shutdown or Close begins; returns ErrServerClosed, or an
  // error when Listen was not called or failed.
  Status Serve();
  // Listen, then Serve.
  Status ListenAndServe();

  // Graceful stop as described above, the drain included in `limit`; an
  // error when running requests were still going after `limit`.
  Status Shutdown(std::chrono::steady_clock::duration limit);
  // Closes the listener and every connection at once; running handlers are
  // not waited for and their answers are dropped. Their request contexts are
  // cancelled.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace common::http
