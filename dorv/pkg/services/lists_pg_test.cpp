// The list and entry routes over the real router and repository.
#include <string>

#include <gtest/gtest.h>

#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// Drives the routes with JSON bodies and checks both the exact answer text and the stored rows, so
// a change of field order or of null against "" in an answer fails here.
class ListsApiTest : public MetadataApiTest {
 protected:
  // A new list's id, made through the API.
  std::string CreateList(const std::string& name, const std::string& input = "") {
    // Both texts are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
    Answer a = Serve("POST", "/ds/lists",
                     R"({"name":")" + name + R"(","type":"STATIC","input":")" + input + R"(","sourceID":)" +
                         source_id_ + "}");
    EXPECT_EQ(a.status, 200) << a.body;
    // The id is what stays after cutting the fixed start and the closing brace:
    // {"code":200,"data":7} gives "7".
    return a.body.substr(std::string(R"({"code":200,"data":)").size(),
                         a.body.size() - std::string(R"({"code":200,"data":)").size() - 1);
  }
  // `extra` is one or more ready JSON members without a leading comma; "sequence":10 becomes the
  // last member of the object, and an empty text adds nothing.
  std::string EntryBody(const std::string& extra) {
    return R"({"name":"E","sourceID":)" + source_id_ + (extra.empty() ? "" : "," + extra) + "}";
  }
};

TEST_F(ListsApiTest, OverviewListsThenEntries) {
  EXPECT_EQ(Serve("GET", "/ds/lists", "", view_).body, R"({"code":200,"data":[]})");
  const std::string id = CreateList("Menu");
  ASSERT_EQ(Serve("POST", "/ds/lists/" + id + "/entries", EntryBody(R"("sequence":10)")).status, 200);
  const std::string entry = One("select id::text from list.t_list_items");
  // Lists and entries come back in one flat array, told apart by "kind"; the entry points to its
  // list by listID, and the list counts it in "entries".
  EXPECT_EQ(Serve("GET", "/ds/lists", "", view_).body,
            R"({"code":200,"data":[{"id":)" + id +
                R"(,"name":"Menu","kind":"LIST","type":"STATIC","entries":1,"isNavBar":false,"isNavMenu":false,)"
                R"("breadcrumb":false},{"id":)" + entry + R"(,"parentID":null,"listID":)" + id +
                R"(,"sequence":10,"name":"E","kind":"ENTRY"}]})");
}

TEST_F(ListsApiTest, CreateReadUpdateDeleteList) {
  const std::string id = CreateList("Nav", "P1_A,P1_B");
  EXPECT_EQ(One("select created_by from list.t_lists where id = $1", {id}), "DEV");
  EXPECT_EQ(Serve("GET", "/ds/lists/" + id, "", view_).body,
            R"({"code":200,"data":{"id":)" + id +
                R"(,"name":"Nav","type":"STATIC","sql":null,"input":"P1_A,P1_B","breadcrumb":false,"sourceID":)" +
                source_id_ + "}}");

  // The path's id names the list, whatever the body's id says.
  Answer put = Serve("PUT", "/ds/lists/" + id,
                     R"({"id":40,"name":"Nav2","type":"SQL_QUERY","sql":"select 1","input":"","breadcrumb":true,)"
                     R"("sourceID":)" + source_id_ + "}");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, R"({"code":200})");
  // The update takes the name, the query and the input but leaves the type and the breadcrumb
  // flag: SQL_QUERY and true were sent, STATIC and false remain. The empty input is stored as
  // null, and without coalesce that null would turn the whole concatenated text into null.
  EXPECT_EQ(One("select name || '|' || list_type || '|' || list_query || '|' || coalesce(list_input::text, 'NULL') "
                "|| '|' || breadcrumb || '|' || last_updated_by from list.t_lists where id = $1",
                {id}),
            "Nav2|STATIC|select 1|NULL|false|DEV");

  // Gives the list an entry, so that the delete below also shows what becomes of the entries.
  ASSERT_EQ(Serve("POST", "/ds/lists/" + id + "/entries", EntryBody("")).status, 200);
  EXPECT_EQ(Serve("PUT", "/ds/lists/" + id, R"({"name":"x"})", view_).status, 403);
  EXPECT_EQ(Serve("DELETE", "/ds/lists/" + id).body, R"({"code":200})");
  // Two counts joined as text, so "00" means that no list and no entry is left.
  EXPECT_EQ(One("select count(*) from list.t_lists") + One("select count(*) from list.t_list_items"), "00");
  EXPECT_EQ(Serve("GET", "/ds/lists/" + id).body, "{\"code\":500,\"errors\":[{\"title\":\"no rows in result set\"}]}\n");
}

// A breadcrumb is refused only for the query type among these three. Each case sends the same
// "sql", so the type alone decides the outcome.
TEST_F(ListsApiTest, Breadcrumbs) {
  struct Case {
    std::string name;
    std::string type;
    int status;
  };
  const Case cases[] = {
      {"a static breadcrumb", "STATIC", 200},
      {"a breadcrumb of another type", "NAV_MENU", 200},
      {"a breadcrumb of a query", "SQL_QUERY", 500},
  };
  for (const Case& c : cases) {
    Answer a = Serve("POST", "/ds/lists",
                     R"({"name":"B","type":")" + c.type + R"(","sql":"select 1","breadcrumb":true,"sourceID":)" +
                         source_id_ + "}");
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 500) {
      EXPECT_EQ(a.body, "{\"code\":500,\"errors\":[{\"title\":\"A breadcrumb can only be based on a static list.\"}]}\n")
          << c.name;
    }
  }
  // The refused create must leave no row behind.
  EXPECT_EQ(One("select count(*) from list.t_lists where list_type = 'SQL_QUERY'"), "0");
}

// Comma texts are stored as arrays, split at each comma without trimming: "A,,B" keeps an empty
// middle element and " A" keeps its space. The empty text becomes null rather than an array with
// one empty element, and still reads back as "".
TEST_F(ListsApiTest, CommaTextsRoundTrip) {
  struct Case {
    std::string text;
    std::string stored;  // the array as PostgreSQL prints it
  };
  const Case cases[] = {
      {"A,B", "{A,B}"},
      {"", "NULL"},
      {"A,,B", R"({A,"",B})"},
      {" A", R"({" A"})"},
  };
  for (const Case& c : cases) {
    const std::string id = CreateList("L", c.text);
    EXPECT_EQ(One("select coalesce(list_input::text, 'NULL') from list.t_lists where id = $1", {id}), c.stored)
        << c.text;
    EXPECT_NE(Serve("GET", "/ds/lists/" + id).body.find(R"("input":")" + c.text + R"(")"), std::string::npos)
        << c.text;
    // An entry's condition input follows the same rules as the list's input, so both are checked
    // against the same stored text.
    ASSERT_EQ(Serve("POST", "/ds/lists/" + id + "/entries", EntryBody(R"("condFirstInput":")" + c.text + R"(")")).status,
              200);
    // Entries of earlier cases stay in the table, so the highest id picks the one just made.
    const std::string entry = One("select max(id)::text from list.t_list_items");
    EXPECT_EQ(One("select coalesce(condition_first_input::text, 'NULL') from list.t_list_items where id = $1", {entry}),
              c.stored);
    EXPECT_NE(Serve("GET", "/ds/lists/" + id + "/entries/" + entry).body.find(R"("condFirstInput":")" + c.text + R"(")"),
              std::string::npos)
        << c.text;
  }
}

// Pages are parsed as 32-bit integers, with no trimming and no empty parts, except that a wholly
// empty text means null. A negative page is accepted, while 2147483648, one past the largest
// value, is out of range.
TEST_F(ListsApiTest, PagesOfAnEntry) {
  const std::string id = CreateList("L");
  struct Case {
    std::string pages;
    int status;
    // For status 200 the array as PostgreSQL prints it, otherwise the error's title with its
    // quotes escaped as in the JSON answer.
    std::string stored_or_error;
  };
  const Case cases[] = {
      {"3,7", 200, "{3,7}"},
      {"", 200, "NULL"},
      {"-2", 200, "{-2}"},
      {"3, 7", 500, R"(Pages must be comma separated integer values: parsing \" 7\": invalid syntax)"},
      {"3,,7", 500, R"(Pages must be comma separated integer values: parsing \"\": invalid syntax)"},
      {"2147483648", 500, R"(Pages must be comma separated integer values: parsing \"2147483648\": value out of range)"},
  };
  for (const Case& c : cases) {
    // Leaves at most the row of this case, since the queries below name no id and a refused case
    // expects a count of 0.
    Exec("delete from list.t_list_items");
    Answer a = Serve("POST", "/ds/lists/" + id + "/entries", EntryBody(R"("forPages":")" + c.pages + R"(")"));
    ASSERT_EQ(a.status, c.status) << c.pages << ": " << a.body;
    if (c.status != 200) {
      EXPECT_EQ(a.body, "{\"code\":500,\"errors\":[{\"title\":\"" + c.stored_or_error + "\"}]}\n") << c.pages;
      EXPECT_EQ(One("select count(*) from list.t_list_items"), "0") << c.pages;
      continue;
    }
    const std::string entry = One("select id::text from list.t_list_items");
    EXPECT_EQ(One("select coalesce(current_for_pages::text, 'NULL') || '|' || created_by from list.t_list_items"),
              c.stored_or_error + "|DEV")
        << c.pages;
    EXPECT_NE(Serve("GET", "/ds/lists/" + id + "/entries/" + entry).body.find(R"("forPages":")" + c.pages + R"(")"),
              std::string::npos)
        << c.pages;
  }
}

TEST_F(ListsApiTest, EntriesBelongToTheirList) {
  const std::string a = CreateList("A");
  const std::string b = CreateList("B");
  ASSERT_EQ(Serve("POST", "/ds/lists/" + a + "/entries", EntryBody("")).status, 200);
  const std::string e = One("select id::text from list.t_list_items");

  // Read through another list: not found.
  EXPECT_EQ(Serve("GET", "/ds/lists/" + b + "/entries/" + e).body,
            "{\"code\":500,\"errors\":[{\"title\":\"no rows in result set\"}]}\n");
  Answer got = Serve("GET", "/ds/lists/" + a + "/entries/" + e, "", view_);
  // Fields that were not sent read back as null, but the comma texts forPages and condFirstInput
  // read back as "".
  EXPECT_EQ(got.body, R"({"code":200,"data":{"id":)" + e +
                          R"(,"listName":"A","parentID":null,"name":"E","tooltip":null,"icon":null,"separated":null,)"
                          R"("link":null,"forPages":"","sequence":null,"condType":null,"condFirst":null,)"
                          R"("condFirstInput":"","condSecond":null,"attribute1":null,"attribute2":null,"page":null,)"
                          R"("sourceID":)" + source_id_ + R"(,"authID":null}})");

  // A parent of another list is refused.
  Answer foreign = Serve("POST", "/ds/lists/" + b + "/entries", EntryBody(R"("parentID":)" + e));
  EXPECT_EQ(foreign.status, 500);
  EXPECT_NE(foreign.body.find("is not an entry of list"), std::string::npos) << foreign.body;
  ASSERT_EQ(Serve("POST", "/ds/lists/" + a + "/entries", EntryBody(R"("parentID":)" + e)).status, 200);
  // The child is the only entry with a parent so far, which makes this query give one row.
  const std::string child = One("select id::text from list.t_list_items where id_parent is not null");

  // PUT names the entry by the body's id, not by the path.
  Answer put = Serve("PUT", "/ds/lists/" + b + "/entries/1",
                     R"({"id":)" + child + R"(,"name":"Renamed","link":"x","sourceID":)" + source_id_ + "}");
  ASSERT_EQ(put.status, 200) << put.body;
  // The body had no parentID, and the update clears the stored parent instead of keeping it: the
  // child is now a top entry.
  EXPECT_EQ(One("select name || '|' || target || '|' || coalesce(id_parent::text, 'top') || '|' || last_updated_by "
                "from list.t_list_items where id = $1",
                {child}),
            "Renamed|x|top|DEV");
  // An entry cannot be its own parent.
  EXPECT_EQ(Serve("PUT", "/ds/lists/" + a + "/entries/" + e,
                  R"({"id":)" + e + R"(,"name":"E","parentID":)" + e + R"(,"sourceID":)" + source_id_ + "}")
                .status,
            500);

  // The delete goes by the entry's number alone, so it removes `e` although the path names list
  // `b`.
  EXPECT_EQ(Serve("DELETE", "/ds/lists/" + b + "/entries/" + e).body, R"({"code":200})");
  // The row left is the former child, which the PUT above had detached from `e`.
  EXPECT_EQ(One("select count(*) from list.t_list_items"), "1");
  // The path exists for POST only, so a GET is answered with 405 rather than as an unknown path.
  EXPECT_EQ(Serve("GET", "/ds/lists/" + a + "/entries").status, 405);
}

}  // namespace
}  // namespace dorv::services
