/*
 * Checks the item readers, defaults, read-only conditions, lists and search against real
 * PostgreSQL databases. SetUp stores one page of items whose settings differ in a single respect
 * or two, registers the database their queries run on, and opens the repository transaction the
 * readers use; the items' own queries go through the transaction map in the request scope. The
 * tests then put values in the shared session, read items, run an operation and compare what it
 * left in the item or in the session. Session values have to be in place before the operation
 * runs, since conditions and inputs are taken from them at that moment.
 */
#include "muro/pkg/item/item.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/test_fixture.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::item {
namespace {

// Fixed ids let the inserted SQL rows and the reader calls refer to the same page and region
// without reading generated keys back.
constexpr const char* kItemPage = "a0000000-0000-0000-0000-000000000001";
constexpr const char* kItemOtherPage = "a0000000-0000-0000-0000-000000000002";
constexpr const char* kRegion = "b0000000-0000-0000-0000-000000000001";

// Keeps the order of `items`, so comparing the result checks the `seq` order as well as the
// selection.
std::vector<std::string> Names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& it : items) out.push_back(it.GetName());
  return out;
}

// A page with a form region and page items on the data source "main"
// (a database with a table colors), read in one repository transaction.
class ItemPgTest : public ds::dstest::DsTest {
 protected:
  // Builds the data in dependency order: the source database first, since its registered id goes
  // into the repository rows, then those rows, then the transactions and the session that read
  // them.
  void SetUp() override {
    DsTest::SetUp();
    // A skip or a fatal failure inside the base SetUp only returns from that function, so it has
    // to be tested here; otherwise the code below would run without its databases.
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = common::testing::PgConnection::Open(Ds1());
    ASSERT_NE(c, nullptr);
    // The prices are numeric so that their text form shows: 1.5 reads back as "1.50" and 2 as
    // "2.00", while an integer id stays "2".
    auto r = c->ExecScript(R"(
        create table colors (id integer, name text, price numeric);
        insert into colors values (1, 'Red', 1.5), (2, 'Blue', 2), (3, 'Green', 10.25);)");
    ASSERT_TRUE(r.ok()) << r.error();
    source_ = Register(ds::dstest::SourceRow("main"), Ds1());
    ASSERT_GT(source_, 0);

    // The source id is spliced into the SQL as text, as argument {3} of the format call below.
    const std::string src = std::to_string(source_);
    // Arguments: {0} the page, {1} the other page, {2} the region, {3} the data source. Literal
    // braces are doubled for fmt, so '{{P1_MIN}}' reaches PostgreSQL as the array literal
    // '{P1_MIN}'. Names and `seq` values are part of the expectations below: region items run from
    // 10 to 70, items without a region from 1 to 8, and P1_DUP exists twice, at 3 and 4, the
    // second under a NEVER condition.
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode)
        values ('{0}', 1, 'Orders', 'SIDEBAR'), ('{1}', 2, 'Other', 'SIDEBAR');
        insert into region.t_regions (id, id_page, position, seq, comp_type, id_source)
        values ('{2}', '{0}', 'body', 10, 'FORM', {3});
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (1, 'nobody may', {3}, 'NEVER');

        insert into item.t_page_items (id_page, id_region, seq, id_source, name, type, label, tooltip,
            placeholder, required, col_span, start_new_row, mask, max_length, pre_text, post_text,
            css_classes, trim_spaces, js_settings, default_value_type, default_value)
        values ('{0}', '{2}', 10, {3}, 'P1_NAME', 'TEXT', 'Hi &APP_USER.', 'tip "&APP_USER."',
            'ph &APP_USER.', true, 4, false, 'AAA', 20, 'pre', 'post', 'wide', 'BOTH',
            '{{"skip_validations": true,  "k": "<&>"}}', 'STATIC', 'anon');
        insert into item.t_page_items (id_page, id_region, seq, id_source, name, type, lov, lov_input,
            condition_type, condition_first, id_auth, read_only_type, read_only_first, read_only_first_input)
        values
          ('{0}', '{2}', 20, {3}, 'P1_COLOR', 'SELECT',
           'select name, price from colors where price > coalesce($1::numeric, 0) order by id;;', '{{P1_MIN}}',
           null, null, null, null, null, null),
          ('{0}', '{2}', 30, {3}, 'P1_COND', 'TEXT', null, null, 'ITEM_IS_NOT_NULL', 'P1_SHOW', null,
           null, null, null),
          ('{0}', '{2}', 40, {3}, 'P1_DENIED', 'TEXT', null, null, null, null, 1, null, null, null),
          ('{0}', '{2}', 50, {3}, 'P1_RO', 'TEXT', null, null, null, null, null,
           'SQL_EXPRESSION', '$1 = ''lock''', '{{P1_MODE}}'),
          ('{0}', '{2}', 60, {3}, 'P1_AUTO', 'AUTOCOMPLETE', 'select name, id from colors order by id',
           null, null, null, null, null, null, null),
          ('{0}', '{2}', 70, {3}, 'P1_MANY', 'SELECT',
           'select ''Match '' || n as label, n from generate_series(1, 500) n order by n', null,
           null, null, null, null, null, null),
          ('{0}', null, 1, {3}, 'P1_DEF_SQL', null, null, null, null, null, null, null, null, null),
          ('{0}', null, 3, {3}, 'P1_DUP', null, null, null, null, null, null, null, null, null),
          ('{0}', null, 4, {3}, 'P1_DUP', null, null, null, 'NEVER', null, null, null, null, null),
          ('{1}', null, 1, {3}, 'P2_X', null, null, null, null, null, null, null, null, null);
        update item.t_page_items set label = 'first' where name = 'P1_DUP' and seq = 3;
        update item.t_page_items set label = 'second' where name = 'P1_DUP' and seq = 4;
        update item.t_page_items set default_value_type = 'SQL',
            default_value = 'select sum(price) from colors where price > $1', default_input = '{{P1_MIN}}'
          where name = 'P1_DEF_SQL';
        insert into item.t_page_items (id_page, seq, id_source, name, default_value_type, default_value,
            default_input)
        values ('{0}', 2, {3}, 'P1_DEF_ITEM', 'ITEM', null, '{{P1_SRC,P1_OTHER}}'),
               ('{0}', 5, {3}, 'P1_DEF_NOROW', 'SQL', 'select 1 where false', null),
               ('{0}', 6, {3}, 'P1_DEF_ODD', 'PLSQL', 'x', null),
               ('{0}', 7, {3}, 'P1_DEF_NULL', 'STATIC', null, null),
               ('{0}', 8, {3}, 'P1_DEF_FIRST', 'SQL', 'select 10 / (2 - g) from generate_series(1, 2) g', null);)",
                     kItemPage, kItemOtherPage, kRegion, src));

    // Moved to the heap so that TearDown can end the transaction at a chosen moment, before the
    // base class takes the databases down.
    auto tx = repo_->Begin(ctx_);
    ASSERT_OK(tx);
    xdb_ = std::make_unique<common::pg::Tx>(std::move(*tx));
    rq_.ctx = ctx_;
    txs_ = std::make_unique<ds::TxMap>(&sources_);
    rq_.txs = txs_.get();
    rq_.runtime = &runtime_;
    session_.id = 1;
    session_.salt = std::string(32, 's');
    // The value holds markup characters on purpose: substituted texts must show it HTML-escaped,
    // as &lt;u&gt;.
    session_.SetValues({{"APP_USER", "<u>"}});
  }
  // Both kinds of transaction end before the base class runs its own teardown, because they still
  // use connections to the databases it handles.
  void TearDown() override {
    xdb_.reset();
    txs_.reset();
    DsTest::TearDown();
  }

  // Reads through GetPageItemsSet, so items come back as stored, whatever their conditions or
  // authorization, and unsubstituted. An unknown name records a failure and yields an empty item;
  // the `!set` test is needed because EXPECT_OK does not stop the function.
  Item ItemNamed(const std::string& name) {
    auto set = GetPageItemsSet(rq_, kItemPage, *xdb_);
    EXPECT_OK(set);
    if (!set || !set->contains(name)) {
      ADD_FAILURE() << "no item " << name;
      return Item{};
    }
    return set->at(name);
  }

  // The id Register gave the "main" database; the items' `id_source` points to it.
  int source_ = 0;
  // The repository transaction: item definitions are read here, while their queries run in `txs_`.
  std::unique_ptr<common::pg::Tx> xdb_;
  RequestScope rq_;
  std::unique_ptr<ds::TxMap> txs_;  // ends before the databases go
  session::Session session_;
};

// Covers the filters of the readers: P1_DENIED is held back by a scheme of type NEVER, P1_COND by
// a condition on the session value P1_SHOW.
TEST_F(ItemPgTest, ReadersKeepWhatTheSessionMaySee) {
  auto region = GetRegionItems(rq_, session_, *xdb_, kRegion);
  ASSERT_OK(region);
  EXPECT_EQ(Names(*region), (std::vector<std::string>{"P1_NAME", "P1_COLOR", "P1_RO", "P1_AUTO", "P1_MANY"}));

  // The same region is read again after this value is set. P1_COND now appears, at its `seq` place
  // between P1_COLOR and P1_RO, so conditions must be evaluated on each read and not remembered
  // from the first.
  session_.Put("P1_SHOW", "y");
  region = GetRegionItems(rq_, session_, *xdb_, kRegion);
  ASSERT_OK(region);
  EXPECT_EQ(Names(*region),
            (std::vector<std::string>{"P1_NAME", "P1_COLOR", "P1_COND", "P1_RO", "P1_AUTO", "P1_MANY"}));

  // P1_DUP is listed once: its row at `seq` 4 has the condition NEVER. P2_X has no region either
  // but belongs to the other page.
  auto hidden = GetPageHiddenItems(rq_, kItemPage, session_, *xdb_);
  ASSERT_OK(hidden);
  EXPECT_EQ(Names(*hidden), (std::vector<std::string>{"P1_DEF_SQL", "P1_DEF_ITEM", "P1_DUP", "P1_DEF_NOROW",
                                                      "P1_DEF_ODD", "P1_DEF_NULL", "P1_DEF_FIRST"}));

  // Region and region-less items are merged by `seq` alone, so the hidden ones (1 to 8) precede
  // those of the region (10 to 70).
  auto page = GetPageItems(rq_, kItemPage, session_, *xdb_);
  ASSERT_OK(page);
  EXPECT_EQ(Names(*page), (std::vector<std::string>{"P1_DEF_SQL", "P1_DEF_ITEM", "P1_DUP", "P1_DEF_NOROW",
                                                    "P1_DEF_ODD", "P1_DEF_NULL", "P1_DEF_FIRST", "P1_NAME", "P1_COLOR",
                                                    "P1_COND", "P1_RO", "P1_AUTO", "P1_MANY"}));

  struct ByName {
    const char* name;
    std::optional<std::string> want_label;  // nullopt: no item
  };
  const ByName by_name[] = {
      {"P1_DUP", "first"},   // the visible one of the two
      {"P1_DENIED", std::nullopt},
      {"P2_X", std::nullopt},  // another page's
      {"P1_NONE", std::nullopt},
  };
  // A name without a visible item is a success holding no value, hence ASSERT_OK for the absent
  // names too. Comparing has_value() fatally keeps the dereference below from touching an empty
  // optional.
  for (const ByName& c : by_name) {
    auto it = GetItemByName(rq_, kItemPage, c.name, session_, *xdb_);
    ASSERT_OK(it) << c.name;
    ASSERT_EQ(it->has_value(), c.want_label.has_value()) << c.name;
    if (c.want_label) {
      EXPECT_EQ((*it)->label, c.want_label) << c.name;
    }
  }

  // Every item, unfiltered; the later of two with one name.
  auto set = GetPageItemsSet(rq_, kItemPage, *xdb_);
  // The page has 15 item rows but 14 names, because the two P1_DUP rows share one key. P1_DENIED
  // and P1_COND's kind of filter play no part here.
  ASSERT_OK(set);
  std::vector<std::string> names;
  // The map iterates by name, so the expected list is alphabetical and not in `seq` order.
  for (const auto& [name, it] : *set) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"P1_AUTO", "P1_COLOR", "P1_COND", "P1_DEF_FIRST", "P1_DEF_ITEM", "P1_DEF_NOROW",
                                             "P1_DEF_NULL", "P1_DEF_ODD", "P1_DEF_SQL", "P1_DENIED", "P1_DUP",
                                             "P1_MANY", "P1_NAME", "P1_RO"}));
  // The kept row is the one at `seq` 4, although its condition is NEVER; GetItemByName above
  // returned "first" for the same name because it filters.
  EXPECT_EQ(set->at("P1_DUP").label, "second");
  // Not substituted.
  EXPECT_EQ(set->at("P1_NAME").label, "Hi &APP_USER.");
}

// Takes the region's items through the whole sequence used to render a page and compares the exact
// JSON of two of them.
TEST_F(ItemPgTest, RecordAsTheBrowserGetsIt) {
  auto items = GetRegionItems(rq_, session_, *xdb_, kRegion);
  ASSERT_OK(items);
  // The cases below index elements 0 and 1 directly, so a shorter result has to stop the test
  // here.
  ASSERT_GE(items->size(), 2u);
  // Set after the items were read: the list query runs in GetLov, so the value still counts. With
  // a minimum of 1.8 the list loses Red at 1.5 and keeps Blue and Green.
  session_.Put("P1_MIN", "1.8");
  // The default comes before the list because an AUTOCOMPLETE item lists the entry of its current
  // value, which the default may just have supplied.
  for (Item& it : *items) {
    ASSERT_OK(it.CheckReadOnly(rq_, session_));
    ASSERT_OK(it.SetDefaultValue(rq_, session_));
    ASSERT_OK(it.GetLov(rq_, session_));
  }
  (*items)[1].SetColumn(6);

  struct Case {
    const Item* item;
    std::string want;
  };
  const Case cases[] = {
      {&(*items)[0],
       R"({"name":"P1_NAME","type":"TEXT","label":"Hi \u0026lt;u\u0026gt;",)"
       R"("placeholder":"ph \u0026lt;u\u0026gt;","required":true,"col":4,"mask":"AAA",)"
       R"("jsSettings":{"skip_validations": true,  "k": "<&>"},"maxlength":20,)"
       R"("tooltip":"tip \"\u0026lt;u\u0026gt;\"","preText":"pre","postText":"post","cssClass":"wide",)"
       R"("trim":"BOTH"})"},
      {&(*items)[1],
       R"({"name":"P1_COLOR","type":"SELECT","label":null,"placeholder":null,"required":null,"col":6,)"
       R"("mask":null,"list":[{"display":"Blue","value":"2.00"},{"display":"Green","value":"10.25"}],)"
       R"("maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null})"},
  };
  for (const Case& c : cases) {
    auto text = common::json::Encode(*c.item);
    ASSERT_OK(text);
    EXPECT_EQ(*text, c.want);
  }
  // The default is not part of the record; it shows up in the session under the item's name.
  EXPECT_EQ(session_.Get("P1_NAME"), "anon");
}

TEST_F(ItemPgTest, DefaultValues) {
  struct Case {
    const char* name;
    const char* item;
    std::map<std::string, std::string> values;
    std::optional<std::string> want;  // nullopt: the item has no value afterwards
  };
  // The SQL sum with P1_MIN = 1.8 adds the prices above it, 2 + 10.25 = 12.25. For P1_DEF_FIRST
  // the row g = 1 gives 10 / (2 - 1) = 10, and g = 2 would give 10 / 0.
  const Case cases[] = {
      {"static", "P1_NAME", {}, "anon"},
      {"static over a stored empty text", "P1_NAME", {{"P1_NAME", ""}}, "anon"},
      {"a value stays", "P1_NAME", {{"P1_NAME", "kept"}}, "kept"},
      {"static NULL is the empty text", "P1_DEF_NULL", {}, ""},
      {"item copies the first input only", "P1_DEF_ITEM", {{"P1_SRC", "s"}, {"P1_OTHER", "o"}}, "s"},
      {"item without its source value", "P1_DEF_ITEM", {{"P1_OTHER", "o"}}, ""},
      // The text form of a numeric is two decimals.
      {"sql", "P1_DEF_SQL", {{"P1_MIN", "1.8"}}, "12.25"},
      // An empty input binds NULL: no row compares, the sum is NULL.
      {"sql with an empty input", "P1_DEF_SQL", {{"P1_MIN", ""}}, ""},
      // The second row would divide by zero: only the first is read.
      {"sql reads the first row only", "P1_DEF_FIRST", {}, "10"},
      {"sql without a row", "P1_DEF_NOROW", {}, std::nullopt},
      {"sql without a row keeps the empty text", "P1_DEF_NOROW", {{"P1_DEF_NOROW", ""}}, ""},
      {"unknown type", "P1_DEF_ODD", {}, std::nullopt},
      {"no default", "P1_COLOR", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Replaces the whole set of values, so nothing a previous case stored leaks in: the case
    // without P1_SRC would otherwise still find "s" from the case before it.
    session_.SetValues(c.values);
    Item it = ItemNamed(c.item);
    auto st = it.SetDefaultValue(rq_, session_);
    ASSERT_OK(st) << c.name;
    // Has tells a missing value from an empty one, which Get's text alone would not show: a query
    // without a row must leave the name absent, while a NULL result stores the empty text.
    EXPECT_EQ(session_.Has(c.item), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(session_.Get(c.item), *c.want) << c.name;
    }
  }
}

// The condition of P1_RO is the expression $1 = 'lock' with P1_MODE as its input. An empty P1_MODE
// binds NULL, the comparison yields NULL, and that counts as not read-only.
TEST_F(ItemPgTest, ReadOnly) {
  struct Case {
    const char* name;
    const char* item;
    std::map<std::string, std::string> values;
    bool want;
  };
  const Case cases[] = {
      {"condition holds", "P1_RO", {{"P1_MODE", "lock"}}, true},
      {"condition fails", "P1_RO", {{"P1_MODE", "edit"}}, false},
      {"empty input binds NULL", "P1_RO", {{"P1_MODE", ""}}, false},
      {"no read-only condition", "P1_NAME", {{"P1_MODE", "lock"}}, false},
  };
  for (const Case& c : cases) {
    session_.SetValues(c.values);
    // A fresh item per case starts with `read_only` false, so a true can only come from the call
    // under test.
    Item it = ItemNamed(c.item);
    auto st = it.CheckReadOnly(rq_, session_);
    ASSERT_OK(st) << c.name;
    EXPECT_EQ(it.read_only, c.want) << c.name;
  }
}

// P1_COLOR filters by price > coalesce($1::numeric, 0). An empty P1_MIN must arrive as NULL, which
// makes the limit 0 and lists all three colors; bound as an empty text it would fail the numeric
// cast.
TEST_F(ItemPgTest, ListsOfValues) {
  struct Case {
    const char* name;
    const char* item;
    std::map<std::string, std::string> values;
    std::vector<LOV> want;
  };
  const Case cases[] = {
      // Trailing ";;" of the stored query do not matter; an empty input binds NULL.
      {"all", "P1_COLOR", {{"P1_MIN", ""}}, {{"Red", "1.50"}, {"Blue", "2.00"}, {"Green", "10.25"}}},
      {"by input", "P1_COLOR", {{"P1_MIN", "1.8"}}, {{"Blue", "2.00"}, {"Green", "10.25"}}},
      {"autocomplete without value", "P1_AUTO", {}, {}},
      {"autocomplete lists its value", "P1_AUTO", {{"P1_AUTO", "2"}}, {{"Blue", "2"}}},
      {"autocomplete with an unknown value", "P1_AUTO", {{"P1_AUTO", "9"}}, {}},
      {"no list", "P1_NAME", {}, {}},
  };
  for (const Case& c : cases) {
    session_.SetValues(c.values);
    // Read anew in each case, so `list` starts empty and the cases expecting no entries are not
    // met by leftovers.
    Item it = ItemNamed(c.item);
    auto st = it.GetLov(rq_, session_);
    ASSERT_OK(st) << c.name;
    EXPECT_EQ(it.list, c.want) << c.name;
  }
}

// Without P1_MIN the list holds all three colors. "rE" is found in Red and Green once case is
// ignored; "e" occurs in all three names, so the case with P1_MIN = 5 shows that the list's own
// input still restricts the search, leaving Green at 10.25.
TEST_F(ItemPgTest, Search) {
  struct Case {
    const char* name;
    const char* item;
    std::map<std::string, std::string> values;
    std::string text;
    std::vector<std::string> want_display;
  };
  const Case cases[] = {
      {"ignores case", "P1_COLOR", {}, "rE", {"Red", "Green"}},
      {"with the list's input", "P1_COLOR", {{"P1_MIN", "5"}}, "e", {"Green"}},
      {"the whole text", "P1_COLOR", {}, "blue", {"Blue"}},
      {"no match", "P1_COLOR", {}, "x", {}},
      // "%" in the search text is the pattern's own.
      {"a percent sign", "P1_COLOR", {}, "R%n", {"Green"}},
  };
  // "R%n" becomes the pattern %r%n%: Green has an r followed by an n, Red has no n.
  for (const Case& c : cases) {
    session_.SetValues(c.values);
    Item it = ItemNamed(c.item);
    auto found = it.Search(rq_, session_, c.text);
    ASSERT_OK(found) << c.name;
    std::vector<std::string> display;
    for (const LOV& e : *found) display.push_back(e.display);
    EXPECT_EQ(display, c.want_display) << c.name;
  }

  // 500 rows match; the first 100 come back in the query's order.
  Item many = ItemNamed("P1_MANY");
  // Upper case again, against "Match 1" to "Match 500".
  auto found = many.Search(rq_, session_, "MATCH");
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 100u);
  // First and last entry together pin the order: sorted as text, "Match 10" would follow "Match 1"
  // and the hundredth entry would differ.
  EXPECT_EQ(found->front(), (LOV{"Match 1", "1"}));
  EXPECT_EQ(found->back(), (LOV{"Match 100", "100"}));
}

TEST_F(ItemPgTest, FailingListQuery) {
  // Inserted here and not in SetUp, because the record test runs GetLov on every visible item of
  // this region and expects success.
  Exec(
      fmt::format("insert into item.t_page_items (id_page, id_region, seq, id_source, name, lov) "
                  "values ('{}', '{}', 80, {}, 'P1_BAD', 'select 1/0, 2')",
                  kItemPage, kRegion, source_));
  Item it = ItemNamed("P1_BAD");
  auto st = it.GetLov(rq_, session_);
  ASSERT_ERROR_TEXT(st, "Error rendering item P1_BAD: division by zero");
  // The wrapped error must still carry the PostgreSQL details beside the new text, so callers can
  // go by the SQLSTATE; 22012 is division by zero. The null check comes first because the next
  // line dereferences the pointer.
  ASSERT_NE(st.error().pg(), nullptr);
  EXPECT_EQ(st.error().pg()->sqlstate, "22012");
}

}  // namespace
}  // namespace muro::item
