/*
 * Builds the property dictionary from a series of repository queries, joining their rows in memory
 * by id or name. Dependencies are read before the component properties that take them, and static
 * list values before the dynamic ones that follow them. Map entries are made on first use, so a
 * row naming an unknown type or property adds an entry with default fields.
 */
#include "dorv/pkg/settings/settings.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/pg/tx.h"
#include "dorv/pkg/settings/statements.h"

namespace dorv::settings {
namespace {

using common::pg::Row;

std::string Text(const Row& row, int col) { return row.Get(col).value_or(""); }

// NULL, text without leading digits and numbers beyond int64_t all give 0, because from_chars then
// leaves n alone; "12x" gives 12.
int64_t Number(const Row& row, int col) {
  const std::string s = Text(row, col);
  int64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

std::optional<int64_t> OptNumber(const Row& row, int col) {
  if (row.IsNull(col)) return std::nullopt;
  return Number(row, col);
}

// PostgreSQL writes a boolean as "t" or "f" in text form; NULL reads as false.
bool Flag(const Row& row, int col) { return Text(row, col) == "t"; }

struct Source {
  std::string property;
  std::string sql;
};

// The rows of a list source: it is repository SQL, run read-only and undone.
common::Status AddDynamicList(const common::Context& ctx, common::pg::Pool& repository, const Source& src,
                              std::vector<List>& list) {
  ASSIGN_OR_RETURN(common::pg::Tx tx, repository.Begin(ctx));
  // The lambda gathers the first error of either statement, so that the rollback below runs in
  // every case.
  auto rows = [&]() -> common::Result<common::pg::QueryResult> {
    RETURN_IF_ERROR(tx.Exec(ctx, kReadOnly));
    return tx.Query(ctx, src.sql);
  }();
  common::Status undone = tx.Rollback(ctx);
  // The query's own error wins over one from the rollback.
  if (!rows) return common::Err(rows.error());
  RETURN_IF_ERROR(undone);
  if (rows->Columns().size() < 2) {
    return common::Errf("The list of property {} must return at least 2 columns, got {}", src.property,
                        rows->Columns().size());
  }
  // Further columns are ignored, and a NULL becomes an empty string.
  for (const Row& row : *rows) list.push_back(List{Text(row, 0), Text(row, 1)});
  return common::Ok();
}

}  // namespace

common::Result<Builder> Get(const common::Context& ctx, common::pg::Pool& repository,
                            const std::optional<std::string>& lang) {
  Builder b;
  const std::vector<common::pg::Param> by_lang{lang};

  ASSIGN_OR_RETURN(common::pg::QueryResult components, repository.Query(ctx, kSelectComponents));
  for (const Row& row : components) b.component_types[Text(row, 1)].display_seq = Number(row, 2);

  ASSIGN_OR_RETURN(common::pg::QueryResult deps, repository.Query(ctx, kSelectDependencies));
  std::map<int64_t, std::vector<Dependency>> deps_by_id;
  for (const Row& row : deps) {
    Dependency d{Text(row, 1), Text(row, 2), row.Get(3), Flag(row, 4)};
    deps_by_id[Number(row, 0)].push_back(std::move(d));
  }

  ASSIGN_OR_RETURN(common::pg::QueryResult comp_props, repository.Query(ctx, kSelectComponentProps));
  for (const Row& row : comp_props) {
    ComponentProperties p;
    p.id = Number(row, 0);
    // Copies the group of this component property; without one the vector stays empty and is
    // written as null.
    if (auto found = deps_by_id.find(p.id); found != deps_by_id.end()) p.depending_on = found->second;
    p.property = Text(row, 2);
    p.display_seq = Number(row, 3);
    p.is_required = Flag(row, 4);
    p.is_read_only = Flag(row, 5);
    p.default_value = row.Get(6);
    p.parent_id = OptNumber(row, 7);
    b.component_types[Text(row, 1)].properties.push_back(std::move(p));
  }

  ASSIGN_OR_RETURN(common::pg::QueryResult props, repository.Query(ctx, kSelectProperties, by_lang));
  std::vector<Source> sources;
  for (const Row& row : props) {
    Property p;
    p.prompt = Text(row, 1);
    p.type = Text(row, 2);
    p.help_text = row.Get(3);
    p.display_group_id = row.Get(6);
    p.max_length = OptNumber(row, 7);
    // Only noted here, to be run once the static values are in place. A DYNAMIC property with a
    // NULL source just gets no rows.
    if (row.Get(4) == std::optional<std::string>("DYNAMIC") && !row.IsNull(5)) {
      sources.push_back(Source{Text(row, 0), Text(row, 5)});
    }
    b.properties[Text(row, 0)] = std::move(p);
  }

  ASSIGN_OR_RETURN(common::pg::QueryResult lists, repository.Query(ctx, kSelectStaticLists, by_lang));
  for (const Row& row : lists) b.properties[Text(row, 2)].list.push_back(List{Text(row, 0), Text(row, 1)});

  for (const Source& src : sources)
    RETURN_IF_ERROR(AddDynamicList(ctx, repository, src, b.properties[src.property].list));

  ASSIGN_OR_RETURN(common::pg::QueryResult regions, repository.Query(ctx, kSelectRegionTypes, by_lang));
  // This query returns the value first and the display text second, the reverse of the static
  // lists; the event types below do the same.
  for (const Row& row : regions) b.region_types.push_back(List{Text(row, 1), Text(row, 0)});

  ASSIGN_OR_RETURN(common::pg::QueryResult groups, repository.Query(ctx, kSelectDisplayGroups, by_lang));
  for (const Row& row : groups) b.display_groups[Text(row, 0)] = DisplayGroup{Text(row, 1), Text(row, 2)};

  ASSIGN_OR_RETURN(common::pg::QueryResult events, repository.Query(ctx, kSelectEventTypes));
  for (const Row& row : events) b.event_types[Text(row, 2)].push_back(List{Text(row, 1), Text(row, 0)});

  return b;
}

}  // namespace dorv::settings
