#include "muro/pkg/component/component.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace muro::component {
namespace {

struct Fake : Renderer {
  common::Status Render(const RequestScope&, const std::string&, session::Session&, common::pg::Executor&) override {
    return common::Ok();
  }
  void WriteJson(common::json::Writer& w) const override { w.String("fake"); }
};

std::unique_ptr<Renderer> NewFake() { return std::make_unique<Fake>(); }

TEST(RegionComponentFactoryTest, ByCode) {
  ASSERT_TRUE(RegisterRenderer(kHtmlText, &NewFake));
  struct Case {
    const char* name;
    std::string code;
    bool renderer;
    std::string error;  // empty: none
  } cases[] = {
      {"a registered kind makes its component", "HTML_TEXT", true, ""},
      {"a container has none and no error", "TABS", false, ""},
      {"every container", "KANBAN", false, ""},
      {"the buttons container", "BUTTONS", false, ""},
      {"the wrapper container", "WRAPPER", false, ""},
      {"a kind nobody registered", "REPORT", false, "Region component type REPORT is not available"},
      {"codes are case-sensitive", "html_text", false, "Unknown region component type"},
      {"a code of no kind", "MAP", false, "Unknown region component type"},
      {"the empty code", "", false, "Unknown region component type"},
  };
  for (const Case& c : cases) {
    common::Result<std::unique_ptr<Renderer>> r = RegionComponentFactory(c.code);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r != nullptr, c.renderer) << c.name;
  }
}

TEST(RegionComponentFactoryTest, EachCallMakesANewComponent) {
  ASSERT_TRUE(RegisterRenderer(kHtmlText, &NewFake));
  auto a = RegionComponentFactory(kHtmlText);
  auto b = RegionComponentFactory(kHtmlText);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(common::json::Encode(*a).value(), R"("fake")");
}

TEST(RegisterRendererTest, OnlyRegionKinds) {
  for (const char* code : {"TABS", "WRAPPER", "form", "X"}) {
    common::Status st = RegisterRenderer(code, &NewFake);
    ASSERT_FALSE(st.has_value()) << code;
    EXPECT_EQ(st.error().text(), "Unknown region component type") << code;
  }
  EXPECT_TRUE(RegionComponentFactory("TABS").has_value());
}

}  // namespace
}  // namespace muro::component
