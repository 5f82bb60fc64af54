// Test support for region kinds: a PageRequestTest with the page
// kRenderPage and a helper that renders one region and answers its JSON or
// "error: " and the render's error.
//
// Not thread-safe: one fixture object per test.
//
//   class TilesTest : public muro::testing::RenderTest {};
//   EXPECT_EQ(RenderJson(tiles::NewTiles(), kRegion), R"({...})");
#pragma once

#include <fmt/core.h>

#include <memory>
#include <string>

#include "common/json/json.h"
#include "muro/pkg/component/component.h"
#include "muro/testing/page_request_test.h"

namespace muro::testing {

inline constexpr const char* kRenderPage = "00000000-0000-4000-8000-0000000000a0";

class RenderTest : public PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec(fmt::format("insert into page.t_pages (id, page_num, page_name, page_mode, page_protection) "
                     "values ('{}', 20, 'Regions', 'SIDEBAR', false)",
                     kRenderPage));
  }

  // A region of kRenderPage: `comp_type`, its source text, type and input
  // (an array literal such as '{P1_X}' or null) on the fixture's source.
  void AddRegion(const std::string& id, const std::string& static_id, const std::string& comp_type,
                 const std::string& source_text, const std::string& source_type = "null",
                 const std::string& source_input = "null") {
    Exec(fmt::format("insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_source, "
                     "source_text, source_type, source_input) values ('{}', '{}', 'body', 1, '{}', '{}', {}, {}, "
                     "{}, {})",
                     id, kRenderPage, static_id, comp_type, source_, source_text, source_type, source_input));
  }

  // The region's source changed (the arguments as for AddRegion).
  void SetSource(const std::string& id, const std::string& source_text, const std::string& source_type = "null",
                 const std::string& source_input = "null") {
    Exec(fmt::format("update region.t_regions set source_text = {}, source_type = {}, source_input = {} "
                     "where id = '{}'",
                     source_text, source_type, source_input, id));
  }

  std::string RenderJson(std::unique_ptr<component::Renderer> r, const std::string& region_id) {
    if (auto st = r->Render(rq_, region_id, session_, *tx_); !st) return "error: " + st.error().text();
    std::string out;
    common::json::Writer w(out);
    r->WriteJson(w);
    return w.status() ? out : w.status().error().text();
  }
};

}  // namespace muro::testing
