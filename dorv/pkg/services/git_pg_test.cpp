// The versioning routes over HTTP: the real router with its session, role
// and work-tree checks, a fresh repository database per test and a work tree
// in a temporary directory. The tests with a remote push to a bare
// repository on the throw-away sshd of scripts/peers.sh (git_up).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <git2.h>
#include <nlohmann/json.hpp>

#include "common/http/message.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "common/testing/env.h"
#include "common/testing/status_matchers.h"
#include "dorv/init/db/db.h"
#include "dorv/pkg/app/security.h"
#include "dorv/pkg/services/gitfiles.h"
#include "dorv/pkg/user/user.h"
#include "dorv/pkg/zgit/zgit.h"
#include "dorv/testing/api_test.h"
#include "dorv/testing/work_tree_api_test.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::services {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zgit::testing::ReadText;
using zgit::testing::WriteText;
using Json = nlohmann::json;

using common::testing::Env;

// Holds a copy of the status and body, so a test can use them after the Response is gone. Both
// accessors parse the body again on each call.
struct Answer {
  int status = 0;
  std::string body;
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
  Json json() const { return Json::parse(body, nullptr, false); }
  // The first error's title.
  std::string title() const {
    // A body that is not JSON or has no "errors" gives an empty title, so comparing titles fails
    // with a readable message instead of an exception.
    Json j = json();
    if (j.is_discarded() || !j.contains("errors")) return "";
    return j["errors"][0].value("title", "");
  }
};

// Each test starts with a signed-in developer, one data source and two static lists, which an init
// exports as 1.DATA_SOURCE, 1.LIST and 2.LIST. Tests change the database with SQL and the work
// tree with plain file writes, then watch what the routes make of the difference.
class GitApiTest : public WorkTreeApiTest {
 protected:
  GitApiTest() : WorkTreeApiTest("dorv-git-test") {}

  void SetUp() override {
    ApiTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is tested
    // here before runtime_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The name comes back in upper case: commits of this user carry the author "DEV".
    user::UserInfo u{.user_name = "dev", .email = "dev@example.com", .password = "pw-dev", .role = "DEVELOPER"};
    ASSERT_OK(user::Create(ctx_, *runtime_.repository, u));
    developer_ = SignIn("dev");
    Exec("insert into app.t_data_sources (id, source_name, database_type, created_on) "
         "values (1, 'main', 'postgresql', timestamp '2026-01-02 03:04:05');"
         "insert into list.t_lists (id, name, list_type, id_source, created_on) values "
         "(1, 'Menu', 'STATIC', 1, timestamp '2026-01-02 03:04:05'),"
         "(2, 'Orders', 'STATIC', 1, timestamp '2026-01-02 03:04:05')");
  }

  void TearDown() override {
    // The bare repository lies under the peer's directory, not in the test's own temporary one, so
    // it is removed here. The path is empty unless UseRemote ran.
    if (!bare_.empty()) std::filesystem::remove_all(bare_);
    WorkTreeApiTest::TearDown();
  }

  // Builds the request by hand and calls the router directly, without a socket, as the signed-in
  // developer. An empty `body` also leaves out the JSON content type.
  Answer Serve(const std::string& method, const std::string& target, const std::string& body = "") {
    common::http::Request req;
    req.method = method;
    req.target = target;
    // As the server reads a target: the path decoded, and as sent.
    req.raw_path = target;
    // A target with a broken escape is not refused here: its path is then the text as sent.
    req.path = common::http::PathUnescape(target).value_or(target);
    req.headers.Add("Cookie", "session=" + developer_);
    if (!body.empty()) req.headers.Add("Content-Type", "application/json");
    req.body = common::http::Body(body);
    common::http::Response resp;
    router_->Serve(req, resp);
    return Answer{resp.status, resp.body};
  }

  // The work tree made and every component committed; the commit's hash.
  std::string InitAndCommitAll() {
    // EXPECT rather than ASSERT in these helpers, because an ASSERT macro returns without a value
    // and does not compile in a function that returns one. A failure is recorded and the helper
    // goes on.
    EXPECT_EQ(Serve("POST", "/ds/git/init_repo").status, 200);
    return CommitAll("all");
  }

  // Every file of the status staged and committed (the push may fail).
  std::string CommitAll(const std::string& message) {
    // The status comes first because it brings the files in line with the database: changed
    // components are exported and files of deleted ones removed. Its keys are then the names to
    // commit, deletions included.
    Answer st = Serve("GET", "/ds/git/status");
    EXPECT_EQ(st.status, 200) << st.body;
    Json files = Json::array();
    // Kept in a named variable because items() only refers to the JSON value; the temporary from
    // json() would be gone before the loop body runs.
    const Json data = st.json()["data"];
    for (const auto& [path, entry] : data.items()) files.push_back(path);
    Answer c = Serve("POST", "/ds/git/commits", Json{{"message", message}, {"files", files}}.dump());
    // 422 means that the commit was made and only the push failed, which is the normal result
    // without a remote. Head() returns the new commit in both cases.
    EXPECT_TRUE(c.status == 200 || c.status == 422) << c.body;
    return Head();
  }

  // Writes `content` as `name` and commits only it.
  std::string CommitFile(const std::string& name, const std::string& content) {
    // The text goes straight into the work tree without touching the database, so a test can
    // commit a script that no export would produce, such as one that fails or names another
    // release.
    WriteText(Path(name), content);
    Answer c = Serve("POST", "/ds/git/commits", Json{{"message", name}, {"files", {name}}}.dump());
    EXPECT_TRUE(c.status == 200 || c.status == 422) << c.body;
    return Head();
  }

  // Needs at least one commit: before that the route answers 500 "repository is empty", and there
  // is no string to get.
  std::string Head() { return Serve("GET", "/ds/git/head").json()["data"].get<std::string>(); }

  std::string Path(const std::string& name) const { return work_tree_ + "/" + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  // The first column of the first row as text, so counts are compared with strings such as "1".
  std::string Value(const std::string& sql) { return Query(sql).value(0, 0); }
  std::string Release() { return Value("select version_number from ver.dorv_release"); }

  // The file's header with another release number.
  std::string OtherRelease(const std::string& name) {
    // Returns the whole text with only the version line altered and leaves the file as it is. The
    // file must hold the current release's line: if find() fails, replace() throws.
    std::string text = ReadText(Path(name));
    const std::string marker = "-- DORV_VERSION: " + Release();
    text.replace(text.find(marker), marker.size(), "-- DORV_VERSION: 0.0.1");
    return text;
  }

  // A bare repository on the SSH peer as "origin", with the peer's key.
  bool UseRemote() {
    // Returns false when the environment names no Git peer, so that the caller can skip its test.
    const std::string peer = Env("DORV_TEST_GIT_DIR");
    if (peer.empty()) return false;
    zgit::testing::UseHome(peer + "/home");
    // Named after the last part of the test's temporary directory, so tests with different
    // directories get different repositories.
    bare_ = peer + "/srv/" + std::filesystem::path(root_).filename().string() + ".git";
    git_repository* raw = nullptr;
    // The last argument, 1, asks for a bare repository.
    EXPECT_EQ(git_repository_init(&raw, bare_.c_str(), 1), 0);
    git_repository_free(raw);
    // The pushes log in as the user "git", who must be able to write here, so the whole tree is
    // handed over to that user. Changing the owner needs a process with that privilege.
    const passwd* git = ::getpwnam("git");
    EXPECT_NE(git, nullptr);
    for (const auto& e : std::filesystem::recursive_directory_iterator(bare_)) {
      EXPECT_EQ(::lchown(e.path().c_str(), git->pw_uid, git->pw_gid), 0);
    }
    // The recursive iterator visits what is inside the directory but not the directory itself, so
    // that one is changed separately.
    EXPECT_EQ(::lchown(bare_.c_str(), git->pw_uid, git->pw_gid), 0);
    {
      // The block ends the lock before the next Serve: the handlers take the same lock and would
      // wait for it.
      zgit::Lock lock = runtime_.git->Acquire();
      // The work tree does not exist yet: only the key is kept.
      (void)zgit::OpenRepo(lock, ReadText(peer + "/client_key"), "", "", "");
    }
    EXPECT_EQ(Serve("POST", "/ds/git/init_repo").status, 200);
    const std::string url = "ssh://git@localhost:" + Env("DORV_TEST_GIT_SSH_PORT") + bare_;
    Answer r = Serve("POST", "/ds/git/remotes", Json{{"url", url}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return true;
  }

  // The branches of the bare repository: name to commit.
  std::map<std::string, std::string> RemoteBranches() {
    std::map<std::string, std::string> out;
    git_repository* raw = nullptr;
    // The bare repository belongs to the user "git".
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    // libgit2 refuses a repository owned by another user while the owner check is on. The option
    // holds for the whole process, so it is turned on again right after the open, before the early
    // return.
    const int rc = git_repository_open(&raw, bare_.c_str());
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
    // A repository that cannot be opened gives an empty map, so a caller's comparison fails
    // instead of crashing.
    if (rc != 0) return out;
    git_branch_iterator* it = nullptr;
    git_branch_iterator_new(&it, raw, GIT_BRANCH_LOCAL);
    git_reference* ref = nullptr;
    git_branch_t type;
    // Ends at the first nonzero result, which is either the end of the list or an error.
    while (git_branch_next(&ref, &type, it) == 0) {
      // The name comes without "refs/heads/" and belongs to `ref`, so it is copied into the map
      // before the reference is freed.
      const char* name = nullptr;
      git_branch_name(&name, ref);
      // One more than the hex digits, for the terminating zero.
      char hex[GIT_OID_HEXSZ + 1];
      git_oid_tostr(hex, sizeof hex, git_reference_target(ref));
      out[name] = hex;
      git_reference_free(ref);
    }
    git_branch_iterator_free(it);
    git_repository_free(raw);
    return out;
  }

  // Path of the bare repository, empty in tests without a remote; TearDown removes it.
  std::string bare_;
  // The session value that Serve sends as the cookie of each request.
  std::string developer_;
};

// init_repo is left out of the list because it has to work without a repository.
TEST_F(GitApiTest, RefusesEveryRouteBeforeTheWorkTreeExists) {
  for (const char* path : {"/ds/git/status", "/ds/git/head", "/ds/git/remotes"}) {
    Answer a = Serve("GET", path);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.title(), "git repository is not initialized") << path;
  }
}

TEST_F(GitApiTest, InitWritesAFilePerComponentAndMakesNoCommit) {
  Answer init = Serve("POST", "/ds/git/init_repo");
  ASSERT_EQ(init.status, 200) << init.body;
  for (const char* f : {"1.DATA_SOURCE", "1.LIST", "2.LIST"}) EXPECT_TRUE(Exists(f)) << f;
  EXPECT_THAT(ReadText(Path("1.LIST")), StartsWith("-- DORV_VERSION: " + Release() + "\n-- NAME: Menu\n"));
  // Init leaves the exported files uncommitted. Without a commit, asking for the head is an error,
  // while the list of commits answers 200 with an empty string instead of an array.
  Answer head = Serve("GET", "/ds/git/head");
  EXPECT_EQ(head.status, 500);
  EXPECT_EQ(head.title(), "repository is empty");
  Answer commits = Serve("GET", "/ds/git/commits");
  EXPECT_EQ(commits.status, 200);
  EXPECT_EQ(commits.json()["data"], "");

  // A second init rewrites the files, then refuses; the work tree stays open.
  WriteText(Path("1.LIST"), "changed by hand");
  Answer again = Serve("POST", "/ds/git/init_repo");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.title(), "destination path already exists and is not empty");
  EXPECT_THAT(ReadText(Path("1.LIST")), StartsWith("-- DORV_VERSION: "));
  EXPECT_EQ(Serve("GET", "/ds/git/status").status, 200);
}

TEST_F(GitApiTest, StatusFollowsChangesDeletionsAndNewComponents) {
  InitAndCommitAll();
  Answer clean = Serve("GET", "/ds/git/status");
  ASSERT_EQ(clean.status, 200) << clean.body;
  EXPECT_EQ(clean.json()["data"], Json::object());

  // One change of each kind: list 1 is edited, list 2 deleted and list 3 added, which must give
  // 'M', 'D' and '?' in turn.
  Exec("update list.t_lists set name = 'Main menu', last_updated_on = localtimestamp where id = 1;"
       "delete from list.t_lists where id = 2;"
       "insert into list.t_lists (id, name, list_type, id_source) values (3, 'New', 'STATIC', 1)");
  Answer st = Serve("GET", "/ds/git/status");
  ASSERT_EQ(st.status, 200) << st.body;
  Json data = st.json()["data"];
  ASSERT_EQ(data.size(), 3u) << st.body;
  // A char becomes a JSON number, so the route sends the code as a number: 77 for 'M', 68 for 'D',
  // 63 for '?'. Comparing with the string "M" would fail.
  EXPECT_EQ(data["1.LIST"]["Status"]["Worktree"], 'M');
  EXPECT_EQ(data["1.LIST"]["data"]["name"], "Main menu");
  // The deleted list's file is gone; its entry carries the committed header.
  EXPECT_FALSE(Exists("2.LIST"));
  EXPECT_EQ(data["2.LIST"]["Status"]["Worktree"], 'D');
  EXPECT_EQ(data["2.LIST"]["component"], "LIST");
  EXPECT_EQ(data["2.LIST"]["data"]["name"], "Orders");
  EXPECT_EQ(data["3.LIST"]["Status"]["Worktree"], '?');
  EXPECT_EQ(data["3.LIST"]["data"]["name"], "New");
}

TEST_F(GitApiTest, StatusWithoutChangesRewritesNoFile) {
  InitAndCommitAll();
  Exec("update list.t_lists set name = 'Main menu', last_updated_on = localtimestamp where id = 1");
  ASSERT_EQ(Serve("GET", "/ds/git/status").status, 200);
  // The first status has just written the new name. A rewrite with the same text would still move
  // the modification time, so comparing it down to the nanosecond shows whether the file was
  // written.
  struct stat before {};
  ASSERT_EQ(::stat(Path("1.LIST").c_str(), &before), 0);
  // Within the margin the list is exported again, and not rewritten.
  Answer again = Serve("GET", "/ds/git/status");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["data"].size(), 1u) << again.body;
  struct stat after {};
  ASSERT_EQ(::stat(Path("1.LIST").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(GitApiTest, StatusSeesASaveWhoseTransactionSpannedTheLastStatus) {
  InitAndCommitAll();
  ASSERT_EQ(Serve("GET", "/ds/git/status").status, 200);
  // This transaction stays open across a whole status request, as a slow save by another user
  // would.
  auto tx = runtime_.repository->Begin(ctx_);
  ASSERT_OK(tx);
  // The change time is the transaction's start, before the next status.
  ASSERT_OK(tx->Exec(ctx_, "update list.t_lists set name = 'Late', last_updated_on = now() where id = 1"));
  // Puts the next status clearly after the transaction's start. With a start at t, that status
  // runs at t + 20 ms or later; if the following one looked only for changes after that moment, it
  // would miss a row stamped t.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Answer during = Serve("GET", "/ds/git/status");
  ASSERT_EQ(during.status, 200);
  // The update is not committed yet, so this status cannot see it.
  EXPECT_EQ(during.json()["data"], Json::object());
  ASSERT_OK(tx->Commit(ctx_));
  Answer after = Serve("GET", "/ds/git/status");
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.json()["data"]["1.LIST"]["data"]["name"], "Late") << after.body;
}

TEST_F(GitApiTest, StatusReplacesAStrayLinkByTheComponentsFile) {
  InitAndCommitAll();
  WriteText(root_ + "/outside", "outside");
  std::filesystem::remove(Path("1.LIST"));
  // Writing through the link would change the file outside the work tree. The export has to put a
  // regular file in its place, and "outside" must keep its text.
  std::filesystem::create_symlink(root_ + "/outside", Path("1.LIST"));
  Exec("update list.t_lists set name = 'Main menu', last_updated_on = localtimestamp where id = 1");
  // The log goes to a temporary file for this one request and is taken off it again before the
  // file is closed.
  std::FILE* out = std::tmpfile();
  common::log::SetOutputForTest(out);
  Answer st = Serve("GET", "/ds/git/status");
  common::log::SetOutputForTest(nullptr);
  std::string log;
  std::rewind(out);
  // `c` is an int so that EOF differs from every character.
  for (int c; (c = std::fgetc(out)) != EOF;) log += static_cast<char>(c);
  std::fclose(out);
  // The first ASSERT comes only after the log is detached and the file closed, since a failing
  // ASSERT leaves the test at once.
  ASSERT_EQ(st.status, 200) << st.body;
  EXPECT_EQ(st.json()["data"]["1.LIST"]["Status"]["Worktree"], 'M') << st.body;
  EXPECT_FALSE(std::filesystem::is_symlink(Path("1.LIST")));
  EXPECT_THAT(ReadText(Path("1.LIST")), HasSubstr("-- NAME: Main menu\n"));
  EXPECT_EQ(ReadText(root_ + "/outside"), "outside");
  EXPECT_THAT(log, HasSubstr("replaced the symbolic link 1.LIST by the component's file")) << log;
}

TEST_F(GitApiTest, CommitWithoutRemoteIsMadeThenAnswers422) {
  ASSERT_EQ(Serve("POST", "/ds/git/init_repo").status, 200);
  Answer c = Serve("POST", "/ds/git/commits", R"({"message":"first","files":["1.LIST","2.LIST"]})");
  // 422 reports the push alone; the commit list read next shows that the commit itself was kept.
  EXPECT_EQ(c.status, 422);
  EXPECT_EQ(c.title(), "error push to remote: remote not found");
  Answer commits = Serve("GET", "/ds/git/commits");
  ASSERT_EQ(commits.status, 200);
  ASSERT_EQ(commits.json()["data"].size(), 1u);
  EXPECT_EQ(commits.json()["data"][0]["author"]["Name"], "DEV");
  EXPECT_EQ(commits.json()["data"][0]["author"]["Email"], "dev@example.com");

  // 1.LIST now equals HEAD, so nothing is left to commit. 1.DATA_SOURCE is still untracked, but it
  // was not named and does not count.
  Answer empty = Serve("POST", "/ds/git/commits", R"({"message":"again","files":["1.LIST"]})");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.title(), "cannot create empty commit: clean working tree");
}

// A client stages a list of files, then commits the same list: a deletion
// among them is committed, not refused as a file that is nowhere.
TEST_F(GitApiTest, AStagedDeletionIsCommittedWhenNamedAgain) {
  InitAndCommitAll();
  Exec("delete from list.t_lists where id = 2");
  // Deleting the row leaves the file in place; the status is what removes it from the work tree.
  ASSERT_EQ(Serve("GET", "/ds/git/status").status, 200);
  ASSERT_FALSE(Exists("2.LIST"));
  const std::string files = R"({"files":["2.LIST"]})";
  Answer staged = Serve("POST", "/ds/git/stage", files);
  ASSERT_EQ(staged.status, 200) << staged.body;
  // Staging it again changes nothing and is no error either.
  Answer again = Serve("POST", "/ds/git/stage", files);
  EXPECT_EQ(again.status, 200) << again.body;

  Answer c = Serve("POST", "/ds/git/commits", R"({"message":"drop Orders","files":["2.LIST"]})");
  EXPECT_EQ(c.status, 422) << c.body;  // made; only the push has no remote
  EXPECT_EQ(c.title(), "error push to remote: remote not found");
  Answer head = Serve("GET", "/ds/git/commits/" + Head());
  ASSERT_EQ(head.status, 200) << head.body;
  EXPECT_EQ(head.json()["data"]["info"]["message"], "drop Orders");
  // The details list the files of the commit's whole tree, not only those it changed: this commit
  // touched 2.LIST alone, and 1.LIST still appears.
  EXPECT_TRUE(head.json()["data"]["files"].contains("1.LIST")) << head.body;
  EXPECT_FALSE(head.json()["data"]["files"].contains("2.LIST")) << head.body;

  // A file that neither HEAD, the index nor the work tree holds is refused.
  Answer none = Serve("POST", "/ds/git/commits", R"({"message":"x","files":["2.LIST"]})");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.title(), "error adding file \"2.LIST\": entry not found");
}

// The checkout's backup branch is named "backup/<stamp>": its commits are
// read with the "/" escaped in the path.
TEST_F(GitApiTest, ABackupBranchCanBeBrowsed) {
  const std::string first = InitAndCommitAll();
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id = 1");
  const std::string second = CommitAll("second");
  // Moving master back to the first commit would leave the second without a branch, so the
  // checkout makes the backup branch looked for below.
  ASSERT_EQ(Serve("POST", "/ds/git/commits/" + first + "/checkout").status, 422);
  std::string backup;
  const Json branches = Serve("GET", "/ds/git/branches").json()["data"];
  for (const auto& b : branches) {
    if (b["Name"].get<std::string>().starts_with("backup/")) backup = b["Name"];
  }
  ASSERT_FALSE(backup.empty());

  // The escape turns "/" into "%2F", so the router sees the branch name as one path segment.
  Answer a = Serve("GET", "/ds/git/commits/branch/" + common::http::PathSegmentEscape(backup));
  ASSERT_EQ(a.status, 200) << a.body;
  // Newest first: the backup holds both commits, while master, read at the end, holds only the
  // first.
  ASSERT_EQ(a.json()["data"].size(), 2u) << a.body;
  EXPECT_EQ(a.json()["data"][0]["hash"], second);
  EXPECT_EQ(a.json()["data"][1]["hash"], first);
  // The name as a plain path still splits at its "/".
  EXPECT_EQ(Serve("GET", "/ds/git/commits/branch/" + backup).status, 404);
  Answer master = Serve("GET", "/ds/git/commits/branch/master");
  ASSERT_EQ(master.status, 200) << master.body;
  EXPECT_EQ(master.json()["data"].size(), 1u);
}

TEST_F(GitApiTest, CommitDetailsLeaveOutAFileWithoutHeader) {
  InitAndCommitAll();
  // Committing does not ask for a header; only the details, which are built from the headers,
  // leave the file out.
  const std::string hash = CommitFile("9.LIST", "no header here");
  Answer a = Serve("GET", "/ds/git/commits/" + hash);
  ASSERT_EQ(a.status, 200) << a.body;
  Json files = a.json()["data"]["files"];
  EXPECT_TRUE(files.contains("1.LIST"));
  EXPECT_FALSE(files.contains("9.LIST"));
  EXPECT_EQ(a.json()["data"]["info"]["hash"], hash);
}

TEST_F(GitApiTest, FileNamesOfAnotherFormAre400BeforeAnythingIsTouched) {
  InitAndCommitAll();
  // A real file where "../x.PAGE" points, so that a name leading out of the work tree would have
  // something to change.
  WriteText(root_ + "/x.PAGE", "outside");
  // A parent directory, a subdirectory and a name that is no component file. The first two end in
  // a well-formed name, so the check must cover the whole text and not just its last part.
  for (const char* name : {"../x.PAGE", "x/5.PAGE", ".git/config"}) {
    const std::string want = std::string("incorrect file name: ") + name;
    const std::string body = Json{{"files", {name}}}.dump();
    for (auto [method, path] : {std::pair{"POST", "/ds/git/stage"}, std::pair{"DELETE", "/ds/git/stage"},
                                std::pair{"POST", "/ds/git/rollback"}}) {
      Answer a = Serve(method, path, body);
      EXPECT_EQ(a.status, 400) << method << " " << path << " " << name;
      EXPECT_EQ(a.title(), want) << method << " " << path;
    }
  }
  // These routes take the name from the path. "config" has no slash, so it reaches the handler as
  // one segment and is refused for its form.
  EXPECT_EQ(Serve("POST", "/ds/git/rollback/config").status, 400);
  EXPECT_EQ(Serve("POST", "/ds/git/commits/" + Head() + "/restore/config").status, 400);
  EXPECT_EQ(ReadText(root_ + "/x.PAGE"), "outside");
  Answer none = Serve("POST", "/ds/git/stage", R"({"files":[]})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.title(), "no files provided");
}

TEST_F(GitApiTest, RestoreWritesTheCommittedFileAndRunsIt) {
  const std::string first = InitAndCommitAll();
  Exec("update list.t_lists set name = 'Renamed', last_updated_on = localtimestamp where id = 1");
  CommitAll("renamed");
  // With the file gone, the restore has to create it from the commit and cannot lean on what the
  // work tree holds.
  std::filesystem::remove(Path("1.LIST"));
  Answer a = Serve("POST", "/ds/git/commits/" + first + "/restore/1.LIST");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Value("select name from list.t_lists where id = 1"), "Menu");
  struct stat st {};
  ASSERT_EQ(::stat(Path("1.LIST").c_str(), &st), 0);
  // umask can only be read by setting it, so the lambda sets 0 and puts the old value back. A
  // restored file must have the usual mode: umask 022 gives 0644, umask 077 gives 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // The name is well formed, so it passes the 400 check and fails only because the commit has no
  // such file.
  Answer missing = Serve("POST", "/ds/git/commits/" + first + "/restore/7.LIST");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.title(), "file not found");
}

TEST_F(GitApiTest, RestoreAndRollbackRefuseAnotherReleaseAndWriteNothing) {
  InitAndCommitAll();
  // Commits a copy of list 1 that differs from the exported file only in its version line.
  const std::string old = CommitFile("1.LIST", OtherRelease("1.LIST"));
  const std::string want = "file 1.LIST was created with DORV version 0.0.1, current version is " + Release();
  // HEAD holds the other release: a rollback refuses it.
  WriteText(Path("1.LIST"), "work tree text");
  Answer rb = Serve("POST", "/ds/git/rollback/1.LIST");
  EXPECT_EQ(rb.status, 500);
  EXPECT_EQ(rb.title(), want);
  // The release is checked before the file is written, so uncommitted text survives a refusal.
  EXPECT_EQ(ReadText(Path("1.LIST")), "work tree text");

  Answer rs = Serve("POST", "/ds/git/commits/" + old + "/restore/1.LIST");
  EXPECT_EQ(rs.status, 500);
  EXPECT_EQ(rs.title(), want);
  EXPECT_EQ(ReadText(Path("1.LIST")), "work tree text");
}

TEST_F(GitApiTest, RollbackPutsHeadBackInListOrderSkippingEmptyNames) {
  InitAndCommitAll();
  const std::string committed = ReadText(Path("1.LIST"));
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id in (1, 2)");
  ASSERT_EQ(Serve("GET", "/ds/git/status").status, 200);
  // An empty name is skipped, unlike a malformed one, which would refuse the whole request with
  // 400.
  Answer a = Serve("POST", "/ds/git/rollback", R"({"files":["", "1.LIST", "2.LIST"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadText(Path("1.LIST")), committed);
  // The rollback also runs the scripts: both names are back in the database, not only in the
  // files.
  EXPECT_EQ(Value("select string_agg(name, ',' order by id) from list.t_lists"), "Menu,Orders");
}

TEST_F(GitApiTest, CheckoutBringsBackAnOlderCommitAndKeepsTheNewerInABackup) {
  const std::string first = InitAndCommitAll();
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id = 1;"
       "insert into list.t_lists (id, name, list_type, id_source) values (3, 'New', 'STATIC', 1);"
       "insert into list.t_list_items (id, id_list, name, id_source) values (50, 1, 'Entry', 1);"
       "insert into page.t_pages (page_num, page_name, page_mode) values (77, 'Later', 'NORMAL')");
  const std::string second = CommitAll("second");
  // If nothing had been committed, Head() would have returned the first commit again and the
  // checks below would prove nothing.
  ASSERT_NE(first, second);

  Answer a = Serve("POST", "/ds/git/commits/" + first + "/checkout");
  EXPECT_EQ(a.status, 422) << a.body;
  EXPECT_EQ(a.title(), "error push after checkout: remote not found");
  // Two effects in one value: the script of list 1 put its old name back, and list 3, which the
  // commit does not hold, was deleted.
  EXPECT_EQ(Value("select string_agg(name, ',' order by id) from list.t_lists"), "Menu,Orders");
  // The list item that the commit does not hold stays.
  EXPECT_EQ(Value("select count(*) from list.t_list_items where id = 50"), "1");
  // A page the commit does not hold goes.
  EXPECT_EQ(Value("select count(*) from page.t_pages where page_num = 77"), "0");
  EXPECT_EQ(Head(), first);
  Answer branches = Serve("GET", "/ds/git/branches");
  bool backup = false;
  const Json list = branches.json()["data"];
  for (const auto& b : list) {
    // The backup must point at the commit that master left, not merely exist.
    if (b["Name"].get<std::string>().starts_with("backup/") && b["Hash"] == second) backup = true;
  }
  EXPECT_TRUE(backup) << branches.body;
}

TEST_F(GitApiTest, CheckoutOfAnotherReleaseIsRefusedAndMasterStays) {
  InitAndCommitAll();
  const std::string good = ReadText(Path("2.LIST"));
  const std::string other = CommitFile("2.LIST", OtherRelease("2.LIST"));
  // Commits the good text again so that HEAD is not the commit being checked out; otherwise a
  // master that moved could not be told from one that stayed.
  const std::string head = CommitFile("2.LIST", good);
  Answer a = Serve("POST", "/ds/git/commits/" + other + "/checkout");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.title(), "Some commit files were created with a different version of DORV. Details in the log.");
  Json e = a.json()["errors"][0];
  EXPECT_EQ(e["detail"], "\ncurrent version: " + Release() + "\n2.LIST version: 0.0.1\n");
  EXPECT_EQ(Head(), head);
}

TEST_F(GitApiTest, CheckoutWithAFailingScriptChangesNothing) {
  InitAndCommitAll();
  std::string bad = ReadText(Path("1.LIST"));
  // Committing does not run the script, so the error appears only at the checkout.
  bad += "\nselect 1/0;";
  const std::string failing = CommitFile("1.LIST", bad);
  // Changes that a successful checkout would undo. If the failing one kept part of its work, list
  // 2 would be "Orders" again or list 3 would be gone.
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id = 2;"
       "insert into list.t_lists (id, name, list_type, id_source) values (3, 'New', 'STATIC', 1)");
  const std::string head = CommitAll("newer");
  Answer a = Serve("POST", "/ds/git/commits/" + failing + "/checkout");
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body, HasSubstr("division by zero"));
  EXPECT_EQ(Value("select string_agg(name, ',' order by id) from list.t_lists"), "Menu,Changed,New");
  EXPECT_EQ(Head(), head);
}

// A committed script that drops what the script's role owns takes nothing
// with it that the versioning routes need: the scripts after it still run.
TEST_F(GitApiTest, AScriptDroppingWhatItsRoleOwnsLeavesTheRunnerInPlace) {
  const std::string first = InitAndCommitAll();
  const std::string hostile = CommitFile("1.LIST", ReadText(Path("1.LIST")) + "\ndrop owned by current_user;");
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id in (1, 2)");
  // The cases run in order on the same database, and `names` is what the lists are called after
  // each. Both start as "Changed"; the first restore brings back "Menu", the second "Orders". The
  // rollback takes 1.LIST from HEAD, which is still the dropping commit, so that script runs once
  // more there.
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string names;
  };
  const Case cases[] = {
      {"the dropping script restored", "/ds/git/commits/" + hostile + "/restore/1.LIST", 200, "Menu,Changed"},
      {"a restore after it", "/ds/git/commits/" + first + "/restore/2.LIST", 200, "Menu,Orders"},
      {"a rollback after it", "/ds/git/rollback/1.LIST", 200, "Menu,Orders"},
      // There is no remote to push to.
      {"a checkout after it", "/ds/git/commits/" + first + "/checkout", 422, "Menu,Orders"},
      {"the dropping commit checked out", "/ds/git/commits/" + hostile + "/checkout", 422, "Menu,Orders"},
      {"a checkout after that", "/ds/git/commits/" + first + "/checkout", 422, "Menu,Orders"},
  };
  for (const Case& c : cases) {
    Answer a = Serve("POST", c.path);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(Value("select string_agg(name, ',' order by id) from list.t_lists"), c.names) << c.name;
  }
  // The function that runs the scripts must still be there after three runs of the drop.
  EXPECT_EQ(Value("select count(*) from pg_proc where proname = 'run_script'"), "1");
}

// The constraints are checked at the end of each type's deletions, so a
// refused deletion names its type; its referrers going too is no refusal.
TEST_F(GitApiTest, CheckoutDeletionsAreCheckedPerType) {
  struct Case {
    const char* name;
    const char* later;  // what the newer commit adds to data source 2
    int status;
    std::string title_start;
    const char* left;  // what stays of the newer commit, as "sources,schemes,items"
  };
  const Case cases[] = {
      // A list item stays through a checkout, so its data source cannot go.
      {"a data source that a kept list item uses",
       "insert into list.t_list_items (id, id_list, name, id_source) values (50, 1, 'Entry', 2)", 500,
       "error delete DATA_SOURCE after checkout: ", "1,0,1"},
      // The scheme is deleted before its data source.
      {"a data source with the scheme that uses it",
       "insert into app.t_authorization_schemes (id, name, id_source) values (60, 'Owners', 2)", 422,
       "error push after checkout: remote not found", "0,0,0"},
  };
  for (const Case& c : cases) {
    // The rows that refer to data source 2 go first, because their foreign keys would refuse its
    // deletion. This clears what the previous case left.
    Exec("delete from list.t_list_items; delete from app.t_authorization_schemes;"
         "delete from app.t_data_sources where id = 2");
    // Only the first case may initialize: a second init answers 500 because the work tree is no
    // longer empty. Later cases commit the cleaned-up state as their starting point.
    const std::string first = &c == cases ? InitAndCommitAll() : CommitAll("first");
    // Data source 2 has to exist before the case's own row can refer to it.
    Exec("insert into app.t_data_sources (id, source_name, database_type) values (2, 'other', 'postgresql')");
    Exec(c.later);
    const std::string second = CommitAll("second");
    ASSERT_NE(first, second) << c.name;

    Answer a = Serve("POST", "/ds/git/commits/" + first + "/checkout");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_THAT(a.title(), StartsWith(c.title_start)) << c.name;
    EXPECT_EQ(Value("select (select count(*) from app.t_data_sources where id = 2) || ',' ||"
                    " (select count(*) from app.t_authorization_schemes) || ',' ||"
                    " (select count(*) from list.t_list_items)"),
              c.left)
        << c.name;
    // A refused deletion rolls back and leaves master at the newer commit. A failed push comes
    // after the move, so master is already at the older one.
    EXPECT_EQ(Head(), c.status == 500 ? second : first) << c.name;
  }
}

TEST_F(GitApiTest, Remotes) {
  ASSERT_EQ(Serve("POST", "/ds/git/init_repo").status, 200);
  Answer none = Serve("GET", "/ds/git/remotes");
  EXPECT_EQ(none.status, 200);
  // Having no remote is a normal answer when reading, an empty url with status 200, but an error
  // when deleting.
  EXPECT_EQ(none.json()["data"], Json({{"url", ""}}));
  Answer del = Serve("DELETE", "/ds/git/remotes");
  EXPECT_EQ(del.status, 500);
  EXPECT_EQ(del.title(), "remote not found");
  for (const char* url : {"http://example.com/app.git", "https://example.com/app", "https://u:p@example.com/app.git",
                          "ftp://example.com/app.git"}) {
    Answer a = Serve("POST", "/ds/git/remotes", Json{{"url", url}}.dump());
    EXPECT_EQ(a.status, 400) << url;
    EXPECT_EQ(a.title(), "no correct url provided") << url;
  }
  Answer set = Serve("POST", "/ds/git/remotes", R"({"url":"ssh://git@example.com/app.git"})");
  EXPECT_EQ(set.status, 200) << set.body;
  // The request carries only the url; the name "origin" is the handler's own.
  EXPECT_EQ(Serve("GET", "/ds/git/remotes").json()["data"],
            Json({{"name", "origin"}, {"url", "ssh://git@example.com/app.git"}}));
  EXPECT_EQ(Serve("DELETE", "/ds/git/remotes").status, 200);
}

TEST_F(GitApiTest, CommitAndCheckoutPushToTheRemote) {
  if (!UseRemote()) GTEST_SKIP() << "no Git peers (run through scripts/test)";
  // With a remote that takes the push, the commit answers 200 instead of the 422 seen elsewhere.
  Answer c = Serve("POST", "/ds/git/commits", R"({"message":"first","files":["1.LIST","2.LIST","1.DATA_SOURCE"]})");
  ASSERT_EQ(c.status, 200) << c.body;
  const std::string first = Head();
  EXPECT_EQ(RemoteBranches()["master"], first);

  // The same commit again: scripts run, the remote is up to date.
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id = 1");
  // The commit is already HEAD, so there is nothing to push and the answer is 422, yet its scripts
  // have run: list 1 is called "Menu" again.
  Answer same = Serve("POST", "/ds/git/commits/" + first + "/checkout");
  EXPECT_EQ(same.status, 422);
  EXPECT_EQ(same.title(), "error push after checkout: already up-to-date");
  EXPECT_EQ(Value("select name from list.t_lists where id = 1"), "Menu");

  Exec("delete from list.t_lists where id = 2");
  const std::string second = CommitAll("second");
  EXPECT_EQ(RemoteBranches()["master"], second);
  // The first commit is an ancestor of the second, so the remote's master has to go backwards,
  // which a plain fast-forward push would refuse.
  Answer back = Serve("POST", "/ds/git/commits/" + first + "/checkout");
  EXPECT_EQ(back.status, 200) << back.body;
  auto remote = RemoteBranches();
  EXPECT_EQ(remote["master"], first);
  bool backup = false;
  // The backup branch is pushed too, so the newer commit stays reachable on the remote.
  for (const auto& [name, hash] : remote) backup = backup || (name.starts_with("backup/") && hash == second);
  EXPECT_TRUE(backup);
  EXPECT_EQ(Value("select count(*) from list.t_lists where id = 2"), "1");
}

TEST_F(GitApiTest, ParallelStatusAndCommitsAreSerialised) {
  InitAndCommitAll();
  std::vector<std::thread> threads;
  // Sized before the threads start and written at a different index by each of them, so no element
  // moves and the vector needs no lock.
  std::vector<Answer> answers(8);
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i, &answers] {
      if (i % 2 == 0) {
        answers[i] = Serve("GET", "/ds/git/status");
      } else {
        // Odd indexes give 11.LIST, 13.LIST, 15.LIST and 17.LIST: well-formed names of files that
        // do not exist, so staging always has the same expected error.
        const std::string name = std::to_string(10 + i) + ".LIST";
        answers[i] = Serve("POST", "/ds/git/stage", Json{{"files", {name}}}.dump());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    // Staging a missing file fails alike every time; never a library error
    // of concurrent use.
    if (i % 2 == 0) {
      EXPECT_EQ(answers[i].status, 200) << answers[i].body;
    } else {
      EXPECT_THAT(answers[i].title(), HasSubstr("entry not found")) << answers[i].body;
    }
  }
}

TEST_F(GitApiTest, SavingRefusesAComponentWhoseIdMakesNoFileNameAndWritesNothing) {
  // The good component comes first on purpose: 1.LIST is missing afterwards only if all names are
  // checked before the first file is written.
  std::vector<app::ExportComponent> list = {
      {.type = "LIST", .id = "1", .name = "Menu", .author = {}, .date = {}, .folder = {}, .subtype = {}},
      {.type = "PAGE", .id = "../x", .name = "P", .author = {}, .date = {}, .folder = {}, .subtype = {}},
  };
  // Here the function is called without a handler, so the test takes the work tree's lock itself.
  zgit::Lock lock = runtime_.git->Acquire();
  EXPECT_ERROR_TEXT(SaveComponentsListToRepo(ctx_, *runtime_.repository, lock, list),
                    "incorrect file name: ../x.PAGE");
  EXPECT_FALSE(Exists("1.LIST"));
}

TEST_F(GitApiTest, RunInTransactionLeavesTheRepositoryUnchangedOnFailure) {
  Exec("insert into app.t_auth_list (id, auth_name, auth_type) values (7, 'ldap', 'LDAP')");
  common::Status st = RunInTransaction(ctx_, *runtime_.repository, 7,
                                       [](const common::Context& ctx, int64_t id, common::pg::Executor& tx) -> common::Status {
                                         // The row is really deleted inside the transaction before
                                         // the error comes back, so finding it afterwards proves a
                                         // rollback.
                                         RETURN_IF_ERROR(app::DeleteAuth(ctx, id, tx));
                                         return common::Err("stop");
                                       });
  EXPECT_ERROR_TEXT(st, "stop");
  EXPECT_EQ(Value("select count(*) from app.t_auth_list where id = 7"), "1");
  // The same deletion without the error goes through, which shows that the row above was kept
  // because of the failure and not because the deletion did nothing.
  EXPECT_OK(RunInTransaction(ctx_, *runtime_.repository, 7, app::DeleteAuth));
  EXPECT_EQ(Value("select count(*) from app.t_auth_list"), "0");
}

// The builder as it runs, on one connection.
class GitOneConnectionTest : public GitApiTest {
 protected:
  // Called in the constructor, so the setting is in place before SetUp runs.
  GitOneConnectionTest() {
    UseOneConnection();
  }
};

// The routes that run scripts reset the session of the connection they ran
// on, whether the scripts succeeded or not; the requests after them on that
// connection find their prepared statements again.
TEST_F(GitOneConnectionTest, RequestsAfterScriptsRunSucceed) {
  const std::string first = InitAndCommitAll();
  Exec("update list.t_lists set name = 'Changed', last_updated_on = localtimestamp where id = 1");
  const std::string second = CommitAll("second");
  // This commit becomes HEAD, so the first case has to move master off it.
  const std::string failing = CommitFile("1.LIST", ReadText(Path("1.LIST")) + "\nselect 1/0;");
  struct Case {
    const char* name;
    std::string method, path;
    int status;
  };
  // The order matters. The checkout sets master to the second commit, the restore turns list 1
  // back to "Menu", the rollback takes "Changed" from the new HEAD, and the failed checkout must
  // leave that name. Without the first case, the rollback would run the failing script.
  const Case cases[] = {
      // There is no remote to push to.
      {"a checkout", "POST", "/ds/git/commits/" + second + "/checkout", 422},
      {"a restore", "POST", "/ds/git/commits/" + first + "/restore/1.LIST", 200},
      {"a rollback", "POST", "/ds/git/rollback/1.LIST", 200},
      {"a failed checkout", "POST", "/ds/git/commits/" + failing + "/checkout", 500},
  };
  for (const Case& c : cases) {
    // Every statement of these routes prepared on the connection first.
    ASSERT_EQ(Serve("GET", "/ds/git/status").status, 200) << c.name;
    Answer ran = Serve(c.method, c.path);
    EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.body;
    // Ten statuses and ten heads on the connection whose session was just reset. If the client
    // still counted a statement as prepared after the server had dropped it, one of these would
    // fail.
    for (int i = 0; i < 20; ++i) {
      Answer a = Serve("GET", i % 2 == 0 ? "/ds/git/status" : "/ds/git/head");
      ASSERT_EQ(a.status, 200) << c.name << ", request " << i << ": " << a.body;
    }
  }
  EXPECT_EQ(Value("select name from list.t_lists where id = 1"), "Changed");
}

}  // namespace
}  // namespace dorv::services
