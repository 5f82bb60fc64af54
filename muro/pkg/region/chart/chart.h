// The region kind "CHART": the data of one chart from the developer's query
// on a data source. The chart type "DONUT" (exact) draws a pie, one label
// and one number per record, from the value column of the first series;
// every other type draws series, one number per record for each series the
// session may see (its scheme, kind "SERIES", and its condition), beside
// the records' categories.
//
// A chart marked for dynamic load carries no data in the page model
// (`chart` null, no data-source work); it is drawn when an AJAX action
// renders the region again (RequestScope::proc_type set).
//
// Value columns must be decimal (numeric on PostgreSQL, NUMBER on Oracle):
// "Series data type must be of type Numeric" otherwise; NULL reads as 0.
// The rows are written into the chart's texts a batch at a time as they
// are read; a statement that gives no row runs once more, for the types of
// its columns.
//
// Thread-safety: one Chart per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kChart, &chart::NewChart));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::chart {

class Drawable {
 public:
  virtual ~Drawable() = default;
  virtual void WriteJson(common::json::Writer& w) const = 0;
};

class Chart : public component::Renderer {
 public:
  std::string type;
  std::optional<int32_t> width;   // left out when not set
  std::optional<int32_t> height;  // left out when not set
  std::shared_ptr<Drawable> chart;  // null when nothing was drawn

  // "Source for chart region is empty", "Chart label column is empty" (no
  // chart type), "Chart category column is empty" before any data-source
  // work; "Series data type must be of type Numeric"; errors of the
  // repository, the data source, the executor, the schemes, the conditions
  // and of reading numbers unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override;
};

std::unique_ptr<component::Renderer> NewChart();

}  // namespace muro::region::chart
