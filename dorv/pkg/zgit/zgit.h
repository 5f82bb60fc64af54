// The builder's Git work tree: the exported component scripts under version
// control in the directory "repo" under the working directory, on the branch
// "master", pushed to the one remote "origin". Built on libgit2.
//
// The package state (the work-tree path, the open repository, the last-status
// time, the push credentials and the push method) lives in a State; the
// process has one (State::Process()). Every operation takes a Lock of that
// state: a versioning request acquires it once and holds it from its first
// to its last step, so requests never interleave on the one work tree and
// index, and no caller can forget it. Commit ids pass in and out as 40
// lowercase hexadecimal digits.
//
// HOME must be set before the first State is made: libgit2 takes the place
// of the user's configuration ($HOME/.gitconfig) then. The push over SSH
// checks the server's host key against $HOME/.ssh/known_hosts as HOME is at
// the time of the push. The system-wide Git configuration is never read.
//
// Errors are values; libgit2's own texts are passed on where this header
// says "(library)". Texts callers may meet: "repository is empty",
// "remote not found", "remote already exists", "file not found",
// "cannot create empty commit: clean working tree", "already up-to-date",
// "worktree not available in a bare repository", "no correct url provided".
//
// Thread-safety: a Lock serialises all use of its State; operations may be
// called from any thread that holds it.
//
//   zgit::Lock lock = zgit::State::Process().Acquire();
//   if (!zgit::IsOpen(lock)) return Forbidden();
//   ASSIGN_OR_RETURN(zgit::Commit c, zgit::CreateCommit(lock, name, email, message, files));
//   RETURN_IF_ERROR(zgit::Push(lock));
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <sys/types.h>

#include "common/base/error.h"
#include "common/json/json.h"

namespace dorv::zgit {

namespace internal {
struct StateData;
struct LockAccess;
class WorkTreeDir;
}  // namespace internal

// --- Records ---

// A local branch.
struct Branch {
  std::string name;  // short name: "master" for "refs/heads/master"
  std::string hash;  // the commit it points at

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("Name", &Branch::name),
      common::json::Field("Hash", &Branch::hash),
  };
};

// A moment with the zone offset it was recorded in. JSON: RFC 3339 text,
// fractional seconds only when not zero (up to nine digits, no trailing
// zeros), "Z" for offset zero, else "+03:00" and the like.
struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  int offset_minutes = 0;

  std::string Rfc3339() const;
  void WriteJson(common::json::Writer& w) const;
};

// The author of a commit.
struct Signature {
  std::string name;
  std::string email;
  Time when;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("Name", &Signature::name),
      common::json::Field("Email", &Signature::email),
      common::json::Field("When", &Signature::when),
  };
};

struct Commit {
  std::string hash;
  Signature author;
  std::string message;                     // the whole message
  std::vector<std::string> parent_hashes;  // in the order the commit stores them

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("hash", &Commit::hash),
      common::json::Field("author", &Commit::author),
      common::json::Field("message", &Commit::message),
      common::json::Field("parentHashes", &Commit::parent_hashes, common::json::kOmitEmpty),
  };
};

// File name (path in the tree) to content.
using FileMap = std::map<std::string, std::string>;

// A commit with every file of its tree.
struct CommitFiles {
  Commit commit;
  FileMap files;
};

// Status codes of one path: the character codes of the short-status letters
// (' ' unchanged, '?' untracked, 'M' modified, 'A' added, 'D' deleted,
// 'R' renamed, 'C' copied, 'U' updated but unmerged).
struct FileStatus {
  uint8_t staging = ' ';
  uint8_t worktree = ' ';
  std::string extra;  // the former name of a rename, else empty

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("Staging", &FileStatus::staging),
      common::json::Field("Worktree", &FileStatus::worktree),
      common::json::Field("Extra", &FileStatus::extra),
  };
};

// --- State and its lock ---

class Lock;

class State {
 public:
  // Package start-up for the work tree at `work_tree`: the directory is
  // created with its missing parents (mode 0755); a failure is logged and
  // the state is made all the same. No repository is open yet.
  explicit State(std::string work_tree);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The process's state for "<working directory>/repo" (the relative path
  // "repo" when the working directory cannot be read), made on first use
  // and never freed.
  static State& Process();

  // Waits until no other Lock of this state is held.
  Lock Acquire();

  const std::string& work_tree() const;

 private:
  std::unique_ptr<internal::StateData> data_;
};

// A held lock of a State; released when it goes out of scope.
class [[nodiscard]] Lock {
 public:
  // A moved-from Lock holds nothing and must not be used.
  Lock(Lock&& other) noexcept : data_(other.data_), hold_(std::move(other.hold_)) { other.data_ = nullptr; }
  Lock& operator=(Lock&&) = delete;
  ~Lock() = default;

 private:
  friend class State;
  friend struct internal::LockAccess;
  explicit Lock(internal::StateData& data);
  internal::StateData* data_;
  std::unique_lock<std::mutex> hold_;
};

// --- Opening ---

// Start-up: sets the last-status time to now, keeps the login and password
// for pushes over HTTPS, checks and keeps the SSH private key (PEM or
// OpenSSH text; `passphrase` empty for none) for pushes over SSH as user
// "git", then opens the repository at the work-tree path exactly. Errors:
// "generate public keys failed: <reason>\n" (the repository is not opened);
// "error load git repo \"<path>\": <cause>".
common::Status OpenRepo(Lock& lock, std::string_view private_key, std::string_view passphrase, std::string_view login,
                        std::string_view password);

// Creates an empty repository in the work tree (no commit; HEAD on "master")
// and makes it the open one. An existing "<work tree>/.git" gives
// "destination path already exists and is not empty" and leaves the open
// repository as it was.
common::Status InitRepo(Lock& lock);

// Whether a repository is open.
bool IsOpen(Lock& lock);

// The last-status time: components changed after it are rewritten into the
// work tree by the next status computation.
std::chrono::system_clock::time_point LastStatusTime(Lock& lock);
void SetLastStatusTime(Lock& lock, std::chrono::system_clock::time_point t);

// --- Reading ---

// The commit HEAD resolves to. No commit yet (or no open repository):
// "repository is empty" (IsRepositoryEmpty).
common::Result<std::string> GetHeadHash(Lock& lock);

// The history from the tip of local branch `branch` (empty: from HEAD):
// each commit once, in pre-order (a commit before its parents, the first
// parent's line first; newest first for a linear history). An empty branch
// name on an empty repository gives nullopt. Unknown branch:
// "branch with name=[<name>] not found".
common::Result<std::optional<std::vector<Commit>>> GetCommits(Lock& lock, std::string_view branch);

// Every file of commit `id` (empty: HEAD) with its content. Errors as
// GetHeadHash and GetCommit.
common::Result<FileMap> GetTrackedFiles(Lock& lock, std::string_view id);

// Every file of the HEAD commit with its blob id (40 lowercase hexadecimal
// digits), no content read. Errors as GetTrackedFiles.
common::Result<std::map<std::string, std::string>> GetTrackedFileIds(Lock& lock);

// Commit `id` ("get commit by hash error: <cause>") with every file of its
// tree ("error get content of <path>: <cause>").
common::Result<CommitFiles> GetCommit(Lock& lock, std::string_view id);

// The local branches (library).
common::Result<std::vector<Branch>> GetBranches(Lock& lock);

// The status of every path whose index or work-tree state differs from
// HEAD; untracked files are listed, ignored ones are not (library). The
// index's cached file data is refreshed on the way (nothing is staged), so
// that the next status hashes no unchanged file again.
common::Result<std::map<std::string, FileStatus>> GetStatus(Lock& lock);

// Which platform release made each file of commit `id` (empty: HEAD): file
// name to the text after "-- DORV_VERSION: " on the file's first line; files
// whose first line lacks that marker are left out. Errors: "get commits data
// error: <cause>", "failed to get commits tree: <cause>", "failed to read
// files: <cause>".
common::Result<std::map<std::string, std::string>> GetCommitsFiles(Lock& lock, std::string_view id);

// The content of file `name` in commit `id`: "get commits data error:
// <cause>", "failed to get commits tree: <cause>", "file not found".
common::Result<std::string> GetScriptFromCommit(Lock& lock, std::string_view id, std::string_view name);

// The same for the HEAD commit, errors unwrapped ("repository is empty",
// "file not found", ...).
common::Result<std::string> GetFileContentFromRepo(Lock& lock, std::string_view name);

// --- Changing ---

// Stages each component file of `files` in order: a changed or new file is
// added, a file missing from the work tree but in the index is removed (its
// deletion staged), one in neither but in HEAD is left as it is (its
// deletion is staged already), one in none of them gives "entry not
// found". The first
// failure stops with "error adding file \"<name>\": <cause>"; a name that is
// no component file name is refused with "invalid file name" before the
// index is touched.
common::Status AddStageFiles(Lock& lock, const std::vector<std::string>& files);

// Resets the index entries of `files` to HEAD (removes them when HEAD has no
// commit); the work tree is left alone. "error unstaging files: <cause>".
common::Status UnstageFiles(Lock& lock, const std::vector<std::string>& files);

// Stages `files` (AddStageFiles, its errors unchanged) and commits the whole
// index with `author_name` and `author_email` as author and committer at the
// current time. An index equal to HEAD's tree (or empty without a HEAD
// commit) gives "cannot create empty commit: clean working tree". The result
// carries no parent ids. Line feeds and angle brackets are dropped from the
// name and e-mail, which could not be read back otherwise.
common::Result<Commit> CreateCommit(Lock& lock, std::string_view author_name, std::string_view author_email,
                                    std::string_view message, const std::vector<std::string>& files);

// Moves "refs/heads/master" to commit `id` (whether or not it descends from
// it) and checks it out with force: HEAD on master, index and work tree at
// the commit, local changes to tracked files discarded. Errors: "failed to
// get master branch reference: <cause>", "failed to update master branch
// reference: <cause>" (master may then have moved already).
common::Status SwitchMasterToCommit(Lock& lock, std::string_view id);

// Whether commit `other` is commit `id` or one of its ancestors.
common::Result<bool> Contains(Lock& lock, std::string_view id, std::string_view other);

// Makes local branch `name` at commit `id`; an existing branch of that name
// is an error (library).
common::Status CreateBranch(Lock& lock, std::string_view name, std::string_view id);

// Writes the HEAD version of component file `name` into the work tree (mode
// 0644 when created) and returns it. A file missing in HEAD writes nothing
// ("file not found").
common::Result<std::string> RollbackFile(Lock& lock, std::string_view name);

// --- Remotes ---

// The URL of remote `name`; an empty text when there is no such remote.
common::Result<std::string> GetRemote(Lock& lock, std::string_view name);

// Creates remote `name` with `url`, replacing a remote of that name. A URL
// other than https:// without user information or ssh:// with none but
// "git@" is refused with "no correct url provided" (IsRemoteUrlRefused).
common::Status SetRemote(Lock& lock, std::string_view name, std::string_view url);

// Deletes remote `name`: "remote not found" when there is none.
common::Status DeleteRemote(Lock& lock, std::string_view name);

// Sends every local branch to the branch of the same name on "origin",
// forced. The push URL (or else the URL) of "origin" chooses the way: https
// with the login and password, ssh with the key as user "git" and the host
// key checked against $HOME/.ssh/known_hosts; any other URL is refused with
// "no correct url provided" before connecting. Errors: "remote not found",
// "incorrect credentials for pushing to a remote server" (ssh without a
// key), "already up-to-date" (every branch already equal on the remote),
// "authentication failed" (credentials refused), a branch the remote refused
// ("failed to push <ref>: <reason>"), the library's others.
common::Status Push(Lock& lock);

// --- Component files of the work tree ---
//
// Names must have the form "<id>.<TYPE>" ("12.PAGE"; see IsComponentFileName);
// others are refused with "invalid file name \"<name>\"". A symbolic link is
// never followed: reading or writing one fails, removing one removes the link.

// True for "<id>.<TYPE>": the id of digits, lowercase a to f and hyphens; the
// type one of LIST, PAGE, APP_ITEM, LIST_ITEM, APP_PROCESS, DATA_SOURCE,
// AUTHORIZATION, AUTHENTICATION.
bool IsComponentFileName(std::string_view name);

common::Result<std::string> ReadFile(Lock& lock, std::string_view name);
// Creates the file with `mode` (less the file-mode mask) or writes over it, the
// old content cut off behind the new.
common::Status WriteFile(Lock& lock, std::string_view name, std::string_view content, mode_t mode);
// WriteFile, except that a symbolic link in the file's place is removed (not
// followed) and the file made anew: true when it was.
common::Result<bool> ReplaceFile(Lock& lock, std::string_view name, std::string_view content, mode_t mode);
common::Status RemoveFile(Lock& lock, std::string_view name);

// What the index tells of a work-tree file against a content, the file
// unread.
enum class IndexedContent {
  kUnknown,  // the index cannot tell: only reading the file does
  kHeld,     // the file holds the content
  kOther,    // the file holds another text (the index's, which the content is not)
};

// For each of `files` (name to content): known when the index records the
// name with the file's size, times and inode, from before the index was
// written; then the file holds the blob the index names, and the content
// hashed as Git does is or is not that blob. Names left out of the map are
// unknown; without an open work tree all are.
std::map<std::string, IndexedContent> CompareWithIndex(Lock& lock,
                                                       const std::map<std::string, std::string_view>& files);

// The component files of the work tree with its directory opened once, for
// many reads and writes in a row while `lock` is held; names, behaviour and
// errors as ReadFile and ReplaceFile.
class WorkTreeFiles {
 public:
  explicit WorkTreeFiles(Lock& lock);
  ~WorkTreeFiles();
  WorkTreeFiles(const WorkTreeFiles&) = delete;
  WorkTreeFiles& operator=(const WorkTreeFiles&) = delete;

  common::Result<std::string> Read(std::string_view name);
  common::Result<bool> Replace(std::string_view name, std::string_view content, mode_t mode);

 private:
  std::unique_ptr<internal::WorkTreeDir> dir_;
};

// --- Errors callers recognise ---

bool IsRepositoryEmpty(const common::Error& e);
bool IsRemoteUrlRefused(const common::Error& e);

}  // namespace dorv::zgit
