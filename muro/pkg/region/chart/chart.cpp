#include "muro/pkg/region/chart/chart.h"

#include <charconv>
#include <memory>
#include <utility>

#include "common/pg/conn.h"
#include "common/pg/scan.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/authriz/authriz.h"
#include "muro/pkg/component/source.h"
#include "muro/pkg/condition/condition.h"
#include "muro/pkg/region/chart/statements.h"
#include "muro/pkg/request/meta.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"
#include "muro/pkg/utils/rows.h"

namespace muro::region::chart {
namespace {

void WriteNumbers(common::json::Writer& w, const std::vector<double>& numbers) {
  if (numbers.empty()) return w.Null();
  w.BeginArray();
  for (double n : numbers) w.Double(n);
  w.EndArray();
}

void WriteTexts(common::json::Writer& w, const std::vector<std::string>& texts) {
  if (texts.empty()) return w.Null();
  w.BeginArray();
  for (const std::string& t : texts) w.String(t);
  w.EndArray();
}

// The result of the chart's statement.
common::Result<common::datasource::Rows> RunSource(const RequestScope& rq, const component::Source& src,
                                                   session::Session& session, ds::Tx& tx) {
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, tx));
  return tx.Query(rq.ctx, sql, component::SourceArgs(tx.Type(), sql, src.input, values));
}

// The position of column `name`: the last of that name, the first column
// when there is none.
size_t PositionOf(const common::datasource::Rows& rows, const std::string& name) {
  size_t at = 0;
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    if (rows.columns[i] == name) at = i;
  }
  return at;
}

common::Result<size_t> ValueColumn(const common::datasource::Rows& rows, const std::string& name) {
  size_t at = PositionOf(rows, name);
  const std::string type = at < rows.type_names.size() ? rows.type_names[at] : "";
  if (type != "NUMERIC" && type != "NUMBER") return common::Err("Series data type must be of type Numeric");
  return at;
}

common::Result<double> NumberAt(const common::datasource::Rows& rows, size_t row, size_t col) {
  const common::datasource::Text& t = col < rows.rows[row].size() ? rows.rows[row][col] : std::nullopt;
  if (!t) return 0.0;
  double v = 0;
  auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc() || end != t->data() + t->size()) {
    return common::Errf("parsing number \"{}\": invalid syntax", *t);
  }
  return v;
}

std::string CategoryAt(const common::datasource::Rows& rows, size_t row, size_t col) {
  std::vector<utils::Value> v = utils::RowValues(rows, row);
  return col < v.size() ? utils::ToString(v[col]) : "";
}

class PieChart : public Drawable {
 public:
  std::vector<double> series;
  std::vector<std::string> labels;

  common::Status Draw(const RequestScope& rq, session::Session& session, const component::Source& src,
                      const std::string& region_id, const std::string& cat_column, common::pg::Executor& xdb,
                      ds::Tx& tx) {
    ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kPieValueColumn, {region_id}));
    const std::string value_column = row.Get(0).value_or("");
    ASSIGN_OR_RETURN(common::datasource::Rows rows, RunSource(rq, src, session, tx));
    ASSIGN_OR_RETURN(size_t at_value, ValueColumn(rows, value_column));
    const size_t at_label = PositionOf(rows, cat_column);
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      labels.push_back(CategoryAt(rows, i, at_label));
      ASSIGN_OR_RETURN(double v, NumberAt(rows, i, at_value));
      series.push_back(v);
    }
    return common::Ok();
  }

  void WriteJson(common::json::Writer& w) const override {
    w.BeginObject();
    w.Key("series");
    WriteNumbers(w, series);
    w.Key("labels");
    WriteTexts(w, labels);
    w.EndObject();
  }
};

struct Series {
  std::string id;
  std::string name;
  std::string value_column;
  size_t value_index = 0;
  condition::Condition condition;
  std::optional<int64_t> auth_id;
  std::vector<double> data;
};

class StandartChart : public Drawable {
 public:
  std::vector<Series> series;
  std::vector<std::string> categories;

  common::Status Draw(const RequestScope& rq, session::Session& session, const component::Source& src,
                      const std::string& region_id, const std::string& cat_column, common::pg::Executor& xdb,
                      ds::Tx& tx) {
    ASSIGN_OR_RETURN(common::pg::QueryResult all, MetaQuery(rq, xdb, kChartSeries, {region_id}));
    for (const common::pg::Row& row : all) {
      Series s;
      s.id = row.Get(0).value_or("");
      s.name = row.Get(1).value_or("");
      s.value_column = row.Get(2).value_or("");
      ASSIGN_OR_RETURN(s.condition, condition::ScanCondition(row, 3));
      ASSIGN_OR_RETURN(s.auth_id, common::pg::ScanOptInt64(row, 8));
      ASSIGN_OR_RETURN(authriz::Answer a,
                       authriz::IsAuthorized(rq, s.auth_id, authriz::Component{s.id, "SERIES"}, session, xdb));
      if (!a.authorized) continue;
      ASSIGN_OR_RETURN(bool passed, s.condition.Check(rq, session.Values(), tx));
      if (passed) series.push_back(std::move(s));
    }
    ASSIGN_OR_RETURN(common::datasource::Rows rows, RunSource(rq, src, session, tx));
    for (Series& s : series) {
      ASSIGN_OR_RETURN(s.value_index, ValueColumn(rows, s.value_column));
    }
    const size_t at_category = PositionOf(rows, cat_column);
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      categories.push_back(CategoryAt(rows, i, at_category));
      for (Series& s : series) {
        ASSIGN_OR_RETURN(double v, NumberAt(rows, i, s.value_index));
        s.data.push_back(v);
      }
    }
    return common::Ok();
  }

  void WriteJson(common::json::Writer& w) const override {
    w.BeginObject();
    w.Key("series");
    if (series.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const Series& s : series) {
        w.BeginObject();
        w.Key("name");
        w.String(s.name);
        w.Key("data");
        WriteNumbers(w, s.data);
        w.EndObject();
      }
      w.EndArray();
    }
    w.Key("categories");
    WriteTexts(w, categories);
    w.EndObject();
  }
};

}  // namespace

void Chart::WriteJson(common::json::Writer& w) const {
  w.BeginObject();
  w.Key("type");
  w.String(type);
  if (width) {
    w.Key("width");
    w.Int(*width);
  }
  if (height) {
    w.Key("height");
    w.Int(*height);
  }
  w.Key("chart");
  if (chart) {
    chart->WriteJson(w);
  } else {
    w.Null();
  }
  w.EndObject();
}

common::Status Chart::Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                             common::pg::Executor& xdb) {
  chart.reset();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kChartSettings, {region_id}));
  component::Source src;
  src.text = row.Get(0);
  src.type = row.Get(1);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(row, 2));
  std::optional<std::string> chart_type = row.Get(3);
  std::optional<std::string> cat_column = row.Get(4);
  ASSIGN_OR_RETURN(bool dynamic_load, common::pg::ScanBool(row, 5));
  ASSIGN_OR_RETURN(width, common::pg::ScanOptInt32(row, 6));
  ASSIGN_OR_RETURN(height, common::pg::ScanOptInt32(row, 7));
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(row, 8));
  type = chart_type.value_or("");

  if (!src.text) return common::Err("Source for chart region is empty");
  if (!chart_type) return common::Err("Chart label column is empty");
  if (!cat_column) return common::Err("Chart category column is empty");
  if (dynamic_load && rq.proc_type.empty()) return common::Ok();

  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  if (*chart_type == "DONUT") {
    auto pie = std::make_shared<PieChart>();
    RETURN_IF_ERROR(pie->Draw(rq, session, src, region_id, *cat_column, xdb, *tx));
    chart = std::move(pie);
  } else {
    auto standard = std::make_shared<StandartChart>();
    RETURN_IF_ERROR(standard->Draw(rq, session, src, region_id, *cat_column, xdb, *tx));
    chart = std::move(standard);
  }
  return common::Ok();
}

std::unique_ptr<component::Renderer> NewChart() { return std::make_unique<Chart>(); }

}  // namespace muro::region::chart
