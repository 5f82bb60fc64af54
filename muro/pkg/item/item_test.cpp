/*
 * Checks, without a database, the JSON an item is written as and the SQL and binds its operations
 * send. The JSON tests encode items filled by hand and compare the exact text. The others place a
 * recording transaction in the request's transaction map under the items' source id, so GetLov,
 * Search and SetDefaultValue find it as if already open; Answer sets what it replies, and the
 * recorded calls are compared afterwards. The data source is of type Oracle, which covers the
 * named binds that the PostgreSQL tests cannot show.
 */
#include "muro/pkg/item/item.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/datasource/recording_fake.h"
#include "common/testing/status_matchers.h"
#include "muro/init/ds/registry.h"
#include "muro/init/ds/tx.h"
#include "muro/pkg/request/request.h"
#include "muro/pkg/session/session.h"

namespace muro::item {
namespace {

using common::datasource::Bind;
using common::datasource::Call;
using common::datasource::RecordingTx;
using common::datasource::Rows;

// The transaction map is keyed by this id, so the items' `source_id` must equal it for their
// queries to reach the fake.
constexpr int kSource = 7;

// "NAME=value" for a named bind, "value" for a positional one; NULL as NULL.
std::vector<std::string> Binds(const std::vector<Bind>& binds) {
  std::vector<std::string> out;
  for (const Bind& b : binds) {
    // The quotes keep an empty text ('') apart from NULL, a difference the list and default tests
    // depend on.
    std::string v = b.value ? "'" + *b.value + "'" : "NULL";
    out.push_back(b.name.empty() ? v : b.name + "=" + v);
  }
  return out;
}

// An element of another kind in an item's buttons.
struct FakeButton : component::FormElement {
  // The layout methods merely satisfy the interface; WriteJson is what the document test uses.
  int GetColumn() const override { return 0; }
  std::string GetName() const override { return "Go"; }
  int GetSequence() const override { return 0; }
  bool IsAuto() const override { return true; }
  bool IsNewRow() const override { return false; }
  void SetColumn(int) override {}
  // Writes an object unlike an item's, which shows that `buttons` are written through this virtual
  // call and not as items.
  void WriteJson(common::json::Writer& w) const override {
    w.BeginObject();
    w.Key("label");
    w.String("Go");
    w.EndObject();
  }
};

TEST(ItemJsonTest, Documents) {
  // Sets fields that must stay out of the document: the id, the query, the sequence and the source
  // id.
  Item bare;
  bare.id = "00000000-0000-0000-0000-000000000001";
  bare.lov = "select 1, 2";
  bare.sequence = 10;
  bare.source_id = 3;

  Item full;
  full.name = "P1_A";
  full.type = "SELECT";
  full.label = "<b>A & B</b>";
  full.placeholder = "pick";
  full.required = true;
  full.mask = "99";
  // The second entry has two empty texts and must still be written; leaving out applies to an
  // empty list, not to empty entries.
  full.list = {LOV{"One", "1"}, LOV{"", ""}};
  full.buttons.push_back(std::make_shared<FakeButton>());
  // Stored JSON goes out as written: blanks, key order and "<" kept.
  full.js_settings.text = R"({"skip_validations": true, "x":[1, 2], "h":"<i>"})";
  full.max_length = 10;
  full.read_only = true;
  full.tooltip = "t";
  full.pre_text = "pre";
  full.post_text = "post";
  full.css_class = "c";
  full.trim = "BOTH";
  // Goes through the form's interface but ends up in `column`, so it appears as "col":4.
  full.SetColumn(4);

  // The counterpart of `bare`: false and 0 are present values and are written as such, not as
  // null, although a width of 0 and an absent one both mean automatic.
  Item false_flags;
  false_flags.required = false;
  false_flags.column = 0;
  false_flags.js_settings.text = "null";

  struct Case {
    const char* name;
    const Item* item;
    std::string want;
  };
  const Case cases[] = {
      {"absent values are null, empty lists and false readonly left out", &bare,
       R"({"name":null,"type":null,"label":null,"placeholder":null,"required":null,"col":null,"mask":null,)"
       R"("maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,"trim":null})"},
      {"every key, in order", &full,
       R"({"name":"P1_A","type":"SELECT","label":"\u003cb\u003eA \u0026 B\u003c/b\u003e","placeholder":"pick",)"
       R"("required":true,"col":4,"mask":"99","list":[{"display":"One","value":"1"},{"display":"","value":""}],)"
       R"("buttons":[{"label":"Go"}],"jsSettings":{"skip_validations": true, "x":[1, 2], "h":"<i>"},)"
       R"("maxlength":10,"readonly":true,"tooltip":"t","preText":"pre","postText":"post","cssClass":"c",)"
       R"("trim":"BOTH"})"},
      // A JSON null in the column is a document, not an absent one.
      {"present false, zero and JSON null", &false_flags,
       R"({"name":null,"type":null,"label":null,"placeholder":null,"required":false,"col":0,"mask":null,)"
       R"("jsSettings":null,"maxlength":null,"tooltip":null,"preText":null,"postText":null,"cssClass":null,)"
       R"("trim":null})"},
  };
  // The whole text is compared, so key order and escaping are part of the expectation: labels have
  // "<", ">" and "&" escaped, while the stored settings keep "<i>".
  for (const Case& c : cases) {
    auto text = common::json::Encode(*c.item);
    ASSERT_OK(text) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
  }

  // Written through the form's interface, as the form writes its elements.
  std::shared_ptr<component::FormElement> element = std::make_shared<Item>(full);
  auto through = common::json::Encode(element);
  ASSERT_OK(through);
  EXPECT_EQ(*through, cases[1].want);
}

// The settings are copied verbatim, so malformed ones would corrupt the text around them; encoding
// must report an error instead.
TEST(ItemJsonTest, InvalidStoredSettingsFailTheDocument) {
  Item it;
  it.js_settings.text = "{bad";
  EXPECT_FALSE(common::json::Encode(it));
}

// Items on a data source of the given type whose transaction is a
// recording fake.
class ItemFakeTest : public ::testing::Test {
 protected:
  // Registers a data source of the given type together with a transaction that is already there,
  // so no connection is opened on first use.
  void Open(const std::string& type) {
    auto source = std::make_shared<ds::DataSource>();
    source->id = kSource;
    source->db_type = type;
    auto fake = std::make_unique<RecordingTx>();
    // The raw pointer has to be taken before the move below hands the fake over; it stays valid as
    // long as `txs_` keeps the transaction.
    fake_ = fake.get();
    txs_.Put(kSource, std::make_shared<ds::Tx>(std::move(fake), source));
    rq_.txs = &txs_;
  }
  void SetUp() override { Open("oracle"); }

  // Answers a column description ("... WHERE 1=0") with `columns` and no
  // row, and every other query with `columns` and `rows`.
  void Answer(std::vector<std::string> columns, std::vector<std::vector<common::datasource::Text>> rows) {
    std::vector<std::string> types(columns.size(), "VARCHAR2");
    // A NUMBER in second place makes values come out with two decimals, "1.5" as "1.50". The size
    // check covers the error cases that describe one column or none.
    if (types.size() > 1) types[1] = "NUMBER";
    // Captures by copy, because the handler runs long after Answer's arguments are gone.
    fake_->on_query = [=](const Call& call) -> common::Result<Rows> {
      if (call.sql.ends_with("WHERE 1=0")) return Rows{columns, types, {}};
      return Rows{columns, types, rows};
    };
  }

  // An item whose query holds the awkward parts of bind scanning: a repeated bind, a colon inside
  // quotes, a colon in a comment and trailing semicolons.
  Item ListItem(std::string type) {
    Item it;
    it.name = "P1_COLOR";
    it.type = std::move(type);
    it.source_id = kSource;
    // :GRP twice, a quoted ":X" and a commented ":Y" are no binds.
    it.lov = "select name d, id v from colors where grp = :GRP and kind = :KIND and grp2 = :GRP "
             "and s <> ':X' -- :Y\n;;";
    // Oracle binds by name and reads no inputs.
    it.lov_input = {"P1_IGNORED"};
    return it;
  }

  // The query as it must be sent: the trailing ";;" is gone, the line break before it stays. The
  // wrapper adds a line break of its own before ") src", without which a query ending in a "--"
  // comment would swallow the parenthesis.
  static constexpr const char* kInner =
      "select name d, id v from colors where grp = :GRP and kind = :KIND and grp2 = :GRP "
      "and s <> ':X' -- :Y\n";

  RequestScope rq_;
  ds::TxMap txs_;
  RecordingTx* fake_ = nullptr;  // owned by txs_
  session::Session session_;
};

// A plain list takes a single query, with no column description before it.
TEST_F(ItemFakeTest, OracleListBindsByNameWithEmptyTextForMissingValues) {
  // KIND is left unset to show the empty text bound for it. P1_IGNORED has a value and stands in
  // `lov_input`, yet must not be bound.
  session_.SetValues({{"GRP", "a"}, {"P1_IGNORED", "z"}});
  Answer({"D", "V", "EXTRA"}, {{"Red", "1.5", "x"}, {std::nullopt, "2", "y"}});
  Item it = ListItem("SELECT");
  ASSERT_OK(it.GetLov(rq_, session_));

  ASSERT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(fake_->calls[0].sql, std::string("select * from (\n") + kInner + "\n) src");
  // GRP occurs twice in the query but is bound once; the binds follow the order of first
  // appearance.
  EXPECT_EQ(Binds(fake_->calls[0].binds), (std::vector<std::string>{"GRP='a'", "KIND=''"}));
  // A NULL display text becomes the empty text, and the third column is dropped.
  EXPECT_EQ(it.list, (std::vector<LOV>{{"Red", "1.50"}, {"", "2.00"}}));
}

// GRP is missing this time, so its bind is the empty text in both calls.
TEST_F(ItemFakeTest, OracleAutocompleteListsTheCurrentValueOnly) {
  session_.SetValues({{"P1_COLOR", "2"}, {"KIND", "k"}});
  Answer({"D", "V"}, {{"Blue", "2"}});
  Item it = ListItem("AUTOCOMPLETE");
  ASSERT_OK(it.GetLov(rq_, session_));

  // The first call, which returns no rows, exists to learn the name of the value column, here V;
  // the second uses it to filter on the current value. Both need the query's own binds, and the
  // filter's bind comes after them.
  ASSERT_EQ(fake_->calls.size(), 2u);
  EXPECT_EQ(fake_->calls[0].sql, std::string("select * from (\n") + kInner + "\n) src WHERE 1=0");
  EXPECT_EQ(Binds(fake_->calls[0].binds), (std::vector<std::string>{"GRP=''", "KIND='k'"}));
  EXPECT_EQ(fake_->calls[1].sql, std::string("select * from (\n") + kInner + "\n) src WHERE src.V = :dovpar2");
  EXPECT_EQ(Binds(fake_->calls[1].binds), (std::vector<std::string>{"GRP=''", "KIND='k'", "dovpar2='2'"}));
  EXPECT_EQ(it.list, (std::vector<LOV>{{"Blue", "2.00"}}));
}

TEST_F(ItemFakeTest, AutocompleteWithoutValueSendsNothing) {
  // A stored empty text counts as no value, the same as a missing one.
  session_.SetValues({{"P1_COLOR", ""}});
  Item it = ListItem("AUTOCOMPLETE");
  ASSERT_OK(it.GetLov(rq_, session_));
  // Not even the column description may be sent, so the item must return before touching the
  // query.
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(it.list.empty());
}

TEST_F(ItemFakeTest, OracleSearch) {
  session_.SetValues({{"GRP", "g"}});
  Answer({"D", "V"}, {{"Red", "1"}});
  Item it = ListItem("SELECT");
  auto found = it.Search(rq_, session_, "Re");
  ASSERT_OK(found);

  // The description supplies the name of the first column, D, which the second call compares in
  // lower case.
  ASSERT_EQ(fake_->calls.size(), 2u);
  EXPECT_EQ(fake_->calls[0].sql, std::string("select * from (\n") + kInner + "\n) src WHERE 1=0");
  // The row limit wraps the filtered query, so it counts matching rows and not rows of the list.
  EXPECT_EQ(fake_->calls[1].sql,
            std::string("select * from (select a.*, row_number() over(ORDER BY NULL) dorv$rownum from (") +
                "select * from (\n" + kInner + "\n) src WHERE lower(\"D\") like lower ('%'||:dovpar2||'%')" +
                ") a) where dorv$rownum <= 100");
  // The text is bound as typed, "Re"; the case folding and the surrounding "%" happen in the SQL.
  EXPECT_EQ(Binds(fake_->calls[1].binds), (std::vector<std::string>{"GRP='g'", "KIND=''", "dovpar2='Re'"}));
  EXPECT_EQ(*found, (std::vector<LOV>{{"Red", "1.00"}}));
  // Search hands its matches back and leaves the item's own `list` untouched.
  EXPECT_TRUE(it.list.empty());
}

// Unlike a list, a default query is sent unwrapped, and its inputs are matched by position: P1_A
// goes to :a and P1_B to :b, although the names differ.
TEST_F(ItemFakeTest, OracleDefaultQueryBindsByPosition) {
  session_.SetValues({{"P1_A", "x"}, {"P1_B", ""}});
  Answer({"C"}, {{"42"}});
  Item it;
  it.name = "P1_D";
  it.source_id = kSource;
  it.default_type = "SQL";
  it.default_val = "select :a || :b from dual";
  it.default_input = {"P1_A", "P1_B"};
  ASSERT_OK(it.SetDefaultValue(rq_, session_));

  ASSERT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(fake_->calls[0].kind, common::datasource::Call::Kind::kQueryFirstRow);
  EXPECT_EQ(fake_->calls[0].sql, "select :a || :b from dual");
  // The binds have no names, and the empty P1_B is NULL here where a list bind would be the empty
  // text.
  EXPECT_EQ(Binds(fake_->calls[0].binds), (std::vector<std::string>{"'x'", "NULL"}));
  // The single column is described as VARCHAR2, so "42" is stored without decimals.
  EXPECT_EQ(session_.Get("P1_D"), "42");
}

TEST_F(ItemFakeTest, ListErrors) {
  struct Case {
    const char* name;
    std::string type;
    std::vector<std::string> columns;
    bool search;
    std::string want;
  };
  const Case cases[] = {
      {"one column", "SELECT", {"D"}, false, "Error rendering item P1_COLOR: not enough columns to display the list"},
      {"autocomplete described with one column", "AUTOCOMPLETE", {"D"}, false,
       "Error rendering item P1_COLOR: not enough columns to display the list"},
      // Search errors are not wrapped.
      {"search over one column", "SELECT", {"D"}, true, "not enough columns to display the list"},
      {"search over no column", "SELECT", {}, true, "not enough columns to display the list"},
  };
  for (const Case& c : cases) {
    // The AUTOCOMPLETE case needs a value: without one GetLov would return before asking for the
    // columns, and no error would appear.
    session_.SetValues({{"P1_COLOR", "1"}});
    // No rows are given, so the error must come from the number of columns described and not from
    // reading a row.
    Answer(c.columns, {});
    Item it = ListItem(c.type);
    common::Status st;
    // Search and GetLov return different types; the search error is copied into `st` so that one
    // assertion serves both.
    if (c.search) {
      auto r = it.Search(rq_, session_, "x");
      if (!r) st = common::Err(r.error());
    } else {
      st = it.GetLov(rq_, session_);
    }
    ASSERT_ERROR_TEXT(st, c.want) << c.name;
  }
}

// A failure of the list query keeps its cause under the item's name.
TEST_F(ItemFakeTest, ListQueryFailureIsWrapped) {
  // Fails whatever query is sent. A SELECT item sends just the list query, so this is the failure
  // that gets wrapped, with the database's own text kept after the item's name.
  fake_->on_query = [](const Call&) -> common::Result<Rows> { return common::Err("ORA-00942: table or view does not exist"); };
  Item it = ListItem("SELECT");
  auto st = it.GetLov(rq_, session_);
  ASSERT_ERROR_TEXT(st, "Error rendering item P1_COLOR: ORA-00942: table or view does not exist");
}

}  // namespace
}  // namespace muro::item
