// Request bodies and the temporary files that hold large ones.
//
// A Body keeps its bytes in memory until it grows past the limit set with
// SpillAfter; from then on the whole body lives in a temporary file, which
// is removed when the Body is destroyed. The server fills the body while the
// request arrives; handlers only read it.
//
// Thread-safety: filling is single-threaded; once filled, const reads
// (ReadAll, ReadAt) may run from several threads.
//
//   ASSIGN_OR_RETURN(std::string json, req.body.ReadAll());
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::http {

// The system's directory for temporary files (TMPDIR, else /tmp).
std::filesystem::path DefaultTempDir();

// A file created in a directory with a unique name, open for reading and
// writing, removed (closed and unlinked) when the object is destroyed.
class TempFile {
 public:
  // Creates "<dir>/<prefix>XXXXXX".
  static Result<std::unique_ptr<TempFile>> Create(const std::filesystem::path& dir,
                                                  std::string_view prefix);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends at the end of the file.
  Status Write(std::string_view bytes);
  // Reads up to `n` bytes at `offset`; 0 at the end of the file.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t n) const;
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

class Body {
 public:
  Body();
  explicit Body(std::string text);
  ~Body();
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  // Once more than `memory_limit` bytes were appended, the body moves into a
  // temporary file in `dir`.
  void SpillAfter(std::uint64_t memory_limit, std::filesystem::path dir);
  Status Append(std::string_view bytes);

  std::uint64_t size() const { return size_; }
  bool spilled() const { return file_ != nullptr; }
  // The temporary file's path; empty while the body is in memory.
  std::filesystem::path file_path() const;

  // The whole body (read from the file when spilled).
  Result<std::string> ReadAll() const;
  // Up to `n` bytes at `offset`; 0 at the end.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  std::string memory_;
  std::unique_ptr<TempFile> file_;
  std::uint64_t size_ = 0;
  std::uint64_t memory_limit_;
  std::filesystem::path dir_;
};

}  // namespace common::http
