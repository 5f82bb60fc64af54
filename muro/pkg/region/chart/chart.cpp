/*
 * Draws a chart by running the developer's query on its data source and writing the rows straight
 * into JSON fragments. The settings choose between a pie and a series chart; both hand two
 * callbacks to a shared runner, one that fixes column positions from the result's description and
 * one that appends the values of a batch. The fragments are finished after the whole statement has
 * succeeded, and the JSON writers later copy them into the page model.
 */
#include "muro/pkg/region/chart/chart.h"

#include <charconv>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/datasource/batches.h"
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

// The chart's statement, its rows handed to `each` a batch at a time, the
// first batch's columns (or, for a statement without rows, the columns of
// its whole, empty result) to `columns` before any row.
common::Status RunSource(const RequestScope& rq, const component::Source& src, session::Session& session, ds::Tx& tx,
                         const std::function<common::Status(const common::datasource::Rows&)>& columns,
                         const std::function<common::Status(const common::datasource::Rows&)>& each) {
  // One set of values serves both the statement's text and its binds, so the two agree.
  const exec::Values values = session.Values();
  ASSIGN_OR_RETURN(std::string sql, component::SourceStatement(rq, src, values, tx));
  const std::vector<common::datasource::Bind> args = component::SourceArgs(tx.Type(), sql, src.input, values);
  bool described = false;
  auto batch = [&](const common::datasource::Rows& rows) -> common::Status {
    // exchange returns the old flag, so `columns` runs for the first batch alone. It has to come
    // before `each`, which indexes rows by the positions found there.
    if (!std::exchange(described, true)) RETURN_IF_ERROR(columns(rows));
    return each(rows);
  };
  RETURN_IF_ERROR(common::datasource::QueryInBatches(tx.sql(), rq.ctx, sql, args, component::kBatchRows, batch));
  // A batch has already described the columns, so the second run is not needed.
  if (described) return common::Ok();
  // No batch came, and so no column types: the statement runs once more for
  // them, its result having no row.
  ASSIGN_OR_RETURN(common::datasource::Rows empty, tx.Query(rq.ctx, sql, args));
  return columns(empty);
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

// An unknown name falls back to the first column, whose type then decides. A column without a type
// name counts as not numeric and is refused.
common::Result<size_t> ValueColumn(const common::datasource::Rows& rows, const std::string& name) {
  size_t at = PositionOf(rows, name);
  const std::string type = at < rows.type_names.size() ? rows.type_names[at] : "";
  if (type != "NUMERIC" && type != "NUMBER") return common::Err("Series data type must be of type Numeric");
  return at;
}

common::Result<double> NumberAt(const common::datasource::Rows& rows, size_t row, size_t col) {
  // The arms differ in type, so the conditional makes a temporary, which the const reference keeps
  // alive to the end of the function. A row too short for the column reads as NULL.
  const common::datasource::Text& t = col < rows.rows[row].size() ? rows.rows[row][col] : std::nullopt;
  if (!t) return 0.0;
  double v = 0;
  auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  // The number must use up the whole text: "12.5" gives 12.5, while "12x" stops at the x and is an
  // error. A value outside the range of double fails here too.
  if (ec != std::errc() || end != t->data() + t->size()) {
    return common::Errf("parsing number \"{}\": invalid syntax", *t);
  }
  return v;
}

// A position past the row's end gives an empty text, so the record still has a category and the
// lists stay in step.
std::string CategoryAt(const common::datasource::Rows& rows, size_t row, size_t col) {
  std::vector<utils::Value> v = utils::RowValues(rows, row);
  return col < v.size() ? utils::ToString(v[col]) : "";
}

// The label and the number at the same index belong to one record.
class PieChart : public Drawable {
 public:
  // Written as the rows are read; null when there are none.
  common::json::Written series;
  common::json::Written labels;

  common::Status Draw(const RequestScope& rq, session::Session& session, const component::Source& src,
                      const std::string& region_id, const std::string& cat_column, common::pg::Executor& xdb,
                      ds::Tx& tx) {
    ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kPieValueColumn, {region_id}));
    // A NULL name becomes empty; if no column matches it, the first one is taken.
    const std::string value_column = row.Get(0).value_or("");
    // Shared by the two lambdas: `columns` sets the positions and `each` reads them.
    size_t at_value = 0, at_label = 0;
    common::json::ListWriter numbers, texts;
    auto columns = [&](const common::datasource::Rows& rows) -> common::Status {
      ASSIGN_OR_RETURN(at_value, ValueColumn(rows, value_column));
      at_label = PositionOf(rows, cat_column);
      return common::Ok();
    };
    auto each = [&](const common::datasource::Rows& rows) -> common::Status {
      for (size_t i = 0; i < rows.rows.size(); ++i) {
        texts.Add(CategoryAt(rows, i, at_label));
        // A bad number returns after its label was added, but Draw then fails before either list
        // is finished, so uneven lists are not kept.
        ASSIGN_OR_RETURN(double v, NumberAt(rows, i, at_value));
        numbers.Add(v);
      }
      return common::Ok();
    };
    RETURN_IF_ERROR(RunSource(rq, src, session, tx, columns, each));
    series = std::move(numbers).Finish(common::json::kNullIfEmpty);
    labels = std::move(texts).Finish(common::json::kNullIfEmpty);
    return common::Ok();
  }

  void WriteJson(common::json::Writer& w) const override {
    w.Reserve(series.text.size() + labels.text.size() + 64);
    w.BeginObject();
    w.Key("series");
    common::json::Write(w, series);
    w.Key("labels");
    common::json::Write(w, labels);
    w.EndObject();
  }
};

// One line or bar set of the chart: the id and scheme serve the visibility check, and value_index
// holds the value column's position once the result is described.
struct Series {
  std::string id;
  std::string name;
  std::string value_column;
  size_t value_index = 0;
  condition::Condition condition;
  std::optional<int64_t> auth_id;
  common::json::Written data;  // written as the rows are read; null when there are none
};

// Keeps the series this session may see and fills them from a single run of the statement. Draw
// appends to `series`, so an object is meant for one call; Render makes a new one each time.
class StandartChart : public Drawable {
 public:
  std::vector<Series> series;
  common::json::Written categories;  // written as the rows are read; null when there are none

  common::Status Draw(const RequestScope& rq, session::Session& session, const component::Source& src,
                      const std::string& region_id, const std::string& cat_column, common::pg::Executor& xdb,
                      ds::Tx& tx) {
    ASSIGN_OR_RETURN(common::pg::QueryResult all, MetaQuery(rq, xdb, kChartSeries, {region_id}));
    for (const common::pg::Row& row : all) {
      Series s;
      s.id = row.Get(0).value_or("");
      s.name = row.Get(1).value_or("");
      s.value_column = row.Get(2).value_or("");
      // The condition's fields begin at column 3 and the scheme follows at 8, so the select list
      // of kChartSeries must keep this order.
      ASSIGN_OR_RETURN(s.condition, condition::ScanCondition(row, 3));
      ASSIGN_OR_RETURN(s.auth_id, common::pg::ScanOptInt64(row, 8));
      ASSIGN_OR_RETURN(authriz::Answer a,
                       authriz::IsAuthorized(rq, s.auth_id, authriz::Component{s.id, "SERIES"}, session, xdb));
      // The scheme is asked first; a series it refuses is dropped without its condition being
      // evaluated.
      if (!a.authorized) continue;
      ASSIGN_OR_RETURN(bool passed, s.condition.Check(rq, session.Values(), tx));
      if (passed) series.push_back(std::move(s));
    }
    size_t at_category = 0;
    // Sized after the filtering, since numbers[k] belongs to series[k]; the vector must not change
    // from here on.
    std::vector<common::json::ListWriter> numbers(series.size());
    common::json::ListWriter texts;
    auto columns = [&](const common::datasource::Rows& rows) -> common::Status {
      for (Series& s : series) {
        // With no series left, no column type is checked, yet the statement still runs to fill the
        // categories.
        ASSIGN_OR_RETURN(s.value_index, ValueColumn(rows, s.value_column));
      }
      at_category = PositionOf(rows, cat_column);
      return common::Ok();
    };
    auto each = [&](const common::datasource::Rows& rows) -> common::Status {
      for (size_t i = 0; i < rows.rows.size(); ++i) {
        texts.Add(CategoryAt(rows, i, at_category));
        // Each record adds one category and one number per series: three records and two series
        // give three categories and two lists of three numbers.
        for (size_t k = 0; k < series.size(); ++k) {
          ASSIGN_OR_RETURN(double v, NumberAt(rows, i, series[k].value_index));
          numbers[k].Add(v);
        }
      }
      return common::Ok();
    };
    RETURN_IF_ERROR(RunSource(rq, src, session, tx, columns, each));
    for (size_t k = 0; k < series.size(); ++k) {
      series[k].data = std::move(numbers[k]).Finish(common::json::kNullIfEmpty);
    }
    categories = std::move(texts).Finish(common::json::kNullIfEmpty);
    return common::Ok();
  }

  void WriteJson(common::json::Writer& w) const override {
    size_t bytes = categories.text.size() + 64;
    for (const Series& s : series) bytes += s.data.text.size() + s.name.size() + 32;
    w.Reserve(bytes);
    w.BeginObject();
    w.Key("series");
    // A chart whose series were all filtered out writes null rather than an empty array.
    if (series.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const Series& s : series) {
        w.BeginObject();
        w.Key("name");
        w.String(s.name);
        w.Key("data");
        common::json::Write(w, s.data);
        w.EndObject();
      }
      w.EndArray();
    }
    w.Key("categories");
    common::json::Write(w, categories);
    w.EndObject();
  }
};

}  // namespace

// Written by hand because the chart's content depends on its dynamic type. Unset sizes lose their
// key, whereas a chart that was not drawn keeps its key with null.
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
  // Cleared first, so an early return or an error leaves no chart from a previous render.
  chart.reset();
  ASSIGN_OR_RETURN(common::pg::Row row, MetaQueryRow(rq, xdb, kChartSettings, {region_id}));
  component::Source src;
  // Text, type, chart type and category column stay optional here, so that NULL can be told from
  // an empty value in the checks below.
  src.text = row.Get(0);
  src.type = row.Get(1);
  ASSIGN_OR_RETURN(src.input, common::pg::ScanTexts(row, 2));
  std::optional<std::string> chart_type = row.Get(3);
  std::optional<std::string> cat_column = row.Get(4);
  ASSIGN_OR_RETURN(bool dynamic_load, common::pg::ScanBool(row, 5));
  ASSIGN_OR_RETURN(width, common::pg::ScanOptInt32(row, 6));
  ASSIGN_OR_RETURN(height, common::pg::ScanOptInt32(row, 7));
  ASSIGN_OR_RETURN(src.source_id, common::pg::ScanInt32(row, 8));
  // Set, like the sizes, before the early return, so a chart loaded later still tells the page its
  // type and dimensions.
  type = chart_type.value_or("");

  if (!src.text) return common::Err("Source for chart region is empty");
  if (!chart_type) return common::Err("Chart label column is empty");
  if (!cat_column) return common::Err("Chart category column is empty");
  // Comes after the checks, so a chart with missing settings fails at once even when its data is
  // loaded later.
  if (dynamic_load && rq.proc_type.empty()) return common::Ok();

  // The chart's query runs in this transaction, while the repository statements go through xdb.
  ASSIGN_OR_RETURN(std::shared_ptr<ds::Tx> tx, ds::GetTx(rq, src.source_id, session));
  if (*chart_type == "DONUT") {
    auto pie = std::make_shared<PieChart>();
    RETURN_IF_ERROR(pie->Draw(rq, session, src, region_id, *cat_column, xdb, *tx));
    // Stored once Draw has succeeded; on an error `chart` stays null instead of holding a
    // half-filled pie.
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
