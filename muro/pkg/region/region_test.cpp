/*
 * Runs GetRegions and GetByStaticID against a real database and compares layouts, trees, error
 * texts and the encoded JSON. Tests add rows to the current page with Add, then call Get, which
 * builds a request of its own and rolls its transactions back afterwards. NewPage switches page_,
 * so one test can run many cases without the rows of one case joining the layout of the next.
 * Layout and Tree flatten a result into a short string that shows order, nesting and, for Layout,
 * widths.
 */
#include "muro/pkg/region/region.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/pg/conn.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/kinds.h"
#include "muro/pkg/component/component.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region {
namespace {

using Param = std::optional<std::string>;

// One region row; the columns not given keep their defaults.
struct Row {
  // The marker is needed because an empty title is a value of its own and is stored as an empty
  // text.
  std::string title{};  // "-" for NULL
  int col = 0;
  bool new_row = false;
  Param parent{};
  Param comp_type{};
  std::string position = "body";
  Param condition_type{};
  Param condition_first{};
  Param id_auth{};
};

// Short form for the layout tables; cases that need a parent, component or condition name the
// fields of Row instead.
Row R(std::string title, int col = 0, bool new_row = false) {
  return {.title = std::move(title), .col = col, .new_row = new_row};
}

class RegionTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The kinds must be registered before Get runs, because rendering finds the component for a
    // type code through the runtime of the request.
    ASSERT_OK(muro::RegisterKinds(*kinds_));
    runtime_.kinds = kinds_;
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    // value_or has turned a failed connect into null and dropped its error, so this is where such
    // a failure shows.
    ASSERT_NE(conn_, nullptr);
    // The session gets a real row, and its generated id is taken over into session_.
    session_.id = std::stoll(
        Query("insert into app.t_sessions (cookie_value, auth_type) values ('c1', 'CUSTOM') returning id").value(0, 0));
    session_.salt = std::string(32, 'k');
    NewPage();
  }

  void NewPage() {
    // The counter gives each page of a test its own page_num. seq_ is not reset here, so sequence
    // numbers keep rising across pages, which leaves the order of siblings intact.
    page_ = Query("insert into page.t_pages (page_num, page_name, page_mode) values ($1, 'P', 'SIDEBAR') returning id",
                  {std::to_string(++pages_)})
                .value(0, 0);
  }

  // Adds a region to the current page behind those added earlier and returns its id, or an empty
  // text when the insert fails.
  std::string Add(const Row& r) {
    // The values stand in a braced list, which is evaluated from left to right, so ++seq_ has
    // happened before the static id is built: the first region with a component gets seq 1 and
    // static id "S1". A region without a component has a NULL static id.
    auto res = Query(
        "insert into region.t_regions (id_page, position, seq, title, col_span, start_new_row, id_parent, comp_type, "
        "static_id, condition_type, condition_first, id_auth, id_source) "
        "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) returning id",
        {page_, r.position, std::to_string(++seq_), r.title == "-" ? Param() : Param(r.title), std::to_string(r.col),
         r.new_row ? "t" : "f", r.parent, r.comp_type, r.comp_type ? Param("S" + std::to_string(seq_)) : Param(),
         r.condition_type, r.condition_first, r.id_auth, std::to_string(source_)});
    return res.ok() ? res.value(0, 0) : "";
  }

  // A scheme whose SQL expression is `expr`.
  std::string Scheme(const std::string& expr) {
    return Query(
               "insert into app.t_authorization_schemes (name, source, id_source, schema_type) "
               "values ('s', $1, $2, 'SQL_EXPRESSION') returning id",
               {expr, std::to_string(source_)})
        .value(0, 0);
  }

  // GetRegions in a request of its own.
  common::Result<std::vector<Region>> Get(const std::string& position = "body") {
    // FilterTree asserts that the request has a transaction map. Both the map and the
    // authorization cache are new for each call, so nothing opened or answered in an earlier Get
    // is carried over.
    ds::TxMap txs(&sources_);
    AuthzPageCache authz;
    RequestScope rq{ctx_, nullptr, &txs, &authz, nullptr, &runtime_};
    auto tx = conn_->Begin(ctx_);
    if (!tx) return common::Err(tx.error());
    // The result is kept in a variable because both kinds of transaction still have to be rolled
    // back, also when the call has failed.
    auto regions = GetRegions(rq, page_, session_, position, *tx);
    (void)tx->Rollback(ctx_);
    (void)ds::RollbackAll(ctx_, txs);
    return regions;
  }

  std::shared_ptr<component::Kinds> kinds_ = std::make_shared<component::Kinds>();
  int source_ = 0;
  int pages_ = 0;
  int seq_ = 0;
  std::string page_;
  session::Session session_;
  std::unique_ptr<common::pg::Conn> conn_;
};

// Titles and widths in layout order, "_" for a filler; children in brackets.
std::string Layout(const std::vector<Region>& regions) {
  std::string out;
  for (const Region& r : regions) {
    if (!out.empty()) out += " ";
    out += (r.gutter ? "_" : r.title.value_or("")) + std::to_string(r.col_span);
    if (!r.childrens.empty()) out += "[" + Layout(r.childrens) + "]";
  }
  return out;
}

// The shown tree by title, fillers left out.
std::string Tree(const std::vector<Region>& regions) {
  std::string out;
  for (const Region& r : regions) {
    if (r.gutter) continue;
    if (!out.empty()) out += ",";
    out += r.title.value_or("");
    if (!r.childrens.empty()) out += "(" + Tree(r.childrens) + ")";
  }
  return out;
}

// The text that the layout is expected to give when `name` is the region that no longer fits its
// row.
std::string Overflow(const std::string& name) {
  return "Component " + name + " cannot be rendered as the grid settings for this component are invalid";
}

// Automatic regions share evenly what the fixed ones of their row leave, and the rest of the
// division becomes a filler. A 3 with two automatic ones leaves 9, so each gets 4 and the filler
// 1; five automatic ones get 2 each and the filler 2. A row past 12, such as 5 and 8 with a sum of
// 13, is an error naming the region that broke it, unless that one opens a new row.
TEST_F(RegionTest, LayoutOnTwelveColumns) {
  // Used by the last case: the title `&P_NAME.` becomes "X&lt;y" in the error, which shows that
  // substitution and HTML escaping come before the layout.
  session_.Put("P_NAME", "X<y");
  struct Case {
    const char* name;
    std::vector<Row> rows;  // siblings in seq order
    std::string layout;     // or
    // A case with a text here expects the call to fail; the others leave it empty and are compared
    // by layout.
    std::string error;
  } cases[] = {
      {"three fixed fill a row", {R("A", 4), R("B", 4), R("C", 4)}, "A4 B4 C4", ""},
      {"an automatic region takes what a fixed one leaves", {R("A", 6), R("B", 0)}, "A6 B6", ""},
      {"three automatic share twelve", {R("A"), R("B"), R("C")}, "A4 B4 C4", ""},
      {"five automatic get two each and a filler", {R("A"), R("B"), R("C"), R("D"), R("E")}, "A2 B2 C2 D2 E2 _2", ""},
      {"an automatic region alone is full width", {R("A")}, "A12", ""},
      {"a single region of width 12", {R("A", 12)}, "A12", ""},
      {"remainder of the division goes to a filler", {R("A", 3), R("B"), R("C")}, "A3 B4 C4 _1", ""},
      {"fixed then automatic with the remainder dropped", {R("A", 1), R("B"), R("C")}, "A1 B5 C5 _1", ""},
      {"5 then 8 overflows and names the second", {R("A", 5), R("B", 8)}, "", Overflow("B")},
      {"5 then 8 on a new row: two rows with fillers", {R("A", 5), R("B", 8, true)}, "A5 _7 B8 _4", ""},
      {"12 after an automatic one overflows", {R("A"), R("B", 12)}, "", Overflow("B")},
      {"an automatic one after 12 overflows", {R("A", 12), R("B")}, "", Overflow("B")},
      {"the new-row flag opens a row even when the region fits", {R("A", 4), R("B", 4, true)}, "A4 _8 B4 _8", ""},
      {"the first region opens its row without an empty one", {R("A", 4, true)}, "A4 _8", ""},
      {"worked example: E overflows the second row",
       {R("A", 3), R("B"), R("C"), R("D", 8, true), R("E", 6)},
       "",
       Overflow("E")},
      {"worked example with E automatic",
       {R("A", 3), R("B"), R("C"), R("D", 8, true), R("E")},
       "A3 B4 C4 _1 D8 E4",
       ""},
      {"a null title names nothing", {R("A", 6), R("-", 7)}, "", Overflow("")},
      {"the error names the substituted title", {R("A", 6), R("&P_NAME.", 7)}, "", Overflow("X&lt;y")},
  };
  for (const Case& c : cases) {
    NewPage();
    // A failed insert would otherwise show up as a wrong layout, so it is caught here with the
    // name of the case.
    for (const Row& r : c.rows) ASSERT_FALSE(Add(r).empty()) << c.name;
    auto got = Get();
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name << ": " << Layout(*got);
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(Layout(*got), c.layout) << c.name;
  }
}

// The widths 5 and 8 of the children add up to 13 and fail the whole call, although P and Q fit
// their own level. Without D the same tree passes, and the children of both parents get 12 columns
// again.
TEST_F(RegionTest, EachLevelHasItsOwnColumns) {
  std::string p = Add(R("P", 6));
  Add({.title = "A", .parent = p});
  Add({.title = "B", .parent = p});
  std::string q = Add(R("Q", 0));
  Add({.title = "C", .col = 5, .parent = q});
  Add({.title = "D", .col = 8, .parent = q});
  auto got = Get();
  ASSERT_ERROR_TEXT(got, Overflow("D"));

  NewPage();
  p = Add(R("P", 6));
  Add({.title = "A", .parent = p});
  Add({.title = "B", .parent = p});
  q = Add(R("Q", 0));
  Add({.title = "C", .col = 5, .parent = q});
  got = Get();
  ASSERT_OK(got);
  EXPECT_EQ(Layout(*got), "P6[A6 B6] Q6[C5 _7]");
}

// Nearly all regions here have width 12 and open a new row, so the layout can't overflow and the
// result depends on tree building and filtering alone.
TEST_F(RegionTest, TreeByParentFilteredWithSubtrees) {
  const std::string no = Scheme("1 = 0");
  const std::string yes = Scheme("1 = 1");
  std::string early_child = Add(R("EarlyChild", 12, true));  // its parent comes later
  std::string parent = Add(R("Parent", 12, true));
  // The link is set afterwards because the parent's id doesn't exist yet when the child is added.
  // The child keeps its lower seq and so comes before "Late".
  Exec("update region.t_regions set id_parent = '" + parent + "' where id = '" + early_child + "'");
  Add({.title = "Late", .col = 12, .new_row = true, .parent = parent});

  std::string denied = Add({.title = "Denied", .col = 12, .new_row = true, .id_auth = no});
  // Has no scheme of its own, so it can disappear only together with its parent.
  Add({.title = "UnderDenied", .col = 12, .new_row = true, .parent = denied});
  std::string allowed = Add({.title = "Allowed", .col = 12, .new_row = true, .id_auth = yes});
  // P_EMPTY is never put into the session, so ITEM_IS_NOT_NULL fails and ITEM_IS_NULL passes.
  // Hiding one child leaves its parent and its sibling in place.
  Add({.title = "HiddenChild",
       .col = 12,
       .new_row = true,
       .parent = allowed,
       .condition_type = "ITEM_IS_NOT_NULL",
       .condition_first = "P_EMPTY"});
  Add({.title = "ShownChild",
       .col = 12,
       .new_row = true,
       .parent = allowed,
       .condition_type = "ITEM_IS_NULL",
       .condition_first = "P_EMPTY"});

  std::string hidden = Add({.title = "Hidden",
                            .col = 12,
                            .new_row = true,
                            .condition_type = "ITEM_IS_NOT_NULL",
                            .condition_first = "P_EMPTY"});
  Add({.title = "UnderHidden", .col = 12, .new_row = true, .parent = hidden});

  // The parent exists but belongs to another position, so in "body" its child has no parent among
  // the rows read and becomes a root.
  std::string top = Add({.title = "OtherPosition", .col = 12, .new_row = true, .position = "top"});
  Add({.title = "ParentElsewhere", .col = 12, .new_row = true, .parent = top});
  const std::string this_page = page_;
  // Add writes to page_, so the page is switched for one insert and then put back. The next region
  // names a parent on that other page and also becomes a root.
  NewPage();
  std::string elsewhere = Add(R("OtherPage", 12));
  page_ = this_page;
  Add({.title = "ParentOnOtherPage", .col = 12, .new_row = true, .parent = elsewhere});

  std::string self = Add(R("Self", 12, true));
  Exec("update region.t_regions set id_parent = id where id = '" + self + "'");
  // Neither row of a cycle can name the other before it exists, so the first link is added by an
  // update. No root leads to these two or to "Self", so they are missing from the expected tree.
  std::string a = Add(R("CycleA", 12, true));
  std::string b = Add({.title = "CycleB", .col = 12, .new_row = true, .parent = a});
  Exec("update region.t_regions set id_parent = '" + b + "' where id = '" + a + "'");

  auto got = Get();
  ASSERT_OK(got);
  EXPECT_EQ(Tree(*got), "Parent(EarlyChild,Late),Allowed(ShownChild),ParentElsewhere,ParentOnOtherPage");

  // The child of "OtherPosition" lies in "body", so it is not attached here.
  got = Get("top");
  ASSERT_OK(got);
  EXPECT_EQ(Tree(*got), "OtherPosition");
}

TEST_F(RegionTest, EmptyPositions) {
  auto got = Get();
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());

  // The position now has a row, but it is filtered out. The empty list must also pass through the
  // layout without gaining a filler.
  Add({.title = "Hidden", .col = 12, .condition_type = "ITEM_IS_NOT_NULL", .condition_first = "P_EMPTY"});
  got = Get();
  ASSERT_OK(got);
  EXPECT_TRUE(got->empty());
}

// Each bad region sits below a sound WRAPPER, so the error has to come up from a deeper level and
// leave no partial tree. The display condition fails while filtering, the other cases while
// rendering. The code "form" is unknown although "FORM" is valid, so case matters.
TEST_F(RegionTest, ErrorsEndTheWholeTree) {
  struct Case {
    const char* name;
    Row row;
    std::string error;
  } cases[] = {
      {"a report without its settings",
       {.title = "R", .col = 12, .comp_type = "REPORT"},
       "no rows in result set"},
      {"a data grid without its grid row",
       {.title = "G", .col = 12, .comp_type = "DATA_GRID"},
       "no rows in result set"},
      {"an unknown code", {.title = "U", .col = 12, .comp_type = "form"}, "Unknown region component type"},
      {"a failing display condition",
       {.title = "C", .col = 12, .condition_type = "SQL_EXPRESSION", .condition_first = "1/0 = 1"},
       "division by zero"},
  };
  for (const Case& c : cases) {
    NewPage();
    std::string wrapper = Add({.title = "W", .col = 12, .comp_type = "WRAPPER"});
    // The cases are const and the wrapper's id is known only now, so the parent is set on a copy.
    Row child = c.row;
    child.parent = wrapper;
    Add(child);
    auto got = Get();
    ASSERT_ERROR_TEXT(got, c.error) << c.name;
  }
}

// Compares the exact text, so field order, nulls and left-out members all count. The fixed ids let
// the expected JSON be written out literally.
TEST_F(RegionTest, RecordAsTheBrowserGetsIt) {
  session_.Put("P_NAME", "a&b");
  const std::string id = "20000000-0000-4000-8000-000000000001";
  Exec(
      "insert into region.t_regions (id, id_page, position, seq, static_id, title, toggle, active, comp_type, "
      "col_span, class, component_classes, show_header, start_new_row, settings, id_source, store_state) values ('" +
      id + "', '" + page_ +
      "', 'body', 1, 'main', 'Title &P_NAME.', true, false, 'WRAPPER', 8, 'c &P_NAME.', "
      "null, true, false, '{ \"b\" : [1, 2.0],\n \"a\":\"<&>\" }', " +
      std::to_string(source_) + ", null)");
  // Gives neither title nor width, so the title is written as null and the region takes all 12
  // columns of its level. It has a `data` member, which the WRAPPER above it lacks.
  Exec(
      "insert into region.t_regions (id, id_page, position, seq, static_id, comp_type, id_parent, id_source, "
      "show_header) values ('20000000-0000-4000-8000-000000000002', '" +
      page_ + "', 'body', 2, 'f', 'FORM', '" + id + "', " + std::to_string(source_) + ", false)");
  // Belongs to the parent, so `buttons` appears there and is left out of the child and the filler.
  Exec(
      "insert into button.t_buttons (id, id_page, id_region, location, alias, sequence, id_source) values "
      "('30000000-0000-4000-8000-000000000001', '" +
      page_ + "', '" + id + "', 'REGION', 'Go', 1, " + std::to_string(source_) + ")");
  auto got = Get();
  ASSERT_OK(got);
  auto text = common::json::Encode(*got);
  ASSERT_OK(text);
  EXPECT_EQ(*text,
            R"([{"uid":"20000000-0000-4000-8000-000000000001","id":"main","title":"Title a\u0026amp;b",)"
            R"("toggle":true,"active":false,"component":"WRAPPER","col":8,)"
            R"("buttons":[{"buttonID":"30000000-0000-4000-8000-000000000001","text":"Go","href":null,)"
            R"("request":null,"position":null,"class":null,"list":null,"col":null,"type":"BUTTON",)"
            R"("attributes":{"class":null,"title":null,"target":null},"skipValidations":null,"setLoading":null}],)"
            R"("childrens":[{"uid":"20000000-0000-4000-8000-000000000002","id":"f","title":null,"toggle":null,)"
            R"("active":null,"component":"FORM","col":12,"data":{"items":null},"class":null,)"
            R"("componentClass":null,"showHeader":false,"storeState":null}],)"
            R"("class":"c a\u0026amp;b","componentClass":null,"showHeader":true,)"
            "\"settings\":{ \"b\" : [1, 2.0],\n \"a\":\"<&>\" },"
            R"("storeState":null},)"
            R"({"uid":null,"id":null,"title":null,"toggle":null,"active":null,"component":null,"col":4,)"
            R"("class":null,"componentClass":null,"showHeader":false,"gutter":true,"storeState":null}])");
}

TEST_F(RegionTest, GetByStaticID) {
  std::string id = Add({.title = "A", .col = 12, .comp_type = "FORM"});
  auto tx = conn_->Begin(ctx_);
  ASSERT_OK(tx);
  // The lookup only reads the repository through the transaction passed to it, so the request
  // needs no data-source map, cache or runtime.
  RequestScope rq{ctx_, nullptr, nullptr, nullptr};
  // "S1" is the static id that Add gives to the first region of a test when it has a component.
  auto found = GetByStaticID(rq, "S1", page_, *tx);
  ASSERT_OK(found);
  EXPECT_EQ(found->comp_type, "FORM");
  EXPECT_EQ(found->region_id, id);

  auto missing = GetByStaticID(rq, "nope", page_, *tx);
  ASSERT_FALSE(missing.has_value());
  // Checks the kind of error and not just its text, so that callers can tell a missing region from
  // a failed query.
  EXPECT_TRUE(missing.error().Is(common::pg::NoRows())) << missing.error().text();
}

}  // namespace
}  // namespace muro::region
