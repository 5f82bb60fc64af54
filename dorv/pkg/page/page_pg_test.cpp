// Reading, creating, copying, deleting and locking pages on a real
// repository with the seeded dictionary.
#include "dorv/pkg/page/page.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/pg/result.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "dorv/testing/page_test.h"

namespace dorv::page {
namespace {

// Matches on type as well as id, because a region and its settings row share one id: kNested names
// both a REGION and a TABLE on page 10. The pointer returned points into `cs`, so it must not
// outlive that vector; nullptr means no match.
const Component* Find(const std::vector<Component>& cs, const std::string& id, const std::string& type) {
  for (const Component& c : cs) {
    if (c.id == id && c.comp_type == type) return &c;
  }
  return nullptr;
}

// The two markers keep a missing property apart from one whose value is not a JSON string, and let
// a failed comparison print the reason instead of dereferencing null.
std::string Text(const Component& c, const std::string& name) {
  auto found = c.properties.find(name);
  if (found == c.properties.end()) return "<absent>";
  const std::string* s = found->second.value.GetString();
  return s != nullptr ? *s : "<not text>";
}

// The lock row is inserted by plain SQL, so that the holder, time and comment are fixed values
// that the read can be compared with exactly.
TEST_F(PageTest, GetReadsTheTreeAndLockOnlyOnThePage) {
  Exec(std::string("insert into page.t_page_locks (id_page, locked_by, locked_on, lock_comment) values ('") + kPage +
       "', 'DEV', '2026-01-02 03:04:05', 'mine')");
  auto cs = Get(ctx_, *pool_, &sources_, 10);
  ASSERT_OK(cs);
  const Component* page = Find(*cs, kPage, "PAGE");
  const Component* top = Find(*cs, kTop, "REGION");
  const Component* nested = Find(*cs, kNested, "REGION");
  const Component* table = Find(*cs, kNested, "TABLE");
  const Component* item = Find(*cs, kItem, "ITEM");
  // Everything below dereferences these pointers, so the test has to stop here if one of them is
  // null.
  ASSERT_TRUE(page && top && nested && table && item);
  EXPECT_EQ(Find(*cs, kItem2, "ITEM"), nullptr) << "another page's item";

  struct Case {
    const Component* c;
    std::string parent;
    bool lock;
  } cases[] = {
      {page, "", true},
      {top, kPage, false},  // a top region hangs under its page
      {nested, kTop, false},
      {table, "", false},  // no parent column
      {item, kNested, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c->parent_id, c.parent) << c.c->comp_type << " " << c.c->id;
    // The PAGE component gives its own id as its page, so the same check holds for all five cases.
    EXPECT_EQ(c.c->page_id, kPage);
    EXPECT_EQ(c.c->lock.has_value(), c.lock) << c.c->comp_type;
  }
  ASSERT_TRUE(page->lock);
  EXPECT_EQ(page->lock->owner, "DEV");
  // The stored time 2026-01-02 03:04:05 comes back day first, as 02.01.2026, so the text does not
  // sort by time.
  EXPECT_EQ(page->lock->on, "02.01.2026 03:04:05");
  EXPECT_EQ(page->lock->comment, "mine");
  EXPECT_EQ(Text(*page, "PAGE_NAME"), "Ten");
  EXPECT_EQ(Text(*page, "PAGE_NUM"), "10");
  EXPECT_EQ(Text(*item, "ITEM_NAME"), "P10_NAME");
  EXPECT_EQ(Text(*item, "PLACEHOLDER"), "<absent>") << "a NULL leaves the property out";
  EXPECT_EQ(Text(*top, "DATA_SOURCE"), source_);

  // The checked source of the nested region, as the client reads it.
  auto json = common::json::Encode(nested->properties.at("SOURCE_TEXT"));
  ASSERT_OK(json);
  // A property with `source` set is written as an object in place of a plain text. The key order
  // is that of SqlSource::kJsonFields, and the whole text is compared, so reordering or adding
  // fields there breaks this line.
  EXPECT_EQ(*json, R"({"columns":[{"name":"a","type":"NUMBER"}],"value":"select 1 a","result":"OK"})");
  auto whole = common::json::Encode(*top);
  ASSERT_OK(whole);
  // An absent lock must leave its key out altogether (kOmitEmpty), not write it as null.
  EXPECT_EQ(whole->find("\"lock\""), std::string::npos) << *whole;

  auto unlocked = Get(ctx_, *pool_, &sources_, 20);
  ASSERT_OK(unlocked);
  for (const Component& c : *unlocked) EXPECT_FALSE(c.lock) << c.comp_type;
}

// Each case rewrites the source of the same nested region and reads the whole page again. Even for
// a faulty text the read itself must succeed, and the fault is looked for in the property's
// `result`.
TEST_F(PageTest, GetChecksSqlSources) {
  struct Case {
    std::string name;
    std::string type;
    std::string text;
    std::string source;  // the region's data source
    // A pointer, so that one case can pass null for a missing registry.
    const ds::Sources* sources_or_null;
    std::string result;
    size_t columns;
  };
  // Adds the data source to the database only, after `sources_` was set up, so the registry does
  // not know the id that the region then refers to.
  const std::string unregistered =
      One("insert into app.t_data_sources (source_name, database_type) values ('later', 'postgresql') "
          "returning id::text");
  const Case cases[] = {
      {"a query that parses", "SQL", "select 1 a, now() b", source_, &sources_, "OK", 2},
      {"a query that does not parse", "SQL", "select nosuch", source_, &sources_,
       "column \"nosuch\" does not exist", 0},
      {"a source registered after start-up", "SQL", "select 1", unregistered, &sources_, "Data source not found.", 0},
      {"no registry at all", "SQL", "select 1", source_, nullptr, "Data source not found.", 0},
  };
  for (const Case& c : cases) {
    // The case's values are spliced into the statement: the text stands between single quotes and
    // so must hold none itself, while the source id goes in unquoted.
    Exec("update region.t_regions set source_type = '" + c.type + "', source_text = '" + c.text +
         "', id_source = " + c.source + " where id = '" + kNested + "'");
    auto cs = Get(ctx_, *pool_, c.sources_or_null, 10);
    ASSERT_OK(cs) << c.name;
    const Component* nested = Find(*cs, kNested, "REGION");
    ASSERT_NE(nested, nullptr);
    const PropertyValue& v = nested->properties.at("SOURCE_TEXT");
    // `source` is set whether or not the check succeeds. A text with a fault still comes back in
    // `value`, with the fault in `result` and no columns.
    ASSERT_TRUE(v.source) << c.name;
    EXPECT_EQ(v.source->value, c.text) << c.name;
    EXPECT_EQ(v.source->result, c.result) << c.name;
    EXPECT_EQ(v.source->columns.size(), c.columns) << c.name;
  }
  // Other source types keep their text.
  Exec(std::string("update region.t_regions set source_type = 'TEXT', source_text = 'hello' where id = '") + kNested +
       "'");
  auto cs = Get(ctx_, *pool_, &sources_, 10);
  ASSERT_OK(cs);
  EXPECT_FALSE(Find(*cs, kNested, "REGION")->properties.at("SOURCE_TEXT").source);
}

TEST_F(PageTest, GetFailures) {
  // Unlike GetItems, which gives an empty list for page 99, Get reports a number without a page as
  // an error.
  EXPECT_ERROR_TEXT(Get(ctx_, *pool_, &sources_, 99), "no rows in result set");

  // A type without properties is left out of the view and does not break
  // the read.
  Exec("insert into ds.t_components (name, display_sequence, table_name, pk_column, page_id_column) "
       "values ('EMPTY', 50, 'page.t_page_downloads', 'id', 'id_page')");
  EXPECT_OK(Get(ctx_, *pool_, &sources_, 10));

  // Each case breaks one dictionary value of type ITEM and carries the statement that puts it
  // back. The values try a table list, an upper-case column and a subquery, none of which may
  // reach a composed statement.
  struct Case {
    std::string name;
    std::string update;
    std::string restore;
    std::string error;
  } cases[] = {
      {"table", "update ds.t_components set table_name = 'item.t_page_items i, app.t_app_users u' where name = 'ITEM'",
       "update ds.t_components set table_name = 'item.t_page_items' where name = 'ITEM'",
       "component dictionary: type ITEM: table_name is not a plain name: \"item.t_page_items i, app.t_app_users u\""},
      {"key", "update ds.t_components set pk_column = 'ID' where name = 'ITEM'",
       "update ds.t_components set pk_column = 'id' where name = 'ITEM'",
       "component dictionary: type ITEM: pk_column is not a plain name: \"ID\""},
      {"property column",
       "update ds.t_component_props set db_column = '(select password_hash from app.t_app_users limit 1)' "
       "where prop_name = 'LABEL' and id_component = (select id from ds.t_components where name = 'ITEM')",
       "update ds.t_component_props set db_column = 'label' "
       "where prop_name = 'LABEL' and id_component = (select id from ds.t_components where name = 'ITEM')",
       "component dictionary: type ITEM: property column is not a plain name: \"(select password_hash from "
       "app.t_app_users limit 1)\""},
  };
  for (const Case& c : cases) {
    Exec(c.update);
    // The message must name the type and the column at fault and quote the refused value
    // unchanged.
    EXPECT_ERROR_TEXT(Get(ctx_, *pool_, &sources_, 10), c.error) << c.name;
    Exec(c.restore);
    // Reading again after the restore shows that the broken value alone caused the failure, and
    // that the next case starts from a dictionary that passes.
    EXPECT_OK(Get(ctx_, *pool_, &sources_, 10)) << c.name;
  }
}

TEST_F(PageTest, ListAndItems) {
  auto list = GetList(ctx_, *pool_);
  ASSERT_OK(list);
  // The size is asserted first because the lines below index the list; they also rely on its order
  // by number, page 10 before page 20.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].number, 10);
  EXPECT_EQ((*list)[1].name, "Twenty");
  EXPECT_FALSE((*list)[0].locked);

  auto items = GetItems(ctx_, *pool_, 10);
  ASSERT_OK(items);
  EXPECT_EQ(items->size(), 2u);
  auto none = GetItems(ctx_, *pool_, 99);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

// Covers both ends of a caller's transaction: dropped after a failed folder step, and committed
// after a successful create.
TEST_F(PageTest, CreateInTheCallersTransaction) {
  {
    // This transaction is never committed. It ends with the enclosing block, which has to close
    // before the count below can show that no page 30 is left.
    auto tx = pool_->Begin(ctx_);
    ASSERT_OK(tx);
    auto id = Create(ctx_, *tx, {.id = {}, .number = 30, .name = "Thirty", .mode = "MODAL", .folder_id = 999}, "DEV");
    EXPECT_ERROR_TEXT(id, "Folder 999 not found");
  }
  EXPECT_EQ(One("select count(*) from page.t_pages where page_num = 30"), "0") << "rolled back with the folder step";

  auto tx = pool_->Begin(ctx_);
  ASSERT_OK(tx);
  // Number 30 can be used again because the first attempt left nothing behind. With no folder
  // given, the page is filed under -1.
  auto id = Create(ctx_, *tx, {.id = {}, .number = 30, .name = "Thirty", .mode = "MODAL", .folder_id = {}}, "DEV");
  ASSERT_OK(id);
  ASSERT_OK(tx->Commit(ctx_));
  // The inner join gives a row only if the page was filed in a folder. The coalesce is needed
  // because joining texts with a NULL page_seq would turn the whole result into NULL.
  EXPECT_EQ(One("select page_name || '|' || page_mode || '|' || p.created_by || '|' || fp.id_folder || '|' || "
                "coalesce(fp.page_seq::text, 'NULL') from page.t_pages p join page.t_folder_pages fp on "
                "fp.id_page = p.id where p.id = $1",
                {*id}),
            "Thirty|MODAL|DEV|-1|NULL");
}

TEST_F(PageTest, CopyRenamesItemsAndMapsParents) {
  CreatePageRequest req{.id = {}, .number = 11, .name = "Eleven", .mode = {}, .folder_id = {}};
  // The missing source is reported before anything is written: the count below still finds the two
  // seeded pages, although no transaction is there to roll back.
  EXPECT_ERROR_TEXT(Copy(ctx_, *pool_, 99, req, "DEV"), "Source page not found");
  EXPECT_EQ(One("select count(*) from page.t_pages"), "2");

  ASSERT_OK(Copy(ctx_, *pool_, 10, req, "DEV"));
  ASSERT_FALSE(req.id.empty());
  // The request's mode is empty, yet the copy has NORMAL, so an empty mode in the request does not
  // end up on the new page.
  EXPECT_EQ(One("select page_name || '|' || page_mode || '|' || created_by from page.t_pages where page_num = 11"),
            "Eleven|NORMAL|DEV");
  // The page number inside the item name follows the copy: P10_NAME becomes P11_NAME. Ordering
  // inside the aggregate keeps the joined text stable.
  EXPECT_EQ(One("select string_agg(name, ',' order by name) from item.t_page_items where id_page = $1", {req.id}),
            "P11_NAME,P11_OTHER");
  // New ids; the nested region hangs under the copy's top region, the table
  // settings row shares the copied region's id, the items sit in the copy.
  EXPECT_EQ(One("select count(*) from region.t_regions r where r.id_page = $1 and r.id not in ($2, $3)",
                {req.id, kTop, kNested}),
            "2");
  // The join demands a parent on the same page as the child. Had the copied region kept the
  // source's parent id, the join would find no row and the text would not match.
  EXPECT_EQ(One("select c.title || '<' || p.title from region.t_regions c join region.t_regions p on "
                "p.id = c.id_parent and p.id_page = c.id_page where c.id_page = $1",
                {req.id}),
            "Nested<Top");
  EXPECT_EQ(One("select count(*) from cmp.t_tables t join region.t_regions r on r.id = t.id and r.id_page = $1 "
                "where t.id_page = $1",
                {req.id}),
            "1");
  // Counts an item only if its region also belongs to the copy, so an item still pointing at a
  // region of page 10 would lower the count.
  EXPECT_EQ(One("select count(*) from item.t_page_items i join region.t_regions r on r.id = i.id_region and "
                "r.id_page = $1 where i.id_page = $1",
                {req.id}),
            "2");
  EXPECT_EQ(One("select count(*) from item.t_page_items where id_page = $1", {kPage}), "2") << "source untouched";
}

TEST_F(PageTest, DeleteTakesSessionValues) {
  EXPECT_ERROR_TEXT(Delete(ctx_, *pool_, 99), "Page not found");
  {
    // Inside a caller's transaction, rolled back with it.
    auto tx = pool_->Begin(ctx_);
    ASSERT_OK(tx);
    // Delete succeeds here, but the transaction ends uncommitted with the block, so both pages
    // must still be there afterwards.
    ASSERT_OK(Delete(ctx_, *tx, 10));
  }
  EXPECT_EQ(One("select count(*) from page.t_pages"), "2");
  ASSERT_OK(Delete(ctx_, *pool_, 10));
  EXPECT_EQ(One("select count(*) from page.t_pages"), "1");
  // Only page 20's single item is left; both items of page 10 went with their page.
  EXPECT_EQ(One("select count(*) from item.t_page_items"), "1");
  EXPECT_EQ(One("select string_agg(item_value, ',') from app.t_session_values"), "c") << "only page 20's value stays";
}

TEST_F(PageTest, LockAndUnlock) {
  // The roles matter for unlocking: DEV and OTHER are developers, and BOSS is the ADMIN who may
  // release another user's lock.
  Exec("insert into app.t_app_users (user_name, user_role) values ('DEV', 'DEVELOPER'), ('OTHER', 'DEVELOPER'), "
       "('BOSS', 'ADMIN')");
  EXPECT_ERROR_TEXT(Lock(ctx_, *pool_, 99, "DEV", std::nullopt), "Page not found");
  ASSERT_OK(Lock(ctx_, *pool_, 10, "DEV", std::nullopt));
  EXPECT_EQ(One("select locked_by || '|' || coalesce(lock_comment, 'NULL') from page.t_page_locks"), "DEV|NULL");
  // Locking again as the holder is allowed and updates the existing lock: the comment changes from
  // NULL to "again".
  ASSERT_OK(Lock(ctx_, *pool_, 10, "DEV", "again"));
  EXPECT_EQ(One("select locked_by || '|' || coalesce(lock_comment, 'NULL') from page.t_page_locks"), "DEV|again");

  auto other = Lock(ctx_, *pool_, 10, "OTHER", std::nullopt);
  // The message names the user who holds the lock, not the one who was refused.
  ASSERT_ERROR_TEXT(other, "Page is locked by DEV");
  auto unlock = Unlock(ctx_, *pool_, 10, "OTHER");
  ASSERT_ERROR_TEXT(unlock, "Page is locked by DEV");
  // Neither refusal may touch the lock, so DEV's row is still there.
  EXPECT_EQ(One("select count(*) from page.t_page_locks"), "1");

  // BOSS does not hold the lock, so this succeeds through the ADMIN role alone.
  ASSERT_OK(Unlock(ctx_, *pool_, 10, "BOSS"));
  EXPECT_EQ(One("select count(*) from page.t_page_locks"), "0");
  ASSERT_OK(Unlock(ctx_, *pool_, 10, "OTHER")) << "no lock: nothing to refuse";
}

}  // namespace
}  // namespace dorv::page
