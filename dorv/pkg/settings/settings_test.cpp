// The property dictionary over a small fixture, compared as a whole JSON
// document, with and without a user language.
#include "dorv/pkg/settings/settings.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/pg/pool.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"

namespace dorv::settings {
namespace {

// Replaces the dictionary's rows with a small set whose every output can be written down by hand,
// and gives the tests a pool to read it through.
class SettingsTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Get reads over connections of this pool, not over the one behind Exec and Query, so it sees
    // only what those have committed.
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    repository_ = std::move(*pool);
    // Only the fixture's rows.
    Exec(R"(
      delete from ds.t_comp_prop_dep; delete from ds.t_propertie_lov_values; delete from ds.t_component_props;
      delete from ds.t_properties; delete from ds.t_components; delete from ds.t_display_groups;
      delete from ds.t_lang_text; delete from dict.t_region_types; delete from dict.t_event_types;
      create table public.colours (name text, code text, n int);
      insert into public.colours values ('Red', 'R', 1), ('Blue', 'B', 2);
      insert into ds.t_components (id, name, display_sequence, table_name, pk_column)
      values (1, 'PAGE', 1, 'page.t_pages', 'id'), (2, 'BUTTON', 5, 'button.t_buttons', 'id');
      insert into ds.t_display_groups (id, name, title) values (3, 'general', 'DG_GENERAL'), (4, 'other', 'DG_OTHER');
      insert into ds.t_properties (id, name, prompt, prop_type, help_text, lov_type, lov_source, display_group_id, max_length)
      values (10, 'TITLE', 'P_TITLE', 'TEXT', 'H_TITLE', null, null, 3, 200),
             (11, 'COLOUR', 'Colour', 'LIST', null, 'DYNAMIC', 'select name, code, n from public.colours order by n', null, null),
             (12, 'NOTE', 'Note', 'TEXT', null, null, null, null, null);
      insert into ds.t_propertie_lov_values (id_property, display_value, return_value, display_sequence)
      values (11, 'L_NONE', '', 1);
      insert into ds.t_component_props (id, id_component, id_property, prop_name, db_column, display_seq,
                                        is_required, is_read_only, default_value, parent_id)
      values (100, 1, 11, 'COLOUR', 'colour', 2, false, true, null, 101),
             (101, 1, 10, 'TITLE', 'title', 1, true, false, 'Home', null);
      insert into ds.t_comp_prop_dep (id_comp_prop, depending_on_prop_id, condition_type, expression, has_to_exist)
      values (100, 10, 'EQUALS', null, true), (100, 12, 'NOT_NULL', 'x', false);
      insert into ds.t_lang_text (text_code, lang_code, message_text)
      values ('P_TITLE', 'de', 'Titel'), ('H_TITLE', 'de', 'Der Titel'), ('L_NONE', 'de', 'Keine'),
             ('DG_GENERAL', 'de', 'Allgemein'), ('RT_FORM', 'de', 'Formular');
      insert into dict.t_region_types (code_type, type_name, lang_code)
      values ('TABLE', 'Table', null), ('FORM', 'Form', 'RT_FORM');
      insert into dict.t_event_types (name, display, event_type)
      values ('click', 'Click', 'Mouse'), ('keyup', 'Key up', 'KEYBOARD'), ('mouseover', 'Over', 'MOUSE');
    )");
  }

  // EXPECT_OK rather than ASSERT_OK, since the fatal form returns without a value and does not
  // compile in a function returning a string. After a failure the empty string makes the caller's
  // comparison fail as well.
  std::string Document(const std::optional<std::string>& lang) {
    auto b = Get(ctx_, *repository_, lang);
    EXPECT_OK(b);
    if (!b) return "";
    return common::json::Encode(*b).value_or("");
  }

  common::Context ctx_ = common::Context::Background();
  std::shared_ptr<common::pg::Pool> repository_;
};

// The part of the document that no language changes, ending where "properties" begins so that each
// test can append the rest. BUTTON precedes PAGE because the map sorts by name, not by displaySeq.
// Within PAGE the sequence counts: property 101 with displaySeq 1 comes before 100 with 2. The
// dependencies are stored as property ids 10 and 12 and come out as the names TITLE and NOTE.
constexpr std::string_view kComponents =
    R"({"componentTypes":{"BUTTON":{"displaySeq":5,"properties":null},"PAGE":{"displaySeq":1,"properties":[)"
    R"({"id":101,"dependingOn":null,"property":"TITLE","displaySeq":1,"defaultValue":"Home","isRequired":true,"isReadOnly":false,"parentID":null},)"
    R"({"id":100,"dependingOn":[{"property":"TITLE","type":"EQUALS","expression":null,"hasToExist":true},)"
    R"({"property":"NOTE","type":"NOT_NULL","expression":"x","hasToExist":false}],"property":"COLOUR","displaySeq":2,)"
    R"("defaultValue":null,"isRequired":false,"isReadOnly":true,"parentID":101}]}},)";

// Codes with a German text are translated: P_TITLE becomes "Titel" and RT_FORM "Formular".
// "Colour" and "Note" have no text and stay as stored. Display group 4 is missing from the
// document because DG_OTHER has no German text. COLOUR lists its static value first, then the
// query's rows without their third column, and NOTE has no "list" key because its list is empty.
// The event types "Mouse" and "MOUSE" fall together under "mouse".
TEST_F(SettingsTest, InTheUsersLanguage) {
  EXPECT_EQ(
      Document("de"),
      std::string(kComponents) +
          R"("properties":{"COLOUR":{"prompt":"Colour","type":"LIST","helpText":null,"displayGroupID":null,)"
          R"("list":[{"display":"Keine","value":""},{"display":"Red","value":"R"},{"display":"Blue","value":"B"}],"maxLength":null},)"
          R"("NOTE":{"prompt":"Note","type":"TEXT","helpText":null,"displayGroupID":null,"maxLength":null},)"
          R"("TITLE":{"prompt":"Titel","type":"TEXT","helpText":"Der Titel","displayGroupID":"3","maxLength":200}},)"
          R"("regionTypes":[{"display":"Formular","value":"FORM"},{"display":"Table","value":"TABLE"}],)"
          R"("displayGroups":{"3":{"name":"general","title":"Allgemein"}},)"
          R"("eventTypes":{"keyboard":[{"display":"Key up","value":"keyup"}],)"
          R"("mouse":[{"display":"Click","value":"click"},{"display":"Over","value":"mouseover"}]}})");
}

// Prompts, help texts and static values now show their bare codes, such as P_TITLE and L_NONE,
// while the region type falls back to its stored name "Form" and not to RT_FORM. The display
// groups are empty, yet TITLE still carries displayGroupID "3", so a client must cope with an id
// that has no group.
TEST_F(SettingsTest, WithoutALanguage) {
  EXPECT_EQ(
      Document(std::nullopt),
      std::string(kComponents) +
          R"("properties":{"COLOUR":{"prompt":"Colour","type":"LIST","helpText":null,"displayGroupID":null,)"
          R"("list":[{"display":"L_NONE","value":""},{"display":"Red","value":"R"},{"display":"Blue","value":"B"}],"maxLength":null},)"
          R"("NOTE":{"prompt":"Note","type":"TEXT","helpText":null,"displayGroupID":null,"maxLength":null},)"
          R"("TITLE":{"prompt":"P_TITLE","type":"TEXT","helpText":"H_TITLE","displayGroupID":"3","maxLength":200}},)"
          R"("regionTypes":[{"display":"Form","value":"FORM"},{"display":"Table","value":"TABLE"}],)"
          R"("displayGroups":{},)"
          R"("eventTypes":{"keyboard":[{"display":"Key up","value":"keyup"}],)"
          R"("mouse":[{"display":"Click","value":"click"},{"display":"Over","value":"mouseover"}]}})");
}

// Puts different sources on COLOUR, the fixture's one dynamic property, and reads the dictionary
// after each.
TEST_F(SettingsTest, ListSources) {
  // The first error comes from the column check in AddDynamicList, the other two from PostgreSQL.
  // The insert returns two columns on purpose: it would pass the column check, so only the
  // read-only transaction can refuse it.
  struct Case {
    const char* name;
    const char* source;
    std::string error;
  } cases[] = {
      {"one column", "select name from public.colours",
       "The list of property COLOUR must return at least 2 columns, got 1"},
      {"failing query", "select nosuch from public.colours", "column \"nosuch\" does not exist"},
      {"writing refused", "insert into public.colours values ('x', 'y', 3) returning name, code",
       "cannot execute INSERT in a read-only transaction"},
  };
  for (const auto& c : cases) {
    // Overwrites the source of the case before; nothing is cached, so the next Get runs the new
    // one.
    Query("update ds.t_properties set lov_source = $1 where id = 11", {c.source});
    auto b = Get(ctx_, *repository_, std::nullopt);
    // Naming the case tells which pass of the loop failed.
    EXPECT_ERROR_TEXT(b, c.error) << c.name;
  }
  // Still only Red and Blue, so the refused insert left no row behind.
  EXPECT_EQ(Query("select count(*) from public.colours").value(0, 0), "2");

  // Values that are not text are taken in their text form.
  Query("update ds.t_properties set lov_source = 'select n, n * 10 from public.colours order by n' where id = 11");
  auto b = Get(ctx_, *repository_, std::nullopt);
  ASSERT_OK(b);
  // The static L_NONE is at index 0 and the two query rows follow as 1, 10 and 2, 20. Index 2 is
  // therefore the pair "2" and "20" checked below.
  ASSERT_EQ(b->properties["COLOUR"].list.size(), 3u);
  EXPECT_EQ(b->properties["COLOUR"].list[2].display, "2");
  EXPECT_EQ(b->properties["COLOUR"].list[2].value, "20");
}

}  // namespace
}  // namespace dorv::settings

namespace dorv::settings {
namespace {

// The seeded dictionary against the catalogue: every table and column it
// names exists, every array column and only those has a delimiter (the
// editors write its elements as one text), every identifier is
// plain lower case, and the page reader's select of every type runs.
class SeedTest : public common::testing::DatabaseTest {};

TEST_F(SeedTest, MatchesTheCatalogue) {
  // Raise this number together with the seed when a component type is added; the source count
  // below and the dictionary test use the same 17.
  EXPECT_EQ(Query("select count(*) from ds.t_components").value(0, 0), "17");
  // Returns one row per mismatch, with the component, the column and the fault. The left joins
  // keep components without properties and properties without a column, which inner joins would
  // hide. to_regclass gives NULL for an unknown table instead of failing the query. format_type
  // writes an array type with a trailing "[]", so an integer[] column without a delimiter is
  // reported as "delimiter on integer[]", and a delimiter on a text column is reported too.
  common::testing::PgResult bad = Query(R"(
    select c.name || '.' || coalesce(cp.db_column, '-') || ': ' || case
             when to_regclass(c.table_name) is null then 'no table'
             when cp.id is not null and a.attname is null then 'no column'
             when (cp.multi_value_delimeter is not null) <> (coalesce(format_type(a.atttypid, null), '') like '%[]')
               then 'delimiter on ' || format_type(a.atttypid, null)
           end
      from ds.t_components c
      left join ds.t_component_props cp on cp.id_component = c.id
      left join pg_attribute a on a.attrelid = to_regclass(c.table_name) and a.attname = cp.db_column
           and not a.attisdropped and a.attnum > 0
     where to_regclass(c.table_name) is null
        or (cp.id is not null and a.attname is null)
        or (cp.id is not null and (cp.multi_value_delimeter is not null) <> (format_type(a.atttypid, null) like '%[]'))
  )");
  // ADD_FAILURE does not end the test, so one run lists all the mismatches.
  for (int i = 0; i < bad.rows(); ++i) ADD_FAILURE() << bad.value(i, 0);

  // The pattern allows one schema prefix: "page.t_pages" passes, while "Page.t_pages" or a name
  // with two dots is reported. The select built further down inserts these names unquoted, so they
  // have to be valid as they stand. NULL names are left out, as the parent and page columns are
  // optional.
  common::testing::PgResult names = Query(R"(
    select x from (
      select table_name x from ds.t_components union all select pk_column from ds.t_components
      union all select parent_fk_column from ds.t_components union all select page_id_column from ds.t_components
      union all select db_column from ds.t_component_props) s
     where x is not null and x !~ '^[a-z_][a-z0-9_]*(\.[a-z_][a-z0-9_]*)?$'
  )");
  for (int i = 0; i < names.rows(); ++i) ADD_FAILURE() << "not a plain identifier: " << names.value(i, 0);

  // Parents come first.
  EXPECT_EQ(Query("select string_agg(name, ',' order by display_sequence) from ds.t_components "
                  "where name in ('PAGE', 'REGION', 'ITEM', 'DA_EVENT', 'DA_ACTION')")
                .value(0, 0),
            "PAGE,REGION,ITEM,DA_EVENT,DA_ACTION");

  // Builds a select for each type. Joining the fields with "::varchar, " casts all but the last,
  // which gets its cast from the format string: fields a and b become "a::varchar, b::varchar". A
  // type without a parent column selects null in its place, and one without a page column is
  // filtered by its own key.
  common::testing::PgResult sources = Query(R"(
    select name, format('select %s::varchar, %s::varchar, %s::varchar from %s where %s = $1', pk_column,
                        coalesce(parent_fk_column, 'null'), array_to_string(prop_fields, '::varchar, '),
                        table_name, coalesce(page_id_column, pk_column))
      from ds.v_prop_source)");
  EXPECT_EQ(sources.rows(), 17);
  for (int i = 0; i < sources.rows(); ++i) {
    // Only whether the statement runs matters here; its rows are not looked at, and an id that
    // matches nothing will do.
    common::testing::PgResult r = db().Query(sources.value(i, 1), {"00000000-0000-4000-8000-000000000000"});
    EXPECT_TRUE(r.ok()) << sources.value(i, 0) << ": " << r.error();
  }
}

// Every row a query returns names a fault of the seed.
void ExpectNoRows(common::testing::PgResult r, std::string_view what) {
  // A failed query must not pass for one that found no faults. ASSERT_TRUE leaves only this
  // helper, so the caller goes on to its next check.
  ASSERT_TRUE(r.ok()) << what << ": " << r.error();
  for (int i = 0; i < r.rows(); ++i) ADD_FAILURE() << what << ": " << r.value(i, 0);
}

// Checks the seed's rows against the column definitions and against one another; each query
// selects the rows that break a rule.
TEST_F(SeedTest, PropertiesFitTheirTablesAndEachOther) {
  // A create leaving out a column that takes no NULL and has no default fails.
  ExpectNoRows(Query(R"(
    select c.name || '.' || cp.prop_name
      from ds.t_components c
      join ds.t_component_props cp on cp.id_component = c.id
      join pg_attribute a on a.attrelid = to_regclass(c.table_name) and a.attname = cp.db_column
      left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
     where a.attnotnull and d.adbin is null and not cp.query_only and not cp.is_required)"),
               "not required, but the column takes no NULL and has no default");

  // The two halves follow different keys. A dependency holds the id of a general property, which
  // the same component type must also have; a parent is the id of a component property, whose type
  // must be equal. In the small fixture above, property 100 may depend on 10 because PAGE has it
  // through 101.
  ExpectNoRows(Query(R"(
    select c.name || '.' || cp.prop_name || ' on ' || p.name
      from ds.t_comp_prop_dep d
      join ds.t_component_props cp on cp.id = d.id_comp_prop
      join ds.t_components c on c.id = cp.id_component
      join ds.t_properties p on p.id = d.depending_on_prop_id
     where not exists (select 1 from ds.t_component_props o
                        where o.id_component = cp.id_component and o.id_property = d.depending_on_prop_id)
    union all
    select c.name || '.' || cp.prop_name || ' under ' || par.prop_name
      from ds.t_component_props cp
      join ds.t_components c on c.id = cp.id_component
      join ds.t_component_props par on par.id = cp.parent_id
     where par.id_component <> cp.id_component)"),
               "depends on or is shown under a property of another type");

  // The first part splits an IN expression at its commas without trimming, so "A, B" would look
  // for " B" with the space. The second checks a default value only if the property has static
  // values at all. The third wants at least one value for a LIST property that is not DYNAMIC; "is
  // distinct from" makes a NULL lov_type count as not DYNAMIC, where "<>" would skip it.
  ExpectNoRows(Query(R"(
    select c.name || '.' || cp.prop_name || ': ' || e
      from ds.t_comp_prop_dep d
      join ds.t_component_props cp on cp.id = d.id_comp_prop
      join ds.t_components c on c.id = cp.id_component
     cross join lateral unnest(string_to_array(d.expression, ',')) e
     where d.condition_type = 'IN'
       and not exists (select 1 from ds.t_propertie_lov_values v
                        where v.id_property = d.depending_on_prop_id and v.return_value = e)
    union all
    select c.name || '.' || cp.prop_name || ' = ' || cp.default_value
      from ds.t_component_props cp
      join ds.t_components c on c.id = cp.id_component
     where cp.default_value is not null
       and exists (select 1 from ds.t_propertie_lov_values v where v.id_property = cp.id_property)
       and not exists (select 1 from ds.t_propertie_lov_values v
                        where v.id_property = cp.id_property and v.return_value = cp.default_value)
    union all
    select p.name || ' offers nothing'
      from ds.t_properties p
     where p.prop_type = 'LIST' and p.lov_type is distinct from 'DYNAMIC'
       and not exists (select 1 from ds.t_propertie_lov_values v where v.id_property = p.id))"),
               "a value missing from its list");
}

// The seed script has to be repeatable: run on a database that already holds its rows, it may
// neither add nor alter any.
TEST_F(SeedTest, LoadingAgainChangesNothing) {
  // Joins one digest per table. The rows are sorted by their text first, so a row that was
  // rewritten unchanged but moved within its table does not alter the result.
  constexpr std::string_view kState = R"(
    select (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_components t)
        || (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_properties t)
        || (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_component_props t)
        || (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_comp_prop_dep t)
        || (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_propertie_lov_values t)
        || (select md5(string_agg(t::text, '|' order by t::text)) from ds.t_lang_text t))";
  const std::string before = Query(kState).value(0, 0);
  std::ifstream in(SEED_DS_SQL);
  // The path comes from the build as a macro; printing it shows which file could not be opened.
  ASSERT_TRUE(in) << SEED_DS_SQL;
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  common::testing::PgResult r = db().ExecScript(script);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(Query(kState).value(0, 0), before);
}

// Reads the full seed through Get, first in English and then without a language, with a few
// repository rows added for the dynamic lists to find.
TEST_F(SeedTest, TheSeededDictionaryReads) {
  auto pool = common::pg::Pool::Open(common::Context::Background(), common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
  ASSERT_OK(pool);
  // Inserted before the read, because the DATA_SOURCE list takes its entries from the repository;
  // this row is the single "main" expected below.
  Exec("insert into app.t_data_sources (source_name, database_type) values ('main', 'postgresql')");
  auto b = Get(common::Context::Background(), **pool, "en");
  ASSERT_OK(b);
  EXPECT_EQ(b->component_types.size(), 17u);
  // at() throws for a missing key and so fails the test, where operator[] would quietly add an
  // empty entry.
  EXPECT_EQ(b->display_groups.at("1").title, "General");
  ASSERT_EQ(b->properties.at("DATA_SOURCE").list.size(), 1u);
  EXPECT_EQ(b->properties.at("DATA_SOURCE").list[0].display, "main");
  EXPECT_FALSE(b->component_types.at("ITEM").properties.empty());

  // The lists of repository rows, and a dependency within one type.
  Exec("insert into app.t_authorization_schemes (name, id_source) select 'admins', id from app.t_data_sources");
  // The select takes its id_source from the one data source inserted earlier, so it adds exactly
  // one list; with no data source it would add none.
  Exec(
      "insert into list.t_lists (name, list_type, id_source) "
      "select 'main menu', 'STATIC', id from app.t_data_sources");
  // The new rows show only in a fresh read. Without a language the display groups must be empty,
  // which is checked below.
  b = Get(common::Context::Background(), **pool, std::nullopt);
  ASSERT_OK(b);
  ASSERT_EQ(b->properties.at("ID_AUTH").list.size(), 1u);
  EXPECT_EQ(b->properties.at("ID_AUTH").list[0].display, "admins");
  ASSERT_EQ(b->properties.at("ID_LIST").list.size(), 1u);
  EXPECT_EQ(b->properties.at("ID_LIST").list[0].display, "main menu");
  EXPECT_EQ(b->properties.at("VALIDATION_TYPE").list.back().value, "FUNC_BODY_RETURNING_ERR_TEXT");
  EXPECT_TRUE(b->display_groups.empty());
  // Without this flag the checks in the loop would pass unseen if BUTTON had no ID_LIST property.
  bool found = false;
  for (const ComponentProperties& p : b->component_types.at("BUTTON").properties) {
    if (p.property != "ID_LIST") continue;
    found = true;
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(p.depending_on.size(), 1u);
    EXPECT_EQ(p.depending_on[0].property, "BUTTON_ACTION");
    // The expression is optional; a missing one compares unequal and fails here without being
    // dereferenced.
    EXPECT_EQ(p.depending_on[0].expression, "DROPDOWN");
    EXPECT_TRUE(p.parent_id.has_value());
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace dorv::settings
