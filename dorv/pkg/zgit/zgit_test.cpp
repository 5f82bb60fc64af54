/*
 * Drives the versioning layer against real repositories on disk and checks each operation by its
 * returned value or exact error text and by what it leaves in the work tree, index and history.
 * The fixture supplies a State and helpers that write, read and commit files. Tests mostly prepare
 * files first, then acquire the lock and call the operations under it. That lock must not be
 * acquired again on the same thread while held, hence the inner blocks that end it early. No test
 * pushes successfully: the pushes shown are refused before any connection.
 */
#include "dorv/pkg/zgit/zgit.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json/json.h"
#include "common/log/log.h"
#include "common/testing/status_matchers.h"
#include "dorv/testing/work_tree_test.h"

namespace dorv::zgit {
namespace {

using common::testing::HasErrorText;
using common::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Unqualified "testing" here is the builder's own test namespace; googletest's names are therefore
// written "::testing". Within these tests CommitFiles means the inherited helper that returns a
// commit id, which hides the record type of the same name in zgit.h.
class ZgitTest : public testing::WorkTreeTest {};

TEST(TimeTest, Rfc3339) {
  using namespace std::chrono;
  // The cases keep this instant in UTC and shift only the printed clock. With -330 minutes,
  // 14:07:09 is printed as 08:37:09-05:30. Ten hours later it is 00:07:09 on the 6th, so an offset
  // of 120 gives 02:07:09 on the 6th.
  const sys_seconds base = sys_days(2024y / March / 5) + 14h + 7min + 9s;
  struct Case {
    const char* name;
    Time time;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", {base, 0}, "2024-03-05T14:07:09Z"},
      {"east of UTC", {base, 180}, "2024-03-05T17:07:09+03:00"},
      {"west of UTC, half hours", {base, -330}, "2024-03-05T08:37:09-05:30"},
      {"across midnight", {base + 10h, 120}, "2024-03-06T02:07:09+02:00"},
      {"nanoseconds", {base + 123456789ns, 0}, "2024-03-05T14:07:09.123456789Z"},
      {"trailing zeros dropped", {base + 500ms, 60}, "2024-03-05T15:07:09.5+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.time.Rfc3339(), c.want) << c.name;
  }
}

// Pins the field names and their order, since the expected texts are compared as a whole.
TEST(RecordsTest, Json) {
  using namespace std::chrono;
  // The empty e-mail must still be written, while the empty parent list drops its whole key: only
  // parentHashes carries kOmitEmpty.
  Commit c{"a1", {"Dev", "", {sys_days(2024y / March / 5) + 1s, 0}}, "first", {}};
  EXPECT_EQ(common::json::Encode(c).value_or(""),
            R"({"hash":"a1","author":{"Name":"Dev","Email":"","When":"2024-03-05T00:00:01Z"},"message":"first"})");
  c.parent_hashes = {"p1", "p2"};
  EXPECT_THAT(common::json::Encode(c).value_or(""), HasSubstr(R"("parentHashes":["p1","p2"])"));
  EXPECT_EQ(common::json::Encode(Branch{"master", "a1"}).value_or(""), R"({"Name":"master","Hash":"a1"})");
  // The status codes are uint8_t and go out as numbers, not letters: '?' is 63.
  EXPECT_EQ(common::json::Encode(FileStatus{'?', '?', ""}).value_or(""), R"({"Staging":63,"Worktree":63,"Extra":""})");
}

// The State constructor makes the directory but opens nothing. Reading HEAD then answers as for a
// repository without commits, while status and push report the missing repository itself.
TEST_F(ZgitTest, WithoutARepository) {
  Lock lock = state_->Acquire();
  EXPECT_TRUE(std::filesystem::is_directory(work_tree_));
  EXPECT_FALSE(IsOpen(lock));
  EXPECT_ERROR_TEXT(GetHeadHash(lock), "repository is empty");
  EXPECT_ERROR_TEXT(GetStatus(lock), "git repository is not initialized");
  EXPECT_ERROR_TEXT(Push(lock), "git repository is not initialized");
  // An empty key is no key error, so this call gets past the key check and fails only at opening
  // the directory, which holds no repository.
  auto opened = OpenRepo(lock, "", "", "", "");
  EXPECT_THAT(opened, HasErrorText(StartsWith("error load git repo \"" + work_tree_ + "\": ")));
  EXPECT_FALSE(IsOpen(lock));
}

// Before the first commit HEAD names master, but refs/heads/master does not exist yet. That is why
// a history from HEAD is an ordinary empty answer while asking for "master" by name is an error,
// and why the branch list is empty.
TEST_F(ZgitTest, EmptyRepository) {
  Init();
  Lock lock = state_->Acquire();
  EXPECT_TRUE(IsOpen(lock));
  auto head = GetHeadHash(lock);
  EXPECT_ERROR_TEXT(head, "repository is empty");
  // The error may be read only from a failed result, so the test for failure comes first in the
  // condition.
  EXPECT_TRUE(!head && IsRepositoryEmpty(head.error()));
  auto commits = GetCommits(lock, "");
  ASSERT_OK(commits);
  // The outer result succeeded and the inner optional is empty. Callers have to check both layers
  // before they touch the list.
  EXPECT_EQ(*commits, std::nullopt);
  auto tracked = GetTrackedFiles(lock, "");
  EXPECT_TRUE(!tracked && IsRepositoryEmpty(tracked.error()));
  EXPECT_ERROR_TEXT(GetCommitsFiles(lock, ""), "repository is empty");
  EXPECT_ERROR_TEXT(GetFileContentFromRepo(lock, "5.PAGE"), "repository is empty");
  EXPECT_ERROR_TEXT(GetCommits(lock, "master"), "branch with name=[master] not found");
  EXPECT_THAT(GetBranches(lock), ::testing::Optional(::testing::IsEmpty()));
  EXPECT_THAT(GetStatus(lock), ::testing::Optional(::testing::IsEmpty()));
  EXPECT_ERROR_TEXT(SwitchMasterToCommit(lock, std::string(40, 'a')),
                    "failed to get master branch reference: reference 'refs/heads/master' not found");
}

TEST_F(ZgitTest, OpensAnExistingRepositoryAndRefusesToCreateItAgain) {
  Init();
  const std::string first = CommitFiles({{"1.PAGE", "one"}});
  {
    Lock lock = state_->Acquire();
    // The refused creation must not disturb the repository already open; the next two checks
    // confirm that it is still open and still at the first commit.
    EXPECT_ERROR_TEXT(InitRepo(lock), "destination path already exists and is not empty");
    EXPECT_TRUE(IsOpen(lock));
    EXPECT_EQ(GetHeadHash(lock).value_or(""), first);
  }
  // A second State on the same directory has its own mutex and its own open repository, as after a
  // restart. Locks of the two States do not exclude each other.
  State again(work_tree_);
  Lock lock = again.Acquire();
  // Taken before the call, so that a last-status time set anywhere inside OpenRepo is not earlier
  // than it.
  const auto before = std::chrono::system_clock::now();
  ASSERT_OK(OpenRepo(lock, "", "", "login", "password"));
  EXPECT_GE(LastStatusTime(lock), before);
  EXPECT_EQ(GetHeadHash(lock).value_or(""), first);
}

TEST_F(ZgitTest, ANewRepositoryIsOnMasterWhateverTheUserConfigurationSays) {
  // Written before Init, because the setting matters only while the repository is created:
  // init.defaultBranch names the branch a new HEAD points to. If it were obeyed here, the first
  // commit would create "main" and leave no "master".
  testing::WriteText(home_ + "/.gitconfig", "[init]\n\tdefaultBranch = main\n");
  Init();
  CommitFiles({{"1.PAGE", "one"}});
  Lock lock = state_->Acquire();
  auto branches = GetBranches(lock);
  ASSERT_OK(branches);
  ASSERT_EQ(branches->size(), 1u);
  EXPECT_EQ(branches->front().name, "master");
  EXPECT_EQ(branches->front().hash, GetHeadHash(lock).value_or(""));
}

TEST_F(ZgitTest, CommitsNewestFirstWithTheirFiles) {
  Init();
  const std::string c1 = CommitFiles({{"1.PAGE", "one"}, {"2.LIST", "list"}}, "first");
  // The blank line, the body and the final line feed must come back unchanged, which the message
  // check below relies on.
  const std::string c2 = CommitFiles({{"1.PAGE", "one, changed"}}, "second\n\nwith a body\n");
  std::filesystem::remove(Path("2.LIST"));
  const std::string c3 = CommitFiles({{"3.APP_ITEM", "item"}, {"2.LIST", ""}}, "third");
  Lock lock = state_->Acquire();
  // The empty content above was a rewrite, not a deletion.
  auto commits = GetCommits(lock, "");
  ASSERT_OK(commits);
  ASSERT_TRUE(commits->has_value());
  std::vector<std::string> hashes, messages;
  for (const Commit& c : **commits) {
    hashes.push_back(c.hash);
    messages.push_back(c.message);
  }
  EXPECT_THAT(hashes, ElementsAre(c3, c2, c1));
  EXPECT_THAT(messages, ElementsAre("third", "second\n\nwith a body\n", "first"));
  // Parents are ids of the direct predecessors only: c3 names c2, and the root commit c1 has none.
  EXPECT_THAT((**commits)[0].parent_hashes, ElementsAre(c2));
  EXPECT_TRUE((**commits)[2].parent_hashes.empty());
  EXPECT_EQ((**commits)[0].author.name, "Dev");
  EXPECT_EQ((**commits)[0].author.email, "dev@example.com");

  auto on_master = GetCommits(lock, "master");
  ASSERT_OK(on_master);
  EXPECT_EQ((*on_master)->size(), 3u);
  // A prefix of an existing branch name must not match.
  EXPECT_ERROR_TEXT(GetCommits(lock, "mast"), "branch with name=[mast] not found");

  auto second = GetCommit(lock, c2);
  ASSERT_OK(second);
  EXPECT_EQ(second->commit.hash, c2);
  // A commit's files are its whole tree, not its changes: 2.LIST was last touched in c1 and is
  // still listed for c2.
  EXPECT_THAT(second->files, UnorderedElementsAre(Pair("1.PAGE", "one, changed"), Pair("2.LIST", "list")));
  auto tracked = GetTrackedFiles(lock, "");
  ASSERT_OK(tracked);
  EXPECT_THAT(*tracked,
              UnorderedElementsAre(Pair("1.PAGE", "one, changed"), Pair("2.LIST", ""), Pair("3.APP_ITEM", "item")));
  EXPECT_EQ(GetTrackedFiles(lock, c1).value_or(FileMap{}).size(), 2u);
  // Forty zeros are a well-formed id that names no object, and "abc" is no full id. Both failures
  // must carry the same prefix.
  EXPECT_THAT(GetCommit(lock, std::string(40, '0')), HasErrorText(StartsWith("get commit by hash error: ")));
  EXPECT_THAT(GetCommit(lock, "abc"), HasErrorText(StartsWith("get commit by hash error: ")));
}

TEST_F(ZgitTest, CreateCommitAnswersWithTheNewCommit) {
  Init();
  Write("1.PAGE", "one");
  Lock lock = state_->Acquire();
  const auto before = std::chrono::system_clock::now();
  // A line feed in the name would start a header line of its own.
  auto c = CreateCommit(lock, "Dev\ncommitter Eve <eve@example.com>", "", "message", {"1.PAGE"});
  ASSERT_OK(c);
  EXPECT_EQ(c->hash, GetHeadHash(lock).value_or(""));
  EXPECT_EQ(c->author.name, "Devcommitter Eve eve@example.com");
  EXPECT_EQ(c->author.email, "");
  EXPECT_EQ(c->message, "message");
  EXPECT_TRUE(c->parent_hashes.empty());
  // The answer keeps the clock's fraction of a second. A time cut to whole seconds would lie
  // before the moment taken above in nearly every run.
  EXPECT_GE(c->author.when.utc, before);
  // Reads the commit back from the repository, to show that the answer agrees with what was stored
  // and was not merely echoed from the arguments.
  auto stored = GetCommit(lock, c->hash);
  ASSERT_OK(stored);
  EXPECT_EQ(stored->commit.author.name, "Devcommitter Eve eve@example.com");
  EXPECT_EQ(stored->commit.author.email, "");
  EXPECT_EQ(stored->commit.author.when.offset_minutes, c->author.when.offset_minutes);
  // Git stores commit times in whole seconds, so both sides are rounded down before they are
  // compared.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(stored->commit.author.when.utc),
            std::chrono::floor<std::chrono::seconds>(c->author.when.utc));
}

TEST_F(ZgitTest, VersionOfEachScript) {
  Init();
  // The marker needs the space after its colon (2.PAGE lacks it) and must be on the first line (in
  // 5.PAGE it is on the second). Blanks around the line and a carriage return are trimmed, so
  // 3.PAGE gives "7.0", and a missing final line feed does no harm, as in 4.PAGE.
  const std::string hash = CommitFiles({
      {"1.PAGE", "-- DORV_VERSION: 6.5\n-- NAME: Orders\n"},
      {"2.PAGE", "-- DORV_VERSION:6.5\n-- NAME: Orders\n"},
      {"3.PAGE", "  -- DORV_VERSION: 7.0  \r\n-- NAME: x\n"},
      {"4.PAGE", "-- DORV_VERSION: 7.1"},
      {"5.PAGE", "-- NAME: x\n-- DORV_VERSION: 6.5\n"},
      {"6.PAGE", ""},
  });
  Lock lock = state_->Acquire();
  // The same answer is expected for HEAD, given as an empty id, and for the full id of the same
  // commit.
  for (const std::string& id : {std::string(), hash}) {
    auto versions = GetCommitsFiles(lock, id);
    ASSERT_OK(versions);
    EXPECT_THAT(*versions, UnorderedElementsAre(Pair("1.PAGE", "6.5"), Pair("3.PAGE", "7.0"), Pair("4.PAGE", "7.1")))
        << (id.empty() ? "HEAD" : "by hash");
  }
  EXPECT_THAT(GetCommitsFiles(lock, std::string(40, '1')), HasErrorText(StartsWith("get commits data error: ")));
}

TEST_F(ZgitTest, ScriptOfACommit) {
  Init();
  const std::string c1 = CommitFiles({{"1.PAGE", "first"}});
  CommitFiles({{"1.PAGE", "second"}});
  Lock lock = state_->Acquire();
  EXPECT_EQ(GetScriptFromCommit(lock, c1, "1.PAGE").value_or(""), "first");
  EXPECT_EQ(GetFileContentFromRepo(lock, "1.PAGE").value_or(""), "second");
  EXPECT_ERROR_TEXT(GetScriptFromCommit(lock, c1, "2.PAGE"), "file not found");
  // An empty name is simply a file that is not there, not an error of its own kind.
  EXPECT_ERROR_TEXT(GetScriptFromCommit(lock, c1, ""), "file not found");
  EXPECT_ERROR_TEXT(GetFileContentFromRepo(lock, "2.PAGE"), "file not found");
  EXPECT_THAT(GetScriptFromCommit(lock, std::string(40, '2'), "1.PAGE"),
              HasErrorText(StartsWith("get commits data error: ")));
}

// Status letters after each kind of change, staged or not.
TEST_F(ZgitTest, StagingAndStatus) {
  // One file is prepared for each kind of change. The rows below name the six paths expected in
  // the status, and the size check makes sure that nothing else is reported.
  Init();
  CommitFiles({{"1.PAGE", "one"}, {"2.PAGE", "two"}, {"3.PAGE", "three"}});
  Write("1.PAGE", "one, changed");
  std::filesystem::remove(Path("2.PAGE"));
  Write("4.PAGE", "new");
  Write("5.PAGE", "untracked");
  Write("6.PAGE", "ignored");
  testing::WriteText(Path(".gitignore"), "6.PAGE\n");
  std::filesystem::create_directory(Path("sub"));
  testing::WriteText(Path("sub/x.txt"), "x");
  Lock lock = state_->Acquire();
  // Naming the unchanged 3.PAGE is allowed and stages nothing new. The missing 2.PAGE is accepted
  // because the index still has it, and its deletion is staged.
  ASSERT_OK(AddStageFiles(lock, {"1.PAGE", "2.PAGE", "3.PAGE", "4.PAGE"}));
  // The index now holds "new" and the work tree a later text, which gives 4.PAGE a letter in both
  // columns: 'A' against HEAD, 'M' against the index.
  Write("4.PAGE", "new, changed after staging");

  struct Case {
    const char* path;
    char staging;
    char worktree;
  };
  const Case cases[] = {
      {"1.PAGE", 'M', ' '},      // changed, staged
      {"2.PAGE", 'D', ' '},      // deleted, staged
      {"4.PAGE", 'A', 'M'},      // new, staged, changed again
      {"5.PAGE", '?', '?'},      // untracked
      {".gitignore", '?', '?'},  // untracked
      {"sub/x.txt", '?', '?'},   // untracked, in a directory
  };
  auto status = GetStatus(lock);
  ASSERT_OK(status);
  EXPECT_EQ(status->size(), std::size(cases));
  for (const Case& c : cases) {
    auto it = status->find(c.path);
    ASSERT_NE(it, status->end()) << c.path;
    EXPECT_EQ(it->second.staging, c.staging) << c.path;
    EXPECT_EQ(it->second.worktree, c.worktree) << c.path;
    EXPECT_EQ(it->second.extra, "") << c.path;
  }
  // Unchanged (3.PAGE) and ignored (6.PAGE) paths are not listed.
  EXPECT_FALSE(status->contains("3.PAGE"));
  EXPECT_FALSE(status->contains("6.PAGE"));

  // Files are staged in order, and there is no undoing: 5.PAGE is staged, 9.PAGE exists nowhere
  // and stops the call, and 1.PAGE is not reached.
  EXPECT_ERROR_TEXT(AddStageFiles(lock, {"5.PAGE", "9.PAGE", "1.PAGE"}),
                    "error adding file \"9.PAGE\": entry not found");
  // What came before the failure is staged.
  EXPECT_EQ(GetStatus(lock)->at("5.PAGE").staging, 'A');
}

TEST_F(ZgitTest, CompareWithIndexTrustsOnlyAFileTheIndexRecorded) {
  Init();
  std::vector<std::string> names;
  for (const char* name : {"1.PAGE", "2.PAGE", "3.PAGE"}) {
    Write(name, "text");
    // Older than the index for certain: a file of the index's own moment
    // is never trusted.
    std::filesystem::last_write_time(Path(name), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    names.push_back(name);
  }
  Lock lock = state_->Acquire();
  ASSERT_OK(CreateCommit(lock, "Dev", "dev@example.com", "files", names));
  // Size alone cannot reveal this change, as both texts have four bytes. The fresh modification
  // time differs from the hour-old one in the index, so the answer must be "unknown" rather than a
  // wrong "held".
  Write("3.PAGE", "TEXT");  // changed by hand, the same size
  Write("4.PAGE", "text");  // not in the index

  struct Case {
    const char* name;
    const char* content;
    IndexedContent known;
  };
  const Case cases[] = {
      {"1.PAGE", "text", IndexedContent::kHeld},     // as committed
      {"2.PAGE", "other", IndexedContent::kOther},   // another text than the index's
      {"3.PAGE", "text", IndexedContent::kUnknown},  // the index's text, but the file changed since
      {"4.PAGE", "text", IndexedContent::kUnknown},  // untracked
      {"5.PAGE", "text", IndexedContent::kUnknown},  // nowhere
  };
  std::map<std::string, std::string_view> files;
  for (const Case& c : cases) files.emplace(c.name, c.content);
  const auto known = CompareWithIndex(lock, files);
  for (const Case& c : cases) {
    const auto k = known.find(c.name);
    // A name left out of the map counts as unknown, so both forms of that answer pass.
    EXPECT_EQ(k == known.end() ? IndexedContent::kUnknown : k->second, c.known) << c.name;
  }
}

TEST_F(ZgitTest, Unstaging) {
  Init();
  Write("1.PAGE", "one");
  {
    // Without a HEAD commit the entries leave the index.
    Lock lock = state_->Acquire();
    ASSERT_OK(AddStageFiles(lock, {"1.PAGE"}));
    ASSERT_OK(UnstageFiles(lock, {"1.PAGE"}));
    // The file itself is still in the work tree, so without an index entry it is untracked again.
    EXPECT_EQ(GetStatus(lock)->at("1.PAGE").staging, '?');
  }
  // By now the lock of the block above has been released.
  CommitFiles({{"1.PAGE", "one"}, {"2.PAGE", "two"}});
  Write("1.PAGE", "one, changed");
  Write("3.PAGE", "new");
  std::filesystem::remove(Path("2.PAGE"));
  Lock lock = state_->Acquire();
  ASSERT_OK(AddStageFiles(lock, {"1.PAGE", "2.PAGE", "3.PAGE"}));
  ASSERT_OK(UnstageFiles(lock, {"1.PAGE", "2.PAGE", "3.PAGE"}));
  auto status = GetStatus(lock);
  ASSERT_OK(status);
  // Unstaging moves each change from the first column to the second. 1.PAGE turns from staged 'M'
  // to work-tree 'M'. 2.PAGE gets its index entry back from HEAD, so its deletion shows as 'D' in
  // the work tree. 3.PAGE has no entry in HEAD and becomes untracked.
  EXPECT_EQ(status->at("1.PAGE").staging, ' ');
  EXPECT_EQ(status->at("1.PAGE").worktree, 'M');
  EXPECT_EQ(status->at("2.PAGE").staging, ' ');
  EXPECT_EQ(status->at("2.PAGE").worktree, 'D');
  EXPECT_EQ(status->at("3.PAGE").staging, '?');
  // The work tree keeps its changes.
  EXPECT_EQ(Read("1.PAGE"), "one, changed");
}

TEST_F(ZgitTest, EmptyCommits) {
  Init();
  Write("1.PAGE", "one");
  {
    Lock lock = state_->Acquire();
    // 1.PAGE exists but was not named, so the index is empty, and without a HEAD commit an empty
    // index means there is nothing to commit.
    EXPECT_ERROR_TEXT(CreateCommit(lock, "Dev", "", "nothing", {}), "cannot create empty commit: clean working tree");
  }
  CommitFiles({{"1.PAGE", "one"}, {"2.PAGE", "two"}});
  Write("3.PAGE", "untracked");
  Lock lock = state_->Acquire();
  // Staging a file with unchanged content leaves the index equal to HEAD's tree, and the untracked
  // 3.PAGE does not count as a change.
  EXPECT_ERROR_TEXT(CreateCommit(lock, "Dev", "", "unchanged", {"1.PAGE"}),
                    "cannot create empty commit: clean working tree");
  // Staged earlier, committed with the named file.
  Write("2.PAGE", "two, changed");
  ASSERT_OK(AddStageFiles(lock, {"2.PAGE"}));
  Write("1.PAGE", "one, changed");
  // Only 1.PAGE is named, yet the commit takes the whole index and so includes 2.PAGE. Callers
  // that want just their own files must begin with nothing else staged.
  auto c = CreateCommit(lock, "Dev", "", "both", {"1.PAGE"});
  ASSERT_OK(c);
  EXPECT_THAT(ChangedFiles(c->hash), UnorderedElementsAre("1.PAGE", "2.PAGE"));
  EXPECT_EQ(GetStatus(lock)->size(), 1u);  // 3.PAGE, untracked
}

TEST_F(ZgitTest, SwitchMasterBackToAnOlderCommit) {
  Init();
  const std::string c1 = CommitFiles({{"1.PAGE", "one"}});
  const std::string c2 = CommitFiles({{"1.PAGE", "one, changed"}, {"2.PAGE", "two"}});
  Write("1.PAGE", "local change");
  Write("3.PAGE", "untracked");
  Lock lock = state_->Acquire();
  // The forced checkout overwrites the local change to 1.PAGE and deletes 2.PAGE, which c2 tracks
  // and c1 does not have. 3.PAGE was never tracked and survives.
  ASSERT_OK(SwitchMasterToCommit(lock, c1));
  EXPECT_EQ(GetHeadHash(lock).value_or(""), c1);
  EXPECT_EQ(Read("1.PAGE"), "one");
  EXPECT_FALSE(Exists("2.PAGE"));
  EXPECT_EQ(Read("3.PAGE"), "untracked");
  auto status = GetStatus(lock);
  ASSERT_OK(status);
  // The one remaining entry is the untracked 3.PAGE; index and tracked files match c1.
  EXPECT_EQ(status->size(), 1u);
  EXPECT_EQ((*GetCommits(lock, ""))->size(), 1u);
  // And forward again, though c2 descends from nothing master holds now.
  ASSERT_OK(SwitchMasterToCommit(lock, c2));
  EXPECT_EQ(Read("2.PAGE"), "two");
  EXPECT_THAT(SwitchMasterToCommit(lock, std::string(40, '3')),
              HasErrorText(StartsWith("failed to update master branch reference: ")));
  EXPECT_THAT(SwitchMasterToCommit(lock, "xyz"),
              HasErrorText(StartsWith("failed to update master branch reference: ")));
  // Neither an id without an object nor a malformed one may move master: it is still at c2.
  EXPECT_EQ(GetHeadHash(lock).value_or(""), c2);
}

TEST_F(ZgitTest, Rollback) {
  Init();
  CommitFiles({{"1.PAGE", "one"}});
  Write("1.PAGE", "changed");
  Lock lock = state_->Acquire();
  // The call returns the committed text as well as writing it, so the return value and the file
  // are checked separately.
  EXPECT_EQ(RollbackFile(lock, "1.PAGE").value_or(""), "one");
  EXPECT_EQ(Read("1.PAGE"), "one");
  std::filesystem::remove(Path("1.PAGE"));
  EXPECT_EQ(RollbackFile(lock, "1.PAGE").value_or(""), "one");
  struct stat st;
  ASSERT_EQ(::stat(Path("1.PAGE").c_str(), &st), 0);
  // Only the owner's read and write bits are compared, because the process's file-mode mask may
  // clear others from 0644.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  // Not in HEAD: nothing written.
  EXPECT_ERROR_TEXT(RollbackFile(lock, "2.PAGE"), "file not found");
  EXPECT_FALSE(Exists("2.PAGE"));
}

TEST_F(ZgitTest, Remotes) {
  Init();
  CommitFiles({{"1.PAGE", "one"}});
  Lock lock = state_->Acquire();
  // The fallback "?" tells a failed call from the empty text that stands for a missing remote.
  EXPECT_EQ(GetRemote(lock, "origin").value_or("?"), "");
  EXPECT_ERROR_TEXT(Push(lock), "remote not found");
  EXPECT_ERROR_TEXT(DeleteRemote(lock, "origin"), "remote not found");
  ASSERT_OK(SetRemote(lock, "origin", "https://git.example.com/a.git"));
  EXPECT_EQ(GetRemote(lock, "origin").value_or(""), "https://git.example.com/a.git");
  // Setting an existing name replaces its URL instead of failing as a duplicate.
  ASSERT_OK(SetRemote(lock, "origin", "ssh://git@git.example.com/b.git"));
  EXPECT_EQ(GetRemote(lock, "origin").value_or(""), "ssh://git@git.example.com/b.git");
  // An ssh URL needs the key, which was not given.
  EXPECT_ERROR_TEXT(Push(lock), "incorrect credentials for pushing to a remote server");
  ASSERT_OK(DeleteRemote(lock, "origin"));
  EXPECT_EQ(GetRemote(lock, "origin").value_or("?"), "");
}

TEST_F(ZgitTest, RefusesRemoteUrlsThatWouldExposeCredentials) {
  Init();
  Lock lock = state_->Acquire();
  ASSERT_OK(SetRemote(lock, "origin", "https://git.example.com/a.git"));
  for (const char* url : {"http://git.example.com/a.git", "https://user:pw@git.example.com/a.git",
                          "ssh://deploy@git.example.com/a.git", "/srv/a.git", "git@git.example.com:a.git"}) {
    auto set = SetRemote(lock, "origin", url);
    EXPECT_ERROR_TEXT(set, "no correct url provided");
    EXPECT_TRUE(!set && IsRemoteUrlRefused(set.error())) << url;
  }
  // The URL is checked before the old remote is replaced, so five refusals leave the first one in
  // place.
  EXPECT_EQ(GetRemote(lock, "origin").value_or(""), "https://git.example.com/a.git");
}

// A URL put into the configuration by hand, or rewritten by insteadOf, is
// checked by the push itself before it connects.
TEST_F(ZgitTest, PushRefusesUrlsSetOutsideTheBuilder) {
  // SetRemote would refuse these values, so each case writes them straight into the repository's
  // configuration. The loopback host keeps a push that slipped past the check from leaving the
  // machine.
  Init();
  CommitFiles({{"1.PAGE", "one"}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;
  };
  const Case cases[] = {
      {"plain http", {{"remote.origin.url", "http://127.0.0.1:9/a.git"}}},
      {"a password", {{"remote.origin.url", "https://u:p@127.0.0.1:9/a.git"}}},
      {"a local path", {{"remote.origin.url", "/tmp/a.git"}}},
      {"an http push URL",
       {{"remote.origin.url", "https://127.0.0.1:9/a.git"}, {"remote.origin.pushurl", "http://127.0.0.1:9/a.git"}}},
      {"rewritten by insteadOf",
       {{"remote.origin.url", "https://127.0.0.1:9/a.git"},
        {"url.http://127.0.0.1:9/.insteadOf", "https://127.0.0.1:9/"}}},
      {"rewritten by pushInsteadOf",
       {{"remote.origin.url", "https://127.0.0.1:9/a.git"},
        {"url.http://127.0.0.1:9/.pushInsteadOf", "https://127.0.0.1:9/"}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path(".git/config.case"));
    // Saved and put back around each case; otherwise a pushurl or a rewrite rule from one case
    // would decide the next one too.
    const std::string saved = testing::ReadText(Path(".git/config"));
    {
      internal::RepoPtr repo = OpenGit(work_tree_);
      git_config* raw = nullptr;
      ASSERT_EQ(git_repository_config(&raw, repo.get()), 0);
      // git_repository_config hands its caller a reference to free, and this owner does so at the
      // end of the block, before the push reads the configuration.
      internal::ConfigPtr config(raw);
      for (const auto& [key, value] : c.config) {
        ASSERT_EQ(git_config_set_string(config.get(), key.c_str(), value.c_str()), 0) << key;
      }
    }
    {
      Lock lock = state_->Acquire();
      EXPECT_ERROR_TEXT(Push(lock), "no correct url provided") << c.name;
    }
    testing::WriteText(Path(".git/config"), saved);
  }
}

TEST_F(ZgitTest, RefusesFileNamesOutsideTheWorkTree) {
  Init();
  CommitFiles({{"1.PAGE", "one"}, {"5.PAGE", "five"}});
  const std::string config = Read(".git/config");
  const std::string outside = root_ + "/outside.txt";
  testing::WriteText(outside, "secret");
  Lock lock = state_->Acquire();
  // The names are, in turn, a step up to the parent directory, an absolute path, Git's own
  // configuration, an id containing a dot, and a type in lowercase.
  for (const std::string& name :
       std::vector<std::string>{"../x.PAGE", root_ + "/x.PAGE", ".git/config", "a.b.PAGE", "5.page"}) {
    const std::string quoted = "\"" + name + "\"";
    // The valid 1.PAGE comes first to show that the error names the offending file and not the
    // start of the list.
    EXPECT_ERROR_TEXT(AddStageFiles(lock, {"1.PAGE", name}), "error adding file " + quoted + ": invalid file name");
    EXPECT_ERROR_TEXT(UnstageFiles(lock, {name}), "error unstaging files: invalid file name " + quoted);
    EXPECT_ERROR_TEXT(RollbackFile(lock, name), "invalid file name " + quoted);
    EXPECT_ERROR_TEXT(ReadFile(lock, name), "invalid file name " + quoted);
    EXPECT_ERROR_TEXT(WriteFile(lock, name, "x", 0644), "invalid file name " + quoted);
    EXPECT_ERROR_TEXT(RemoveFile(lock, name), "invalid file name " + quoted);
  }
  EXPECT_EQ(Read(".git/config"), config);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/x.PAGE"));

  // A link in the work tree in place of a committed file is never followed.
  std::filesystem::remove(Path("5.PAGE"));
  std::filesystem::create_symlink(outside, Path("5.PAGE"));
  // This is the system's text for ELOOP, the error of opening a symbolic link with following
  // forbidden. There is no actual loop of links.
  EXPECT_ERROR_TEXT(RollbackFile(lock, "5.PAGE"), "open 5.PAGE: Too many levels of symbolic links");
  EXPECT_ERROR_TEXT(WriteFile(lock, "5.PAGE", "x", 0644), "open 5.PAGE: Too many levels of symbolic links");
  EXPECT_ERROR_TEXT(ReadFile(lock, "5.PAGE"), "open 5.PAGE: Too many levels of symbolic links");
  EXPECT_EQ(testing::ReadText(outside), "secret");
  // Removal acts on the link itself; the next check shows its target untouched.
  ASSERT_OK(RemoveFile(lock, "5.PAGE"));
  EXPECT_EQ(testing::ReadText(outside), "secret");

  ASSERT_OK(WriteFile(lock, "6.PAGE", "six", 0644));
  EXPECT_EQ(ReadFile(lock, "6.PAGE").value_or(""), "six");
}

// Requests that hold the lock from staging to commit never mix their files.
TEST_F(ZgitTest, ConcurrentCommitsKeepTheirOwnFiles) {
  Init();
  constexpr int kThreads = 8;
  // Sized before the threads start, so that each one writes its own element and nothing is
  // reallocated. The ids are read only after all threads have been joined.
  std::vector<std::string> hashes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop variable moves on while the threads run.
    threads.emplace_back([&, i] {
      const std::string a = std::to_string(10 + i) + ".PAGE";
      const std::string b = std::to_string(10 + i) + ".LIST";
      // Held across both writes and the commit. A commit takes the whole index, so releasing it
      // between staging and committing would let one thread commit another's files.
      Lock lock = state_->Acquire();
      // A failed assertion leaves only this lambda, not the test. The thread's id then stays empty
      // and shows up in the checks after the join.
      ASSERT_OK(WriteFile(lock, a, "page " + a, 0666));
      ASSERT_OK(WriteFile(lock, b, "list " + b, 0666));
      auto c = CreateCommit(lock, "Dev", "", "commit " + std::to_string(i), {a, b});
      ASSERT_OK(c);
      hashes[i] = c->hash;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_THAT(ChangedFiles(hashes[i]),
                UnorderedElementsAre(std::to_string(10 + i) + ".PAGE", std::to_string(10 + i) + ".LIST"))
        << i;
  }
  Lock lock = state_->Acquire();
  // Eight commits in one history show that each was built on the one before it and none was lost.
  EXPECT_EQ((*GetCommits(lock, ""))->size(), static_cast<size_t>(kThreads));
}

TEST_F(ZgitTest, OpenRepoChecksTheSshKey) {
  Init();
  const std::string key = root_ + "/key";
  // Needs ssh-keygen on the machine. The key is made afresh for the test and protected by a
  // passphrase, so that a wrong one can be tried.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N 'phrase' -f " + key + " >/dev/null").c_str()), 0);
  const std::string pem = testing::ReadText(key);
  // Init has already opened a repository in the fixture's State. A new State starts with none,
  // which gives the check that nothing was opened its meaning.
  State again(work_tree_);
  Lock lock = again.Acquire();
  auto bad = OpenRepo(lock, pem, "wrong", "", "");
  EXPECT_THAT(bad, HasErrorText(StartsWith("generate public keys failed: ")));
  EXPECT_THAT(bad, HasErrorText(::testing::EndsWith("\n")));
  // The key is checked before the repository is opened, so a bad key leaves it closed although the
  // directory is valid.
  EXPECT_FALSE(IsOpen(lock));
  EXPECT_THAT(OpenRepo(lock, "not a key", "", "", ""), HasErrorText(StartsWith("generate public keys failed: ")));
  // Earlier failures leave nothing behind that blocks a retry: the same State opens once key and
  // passphrase match.
  ASSERT_OK(OpenRepo(lock, pem, "phrase", "", ""));
  EXPECT_TRUE(IsOpen(lock));
}

}  // namespace
}  // namespace dorv::zgit
