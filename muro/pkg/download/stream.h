// A download's answer while its file is being made.
//
// A FileStream holds the bytes of a file made as it goes (a CSV export)
// until they pass `hold`: a file that ends within them is answered whole,
// with its length, after the request's commit, as every other download. A
// larger one starts the answer as soon as it passes: status 200, the
// headers the answer holds and the file's (download::SetFileHeaders), and
// a chunked body through the server's stream of the answer
// (common::http::BodyStream), then each later part as it comes. The handler
// commits after the last part; the server ends the body when the handler
// returns. When anything fails on the way, Abort cuts the started body
// short, so that the client never takes a part of the file for the whole;
// an answer that has not started is answered as the handler decides.
// Without the server's stream (a HEAD request, an HTTP/1.0 client, a
// handler called directly) the whole file is held.
//
// Thread-safety: belongs to the request's thread.
//
//   download::FileStream out(resp, common::http::BodyStreamOf(req));
//   auto file = downloader->Download(rq, session, tx, out);
//   if (!file || !Commit()) return out.Abort();   // after the error answer
//   if (!out.started()) { ... answer out.TakeHeld() as the file ... }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "muro/pkg/download/download.h"

namespace common::http {
class BodyStream;
struct Response;
}  // namespace common::http

namespace muro::download {

// How much of a file is held before its answer starts.
inline constexpr size_t kHoldBeforeStreaming = 256 * 1024;

class FileStream final : public FileSink {
 public:
  // `resp` is the handler's answer and `stream` the server's stream of it
  // (common::http::BodyStreamOf; may be null); both must outlive this.
  FileStream(common::http::Response& resp, common::http::BodyStream* stream, size_t hold = kHoldBeforeStreaming)
      : resp_(resp), stream_(stream), hold_(hold) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  void Head(const File& head) override;
  // Fails when the started answer cannot go on (the client has gone).
  common::Status Write(std::string_view bytes) override;

  // A producer gave its file here (Head was called).
  bool has_file() const { return has_file_; }
  // The answer has started: the status and headers are sent.
  bool started() const { return started_; }
  // The bytes held: the whole file while the answer has not started.
  std::string TakeHeld() { return std::move(held_); }
  // Cuts a started answer short; nothing otherwise.
  void Abort();

 private:
  common::Status Start();

  common::http::Response& resp_;
  common::http::BodyStream* stream_;
  size_t hold_;
  File head_;
  std::string held_;
  bool has_file_ = false;
  bool started_ = false;
  bool aborted_ = false;
};

}  // namespace muro::download
