/*
 * Checks how type codes lead to components, with a fake renderer in place of a real region kind.
 * Each test builds its own Server, registers NewFake where it needs a maker, and passes the
 * server's request scope to the factory. Errors are compared by their full text, so a change of
 * wording in component.cpp breaks these tests.
 */
#include "muro/pkg/component/component.h"

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/request/runtime.h"

namespace muro::component {
namespace {

struct Fake : Renderer {
  common::Status Render(const RequestScope&, const std::string&, session::Session&, common::pg::Executor&) override {
    return common::Ok();
  }
  void WriteJson(common::json::Writer& w) const override { w.String("fake"); }
};

std::unique_ptr<Renderer> NewFake() { return std::make_unique<Fake>(); }

// A request of a server whose kinds are `kinds`.
struct Server {
  std::shared_ptr<Kinds> kinds = std::make_shared<Kinds>();
  // Members are initialised in the order of declaration: kinds must exist before this lambda
  // copies it, and runtime before rq takes its address. A copied Server would have an rq that
  // still points at the first one's runtime.
  Runtime runtime = [this] {
    Runtime r;
    r.kinds = kinds;
    return r;
  }();
  RequestScope rq{.runtime = &runtime};
};

TEST(RegionComponentFactoryTest, ByCode) {
  Server server;
  // HTML_TEXT alone is registered, so REPORT passes the kind check but finds no maker, while
  // "html_text" fails at the kind check.
  ASSERT_OK(server.kinds->RegisterRenderer(kHtmlText, &NewFake));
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
    common::Result<std::unique_ptr<Renderer>> r = RegionComponentFactory(server.rq, c.code);
    if (!c.error.empty()) {
      ASSERT_ERROR_TEXT(r, c.error) << c.name;
      // A failed result holds no component, so the checks below must be skipped.
      continue;
    }
    ASSERT_OK(r) << c.name;
    EXPECT_EQ(*r != nullptr, c.renderer) << c.name;
  }
}

TEST(RegionComponentFactoryTest, EachCallMakesANewComponent) {
  Server server;
  ASSERT_OK(server.kinds->RegisterRenderer(kHtmlText, &NewFake));
  auto a = RegionComponentFactory(server.rq, kHtmlText);
  auto b = RegionComponentFactory(server.rq, kHtmlText);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());
  // Encoding goes through the base class pointer, so this text shows that the virtual WriteJson of
  // Fake was reached.
  EXPECT_EQ(common::json::Encode(*a).value(), R"("fake")");
}

TEST(RegionComponentFactoryTest, ServersKeepTheirOwnKinds) {
  Server with;
  Server without;
  ASSERT_OK(with.kinds->RegisterRenderer(kHtmlText, &NewFake));
  EXPECT_OK(RegionComponentFactory(with.rq, kHtmlText));
  auto r = RegionComponentFactory(without.rq, kHtmlText);
  ASSERT_ERROR_TEXT(r, "Region component type HTML_TEXT is not available");
  // A scope with no server behind it reports the kind as not available rather than unknown, since
  // the code itself is valid.
  auto none = RegionComponentFactory(RequestScope{}, kHtmlText);
  ASSERT_ERROR_TEXT(none, "Region component type HTML_TEXT is not available");
}

TEST(RegisterRendererTest, OnlyRegionKinds) {
  Server server;
  for (const char* code : {"TABS", "WRAPPER", "form", "X"}) {
    common::Status st = server.kinds->RegisterRenderer(code, &NewFake);
    ASSERT_ERROR_TEXT(st, "Unknown region component type") << code;
  }
  // The refused registration does not affect lookups: a container succeeds with a null component,
  // without a maker.
  EXPECT_OK(RegionComponentFactory(server.rq, "TABS"));
}

}  // namespace
}  // namespace muro::component
