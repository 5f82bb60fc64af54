#include "dorv/pkg/zgit/internal/ssh_key.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/testing/status_matchers.h"

namespace dorv::zgit::internal {
namespace {

using common::testing::HasErrorText;
using common::testing::IsOk;
using ::testing::Not;

// Keys made by ssh-keygen in a temporary directory, once for the suite.
class SshKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zgit-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Make("ed25519", "-t ed25519 -N ''");
    Make("ed25519_pass", "-t ed25519 -N 'good phrase'");
    Make("ecdsa_pem_pass", "-t ecdsa -m PEM -N 'good phrase'");
    Make("ecdsa_pem", "-t ecdsa -m PEM -N ''");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static void Make(const std::string& name, const std::string& options) {
    const std::string cmd = "ssh-keygen -q " + options + " -f " + dir_ + "/" + name + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static std::string Key(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::string dir_;
};
std::string SshKeyTest::dir_;

TEST_F(SshKeyTest, ReadsKeysThatThePushCanUse) {
  struct Case {
    const char* name;
    const char* key;
    const char* passphrase;
  };
  const Case cases[] = {
      {"OpenSSH ed25519", "ed25519", ""},
      {"OpenSSH ed25519 with its pass phrase", "ed25519_pass", "good phrase"},
      {"PEM ECDSA", "ecdsa_pem", ""},
      {"PEM ECDSA with its pass phrase", "ecdsa_pem_pass", "good phrase"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(CheckSshKey(Key(c.key), c.passphrase), IsOk()) << c.name;
  }
}

TEST_F(SshKeyTest, RefusesWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::string key;
    const char* passphrase;
  };
  const Case cases[] = {
      {"OpenSSH ed25519, wrong pass phrase", Key("ed25519_pass"), "bad phrase"},
      {"OpenSSH ed25519, no pass phrase", Key("ed25519_pass"), ""},
      {"PEM ECDSA, wrong pass phrase", Key("ecdsa_pem_pass"), "bad phrase"},
      {"a public key", Key("ed25519.pub"), ""},
      {"not a key", "hello", ""},
      {"cut short", Key("ed25519").substr(0, 120), ""},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(CheckSshKey(c.key, c.passphrase), HasErrorText(Not(::testing::IsEmpty()))) << c.name;
  }
}

}  // namespace
}  // namespace dorv::zgit::internal
