// The region kind "COLSTAT" (column statistics): label and value pairs,
// the two columns of every row of the developer's query. The query's
// arguments are one positional value per input item, on every kind of data
// source; the source is always a statement.
//
// Thread-safety: one ColStat per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kColStat, &colstat::NewColStat));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::colstat {

struct ColStatRow {
  std::optional<std::string> label;
  std::optional<std::string> value;
  static constexpr auto kJsonFields = std::tuple{
      common::json::Field("label", &ColStatRow::label),
      common::json::Field("value", &ColStatRow::value),
  };
};

class ColStat : public component::Renderer {
 public:
  common::json::Written body;  // the ColStatRows, written as the rows are read; null when there are none

  // A query of other than two columns fails with "sql: expected N
  // destination arguments in Scan, not 2"; errors of the repository (a NULL
  // source text included) and the data source come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{common::json::Field("body", &ColStat::body)};
};

std::unique_ptr<component::Renderer> NewColStat();

}  // namespace muro::region::colstat
