/*
 * Runs the calendar region against a database holding one region of five events. A test stores the
 * window's bounds, and where needed an item value, in the session, then reads the events back
 * through GetData; the settings are checked by rendering the region to JSON. Later steps change
 * the region's row or its source in place and read again, so their order within a test matters.
 */
#include "muro/pkg/region/calendar/calendar.h"

#include <gtest/gtest.h>

#include "muro/testing/render_test.h"

namespace muro::region::calendar {
namespace {

// Id of both the region row and its t_calendars row; the two must agree, since the settings are
// read by joining them on it.
constexpr const char* kRegion = "00000000-0000-4000-8000-0000000000c9";

class CalendarTest : public muro::testing::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is tested
    // here before the inserts run.
    if (IsSkipped() || HasFatalFailure()) return;
    // The where clause ends in "or true", so the five rows come back whatever the two inputs hold,
    // and the window alone decides what a test sees.
    AddRegion(kRegion, "cal", "CALENDAR", R"($$
        select * from (values
          (1, 'First <b>', timestamp '2024-03-01 00:00', timestamp '2024-03-03 00:00', 'a"b'),
          (2, 'Open end', timestamp '2024-03-05 00:00', null, null),
          (3, 'Ended', timestamp '2024-02-20 00:00', timestamp '2024-03-01 00:00', null),
          (4, 'Morning', timestamp '2024-03-12 09:30', timestamp '2024-03-12 10:00', null),
          (5, 'Late', timestamp '2024-03-12 18:00', timestamp '2024-03-12 19:00', null))
        t(id, title, ev_start, ev_end, css) where $1::text is null or $2::text is null or true;$$)",
              "null", "'{P20_X,P1_OTHER}'");
    // P20_X gets an item row on the rendered page and P1_OTHER gets none, which is why the
    // settings list just P20_X. Braces that belong to the SQL array are doubled for fmt.
    Exec(fmt::format(R"(
        insert into item.t_page_items (id, id_page, id_region, name, type, col_span, protected, seq, id_source)
        values (gen_random_uuid(), '{1}', '{0}', 'P20_X', 'TEXT', null, false, 1, {2});
        insert into cmp.t_calendars (id, id_page, views, display_column, start_column, end_column, css_column,
                                     view_link, height, show_time, drag_drop, show_tooltip, show_weekend)
        values ('{0}', '{1}', '{{month,week}}', 'title', 'ev_start', 'ev_end', 'css',
                '/content/20?id=#id#&t=#title#&s=&P20_X.', null, true, false, true, false);)",
                     kRegion, muro::testing::kRenderPage, source_));
  }

  // The events of the window the session holds.
  common::Result<std::vector<CalendarData>> Events() {
    std::vector<CalendarData> events;
    RETURN_IF_ERROR(GetData(rq_, session_, *tx_, kRegion, [&](const CalendarData& e) {
      events.push_back(e);
      return common::Ok();
    }));
    return events;
  }

  // "ID@start-end" of each event.
  std::string Window(const std::string& from, const std::string& to) {
    // The bounds must be in the session before Events runs, as GetData takes its window from
    // there.
    session_.Put("G01", from);
    session_.Put("G02", to);
    auto events = Events();
    // An error becomes part of the text, so a failed read shows up in the comparison with its
    // message.
    if (!events) return "error: " + events.error().text();
    std::string out;
    // Writes title@start/end with a space between events; an event without an end stops at the
    // slash.
    for (const CalendarData& e : *events) out += (out.empty() ? "" : " ") + e.title + "@" + e.start + "/" + e.end;
    return out;
  }
};

TEST_F(CalendarTest, Settings) {
  // The height is NULL in the row, so its key is missing from the expected text.
  EXPECT_EQ(RenderJson(NewCalendar(), kRegion),
            R"({"views":"month,week","showTime":true,"dragDrop":false,"tooltip":true,"weekend":false,)"
            R"("items":["P20_X"]})");
}

// "Open end" has no end to fail the lower bound, so it shows in each window that closes after 5
// March. "Late" starts at 18:00 and so misses the window closing at 12:00 that day.
TEST_F(CalendarTest, EventsOfTheWindow) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"overlapping, open-ended; ended before the window left out", "20240302000000", "20240310000000",
       "First &lt;b&gt;@2024-03-01T00:00:00/2024-03-03T00:00:00 Open end@2024-03-05T00:00:00/"},
      {"inside one day: the time of day counts", "20240312000000", "20240312120000",
       "Open end@2024-03-05T00:00:00/ Morning@2024-03-12T09:30:00/2024-03-12T10:00:00"},
      {"window after the morning event", "20240312110000", "20240312235959",
       "Open end@2024-03-05T00:00:00/ Late@2024-03-12T18:00:00/2024-03-12T19:00:00"},
      {"nothing in the window", "20230101000000", "20230102000000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Window(c.from, c.to), c.want) << c.name;
}

TEST_F(CalendarTest, WithoutEndColumnNoLowerBound) {
  Exec("update cmp.t_calendars set end_column = null");
  // The window is reversed on purpose: with just the upper bound of 2 March left, the starts of 1
  // March and 20 February pass and 5 March does not. The ends print empty.
  EXPECT_EQ(Window("20240310000000", "20240302000000"),
            "First &lt;b&gt;@2024-03-01T00:00:00/ Ended@2024-02-20T00:00:00/");
}

TEST_F(CalendarTest, LinksAndClasses) {
  session_.Put("P20_X", "y");
  // One second past midnight separates two events: "Ended" stopped at 00:00:00 and is out, while
  // "First" runs until 3 March and stays.
  session_.Put("G01", "20240301000001");
  session_.Put("G02", "20240301000001");
  auto events = Events();
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].class_name, "a&#34;b");
  EXPECT_EQ((*events)[0].url, "/content/20?id=1&t=First+%3Cb%3E&s=y");

  Exec("update cmp.t_calendars set view_link = '#css#'");
  // The new event starts at midnight on 1 March with no end, so the window still in the session
  // returns it.
  SetSource(kRegion, R"($$select 'x' as title, timestamp '2024-03-01' as ev_start,
                           null::timestamp as ev_end, 'javascript:alert(1)' as css$$)", "null", "null");
  events = Events();
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 1u);
  // A link that is the record's own goes in as it stands, and a script is
  // no link at all.
  EXPECT_EQ((*events)[0].url, "") << "a value cannot make the link a script";
}

}  // namespace
}  // namespace muro::region::calendar
