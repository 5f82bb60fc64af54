/*
 * Exercises page and grid validation against a seeded repository, comparing results as short
 * strings. The base fixture inserts pages, items, buttons and validations that differ in one
 * property each, then creates a session. Each submit first commits the values the page was shown
 * with, then lays the submitted ones over a freshly read session without committing, so a test can
 * tell which of the two the code consulted. The grid fixture adds a stub in place of the data grid
 * that records what it is given and returns fixed rows or an error.
 */
#include "muro/pkg/validation/validation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/request/runtime.h"
#include "muro/pkg/session/session.h"
#include "muro/testing/page_request_test.h"

namespace muro::validation {
namespace {

using Values = std::map<std::string, std::string>;

// Main page of the tests; both grid regions and nearly all the seeded rows belong to it.
constexpr const char* kPage = "a0000000-0000-0000-0000-000000000001";
// Holds a skipping button and a skipping item that must have no effect when the main page is
// submitted.
constexpr const char* kOtherPage = "a0000000-0000-0000-0000-000000000002";
// Has no items or buttons, so neither the skip test nor the required-item test can end a call
// before its validations run.
constexpr const char* kFailingPage = "a0000000-0000-0000-0000-000000000003";
constexpr const char* kRegion = "b0000000-0000-0000-0000-000000000001";
constexpr const char* kGrid = "b0000000-0000-0000-0000-000000000002";
// A second grid on the main page, with a single validation, to show that validating one region
// leaves the other alone.
constexpr const char* kOtherGrid = "b0000000-0000-0000-0000-000000000003";

// Results as "id|title", or as "id|title|columnID|recordID|regionID" when a
// grid field is set.
std::vector<std::string> Texts(const std::vector<ValidationResult>& results) {
  std::vector<std::string> out;
  for (const ValidationResult& r : results) {
    std::string t = r.name + "|" + r.message;
    // One grid field is enough to print all three, so an empty one still shows as an empty part. A
    // grid failure starts with "|" because its name is empty.
    if (!r.column_id.empty() || !r.record_id.empty() || !r.region_id.empty()) {
      t += "|" + r.column_id + "|" + r.record_id + "|" + r.region_id;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// What an outcome reports: nothing for success, the results of
// ValidationErrors; any other error fails the test.
std::vector<std::string> Reported(const common::Status& st) {
  // Success and an empty list look the same to a caller, so comparing with an empty vector means
  // expecting success.
  if (st) return {};
  const ValidationErrors* v = FindValidationErrors(st.error());
  if (v == nullptr) {
    // ADD_FAILURE marks the test as failed but does not leave it. The returned text then shows up
    // in the caller's comparison.
    ADD_FAILURE() << "not a validation outcome: " << st.error().text();
    return {"error: " + st.error().text()};
  }
  return Texts(v->results);
}

// A page with a form region, a grid region, items and buttons that skip
// validations or not, its validations, and a stored session.
class ValidationTest : public muro::testing::PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The text passes through fmt, so literal braces are doubled: '{{P_CODE}}' is stored as
    // {P_CODE}. Scheme 1 refuses everyone. Of the required items, P_NAME, P_CODE and P_NOTYPE are
    // seen without further conditions; P_HIDDEN is left out by its type, P_DENIED by its scheme,
    // and P_COND unless P_SHOW is set. The validation ids end in their sequence number, with an e
    // in front for grid ones (e05, e60 and e07 have sequence 5, 6 and 7). No item is named
    // P_ALWAYS, so only the validation at 1000 notices when it is empty.
    Exec(fmt::format(R"(
        insert into page.t_pages (id, page_num, page_name, page_mode)
        values ('{page}', 1, 'Orders', 'SIDEBAR'), ('{other}', 2, 'Other', 'SIDEBAR'),
               ('{failing}', 3, 'Failing', 'SIDEBAR');
        insert into region.t_regions (id, id_page, position, seq, comp_type, id_source)
        values ('{region}', '{page}', 'body', 10, 'FORM', {src}),
               ('{grid}', '{page}', 'body', 20, 'DATA_GRID', {src}),
               ('{other_grid}', '{page}', 'body', 30, 'DATA_GRID', {src});
        insert into app.t_authorization_schemes (id, name, id_source, schema_type)
        values (1, 'nobody may', {src}, 'NEVER');

        insert into item.t_page_items (id_page, id_region, seq, id_source, name, type, label, required,
            js_settings, condition_type, condition_first, id_auth)
        values
          ('{page}', '{region}', 10, {src}, 'P_NAME', 'TEXT', 'Name', true, null, null, null, null),
          ('{page}', '{region}', 20, {src}, 'P_CODE', 'TEXT', null, true, null, null, null, null),
          ('{page}', '{region}', 30, {src}, 'P_HIDDEN', 'HIDDEN', 'Hidden', true, null, null, null, null),
          ('{page}', '{region}', 40, {src}, 'P_COND', 'TEXT', 'Shown', true, null, 'ITEM_IS_NOT_NULL', 'P_SHOW',
           null),
          ('{page}', '{region}', 50, {src}, 'P_DENIED', 'TEXT', 'Denied', true, null, null, null, 1),
          ('{page}', '{region}', 60, {src}, 'P_SKIPPER', 'SELECT', 'Skip', false,
           '{{"skip_validations": true}}', null, null, null),
          ('{page}', '{region}', 70, {src}, 'P_YES', 'SELECT', 'Yes', false, '{{"skip_validations": "yes"}}',
           null, null, null),
          ('{page}', '{region}', 80, {src}, 'P_TEXT_TRUE', 'SELECT', 'Text', false,
           '{{"skip_validations": "true"}}', null, null, null),
          ('{page}', '{region}', 90, {src}, 'P_ARRAY', 'SELECT', 'Array', false, '[true]', null, null, null),
          ('{page}', '{region}', 100, {src}, 'P_SKIP_DENIED', 'SELECT', 'Denied', false,
           '{{"skip_validations": true}}', null, null, 1),
          ('{page}', '{region}', 110, {src}, 'P_NOTYPE', null, 'No type', true, null, null, null, null),
          ('{other}', null, 10, {src}, 'P_OTHER_SKIP', 'SELECT', 'Other', false, '{{"skip_validations": true}}',
           null, null, null);

        insert into button.t_buttons (id_page, id_region, location, static_id, button_action, sequence,
            id_source, skip_validations, id_auth, condition_type, condition_first)
        values
          ('{page}', '{region}', 'REGION', 'SKIP', 'SUBMIT', 1, {src}, true, null, null, null),
          ('{page}', '{region}', 'REGION', 'SKIP_DYN', 'DYNAMIC', 2, {src}, true, null, null, null),
          ('{page}', '{region}', 'REGION', 'SAVE', 'SUBMIT', 3, {src}, false, null, null, null),
          ('{page}', '{region}', 'REGION', 'LINK_SKIP', 'REDIRECT', 4, {src}, true, null, null, null),
          ('{page}', '{region}', 'REGION', 'DENIED_SKIP', 'SUBMIT', 5, {src}, true, 1, null, null),
          ('{page}', '{region}', 'REGION', 'COND_SKIP', 'SUBMIT', 6, {src}, true, null, 'ITEM_IS_NOT_NULL',
           'P_SHOW'),
          ('{other}', null, 'REGION', 'OTHER_SKIP', 'SUBMIT', 1, {src}, true, null, null, null);

        -- Inserted out of sequence order.
        insert into page.t_page_validations (id, id_page, id_region, request_name, validation_sequence,
            validation_type, validation_first, validation_first_input, validation_second, error_message,
            associated_column, associated_item, id_source, condition_scope, id_auth, always_execute,
            condition_type, condition_first, condition_second)
        values
          ('c0000000-0000-0000-0000-000000000050', '{page}', null, 'SAVE', 50, 'ITEM_IS_NULL', 'P_NAME', null,
           null, 'save ran', null, null, {src}, null, null, false, null, null, null),
          ('c0000000-0000-0000-0000-000000000010', '{page}', null, null, 10, 'REGULAR_EXPRESSION', 'P_CODE', null,
           '^[0-9]+$', 'digits only', 'CODE_COL', null, {src}, null, null, false, null, null, null),
          ('c0000000-0000-0000-0000-000000000015', '{page}', null, null, 15, 'ITEM_IS_NOT_NULL', 'P_NAME', null,
           null, 'name passes', null, null, {src}, null, null, false, null, null, null),
          ('c0000000-0000-0000-0000-000000000020', '{page}', null, null, 20, 'ITEM_IS_NULL', 'P_NAME', null,
           null, 'denied ran', null, null, {src}, null, 1, false, null, null, null),
          ('c0000000-0000-0000-0000-000000000025', '{page}', null, null, 25, 'ITEM_IS_NULL', 'P_NAME', null,
           null, 'condition ran', null, null, {src}, null, null, false, 'NEVER', null, null),
          ('c0000000-0000-0000-0000-000000000027', '{page}', null, null, 27, 'ITEM_IS_NULL', 'P_NAME', null,
           null, 'condition held for #P_NAME#', null, (select id from item.t_page_items where name = 'P_NAME'),
           {src}, null, null, false, 'ITEM_EQUALS', 'P_NAME', 'Ann'),
          ('c0000000-0000-0000-0000-000000000030', '{page}', null, null, 30, 'EXISTS',
           'select 1 from t where v = $1', '{{P_CODE}}', null, 'unknown code #P_CODE#', null, null, {src}, null,
           null, false, null, null, null),
          ('c0000000-0000-0000-0000-000000000040', '{page}', null, 'OTHER', 40, 'ITEM_IS_NULL', 'P_NAME', null,
           null, 'other request ran', null, null, {src}, null, null, false, null, null, null),
          ('c0000000-0000-0000-0000-000000001000', '{page}', null, null, 1000, 'ITEM_IS_NOT_NULL', 'P_ALWAYS',
           null, null, 'always ran', null, null, {src}, null, null, true, null, null, null),
          ('c0000000-0000-0000-0000-000000000e60', '{page}', '{grid}', null, 6, 'ITEM_IS_NOT_NULL', 'NAME', null,
           null, 'grid always', null, null, null, null, null, true, null, null, null),
          ('c0000000-0000-0000-0000-000000000e05', '{page}', '{grid}', null, 5, 'ITEM_IS_NUMERIC', 'QTY', null,
           null, 'qty #QTY#', 'QTY', null, null, 'EACH_ROW', null, false, 'ITEM_IS_NOT_NULL', 'QTY', null),
          ('c0000000-0000-0000-0000-000000000e07', '{page}', '{other_grid}', null, 7, 'ITEM_IS_NOT_NULL', 'X',
           null, null, 'other grid', null, null, null, 'ONCE', 1, false, null, null, null);)",
                     fmt::arg("page", kPage), fmt::arg("other", kOtherPage), fmt::arg("failing", kFailingPage),
                     fmt::arg("region", kRegion), fmt::arg("grid", kGrid), fmt::arg("other_grid", kOtherGrid),
                     fmt::arg("src", source_)));
    // The cookie is the key under which every later read finds this one stored session.
    cookie_ = Query("select app.f_create_session('ivan', 'CUSTOM')").value(0, 0);
  }

  // A submit of `page` by the session that stores `stored` (the values
  // the page was shown with) and now holds `submitted` over them.
  common::Status Submit(const Values& stored, const Values& submitted, const char* page = kPage) {
    ASSIGN_OR_RETURN(std::unique_ptr<session::Session> before, session::GetSession(rq_, cookie_, *tx_));
    // Several cases of one test submit through the same session. Those with an empty map expect an
    // earlier P_SHOW to be gone, so the stored values have to be replaced here, not added to.
    before->SetValues(stored);
    // Without this commit the code under test would read the session back without the values the
    // page was shown with.
    RETURN_IF_ERROR(before->Commit(rq_, *tx_));
    // A separate object is read after the commit, so the changes below do not touch what is
    // stored.
    ASSIGN_OR_RETURN(current_, session::GetSession(rq_, cookie_, *tx_));
    // Names absent from the submit keep their stored value, while a submitted empty string
    // overrides it.
    Values values = stored;
    for (const auto& [name, value] : submitted) values[name] = value;
    // Deliberately not committed: validation must find these values in the session it is given and
    // the older ones in storage.
    current_->SetValues(values);
    return ValidatePage(rq_, page, *current_, *tx_);
  }

  // The values that satisfy the required items shown without P_SHOW.
  static Values Filled() { return {{"P_NAME", "Ann"}, {"P_CODE", "12"}, {"P_NOTYPE", "x"}, {"P_ALWAYS", "x"}}; }

  std::string cookie_;
  // Kept in the fixture so the session outlives the call; each submit replaces it.
  std::unique_ptr<session::Session> current_;
};

// The skip test counts a button or item of this page, named by the request
// name, that skips validations and that the session sees as the page was
// shown to it. A skipping submit tests no required item and runs only the
// validations marked always_execute.
TEST_F(ValidationTest, SkipTest) {
  struct Case {
    const char* name;
    Values stored;
    // nullopt leaves REQUEST unset, while an empty string sets it to nothing; both must lead to no
    // skip.
    std::optional<std::string> request;
    bool skips;
  };
  // Each refused case breaks one requirement of the skip test: flag, action, page, scheme,
  // condition or JSON type. COND_SKIP appears twice, and only the stored P_SHOW turns it from
  // refused to accepted.
  const Case cases[] = {
      {"SUBMIT button", {}, "SKIP", true},
      {"DYNAMIC button", {}, "SKIP_DYN", true},
      {"button without the flag", {}, "SAVE", false},
      {"button of another action", {}, "LINK_SKIP", false},
      {"button of another page", {}, "OTHER_SKIP", false},
      {"button the scheme hides", {}, "DENIED_SKIP", false},
      {"button its condition hides", {}, "COND_SKIP", false},
      {"button its condition shows", {{"P_SHOW", "y"}}, "COND_SKIP", true},
      {"item with the flag true", {}, "P_SKIPPER", true},
      {"item whose flag is a text", {}, "P_YES", false},
      {"item whose flag is the text true", {}, "P_TEXT_TRUE", false},
      {"item whose settings are no object", {}, "P_ARRAY", false},
      {"item the scheme hides", {}, "P_SKIP_DENIED", false},
      {"item of another page", {}, "P_OTHER_SKIP", false},
      {"no request name", {}, std::nullopt, false},
      {"empty request name", {}, "", false},
  };
  // What a submit that does not skip reports when nothing is filled in. P_CODE has no label and is
  // named by its item name. No page validation shows up, since missing required items end the call
  // first.
  const std::vector<std::string> required = {"P_NAME|Name - заполните поле", "P_CODE|P_CODE - заполните поле",
                                             "P_NOTYPE|No type - заполните поле"};
  const std::vector<std::string> required_shown = {"P_NAME|Name - заполните поле", "P_CODE|P_CODE - заполните поле",
                                                   "P_COND|Shown - заполните поле",
                                                   "P_NOTYPE|No type - заполните поле"};
  for (const Case& c : cases) {
    Values submitted;
    if (c.request) submitted["REQUEST"] = *c.request;
    const std::vector<std::string> got = Reported(Submit(c.stored, submitted));
    if (c.skips) {
      // The single entry proves two things at once: the empty required items were not tested, and
      // the digits check on the empty P_CODE did not run. P_ALWAYS is never submitted here, so the
      // always_execute validation fails. The grid validation with the same mark finds nothing, as
      // no data grid is installed.
      EXPECT_EQ(got, std::vector<std::string>{"|always ran"}) << c.name;
    } else {
      EXPECT_EQ(got, c.stored.contains("P_SHOW") ? required_shown : required) << c.name;
    }
  }
}

// A button shown by a value of this submit was not shown with the page.
TEST_F(ValidationTest, SkipTestReadsTheStoredValues) {
  // P_SHOW is "y" only in the submitted values. Had the button's condition read those, the submit
  // would have skipped and the first entry would be "|always ran".
  const std::vector<std::string> got = Reported(Submit({}, {{"REQUEST", "COND_SKIP"}, {"P_SHOW", "y"}}));
  // Guards the index below; an empty list would make got[0] undefined behaviour.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "P_NAME|Name - заполните поле");
}

// Required items: visibility as the page was shown, emptiness as submitted.
TEST_F(ValidationTest, RequiredItems) {
  struct Case {
    const char* name;
    Values stored, submitted;
    std::vector<std::string> want;
  };
  // P_NOTYPE is never filled, so every case ends at the required items and no page validation
  // mixes into the lists. The first case stores "Ann" but submits an empty P_NAME, which counts as
  // missing. In the second, P_COND is empty too, but P_SHOW came only with the submit, so the item
  // was not on the page and is not reported.
  const Case cases[] = {
      {"shown as stored, filled as submitted",
       {{"P_NAME", "Ann"}},
       {{"P_NAME", ""}, {"P_CODE", "1"}},
       {"P_NAME|Name - заполните поле", "P_NOTYPE|No type - заполните поле"}},
      {"hidden by its condition on the stored values",
       {},
       {{"P_SHOW", "y"}, {"P_NAME", "Ann"}, {"P_CODE", "1"}},
       {"P_NOTYPE|No type - заполните поле"}},
      {"shown by its condition on the stored values",
       {{"P_SHOW", "y"}},
       {{"P_NAME", "Ann"}, {"P_CODE", "1"}},
       {"P_COND|Shown - заполните поле", "P_NOTYPE|No type - заполните поле"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reported(Submit(c.stored, c.submitted)), c.want) << c.name;
  }
}

// Page validations in sequence order, each failure reported; a scheme or
// condition that says no passes a validation over; the request name picks
// its own and those of every request.
TEST_F(ValidationTest, PageValidations) {
  struct Case {
    const char* name;
    Values submitted;
    std::vector<std::string> want;
  };
  // With "1a" the first case fails at 10 (not all digits), 27 (P_NAME is not null), 30 (no such
  // code), 50 (picked by SAVE) and 1000 (P_ALWAYS emptied). Sequence 15 passes, 20 is refused by
  // its scheme, 25 has a condition that never holds, and 40 belongs to another request name. With
  // "12" the digits check passes, but the code lookup still finds no row.
  const Case cases[] = {
      {"every failure in order",
       {{"REQUEST", "SAVE"}, {"P_CODE", "1a"}, {"P_ALWAYS", ""}},
       {"CODE_COL|digits only", "P_NAME|condition held for Ann", "|unknown code 1a", "|save ran", "|always ran"}},
      {"another request name",
       {{"REQUEST", "OTHER"}},
       {"P_NAME|condition held for Ann", "|unknown code 12", "|other request ran"}},
      {"no request name", {}, {"P_NAME|condition held for Ann", "|unknown code 12"}},
  };
  for (const Case& c : cases) {
    // Starts from filled required items; otherwise the call would stop at them and no page
    // validation would be reached.
    Values submitted = Filled();
    for (const auto& [name, value] : c.submitted) submitted[name] = value;
    EXPECT_EQ(Reported(Submit({}, submitted)), c.want) << c.name;
  }
}

// A validation that cannot be decided fails the call with its error, not
// with a verdict, and drops what was gathered before it.
TEST_F(ValidationTest, FailureIsAnErrorNotAVerdict) {
  using common::testing::Param;
  struct Case {
    const char* name;
    Param type, first, second;
    Param condition_type, condition_first;
    const char* want;  // part of the error text
  };
  // The same missing table is tried in the validator and in the condition. NOT_EXISTS matters on
  // its own: a failed query must not be taken for one that found no rows, which would pass. The
  // lone "(" is a pattern that cannot be compiled. Only a fragment of each error text is compared,
  // as the rest comes from the layers below.
  const Case cases[] = {
      {"validator query", "EXISTS", "select 1 from no_such_table", {}, {}, {}, "no_such_table"},
      {"NOT_EXISTS query", "NOT_EXISTS", "select 1 from no_such_table", {}, {}, {}, "no_such_table"},
      {"regular expression", "REGULAR_EXPRESSION", "P_NAME", "(", {}, {}, "missing )"},
      {"condition query", "ITEM_IS_NULL", "P_NAME", {}, "EXISTS", "select 1 from no_such_table", "no_such_table"},
  };
  for (const Case& c : cases) {
    // Clears the rows of the case before, so each case has exactly the two validations inserted
    // below.
    Exec(fmt::format("delete from page.t_page_validations where id_page = '{}'", kFailingPage));
    const std::string src = std::to_string(source_);
    // The first row fails normally, as P_NAME holds "Ann", so a result has already been gathered
    // when the second one breaks. This is what lets the test see that gathered results are
    // dropped.
    auto r = Query(
        "insert into page.t_page_validations (id_page, validation_sequence, validation_type, validation_first, "
        "validation_second, error_message, id_source, condition_type, condition_first) values "
        "($1, 1, 'ITEM_IS_NULL', 'P_NAME', null, 'gathered', $2, null, null), "
        "($1, 2, $3, $4, $5, 'undecided', $2, $6, $7)",
        {kFailingPage, src, c.type, c.first, c.second, c.condition_type, c.condition_first});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const common::Status st = Submit({}, {{"P_NAME", "Ann"}}, kFailingPage);
    ASSERT_FALSE(st) << c.name;
    // Finding the payload here would mean the broken validation was reported to the user as a
    // failed one.
    EXPECT_EQ(FindValidationErrors(st.error()), nullptr) << c.name << ": " << st.error().text();
    EXPECT_NE(st.error().text().find(c.want), std::string::npos) << c.name << ": " << st.error().text();
  }
}

// Grid validations go to the data grid as they are stored; its failing rows
// become results in its order.
class GridValidationTest : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    // The guard in the parent SetUp returns only from the parent, so it is repeated before the
    // runtime is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // The stub captures this fixture by pointer, so it has to be removed before the fixture is
    // destroyed.
    InstallGridValidate(
        runtime_,
        [this](const RequestScope&, const GridValidation& v, session::Session&,
               common::pg::Executor&) -> common::Result<std::vector<GridValidationError>> {
          // Recorded before the error check, so a call that is made to fail is still counted.
          seen_.push_back(v);
          if (fail_) return common::Err(*fail_);
          // Only the validation with sequence 5 has failing rows, records 1 and 3; the others
          // return an empty list, which means they passed.
          if (v.id.ends_with("e05")) {
            return std::vector<GridValidationError>{{"qty x", kGrid, "QTY", "1"}, {"qty y", kGrid, "QTY", "3"}};
          }
          return std::vector<GridValidationError>{};
        });
  }
  void TearDown() override {
    // Drops the whole plugin table, and with it the stub that points to this fixture, while the
    // fixture is still alive.
    runtime_.grid_validation.reset();
    ValidationTest::TearDown();
  }

  // The last three characters are enough to tell the seeded grid validations apart.
  std::vector<std::string> SeenIds() const {
    std::vector<std::string> out;
    for (const GridValidation& v : seen_) out.push_back(v.id.substr(v.id.size() - 3));
    return out;
  }

  std::vector<GridValidation> seen_;
  // While set, every call of the stub returns this error instead of rows.
  std::optional<common::Error> fail_;
};

TEST_F(GridValidationTest, OnSubmit) {
  const std::vector<std::string> got = Reported(Submit({}, Filled()));
  // The grid validations have sequence 5 to 7 and so come before the page ones at 27 and 30. Both
  // rows of the first keep the order in which the stub returned them.
  EXPECT_EQ(got, (std::vector<std::string>{"|qty x|QTY|1|" + std::string(kGrid), "|qty y|QTY|3|" + std::string(kGrid),
                                           "P_NAME|condition held for Ann", "|unknown code 12"}));
  // All three are handed over, including the two that find nothing.
  EXPECT_EQ(SeenIds(), (std::vector<std::string>{"e05", "e60", "e07"}));
  ASSERT_EQ(seen_.size(), 3u);
  const GridValidation& g = seen_[0];
  EXPECT_EQ(g.region_id, kGrid);
  EXPECT_EQ(g.column_id, "QTY");
  EXPECT_EQ(g.validator.type, "ITEM_IS_NUMERIC");
  EXPECT_EQ(g.validator.first, "QTY");
  // The placeholder arrives unreplaced, because the values of a row are known only to the grid.
  EXPECT_EQ(g.validator.error_message, "qty #QTY#");
  EXPECT_EQ(g.condition.type, "ITEM_IS_NOT_NULL");
  EXPECT_EQ(g.condition_scope, "EACH_ROW");
  EXPECT_EQ(g.auth_id, std::nullopt);
  // This validation names neither a column nor an item, and that must arrive as no value, not as
  // an empty string.
  EXPECT_EQ(seen_[1].column_id, std::nullopt);
  // The grid applies the scheme itself.
  EXPECT_EQ(seen_[2].auth_id, 1);
  EXPECT_EQ(seen_[2].condition_scope, "ONCE");
}

TEST_F(GridValidationTest, SkippingSubmitRunsOnlyThoseAlwaysExecuted) {
  // Nothing is filled in, yet no required item is reported, because the SKIP button turns that
  // test off.
  EXPECT_EQ(Reported(Submit({}, {{"REQUEST", "SKIP"}})), std::vector<std::string>{"|always ran"});
  // Shows that the filter applies to grid validations before the grid is called, not to their
  // results afterwards.
  EXPECT_EQ(SeenIds(), std::vector<std::string>{"e60"});
}

// The GRID action: the region's validations only, with no skip or
// required-item test.
TEST_F(GridValidationTest, ValidateGrid) {
  // The session is read directly, without a submit. Its required items are empty, and none of them
  // may appear in the result.
  auto s = session::GetSession(rq_, cookie_, *tx_);
  ASSERT_OK(s);
  EXPECT_EQ(Reported(ValidateGrid(rq_, kGrid, **s, *tx_)),
            (std::vector<std::string>{"|qty x|QTY|1|" + std::string(kGrid), "|qty y|QTY|3|" + std::string(kGrid)}));
  // Both validations of the region run, although only e60 is marked always_execute: the mark has
  // no effect on this path.
  EXPECT_EQ(SeenIds(), (std::vector<std::string>{"e05", "e60"}));

  // Forgets the first call, so the next check sees only what the second one passed on.
  seen_.clear();
  EXPECT_OK(ValidateGrid(rq_, kOtherGrid, **s, *tx_));
  // This validation carries the scheme that refuses everyone and still reaches the stub, since it
  // is not checked before the hand-over.
  EXPECT_EQ(SeenIds(), std::vector<std::string>{"e07"});
}

TEST_F(GridValidationTest, GridErrorEndsTheCall) {
  const common::Error boom = common::Error::New("Region data is corrupted");
  // The first grid validation already fails the call, before any page validation of a higher
  // sequence runs.
  fail_ = boom;
  const common::Status st = Submit({}, Filled());
  ASSERT_FALSE(st);
  // Comparing identity, not text, shows that the grid's own error comes through and is not turned
  // into a validation outcome.
  EXPECT_TRUE(st.error().Is(boom)) << st.error().text();

  auto s = session::GetSession(rq_, cookie_, *tx_);
  ASSERT_OK(s);
  // The direct grid path must pass the same error on unchanged.
  const common::Status grid = ValidateGrid(rq_, kGrid, **s, *tx_);
  ASSERT_FALSE(grid);
  EXPECT_TRUE(grid.error().Is(boom)) << grid.error().text();
}

TEST_F(ValidationTest, GridWithoutTheDataGridFindsNothing) {
  auto s = session::GetSession(rq_, cookie_, *tx_);
  ASSERT_OK(s);
  // The region does have validations stored, so success here comes from the absent grid function
  // and not from an empty list.
  EXPECT_OK(ValidateGrid(rq_, kGrid, **s, *tx_));
}

TEST(ValidationErrorsTest, TextJsonAndFinding) {
  const common::Error e = MakeValidationErrors({
      {.name = "P1_NAME", .message = "Name - заполните поле", .column_id = "", .record_id = "", .region_id = ""},
      {.name = "", .message = "qty x", .column_id = "QTY", .record_id = "7", .region_id = "r1"},
  });
  // The first result ends in three blanks, one before each of its three empty grid fields. The
  // second has a blank right after its brace, where the empty name stands.
  EXPECT_EQ(e.text(), "[{P1_NAME Name - заполните поле   } { qty x QTY 7 r1}]");
  // Wrapping adds context around the error; the payload must still be found through it.
  const common::Error wrapped = common::Error::Wrap("submit", e);
  const ValidationErrors* v = FindValidationErrors(wrapped);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->results.size(), 2u);
  auto json = common::json::Encode(v->results);
  ASSERT_OK(json);
  // Empty fields vanish from the JSON altogether, unlike in the text form, where they leave their
  // blank.
  EXPECT_EQ(*json,
            "[{\"id\":\"P1_NAME\",\"title\":\"Name - заполните поле\"},"
            "{\"title\":\"qty x\",\"columnID\":\"QTY\",\"recordID\":\"7\",\"regionID\":\"r1\"}]");
  // The text has the shape of a result list but the error carries no payload, so nothing may be
  // found.
  EXPECT_EQ(FindValidationErrors(common::Error::New("[{P1_NAME x    }]")), nullptr);
}

}  // namespace
}  // namespace muro::validation
