/*
 * Checks the directory rules behind HOME against the real file system. Each case gets its own home
 * inside a fresh temporary directory, its setup function puts something (or nothing) at .ssh, and
 * PrepareSshDir must then accept it or fail with the expected words. The modes of what it creates
 * are read after the loop, from the first case's directories.
 */
#include "dorv/cmd/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/testing/status_matchers.h"

namespace dorv::cmd {
namespace {

namespace fs = std::filesystem;

class PrepareSshDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dorvenvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PrepareSshDirTest, MakesOrChecksTheDirectory) {
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    // Where the mode matters, setups call chmod after mkdir because the umask trims mkdir's mode:
    // under umask 022 a requested 0770 would become 0750, and the group's write bit would be gone.
    std::function<void(const fs::path&)> setup;  // given the path of .ssh
    std::string error;                           // empty: accepted
    // Giving a directory to another user takes root, and the expected text names 0 as the caller's
    // id.
    bool root_only = false;
  } cases[] = {
      {"missing with its parent", [](const fs::path& p) { fs::remove_all(p.parent_path()); }, ""},
      {"private directory", [](const fs::path& p) { mkdir(p.c_str(), 0700); }, ""},
      {"readable by others", [](const fs::path& p) { mkdir(p.c_str(), 0755); chmod(p.c_str(), 0755); }, ""},
      {"group may write", [](const fs::path& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0770); },
       "others may write to it"},
      {"anyone may write", [](const fs::path& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 01777); },
       "others may write to it"},
      {"link to a private directory",
       [](const fs::path& p) {
         fs::create_directory(p.parent_path() / "elsewhere");
         // The target would pass by itself, being owned and private, so the link alone can cause
         // the refusal.
         chmod((p.parent_path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
       },
       "it is a symbolic link"},
      {"a file", [](const fs::path& p) { std::fclose(std::fopen(p.c_str(), "w")); }, "it is not a directory"},
      {"another user's", [](const fs::path& p) { mkdir(p.c_str(), 0700); (void)chown(p.c_str(), 65534, 65534); },
       "it belongs to user id 65534, not 0", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.root_only && me != 0) continue;
    // Counts the cases that ran, not table rows. The checks after the loop need the case that
    // removes its parent to stay first, as home0.
    const fs::path home = dir_ / ("home" + std::to_string(n++));
    fs::create_directory(home);
    const fs::path ssh = home / ".ssh";
    c.setup(ssh);
    common::Status st = PrepareSshDir(ssh.string(), me);
    if (c.error.empty()) {
      EXPECT_OK(st) << c.name;
      struct stat info {};
      // lstat does not follow links, so a link left at .ssh would fail the S_ISDIR check below.
      ASSERT_EQ(lstat(ssh.c_str(), &info), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
      EXPECT_EQ(info.st_uid, me) << c.name;
    } else {
      EXPECT_ERROR_TEXT(st, c.error) << c.name;
    }
  }
  // What it makes is private, the parents too.
  struct stat made {};
  ASSERT_EQ(stat((dir_ / "home0").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ / "home0/.ssh").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);
}

TEST(UserHomeTest, OnlyAnOwnedDirectory) {
  // No passwd entry.
  EXPECT_EQ(UserHome(3999999999u), std::nullopt);
  // nobody's entry names a directory that does not exist.
  if (!fs::exists("/nonexistent")) {
    EXPECT_EQ(UserHome(65534), std::nullopt);
  }
}

}  // namespace
}  // namespace dorv::cmd
