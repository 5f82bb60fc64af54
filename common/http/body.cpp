/*
 * Collects a body in memory and moves it to a temporary file once it would pass a limit; reads
 * work the same from either place. After the move, file_ is set and memory_ is empty, while size_
 * keeps counting the whole body. File access names its offset each time, so reading does not
 * disturb where the next append goes.
 */
#include "common/http/body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace common::http {

std::filesystem::path DefaultTempDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

// mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy of the
// pattern.
Result<std::unique_ptr<TempFile>> TempFile::Create(const std::filesystem::path& dir,
                                                   std::string_view prefix) {
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // O_CLOEXEC keeps programs started later from inheriting the descriptor.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Errf("create temporary file in {}: {}", dir.string(), std::strerror(errno));
  return std::unique_ptr<TempFile>(new TempFile(fd, std::filesystem::path(name.data())));
}

// The file goes with the object, so a path taken from it is of no use afterwards.
TempFile::~TempFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

Status TempFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes; size_ moves on by what was written and the loop
    // sends the rest.
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errf("write {}: {}", path_.string(), std::strerror(errno));
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

// May give fewer than `n` bytes, and 0 at the end of the file.
Result<std::size_t> TempFile::ReadAt(std::uint64_t offset, char* out, std::size_t n) const {
  while (true) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Errf("read {}: {}", path_.string(), std::strerror(errno));
  }
}

Body::Body() : memory_limit_(std::numeric_limits<std::uint64_t>::max()) {}

Body::Body(std::string text) : Body() {
  size_ = text.size();
  memory_ = std::move(text);
}

Body::~Body() = default;
Body::Body(Body&&) noexcept = default;
Body& Body::operator=(Body&&) noexcept = default;

// Moves nothing by itself: the limit is looked at in the next Append, and no longer once a file is
// in use.
void Body::SpillAfter(std::uint64_t memory_limit, std::filesystem::path dir) {
  memory_limit_ = memory_limit;
  dir_ = std::move(dir);
}

Status Body::Append(std::string_view bytes) {
  // With a limit of 10 and 8 bytes held, 2 more stay in memory and 3 more move everything to the
  // file. The held bytes are written first, so offsets stay the same.
  if (file_ == nullptr && size_ + bytes.size() > memory_limit_) {
    ASSIGN_OR_RETURN(file_, TempFile::Create(dir_, "http-body-"));
    RETURN_IF_ERROR(file_->Write(memory_));
    memory_.clear();
    memory_.shrink_to_fit();
  }
  if (file_ != nullptr) {
    RETURN_IF_ERROR(file_->Write(bytes));
  } else {
    memory_.append(bytes);
  }
  size_ += bytes.size();
  return Ok();
}

std::filesystem::path Body::file_path() const { return file_ ? file_->path() : std::filesystem::path(); }

Result<std::string> Body::ReadAll() const {
  if (file_ == nullptr) return memory_;
  std::string out(size_, '\0');
  std::uint64_t done = 0;
  while (done < size_) {
    ASSIGN_OR_RETURN(std::size_t n, file_->ReadAt(done, out.data() + done, size_ - done));
    // Without this check a file shorter than size_ would keep the loop going for ever.
    if (n == 0) return Errf("read {}: file ended early", file_->path().string());
    done += n;
  }
  return out;
}

Result<std::size_t> Body::ReadAt(std::uint64_t offset, char* out, std::size_t n) const {
  if (file_ != nullptr) return file_->ReadAt(offset, out, n);
  // Also keeps the subtraction below from wrapping round.
  if (offset >= memory_.size()) return std::size_t{0};
  std::size_t count = std::min<std::size_t>(n, memory_.size() - offset);
  std::memcpy(out, memory_.data() + offset, count);
  return count;
}

}  // namespace common::http
