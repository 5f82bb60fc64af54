/*
 * Checks GetButtons on button rows stored in a repository database: which ones are returned and in
 * what order, their menus, their substituted texts and their JSON. SetUp creates the page, region
 * and item that the rows refer to, the tests add buttons, schemes and lists, and Get calls
 * GetButtons in a transaction on conn_. That connection is separate from the fixture's own
 * statements, so Get depends on the inserted rows being committed.
 */
#include "muro/pkg/button/button.h"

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

namespace muro::button {
namespace {

using Param = std::optional<std::string>;

// Fixed ids let the inserts and the expected values name these rows without reading an id back.
constexpr const char* kRegion = "20000000-0000-4000-8000-000000000001";
constexpr const char* kItem = "40000000-0000-4000-8000-000000000001";

// One button row; the columns not given are NULL.
struct Row {
  // The tests fill this struct with designated initializers, which C++ accepts only in declaration
  // order; moving a field breaks the calls that name it out of order.
  std::string alias{};
  int sequence = 0;
  std::string location = "REGION";
  Param action{};
  Param id_list{};
  Param id_auth{};
  Param condition_type{};
  Param condition_first{};
  Param href{};
  Param css_class{};
  Param id_item{};
  // Buttons belong to kRegion unless a test says otherwise; std::nullopt stores NULL, as an ITEM
  // button may have.
  Param id_region = kRegion;
};

class ButtonTest : public ds::dstest::DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    // A failed connection becomes a null pointer here, and the assertion below then stops the test
    // before Get can use it.
    conn_ = common::pg::Conn::Connect(ctx_, {{"dbname", dbname()}}).value_or(nullptr);
    ASSERT_NE(conn_, nullptr);
    session_.id = std::stoll(
        Query("insert into app.t_sessions (cookie_value, auth_type) values ('c1', 'CUSTOM') returning id").value(0, 0));
    session_.salt = std::string(32, 'k');
    // The id is needed by the region, item and button rows, so the page has to be inserted before
    // them.
    page_ = Query("insert into page.t_pages (page_num, page_name, page_mode) values (1, 'P', 'SIDEBAR') returning id")
                .value(0, 0);
    // Page 2 is protected so that a link to it with parameters gets a checksum;
    // SubstitutedTextsAndLinks relies on this.
    Exec("insert into page.t_pages (page_num, page_name, page_mode, page_protection) values (2, 'Q', 'SIDEBAR', true)");
    Exec("insert into region.t_regions (id, id_page, position, seq, comp_type, static_id, id_source) values ('" +
         std::string(kRegion) + "', '" + page_ + "', 'body', 1, 'FORM', 'f', " + std::to_string(source_) + ")");
    Exec("insert into item.t_page_items (id, id_page, id_region, name, id_source) values ('" + std::string(kItem) +
         "', '" + page_ + "', '" + kRegion + "', 'P1_X', " + std::to_string(source_) + ")");
  }

  std::string Add(const Row& r) {
    auto res = Query(
        "insert into button.t_buttons (id_page, id_region, location, alias, sequence, button_action, id_list, id_auth, "
        "condition_type, condition_first, redirect_url, class, id_item, id_source) "
        "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) returning id",
        {page_, r.id_region, r.location, r.alias, std::to_string(r.sequence), r.action, r.id_list, r.id_auth,
         r.condition_type, r.condition_first, r.href, r.css_class, r.id_item, std::to_string(source_)});
    return res.ok() ? res.value(0, 0) : "";
  }

  // The scheme's answer is the value of the SQL expression: "1 = 0" refuses and "1 = 1" admits.
  std::string Scheme(const std::string& expr) {
    return Query("insert into app.t_authorization_schemes (name, source, id_source, schema_type) "
                 "values ('s', $1, $2, 'SQL_EXPRESSION') returning id",
                 {expr, std::to_string(source_)})
        .value(0, 0);
  }

  // A list with the entries `names` at the top level.
  std::string List(const std::string& type, const std::vector<std::string>& names) {
    std::string id = Query("insert into list.t_lists (name, list_type, id_source) values ('l', $1, $2) returning id",
                           {type, std::to_string(source_)})
                         .value(0, 0);
    // Incremented before use, so the entries get display sequences 1, 2 and so on, in the order of
    // the names.
    int seq = 0;
    for (const std::string& name : names) {
      Query("insert into list.t_list_items (id_list, name, target, display_sequence, id_source) "
            "values ($1, $2, '/content/1', $3, $4)",
            {id, name, std::to_string(++seq), std::to_string(source_)});
    }
    return id;
  }

  common::Result<std::vector<Button>> Get(const std::string& location = kLocationRegion,
                                          const std::optional<std::string>& region = kRegion) {
    // Each call has its own data-source transactions and authorization cache, so a second Get in
    // the same test cannot reuse an answer or a snapshot from the first.
    ds::TxMap txs(&sources_);
    AuthzPageCache authz;
    // The initializers are positional and must follow the field order of RequestScope. The
    // transaction map may not be null, since Visible asserts it.
    RequestScope rq{ctx_, nullptr, &txs, &authz, nullptr, &runtime_};
    auto tx = conn_->Begin(ctx_);
    if (!tx) return common::Err(tx.error());
    // The result is held in a variable so that both transactions are rolled back on success and on
    // error alike, which leaves conn_ free for the next Begin.
    auto buttons = GetButtons(rq, session_, location, *tx, region);
    (void)tx->Rollback(ctx_);
    (void)ds::RollbackAll(ctx_, txs);
    return buttons;
  }

  int source_ = 0;
  std::string page_;
  session::Session session_;
  std::unique_ptr<common::pg::Conn> conn_;
};

// Joins the labels in the order returned, such as "First,Third,Shown"; a button without a label
// counts as "-" and no buttons give an empty string.
std::string Labels(const std::vector<Button>& buttons) {
  std::string out;
  for (const Button& b : buttons) out += (out.empty() ? "" : ",") + b.alias.value_or("-");
  return out;
}

TEST_F(ButtonTest, VisibleButtonsInSequenceOrder) {
  const std::string no = Scheme("1 = 0");
  const std::string yes = Scheme("1 = 1");
  // Added out of order to show that the sequence decides. Of the region's buttons at sequences 1
  // to 5, number 2 is refused by its scheme and number 4 by its condition, which leaves
  // "First,Third,Shown".
  Add({.alias = "Third", .sequence = 3});
  Add({.alias = "Denied", .sequence = 2, .id_auth = no});
  Add({.alias = "First", .sequence = 1, .id_auth = yes});
  // P_EMPTY is not put in the session, so "is not null" fails for this button and "is null" holds
  // for the next.
  Add({.alias = "Hidden", .sequence = 4, .condition_type = "ITEM_IS_NOT_NULL", .condition_first = "P_EMPTY"});
  Add({.alias = "Shown", .sequence = 5, .condition_type = "ITEM_IS_NULL", .condition_first = "P_EMPTY"});
  Add({.alias = "Form", .location = "FORM"});
  // This second region lies on the same page, so its button would turn up if the query selected by
  // page instead of by region.
  Exec("insert into region.t_regions (id, id_page, position, seq, id_source) values "
       "('20000000-0000-4000-8000-000000000009', '" + page_ + "', 'body', 2, " + std::to_string(source_) + ")");
  Add({.alias = "OtherRegion", .id_region = "20000000-0000-4000-8000-000000000009"});
  // An ITEM button naming no region belongs to its item's region.
  Add({.alias = "ByItem", .sequence = 1, .location = "ITEM", .id_item = kItem, .id_region = std::nullopt});

  struct Case {
    const char* name;
    std::string location;
    std::optional<std::string> region;
    std::string labels;
  } cases[] = {
      {"region buttons", "REGION", kRegion, "First,Third,Shown"},
      {"form buttons", "FORM", kRegion, "Form"},
      {"item buttons through their item's region", "ITEM", kRegion, "ByItem"},
      {"a filler has no buttons", "REGION", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto got = Get(c.location, c.region);
    ASSERT_OK(got) << c.name;
    EXPECT_EQ(Labels(*got), c.labels) << c.name;
  }
}

TEST_F(ButtonTest, DropDownMenus) {
  const std::string list = List("STATIC", {"One", "Two"});
  Add({.alias = "Menu", .sequence = 1, .action = "DROPDOWN", .id_list = list});
  Add({.alias = "NoList", .sequence = 2, .action = "DROPDOWN"});
  // This button and the next have a list that must be ignored: here the action is another one,
  // there it differs in case.
  Add({.alias = "Submit", .sequence = 3, .action = "SUBMIT", .id_list = list});
  Add({.alias = "LowerCase", .sequence = 4, .action = "dropdown", .id_list = list});
  auto got = Get();
  ASSERT_OK(got);
  // A missing menu does not hide a button, so four are expected.
  ASSERT_EQ(got->size(), 4u);
  std::vector<std::string> lists;
  for (const Button& b : *got) lists.push_back(common::json::Encode(b.list).value());
  EXPECT_EQ(lists[0],
            R"([{"name":"One","tooltip":"","icon":"","href":"/content/1","separated":false,"current":false},)"
            R"({"name":"Two","tooltip":"","icon":"","href":"/content/1","separated":false,"current":false}])");
  // An empty menu has to reach the browser as null, not as an empty array.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE((*got)[i].list.empty()) << (*got)[i].alias.value_or("");
    EXPECT_NE(common::json::Encode((*got)[i]).value().find(R"("list":null)"), std::string::npos);
  }

  // One list of a type that cannot be built fails the whole call, although the other four buttons
  // are still valid.
  Add({.alias = "BadList", .sequence = 5, .action = "DROPDOWN", .id_list = List("TREE", {"x"})});
  got = Get();
  ASSERT_ERROR_TEXT(got, "List type not defined");
}

TEST_F(ButtonTest, SubstitutedTextsAndLinks) {
  // The "<" shows the escaping: "a<b" must come out as "a&lt;b" in the label and in the class.
  session_.Put("P_NAME", "a<b");
  session_.Put("P_ID", "5");
  Add({.alias = "Go &P_NAME.", .sequence = 1, .href = "/content/2?x=&P_ID.", .css_class = "btn-&P_NAME."});
  auto got = Get();
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 1u);
  const Button& b = (*got)[0];
  EXPECT_EQ(b.alias, "Go a&lt;b");
  EXPECT_EQ(b.css_class, "btn-a&lt;b");
  // The checks below dereference the link. Searching backwards from position 0 can match at the
  // very start alone, so they compare the beginning of the link and leave the checksum's value
  // open.
  ASSERT_TRUE(b.href.has_value());
  // The link to the protected page gets its checksum as the last parameter.
  EXPECT_EQ(b.href->rfind("/content/2?x=5&cs=", 0), 0u) << *b.href;
}

TEST_F(ButtonTest, RecordAsTheBrowserGetsIt) {
  // Written out in full because Add does not set the static id, position, link attributes or flags
  // that the expected record contains.
  Exec("insert into button.t_buttons (id, id_page, id_region, location, static_id, alias, redirect_url, position, "
       "class, id_item, id_list, button_action, start_new_row, col_span, sequence, id_source, link_target, link_title, "
       "link_class, skip_validations, set_loading) values ('30000000-0000-4000-8000-000000000001', '" +
       page_ + "', '" + kRegion + "', 'FORM', 'SAVE', 'Save', '/content/1', 'right', 'primary', null, null, 'SUBMIT', "
       "true, 0, 7, " + std::to_string(source_) + ", '_blank', 'Save it', 'lnk', true, false)");
  auto got = Get(kLocationForm);
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 1u);
  const Button& b = (*got)[0];
  EXPECT_EQ(common::json::Encode(b).value(),
            R"({"buttonID":"30000000-0000-4000-8000-000000000001","text":"Save","href":"/content/1",)"
            R"("request":"SAVE","position":"right","class":"primary","list":null,"col":0,"type":"BUTTON",)"
            R"("attributes":{"class":"lnk","title":"Save it","target":"_blank"},"skipValidations":true,)"
            R"("setLoading":false})");
  // As a form element.
  EXPECT_EQ(b.GetName(), "Save");
  // Sequence and new-row flag are not part of the JSON, so they are checked through the form
  // element's methods.
  EXPECT_EQ(b.GetSequence(), 7);
  // The stored col_span of 0 means automatic width, while the JSON still carries it as "col":0.
  EXPECT_TRUE(b.IsAuto());
  EXPECT_TRUE(b.IsNewRow());
}

}  // namespace
}  // namespace muro::button
