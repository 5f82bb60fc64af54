// The links of a table region's cells, followed as a browser follows them:
// a record's link to a protected page is accepted, and a record's value
// arrives as the one parameter its column reference stands for.
#include "muro/pkg/region/table/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/value.h"
#include "muro/testing/handler_test.h"

namespace muro::region::table {
namespace {

// Page 40 (public) holds the table "links" over three records; its column
// K links to the protected page 12 with the record's key, N to the open
// page 10 with the record's name, and U is the record's own link.
constexpr const char* kRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000040', 40, 'Links', 'NORMAL', true);
insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, col_span, show_header,
                              start_new_row, id_source, source_text, source_input, generic_columns)
values ('10000000-0000-4000-8000-000000000040', '00000000-0000-4000-8000-000000000040', 'body', 1, 'links', 'TABLE',
        12, false, false, ${SOURCE},
        'select * from (values (1, ''7'', ''Bob & Co''), (2, ''a#b c'', ''x+y%41 =&P10_IN.''), '
        '(3, ''Ça va, Jürgen?'', ''&SESSION.'')) v(seq, k, name) order by seq', '{}', false);
insert into cmp.t_tables (id, enable_pagination, enable_heading, row_limit, appearance) values
  ('10000000-0000-4000-8000-000000000040', false, true, 10, 'STANDART');
insert into cmp.t_table_columns (id_region, column_display_seq, column_alias, column_heading, column_type,
                                 column_link, query_column_id, sortable, align, column_formating) values
  ('10000000-0000-4000-8000-000000000040', 1, 'K', 'Key', 'LINK', '/content/12?P12_K=#K#', 2, false, 'left',
   '#K#'),
  ('10000000-0000-4000-8000-000000000040', 2, 'NAME', 'Name', 'LINK', '/content/10?P10_IN=#NAME#', 3, false, 'left',
   '#NAME#');
)";

class TableLinksTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ExecWithSource(kRows);
  }

  // The rows of the table as the REFRESH action renders them: per row the
  // cells' texts and links.
  struct Cell {
    std::string text, href;
  };
  std::vector<std::vector<Cell>> Rendered(const std::string& cookie) {
    Request req;
    req.method = "POST";
    req.target = "/muro/callAction";
    req.headers.Set("Content-Type", "application/json");
    req.body = common::http::Body(R"({"action":"REFRESH","data":{"page":40,"id":"links"}})");
    Response resp = Serve(req, cookie);
    EXPECT_EQ(resp.status, 200) << resp.body;
    std::vector<std::vector<Cell>> out;
    auto v = common::json::Parse(resp.body);
    if (!v) return out;
    const common::json::Value* body = v->Find("data") == nullptr ? nullptr : v->Find("data")->Find("body");
    if (body == nullptr || body->GetArray() == nullptr) return out;
    auto text = [](const common::json::Value& cell, const char* key) {
      const common::json::Value* f = cell.Find(key);
      return f != nullptr && f->GetString() != nullptr ? *f->GetString() : std::string();
    };
    for (const common::json::Value& row : *body->GetArray()) {
      std::vector<Cell> cells;
      for (const common::json::Value& cell : *row.GetArray()) cells.push_back({text(cell, "text"), text(cell, "href")});
      out.push_back(std::move(cells));
    }
    return out;
  }

  // Follows `href` ("/content/N?query") as the browser's page view.
  Response Follow(const std::string& href, const std::string& cookie) {
    const size_t q = href.find('?');
    EXPECT_EQ(href.rfind("/content/", 0), 0u) << href;
    if (q == std::string::npos || href.rfind("/content/", 0) != 0) return Response{};
    return Serve("GET", "/muro/showPage?page=" + href.substr(9, q - 9) + "&" + href.substr(q + 1), cookie);
  }
};

TEST_F(TableLinksTest, RecordLinksArriveAsTheirValues) {
  struct Case {
    const char* name;
    std::string key, name_value;   // as the record holds them
    std::string key_text, name_text;  // the cells' texts
  } cases[] = {
      // The key signed into the link to the protected page; "&" stays in
      // the name.
      {"ampersand and blanks", "7", "Bob & Co", "7", "Bob &amp; Co"},
      // "#" is no fragment and "+", "%41" and "=" are the value's own; a
      // substitution string in the data stays text.
      {"hash, plus, escapes and a substitution string", "a#b c", "x+y%41 =&P10_IN.", "a#b c",
       "x+y%41 =&amp;P10_IN."},
      // Letters beyond ASCII; the session's cookie is never substituted
      // from the data.
      {"letters beyond ASCII", "Ça va, Jürgen?", "&SESSION.", "Ça va, Jürgen?", "&amp;SESSION."},
  };
  const std::string cookie = Visit();
  const std::vector<std::vector<Cell>> rows = Rendered(cookie);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(rows[i].size(), 2u) << c.name;
    EXPECT_EQ(rows[i][0].text, c.key_text) << c.name;
    EXPECT_EQ(rows[i][1].text, c.name_text) << c.name;

    const std::string& to_protected = rows[i][0].href;
    EXPECT_NE(to_protected.find("&cs="), std::string::npos) << c.name << ": " << to_protected;
    Response followed = Follow(to_protected, cookie);
    EXPECT_EQ(followed.status, 200) << c.name << ": " << to_protected << " " << followed.body;
    EXPECT_EQ(Value(cookie, "P12_K"), c.key) << c.name << ": " << to_protected;

    const std::string& to_open = rows[i][1].href;
    followed = Follow(to_open, cookie);
    EXPECT_EQ(followed.status, 200) << c.name << ": " << to_open << " " << followed.body;
    EXPECT_EQ(Value(cookie, "P10_IN"), c.name_value) << c.name << ": " << to_open;
  }
}

}  // namespace
}  // namespace muro::region::table
