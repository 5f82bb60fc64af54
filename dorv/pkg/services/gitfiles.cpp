#include "dorv/pkg/services/gitfiles.h"

#include <cstdio>
#include <ctime>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/log/log.h"
#include "common/pg/pool.h"
#include "common/pg/tx.h"
#include "dorv/pkg/services/statements.h"

namespace dorv::services {
namespace {

std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

bool KnownType(std::string_view type) {
  for (std::string_view t : kComponentTypes) {
    if (t == type) return true;
  }
  return false;
}

// Times one step and prints its "elapsed" line.
class Step {
 public:
  explicit Step(std::string_view label) : label_(label), start_(std::chrono::steady_clock::now()) {}
  void Done() {
    fmt::print("elapsed {} {}\n", label_, DurationText(std::chrono::steady_clock::now() - start_));
    std::fflush(stdout);
  }

 private:
  std::string_view label_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::optional<RepoFileData> ExportComponentToRepoFileData(const std::optional<app::ExportComponent>& c) {
  if (!c) return std::nullopt;
  RepoFileData d{
      .component = Text(c->type),
      .data = ComponentData{.id = Text(c->id),
                            .name = Text(c->name),
                            .type = Text(c->subtype),
                            .editor = Text(c->author),
                            .edit_time = Text(c->date)},
  };
  if (d.component == "PAGE") {
    const std::string& name = d.data.name;
    const size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) == std::string::npos) {
      d.data.name = fmt::format("{} - {}", name.substr(0, dot), name.substr(dot + 1));
    }
  }
  return d;
}

std::pair<std::string, std::string> GetIdAndTypeFromFilename(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) {
    return {std::string(name), ""};
  }
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

common::Result<std::optional<app::ExportComponent>> GetExportComponent(const common::Context& ctx,
                                                                       common::pg::Pool& pool, const std::string& id,
                                                                       const std::string& type) {
  auto c = app::GetExportComponentByIdAndType(ctx, pool, id, type);
  if (!c) return common::Err(common::Error::Wrap("error get component data", c.error()));
  return c;
}

common::Result<std::string> GetCurrentDorvVersion(const common::Context& ctx, common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::Row row, pool.QueryRow(ctx, kSelectRelease));
  std::optional<std::string> v = row.Get(0);
  if (!v) return common::Err("the release number of the repository is NULL");
  return std::move(*v);
}

common::Error IncorrectFileName(std::string_view name) {
  return common::Error::New(fmt::format("incorrect file name: {}", name));
}

common::Result<std::map<std::string, RepoFileData>> SaveComponentsListToRepo(
    const common::Context& ctx, common::pg::Pool& pool, zgit::Lock& lock,
    const std::vector<app::ExportComponent>& list) {
  std::map<std::string, RepoFileData> written;
  if (list.empty()) return written;
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const app::ExportComponent& c : list) {
    names.push_back(fmt::format("{}.{}", Text(c.id), Text(c.type)));
    if (!zgit::IsComponentFileName(names.back())) return common::Err(IncorrectFileName(names.back()));
  }
  ASSIGN_OR_RETURN(std::vector<std::string> scripts, app::ExportComponentsListToScriptsArray(ctx, pool, list));
  if (scripts.size() != list.size()) return common::Err("the export gave a script count unlike the component count");
  std::map<std::string, std::string_view> by_name;
  for (size_t i = 0; i < list.size(); ++i) by_name.emplace(names[i], scripts[i]);
  const auto known = zgit::CompareWithIndex(lock, by_name);
  zgit::WorkTreeFiles files(lock);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto k = known.find(names[i]);
    const zgit::IndexedContent state = k == known.end() ? zgit::IndexedContent::kUnknown : k->second;
    // An unchanged file is left alone, so that its time and the index's
    // cached state stay as they are; one the index shows holding another
    // text is written without being read first.
    bool write = state == zgit::IndexedContent::kOther;
    if (state == zgit::IndexedContent::kUnknown) {
      auto old = files.Read(names[i]);
      write = !old || *old != scripts[i];
    }
    if (write) {
      auto replaced = files.Replace(names[i], scripts[i], 0666);
      if (!replaced) {
        return common::Err(common::Error::Wrap(fmt::format("error writing {}", names[i]), replaced.error()));
      }
      // A link left in the work tree would block every status; the
      // component's file is what belongs there.
      if (*replaced) common::log::Printf("replaced the symbolic link {} by the component's file", names[i]);
    }
    written[names[i]] = *ExportComponentToRepoFileData(list[i]);
  }
  return written;
}

common::Result<std::chrono::system_clock::time_point> DatabaseLocalTime(const common::Context& ctx,
                                                                        common::pg::Pool& pool) {
  ASSIGN_OR_RETURN(common::pg::Row row, pool.QueryRow(ctx, kSelectLocalTimestamp));
  const std::string text = row.Get(0).value_or("");  // "2026-12-16 17:01:02.345678", fraction optional
  std::tm tm{};
  int micros = 0;
  char frac[8] = {};
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%6[0-9]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                            &tm.tm_hour, &tm.tm_min, &tm.tm_sec, frac);
  if (n < 6) return common::Errf("cannot read the database time \"{}\"", text);
  if (n == 7) {
    std::string f(frac);
    f.resize(6, '0');
    micros = std::stoi(f);
  }
  const std::chrono::year_month_day day{std::chrono::year(tm.tm_year), std::chrono::month(tm.tm_mon),
                                        std::chrono::day(tm.tm_mday)};
  if (!day.ok()) return common::Errf("cannot read the database time \"{}\"", text);
  return std::chrono::sys_days(day) + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
         std::chrono::seconds(tm.tm_sec) + std::chrono::microseconds(micros);
}

namespace {

// The components whose files a status rewrites: every one until a status
// has completed (changes may have been made while the server was down),
// then those changed since the last status less kStatusMargin.
common::Result<std::vector<app::ExportComponent>> ChangedComponents(const common::Context& ctx, common::pg::Pool& pool,
                                                                    std::chrono::system_clock::time_point last) {
  if (last == std::chrono::system_clock::time_point{}) return app::GetFullComponentsList(ctx, pool);
  return app::GetComponentsListUpdatedAfter(ctx, pool, last - kStatusMargin);
}

// Names and blob ids of the committed files, none in an empty repository:
// a committed file is read only when its component is gone and its header
// is wanted.
common::Result<std::map<std::string, std::string>> CommittedFiles(zgit::Lock& lock) {
  auto files = zgit::GetTrackedFileIds(lock);
  if (files) return std::move(*files);
  if (zgit::IsRepositoryEmpty(files.error())) return std::map<std::string, std::string>();
  return common::Err(files.error());
}

// Which components exist, by id and type, all in one light query for the
// committed files; none for an empty repository.
common::Result<std::set<std::pair<std::string, std::string>>> ComponentKeys(
    const common::Context& ctx, common::pg::Pool& pool, const std::map<std::string, std::string>& committed) {
  if (committed.empty()) return std::set<std::pair<std::string, std::string>>();
  auto all = app::GetComponentKeys(ctx, pool);
  if (!all) return common::Err(common::Error::Wrap("error get component data", all.error()));
  return std::move(*all);
}

// Every component by id and type with its data, read at the first lookup
// (only when a changed file is not one of those the status wrote): one
// query in place of one per file.
class ComponentIndex {
 public:
  ComponentIndex(const common::Context& ctx, common::pg::Pool& pool) : ctx_(ctx), pool_(pool) {}

  common::Result<std::optional<app::ExportComponent>> Find(const std::string& id, const std::string& type) {
    if (!read_) {
      auto all = app::GetFullComponentsList(ctx_, pool_);
      if (!all) return common::Err(common::Error::Wrap("error get component data", all.error()));
      for (app::ExportComponent& c : *all) {
        auto key = std::pair{Text(c.id), Text(c.type)};
        existing_.emplace(std::move(key), std::move(c));
      }
      read_ = true;
    }
    auto found = existing_.find(std::pair{id, type});
    if (found == existing_.end()) return std::optional<app::ExportComponent>();
    return std::optional<app::ExportComponent>(found->second);
  }

 private:
  const common::Context& ctx_;
  common::pg::Pool& pool_;
  std::map<std::pair<std::string, std::string>, app::ExportComponent> existing_;
  bool read_ = false;
};

// Removes the work-tree files of committed components that are gone; their
// data comes from the committed file's header into `known`.
common::Status RemoveGoneComponentFiles(zgit::Lock& lock, const std::map<std::string, std::string>& committed,
                                        const std::set<std::pair<std::string, std::string>>& keys,
                                        std::map<std::string, RepoFileData>& known) {
  for (const auto& [name, blob_id] : committed) {
    if (keys.contains(GetIdAndTypeFromFilename(name))) continue;
    // Only component files are ever removed; anything else committed by
    // hand stays in the work tree.
    (void)zgit::RemoveFile(lock, name);  // already gone or not a component file
    auto content = zgit::GetFileContentFromRepo(lock, name);
    if (!content)
      return common::Err(common::Error::Wrap(fmt::format("error get content of {}", name), content.error()));
    if (auto d = GetRepoFileDataFromHeader(*content); d) known[name] = std::move(*d);
  }
  return common::Ok();
}

// The library's status of every component file with its component's data:
// the data written or read from a header, else the component's; the file of
// a component that is gone is removed and left out.
common::Result<std::map<std::string, ExtraStatus>> StatusWithData(zgit::Lock& lock,
                                                                  const std::map<std::string, RepoFileData>& known,
                                                                  ComponentIndex& index) {
  ASSIGN_OR_RETURN(auto status, zgit::GetStatus(lock));
  std::map<std::string, ExtraStatus> result;
  for (const auto& [path, st] : status) {
    auto [id, type] = GetIdAndTypeFromFilename(path);
    if (id.empty() || !KnownType(type)) continue;
    ExtraStatus e{.status = st, .component = std::nullopt, .data = std::nullopt};
    std::optional<RepoFileData> data;
    if (auto k = known.find(path); k != known.end()) {
      data = k->second;
    } else if (auto c = index.Find(id, type); c) {
      if (!*c) {
        (void)zgit::RemoveFile(lock, path);  // already gone or not a component file
        continue;
      }
      data = ExportComponentToRepoFileData(*c);
    }
    if (data) {
      e.component = std::move(data->component);
      e.data = std::move(data->data);
    }
    result[path] = std::move(e);
  }
  return result;
}

}  // namespace

common::Result<std::map<std::string, ExtraStatus>> ComputeStatus(const common::Context& ctx, common::pg::Pool& pool,
                                                                 zgit::Lock& lock) {
  // Read before the components, so that a save after this moment is seen by
  // the next status.
  ASSIGN_OR_RETURN(auto now, DatabaseLocalTime(ctx, pool));
  const auto last = zgit::LastStatusTime(lock);

  Step step("GetComponentsListUpdatedAfter");
  ASSIGN_OR_RETURN(auto changed, ChangedComponents(ctx, pool, last));
  step.Done();

  step = Step("saveComponentsListToRepo");
  ASSIGN_OR_RETURN(auto known, SaveComponentsListToRepo(ctx, pool, lock, changed));
  step.Done();

  step = Step("GetTrackedFiles");
  ASSIGN_OR_RETURN(auto committed, CommittedFiles(lock));
  step.Done();

  step = Step("Status of files");
  ASSIGN_OR_RETURN(auto keys, ComponentKeys(ctx, pool, committed));
  RETURN_IF_ERROR(RemoveGoneComponentFiles(lock, committed, keys, known));
  ComponentIndex index(ctx, pool);
  ASSIGN_OR_RETURN(auto result, StatusWithData(lock, known, index));
  step.Done();

  zgit::SetLastStatusTime(lock, now);
  return result;
}

common::Status RunInTransaction(const common::Context& ctx, common::pg::Pool& pool, int64_t id,
                                const DeleteOperation& op) {
  ASSIGN_OR_RETURN(common::pg::Tx tx, pool.Begin(ctx));
  if (auto st = op(ctx, id, tx); !st) {
    (void)tx.Rollback(ctx);  // the delete's error is the one to report
    return st;
  }
  return tx.Commit(ctx);
}

std::string DurationText(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (d < std::chrono::microseconds(1)) return fmt::format("{}ns", d.count());
  if (d < std::chrono::milliseconds(1)) return fmt::format("{}µs", ns / 1e3);
  if (d < std::chrono::seconds(1)) return fmt::format("{}ms", ns / 1e6);
  return fmt::format("{}s", ns / 1e9);
}

}  // namespace dorv::services
