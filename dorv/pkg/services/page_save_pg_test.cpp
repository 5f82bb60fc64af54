// The page save route over the real router and repository: what it refuses
// (a region inside itself, a reference into another page), what a deleted
// region takes along, and that the values the dictionary offers save.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "dorv/pkg/page/page.h"
#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// Page 10: regions kSvTop > kSvNested (a table) with items P10_NAME and
// P10_OTHER, kSvTop > kSvReport and kSvGrid, item P10_TOP and a button in
// kSvTop, a column of each grid kind, an event with an action, and a
// process, validation, branch, REST call and download. Page 20: region
// kSvTop2 with item P20_NAME and an event.
constexpr char kSvPage[] = "d0000000-0000-4000-8000-000000000010";
constexpr char kSvTop[] = "d0000000-0000-4000-8000-000000000011";
constexpr char kSvNested[] = "d0000000-0000-4000-8000-000000000012";
constexpr char kSvItem[] = "d0000000-0000-4000-8000-000000000013";
constexpr char kSvButton[] = "d0000000-0000-4000-8000-000000000016";
constexpr char kSvReport[] = "d0000000-0000-4000-8000-000000000017";
constexpr char kSvGrid[] = "d0000000-0000-4000-8000-000000000018";
constexpr char kSvEvent[] = "d0000000-0000-4000-8000-000000000019";
constexpr char kSvTop2[] = "d0000000-0000-4000-8000-000000000021";
constexpr char kSvItem2[] = "d0000000-0000-4000-8000-000000000023";
constexpr char kSvEvent2[] = "d0000000-0000-4000-8000-000000000029";
constexpr char kSvNewA[] = "d0000000-0000-4000-8000-0000000000a1";
constexpr char kSvNewB[] = "d0000000-0000-4000-8000-0000000000a2";
constexpr char kSvNewC[] = "d0000000-0000-4000-8000-0000000000a3";
constexpr char kSvNewD[] = "d0000000-0000-4000-8000-0000000000a4";

// The component of each type on page 10, by type.
const std::map<std::string, std::string>& SavedPageComponents() {
  static const std::map<std::string, std::string> components = {
      {"PAGE", kSvPage},
      {"REGION", kSvTop},
      {"ITEM", kSvItem},
      {"BUTTON", kSvButton},
      {"TABLE", kSvNested},
      {"REPORT", kSvReport},
      {"DATA_GRID", kSvGrid},
      {"TABLE_COLUMN", "d0000000-0000-4000-8000-000000000031"},
      {"REPORT_COLUMN", "d0000000-0000-4000-8000-000000000032"},
      {"DG_COLUMN", "d0000000-0000-4000-8000-000000000033"},
      {"DA_EVENT", kSvEvent},
      {"DA_ACTION", "d0000000-0000-4000-8000-000000000034"},
      {"PROCESS", "d0000000-0000-4000-8000-000000000035"},
      {"VALIDATION", "d0000000-0000-4000-8000-000000000036"},
      {"BRANCH", "d0000000-0000-4000-8000-000000000037"},
      {"REST_CALL", "d0000000-0000-4000-8000-000000000038"},
      {"DOWNLOAD", "d0000000-0000-4000-8000-000000000039"},
  };
  return components;
}

// What the dictionary offers for a property, as the editors receive it.
struct OfferedValue {
  std::string value;

  static constexpr auto kJsonFields = std::tuple{common::json::Field("value", &OfferedValue::value)};
};
struct OfferedProperty {
  std::vector<OfferedValue> list;

  static constexpr auto kJsonFields = std::tuple{common::json::Field("list", &OfferedProperty::list)};
};
struct OfferedDictionary {
  std::map<std::string, OfferedProperty> properties;

  static constexpr auto kJsonFields = std::tuple{common::json::Field("properties", &OfferedDictionary::properties)};
};
struct OfferedAnswer {
  OfferedDictionary data;

  static constexpr auto kJsonFields = std::tuple{common::json::Field("data", &OfferedAnswer::data)};
};
struct PageAnswer {
  std::vector<page::Component> data;

  static constexpr auto kJsonFields = std::tuple{common::json::Field("data", &PageAnswer::data)};
};

class PageSaveApiTest : public MetadataApiTest {
 protected:
  void SetUp() override {
    MetadataApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The ids as the constants above; SRC is the data source.
    std::string sql = R"(
      insert into page.t_pages (id, page_num, page_name, page_mode) values
        ('d0000000-0000-4000-8000-000000000010', 10, 'Ten', 'NORMAL'),
        ('d0000000-0000-4000-8000-000000000020', 20, 'Twenty', 'NORMAL');
      insert into region.t_regions (id, id_page, id_parent, id_source, title, comp_type, static_id,
                                    generic_columns) values
        ('d0000000-0000-4000-8000-000000000011', 'd0000000-0000-4000-8000-000000000010', null, SRC, 'Top', null,
         null, null),
        ('d0000000-0000-4000-8000-000000000012', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000011', SRC, 'Nested', 'TABLE', null, false),
        ('d0000000-0000-4000-8000-000000000017', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000011', SRC, 'Report', 'REPORT', 'report', false),
        ('d0000000-0000-4000-8000-000000000018', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000011', SRC, 'Grid', 'DATA_GRID', null, null),
        ('d0000000-0000-4000-8000-000000000021', 'd0000000-0000-4000-8000-000000000020', null, SRC, 'Top2', null,
         null, null);
      insert into cmp.t_tables (id, id_page) values
        ('d0000000-0000-4000-8000-000000000012', 'd0000000-0000-4000-8000-000000000010');
      insert into cmp.t_report (id, id_page) values
        ('d0000000-0000-4000-8000-000000000017', 'd0000000-0000-4000-8000-000000000010');
      insert into dg.t_data_grids (id, id_page) values
        ('d0000000-0000-4000-8000-000000000018', 'd0000000-0000-4000-8000-000000000010');
      insert into item.t_page_items (id, id_page, id_region, name, id_source) values
        ('d0000000-0000-4000-8000-000000000013', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000012', 'P10_NAME', SRC),
        ('d0000000-0000-4000-8000-000000000014', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000012', 'P10_OTHER', SRC),
        ('d0000000-0000-4000-8000-000000000015', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000011', 'P10_TOP', SRC),
        ('d0000000-0000-4000-8000-000000000023', 'd0000000-0000-4000-8000-000000000020',
         'd0000000-0000-4000-8000-000000000021', 'P20_NAME', SRC);
      insert into button.t_buttons (id, id_page, id_region, id_source) values
        ('d0000000-0000-4000-8000-000000000016', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000011', SRC);
      insert into cmp.t_table_columns (id, id_page, id_region, query_column_id) values
        ('d0000000-0000-4000-8000-000000000031', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000012', 1);
      insert into cmp.t_report_columns (id, id_page, id_region, query_column_id) values
        ('d0000000-0000-4000-8000-000000000032', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000017', 1);
      insert into dg.t_dg_columns (id, id_page, id_region, column_display_seq) values
        ('d0000000-0000-4000-8000-000000000033', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000018', 1);
      insert into da.t_events (id, id_page, triggering_element_type, bind_event_type, id_source) values
        ('d0000000-0000-4000-8000-000000000019', 'd0000000-0000-4000-8000-000000000010', 'SELECTOR', 'click', SRC),
        ('d0000000-0000-4000-8000-000000000029', 'd0000000-0000-4000-8000-000000000020', 'SELECTOR', 'click', SRC);
      insert into da.t_actions (id, id_page, id_event, code) values
        ('d0000000-0000-4000-8000-000000000034', 'd0000000-0000-4000-8000-000000000010',
         'd0000000-0000-4000-8000-000000000019', 'x');
      insert into page.t_page_processing (id, id_page, process_seq, id_source) values
        ('d0000000-0000-4000-8000-000000000035', 'd0000000-0000-4000-8000-000000000010', 1, SRC);
      insert into page.t_page_validations (id, id_page, id_source) values
        ('d0000000-0000-4000-8000-000000000036', 'd0000000-0000-4000-8000-000000000010', SRC);
      insert into page.t_page_branches (id, id_page, branch_type, branch_action, id_source) values
        ('d0000000-0000-4000-8000-000000000037', 'd0000000-0000-4000-8000-000000000010', 'REDIRECT_URL', 'x', SRC);
      insert into page.t_page_rest_calls (id, id_page, rest_seq, url_address, http_method, payload_type, resp_type,
                                          id_source) values
        ('d0000000-0000-4000-8000-000000000038', 'd0000000-0000-4000-8000-000000000010', 1, 'http://x', 'GET',
         'NONE', 'NONE', SRC);
      insert into page.t_page_downloads (id, id_page, source, file_content_column, content_disposition,
                                         id_source) values
        ('d0000000-0000-4000-8000-000000000039', 'd0000000-0000-4000-8000-000000000010', 'select 1 c', 'c',
         'attachment', SRC);
      insert into app.t_session_values (id_session, item_name, item_value, id_item)
      select s.id, v.name, v.value, v.item::uuid
        from (select max(id) id from app.t_sessions) s,
             (values ('P10_NAME', 'a', 'd0000000-0000-4000-8000-000000000013'),
                     ('P10_OTHER', 'b', 'd0000000-0000-4000-8000-000000000014'),
                     ('P10_TOP', 't', 'd0000000-0000-4000-8000-000000000015'),
                     ('P20_NAME', 'c', 'd0000000-0000-4000-8000-000000000023'),
                     (null, 'state', 'd0000000-0000-4000-8000-000000000012'),
                     ('REQUEST', 'r', null)) v (name, value, item);
    )";
    for (size_t at = sql.find("SRC"); at != std::string::npos; at = sql.find("SRC", at)) {
      sql.replace(at, 3, source_id_);
    }
    Exec(sql);
  }

  Answer Save(const std::string& body) { return Serve("POST", "/ds/pages/10/save", body); }

  static std::string Comp(const std::string& id, const std::string& parent, const std::string& type,
                          const std::string& props = "") {
    return R"({"id":")" + id + R"(","parentID":")" + parent + R"(","compType":")" + type + R"(","properties":{)" +
           props + "}}";
  }

  std::string Source() const { return R"("DATA_SOURCE":")" + source_id_ + R"(")"; }

  // Everything a refused save must leave alone.
  std::string Snapshot() {
    return One(
        "select concat_ws('#', "
        "(select string_agg(concat_ws('|', id, id_page, id_parent, title), ',' order by id) from region.t_regions), "
        "(select string_agg(concat_ws('|', id, id_page, id_region, name), ',' order by id) from item.t_page_items), "
        "(select string_agg(concat_ws('|', id, id_region, id_item), ',' order by id) from button.t_buttons), "
        "(select string_agg(concat_ws('|', id, id_region, associated_item), ',' order by id) "
        "from page.t_page_validations), "
        "(select string_agg(concat_ws('|', id, id_page, id_event), ',' order by id) from da.t_actions), "
        "(select string_agg(concat_ws('|', id_item, item_name, item_value), ',' order by item_value) "
        "from app.t_session_values), "
        "(select string_agg(concat_ws('|', id, last_updated_by, last_updated_on), ',' order by id) "
        "from page.t_pages))");
  }
};

struct RefusedSaveCase {
  std::string name;
  std::string body;
  std::string named;  // what the answer's text must name
};

TEST_F(PageSaveApiTest, RegionsInsideThemselvesAreRefused) {
  const std::string deleted_top = R"("deleted":[{"id":")" + std::string(kSvTop) + R"(","compType":"REGION"}])";
  const RefusedSaveCase cases[] = {
      // a new region whose parent is itself
      {"its own parent", R"({"created":[)" + Comp(kSvNewA, kSvNewA, "REGION", Source()) + "]}",
       std::string("Component ") + kSvNewA},
      // two new regions, each the other's parent
      {"each other's parent",
       R"({"created":[)" + Comp(kSvNewA, kSvNewB, "REGION", Source()) + "," +
           Comp(kSvNewB, kSvNewA, "REGION", Source()) + "]}",
       std::string("Component ") + kSvNewA},
      // a region deleted and created again under its own child
      {"recreated under its child",
       "{" + deleted_top + R"(,"created":[)" + Comp(kSvTop, kSvNested, "REGION", Source()) + "]}",
       std::string("Component ") + kSvTop},
  };
  for (const RefusedSaveCase& c : cases) {
    const std::string before = Snapshot();
    const Answer a = Save(c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.named + ": a REGION cannot lie inside itself"), std::string::npos)
        << c.name << ": " << a.body;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
  // Nested in any order of the request, under a stored region, is no loop.
  const Answer nested = Save(R"({"created":[)" + Comp(kSvNewB, kSvNewA, "REGION", Source()) + "," +
                             Comp(kSvNewA, kSvNested, "REGION", Source()) + "]}");
  ASSERT_EQ(nested.status, 200) << nested.body;
  EXPECT_EQ(One("select string_agg(right(id_parent::text, 2), ',' order by id) from region.t_regions "
                "where id in ($1, $2)",
                {kSvNewA, kSvNewB}),
            "12,a1");
}

TEST_F(PageSaveApiTest, ReferencesOutsideThePageAreRefused) {
  const std::string item = R"("ITEM_NAME":"P10_NEW",)" + Source();
  const RefusedSaveCase cases[] = {
      // a new item under another page's region
      {"item under another page's region", R"({"created":[)" + Comp(kSvNewA, kSvTop2, "ITEM", item) + "]}",
       std::string("parentID ") + kSvTop2 + " names no REGION of the page"},
      // a new region under another page's region
      {"region under another page's region", R"({"created":[)" + Comp(kSvNewA, kSvTop2, "REGION", Source()) + "]}",
       std::string("parentID ") + kSvTop2 + " names no REGION of the page"},
      // a validation bound to another page's item
      {"validation of another page's item",
       R"({"created":[)" +
           Comp(kSvNewA, kSvPage, "VALIDATION", R"("ASSOCIATED_ITEM":")" + std::string(kSvItem2) + R"(",)" + Source()) +
           "]}",
       std::string("property ASSOCIATED_ITEM ") + kSvItem2 + " names no ITEM of the page"},
      // a stored button moved next to another page's item
      {"button next to another page's item",
       R"({"edited":[)" + Comp(kSvButton, kSvTop, "BUTTON", R"("ID_ITEM":")" + std::string(kSvItem2) + R"(")") + "]}",
       std::string("property ID_ITEM ") + kSvItem2 + " names no ITEM of the page"},
      // an action under another page's event
      {"action under another page's event",
       R"({"created":[)" + Comp(kSvNewA, kSvEvent2, "DA_ACTION", R"("CODE":"x")") + "]}",
       std::string("parentID ") + kSvEvent2 + " names no DA_EVENT of the page"},
      // a new item under a region that the same save deletes
      {"item under a deleted region",
       R"({"deleted":[{"id":")" + std::string(kSvNested) + R"(","compType":"REGION"}],"created":[)" +
           Comp(kSvNewA, kSvNested, "ITEM", item) + "]}",
       std::string("parentID ") + kSvNested + " names no REGION of the page"},
      // a region under an item of the page
      {"region under an item", R"({"created":[)" + Comp(kSvNewA, kSvItem, "REGION", Source()) + "]}",
       std::string("parentID ") + kSvItem + " names no REGION of the page"},
  };
  for (const RefusedSaveCase& c : cases) {
    const std::string before = Snapshot();
    const Answer a = Save(c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.named), std::string::npos) << c.name << ": " << a.body;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
  // The page's own components, stored or created by the same save, and an
  // application-level data source.
  const Answer a = Save(
      R"({"created":[)" + Comp(kSvNewA, kSvTop, "REGION", Source()) + "," + Comp(kSvNewB, kSvNewA, "ITEM", item) + "," +
      Comp(kSvNewC, kSvPage, "VALIDATION", R"("ASSOCIATED_ITEM":")" + std::string(kSvItem) + R"(",)" + Source()) + "," +
      Comp(kSvNewD, kSvEvent, "DA_ACTION", R"("CODE":"y")") + R"(],"edited":[)" +
      Comp(kSvButton, kSvTop, "BUTTON", R"("ID_ITEM":")" + std::string(kSvNewB) + R"(")") + "]}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(One("select concat_ws('|', (select right(id_region::text, 2) from item.t_page_items where id = $1), "
                "(select right(id_item::text, 2) from button.t_buttons where id = $2), "
                "(select right(associated_item::text, 2) from page.t_page_validations where id = $3), "
                "(select right(id_event::text, 2) from da.t_actions where id = $4))",
                {kSvNewB, kSvButton, kSvNewC, kSvNewD}),
            "a1|a2|13|19");
}

// A property whose values the dictionary lists takes no other, in a created
// or an edited component, each piece of a multi-valued one; the save is
// refused whole, naming the property and the value, as validateProperty
// judges it.
TEST_F(PageSaveApiTest, ValuesTheDictionaryDoesNotListAreRefused) {
  const std::string item = R"("ITEM_NAME":"P10_NEW",)" + Source();
  const RefusedSaveCase cases[] = {
      // the case of the fault: a region type that no runtime renders
      {"created region of an unknown type",
       R"({"created":[)" + Comp(kSvNewA, kSvTop, "REGION", R"("COMP_TYPE":"HTML",)" + Source()) + "]}",
       R"(Property COMP_TYPE does not take the value \"HTML\")"},
      // region types are exact codes
      {"edited region, type in lower case",
       R"({"edited":[)" + Comp(kSvTop, "", "REGION", R"("COMP_TYPE":"html_text")") + "]}",
       R"(Property COMP_TYPE does not take the value \"html_text\")"},
      // a static list
      {"item type", R"({"created":[)" + Comp(kSvNewA, kSvTop, "ITEM", item + R"(,"TYPE":"SLIDER")") + "]}",
       R"(Property TYPE does not take the value \"SLIDER\")"},
      {"condition type", R"({"edited":[)" + Comp(kSvTop, "", "REGION", R"("CONDITION_TYPE":"SOMETIMES")") + "]}",
       R"(Property CONDITION_TYPE does not take the value \"SOMETIMES\")"},
      // the dictionary's event types
      {"event type", R"({"edited":[)" + Comp(kSvEvent, "", "DA_EVENT", R"("BIND_EVENT_TYPE":"explode")") + "]}",
       R"(Property BIND_EVENT_TYPE does not take the value \"explode\")"},
      // a list source: the data sources
      {"data source of no row",
       R"({"created":[)" + Comp(kSvNewA, kSvTop, "REGION", R"("COMP_TYPE":"HTML_TEXT","DATA_SOURCE":"999")") + "]}",
       R"(Property DATA_SOURCE does not take the value \"999\")"},
      // one piece of a multi-valued property
      {"one of the upload sources",
       R"({"edited":[)" + Comp(kSvItem, "", "ITEM", R"("UPLOAD_SOURCES":")" + source_id_ + R"(,999")") + "]}",
       R"(Property UPLOAD_SOURCES does not take the value \"999\")"},
  };
  for (const RefusedSaveCase& c : cases) {
    const std::string before = Snapshot();
    const std::string kinds = One("select string_agg(coalesce(comp_type, '-'), ',' order by id) from region.t_regions");
    const Answer a = Save(c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(c.named), std::string::npos) << c.name << ": " << a.body;
    EXPECT_EQ(Snapshot(), before) << c.name;
    EXPECT_EQ(One("select string_agg(coalesce(comp_type, '-'), ',' order by id) from region.t_regions"), kinds)
        << c.name;
  }

  // validateProperty judges a listed property's value the same way.
  struct Judged {
    std::string body;
    std::string result;
  };
  const Judged judged[] = {
      {R"({"type":"COMP_TYPE","code":"HTML"})", R"(Property COMP_TYPE does not take the value \"HTML\")"},
      {R"({"type":"COMP_TYPE","code":"HTML_TEXT"})", "OK"},
      {R"({"type":"TYPE","code":"SLIDER"})", R"(Property TYPE does not take the value \"SLIDER\")"},
      // a cleared dropdown
      {R"({"type":"CONDITION_TYPE","code":""})", "OK"},
  };
  for (const Judged& j : judged) {
    EXPECT_EQ(Serve("POST", "/ds/app/validateProperty", j.body).body,
              R"({"code":200,"data":{"result":")" + j.result + R"(","columns":null}})")
        << j.body;
  }

  // A listed value saves, and so does the empty text of a cleared dropdown.
  Exec(std::string("update region.t_regions set condition_type = 'NEVER' where id = '") + kSvTop + "'");
  const Answer ok = Save(R"({"created":[)" + Comp(kSvNewA, kSvTop, "REGION", R"("COMP_TYPE":"HTML_TEXT",)" + Source()) +
                         R"(],"edited":[)" + Comp(kSvEvent, "", "DA_EVENT", R"("BIND_EVENT_TYPE":"change")") + "," +
                         Comp(kSvTop, "", "REGION", R"("CONDITION_TYPE":"")") + "]}");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(One("select comp_type from region.t_regions where id = $1", {kSvNewA}), "HTML_TEXT");
  EXPECT_EQ(One("select coalesce(condition_type, 'NULL') from region.t_regions where id = $1", {kSvTop}), "NULL");
}

// The top region holds an item, and a sub-region with its state and two
// items: the values of all of them go with it, and only theirs.
TEST_F(PageSaveApiTest, ADeletedRegionTakesTheSessionValuesOfWhatItHolds) {
  const Answer a = Save(R"({"deleted":[{"id":")" + std::string(kSvTop) + R"(","compType":"REGION"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(One("select count(*) from item.t_page_items where id_page = $1", {kSvPage}), "0");
  EXPECT_EQ(One("select string_agg(coalesce(item_name, 'NULL') || '=' || item_value, ',' order by item_value) "
                "from app.t_session_values"),
            "P20_NAME=c,REQUEST=r");
}

// Every property stored in an array column takes each value the dictionary
// offers for it, alone and all together, and reads it back as saved. The
// properties come from the repository's columns, so that one added later is
// among them; a property without a list takes texts of its own.
TEST_F(PageSaveApiTest, EveryOfferedValueOfAnArrayPropertySavesAndReadsBack) {
  // a second data source, so that the upload sources take a list of ids
  Exec("insert into app.t_data_sources (source_name, database_type) values ('second', 'postgresql')");
  const Answer dictionary = Serve("GET", "/ds/settings");
  ASSERT_EQ(dictionary.status, 200) << dictionary.body;
  OfferedAnswer offered;
  ASSERT_OK(common::json::Decode(dictionary.body, offered));
  auto props = Query(
      "select c.name, cp.prop_name, coalesce(cp.multi_value_delimeter, ',') from ds.t_component_props cp "
      "join ds.t_components c on c.id = cp.id_component "
      "join information_schema.columns col on col.table_schema || '.' || col.table_name = c.table_name "
      "and col.column_name = cp.db_column "
      "where col.data_type = 'ARRAY' and not cp.query_only order by c.name, cp.prop_name");
  ASSERT_TRUE(props.ok()) << props.error();
  ASSERT_GT(props.rows(), 0);
  bool upload_sources = false;
  for (int row = 0; row < props.rows(); ++row) {
    const std::string type = props.value(row, 0);
    const std::string prop = props.value(row, 1);
    const std::string sep = props.value(row, 2);
    const std::string name = type + "." + prop;
    upload_sources = upload_sources || name == "ITEM.UPLOAD_SOURCES";
    auto component = SavedPageComponents().find(type);
    ASSERT_NE(component, SavedPageComponents().end()) << name << ": no component of the type on the page";
    std::vector<std::string> values;
    if (auto found = offered.data.properties.find(prop); found != offered.data.properties.end()) {
      for (const OfferedValue& v : found->second.list) values.push_back(v.value);
    }
    if (values.empty()) values = {"a", "b"};
    std::string all;
    for (const std::string& v : values) all += (all.empty() ? "" : sep) + v;
    values.push_back(all);
    for (const std::string& value : values) {
      const Answer a =
          Save(R"({"edited":[)" + Comp(component->second, "", type, "\"" + prop + R"(":")" + value + "\"") + "]}");
      EXPECT_EQ(a.status, 200) << name << " = " << value << ": " << a.body;
      const Answer read = Serve("GET", "/ds/pages/10");
      ASSERT_EQ(read.status, 200) << read.body;
      PageAnswer saved;
      ASSERT_OK(common::json::Decode(read.body, saved));
      std::string got = "<no component>";
      for (const page::Component& c : saved.data) {
        if (c.id != component->second || c.comp_type != type) continue;
        auto pv = c.properties.find(prop);
        const std::string* text = pv == c.properties.end() ? nullptr : pv->second.value.GetString();
        got = text != nullptr ? *text : "<no text>";
      }
      EXPECT_EQ(got, value) << name;
    }
  }
  EXPECT_TRUE(upload_sources) << "the properties read from the columns";
}

}  // namespace
}  // namespace dorv::services
