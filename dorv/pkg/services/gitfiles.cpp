#include "dorv/pkg/services/gitfiles.h"

#include <cstdio>
#include <set>
#include <ctime>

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
                                                                        common::pg::Pool& pool,
                                                                        const std::string& id,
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
  const std::set<std::string> held = zgit::FilesHeldByIndex(lock, by_name);
  for (size_t i = 0; i < list.size(); ++i) {
    if (held.contains(names[i])) {
      written[names[i]] = *ExportComponentToRepoFileData(list[i]);
      continue;
    }
    // An unchanged file is left alone, so that its time and the index's
    // cached state stay as they are.
    auto old = zgit::ReadFile(lock, names[i]);
    if (!old || *old != scripts[i]) {
      auto replaced = zgit::ReplaceFile(lock, names[i], scripts[i], 0666);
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

common::Result<std::map<std::string, ExtraStatus>> ComputeStatus(const common::Context& ctx, common::pg::Pool& pool,
                                                                  zgit::Lock& lock) {
  // Read before the components, so that a save after this moment is seen by
  // the next status.
  ASSIGN_OR_RETURN(auto now, DatabaseLocalTime(ctx, pool));
  const auto last = zgit::LastStatusTime(lock);

  Step step("GetComponentsListUpdatedAfter");
  // Until a status has completed, every component is compared: changes may
  // have been made while the server was down.
  auto changed = last == std::chrono::system_clock::time_point{}
                     ? app::GetFullComponentsList(ctx, pool)
                     : app::GetComponentsListUpdatedAfter(ctx, pool, last - kStatusMargin);
  if (!changed) return common::Err(changed.error());
  step.Done();

  step = Step("saveComponentsListToRepo");
  ASSIGN_OR_RETURN(auto known, SaveComponentsListToRepo(ctx, pool, lock, *changed));
  step.Done();

  step = Step("GetTrackedFiles");
  // Names and blob ids only: a committed file is read only when its
  // component is gone and its header is wanted.
  std::map<std::string, std::string> committed;
  if (auto files = zgit::GetTrackedFileIds(lock); files) {
    committed = std::move(*files);
  } else if (!zgit::IsRepositoryEmpty(files.error())) {
    return common::Err(files.error());
  }
  step.Done();

  step = Step("Status of files");
  // Which components exist, all in one light query, for the committed
  // files; the data of every component, in one query too, only when a
  // changed file is not one of those written above.
  std::set<std::pair<std::string, std::string>> keys;
  if (!committed.empty()) {
    auto all = app::GetComponentKeys(ctx, pool);
    if (!all) return common::Err(common::Error::Wrap("error get component data", all.error()));
    keys = std::move(*all);
  }
  std::map<std::pair<std::string, std::string>, app::ExportComponent> existing;
  bool read_existing = false;
  auto lookup = [&](const std::string& id,
                    const std::string& type) -> common::Result<std::optional<app::ExportComponent>> {
    if (!read_existing) {
      auto all = app::GetFullComponentsList(ctx, pool);
      if (!all) return common::Err(common::Error::Wrap("error get component data", all.error()));
      for (app::ExportComponent& c : *all) {
        auto key = std::pair{Text(c.id), Text(c.type)};
        existing.emplace(std::move(key), std::move(c));
      }
      read_existing = true;
    }
    auto found = existing.find(std::pair{id, type});
    if (found == existing.end()) return std::optional<app::ExportComponent>();
    return std::optional<app::ExportComponent>(found->second);
  };
  for (const auto& [name, blob_id] : committed) {
    if (keys.contains(GetIdAndTypeFromFilename(name))) continue;
    // Only component files are ever removed; anything else committed by
    // hand stays in the work tree.
    (void)zgit::RemoveFile(lock, name);  // already gone or not a component file
    auto content = zgit::GetFileContentFromRepo(lock, name);
    if (!content) return common::Err(common::Error::Wrap(fmt::format("error get content of {}", name), content.error()));
    if (auto d = GetRepoFileDataFromHeader(*content); d) known[name] = std::move(*d);
  }
  ASSIGN_OR_RETURN(auto status, zgit::GetStatus(lock));
  std::map<std::string, ExtraStatus> result;
  for (const auto& [path, st] : status) {
    auto [id, type] = GetIdAndTypeFromFilename(path);
    if (id.empty() || !KnownType(type)) continue;
    ExtraStatus e{.status = st, .component = std::nullopt, .data = std::nullopt};
    std::optional<RepoFileData> data;
    if (auto k = known.find(path); k != known.end()) {
      data = k->second;
    } else if (auto c = lookup(id, type); c) {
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
