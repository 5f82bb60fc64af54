// Test support for the builder's routes over a Git work tree: an ApiTest
// whose runtime holds a work tree in a temporary directory (HOME beside it,
// see zgit::testing::TempWorkTree), removed when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dorv/testing/api_test.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::services {

class WorkTreeApiTest : public ApiTest {
 protected:
  // `prefix` names the temporary directory (/tmp/<prefix>-XXXXXX).
  explicit WorkTreeApiTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void BeforeRouter() override {
    runtime_.git = zgit::testing::TempWorkTree(prefix_, root_);
    ASSERT_NE(runtime_.git, nullptr);
    work_tree_ = root_ + "/repo";
  }

  void TearDown() override {
    router_.reset();
    runtime_.git.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
    ApiTest::TearDown();
  }

  std::string root_;       // the temporary directory
  std::string work_tree_;  // its work tree

 private:
  std::string prefix_;
};

}  // namespace dorv::services
