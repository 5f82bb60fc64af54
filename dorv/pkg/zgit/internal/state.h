// The package state behind zgit::State and what its operations share:
// libgit2 handles with their owners, and the library's error text.
//
// Thread-safety: StateData is used only under its mutex (zgit::Lock).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <git2.h>

#include "common/base/error.h"
#include "dorv/pkg/zgit/zgit.h"

namespace dorv::zgit::internal {

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using RepoPtr = GitPtr<git_repository, git_repository_free>;
using ReferencePtr = GitPtr<git_reference, git_reference_free>;
using CommitPtr = GitPtr<git_commit, git_commit_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using TreeEntryPtr = GitPtr<git_tree_entry, git_tree_entry_free>;
using BlobPtr = GitPtr<git_blob, git_blob_free>;
using ObjectPtr = GitPtr<git_object, git_object_free>;
using IndexPtr = GitPtr<git_index, git_index_free>;
using RemotePtr = GitPtr<git_remote, git_remote_free>;
using StatusListPtr = GitPtr<git_status_list, git_status_list_free>;
using BranchIteratorPtr = GitPtr<git_branch_iterator, git_branch_iterator_free>;
using ConfigPtr = GitPtr<git_config, git_config_free>;

struct SshKey {
  std::string private_key;
  std::string passphrase;
};

struct StateData {
  std::mutex mu;
  std::string work_tree;
  RepoPtr repo;  // null until OpenRepo or InitRepo succeeds
  std::chrono::system_clock::time_point last_status;
  std::string login;
  std::string password;
  std::optional<SshKey> ssh_key;
  std::string push_method;  // "", "basic" or "ssh"
};

struct LockAccess {
  static StateData& Data(Lock& lock) { return *lock.data_; }
};

inline StateData& Data(Lock& lock) { return LockAccess::Data(lock); }

// libgit2's text for the call that failed with `rc`.
common::Error GitError(int rc);

// The error of an operation that needs an open repository when none is.
common::Error NoRepository();

// A remote URL that the builder does not push to (IsRemoteUrlRefused).
const common::Error& RemoteUrlRefused();

}  // namespace dorv::zgit::internal
