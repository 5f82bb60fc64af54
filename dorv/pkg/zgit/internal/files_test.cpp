#include "dorv/pkg/zgit/internal/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/status_matchers.h"

namespace dorv::zgit::internal {
namespace {

TEST(FileNameTest, ComponentFileNames) {
  struct Case {
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"12.PAGE", true},
      {"0b6f3c1e-8d1f-4a52-9a3e-2f0c7d1b5a90.DATA_SOURCE", true},
      {"7.LIST", true},
      {"7.LIST_ITEM", true},
      {"7.APP_ITEM", true},
      {"7.APP_PROCESS", true},
      {"7.AUTHORIZATION", true},
      {"7.AUTHENTICATION", true},
      {"../x.PAGE", false},
      {"/etc/5.PAGE", false},
      {".git/config", false},
      {"a/5.PAGE", false},
      {"a.b.PAGE", false},
      {"5.page", false},
      {"5.PAGE.", false},
      {"5.PAGES", false},
      {"5", false},
      {".PAGE", false},
      {"5.", false},
      {"", false},
      {"ABC.PAGE", false},
      {"g.PAGE", false},
      {"5 .PAGE", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsComponentFileName(c.name), c.want) << c.name;
  }
}

class WorkTreeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zgit-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/repo";
    std::filesystem::create_directory(dir_);
    outside_ = root_ + "/outside.txt";
    std::ofstream(outside_) << "secret";
    std::filesystem::create_symlink(outside_, dir_ + "/5.PAGE");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Outside() const {
    std::ifstream in(outside_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_, dir_, outside_;
};

TEST_F(WorkTreeFileTest, WritesReadsAndRemoves) {
  ASSERT_OK(WriteWorkTreeFile(dir_, "12.PAGE", "-- DORV_VERSION: 6.5\nselect 1;", 0644));
  EXPECT_EQ(ReadWorkTreeFile(dir_, "12.PAGE").value_or("?"), "-- DORV_VERSION: 6.5\nselect 1;");
  ASSERT_OK(WriteWorkTreeFile(dir_, "12.PAGE", "short", 0644));
  EXPECT_EQ(ReadWorkTreeFile(dir_, "12.PAGE").value_or("?"), "short");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/12.PAGE").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ASSERT_OK(RemoveWorkTreeFile(dir_, "12.PAGE"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/12.PAGE"));
  EXPECT_ERROR_TEXT(ReadWorkTreeFile(dir_, "12.PAGE"), "open 12.PAGE: No such file or directory");
}

TEST_F(WorkTreeFileTest, RefusesNamesBeforeTouchingAnything) {
  for (const char* name : {"../outside.txt", "../x.PAGE", "/tmp/x.PAGE", ".git/config", "a.b.PAGE", "5.page"}) {
    const std::string want = std::string("invalid file name \"") + name + "\"";
    EXPECT_ERROR_TEXT(ReadWorkTreeFile(dir_, name), want);
    EXPECT_ERROR_TEXT(WriteWorkTreeFile(dir_, name, "x", 0644), want);
    EXPECT_ERROR_TEXT(RemoveWorkTreeFile(dir_, name), want);
  }
  EXPECT_EQ(Outside(), "secret");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/x.PAGE"));
}

TEST_F(WorkTreeFileTest, NeverFollowsASymbolicLink) {
  EXPECT_ERROR_TEXT(ReadWorkTreeFile(dir_, "5.PAGE"), "open 5.PAGE: Too many levels of symbolic links");
  EXPECT_ERROR_TEXT(WriteWorkTreeFile(dir_, "5.PAGE", "overwritten", 0644),
                    "open 5.PAGE: Too many levels of symbolic links");
  EXPECT_EQ(Outside(), "secret");
  // Removing takes the link away, not its target.
  ASSERT_OK(RemoveWorkTreeFile(dir_, "5.PAGE"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/5.PAGE"));
  EXPECT_EQ(Outside(), "secret");
}

TEST_F(WorkTreeFileTest, ReplacesASymbolicLinkWithoutWritingThroughIt) {
  struct Case {
    const char* name;
    bool link;  // a link in the file's place beforehand
  };
  const Case cases[] = {
      {"5.PAGE", true},
      {"6.PAGE", false},
  };
  for (const Case& c : cases) {
    auto replaced = ReplaceWorkTreeFile(dir_, c.name, "script", 0644);
    ASSERT_OK(replaced) << c.name;
    EXPECT_EQ(*replaced, c.link) << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/" + c.name)) << c.name;
    EXPECT_EQ(ReadWorkTreeFile(dir_, c.name).value_or("?"), "script") << c.name;
    // Once replaced, the file is written in place.
    replaced = ReplaceWorkTreeFile(dir_, c.name, "again", 0644);
    ASSERT_OK(replaced) << c.name;
    EXPECT_FALSE(*replaced) << c.name;
  }
  EXPECT_EQ(Outside(), "secret");
}

}  // namespace
}  // namespace dorv::zgit::internal
