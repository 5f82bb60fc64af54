#include "muro/pkg/region/calendar/calendar.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "common/datasource/batches.h"
#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/component/data_text.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/item/item.h"
#include "muro/pkg/region/calendar/statements.h"
#include "muro/pkg/region/tabular/tabular.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/sql/query/wrapper.h"
#include "muro/pkg/subs/subs.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::calendar {
namespace {

constexpr const char* kMask = "yyyymmddhh24miss";
constexpr const char* kIsoMask = "YYYY-MM-DD\"T\"HH24:MI:SS";

struct Columns {
  std::string display;
  std::string start;
  std::optional<std::string> end;
  std::optional<std::string> view_link;
  std::optional<std::string> css;
};

}  // namespace

common::Status Calendar::Render(const RequestScope& rq, const std::string& region_id, session::Session& /*session*/,
                                common::pg::Executor& xdb) {
  items.clear();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kCalendarSettings, {region_id}));
  ASSIGN_OR_RETURN(height, common::pg::ScanOptInt32(row, 0));
  ASSIGN_OR_RETURN(std::vector<std::string> view_list, common::pg::ScanTexts(row, 1));
  ASSIGN_OR_RETURN(show_time, common::pg::ScanBool(row, 2));
  ASSIGN_OR_RETURN(drag_drop, common::pg::ScanBool(row, 3));
  ASSIGN_OR_RETURN(tooltip, common::pg::ScanBool(row, 4));
  ASSIGN_OR_RETURN(weekend, common::pg::ScanBool(row, 5));
  ASSIGN_OR_RETURN(std::vector<std::string> input, common::pg::ScanTexts(row, 6));
  page_id = row.Get(7).value_or("");
  ASSIGN_OR_RETURN(items, tabular::SourceItems(rq, page_id, input, xdb));
  views.clear();
  for (size_t i = 0; i < view_list.size(); ++i) views += (i == 0 ? "" : ",") + view_list[i];
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewCalendar() { return std::make_unique<Calendar>(); }

common::Status GetData(const RequestScope& rq, session::Session& session, common::pg::Executor& xdb,
                       const std::string& region_id, const std::function<common::Status(const CalendarData&)>& each) {
  ASSIGN_OR_RETURN(common::pg::Row source_row, MetaQueryRow(rq, xdb, kCalendarSource, {region_id}));
  component::Source src;
  src.text = source_row.Get(0);
  src.type = source_row.Get(1);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(source_row, 2));
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(source_row, 3));

  ASSIGN_OR_RETURN(common::pg::Row col_row, MetaQueryRow(rq, xdb, kCalendarColumns, {region_id}));
  Columns cols;
  ASSIGN_OR_RETURN(cols.display, common::pg::ScanText(col_row, 0));
  ASSIGN_OR_RETURN(cols.start, common::pg::ScanText(col_row, 1));
  cols.end = col_row.Get(2);
  cols.view_link = col_row.Get(3);
  cols.css = col_row.Get(4);

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, *tx));
  while (!sql.empty() && sql.back() == ';') sql.pop_back();
  std::vector<common::datasource::Bind> args = component::SourceArgs(tx->Type(), sql, src.input, values);

  // Only the date window's bounds are request values; they go in as binds.
  const char* to_time = tx->Type() == query::kOracle ? "to_date" : "to_timestamp";
  query::Wrapper w = query::Wrapper::NewWithDialect(tx->Type(), sql, "src", args);
  w.Where(fmt::format("{} <= {}({},'{}')", cols.start, to_time, w.Var(session.Get("G02")), kMask));
  if (cols.end) {
    w.Where(fmt::format("({0} >= {1}({2},'{3}') or {0} is null)", *cols.end, to_time, w.Var(session.Get("G01")),
                        kMask));
  }
  ASSIGN_OR_RETURN(std::vector<query::ColumnDescription> described,
                   query::GetColumnDescriptions(rq.ctx, tx->sql(), sql, args));
  std::vector<std::string> select;
  std::vector<std::string> names;
  for (const query::ColumnDescription& d : described) {
    names.push_back(d.name);
    if (d.name == cols.start || (cols.end && d.name == *cols.end)) {
      select.push_back(fmt::format("to_char({},'{}')", d.name, kIsoMask));
    } else {
      select.push_back(d.name);
    }
  }
  w.Select(std::span<const std::string>(select));
  query::Statement st = w.Build();

  const std::string link = cols.view_link.value_or("");
  auto batch = [&](const common::datasource::Rows& rows) -> common::Status {
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      std::vector<utils::Value> v = utils::RowValues(rows, i);
      std::vector<std::string> texts;
      for (const utils::Value& value : v) texts.push_back(utils::ToString(value));
      CalendarData e;
      for (size_t c = 0; c < texts.size() && c < names.size(); ++c) {
        const std::string& name = names[c];
        if (name == cols.display) {
          e.title = texts[c];
        } else if (name == cols.start) {
          e.start = texts[c];
        } else if (cols.end && name == *cols.end) {
          e.end = texts[c];
        } else if (cols.css && name == *cols.css) {
          e.class_name = texts[c];
        }
      }
      e.title = component::EscapeHtml(e.title);
      e.class_name = component::EscapeHtml(e.class_name);
      if (!link.empty()) {
        auto find = [&](std::string_view name) -> std::optional<std::string> {
          auto it = std::find(names.begin(), names.end(), name);
          const auto at = static_cast<size_t>(it - names.begin());
          if (it == names.end() || at >= texts.size()) return std::nullopt;
          return texts[at];
        };
        e.url = component::FillLink(rq, link, find, session, xdb);
      }
      RETURN_IF_ERROR(each(e));
    }
    return common::Ok();
  };
  return common::datasource::QueryInBatches(tx->sql(), rq.ctx, st.sql, st.binds, component::kBatchRows, batch);
}

}  // namespace muro::region::calendar
