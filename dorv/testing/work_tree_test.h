// Test support for package zgit: a State over a fresh work tree in a
// temporary directory, HOME (and with it the global Git configuration) in
// another, and libgit2 handles for looking at repositories directly.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/testing/status_matchers.h"
#include "dorv/pkg/zgit/internal/state.h"
#include "dorv/pkg/zgit/zgit.h"

namespace dorv::zgit::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Points libgit2's global and XDG configuration at `home` and sets HOME.
inline void UseHome(const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  git_libgit2_init();
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, home.c_str());
  git_libgit2_shutdown();
}

// A temporary directory for a test of the routes over a work tree: HOME in
// its "home" (see UseHome) and the work tree's State over its "repo". The
// caller removes the directory, whose path comes back in `root`.
inline std::shared_ptr<State> TempWorkTree(const std::string& prefix, std::string& root) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return nullptr;
  root = tmpl;
  std::filesystem::create_directories(root + "/home/.ssh");
  UseHome(root + "/home");
  return std::make_shared<State>(root + "/repo");
}

class WorkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zgit-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ + "/home";
    std::filesystem::create_directories(home_ + "/.ssh");
    work_tree_ = root_ + "/repo";
    state_ = std::make_unique<State>(work_tree_);
    UseHome(home_);
  }
  void TearDown() override {
    state_.reset();
    std::filesystem::remove_all(root_);
  }

  // Creates the repository and opens it.
  void Init() {
    Lock lock = state_->Acquire();
    ASSERT_OK(InitRepo(lock));
  }

  std::string Path(const std::string& name) const { return work_tree_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const { WriteText(Path(name), content); }
  std::string Read(const std::string& name) const { return ReadText(Path(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  // Writes each file with the given content and commits them; the hash.
  std::string CommitFiles(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& message = "change") {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      Write(name, content);
      names.push_back(name);
    }
    Lock lock = state_->Acquire();
    auto c = CreateCommit(lock, "Dev", "dev@example.com", message, names);
    EXPECT_OK(c);
    return c ? c->hash : std::string();
  }

  // A libgit2 handle of its own on the repository at `path`.
  static internal::RepoPtr OpenGit(const std::string& path) {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, path.c_str()), 0) << path;
    return internal::RepoPtr(raw);
  }

  // The file names of commit `hash` that differ from its first parent.
  std::vector<std::string> ChangedFiles(const std::string& hash) const {
    internal::RepoPtr repo = OpenGit(work_tree_);
    git_oid id;
    git_oid_fromstr(&id, hash.c_str());
    git_commit* commit = nullptr;
    EXPECT_EQ(git_commit_lookup(&commit, repo.get(), &id), 0);
    internal::CommitPtr owner(commit);
    git_tree* tree = nullptr;
    git_commit_tree(&tree, commit);
    internal::TreePtr tree_owner(tree);
    git_tree* parent_tree = nullptr;
    internal::TreePtr parent_owner;
    if (git_commit_parentcount(commit) > 0) {
      git_commit* parent = nullptr;
      git_commit_parent(&parent, commit, 0);
      internal::CommitPtr p(parent);
      git_commit_tree(&parent_tree, parent);
      parent_owner.reset(parent_tree);
    }
    git_diff* diff = nullptr;
    git_diff_tree_to_tree(&diff, repo.get(), parent_tree, tree, nullptr);
    std::vector<std::string> names;
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
      names.push_back(git_diff_get_delta(diff, i)->new_file.path);
    }
    git_diff_free(diff);
    return names;
  }

  std::string root_;
  std::string home_;
  std::string work_tree_;
  std::unique_ptr<State> state_;
};

}  // namespace dorv::zgit::testing
