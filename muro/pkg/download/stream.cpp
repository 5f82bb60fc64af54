/*
 * Buffers a file's first bytes, then switches once to the server's stream and passes later writes
 * straight through.
 */
#include "muro/pkg/download/stream.h"

#include <utility>

#include "common/http/body_stream.h"
#include "common/http/message.h"

namespace muro::download {

void FileStream::Head(const File& head) {
  head_ = head;
  has_file_ = true;
}

common::Status FileStream::Write(std::string_view bytes) {
  if (bytes.empty()) return common::Ok();
  if (aborted_) return common::Err("the download was cut short");
  if (started_) return stream_->Write(bytes);
  held_.append(bytes);
  // Exactly hold_ bytes are still held; one more starts the answer.
  if (held_.size() <= hold_ || stream_ == nullptr) return common::Ok();
  return Start();
}

common::Status FileStream::Start() {
  resp_.status = 200;
  SetFileHeaders(head_, resp_);
  RETURN_IF_ERROR(stream_->Start(resp_));
  // Set before the first body write, so that Abort still works if that write fails.
  started_ = true;
  std::string first = std::move(held_);
  held_ = std::string();
  return stream_->Write(first);
}

void FileStream::Abort() {
  if (!started_ || aborted_) return;
  aborted_ = true;
  stream_->Abort();
}

}  // namespace muro::download
