/*
 * Runs libgit2 against one work tree and its repository. A State owns the shared data, Acquire
 * hands out a Lock that holds its mutex, and the public functions reach the data through that
 * Lock. OpenRepo or InitRepo must have set the repository before the history, index and remote
 * functions can work; until then they report an error or, for CompareWithIndex, an empty result.
 * Reads go from an id or HEAD to a commit, its tree and its blobs, while CreateCommit goes from
 * the work tree through the index to a new commit on HEAD. Raw libgit2 handles pass into owning
 * pointers, and failing return codes become Error values through GitError.
 */
#include "dorv/pkg/zgit/zgit.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/json/writer.h"
#include "common/log/log.h"
#include "common/redact/redact.h"
#include "dorv/pkg/zgit/internal/files.h"
#include "dorv/pkg/zgit/internal/remote_url.h"
#include "dorv/pkg/zgit/internal/ssh_key.h"
#include "dorv/pkg/zgit/internal/state.h"

namespace dorv::zgit {

using common::Err;
using common::Errf;
using common::Error;
using common::Ok;
using common::Result;
using common::Status;
using common::Wrapf;
using internal::BlobPtr;
using internal::BranchIteratorPtr;
using internal::CommitPtr;
using internal::Data;
using internal::GitError;
using internal::IndexPtr;
using internal::NoRepository;
using internal::ObjectPtr;
using internal::ReferencePtr;
using internal::RemotePtr;
using internal::RemoteUrlRefused;
using internal::StateData;
using internal::StatusListPtr;
using internal::TreeEntryPtr;
using internal::TreePtr;

namespace internal {

// Reads libgit2's last error, so it has to run before another libgit2 call replaces that message.
// Without a message the code alone is reported: -3 gives "libgit2 error -3".
Error GitError(int rc) {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr || e->message[0] == '\0') {
    return Error::New(fmt::format("libgit2 error {}", rc));
  }
  // libgit2 may quote a remote's URL, whose user information is a secret.
  return Error::New(common::redact::UserInfo(e->message));
}

Error NoRepository() { return Error::New("git repository is not initialized"); }

// One static sentinel serves both the code that returns this error and IsRemoteUrlRefused, which
// recognises it.
const Error& RemoteUrlRefused() {
  static const Error e = Error::Sentinel("no correct url provided");
  return e;
}

}  // namespace internal

namespace {

// Marks a HEAD without a commit and, through HeadOid, a repository that is not open. GetCommits
// and CreateCommit test for it, because an empty history is a normal case for them and other
// errors are not.
const Error& RepositoryIsEmpty() {
  static const Error e = Error::Sentinel("repository is empty");
  return e;
}

// The trailing blank belongs to the marker: a line with "-- DORV_VERSION:1" does not match.
constexpr std::string_view kVersionMarker = "-- DORV_VERSION: ";

// Every State calls this, but the options are global to the process and are set once. The limit
// for cached trees, 4 << 20, is 4194304 bytes or 4 MiB.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // libgit2 does not know GIT_CONFIG_NOSYSTEM: the system-wide
    // configuration is kept out by an empty search path.
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, "");
    // Trees are cached only up to 4 KiB by default, so the root tree of a
    // work tree of many files was read and inflated anew by every status,
    // twice (for HEAD's files and for the library's status).
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<size_t>(4) << 20);
  });
}

// mkdir -p with mode 0755 for every directory it creates.
Status MakeDirectories(const std::string& path) {
  // Each prefix that ends before a slash or at the end of the path is made in turn: "/a/b" makes
  // "/a", then "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix. EEXIST is
  // passed over because the upper directories usually exist.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return Errf("mkdir {}: {}", prefix, std::strerror(errno));
    }
  }
  // EEXIST is also what mkdir reports for a plain file, so the end result is checked. stat follows
  // links, so a symbolic link to a directory is accepted; an empty path fails here.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Errf("mkdir {}: not a directory", path);
  return Ok();
}

// The extra byte holds the terminating NUL that git_oid_tostr writes after the hex digits.
std::string OidText(const git_oid* id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, id);
  return text;
}

// Takes full ids only. git_oid_fromstrn would accept a shorter string and fill the rest with
// zeros, so the length is checked first and an abbreviated "abc123" is an error, as is a branch
// name.
Result<git_oid> ParseOid(std::string_view id) {
  git_oid oid;
  if (id.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, id.data(), id.size()) != 0) {
    return Errf("invalid commit id \"{}\"", id);
  }
  return oid;
}

// Keeps a null repository from reaching libgit2 when nothing has been opened or the last OpenRepo
// could not open one.
Status RequireRepo(StateData& s) {
  if (!s.repo) return Err(NoRepository());
  return Ok();
}

// The repository's work tree: an error for a bare repository.
Status RequireWorkTree(StateData& s) {
  RETURN_IF_ERROR(RequireRepo(s));
  if (git_repository_is_bare(s.repo.get())) return Err("worktree not available in a bare repository");
  return Ok();
}

// The index of the work tree, brought up to date with the file on disk.
Result<IndexPtr> WorkTreeIndex(StateData& s) {
  RETURN_IF_ERROR(RequireWorkTree(s));
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, s.repo.get()); rc < 0) return Err(GitError(rc));
  IndexPtr index(raw);
  // The repository keeps one index object in memory between calls. Without this read, changes
  // staged by another git process would go unseen; the 0 rereads the file only if it has changed.
  if (int rc = git_index_read(index.get(), 0); rc < 0) return Err(GitError(rc));
  return index;
}

// The commit HEAD resolves to (getHeadHash).
Result<git_oid> HeadOid(StateData& s) {
  // A repository that is not open counts as empty here. Callers that need to tell the two apart
  // call RequireRepo first.
  if (!s.repo) return Err(RepositoryIsEmpty());
  git_reference* raw = nullptr;
  int rc = git_repository_head(&raw, s.repo.get());
  // After InitRepo, HEAD names master although that branch has no commit yet; libgit2 reports this
  // as an unborn branch.
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return Err(RepositoryIsEmpty());
  if (rc < 0) return Err(GitError(rc));
  ReferencePtr head(raw);
  git_object* commit = nullptr;
  if (int rc2 = git_reference_peel(&commit, head.get(), GIT_OBJECT_COMMIT); rc2 < 0) return Err(GitError(rc2));
  ObjectPtr owner(commit);
  // The id lives inside the commit object, so it is copied out while `owner` still holds that
  // object.
  return *git_object_id(commit);
}

// The repository must be open, since s.repo is passed on unchecked. The id has to be a full one,
// as ParseOid demands.
Result<CommitPtr> LookupCommit(StateData& s, std::string_view id) {
  ASSIGN_OR_RETURN(git_oid oid, ParseOid(id));
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, s.repo.get(), &oid); rc < 0) return Err(GitError(rc));
  return CommitPtr(raw);
}

Result<TreePtr> CommitTree(const git_commit* commit) {
  git_tree* raw = nullptr;
  if (int rc = git_commit_tree(&raw, commit); rc < 0) return Err(GitError(rc));
  return TreePtr(raw);
}

Result<BlobPtr> LookupBlob(StateData& s, const git_oid* id) {
  git_blob* raw = nullptr;
  if (int rc = git_blob_lookup(&raw, s.repo.get(), id); rc < 0) return Err(GitError(rc));
  return BlobPtr(raw);
}

// The view points into the blob's own memory and is valid only as long as the blob; callers that
// keep the content copy it. The size comes from the blob, so NUL bytes in the content do not cut
// it short.
std::string_view BlobContent(const git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<size_t>(git_blob_rawsize(blob))};
}

// Calls `visit` with the path and id of every file (blob) of `tree` and its
// subtrees; a subtree that cannot be read ends the walk with its error.
Status WalkFiles(StateData& s, const git_tree* tree, const std::string& prefix,
                 const std::function<Status(const std::string&, const git_oid*)>& visit) {
  const size_t n = git_tree_entrycount(tree);
  for (size_t i = 0; i < n; ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
    std::string path = prefix + git_tree_entry_name(entry);
    switch (git_tree_entry_type(entry)) {
      case GIT_OBJECT_TREE: {
        git_tree* raw = nullptr;
        if (int rc = git_tree_lookup(&raw, s.repo.get(), git_tree_entry_id(entry)); rc < 0) {
          return Err(GitError(rc));
        }
        TreePtr sub(raw);
        // The slash goes into the prefix, so a file 1.PAGE in the directory "sub" is visited as
        // "sub/1.PAGE". An error from `visit` ends the whole walk, on every level. `sub` has to
        // live through the recursion, because the entries read there belong to it.
        RETURN_IF_ERROR(WalkFiles(s, sub.get(), path + "/", visit));
        break;
      }
      case GIT_OBJECT_BLOB:
        RETURN_IF_ERROR(visit(path, git_tree_entry_id(entry)));
        break;
      default:  // submodule commits hold no file
        break;
    }
  }
  return Ok();
}

// The signature's time; git keeps whole seconds.
Time ToTime(const git_time& t) {
  // The offset is in minutes and does not change the instant: second 0 with offset 120 is still
  // the epoch, and Rfc3339 prints it as 1970-01-01T02:00:00+02:00.
  return Time{std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(t.time)), t.offset};
}

// commitFromCommitObj
Commit ToCommit(const git_commit* c) {
  Commit out;
  out.hash = OidText(git_commit_id(c));
  const git_signature* author = git_commit_author(c);
  out.author = Signature{author->name, author->email, ToTime(author->when)};
  // The raw form keeps leading newlines, which git_commit_message would strip.
  const char* message = git_commit_message_raw(c);
  out.message = message != nullptr ? message : "";
  const unsigned n = git_commit_parentcount(c);
  // The parents' ids are stored in the commit itself, so no parent has to be loaded.
  for (unsigned i = 0; i < n; ++i) out.parent_hashes.push_back(OidText(git_commit_parent_id(c, i)));
  return out;
}

// getBranchHash
Result<git_oid> BranchOid(StateData& s, std::string_view name) {
  // Compares `name` with the short names of the local branches: "feature" finds
  // refs/heads/feature, while the full reference name finds nothing.
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, s.repo.get(), GIT_BRANCH_LOCAL); rc < 0) return Err(GitError(rc));
  BranchIteratorPtr it(raw);
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return Err(GitError(rc));
    // Frees the reference at the end of each round. short_name points into it and must not be used
    // afterwards.
    ReferencePtr owner(ref);
    const char* short_name = nullptr;
    if (git_branch_name(&short_name, ref) == 0 && name == short_name) {
      git_object* commit = nullptr;
      if (int rc2 = git_reference_peel(&commit, ref, GIT_OBJECT_COMMIT); rc2 < 0) return Err(GitError(rc2));
      ObjectPtr commit_owner(commit);
      return *git_object_id(commit);
    }
  }
  return Errf("branch with name=[{}] not found", name);
}

// Drops what would end or break a signature line of the commit header.
std::string SignatureText(std::string_view text) {
  // The header has the form "name <email> seconds offset", so a stray bracket or newline would
  // shift its fields. "A<b>" becomes "Ab", and a text of such characters alone becomes empty.
  std::string out;
  for (char c : text) {
    if (c != '\n' && c != '<' && c != '>' && c != '\0') out.push_back(c);
  }
  return out;
}

int LocalOffsetMinutes(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff counts seconds east of UTC: 19800 gives 330 minutes, or +05:30. It is taken for the
  // time t itself, because daylight saving changes it over the year.
  return static_cast<int>(local.tm_gmtoff / 60);
}

// The content of `name` in the tree of commit `commit`; the errors of
// GetScriptFromCommit, wrapped only when `wrap`.
Result<std::string> FileOfCommit(StateData& s, const git_oid& commit_id, std::string_view name, bool wrap) {
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, s.repo.get(), &commit_id); rc < 0) {
    if (wrap) return Wrapf(GitError(rc), "get commits data error");
    return Err(GitError(rc));
  }
  CommitPtr commit(raw);
  auto tree = CommitTree(commit.get());
  if (!tree) {
    if (wrap) return Wrapf(tree.error(), "failed to get commits tree");
    return Err(tree.error());
  }
  const std::string path(name);
  git_tree_entry* entry_raw = nullptr;
  // An empty name is answered as not found without asking libgit2.
  int rc = path.empty() ? GIT_ENOTFOUND : git_tree_entry_bypath(&entry_raw, tree->get(), path.c_str());
  if (rc == GIT_ENOTFOUND) return Err("file not found");
  if (rc < 0) return Err(GitError(rc));
  TreeEntryPtr entry(entry_raw);
  // A directory of that name gets the same answer as a missing file. Errors from reading the blob
  // below are not wrapped, whatever `wrap` says.
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return Err("file not found");
  ASSIGN_OR_RETURN(BlobPtr blob, LookupBlob(s, git_tree_entry_id(entry.get())));
  return std::string(BlobContent(blob.get()));
}

// Whether HEAD's tree holds a file at `path`; false without a HEAD commit.
bool InHead(StateData& s, const std::string& path) {
  // Each failure on the way counts as "not there", so AddStageFiles then reports the name as an
  // unknown entry.
  auto head = HeadOid(s);
  if (!head) return false;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, s.repo.get(), &*head) < 0) return false;
  CommitPtr commit(raw);
  auto tree = CommitTree(commit.get());
  if (!tree) return false;
  git_tree_entry* entry_raw = nullptr;
  if (git_tree_entry_bypath(&entry_raw, tree->get(), path.c_str()) < 0) return false;
  TreeEntryPtr entry(entry_raw);
  return git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB;
}

}  // namespace

// --- Records ---

std::string Time::Rfc3339() const {
  using namespace std::chrono;
  // The offset is added before splitting into date and time, so the date can change with it: 23:30
  // UTC with offset 60 prints as 00:30 of the next day. floor rounds down for times before 1970
  // too, which keeps the time of day from going negative.
  const auto local = utc + minutes(offset_minutes);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // The fraction is padded to nine digits and loses its trailing zeros: 120000000 ns gives ".12".
  // Skipping zero ensures that a digit is left to find.
  if (int64_t ns = hms.subseconds().count(); ns != 0) {
    std::string frac = fmt::format("{:09}", ns);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (offset_minutes == 0) {
    out += "Z";
  } else {
    // The sign is split off first, since dividing a negative offset would give negative hours and
    // minutes: -330 becomes 330 and prints as "-05:30".
    const int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  return out;
}

void Time::WriteJson(common::json::Writer& w) const { w.String(Rfc3339()); }

// --- State and its lock ---

State::State(std::string work_tree) : data_(std::make_unique<StateData>()) {
  // Has to come before the first other libgit2 call, as the library needs its initialisation.
  InitLibrary();
  data_->work_tree = std::move(work_tree);
  // A constructor has no Status to return, so the failure is logged and the State exists all the
  // same; OpenRepo then fails on the missing directory.
  if (Status made = MakeDirectories(data_->work_tree); !made) common::log::Print(made.error().text());
}

// Defined here because the unique_ptr needs StateData as a complete type to delete it.
State::~State() = default;

// The first call fixes the path from the current directory of that moment, and a later chdir has
// no effect. The object is never deleted, so it can still be used while static objects are
// destroyed at exit. If the current directory cannot be read, the relative path "repo" is used.
State& State::Process() {
  static State* const state = [] {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return new State(ec ? std::string("repo") : cwd.string() + "/repo");
  }();
  return *state;
}

// The mutex stays taken for as long as the returned Lock lives. Keep one Lock over a series of
// calls that must see the same state, and do not acquire a second one meanwhile on the same
// thread.
Lock State::Acquire() { return Lock(*data_); }

const std::string& State::work_tree() const { return data_->work_tree; }

Lock::Lock(StateData& data) : data_(&data), hold_(data.mu) {}

// --- Opening ---

Status OpenRepo(Lock& lock, std::string_view private_key, std::string_view passphrase, std::string_view login,
                std::string_view password) {
  StateData& s = Data(lock);
  git_error_clear();
  s.last_status = std::chrono::system_clock::now();
  s.login = login;
  s.password = password;
  // The old key goes before the new one is checked. If the check fails, no SSH key is held, the
  // new login and password are already stored, and s.repo is left as it was.
  s.ssh_key.reset();
  if (!private_key.empty()) {
    Status key = internal::CheckSshKey(private_key, passphrase);
    if (!key) return Errf("generate public keys failed: {}\n", key.error().text());
    s.ssh_key = internal::SshKey{std::string(private_key), std::string(passphrase)};
  }
  git_repository* raw = nullptr;
  // NO_SEARCH looks at the work tree alone; otherwise a repository in a directory above it would
  // be opened in its place.
  int rc = git_repository_open_ext(&raw, s.work_tree.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) {
    // A repository opened earlier is dropped too, so later calls report that none is open instead
    // of working on the old one.
    s.repo.reset();
    return Wrapf(GitError(rc), "error load git repo \"{}\"", s.work_tree);
  }
  s.repo.reset(raw);
  return Ok();
}

Status InitRepo(Lock& lock) {
  StateData& s = Data(lock);
  git_error_clear();
  struct stat st;
  // Only .git decides whether the path is taken; other files in the work tree do not stop the
  // call. lstat also counts a .git that is a dangling symbolic link.
  const std::string dot_git = s.work_tree + "/.git";
  if (::lstat(dot_git.c_str(), &st) == 0) return Err("destination path already exists and is not empty");
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // MKPATH makes missing directories, and NO_REINIT turns an existing repository into an error
  // instead of setting it up again.
  opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
  // Not the default branch of $HOME/.gitconfig: the builder works on master.
  opts.initial_head = "master";
  git_repository* raw = nullptr;
  if (int rc = git_repository_init_ext(&raw, s.work_tree.c_str(), &opts); rc < 0) return Err(GitError(rc));
  // The held repository is replaced only after success, and the credentials stored by OpenRepo
  // stay untouched.
  s.repo.reset(raw);
  return Ok();
}

bool IsOpen(Lock& lock) { return Data(lock).repo != nullptr; }

std::chrono::system_clock::time_point LastStatusTime(Lock& lock) { return Data(lock).last_status; }

void SetLastStatusTime(Lock& lock, std::chrono::system_clock::time_point t) { Data(lock).last_status = t; }

// --- Reading ---

Result<std::string> GetHeadHash(Lock& lock) {
  git_error_clear();
  ASSIGN_OR_RETURN(git_oid head, HeadOid(Data(lock)));
  return OidText(&head);
}

Result<std::optional<std::vector<Commit>>> GetCommits(Lock& lock, std::string_view branch) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  git_oid start;
  if (!branch.empty()) {
    ASSIGN_OR_RETURN(start, BranchOid(s, branch));
  } else {
    auto head = HeadOid(s);
    if (!head) {
      // No commits yet is a success with an empty optional, which callers can tell from an error.
      if (head.error().Is(RepositoryIsEmpty())) return std::optional<std::vector<Commit>>();
      return Err(head.error());
    }
    start = *head;
  }
  // Pre-order depth-first walk: a commit, then its parents' lines in order,
  // each commit once.
  std::vector<Commit> list;
  list.reserve(32);
  std::unordered_set<std::string> seen;
  // A commit on the current path, with the index of the parent to visit next.
  struct Frame {
    CommitPtr commit;
    unsigned next_parent = 0;
  };
  std::vector<Frame> stack;
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, s.repo.get(), &start); rc < 0) return Err(GitError(rc));
  list.push_back(ToCommit(raw));
  seen.insert(list.back().hash);
  stack.push_back(Frame{CommitPtr(raw)});
  // An explicit stack replaces recursion, so a long history cannot exhaust the call stack. For a
  // merge M with parents A and B that share the parent R, the list becomes M, A, R, B: R is
  // already in `seen` when B reaches it.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_parent >= git_commit_parentcount(top.commit.get())) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the parent is pushed, because push_back may move the frames and
    // leave `top` dangling.
    const unsigned i = top.next_parent++;
    // The check uses the id alone, so a parent that was already listed is not loaded again.
    if (seen.contains(OidText(git_commit_parent_id(top.commit.get(), i)))) continue;
    git_commit* parent = nullptr;
    if (int rc = git_commit_parent(&parent, top.commit.get(), i); rc < 0) return Err(GitError(rc));
    list.push_back(ToCommit(parent));
    seen.insert(list.back().hash);
    stack.push_back(Frame{CommitPtr(parent)});
  }
  return std::optional<std::vector<Commit>>(std::move(list));
}

// An empty id stands for HEAD's commit. GetCommit does the reading, and the contents of all files
// are held in memory at once.
Result<FileMap> GetTrackedFiles(Lock& lock, std::string_view id) {
  std::string commit_id(id);
  if (commit_id.empty()) {
    ASSIGN_OR_RETURN(commit_id, GetHeadHash(lock));
  }
  ASSIGN_OR_RETURN(CommitFiles commit, GetCommit(lock, commit_id));
  return std::move(commit.files);
}

// Gives blob ids instead of contents for HEAD's files, so it walks the trees without loading a
// blob. Equal ids mean equal contents, which makes this the cheaper way to compare files.
Result<std::map<std::string, std::string>> GetTrackedFileIds(Lock& lock) {
  StateData& s = Data(lock);
  ASSIGN_OR_RETURN(std::string head, GetHeadHash(lock));
  git_error_clear();
  auto commit = LookupCommit(s, head);
  if (!commit) return Wrapf(commit.error(), "get commit by hash error");
  ASSIGN_OR_RETURN(TreePtr tree, CommitTree(commit->get()));
  std::map<std::string, std::string> out;
  RETURN_IF_ERROR(WalkFiles(s, tree.get(), "", [&](const std::string& path, const git_oid* blob_id) -> Status {
    out.emplace(path, OidText(blob_id));
    return Ok();
  }));
  return out;
}

Result<CommitFiles> GetCommit(Lock& lock, std::string_view id) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  auto commit = LookupCommit(s, id);
  if (!commit) return Wrapf(commit.error(), "get commit by hash error");
  ASSIGN_OR_RETURN(TreePtr tree, CommitTree(commit->get()));
  CommitFiles out;
  // A blob that cannot be read ends the walk, so the result is either complete or an error.
  RETURN_IF_ERROR(WalkFiles(s, tree.get(), "", [&](const std::string& path, const git_oid* blob_id) -> Status {
    auto blob = LookupBlob(s, blob_id);
    if (!blob) return Wrapf(blob.error(), "error get content of {}", path);
    out.files.emplace(path, std::string(BlobContent(blob->get())));
    return Ok();
  }));
  out.commit = ToCommit(commit->get());
  return out;
}

Result<std::vector<Branch>> GetBranches(Lock& lock) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  git_branch_iterator* raw = nullptr;
  if (int rc = git_branch_iterator_new(&raw, s.repo.get(), GIT_BRANCH_LOCAL); rc < 0) return Err(GitError(rc));
  BranchIteratorPtr it(raw);
  std::vector<Branch> out;
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return Err(GitError(rc));
    ReferencePtr owner(ref);
    const char* name = nullptr;
    // Unlike BranchOid, which passes over a branch without a readable name, this fails the whole
    // list, so a caller never gets a partial one.
    if (int rc2 = git_branch_name(&name, ref); rc2 < 0) return Err(GitError(rc2));
    git_object* commit = nullptr;
    if (int rc2 = git_reference_peel(&commit, ref, GIT_OBJECT_COMMIT); rc2 < 0) return Err(GitError(rc2));
    ObjectPtr commit_owner(commit);
    out.push_back(Branch{name, OidText(git_object_id(commit))});
  }
  return out;
}

Result<std::map<std::string, FileStatus>> GetStatus(Lock& lock) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireWorkTree(s));
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // With the recursion, files in an untracked directory are listed one by one instead of as the
  // directory alone. UPDATE_INDEX stores refreshed file times in the index, so that later
  // comparisons need to read fewer files.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_UPDATE_INDEX;
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, s.repo.get(), &opts); rc < 0) return Err(GitError(rc));
  StatusListPtr list(raw);
  std::map<std::string, FileStatus> out;
  const size_t n = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    const unsigned st = e->status;
    if (st == GIT_STATUS_CURRENT || (st & GIT_STATUS_IGNORED) != 0) continue;
    // An entry may have a staged side, a work tree side or both. The staged one is preferred for
    // the path.
    const git_diff_delta* delta = e->head_to_index != nullptr ? e->head_to_index : e->index_to_workdir;
    if (delta == nullptr) continue;
    FileStatus fs;
    if ((st & GIT_STATUS_WT_NEW) != 0) {
      fs.staging = '?';
      fs.worktree = '?';
    }
    // The two letters are set independently: a file that was newly staged and then edited has
    // INDEX_NEW and WT_MODIFIED and ends as staging 'A', worktree 'M'.
    if ((st & GIT_STATUS_INDEX_NEW) != 0) fs.staging = 'A';
    if ((st & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE)) != 0) fs.staging = 'M';
    if ((st & GIT_STATUS_INDEX_DELETED) != 0) fs.staging = 'D';
    if ((st & GIT_STATUS_INDEX_RENAMED) != 0) {
      fs.staging = 'R';
      fs.extra = e->head_to_index->old_file.path;
    }
    if ((st & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE)) != 0) fs.worktree = 'M';
    if ((st & GIT_STATUS_WT_DELETED) != 0) fs.worktree = 'D';
    if ((st & GIT_STATUS_WT_RENAMED) != 0) {
      fs.worktree = 'R';
      if (fs.extra.empty()) fs.extra = e->index_to_workdir->old_file.path;
    }
    // Stands last because a conflict overrides whatever letters were set above.
    if ((st & GIT_STATUS_CONFLICTED) != 0) {
      fs.staging = 'U';
      fs.worktree = 'U';
    }
    out[delta->new_file.path] = std::move(fs);
  }
  return out;
}

Result<std::map<std::string, std::string>> GetCommitsFiles(Lock& lock, std::string_view id) {
  StateData& s = Data(lock);
  std::string commit_id(id);
  if (commit_id.empty()) {
    ASSIGN_OR_RETURN(commit_id, GetHeadHash(lock));
  }
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  auto commit = LookupCommit(s, commit_id);
  if (!commit) return Wrapf(commit.error(), "get commits data error");
  auto tree = CommitTree(commit->get());
  if (!tree) return Wrapf(tree.error(), "failed to get commits tree");
  std::map<std::string, std::string> out;
  // Files whose first line lacks the marker are left out of the result; that is no error.
  Status walked = WalkFiles(s, tree->get(), "", [&](const std::string& path, const git_oid* blob_id) -> Status {
    ASSIGN_OR_RETURN(BlobPtr blob, LookupBlob(s, blob_id));
    std::string_view content = BlobContent(blob.get());
    const size_t nl = content.find('\n');
    // Without a newline the whole content is the first line. A marker further down the file does
    // not count.
    std::string_view line = nl == std::string_view::npos ? content : content.substr(0, nl + 1);
    if (line.find(kVersionMarker) == std::string_view::npos) return Ok();
    // Blanks around the line go first, then every marker.
    size_t first = line.find_first_not_of(" \t\n\r\f\v");
    std::string version = first == std::string_view::npos
                              ? std::string()
                              : std::string(line.substr(first, line.find_last_not_of(" \t\n\r\f\v") - first + 1));
    // With the first line "-- DORV_VERSION: 1.2 " the trimming above drops the last blank and this
    // loop leaves "1.2". Text before a marker stays. Each round shortens the string, so the loop
    // ends.
    for (size_t at; (at = version.find(kVersionMarker)) != std::string::npos;) {
      version.erase(at, kVersionMarker.size());
    }
    out[path] = std::move(version);
    return Ok();
  });
  if (!walked) return Wrapf(walked.error(), "failed to read files");
  return out;
}

Result<std::string> GetScriptFromCommit(Lock& lock, std::string_view id, std::string_view name) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  // The id is parsed here so that a malformed one gets the same "get commits data error" prefix
  // that FileOfCommit gives a missing commit.
  auto oid = ParseOid(id);
  if (!oid) return Wrapf(oid.error(), "get commits data error");
  return FileOfCommit(s, *oid, name, true);
}

// Reads the file as HEAD's commit has it, neither from the index nor from the work tree. Errors
// come back unwrapped.
Result<std::string> GetFileContentFromRepo(Lock& lock, std::string_view name) {
  StateData& s = Data(lock);
  git_error_clear();
  ASSIGN_OR_RETURN(git_oid head, HeadOid(s));
  return FileOfCommit(s, head, name, false);
}

// --- Changing ---

Status AddStageFiles(Lock& lock, const std::vector<std::string>& files) {
  StateData& s = Data(lock);
  git_error_clear();
  // All names are checked before the index is touched, so one invalid name means that nothing is
  // staged.
  for (const std::string& name : files) {
    if (!internal::IsComponentFileName(name)) return Errf("error adding file \"{}\": invalid file name", name);
  }
  ASSIGN_OR_RETURN(IndexPtr index, WorkTreeIndex(s));
  // Keeps the first failure while the loop is left with `break`, not `return`, so that the index
  // is still written below.
  Status result = Ok();
  for (const std::string& name : files) {
    int rc = git_index_add_bypath(index.get(), name.c_str());
    // git_index_add_bypath reads the file from the work tree, so a file deleted there ends up
    // here.
    if (rc == GIT_ENOTFOUND) {
      // Gone from the work tree: stage the deletion of a tracked file.
      if (git_index_get_bypath(index.get(), name.c_str(), 0) != nullptr) {
        rc = git_index_remove_bypath(index.get(), name.c_str());
      } else if (InHead(s, name)) {
        // Its deletion is staged already: a client that stages a list and
        // then commits the same list names it twice.
        continue;
      } else {
        result = Errf("error adding file \"{}\": entry not found", name);
        break;
      }
    }
    if (rc < 0) {
      result = Wrapf(GitError(rc), "error adding file \"{}\"", name);
      break;
    }
  }
  // What was staged before a failure stays staged.
  if (int rc = git_index_write(index.get()); rc < 0 && result) return Err(GitError(rc));
  // A staging error takes precedence: a failed write of the index is returned only when the loop
  // went well.
  return result;
}

Status UnstageFiles(Lock& lock, const std::vector<std::string>& files) {
  StateData& s = Data(lock);
  git_error_clear();
  for (const std::string& name : files) {
    if (!internal::IsComponentFileName(name)) return Errf("error unstaging files: invalid file name \"{}\"", name);
  }
  if (Status ok = RequireWorkTree(s); !ok) return Wrapf(ok.error(), "error unstaging files");
  // Stays null when HEAD has no commit. git_reset_default then removes the paths from the index,
  // whereas with a commit it puts that commit's version back.
  ObjectPtr target;
  git_reference* head_raw = nullptr;
  int rc = git_repository_head(&head_raw, s.repo.get());
  if (rc == 0) {
    ReferencePtr head(head_raw);
    git_object* commit = nullptr;
    if (int rc2 = git_reference_peel(&commit, head.get(), GIT_OBJECT_COMMIT); rc2 < 0) {
      return Wrapf(GitError(rc2), "error unstaging files");
    }
    target.reset(commit);
  } else if (rc != GIT_EUNBORNBRANCH && rc != GIT_ENOTFOUND) {
    return Wrapf(GitError(rc), "error unstaging files");
  }
  // Clears what an unborn HEAD left behind, so that it cannot show up as the cause of a later
  // failure.
  git_error_clear();
  // The array borrows the strings of `files`, which outlive the call. The const_cast only
  // satisfies the C type, as libgit2 just reads the paths.
  std::vector<char*> paths;
  for (const std::string& name : files) paths.push_back(const_cast<char*>(name.c_str()));
  git_strarray spec{paths.data(), paths.size()};
  if (int rc2 = git_reset_default(s.repo.get(), target.get(), &spec); rc2 < 0) {
    return Wrapf(GitError(rc2), "error unstaging files");
  }
  return Ok();
}

Result<Commit> CreateCommit(Lock& lock, std::string_view author_name, std::string_view author_email,
                            std::string_view message, const std::vector<std::string>& files) {
  StateData& s = Data(lock);
  // `files` only adds to the index. The tree below is written from the whole index, so files
  // staged by earlier calls go into this commit as well.
  RETURN_IF_ERROR(AddStageFiles(lock, files));
  git_error_clear();
  ASSIGN_OR_RETURN(IndexPtr index, WorkTreeIndex(s));
  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return Err(GitError(rc));
  git_tree* tree_raw = nullptr;
  if (int rc = git_tree_lookup(&tree_raw, s.repo.get(), &tree_id); rc < 0) return Err(GitError(rc));
  TreePtr tree(tree_raw);

  CommitPtr parent;
  auto head = HeadOid(s);
  if (head) {
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, s.repo.get(), &*head); rc < 0) return Err(GitError(rc));
    parent.reset(raw);
    // A tree's id follows from its content, so equal ids mean that nothing is staged against HEAD.
    // Without a parent, the empty tree is the matching case.
    if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id)) {
      return Err("cannot create empty commit: clean working tree");
    }
  } else if (head.error().Is(RepositoryIsEmpty())) {
    if (git_tree_entrycount(tree.get()) == 0) return Err("cannot create empty commit: clean working tree");
  } else {
    return Err(head.error());
  }

  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int offset = LocalOffsetMinutes(seconds);
  std::string name = SignatureText(author_name);
  std::string email = SignatureText(author_email);
  // Built by hand: git_signature_new refuses an empty e-mail, which a
  // builder user may have.
  git_signature sig{name.data(), email.data(), git_time{seconds, offset, offset < 0 ? '-' : '+'}};
  // libgit2 needs a NUL-terminated string, which a string_view does not promise. `name` and
  // `email` are likewise kept as strings, because `sig` points into their buffers; they may be
  // moved only after the commit is made.
  const std::string text(message);
  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  // "HEAD" makes libgit2 move the branch HEAD points to, creating it for a first commit. The count
  // is 0 in that case, so the null in `parents` is not read. The same signature serves as author
  // and committer.
  if (int rc = git_commit_create(&commit_id, s.repo.get(), "HEAD", &sig, &sig, nullptr, text.c_str(), tree.get(),
                                 parent ? 1 : 0, parents);
      rc < 0) {
    return Err(GitError(rc));
  }
  Commit out;
  out.hash = OidText(&commit_id);
  // `now` keeps its fraction of a second here, while git stores whole seconds. The same commit
  // read back through ToCommit therefore shows a time without the fraction.
  out.author = Signature{std::move(name), std::move(email),
                         Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), offset}};
  out.message = text;
  return out;
}

Status SwitchMasterToCommit(Lock& lock, std::string_view id) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  constexpr const char* kMaster = "refs/heads/master";
  git_reference* found = nullptr;
  // The branch must exist already: with no commit on master, the call fails here before anything
  // has changed.
  int rc = git_reference_lookup(&found, s.repo.get(), kMaster);
  if (rc < 0) return Errf("failed to get master branch reference: {}", GitError(rc).text());
  ReferencePtr master(found);
  git_reference* resolved = nullptr;
  if (rc = git_reference_resolve(&resolved, master.get()); rc < 0) {
    return Errf("failed to get master branch reference: {}", GitError(rc).text());
  }
  ReferencePtr resolved_owner(resolved);

  auto update_failed = [](const Error& cause) {
    return Errf("failed to update master branch reference: {}", cause.text());
  };
  auto oid = ParseOid(id);
  if (!oid) return update_failed(oid.error());
  git_reference* moved = nullptr;
  // The 1 allows overwriting, so master may move to any commit, backwards too. "checkout" is the
  // text for the reflog.
  if (rc = git_reference_create(&moved, s.repo.get(), kMaster, &*oid, 1, "checkout"); rc < 0) {
    return update_failed(GitError(rc));
  }
  ReferencePtr moved_owner(moved);
  if (Status ok = RequireWorkTree(s); !ok) return update_failed(ok.error());
  // HEAD may have been on another branch, and git_checkout_head writes the tree HEAD leads to, so
  // HEAD must point to master before the checkout.
  if (rc = git_repository_set_head(s.repo.get(), kMaster); rc < 0) return update_failed(GitError(rc));
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  // Uncommitted changes to tracked files are overwritten. Untracked files stay, since removing
  // them would take a further flag.
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  if (rc = git_checkout_head(s.repo.get(), &opts); rc < 0) return update_failed(GitError(rc));
  return Ok();
}

Result<bool> Contains(Lock& lock, std::string_view id, std::string_view other) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  ASSIGN_OR_RETURN(git_oid tip, ParseOid(id));
  ASSIGN_OR_RETURN(git_oid old, ParseOid(other));
  // git_graph_descendant_of does not count a commit as its own descendant, so equal ids are
  // answered first. After that, the answer is true when `other` is an ancestor of `id`.
  if (git_oid_equal(&tip, &old)) return true;
  const int rc = git_graph_descendant_of(s.repo.get(), &tip, &old);
  if (rc < 0) return Err(GitError(rc));
  return rc == 1;
}

Status CreateBranch(Lock& lock, std::string_view name, std::string_view id) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  ASSIGN_OR_RETURN(CommitPtr commit, LookupCommit(s, id));
  const std::string n(name);
  git_reference* raw = nullptr;
  // The 0 refuses to overwrite, so an existing branch of that name is an error. HEAD and the work
  // tree do not move.
  if (int rc = git_branch_create(&raw, s.repo.get(), n.c_str(), commit.get(), 0); rc < 0) {
    return Wrapf(GitError(rc), "error create branch \"{}\"", name);
  }
  ReferencePtr owner(raw);
  return Ok();
}

Result<std::string> RollbackFile(Lock& lock, std::string_view name) {
  StateData& s = Data(lock);
  if (!internal::IsComponentFileName(name)) return Errf("invalid file name \"{}\"", name);
  // The content is fetched before anything is written, so a file that HEAD does not have leaves
  // the work tree as it was. The index is not touched here, so a staged change to the file stays
  // staged.
  ASSIGN_OR_RETURN(std::string content, GetFileContentFromRepo(lock, name));
  RETURN_IF_ERROR(internal::WriteWorkTreeFile(s.work_tree, name, content, 0644));
  return content;
}

// --- Remotes ---

Result<std::string> GetRemote(Lock& lock, std::string_view name) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  const std::string n(name);
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, s.repo.get(), n.c_str());
  // An unknown remote is no error but an empty string, the same answer as for a remote without a
  // URL.
  if (rc == GIT_ENOTFOUND) return std::string();
  if (rc < 0) return Err(GitError(rc));
  RemotePtr remote(raw);
  const char* url = git_remote_url(remote.get());
  return std::string(url != nullptr ? url : "");
}

Status SetRemote(Lock& lock, std::string_view name, std::string_view url) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  // Comes before any change, so a refused URL leaves an existing remote as it was.
  if (!internal::IsAllowedRemoteUrl(url)) return Err(RemoteUrlRefused());
  const std::string n(name);
  const std::string u(url);
  git_remote* raw = nullptr;
  int rc = git_remote_create(&raw, s.repo.get(), n.c_str(), u.c_str());
  if (rc == GIT_EEXISTS) {
    // An existing remote is replaced rather than edited. Deleting it also drops its other settings
    // and its remote-tracking branches.
    if (int rc2 = git_remote_delete(s.repo.get(), n.c_str()); rc2 < 0) return Err(GitError(rc2));
    rc = git_remote_create(&raw, s.repo.get(), n.c_str(), u.c_str());
  }
  if (rc == GIT_EEXISTS) return Err("remote already exists");
  if (rc < 0) return Err(GitError(rc));
  // Only the handle is freed; the remote itself is stored in the repository's configuration.
  git_remote_free(raw);
  return Ok();
}

Status DeleteRemote(Lock& lock, std::string_view name) {
  StateData& s = Data(lock);
  git_error_clear();
  RETURN_IF_ERROR(RequireRepo(s));
  const std::string n(name);
  int rc = git_remote_delete(s.repo.get(), n.c_str());
  if (rc == GIT_ENOTFOUND) return Err("remote not found");
  if (rc < 0) return Err(GitError(rc));
  return Ok();
}

// --- Component files of the work tree ---

bool IsComponentFileName(std::string_view name) { return internal::IsComponentFileName(name); }

// This and the three functions below need only the work tree's path, so they do not require an
// open repository.
Result<std::string> ReadFile(Lock& lock, std::string_view name) {
  return internal::ReadWorkTreeFile(Data(lock).work_tree, name);
}

Status WriteFile(Lock& lock, std::string_view name, std::string_view content, mode_t mode) {
  return internal::WriteWorkTreeFile(Data(lock).work_tree, name, content, mode);
}

Result<bool> ReplaceFile(Lock& lock, std::string_view name, std::string_view content, mode_t mode) {
  return internal::ReplaceWorkTreeFile(Data(lock).work_tree, name, content, mode);
}

Status RemoveFile(Lock& lock, std::string_view name) {
  return internal::RemoveWorkTreeFile(Data(lock).work_tree, name);
}

std::map<std::string, IndexedContent> CompareWithIndex(Lock& lock,
                                                       const std::map<std::string, std::string_view>& files) {
  StateData& s = Data(lock);
  git_error_clear();
  std::map<std::string, IndexedContent> known;
  auto index = WorkTreeIndex(s);
  // Absence from the result means "unknown", and each failure in this function ends that way,
  // never as an error. Callers must not read a missing name as a difference.
  if (!index) return known;
  const char* index_path = git_index_path(index->get());
  struct stat index_st;
  if (index_path == nullptr || ::stat(index_path, &index_st) != 0) return known;
  // The directory is opened once, and the files are looked up relative to its descriptor.
  const internal::WorkTreeDir dir(s.work_tree);
  if (dir.fd() < 0) return known;
  for (const auto& [name, content] : files) {
    if (!internal::IsComponentFileName(name)) continue;
    // Stage 0 holds the normal entry. A file in conflict has none there and is left out.
    const git_index_entry* e = git_index_get_bypath(index->get(), name.c_str(), 0);
    if (e == nullptr) continue;
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The index keeps the low 32 bits of the size and inode.
    if (static_cast<uint32_t>(st.st_size) != e->file_size || static_cast<uint32_t>(st.st_ino) != e->ino ||
        st.st_mtim.tv_sec != e->mtime.seconds || static_cast<uint32_t>(st.st_mtim.tv_nsec) != e->mtime.nanoseconds ||
        st.st_ctim.tv_sec != e->ctime.seconds || static_cast<uint32_t>(st.st_ctim.tv_nsec) != e->ctime.nanoseconds) {
      // Any difference means that the file may have changed since the index recorded it, so its
      // entry says nothing certain about the content.
      continue;
    }
    // A file changed in the moment the index was written may look as the
    // index recorded it and hold something else (racily clean).
    const bool older = st.st_mtim.tv_sec < index_st.st_mtim.tv_sec ||
                       (st.st_mtim.tv_sec == index_st.st_mtim.tv_sec && st.st_mtim.tv_nsec < index_st.st_mtim.tv_nsec);
    // Equal times do not count as older: with the index written at 10.5 s, a file from 10.5 s is
    // left out and one from 10.4 s goes on.
    if (!older) continue;
    git_oid id;
    // Computes the id that `content` would have as a blob, without storing an object. Comparing it
    // with the entry's id spares loading the indexed blob.
    if (git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB) != 0) continue;
    known.emplace(name, git_oid_equal(&id, &e->id) ? IndexedContent::kHeld : IndexedContent::kOther);
  }
  return known;
}

// Opens the work tree's directory once for a series of reads and replacements. The Lock serves to
// find the path and is not stored by this constructor.
WorkTreeFiles::WorkTreeFiles(Lock& lock) : dir_(std::make_unique<internal::WorkTreeDir>(Data(lock).work_tree)) {}
WorkTreeFiles::~WorkTreeFiles() = default;

Result<std::string> WorkTreeFiles::Read(std::string_view name) { return dir_->Read(name); }

Result<bool> WorkTreeFiles::Replace(std::string_view name, std::string_view content, mode_t mode) {
  return dir_->Replace(name, content, mode);
}

// --- Errors callers recognise ---

bool IsRepositoryEmpty(const Error& e) { return e.Is(RepositoryIsEmpty()); }
// Lets callers outside recognise the refusal without comparing message texts, as the sentinel
// itself is internal.
bool IsRemoteUrlRefused(const Error& e) { return e.Is(RemoteUrlRefused()); }

}  // namespace dorv::zgit
