// The settings, items, processes and security routes over the real router
// and repository.
#include <string>

#include <gtest/gtest.h>

#include "dorv/testing/metadata_api_test.h"

namespace dorv::services {
namespace {

// Success answers are compared whole, and they carry no newline after the closing brace, unlike
// the error text built below.
constexpr char kOk[] = R"({"code":200})";

// The expected body of an error that has a title and nothing else; it ends in a newline. The title
// goes in unescaped, so it must hold no quote or backslash.
std::string Error500(const std::string& title) { return "{\"code\":500,\"errors\":[{\"title\":\"" + title + "\"}]}\n"; }

// The fixture adds nothing of its own and only gives these tests their suite name. In the tests
// below, a Serve call without a session argument writes its rows as DEV, while view_ and admin_
// are passed where another role matters.
class AppMetadataApiTest : public MetadataApiTest {};

// Covers reading the settings, updating several in one request, undoing a request that fails
// partway, and the refusal of a VIEW session. The steps build on each other: the name Orders
// stored by the first PUT is the value that each later failing PUT must leave alone.
TEST_F(AppMetadataApiTest, Settings) {
  // One setting is null and another has a text, so that the answer shows both forms: a null value
  // is served as an empty string, a text as it is stored.
  Exec("update app.t_settings set value = null where key = 'APP_NAME'");
  Exec("update app.t_settings set value = 'x' where key = 'CSS_FILES'");
  Answer got = Serve("GET", "/ds/app/settings", "", view_);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_NE(got.body.find(R"("APP_NAME":"","BUILDER_NAME":"dOrvBuilder","CSS_FILES":"x",)"), std::string::npos)
      << got.body;

  // The count is taken before the PUT, because an unknown key is answered as a success. Only an
  // unchanged count shows that NO_SUCH_KEY was passed over and not inserted as a new row.
  const std::string count = One("select count(*) from app.t_settings");
  EXPECT_EQ(Serve("PUT", "/ds/app/settings", R"({"APP_NAME":"Orders","NO_SUCH_KEY":"1"})").body, kOk);
  EXPECT_EQ(One("select value from app.t_settings where key = 'APP_NAME'"), "Orders");
  EXPECT_EQ(One("select count(*) from app.t_settings"), count);

  // One failing update leaves the other undone as well.
  Exec("alter table app.t_settings add constraint t_settings_test_ck check (key <> 'HOME_PAGE' or value <> 'bad')");
  // The added constraint rejects just the pair HOME_PAGE and bad, so the change of APP_NAME would
  // be accepted on its own. Finding Orders afterwards, and not Other, shows that both updates
  // share one transaction.
  Answer failed = Serve("PUT", "/ds/app/settings", R"({"APP_NAME":"Other","HOME_PAGE":"bad"})");
  EXPECT_EQ(failed.status, 500);
  // 23514 is PostgreSQL's SQLSTATE for a violated check constraint.
  EXPECT_NE(failed.body.find(R"("code":"23514")"), std::string::npos) << failed.body;
  // a check's detail is the failing row, of any table
  EXPECT_EQ(failed.body.find("Failing row"), std::string::npos) << failed.body;
  EXPECT_EQ(One("select value from app.t_settings where key = 'APP_NAME'"), "Orders");
  // HOME_PAGE was null before the request; coalesce turns that into the text NULL, which can be
  // compared.
  EXPECT_EQ(One("select coalesce(value, 'NULL') from app.t_settings where key = 'HOME_PAGE'"), "NULL");

  // A setting's value must be a JSON string, so the number 5 is refused with 500. The next request
  // is well formed but comes from a VIEW session and gets 403. The query after them covers both.
  EXPECT_EQ(Serve("PUT", "/ds/app/settings", R"({"APP_NAME":5})").status, 500);
  EXPECT_EQ(Serve("PUT", "/ds/app/settings", R"({"APP_NAME":"V"})", view_).status, 403);
  EXPECT_EQ(One("select value from app.t_settings where key = 'APP_NAME'"), "Orders");
}

// Follows one global item from an empty table through create, read, update, list and delete. The
// item's id is read back from the table after the create, since the answer to a POST does not tell
// it.
TEST_F(AppMetadataApiTest, Items) {
  EXPECT_EQ(Serve("GET", "/ds/app/items").body, R"({"code":200,"data":[]})");
  // An unknown item id is not an error here: the answer is 200 with a blank item. A process or an
  // authorization scheme that does not exist is answered with 500 instead.
  EXPECT_EQ(Serve("GET", "/ds/app/items/00000000-0000-4000-8000-00000000ffff").body,
            R"({"code":200,"data":{"id":"","name":"","isTemp":false,"builtIn":false,"comment":null}})");
  // The body also sends an id and builtIn true. Neither is taken over: the row gets an id of its
  // own, and built_in is stored as false.
  EXPECT_EQ(Serve("POST", "/ds/app/items", R"({"id":"ignored","name":"G_A","isTemp":true,"builtIn":true})").body, kOk);
  const std::string id = One("select id::text from item.t_global_items");
  // Joining the columns checks them in one query: DEV followed by the boolean's text false. A null
  // in either column would make the whole result null and fail the comparison.
  EXPECT_EQ(One("select created_by || built_in from item.t_global_items"), "DEVfalse");
  EXPECT_EQ(Serve("GET", "/ds/app/items/" + id).body,
            R"({"code":200,"data":{"id":")" + id + R"(","name":"G_A","isTemp":true,"builtIn":false,"comment":null}})");

  // The path's id names the item.
  EXPECT_EQ(Serve("PUT", "/ds/app/items/" + id, R"({"id":"other","name":"G_B","comment":"c"})").body, kOk);
  // The PUT leaves isTemp out, and the stored flag goes from true to false, so an absent flag is
  // not kept from the old row. The expected text is G_B, false, c and DEV joined together.
  EXPECT_EQ(One("select item_name || is_temp || commentary || last_updated_by from item.t_global_items"),
            "G_Bfalsec" "DEV");
  // The list shows the comment as null although c has just been stored; the list does not carry
  // that field.
  EXPECT_EQ(Serve("GET", "/ds/app/items").body,
            R"({"code":200,"data":[{"id":")" + id + R"(","name":"G_B","isTemp":false,"builtIn":false,"comment":null}]})");
  EXPECT_EQ(Serve("DELETE", "/ds/app/items/" + id).body, kOk);
  EXPECT_EQ(One("select count(*) from item.t_global_items"), "0");
  EXPECT_EQ(Serve("GET", "/ds/app/items", "", view_).status, 403);
}

// Follows one process through create, list, read, update and delete. The list and the single read
// are compared whole, which fixes the order of the keys as well as their values.
TEST_F(AppMetadataApiTest, Processes) {
  EXPECT_EQ(Serve("GET", "/ds/app/processes/00000000-0000-4000-8000-00000000ffff").body,
            Error500("no rows in result set"));
  // source_id_ is text but is joined in without quotes, so that sourceID arrives as a JSON number.
  const std::string body = R"({"name":"P","type":"SHOW","sequence":2,"code":"select 1","commit":true,"sourceID":)" +
                           source_id_ + "}";
  EXPECT_EQ(Serve("POST", "/ds/app/processes", body).body, kOk);
  const std::string id = One("select id::text from app.t_app_processing");
  EXPECT_EQ(One("select created_by from app.t_app_processing"), "DEV");

  // The list carries the summary fields only.
  EXPECT_EQ(Serve("GET", "/ds/app/processes").body,
            R"({"code":200,"data":[{"id":")" + id +
                R"(","name":"P","sequence":2,"request":null,"type":"SHOW","commit":true,"error":null,"code":null,)"
                R"("input":null,"output":null,"condType":null,"condFirst":null,"condFirstInput":null,)"
                R"("condSecond":null,"sourceID":0}]})");
  EXPECT_EQ(Serve("GET", "/ds/app/processes/" + id).body,
            R"({"code":200,"data":{"id":")" + id +
                R"(","name":"P","sequence":2,"request":null,"type":"SHOW","commit":true,"error":null,)"
                R"("code":"select 1","input":null,"output":null,"condType":null,"condFirst":null,)"
                R"("condFirstInput":null,"condSecond":null,"sourceID":)" + source_id_ + "}}");

  // The path's id names the process; a false commit flag is left out.
  EXPECT_EQ(Serve("PUT", "/ds/app/processes/" + id,
                  R"({"id":"x","name":"Q","type":"SHOW","input":"A,B","sourceID":)" + source_id_ + "}")
                .body,
            kOk);
  // The PUT replaces the whole record and does not merge into it. Sequence 2 and the code select 1
  // were stored before, the new body leaves both out, and both now read as null.
  Answer got = Serve("GET", "/ds/app/processes/" + id);
  EXPECT_NE(got.body.find(R"("name":"Q","sequence":null,"request":null,"type":"SHOW","error":null,"code":null,)"
                          R"("input":"A,B","output":null,)"),
            std::string::npos)
      << got.body;
  EXPECT_EQ(One("select last_updated_by from app.t_app_processing"), "DEV");
  EXPECT_EQ(Serve("DELETE", "/ds/app/processes/" + id).body, kOk);
  EXPECT_EQ(One("select count(*) from app.t_app_processing"), "0");
}

// Sends the same comma-separated text through the fields that are stored as PostgreSQL arrays, in
// schemes, processes and data sources, and checks both the stored array and the text that comes
// back. Splitting on write and joining on read must undo each other.
TEST_F(AppMetadataApiTest, CommaTexts) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // A,B becomes two elements. An empty text becomes a null column, not an empty array. A,,B keeps
  // its empty middle element, which PostgreSQL prints as a pair of quotes. The space before A is
  // kept, and PostgreSQL quotes the element because of it.
  const Case cases[] = {{"A,B", "{A,B}"}, {"", "NULL"}, {"A,,B", R"({A,"",B})"}, {" A", R"({" A"})"}};
  for (const Case& c : cases) {
    // The queries below read the scheme and process tables without a condition, so each pass must
    // start with both empty. Of the data sources only the one named other is removed, since
    // source_id_ has to stay valid for the next pass.
    Exec("delete from app.t_authorization_schemes");
    Exec("delete from app.t_app_processing");
    Exec("delete from app.t_data_sources where source_name = 'other'");
    // Authorization schemes: input, left out when empty.
    ASSERT_EQ(Serve("POST", "/ds/app/security/authorizations",
                    R"({"name":"S","input":")" + c.text + R"(","sourceID":)" + source_id_ + "}")
                  .body,
              kOk);
    const std::string scheme = One("select id::text from app.t_authorization_schemes");
    EXPECT_EQ(One("select coalesce(input::text, 'NULL') from app.t_authorization_schemes"), c.stored) << c.text;
    Answer s = Serve("GET", "/ds/app/security/authorizations/" + scheme);
    // A scheme with no input omits the key altogether, whereas processes and data sources show it
    // as null.
    if (c.text.empty()) {
      EXPECT_EQ(s.body.find(R"("input")"), std::string::npos) << s.body;
    } else {
      EXPECT_NE(s.body.find(R"("input":")" + c.text + R"(")"), std::string::npos) << s.body;
    }
    // The update sends the same text again, so the stored array must come out equal to the one the
    // create left. This checks that a PUT splits the text in the same way as a POST.
    ASSERT_EQ(Serve("PUT", "/ds/app/security/authorizations/" + scheme,
                    R"({"name":"S","input":")" + c.text + R"(","sourceID":)" + source_id_ + "}")
                  .body,
              kOk);
    EXPECT_EQ(One("select coalesce(input::text, 'NULL') from app.t_authorization_schemes"), c.stored) << c.text;

    // Processes: input, output and condFirstInput; null when empty.
    ASSERT_EQ(Serve("POST", "/ds/app/processes",
                    R"({"name":"P","type":"SHOW","input":")" + c.text + R"(","output":")" + c.text +
                        R"(","condFirstInput":")" + c.text + R"(","sourceID":)" + source_id_ + "}")
                  .body,
              kOk);
    // The three columns are read as one text. For A,B it is {A,B} three times over, and for the
    // empty text NULLNULLNULL, so a single column handled differently breaks the match.
    EXPECT_EQ(One("select coalesce(input_parameters::text, 'NULL') || coalesce(output_parameters::text, 'NULL') || "
                  "coalesce(condition_first_input::text, 'NULL') from app.t_app_processing"),
              c.stored + c.stored + c.stored)
        << c.text;
    const std::string proc = One("select id::text from app.t_app_processing");
    // The JSON form expected on reading: the text in quotes, or a bare null when it was empty. The
    // data sources below use it too.
    const std::string shown = c.text.empty() ? "null" : "\"" + c.text + "\"";
    EXPECT_NE(Serve("GET", "/ds/app/processes/" + proc).body.find(R"("input":)" + shown + R"(,"output":)" + shown),
              std::string::npos)
        << c.text;

    // Data sources: the four item lists.
    ASSERT_EQ(Serve("POST", "/ds/app/sources",
                    R"([{"action":"create","sourceName":"other","dbType":"postgresql","initInput":")" + c.text +
                        R"(","initOutput":")" + c.text + R"(","cleanInput":")" + c.text + R"(","cleanOutput":")" +
                        c.text + R"("}])",
                    admin_)
                  .body,
              kOk);
    EXPECT_EQ(One("select coalesce(init_input::text, 'NULL') || coalesce(init_output::text, 'NULL') || "
                  "coalesce(cleanup_input::text, 'NULL') || coalesce(cleanup_output::text, 'NULL') "
                  "from app.t_data_sources where source_name = 'other'"),
              c.stored + c.stored + c.stored + c.stored)
        << c.text;
    // The source is created with the admin_ session and read with view_. The fragment starts at
    // the name other, so the match cannot come from another source in the list.
    EXPECT_NE(Serve("GET", "/ds/app/sources", "", view_)
                  .body.find(R"("sourceName":"other","initProc":null,"initInput":)" + shown + R"(,"initOutput":)" +
                             shown + R"(,"cleanProc":null,"cleanInput":)" + shown + R"(,"cleanOutput":)" + shown),
              std::string::npos)
        << c.text;
  }
}

// Follows one authorization scheme through its life, including a delete that is refused while a
// list entry still refers to it.
TEST_F(AppMetadataApiTest, AuthorizationSchemes) {
  EXPECT_EQ(Serve("GET", "/ds/app/security/authorizations").body, R"({"code":200,"data":[]})");
  // Scheme ids are numbers, not UUIDs as for items and processes, so they also appear without
  // quotes in the answers compared below.
  EXPECT_EQ(Serve("GET", "/ds/app/security/authorizations/99").body, Error500("no rows in result set"));
  ASSERT_EQ(Serve("POST", "/ds/app/security/authorizations",
                  R"({"name":"ADMINS","sql":"select true","error":"No","caching":"ONCE_PER_PAGE","schemaType":"EXISTS",)"
                  R"("sourceID":)" + source_id_ + "}")
                .body,
            kOk);
  const std::string id = One("select id::text from app.t_authorization_schemes");
  EXPECT_EQ(One("select created_by from app.t_authorization_schemes"), "DEV");
  // The list carries the id and the name. The other fields read as null, or 0 for the source,
  // although the row has values for them, as the single read that follows shows.
  EXPECT_EQ(Serve("GET", "/ds/app/security/authorizations").body,
            R"({"code":200,"data":[{"id":)" + id +
                R"(,"name":"ADMINS","sql":null,"error":null,"sourceID":0,"caching":null,"schemaType":null}]})");
  EXPECT_EQ(Serve("GET", "/ds/app/security/authorizations/" + id).body,
            R"({"code":200,"data":{"id":)" + id +
                R"(,"name":"ADMINS","sql":"select true","error":"No","sourceID":)" + source_id_ +
                R"(,"caching":"ONCE_PER_PAGE","schemaType":"EXISTS"}})");
  // The path's id names the scheme.
  EXPECT_EQ(Serve("PUT", "/ds/app/security/authorizations/" + id, R"({"id":5,"name":"X","sourceID":)" + source_id_ + "}")
                .body,
            kOk);
  // The id 5 in the body does not redirect the update. The body has no sql, so the source column
  // becomes null, which gives X, NULL and DEV joined together.
  EXPECT_EQ(One("select name || coalesce(source, 'NULL') || last_updated_by from app.t_authorization_schemes"),
            "XNULLDEV");
  // A scheme that a list entry uses stays, and the answer names the table.
  Exec("insert into list.t_lists (name, list_type, id_source) values ('L', 'STATIC', " + source_id_ + ")");
  // The entry is inserted by a select from the list just made, so the test needs no generated list
  // id. Its id_auth points at the scheme and blocks the delete.
  Exec("insert into list.t_list_items (id_list, name, id_source, id_auth) select id, 'E', id_source, " + id +
       " from list.t_lists");
  Answer used = Serve("DELETE", "/ds/app/security/authorizations/" + id);
  EXPECT_EQ(used.status, 500);
  // 23503 is PostgreSQL's SQLSTATE for a foreign key violation.
  EXPECT_NE(used.body.find(R"("code":"23503")"), std::string::npos) << used.body;
  EXPECT_NE(used.body.find("t_list_items"), std::string::npos) << used.body;
  EXPECT_EQ(One("select count(*) from app.t_authorization_schemes"), "1");
  // With the entry gone, the same DELETE succeeds, so the reference alone was holding the scheme.
  Exec("delete from list.t_list_items");
  EXPECT_EQ(Serve("DELETE", "/ds/app/security/authorizations/" + id).body, kOk);
  EXPECT_EQ(One("select count(*) from app.t_authorization_schemes"), "0");
}

// Posts lists of create, update and delete actions and checks that each list is applied as a whole
// or not at all. The table is compared after each request, whether it failed or succeeded.
TEST_F(AppMetadataApiTest, Authentications) {
  // The rows are inserted directly with known ids, which the actions below name. They have no
  // creator, so they show up with a dash until the API changes them.
  Exec("insert into app.t_auth_list (id, auth_name, auth_type) values (1, 'keep', 'LDAP'), (2, 'gone', 'OIDC')");
  Exec("alter table app.t_auth_list add constraint t_auth_list_test_ck check (auth_name <> 'BAD')");
  // Shows the table as one line sorted by name, each row as name, type and user. The user is the
  // creator if there is one, else the last updater: row 1, inserted without a creator and then
  // updated, shows DEV.
  const std::string rows = "select string_agg(auth_name || ':' || auth_type || ':' || "
                           "coalesce(created_by, last_updated_by, '-'), ',' order by auth_name) from app.t_auth_list";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string rows_after;
  };
  // The cases share one table, so their order matters: each starts from the rows the one before it
  // left. In the fourth, keep becomes renamed, the old gone with type OIDC is deleted, and a new
  // gone with type LDAP is created. The create's id 1 has no effect on row 1. The last two cases
  // must leave exactly that result.
  const Case cases[] = {
      {"the second of three creates fails: nothing stays",
       R"([{"action":"create","name":"a","authType":"LDAP"},{"action":"create","name":"BAD","authType":"LDAP"},)"
       R"({"action":"create","name":"c","authType":"LDAP"},{"action":"delete","id":2}])",
       500, "gone:OIDC:-,keep:LDAP:-"},
      {"an update and a failing create: the update is undone",
       R"([{"action":"update","id":1,"name":"changed","authType":"LDAP"},{"action":"create","name":"BAD","authType":"X"}])",
       500, "gone:OIDC:-,keep:LDAP:-"},
      {"other spellings of an action are ignored",
       R"([{"action":"Create","name":"x","authType":"LDAP"},{"action":"DELETE","id":1},{"name":"y","authType":"L"}])",
       200, "gone:OIDC:-,keep:LDAP:-"},
      {"update, create and delete in one list; the delete frees the name first",
       R"([{"action":"update","id":1,"name":"renamed","authType":"KERBEROS"},)"
       R"({"action":"create","id":1,"name":"gone","authType":"LDAP"},{"action":"delete","id":2}])",
       200, "gone:LDAP:DEV,renamed:KERBEROS:DEV"},
      {"an empty list", "[]", 200, "gone:LDAP:DEV,renamed:KERBEROS:DEV"},
      // Stored up to the NUL byte, the name would be "a".
      {"a name holding a NUL byte after an update: neither stays",
       R"([{"action":"update","id":1,"name":"other","authType":"LDAP"},)"
       R"({"action":"create","name":"a\u0000b","authType":"LDAP"}])",
       500, "gone:LDAP:DEV,renamed:KERBEROS:DEV"},
  };
  // The unique index makes the order of work visible. In the fourth case the create of gone stands
  // before the delete of the old gone, and it can only succeed if the delete runs first.
  Exec("create unique index t_auth_list_test_uk on app.t_auth_list (auth_name)");
  for (const Case& c : cases) {
    Answer a = Serve("POST", "/ds/app/security/authentications", c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.body, kOk) << c.name;
    }
    EXPECT_EQ(One(rows), c.rows_after) << c.name;
  }
  Answer list = Serve("GET", "/ds/app/security/authentications");
  // The row still has id 1 after its update, so an update changes the row in place.
  EXPECT_NE(list.body.find(R"({"id":1,"name":"renamed","authType":"KERBEROS"})"), std::string::npos) << list.body;
  EXPECT_EQ(Serve("GET", "/ds/app/security/authentications", "", view_).status, 403);
}

}  // namespace
}  // namespace dorv::services
