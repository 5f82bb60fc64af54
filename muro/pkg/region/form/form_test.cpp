/*
 * Stores items and buttons in a test database, renders their region as a form and checks the
 * resulting order, widths and JSON. El describes one element, Add stores it, Render runs the form
 * in a request of its own, and Layout shortens the result to a line such as "A4 B4 C4 D6 _6". The
 * session is shared by the renders of one test, so a default set by a render can be read
 * afterwards.
 */
#include "muro/pkg/region/form/form.h"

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
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::region::form {

using component::FormElement;
using component::FormElements;
namespace {

using Param = std::optional<std::string>;

// One element of a form region: an item, or a button of the location
// "FORM" (or "ITEM" with `item`, the name of its item).
struct El {
  bool button = false;
  std::string name{};  // item name or button label
  // Kept as text because it is passed as a query parameter; "0" is treated as automatic too, as
  // the second layout case shows.
  Param col{};         // NULL: automatic
  bool new_row = false;
  int seq = 0;
  std::string type = "TEXT";
  std::string item{};  // for an ITEM button
};

// Fills the first five fields of El by position, so their order there must not change. The type
// stays "TEXT" and the owning item stays empty; tests set these afterwards where needed.
El Item(std::string name, Param col, int seq, bool new_row = false) {
  return {false, std::move(name), std::move(col), new_row, seq};
}
El Button(std::string name, Param col, int seq, bool new_row = false) {
  return {true, std::move(name), std::move(col), new_row, seq};
}

class FormTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // Return here on a skip or fatal failure of the base, since the lines below need its database.
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    // A failed connection was turned into null above; stopping here keeps Render from using it.
    ASSERT_NE(conn_, nullptr);
    session_.id = std::stoll(
        Query("insert into app.t_sessions (cookie_value, auth_type) values ('c1', 'CUSTOM') returning id").value(0, 0));
    session_.salt = std::string(32, 'k');
    page_ = Query("insert into page.t_pages (page_num, page_name, page_mode) values (1, 'P', 'SIDEBAR') returning id")
                .value(0, 0);
  }

  std::string NewRegion() {
    return Query(
               "insert into region.t_regions (id_page, position, seq, comp_type, static_id, id_source) "
               "values ($1, 'body', 1, 'FORM', 'f', $2) returning id",
               {page_, std::to_string(source_)})
        .value(0, 0);
  }

  // An item must be stored before a button that belongs to it, because the button finds it by
  // name. The lookup covers all regions, so item names must be unique within a test.
  void Add(const std::string& region, const El& e) {
    if (!e.button) {
      Query(
          "insert into item.t_page_items (id_page, id_region, name, type, col_span, start_new_row, seq, id_source) "
          "values ($1, $2, $3, $4, $5, $6, $7, $8)",
          {page_, region, e.name, e.type, e.col, e.new_row ? "t" : "f", std::to_string(e.seq),
           std::to_string(source_)});
      return;
    }
    // Stays empty for a button of the form, which then gets a NULL id_item and the location
    // "FORM"; a found id makes the location "ITEM".
    Param item;
    if (!e.item.empty()) {
      item = Query("select id from item.t_page_items where name = $1", {e.item}).value(0, 0);
    }
    Query(
        "insert into button.t_buttons (id_page, id_region, location, alias, col_span, start_new_row, sequence, "
        "id_item, id_source) values ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {page_, region, item ? "ITEM" : "FORM", e.name, e.col, e.new_row ? "t" : "f", std::to_string(e.seq), item,
         std::to_string(source_)});
  }

  // Renders the region in a request of its own.
  common::Result<std::unique_ptr<Form>> Render(const std::string& region) {
    // New for each call, so no data source transaction or cached page authorization carries over
    // from one render to the next.
    ds::TxMap txs(&sources_);
    AuthzPageCache authz;
    RequestScope rq{ctx_, nullptr, &txs, &authz, nullptr, &runtime_};
    auto tx = conn_->Begin(ctx_);
    if (!tx) return common::Err(tx.error());
    auto form = std::make_unique<Form>();
    // The status is kept and looked at only after both rollbacks, so a failed render also ends its
    // transactions and leaves conn_ free for the next Begin.
    common::Status st = form->Render(rq, region, session_, *tx);
    (void)tx->Rollback(ctx_);
    (void)ds::RollbackAll(ctx_, txs);
    if (!st) return common::Err(st.error());
    return form;
  }

  int source_ = 0;
  std::string page_;
  session::Session session_;
  std::unique_ptr<common::pg::Conn> conn_;
};

// Names and widths in layout order, "_" for a placeholder.
std::string Layout(const FormElements& elements) {
  std::string out;
  for (const auto& e : elements) {
    if (!out.empty()) out += " ";
    // The cast is needed because a Placeholder's GetColumn returns 0; its real width is in the
    // column field.
    if (auto* p = dynamic_cast<const Placeholder*>(e.get())) {
      out += "_" + std::to_string(p->column);
    } else {
      out += e->GetName() + std::to_string(e->GetColumn());
    }
  }
  return out;
}

// The name is the only part that varies: an item's name or a button's label.
std::string Overflow(const std::string& name) {
  return "Component " + name + " cannot be rendered as the grid settings for this component are invalid";
}

// Widths follow from whole division of what the fixed elements leave. With 3, automatic, automatic
// the rest is 9, so each gets 4 and 1 is left for the placeholder; five automatic elements get 12
// / 5 = 2 each and leave 2. After 6 and 6 nothing is left, so a third element fails unless it
// starts a new row.
TEST_F(FormTest, LayoutOnTwelveColumns) {
  // Exactly one of layout and error is filled; a non-empty error means that the render must fail.
  struct Case {
    const char* name;
    std::vector<El> elements;  // in the order they are stored
    std::string layout;        // or
    std::string error;
  } cases[] = {
      {"items and a form button share a row",
       {Item("A", "4", 10), Item("B", std::nullopt, 20), Button("C", std::nullopt, 30), Item("D", "6", 40, true)},
       "A4 B4 C4 D6 _6",
       ""},
      {"a short first row ends in a placeholder",
       {Item("A", "3", 10), Item("B", "0", 20), Button("C", "0", 30), Item("D", "6", 40, true)},
       "A3 B4 C4 _1 D6 _6",
       ""},
      {"elements are placed by sequence, not by kind",
       {Button("C", "6", 5), Item("A", "6", 10), Item("B", "12", 20, true)},
       "C6 A6 B12",
       ""},
      {"a third automatic element overflows 6 and 6",
       {Item("A", "6", 1), Item("B", "6", 2), Item("C", std::nullopt, 3)},
       "",
       Overflow("C")},
      {"a button that overflows is named by its label",
       {Item("A", "6", 1), Item("B", "6", 2), Button("Save", "4", 3)},
       "",
       Overflow("Save")},
      {"with the new-row flag the third opens a row",
       {Item("A", "6", 1), Item("B", "6", 2), Item("C", "4", 3, true)},
       "A6 B6 C4 _8",
       ""},
      {"three automatic elements",
       {Item("A", std::nullopt, 1), Item("B", std::nullopt, 2), Item("C", std::nullopt, 3)},
       "A4 B4 C4",
       ""},
      {"five automatic elements",
       {Item("A", std::nullopt, 1), Item("B", std::nullopt, 2), Item("C", std::nullopt, 3), Item("D", std::nullopt, 4),
        Item("E", std::nullopt, 5)},
       "A2 B2 C2 D2 E2 _2",
       ""},
  };
  for (const Case& c : cases) {
    // Each case starts without elements. Buttons refer to items and regions, and items to regions,
    // so the deletes run in that order.
    Exec("delete from button.t_buttons; delete from item.t_page_items; delete from region.t_regions");
    std::string region = NewRegion();
    for (const El& e : c.elements) Add(region, e);
    auto got = Render(region);
    if (!c.error.empty()) {
      // The streamed text is evaluated only if the assertion fails, that is when got holds a form,
      // so reading it there is valid.
      ASSERT_FALSE(got.has_value()) << c.name << ": " << Layout((*got)->items);
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(Layout((*got)->items), c.layout) << c.name;
  }
}

// Follows one region through two renders: first with a hidden item alone, then with a shown item
// and three item buttons, of which one may appear.
TEST_F(FormTest, HiddenItemsAndItemButtons) {
  std::string region = NewRegion();
  // A second region on the same page, whose item must neither appear in the first region's form
  // nor receive its button.
  std::string other = Query(
                          "insert into region.t_regions (id_page, position, seq, id_source) values ($1, 'body', 2, $2) "
                          "returning id",
                          {page_, std::to_string(source_)})
                          .value(0, 0);
  El hidden = Item("P1_H", std::nullopt, 1);
  hidden.type = "HIDDEN";
  Add(region, hidden);
  // The default is the visible trace that a hidden item was prepared even though it is not placed.
  Exec("update item.t_page_items set default_value_type = 'STATIC', default_value = 'dflt' where name = 'P1_H'");
  Add(other, Item("P2_O", std::nullopt, 1));

  // Only hidden items and no form buttons: nothing placed, defaults set.
  auto got = Render(region);
  ASSERT_OK(got);
  // The list is empty, and kNullIfEmpty writes it as null.
  EXPECT_EQ(common::json::Encode(**got).value(), R"({"items":null})");
  EXPECT_EQ(session_.Get("P1_H"), "dflt");

  Add(region, Item("P1_A", "6", 2));
  // All three buttons are stored in the rendered region and differ only in their item: one shown,
  // one hidden, one from the other region. Only the first has a place to go; the others must
  // vanish without an error.
  El on_shown = Button("OnShown", std::nullopt, 1);
  on_shown.item = "P1_A";
  El on_hidden = Button("OnHidden", std::nullopt, 2);
  on_hidden.item = "P1_H";
  El on_other = Button("OnOther", std::nullopt, 3);
  on_other.item = "P2_O";
  for (const El& e : {on_shown, on_hidden, on_other}) Add(region, e);
  got = Render(region);
  ASSERT_OK(got);
  // The database assigns the id, so it is read back to complete the expected JSON.
  const std::string id = Query("select id from button.t_buttons where alias = 'OnShown'").value(0, 0);
  // The button is nested in its item and takes no grid columns of its own, so the row holds P1_A
  // with 6 and a filler of 6.
  EXPECT_EQ(common::json::Encode(**got).value(),
            R"({"items":[{"name":"P1_A","type":"TEXT","label":null,"placeholder":null,"required":null,"col":6,)"
            R"("mask":null,"buttons":[{"buttonID":")" +
                id +
                R"(","text":"OnShown","href":null,"request":null,)"
                R"("position":null,"class":null,"list":null,"col":null,"type":"BUTTON","attributes":{"class":null,)"
                R"("title":null,"target":null},"skipValidations":null,"setLoading":null}],"maxlength":null,)"
                R"("tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null},{"col":6}]})");
}

}  // namespace
}  // namespace muro::region::form
