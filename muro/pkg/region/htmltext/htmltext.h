// The region kind "HTML_TEXT": one text for the browser, from the
// developer's literal ("TEXT"), from a code block that returns it
// ("FUNC_BODY_RETURNING_STRING", Oracle data sources only) or from the first
// column of the first row of a query ("SQL"). The text is the developer's
// own HTML: only the session values it inserts are escaped (subs::Substitute
// in mode "HTML"). Any other source type gives the empty text.
//
// Thread-safety: one HtmlText per render, on the request's thread.
//
//   RETURN_IF_ERROR(kinds.RegisterRenderer(component::kHtmlText, &htmltext::NewHtmlText));
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"

namespace muro::region::htmltext {

class HtmlText : public component::Renderer {
 public:
  std::string text;

  // Errors of the repository, the data source and the executor ("Not
  // supported for postgresql database" for a code block on PostgreSQL)
  // come back unchanged.
  common::Status Render(const RequestScope& rq, const std::string& region_id, session::Session& session,
                        common::pg::Executor& xdb) override;
  void WriteJson(common::json::Writer& w) const override { common::json::Write(w, *this); }

  static constexpr auto kJsonFields = std::tuple{common::json::Field("text", &HtmlText::text)};
};

std::unique_ptr<component::Renderer> NewHtmlText();

}  // namespace muro::region::htmltext
