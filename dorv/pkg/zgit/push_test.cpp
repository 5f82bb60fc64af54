// Pushes to the Git peers that scripts/peers.sh starts (git_up): a bare
// repository per test, served over SSH as user "git" and over HTTPS with
// Basic authentication.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "common/log/log.h"
#include "common/testing/env.h"
#include "common/testing/status_matchers.h"
#include "dorv/pkg/zgit/zgit.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::zgit {
namespace {

using common::testing::HasErrorText;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using common::testing::Env;

// Gives every test a bare repository of its own under the peers' srv directory, named after the
// work tree's root, so the URLs, the log filter and the cleanup share one name. A test commits
// locally, calls Open and then PushNow, and reads the outcome from the bare repository itself
// instead of relying on the push's status alone.
class PushTest : public testing::WorkTreeTest {
 protected:
  void SetUp() override {
    peer_ = Env("DORV_TEST_GIT_DIR");
    if (peer_.empty()) {
      // Under CI missing peers are a failure, so a broken setup cannot pass as a row of skipped
      // tests. Elsewhere the test is skipped.
      if (std::getenv("CI") != nullptr) FAIL() << "DORV_TEST_GIT_DIR is not set: run the tests through scripts/test";
      GTEST_SKIP() << "no Git peers (run through scripts/test)";
    }
    WorkTreeTest::SetUp();
    testing::UseHome(peer_ + "/home");
    UseCa(peer_ + "/ca.crt");
    // A root_ of /tmp/t1 gives the name t1.git and the bare path <peer_>/srv/t1.git.
    name_ = std::filesystem::path(root_).filename().string() + ".git";
    bare_ = peer_ + "/srv/" + name_;
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_init(&raw, bare_.c_str(), 1), 0);
    git_repository_free(raw);
    // git-receive-pack runs as "git" behind sshd.
    const passwd* git = ::getpwnam("git");
    ASSERT_NE(git, nullptr);
    // The iterator yields what lies below bare_ but not bare_ itself, hence the extra lchown after
    // the loop. Handing files to another user takes privileges, so the test fails here without
    // them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bare_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), git->pw_uid, git->pw_gid), 0) << entry.path();
    }
    ASSERT_EQ(::lchown(bare_.c_str(), git->pw_uid, git->pw_gid), 0);
    Init();
  }
  void TearDown() override {
    // bare_ is still empty when SetUp stopped before naming the repository, and then there is
    // nothing to remove.
    if (!bare_.empty()) std::filesystem::remove_all(bare_);
    WorkTreeTest::TearDown();
  }

  // The certificate location is an option of the whole process, so a value set by one test would
  // last into the next; SetUp sets the peers' CA anew each time.
  static void UseCa(const std::string& file) {
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file.c_str(), nullptr), 0);
  }

  // The SSH URL carries the full path of the bare repository, the HTTPS one only its name.
  std::string SshUrl() const { return "ssh://git@localhost:" + Env("DORV_TEST_GIT_SSH_PORT") + bare_; }
  std::string HttpsUrl() const { return "https://localhost:" + Env("DORV_TEST_GIT_HTTPS_PORT") + "/" + name_; }
  std::string Key(const std::string& name) const { return testing::ReadText(peer_ + "/" + name); }

  // OpenRepo with these credentials and "origin" at `url`.
  void Open(const std::string& key, const std::string& login, const std::string& password, const std::string& url) {
    // The lock ends with this method, so that the PushNow that follows can take it.
    Lock lock = state_->Acquire();
    ASSERT_OK(OpenRepo(lock, key, "", login, password));
    ASSERT_OK(SetRemote(lock, "origin", url));
  }

  common::Status PushNow() {
    Lock lock = state_->Acquire();
    return Push(lock);
  }

  // The commit of `branch` in the bare repository, or "" without one.
  std::string RemoteBranch(const std::string& branch = "master") const {
    // The bare repository belongs to "git".
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    internal::RepoPtr repo = OpenGit(bare_);
    // Validation is switched back on at once because the option holds for the whole process, the
    // push under test included.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
    git_oid id;
    // A branch that cannot be resolved gives the empty string, which the refusal tests expect as
    // proof that nothing arrived.
    if (git_reference_name_to_id(&id, repo.get(), ("refs/heads/" + branch).c_str()) != 0) return "";
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
  }

  // The lines the HTTP server logged for this test's repository.
  std::string ServerLog() const {
    std::string out;
    std::istringstream in(testing::ReadText(peer_ + "/http.log"));
    for (std::string line; std::getline(in, line);) {
      // The log is shared by the tests of a run. The leading slash keeps a name that merely ends
      // in name_ from matching.
      if (line.find("/" + name_) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  std::string peer_;
  std::string name_;
  std::string bare_;
};

// The branch "feature" is made at c1 before c2 moves master on, so the two tips differ and each
// must arrive at its own commit.
TEST_F(PushTest, OverSshEveryLocalBranch) {
  const std::string c1 = CommitFiles({{"1.PAGE", "one"}});
  {
    internal::RepoPtr repo = OpenGit(work_tree_);
    git_oid id;
    git_oid_fromstr(&id, c1.c_str());
    git_commit* commit = nullptr;
    ASSERT_EQ(git_commit_lookup(&commit, repo.get(), &id), 0);
    git_reference* branch = nullptr;
    ASSERT_EQ(git_branch_create(&branch, repo.get(), "feature", commit, 0), 0);
    git_reference_free(branch);
    git_commit_free(commit);
  }
  const std::string c2 = CommitFiles({{"2.PAGE", "two"}});
  Open(Key("client_key"), "", "", SshUrl());
  std::FILE* log = std::tmpfile();
  common::log::SetOutputForTest(log);
  common::Status pushed = PushNow();
  // The logger is reset before the assertion, which returns on failure and would otherwise leave
  // it writing to this temporary file.
  common::log::SetOutputForTest(nullptr);
  ASSERT_OK(pushed);
  EXPECT_EQ(RemoteBranch("master"), c2);
  EXPECT_EQ(RemoteBranch("feature"), c1);

  // The push wrote through this same stream, so its position stands at the end and reading has to
  // go back to the start.
  std::rewind(log);
  std::string lines;
  for (char buf[512]; std::fgets(buf, sizeof buf, log) != nullptr;) lines += buf;
  std::fclose(log);
  EXPECT_THAT(lines, ContainsRegex("^[0-9/]+ [0-9:]+ \\[pushSSH\\] Starting push...\n"));
  EXPECT_THAT(lines, HasSubstr("[pushSSH] HOME=\"" + peer_ + "/home\", USER="));
  EXPECT_THAT(lines, HasSubstr("[pushSSH] Push successful\n"));
}

TEST_F(PushTest, OverSshRefusesAnUnknownHostKey) {
  CommitFiles({{"1.PAGE", "one"}});
  Open(Key("client_key"), "", "", SshUrl());
  // The home is switched only after Open, so opening and setting the remote run as in the passing
  // test and the push alone meets the other home.
  testing::UseHome(peer_ + "/wrong");
  EXPECT_THAT(PushNow(), HasErrorText(HasSubstr("hostkey")));
  EXPECT_EQ(RemoteBranch(), "");
}

// The key itself is well formed, since Open accepts it; the refusal has to come from the server
// during the push.
TEST_F(PushTest, OverSshGivesUpOnAnUnauthorizedKey) {
  CommitFiles({{"1.PAGE", "one"}});
  Open(Key("other_key"), "", "", SshUrl());
  EXPECT_ERROR_TEXT(PushNow(), "authentication failed");
  EXPECT_EQ(RemoteBranch(), "");
}

TEST_F(PushTest, OverHttps) {
  const std::string c1 = CommitFiles({{"1.PAGE", "one"}});
  Open("", Env("DORV_TEST_GIT_USER"), Env("DORV_TEST_GIT_PASSWORD"), HttpsUrl());
  ASSERT_OK(PushNow());
  EXPECT_EQ(RemoteBranch(), c1);
  EXPECT_THAT(ServerLog(), HasSubstr("https POST /" + name_ + "/git-receive-pack auth=yes"));
  // Nothing new to send.
  EXPECT_ERROR_TEXT(PushNow(), "already up-to-date");
}

TEST_F(PushTest, OverHttpsGivesUpOnAWrongPassword) {
  CommitFiles({{"1.PAGE", "one"}});
  Open("", Env("DORV_TEST_GIT_USER"), "wrong", HttpsUrl());
  EXPECT_ERROR_TEXT(PushNow(), "authentication failed");
  EXPECT_EQ(RemoteBranch(), "");
}

TEST_F(PushTest, OverHttpsRefusesAnUnknownCa) {
  CommitFiles({{"1.PAGE", "one"}});
  Open("", Env("DORV_TEST_GIT_USER"), Env("DORV_TEST_GIT_PASSWORD"), HttpsUrl());
  UseCa("/etc/ssl/certs/ca-certificates.crt");
  EXPECT_THAT(PushNow(), HasErrorText(HasSubstr("certificate")));
  EXPECT_EQ(RemoteBranch(), "");
  // An empty log shows that the connection ended before the server logged a request for this
  // repository.
  EXPECT_EQ(ServerLog(), "");
}

TEST_F(PushTest, UpToDateOverSsh) {
  CommitFiles({{"1.PAGE", "one"}});
  Open(Key("client_key"), "", "", SshUrl());
  ASSERT_OK(PushNow());
  EXPECT_ERROR_TEXT(PushNow(), "already up-to-date");
}

// c1 is an ancestor of c2, so the second push moves the remote's master backwards. That is no
// fast-forward and succeeds only if the push forces the update.
TEST_F(PushTest, MasterSwitchedBackReplacesTheRemotesMaster) {
  const std::string c1 = CommitFiles({{"1.PAGE", "one"}});
  const std::string c2 = CommitFiles({{"1.PAGE", "two"}});
  Open("", Env("DORV_TEST_GIT_USER"), Env("DORV_TEST_GIT_PASSWORD"), HttpsUrl());
  ASSERT_OK(PushNow());
  ASSERT_EQ(RemoteBranch(), c2);
  {
    Lock lock = state_->Acquire();
    ASSERT_OK(SwitchMasterToCommit(lock, c1));
  }
  ASSERT_OK(PushNow());
  EXPECT_EQ(RemoteBranch(), c1);
}

// The login and password go to no URL but an https one: the server sees
// no request at all for URLs set into the configuration by hand.
TEST_F(PushTest, NeverSendsCredentialsOverPlainHttp) {
  CommitFiles({{"1.PAGE", "one"}});
  Open("", Env("DORV_TEST_GIT_USER"), Env("DORV_TEST_GIT_PASSWORD"), HttpsUrl());
  for (const std::string& url : {"http://localhost:" + Env("DORV_TEST_GIT_HTTP_PORT") + "/" + name_,
                                 "https://" + Env("DORV_TEST_GIT_USER") + ":" + Env("DORV_TEST_GIT_PASSWORD") +
                                     "@localhost:" + Env("DORV_TEST_GIT_HTTPS_PORT") + "/" + name_}) {
    {
      // Writing the configuration directly goes round the URL check in SetRemote, so the refusal
      // has to come from the push.
      internal::RepoPtr repo = OpenGit(work_tree_);
      git_config* raw = nullptr;
      ASSERT_EQ(git_repository_config(&raw, repo.get()), 0);
      internal::ConfigPtr config(raw);
      ASSERT_EQ(git_config_set_string(config.get(), "remote.origin.url", url.c_str()), 0);
    }
    EXPECT_ERROR_TEXT(PushNow(), "no correct url provided") << url;
  }
  EXPECT_EQ(ServerLog(), "");
  EXPECT_EQ(RemoteBranch(), "");
}

}  // namespace
}  // namespace dorv::zgit
