// Component files in the work tree: which names are allowed, and reading,
// writing and removing them without following a symbolic link.
//
// A component file lies directly in the work tree and is named by the
// component's id (digits, lowercase a to f, hyphens), a point and one of the
// versioned type codes, for example "12.PAGE". Every name that reaches the
// file system or the index through this package is checked against that
// form first, so no name can leave the work tree ("../x.PAGE", "/etc/x",
// ".git/config"). Files are opened relative to the work-tree directory with
// O_NOFOLLOW: a symbolic link in the work tree is refused, never followed.
//
// Thread-safety: the functions keep no state; the caller serialises access
// to one work tree (zgit::Lock).
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/base/error.h"

namespace dorv::zgit::internal {

// True when `name` has the form "<id>.<TYPE>" described above.
bool IsComponentFileName(std::string_view name);

// The whole content of `name` in directory `dir`.
common::Result<std::string> ReadWorkTreeFile(const std::string& dir, std::string_view name);

// Writes `content` to `name` in `dir`, creating the file with `mode` (less
// the process's file-mode mask) or writing over the file there, its old
// content cut off behind the new.
common::Status WriteWorkTreeFile(const std::string& dir, std::string_view name, std::string_view content, mode_t mode);

// WriteWorkTreeFile, except that a symbolic link in the file's place is
// removed (the link, not what it points at) and the file made anew, so
// nothing is ever written through it. True when a link was replaced.
common::Result<bool> ReplaceWorkTreeFile(const std::string& dir, std::string_view name, std::string_view content,
                                         mode_t mode);

// Removes `name` from `dir` (a symbolic link itself, not what it points at).
common::Status RemoveWorkTreeFile(const std::string& dir, std::string_view name);

// The work-tree directory opened once, for many of the operations above in
// a row (each of them opens it anew). A directory that cannot be opened
// fails every operation with the error the function above would give.
class WorkTreeDir {
 public:
  explicit WorkTreeDir(const std::string& path);
  ~WorkTreeDir();
  WorkTreeDir(const WorkTreeDir&) = delete;
  WorkTreeDir& operator=(const WorkTreeDir&) = delete;

  // The directory's descriptor, -1 when it could not be opened.
  int fd() const { return fd_; }

  common::Result<std::string> Read(std::string_view name) const;
  common::Status Write(std::string_view name, std::string_view content, mode_t mode) const;
  common::Result<bool> Replace(std::string_view name, std::string_view content, mode_t mode) const;
  common::Status Remove(std::string_view name) const;

 private:
  std::string path_;
  int fd_;
  int error_;
};

}  // namespace dorv::zgit::internal
