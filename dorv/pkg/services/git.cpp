/*
 * Serves the git side of the application's export files: it reads and writes scripts in the work
 * tree and the commits, and runs those scripts against the database so that both hold the same
 * components. A handler checks its input, takes the git lock and keeps it until it has answered,
 * so the steps of one request are not mixed with those of another holder of the lock. Checkout is
 * the longest path: release check, scripts and deletions in one database transaction, then the
 * move of master and the push. The database goes before master because a failed transaction can be
 * rolled back while git still stands where it was. Handlers use the runtime's git object
 * unchecked, which holds because they are registered only when it exists.
 */
#include "dorv/pkg/services/git.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/http/message.h"
#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/app/export.h"
#include "dorv/pkg/app/export_statements.h"
#include "dorv/pkg/app/import.h"
#include "dorv/pkg/app/items.h"
#include "dorv/pkg/app/metadata_statements.h"
#include "dorv/pkg/app/security.h"
#include "dorv/pkg/app/sources.h"
#include "dorv/pkg/list/list.h"
#include "dorv/pkg/page/page.h"
#include "dorv/pkg/request/runtime.h"
#include "dorv/pkg/services/gitfiles.h"
#include "dorv/pkg/services/handler.h"
#include "dorv/pkg/services/internal/answer.h"
#include "dorv/pkg/services/session.h"
#include "dorv/pkg/services/statements.h"
#include "dorv/pkg/user/user.h"
#include "dorv/pkg/zgit/zgit.h"

namespace dorv::services {
namespace {

using common::http::Handler;
using common::http::Middleware;
using common::http::Request;
using common::http::Response;
using internal::SendData;
using internal::SendOk;

struct CreateCommitRequest {
  std::string message;
  std::vector<std::string> files;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("message", &CreateCommitRequest::message),
      common::json::Field("files", &CreateCommitRequest::files),
  };
};

struct StageRequest {
  std::vector<std::string> files;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("files", &StageRequest::files),
  };
};

// Serves both ways: as the body that AddRemote reads and as the answer of GetRemotes, where an
// empty name is left out of the JSON while the url is written even when empty.
struct RemotesRequest {
  std::string name;
  std::string url;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("name", &RemotesRequest::name, common::json::kOmitEmpty),
      common::json::Field("url", &RemotesRequest::url),
  };
};

// The answer of GetCommit: the commit itself plus, by file name, what the header of each of its
// files says.
struct CommitFullInfo {
  zgit::Commit info;
  std::map<std::string, RepoFileData> files;

  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("info", &CommitFullInfo::info),
      common::json::Field("files", &CommitFullInfo::files),
  };
};

// The first name of `files` that is not a component file name, skipping
// empty ones when `skip_empty`.
std::optional<std::string> BadName(const std::vector<std::string>& files, bool skip_empty) {
  for (const std::string& f : files) {
    // With `skip_empty` the list ["", "x"] is judged by "x" alone; without it the empty name is
    // tested like the others and may itself be the one returned. A caller that skips empty names
    // here has to skip them again when it works through the list, as RollbackFiles does.
    if (f.empty() && skip_empty) continue;
    if (!zgit::IsComponentFileName(f)) return f;
  }
  return std::nullopt;
}

// --- Deletions of a checkout ---

// How a checkout deletes a component of one type that the commit no longer
// holds: by a positive integer id or by the id text.
struct Deletion {
  std::string_view type;
  std::string_view what;  // in the error text
  // Exactly one of the two functions is set in each entry. DeleteComponent tests this one first
  // and otherwise calls `by_text` without a check, so an entry with neither would call through a
  // null pointer.
  common::Status (*by_number)(const common::Context&, common::pg::Executor&, int64_t);
  common::Status (*by_text)(const common::Context&, common::pg::Executor&, std::string_view);
};

// The order of these entries has no effect, since they are looked up by type; the order of
// deletion comes from kTypeOrder, read backwards. A new component type needs a place in both
// tables, or a checkout leaves its dropped components in the database.
const Deletion kDeletions[] = {
    {"DATA_SOURCE", "DATA_SOURCE",
     [](const common::Context& ctx, common::pg::Executor& db, int64_t id) { return app::DeleteSource(ctx, id, db); },
     nullptr},
    {"AUTHENTICATION", "AUTHENTICATION",
     [](const common::Context& ctx, common::pg::Executor& db, int64_t id) { return app::DeleteAuth(ctx, id, db); },
     nullptr},
    {"AUTHORIZATION", "AUTHORIZATION", app::DeleteAuthoriz, nullptr},
    {"APP_ITEM", "APP_ITEM", nullptr, app::DeleteItem},
    {"APP_PROCESS", "APP_PROCESS", nullptr,
     [](const common::Context& ctx, common::pg::Executor& db, std::string_view id) -> common::Status {
       RETURN_IF_ERROR(db.Exec(ctx, app::kDeleteProcess, {std::string(id)}));
       return common::Ok();
     }},
    {"LIST", "list", list::DeleteList, nullptr},
    {"PAGE", "page", page::Delete, nullptr},
};

// The order in which a checkout runs scripts and deletions: what others
// refer to first.
constexpr std::string_view kTypeOrder[] = {
    "DATA_SOURCE", "AUTHENTICATION", "AUTHORIZATION", "APP_ITEM", "APP_PROCESS", "LIST", "LIST_ITEM", "PAGE",
};

size_t TypeRank(std::string_view name) {
  const std::string type = GetIdAndTypeFromFilename(name).second;
  for (size_t i = 0; i < std::size(kTypeOrder); ++i) {
    if (kTypeOrder[i] == type) return i;
  }
  // A type not in the table ranks behind the known ones: LIST gives 5, PAGE gives 7 and an unknown
  // type 8. Its scripts therefore run last.
  return std::size(kTypeOrder);
}

// The names in type order, sorted by name within a type.
std::vector<std::string> InTypeOrder(std::vector<std::string> names) {
  // Equal ranks fall back to the name, so different names never tie and the order is the same on
  // every run. Names compare as text, so after an equal beginning "10" comes before "9".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const size_t ra = TypeRank(a), rb = TypeRank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return names;
}

// A positive decimal integer, or none.
std::optional<int64_t> PositiveNumber(std::string_view text) {
  int64_t v = 0;
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed by hand: "+7"
  // gives 7.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer has to reach the end of the text, which turns away "12a", where parsing stops
  // after 12. Empty text and a number too large for int64_t fail through `ec`, and "0" and "-3"
  // fail the lower bound.
  if (ec != std::errc() || end != text.data() + text.size() || v < 1) return std::nullopt;
  return v;
}

// The deletion of a type; null for list items and unknown types, which a
// checkout leaves.
const Deletion* FindDeletion(std::string_view type) {
  // The pointer returned is into the static table, so it stays valid for good and is the same for
  // each lookup of a type. DeleteDropped relies on that when it compares pointers to see whether
  // the type has changed.
  for (const Deletion& d : kDeletions) {
    if (d.type == type) return &d;
  }
  return nullptr;
}

// The answer's title is a database error's own message, so a refusal of
// the database carries the type in front of that message, its details kept.
common::Error DeletionError(const Deletion& d, const common::Error& cause) {
  const std::string prefix = fmt::format("error delete {} after checkout", d.what);
  if (const common::PgDetails* pg = cause.pg()) {
    common::PgDetails named = *pg;
    // Only the message is replaced in the copy, so the other fields of the database error reach
    // the caller as they were. Wrapping it like the other errors would leave the title without the
    // type.
    named.message = fmt::format("{}: {}", prefix, pg->message);
    return common::Error::Postgres(std::move(named));
  }
  return common::Error::Wrap(prefix, cause);
}

common::Status DeleteComponent(const common::Context& ctx, common::pg::Executor& db, const Deletion& d,
                               const std::string& id) {
  common::Status st;
  if (d.by_number != nullptr) {
    std::optional<int64_t> n = PositiveNumber(id);
    // An id that is not a positive integer counts as nothing to delete: the component is passed
    // over and the checkout goes on.
    if (!n) return common::Ok();
    st = d.by_number(ctx, db, *n);
  } else {
    st = d.by_text(ctx, db, id);
  }
  if (!st) return common::Err(DeletionError(d, st.error()));
  return common::Ok();
}

// Checks the constraints deferred so far, then defers them again.
common::Status CheckDeferred(const common::Context& ctx, common::pg::Executor& db) {
  // PostgreSQL checks what is outstanding at the moment constraints become immediate, so a
  // violation fails this statement and not the later commit. That lets the caller name the step
  // that caused it.
  RETURN_IF_ERROR(db.Exec(ctx, kSetConstraintsImmediate));
  RETURN_IF_ERROR(db.Exec(ctx, kSetConstraintsDeferred));
  return common::Ok();
}

// Deletes the components of `dropped` (in type order) type by type, those
// that refer to others first, and checks the constraints after each type:
// a deletion that leaves rows pointing at what it removed fails with its
// type, while one whose referrers go as well passes.
common::Status DeleteDropped(const common::Context& ctx, common::pg::Executor& db,
                             const std::vector<std::string>& dropped) {
  // Traced for [LIST 1, PAGE 2, PAGE 3]: PAGE 3 and PAGE 2 go first, the change to LIST triggers a
  // check named for pages, LIST 1 goes, and the check after the loop covers lists.
  const Deletion* pending = nullptr;  // the type deleted since the last check
  // The list is walked backwards because type order puts first what others refer to, and a
  // deletion has to take the referring side first. Passing names that are not in type order would
  // split a type into several runs and check it too early.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    auto [id, type] = GetIdAndTypeFromFilename(*it);
    const Deletion* d = FindDeletion(type);
    if (d == nullptr) continue;
    // The check waits until the type changes, so components of one type may refer to each other
    // and still be deleted one at a time.
    if (pending != nullptr && pending != d) {
      if (auto st = CheckDeferred(ctx, db); !st) return common::Err(DeletionError(*pending, st.error()));
    }
    pending = d;
    RETURN_IF_ERROR(DeleteComponent(ctx, db, *d, id));
  }
  // The loop checks a type only when the next one starts, so the last type is still unchecked
  // here. `pending` stays null when nothing had a deletion, and then no check is needed.
  if (pending != nullptr) {
    if (auto st = CheckDeferred(ctx, db); !st) return common::Err(DeletionError(*pending, st.error()));
  }
  return common::Ok();
}

// The release check of a commit's scripts: the files made by another
// release, as the detail text of the answer.
std::optional<std::string> OtherReleases(const std::map<std::string, std::string>& versions,
                                         const std::string& current) {
  // The text starts with a line break because Checkout logs it straight behind "refused:".
  std::string detail = fmt::format("\ncurrent version: {}\n", current);
  bool differs = false;
  // The map is walked in key order, so the files are listed by name. Versions are compared as
  // whole strings, and any difference counts, newer or older.
  for (const auto& [file, version] : versions) {
    if (version == current) continue;
    differs = true;
    detail += fmt::format("{} version: {}\n", file, version);
  }
  if (!differs) return std::nullopt;
  return detail;
}

// Runs the scripts, then the deletions, in one transaction with the
// constraints deferred; nothing of them stays unless all succeed. What the
// scripts leave is checked before the first deletion, so that no deletion
// is named for it.
common::Status ApplyCheckout(const common::Context& ctx, common::pg::Pool& pool,
                             const std::vector<std::pair<std::string, std::string>>& scripts,
                             const std::vector<std::string>& dropped) {
  // The connection is held outside the lambda so that it outlives the transaction inside it. By
  // the time the session is reset, the transaction has been committed or its object destroyed.
  ASSIGN_OR_RETURN(common::pg::PooledConn conn, pool.Acquire(ctx));
  // The lambda gathers the early returns of the macros in one status, so that each way out after
  // the connection is acquired still passes the session reset below.
  common::Status st = [&]() -> common::Status {
    ASSIGN_OR_RETURN(common::pg::Tx tx, conn->Begin(ctx));
    RETURN_IF_ERROR(tx.Exec(ctx, kSetConstraintsDeferred));
    // The application's components' lock before the first row lock, for the
    // deletions too (each script takes it again).
    RETURN_IF_ERROR(tx.Exec(ctx, kHoldAllComponents));
    for (const auto& [name, script] : scripts) {
      // The scripts run inside this transaction, on `tx` and not on the pool; a script run on the
      // pool would not be undone with the others. The error names the file, as the database's
      // message alone need not show which script failed.
      if (auto run = app::RunScript(ctx, tx, script); !run) {
        return common::Err(common::Error::Wrap(fmt::format("error run {}", name), run.error()));
      }
    }
    if (!dropped.empty()) {
      // An error here comes from the scripts and is returned without a type in front. Without this
      // check it would surface after the first deleted type and be blamed on that.
      RETURN_IF_ERROR(CheckDeferred(ctx, tx));
      RETURN_IF_ERROR(DeleteDropped(ctx, tx, dropped));
    }
    // The constraints are deferred again at this point, so the commit is the final check, and the
    // only one when nothing was dropped.
    return tx.Commit(ctx);
  }();
  // What the scripts left on the connection goes before it is given back;
  // a reset that fails leaves a broken connection, which the pool closes.
  (void)conn->ResetSession(ctx);
  return st;
}

// A branch name that keeps `master` reachable: "backup/<UTC stamp>", with a
// number behind it when that branch exists already.
common::Status KeepInBackup(zgit::Lock& lock, const std::string& master) {
  // Cut to whole seconds, so that the formatted stamp has no fraction. Two checkouts within one
  // second would then get the same name, which the number behind it settles.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = fmt::format("backup/{:%Y%m%dT%H%M%SZ}", now);
  ASSIGN_OR_RETURN(auto branches, zgit::GetBranches(lock));
  std::string name = base;
  // The names tried are the base, then the base with "-2", "-3" and so on. The list of branches is
  // finite, so a free name is found; the caller's lock covers both the listing and the creation.
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const zgit::Branch& b : branches) taken = taken || b.name == name;
    if (!taken) break;
    name = fmt::format("{}-{}", base, n);
  }
  return zgit::CreateBranch(lock, name, master);
}

// Refuses a script made by another release: "file <name> was created with
// DORV version <v>, current version is <v>".
common::Status SameRelease(const common::Context& ctx, common::pg::Pool& pool, std::string_view name,
                           std::string_view script) {
  // Both failures, a header that cannot be read and a version that cannot be fetched, refuse the
  // script just as a different version does.
  ASSIGN_OR_RETURN(SqlHeader header, InitHeader(script));
  ASSIGN_OR_RETURN(std::string current, GetCurrentDorvVersion(ctx, pool));
  if (header.dorv_version != current) {
    return common::Errf("file {} was created with DORV version {}, current version is {}", name, header.dorv_version,
                        current);
  }
  return common::Ok();
}

// Puts the HEAD version of `name` back into the work tree and the
// repository, once it is known to be of this release.
common::Status RollbackOne(const common::Context& ctx, common::pg::Pool& pool, zgit::Lock& lock,
                           const std::string& name) {
  // The committed text is read and checked before RollbackFile changes the work tree, so a script
  // of another release leaves both the file and the database as they were.
  ASSIGN_OR_RETURN(std::string committed, zgit::GetFileContentFromRepo(lock, name));
  RETURN_IF_ERROR(SameRelease(ctx, pool, name, committed));
  ASSIGN_OR_RETURN(std::string script, zgit::RollbackFile(lock, name));
  return app::RunScript(ctx, pool, std::move(script));
}

void InitEmptyRepo(const Runtime* rt, Request& req, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto list = app::GetFullComponentsList(req.context, *rt->repository);
  if (!list) return SendError(resp, 500, list.error());
  // The component files are written before the repository is initialised, so they are already in
  // the work tree when InitRepo runs.
  if (auto w = SaveComponentsListToRepo(req.context, *rt->repository, lock, *list); !w)
    return SendError(resp, 500, w.error());
  if (auto st = zgit::InitRepo(lock); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void GetHeadHash(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto head = zgit::GetHeadHash(lock);
  if (!head) return SendError(resp, 500, head.error());
  SendData(resp, std::move(*head));
}

void GetStatus(const Runtime* rt, Request& req, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto status = ComputeStatus(req.context, *rt->repository, lock);
  if (!status) return SendError(resp, 500, status.error());
  SendData(resp, std::move(*status));
}

void GetBranches(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto branches = zgit::GetBranches(lock);
  if (!branches) return SendError(resp, 500, branches.error());
  SendData(resp, std::move(*branches));
}

void GetCommits(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto commits = zgit::GetCommits(lock, "");
  if (!commits) return SendError(resp, 500, commits.error());
  // Without a commit list the answer's data is an empty string, whereas GetBranchCommits answers
  // an empty list in the same case. Clients see the difference, so the two are not
  // interchangeable.
  if (!*commits) return SendData(resp, std::string());
  SendData(resp, std::move(**commits));
}

void GetBranchCommits(const Runtime* rt, Request& req, Response& resp) {
  const std::string branch = req.Var("branch");
  if (branch.empty()) return SendTitle(resp, 500, "No branch name provided");
  zgit::Lock lock = rt->git->Acquire();
  auto commits = zgit::GetCommits(lock, branch);
  if (!commits) return SendError(resp, 500, commits.error());
  SendData(resp, commits->value_or(std::vector<zgit::Commit>{}));
}

void GetCommit(const Runtime* rt, Request& req, Response& resp) {
  const std::string hash = req.Var("hash");
  if (hash.empty()) return SendTitle(resp, 500, "No hash provided");
  zgit::Lock lock = rt->git->Acquire();
  auto commit = zgit::GetCommit(lock, hash);
  if (!commit) return SendError(resp, 500, commit.error());
  CommitFullInfo info{.info = std::move(commit->commit), .files = {}};
  for (const auto& [name, content] : commit->files) {
    // A file whose header cannot be read is left out of the answer; it does not fail the request.
    if (auto d = GetRepoFileDataFromHeader(content); d) info.files[name] = std::move(*d);
  }
  SendData(resp, std::move(info));
}

void CreateCommit(const Runtime* rt, Request& req, Response& resp) {
  CreateCommitRequest body;
  if (!ReadRequest(req, resp, body)) return;
  // An empty list of files passes this check, unlike in Stage, which refuses it. Whether it makes
  // a commit is left to zgit::CreateCommit.
  if (auto bad = BadName(body.files, false)) return SendError(resp, 400, IncorrectFileName(*bad));
  // The id comes from the request's own values and not from the body, so a client cannot choose
  // the author of a commit.
  const int64_t* id = req.GetValue<int64_t>(kUserIdKey);
  if (id == nullptr) return SendTitle(resp, 500, "Couldn't identify user");
  auto user = user::GetInfo(req.context, *rt->repository, *id);
  if (!user) return SendError(resp, 500, user.error());
  zgit::Lock lock = rt->git->Acquire();
  auto commit = zgit::CreateCommit(lock, user->user_name, user->email.value_or(""), body.message, body.files);
  if (!commit) return SendError(resp, 500, commit.error());
  // The commit exists by now, so 422 tells the client that only the push failed, in contrast to
  // the 500 for a commit that was not made.
  if (auto st = zgit::Push(lock); !st) {
    return SendError(resp, 422, common::Error::Wrap("error push to remote", st.error()));
  }
  SendData(resp, std::move(*commit));
}

// Shared by AddStage and Unstage, which differ only in the zgit call chosen by `add`. The names
// are checked before the lock is taken, so a bad request does not wait for git.
void Stage(const Runtime* rt, Request& req, Response& resp, bool add) {
  StageRequest body;
  if (!ReadRequest(req, resp, body)) return;
  if (body.files.empty()) return SendTitle(resp, 400, "no files provided");
  if (auto bad = BadName(body.files, false)) return SendError(resp, 400, IncorrectFileName(*bad));
  zgit::Lock lock = rt->git->Acquire();
  auto st = add ? zgit::AddStageFiles(lock, body.files) : zgit::UnstageFiles(lock, body.files);
  if (!st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void Checkout(const Runtime* rt, Request& req, Response& resp) {
  const std::string hash = req.Var("hash");
  if (hash.empty()) return SendTitle(resp, 500, "No hash provided");
  const common::Context& ctx = req.context;
  // Held to the end: HEAD's files and the master hash read below have to be still true when the
  // deletions are worked out and master is moved.
  zgit::Lock lock = rt->git->Acquire();
  auto versions = zgit::GetCommitsFiles(lock, hash);
  if (!versions) return SendError(resp, 500, versions.error());
  auto current = GetCurrentDorvVersion(ctx, *rt->repository);
  if (!current) return SendError(resp, 500, current.error());
  // Decided before any script is loaded or run, so a refused checkout has changed neither the
  // database nor git. The log line has to come before the answer is built, because `detail` is
  // moved into it.
  if (auto detail = OtherReleases(*versions, *current)) {
    common::log::Print(fmt::format("checkout of {} refused:{}", hash, *detail));
    ServiceError e{.id = "",
                   .title = "Some commit files were created with a different version of DORV. Details in the log.",
                   .detail = std::move(*detail),
                   .source = "",
                   .code = ""};
    return SendResponse(ServiceResponse{.code = 500, .data = {}, .errors = {std::move(e)}}, resp);
  }
  // The empty hash stands for the current commit, whose files are compared with those of the
  // target.
  auto head = zgit::GetCommitsFiles(lock, "");
  if (!head) return SendError(resp, 500, head.error());
  auto master = zgit::GetHeadHash(lock);
  if (!master) return SendError(resp, 500, master.error());

  // The scripts come from the commit itself, not from the work tree.
  std::vector<std::string> names;
  for (const auto& [name, version] : *versions) names.push_back(name);
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const std::string& name : InTypeOrder(std::move(names))) {
    auto script = zgit::GetScriptFromCommit(lock, hash, name);
    if (!script) return SendError(resp, 500, script.error());
    scripts.emplace_back(name, std::move(*script));
  }
  std::vector<std::string> dropped;
  // With files A, B and C in the current commit and A and B in the target, only C is dropped.
  // Files found only in the target need nothing here, as their scripts create them.
  for (const auto& [name, version] : *head) {
    if (!versions->contains(name)) dropped.push_back(name);
  }
  if (auto st = ApplyCheckout(ctx, *rt->repository, scripts, InTypeOrder(std::move(dropped))); !st) {
    return SendError(resp, 500, st.error());
  }

  // The repository holds the commit now; master follows it, keeping a
  // master the commit does not contain in a branch of its own.
  auto contains = zgit::Contains(lock, hash, *master);
  if (!contains) return SendError(resp, 500, contains.error());
  if (!*contains) {
    if (auto st = KeepInBackup(lock, *master); !st) return SendError(resp, 500, st.error());
  }
  if (auto st = zgit::SwitchMasterToCommit(lock, hash); !st) return SendError(resp, 500, st.error());
  // The database and the local master have both moved by now, so a failure here is answered with
  // 422 and concerns the remote alone.
  if (auto st = zgit::Push(lock); !st) {
    return SendError(resp, 422, common::Error::Wrap("error push after checkout", st.error()));
  }
  SendOk(resp);
}

void RestoreFile(const Runtime* rt, Request& req, Response& resp) {
  const std::string hash = req.Var("hash");
  const std::string file = req.Var("file");
  if (hash.empty()) return SendTitle(resp, 500, "No hash provided");
  if (file.empty()) return SendTitle(resp, 500, "No file provided");
  if (!zgit::IsComponentFileName(file)) return SendError(resp, 400, IncorrectFileName(file));
  const common::Context& ctx = req.context;
  zgit::Lock lock = rt->git->Acquire();
  auto script = zgit::GetScriptFromCommit(lock, hash, file);
  if (!script) return SendError(resp, 500, script.error());
  // Stands before the write, so a script of another release reaches neither the work tree nor the
  // database. The file is written next, while `script` still holds its text; the last step moves
  // it away.
  if (auto st = SameRelease(ctx, *rt->repository, file, *script); !st) return SendError(resp, 500, st.error());
  if (auto st = zgit::WriteFile(lock, file, *script, 0644); !st) return SendError(resp, 500, st.error());
  if (auto st = app::RunScript(ctx, *rt->repository, std::move(*script)); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void RollbackFiles(const Runtime* rt, Request& req, Response& resp) {
  StageRequest body;
  if (!ReadRequest(req, resp, body)) return;
  if (body.files.empty()) return SendTitle(resp, 400, "no files provided");
  if (auto bad = BadName(body.files, true)) return SendError(resp, 400, IncorrectFileName(*bad));
  zgit::Lock lock = rt->git->Acquire();
  // The files are handled one by one in the order given, not in type order and not in a common
  // transaction. The first failure ends the request, and the files before it stay rolled back.
  for (const std::string& name : body.files) {
    if (name.empty()) continue;
    if (auto st = RollbackOne(req.context, *rt->repository, lock, name); !st) return SendError(resp, 500, st.error());
  }
  SendOk(resp);
}

void RollbackFile(const Runtime* rt, Request& req, Response& resp) {
  const std::string file = req.Var("file");
  if (file.empty()) return SendTitle(resp, 500, "no file path provided");
  if (!zgit::IsComponentFileName(file)) return SendError(resp, 400, IncorrectFileName(file));
  zgit::Lock lock = rt->git->Acquire();
  if (auto st = RollbackOne(req.context, *rt->repository, lock, file); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void GetRemotes(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  auto url = zgit::GetRemote(lock, "origin");
  if (!url) return SendError(resp, 500, url.error());
  // Members in braces are initialised from left to right, so the name is settled while `url` still
  // holds its text. Moving the url out first would make the emptiness test read a moved-from
  // string. No remote gives an empty url and no name.
  RemotesRequest r{.name = url->empty() ? "" : "origin", .url = std::move(*url)};
  SendData(resp, std::move(r));
}

void AddRemote(const Runtime* rt, Request& req, Response& resp) {
  RemotesRequest body;
  if (!ReadRequest(req, resp, body)) return;
  const std::string& url = body.url;
  // The prefix "http" covers https as well. A url must also end in ".git", so the short form that
  // begins with a user name and no scheme is refused.
  if (url.empty() || !(url.starts_with("http") || url.starts_with("ssh")) || !url.ends_with(".git")) {
    return SendTitle(resp, 400, "no correct url provided");
  }
  if (body.name.empty()) body.name = "origin";
  zgit::Lock lock = rt->git->Acquire();
  if (auto st = zgit::SetRemote(lock, body.name, url); !st) {
    // A url that zgit itself turns down is the client's mistake and gives 400; other failures to
    // set the remote give 500.
    return SendError(resp, zgit::IsRemoteUrlRefused(st.error()) ? 400 : 500, st.error());
  }
  SendOk(resp);
}

void DelRemote(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  if (auto st = zgit::DeleteRemote(lock, "origin"); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void Push(const Runtime* rt, Request&, Response& resp) {
  zgit::Lock lock = rt->git->Acquire();
  // Here the push is the whole request, so its failure is a plain 500; the 422 of CreateCommit and
  // Checkout marks a push that failed after other work had succeeded.
  if (auto st = zgit::Push(lock); !st) return SendError(resp, 500, st.error());
  SendOk(resp);
}

void AddStage(const Runtime* rt, Request& req, Response& resp) { Stage(rt, req, resp, true); }

void Unstage(const Runtime* rt, Request& req, Response& resp) { Stage(rt, req, resp, false); }

}  // namespace

// Lets a request through to the next handler only when a git repository is open, and answers 403
// otherwise. The state is read on each request, so a repository initialised later is let through
// without building the routes again. The runtime is kept as a plain pointer and has to outlive the
// handlers made here.
Middleware RepositoryInitializedCheckMiddleware(const Runtime* runtime) {
  return [runtime](Handler next) -> Handler {
    return [runtime, next = std::move(next)](Request& req, Response& resp) {
      bool open = false;
      if (runtime->git != nullptr) {
        // The inner block gives the lock back before `next` runs, because the git handlers take it
        // themselves. The repository's state can therefore change between this test and the
        // handler, which still has to deal with zgit errors.
        zgit::Lock lock = runtime->git->Acquire();
        open = zgit::IsOpen(lock);
      }
      if (!open) return SendTitle(resp, 403, "git repository is not initialized");
      next(req, resp);
    };
  };
}

void AddGitHandlers(const Runtime* runtime, Handlers& handlers) {
  // Without a git object no git handler is entered in the map, which is what allows the handlers
  // to use `rt->git` without a null check.
  if (runtime->git == nullptr) return;
  handlers["initEmptyRepoHandler"] = internal::Bind(runtime, InitEmptyRepo);
  handlers["getHeadHashHandler"] = internal::Bind(runtime, GetHeadHash);
  handlers["getStatusHandler"] = internal::Bind(runtime, GetStatus);
  handlers["getBranchesHandler"] = internal::Bind(runtime, GetBranches);
  handlers["getCommitsHandler"] = internal::Bind(runtime, GetCommits);
  handlers["getBranchCommitsHandler"] = internal::Bind(runtime, GetBranchCommits);
  handlers["getCommitHandler"] = internal::Bind(runtime, GetCommit);
  handlers["createCommitHandler"] = internal::Bind(runtime, CreateCommit);
  handlers["addStageHandler"] = internal::Bind(runtime, AddStage);
  handlers["unstageHandler"] = internal::Bind(runtime, Unstage);
  handlers["checkoutHandler"] = internal::Bind(runtime, Checkout);
  handlers["restoreFileHandler"] = internal::Bind(runtime, RestoreFile);
  handlers["rollbackFilesHandler"] = internal::Bind(runtime, RollbackFiles);
  handlers["rollbackFileHandler"] = internal::Bind(runtime, RollbackFile);
  handlers["getRemotesHandler"] = internal::Bind(runtime, GetRemotes);
  handlers["addRemoteHandler"] = internal::Bind(runtime, AddRemote);
  handlers["delRemoteHandler"] = internal::Bind(runtime, DelRemote);
  handlers["pushHandler"] = internal::Bind(runtime, Push);
}

}  // namespace dorv::services
