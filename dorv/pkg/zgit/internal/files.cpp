#include "dorv/pkg/zgit/internal/files.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorv::zgit::internal {
namespace {

constexpr std::array<std::string_view, 8> kTypes = {
    "LIST", "PAGE", "APP_ITEM", "LIST_ITEM", "APP_PROCESS", "DATA_SOURCE", "AUTHORIZATION", "AUTHENTICATION",
};

common::Error Refused(std::string_view name) {
  return common::Error::New(fmt::format("invalid file name \"{}\"", name));
}

common::Error Errno(std::string_view op, std::string_view name, int err) {
  return common::Error::New(fmt::format("{} {}: {}", op, name, std::strerror(err)));
}

// An open file descriptor, closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

bool IsComponentFileName(std::string_view name) {
  size_t point = name.find('.');
  if (point == 0 || point == std::string_view::npos) return false;
  for (char c : name.substr(0, point)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  std::string_view type = name.substr(point + 1);
  for (std::string_view t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

WorkTreeDir::WorkTreeDir(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}

WorkTreeDir::~WorkTreeDir() {
  if (fd_ >= 0) ::close(fd_);
}

common::Result<std::string> WorkTreeDir::Read(std::string_view name) const {
  if (!IsComponentFileName(name)) return common::Err(Refused(name));
  if (fd_ < 0) return common::Err(Errno("open", path_, error_));
  const std::string n(name);
  Fd fd(::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return common::Err(Errno("open", name, errno));
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::Err(Errno("read", name, errno));
    }
    if (got == 0) break;
    content.append(buf, static_cast<size_t>(got));
  }
  return content;
}

namespace {

// Writes `content` over the file from its start and cuts off what is left
// of the old content. The file is not truncated first: a file cut to
// nothing and written again, or one replaced by another, gives its blocks
// back and takes new ones, which costs the file system far more than
// writing over the blocks it has (a status rewrites many files at once).
common::Status WriteAll(Fd& fd, std::string_view name, std::string_view content) {
  off_t at = 0;
  while (static_cast<size_t>(at) < content.size()) {
    ssize_t put = ::pwrite(fd.get(), content.data() + at, content.size() - static_cast<size_t>(at), at);
    if (put < 0) {
      if (errno == EINTR) continue;
      return common::Err(Errno("write", name, errno));
    }
    at += put;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return common::Err(Errno("stat", name, errno));
  if (st.st_size > at && ::ftruncate(fd.get(), at) != 0) return common::Err(Errno("truncate", name, errno));
  if (::close(fd.release()) != 0) return common::Err(Errno("close", name, errno));
  return common::Ok();
}

}  // namespace

common::Status WorkTreeDir::Write(std::string_view name, std::string_view content, mode_t mode) const {
  if (!IsComponentFileName(name)) return common::Err(Refused(name));
  if (fd_ < 0) return common::Err(Errno("open", path_, error_));
  const std::string n(name);
  Fd fd(::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return common::Err(Errno("open", name, errno));
  return WriteAll(fd, name, content);
}

common::Result<bool> WorkTreeDir::Replace(std::string_view name, std::string_view content, mode_t mode) const {
  if (!IsComponentFileName(name)) return common::Err(Refused(name));
  if (fd_ < 0) return common::Err(Errno("open", path_, error_));
  const std::string n(name);
  bool replaced = false;
  int raw = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (raw < 0 && errno == ELOOP) {
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return common::Err(Errno("stat", name, errno));
    if (!S_ISLNK(st.st_mode)) return common::Err(Errno("open", name, ELOOP));
    if (::unlinkat(fd_, n.c_str(), 0) != 0) return common::Err(Errno("remove", name, errno));
    // O_EXCL: a link put back in the meantime is refused, not followed.
    raw = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    replaced = true;
  }
  if (raw < 0) return common::Err(Errno("open", name, errno));
  Fd fd(raw);
  RETURN_IF_ERROR(WriteAll(fd, name, content));
  return replaced;
}

common::Status WorkTreeDir::Remove(std::string_view name) const {
  if (!IsComponentFileName(name)) return common::Err(Refused(name));
  if (fd_ < 0) return common::Err(Errno("open", path_, error_));
  const std::string n(name);
  if (::unlinkat(fd_, n.c_str(), 0) != 0) return common::Err(Errno("remove", name, errno));
  return common::Ok();
}

common::Result<std::string> ReadWorkTreeFile(const std::string& dir, std::string_view name) {
  return WorkTreeDir(dir).Read(name);
}

common::Status WriteWorkTreeFile(const std::string& dir, std::string_view name, std::string_view content, mode_t mode) {
  return WorkTreeDir(dir).Write(name, content, mode);
}

common::Result<bool> ReplaceWorkTreeFile(const std::string& dir, std::string_view name, std::string_view content,
                                         mode_t mode) {
  return WorkTreeDir(dir).Replace(name, content, mode);
}

common::Status RemoveWorkTreeFile(const std::string& dir, std::string_view name) {
  return WorkTreeDir(dir).Remove(name);
}

}  // namespace dorv::zgit::internal
