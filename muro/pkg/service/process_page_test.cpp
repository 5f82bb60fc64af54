/*
 * Drives page submissions, and a few page views, end to end against a real repository and data
 * source. The fixture adds small pages to the repository, Visit opens an anonymous session and
 * gives its cookie, and Submit posts a multipart body under that cookie. A test then reads three
 * places: the answer, the session's values in the repository (Value, Query) and the table t of the
 * data source (InDs). The last two are written by different databases' work, so looking at both
 * tells what a request kept and what it rolled back. The closing test calls GetAfterLoginRedirect
 * directly, without a server.
 */
#include "muro/pkg/service/process_page.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "muro/pkg/auth/auth.h"
#include "muro/pkg/cs/cs.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

// Goes into both the Content-Type header and the delimiters of the body, which must agree or the
// form does not parse. No field or file content may hold a line that begins with two dashes and
// this text.
constexpr const char* kBoundary = "b0undary";

// Page 20 holds the protected item P20_ID and the plain P20_NAME; its
// process of point "PROCESS" writes P20_NAME into the data source's table t
// and answers "saved " and that name in P20_MSG. Page 21 has a branch of
// point "PROCESS" to page 10. Page 22 validates, page 23 takes files, page
// 25 too with two processes that read them, the first committing, the
// second failing for P25_FAIL "y"; page 24 answers the hash of the value
// SESSION in P24_SEEN. Page 1 signs in with a custom login.
constexpr const char* kRows = R"(
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000020', 20, 'Submit', 'NORMAL', true),
  ('00000000-0000-4000-8000-000000000021', 21, 'Branch', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, protected, seq, id_source) values
  ('20000000-0000-4000-8000-000000000020', '00000000-0000-4000-8000-000000000020', 'P20_ID', 'HIDDEN', true, 1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000021', '00000000-0000-4000-8000-000000000020', 'P20_NAME', 'TEXT', false, 2, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000022', '00000000-0000-4000-8000-000000000020', 'P20_OTHER', 'HIDDEN', true, 3, ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, success_message, id_source)
values ('00000000-0000-4000-8000-000000000020', 'save', 'PROCESS', 1,
        'with i as (insert into t values ($1) returning v) select ''saved '' || v from i',
        '{P20_NAME}', '{P20_MSG}', 'Saved', ${SOURCE});
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000022', 22, 'Validated', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, label, required, seq, id_source) values
  ('20000000-0000-4000-8000-000000000023', '00000000-0000-4000-8000-000000000022', 'P22_NAME', 'TEXT', 'Name', true,
   1, ${SOURCE}),
  ('20000000-0000-4000-8000-000000000024', '00000000-0000-4000-8000-000000000022', 'P22_AGE', 'TEXT', 'Age', false,
   2, ${SOURCE});
insert into page.t_page_validations (id_page, validation_sequence, validation_type, validation_first, error_message,
                                     associated_item, id_source)
values ('00000000-0000-4000-8000-000000000022', 1, 'ITEM_IS_NUMERIC', 'P22_AGE', '#P22_AGE# is no number',
        '20000000-0000-4000-8000-000000000024', ${SOURCE});
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000022', 'save', 'PROCESS', 1,
        'with i as (insert into t values ($1) returning v) select v from i', '{P22_NAME}', '{}', ${SOURCE});
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000023', 23, 'Upload', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, seq, id_source, upload_sources) values
  ('20000000-0000-4000-8000-000000000025', '00000000-0000-4000-8000-000000000023', 'P23_FILE', 'FILE', 1, ${SOURCE},
   '{${SOURCE}}');
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000023', 'count', 'PROCESS', 1,
        'select string_agg(file_name || ''='' || convert_from(file_content, ''UTF8''), '','' order by file_name) '
        'from pg_temp.dorv_files', '{}', '{P23_SEEN}', ${SOURCE});
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000025', 25, 'Upload and commit', 'NORMAL', true);
insert into item.t_page_items (id, id_page, name, type, seq, id_source, upload_sources) values
  ('20000000-0000-4000-8000-000000000026', '00000000-0000-4000-8000-000000000025', 'P25_FILE', 'FILE', 1, ${SOURCE},
   '{${SOURCE}}');
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, commit_tx, id_source)
values ('00000000-0000-4000-8000-000000000025', 'first', 'PROCESS', 1,
        'select string_agg(file_name, '','') as files, pg_backend_pid() from pg_temp.dorv_files', '{}',
        '{P25_FIRST,P25_PID}', true, ${SOURCE}),
       ('00000000-0000-4000-8000-000000000025', 'second', 'PROCESS', 2,
        'select string_agg(file_name, '','') || case when $1 = ''y'' then (1 / (length($1) - 1))::text else '''' end '
        'from pg_temp.dorv_files', '{P25_FAIL}', '{P25_SECOND}', false, ${SOURCE});
insert into page.t_pages (id, page_num, page_name, page_mode, is_public) values
  ('00000000-0000-4000-8000-000000000024', 24, 'Cookie', 'NORMAL', true);
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000024', 'hash', 'PROCESS', 1,
        'select encode(sha256(convert_to($1, ''UTF8'')), ''hex'')', '{SESSION}', '{P24_SEEN}', ${SOURCE});
insert into page.t_page_branches (id_page, branch_point, branch_seq, branch_type, branch_action, id_source)
values ('00000000-0000-4000-8000-000000000021', 'PROCESS', 1, 'REDIRECT_URL', '/content/10', ${SOURCE});
insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, auth_code, auth_code_input,
                                   id_source, error_message)
values ('00000000-0000-4000-8000-000000000001', 1, 'login', 'CUSTOM',
        'note(''tried '' || $1) = ($1 = ''demo'' and $2 = ''pw'')',
        '{P1_USER,P1_PASS}', ${SOURCE}, 'Invalid user name or password.');
)";

// The form field, the file's name as the browser would send it, and its bytes. Several Files may
// share one field; each becomes its own part.
struct File {
  std::string field, name, content;
};

// A multipart form body of text fields and files.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::vector<File>& files = {}) {
  // Parts follow the order of the vectors, fields before files. Names and values go in unescaped,
  // so a double quote or a line break in a name would break the part's header.
  std::string body;
  for (const auto& [name, value] : fields) {
    // The empty line (the doubled \r\n) ends the part's header; the \r\n after the value belongs
    // to the next delimiter and not to the value.
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", kBoundary, name, value);
  }
  for (const File& f : files) {
    // The filename parameter is what marks a part as a file rather than a text field.
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: text/plain\r\n\r\n{}\r\n",
        kBoundary, f.field, f.name, f.content);
  }
  // The two dashes after the boundary close the form. Without them the body would count as cut
  // short.
  return body + fmt::format("--{}--\r\n", kBoundary);
}

// Adds pages 20 to 25 and a custom login on page 1 to what HandlerTest sets up, with helpers to
// submit a form and to look into the data source.
class ProcessPageTest : public muro::testing::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A skip or a fatal failure in the base's SetUp returns from that function alone, so without
    // this check the rows would be written into a setup that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    // kRows holds ${SOURCE} marks, which are no SQL, so it cannot go through plain Exec.
    ExecWithSource(kRows);
    // The custom login calls note(...) = (condition). As note returns true, the result is that of
    // the condition, while the row it inserts into t shows that the login code ran and was
    // committed. For demo with the password "no" this gives true = false, a refusal, and still the
    // row "tried demo".
    ValueIn(Ds1(), "create function note(v text) returns boolean language sql as "
                   "$$ insert into t values (v) returning true $$");
  }

  // The target carries no query; a test that needs one, such as debug=debug, builds its request by
  // hand. An empty cookie stands for a browser without one.
  Response Submit(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& cookie,
                  const std::vector<File>& files = {}) {
    Request req;
    req.method = "POST";
    req.target = "/muro/processPage";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(Multipart(fields, files));
    return Serve(req, cookie);
  }

  // A session (anonymous, from a page view) holding `value` in P20_ID.
  std::string SessionWithId(const std::string& value) {
    // The value is written straight into the table, past the checksum that a submission or a link
    // would need for this protected item.
    std::string cookie = Visit();
    Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'P20_ID', $2)",
          {SessionId(cookie), value});
    return cookie;
  }

  // Runs in the data source, where the processes and the login code work; Query and Value look at
  // the repository instead.
  std::string InDs(const std::string& sql) { return ValueIn(Ds1(), sql); }
};

// Four of the cases name page 20, whose process would insert into t. The count at the end shows
// that none of them got that far.
TEST_F(ProcessPageTest, RefusedBeforeTheValues) {
  // One live session serves the cases, so that those with another cause fail for that cause and
  // not for their cookie. The two cookie cases bring their own.
  const std::string cookie = Visit();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string cookie;
    int status;
    std::string body_has;
  } cases[] = {
      {"no page", {{"P20_NAME", "x"}}, cookie, 404, R"("title":"Page not found")"},
      {"unknown page", {{"PAGE", "999"}}, cookie, 404, R"("detail":"no rows in result set")"},
      {"no cookie", {{"PAGE", "20"}}, "", 401, R"("title":"http: named cookie not present")"},
      {"dead cookie", {{"PAGE", "20"}}, "nope", 401, R"("title":"Not Authorized")"},
      {"anonymous on a page that is not public", {{"PAGE", "11"}}, cookie, 401, R"("redirect":{"link":"/content/1")"},
      {"cs is no JSON object", {{"PAGE", "20"}, {"cs", "[1]"}}, cookie, 500, R"("code":500)"},
      {"grid rows without a grid", {{"PAGE", "20"}, {"regionData", "{}"}}, cookie, 500,
       "regionData: no data grid in this server"},
  };
  for (const Case& c : cases) {
    Response resp = Submit(c.fields, c.cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    // A piece of the body is enough here: the status and the title or detail tell the refusals
    // apart.
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
  }
  EXPECT_EQ(InDs("select count(*) from t"), "0");
}

// The session's check and values go out with the transaction's begin; a
// failure of either is answered as when they went alone, and nothing of the
// session changes.
TEST_F(ProcessPageTest, SessionStatementsFailing) {
  const std::string cookie = Visit();
  // Read as text, so that the comparison at the end is exact. Had a failed request moved the idle
  // deadline and kept it, the two texts would differ.
  const std::string stamp = "select idle_timeout_on::text from app.t_sessions where id = $1";
  const std::string before = Query(stamp, {SessionId(cookie)}).value(0, 0);
  struct Case {
    const char* name;
    // A pair of renames that undo each other: the first takes away a function or table which the
    // session's statements use, the second puts it back.
    std::string breaks, mends;
    int status;
    std::string body_has;
    std::string line;  // the start of the debug line written
  } cases[] = {
      {"the check fails", "alter function app.f_session_idle_interval rename to f_session_idle_interval_gone",
       "alter function app.f_session_idle_interval_gone rename to f_session_idle_interval", 401,
       R"("title":"function app.f_session_idle_interval() does not exist")",
       "Error checking session state for cookie "},
      {"the values fail", "alter table app.t_session_values rename to t_session_values_gone",
       "alter table app.t_session_values_gone rename to t_session_values", 500, R"("code":"42P01")",
       "Error retriving session values: relation \"app.t_session_values\" does not exist"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the count below sees the lines of this one request.
    Exec("delete from debug.t_log");
    Exec(c.breaks);
    Request req;
    req.method = "POST";
    // The query turns on the debug log, whose line is checked below. This is why the request is
    // built here and not by Submit.
    req.target = "/muro/processPage?debug=debug";
    req.headers.Set("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    req.body = common::http::Body(Multipart({{"PAGE", "20"}, {"P20_NAME", "x"}}));
    Response resp = Serve(req, cookie);
    // Put back right after the answer and ahead of the checks, since the next case and the
    // requests after the loop need the name again.
    Exec(c.mends);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
    // Compared by its start because the first line goes on with text that differs from run to run.
    // The count must be exactly one: the failure is logged, and not twice.
    auto lines = Query("select count(*) from debug.t_log where starts_with(message, $1)", {c.line});
    EXPECT_EQ(lines.value(0, 0), "1") << c.name << ": no line " << c.line;
  }
  EXPECT_EQ(Query(stamp, {SessionId(cookie)}).value(0, 0), before);
  EXPECT_EQ(InDs("select count(*) from t"), "0");
  // A plain submission under the same cookie shows that the failures neither ended the session nor
  // left the repository broken.
  EXPECT_EQ(Submit({{"PAGE", "20"}, {"P20_NAME", "x"}}, cookie).status, 200) << "everything is mended";
}

// The server decides which values need a checksum: every submitted value
// of a protected item, whatever "cs" lists.
TEST_F(ProcessPageTest, ProtectedItems) {
  // Gives back a function of the salt, as the rows are written down before their sessions exist.
  // It captures the two pointers, which is fine for string literals; a temporary string's c_str()
  // would dangle by the time it runs.
  auto sum = [](const char* item, const char* value) {
    return [item, value](const std::string& salt) { return cs::ComputeItemHex(item, value, salt); };
  };
  // The rows vary one thing at a time around the valid pair P20_ID = 7 with its own checksum.
  // Sending 8 with the checksum of 7 fails, and so does a checksum of the same value 7 made for
  // P20_OTHER, because the item's name is part of the hash. The name p20_id is refused too: letter
  // case must not turn a protected item into a plain one.
  struct Row {
    const char* name;
    // What P20_ID holds before the submission. It matters for the two rows that send an empty
    // value: without a checksum that passes over an empty stored value and fails over 7.
    std::string stored;
    std::vector<std::pair<std::string, std::string>> fields;
    std::function<std::string(const std::string&)> cs;  // the "cs" field from the salt; none when null
    bool passes;
  } rows[] = {
      {"its own checksum", "7", {{"P20_ID", "7"}},
       [&](const std::string& salt) { return R"({"P20_ID":")" + sum("P20_ID", "7")(salt) + R"("})"; }, true},
      {"value changed", "7", {{"P20_ID", "8"}},
       [&](const std::string& salt) { return R"({"P20_ID":")" + sum("P20_ID", "7")(salt) + R"("})"; }, false},
      {"left out of cs", "7", {{"P20_ID", "7"}}, nullptr, false},
      {"empty checksum", "7", {{"P20_ID", "7"}}, [](const std::string&) { return R"({"P20_ID":""})"; }, false},
      {"checksum moved from another item", "7", {{"P20_ID", "7"}},
       [&](const std::string& salt) { return R"({"P20_ID":")" + sum("P20_OTHER", "7")(salt) + R"("})"; }, false},
      {"lower-case name", "7", {{"p20_id", "8"}},
       [&](const std::string& salt) { return R"({"P20_ID":")" + sum("P20_ID", "7")(salt) + R"("})"; }, false},
      {"not hexadecimal", "7", {{"P20_ID", "7"}}, [](const std::string&) { return R"({"P20_ID":"zz"})"; }, false},
      {"listed but not sent", "7", {}, [&](const std::string& salt) {
         // The checksum is right for P20_OTHER with the value 1, but the form sends no P20_OTHER.
         // Listing an item without its value is refused as well.
         return R"({"P20_OTHER":")" + sum("P20_OTHER", "1")(salt) + R"("})"; }, false},
      {"empty value, none stored", "", {{"P20_ID", ""}}, nullptr, true},
      {"empty value over a stored one", "7", {{"P20_ID", ""}}, nullptr, false},
  };
  // Each row gets a session of its own, so that what a passing row saves cannot help a later one,
  // and the checksum is made with that session's salt.
  for (const Row& r : rows) {
    const std::string cookie = SessionWithId(r.stored);
    // A copy, since the row is const and the page, the name and the checksums are still to be
    // added.
    auto fields = r.fields;
    fields.insert(fields.begin(), {"PAGE", "20"});
    // A plain item that goes along in every row. Its absence after a refusal shows that the whole
    // submission was dropped, not just the protected item.
    fields.push_back({"P20_NAME", r.name});
    // An empty std::function tests false and leaves the field out altogether, which is a different
    // case from sending it with an empty checksum.
    if (r.cs) fields.push_back({"cs", r.cs(Salt(cookie))});
    Response resp = Submit(fields, cookie);
    if (r.passes) {
      EXPECT_EQ(resp.status, 200) << r.name << ": " << resp.body;
      // The checks below expect a refusal and an unsaved P20_NAME, so a passing row must leave
      // here.
      continue;
    }
    EXPECT_EQ(resp.status, 500) << r.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(R"("title":"Session state protection violation")"), std::string::npos)
        << r.name << ": " << resp.body;
    EXPECT_EQ(Value(cookie, "P20_NAME"), "<none>") << r.name << ": nothing saved";
  }
}

// Follows one value all the way: the form sends P20_NAME, the process inserts it into t, its
// result lands in P20_MSG, and both databases commit.
TEST_F(ProcessPageTest, ProcessesAndBranches) {
  const std::string cookie = Visit();
  Response resp = Submit({{"PAGE", "20"}, {"P20_NAME", "Ann"}}, cookie);
  ASSERT_EQ(resp.status, 200) << resp.body;
  // The whole body is compared, which also shows that a page without a branch answers with no
  // redirect.
  EXPECT_EQ(resp.body, R"({"code":200,"data":{"message":"Saved","acceptModal":false}})");
  EXPECT_EQ(Value(cookie, "P20_NAME"), "Ann");
  EXPECT_EQ(Value(cookie, "P20_MSG"), "saved Ann");
  // The form sends the page's number; the session keeps the id of the page row.
  EXPECT_EQ(Value(cookie, "PAGE_ID"), "00000000-0000-4000-8000-000000000020");
  // The aggregate lists every row of t, so a process that ran twice would show as "Ann,Ann".
  EXPECT_EQ(InDs("select string_agg(v, ',') from t"), "Ann");

  // Page 21 has no process, so the redirect can come from nothing but its branch.
  Response branched = Submit({{"PAGE", "21"}}, cookie);
  ASSERT_EQ(branched.status, 200) << branched.body;
  EXPECT_NE(branched.body.find(R"("redirect":{"link":"/content/10","type":"page")"), std::string::npos)
      << branched.body;
}

// Failed validations answer 400 with every result; nothing of the request
// is kept.
TEST_F(ProcessPageTest, Validations) {
  const std::string cookie = Visit();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string body;  // the whole answer, for 400
  } cases[] = {
      {"required item empty", {{"PAGE", "22"}, {"P22_NAME", ""}, {"P22_AGE", "x"}}, 400,
       R"({"code":400,"errors":[{"id":"P22_NAME","title":"Name - заполните поле"}]})" "\n"},
      {"validation fails", {{"PAGE", "22"}, {"P22_NAME", "Ann"}, {"P22_AGE", "x"}}, 400,
       R"({"code":400,"errors":[{"id":"P22_AGE","title":"x is no number"}]})" "\n"},
      {"all pass", {{"PAGE", "22"}, {"P22_NAME", "Ann"}, {"P22_AGE", "42"}}, 200, ""},
  };
  for (const Case& c : cases) {
    Response resp = Submit(c.fields, cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    if (c.status == 400) {
      EXPECT_EQ(resp.body, c.body) << c.name;
      EXPECT_EQ(Value(cookie, "P22_AGE"), "<none>") << c.name << ": nothing saved";
      EXPECT_EQ(InDs("select count(*) from t"), "0") << c.name;
    }
  }
  EXPECT_EQ(Value(cookie, "P22_AGE"), "42");
  EXPECT_EQ(InDs("select string_agg(v, ',') from t"), "Ann");
}

// The processes of the submission read its files; the session value names
// them; a later submission on the connection finds none of them.
TEST_F(ProcessPageTest, Uploads) {
  const std::string cookie = Visit();
  // Two files under one item, with a space and a colon in their names, to show how each is kept.
  Response resp = Submit({{"PAGE", "23"}}, cookie, {{"P23_FILE", "a b.txt", "one"}, {"P23_FILE", "c:d.txt", "two"}});
  ASSERT_EQ(resp.status, 200) << resp.body;
  // The process sees the names as they were sent; its query sorts by file_name, so the order is
  // fixed.
  EXPECT_EQ(Value(cookie, "P23_SEEN"), "a b.txt=one,c:d.txt=two");
  const std::string names = Value(cookie, "P23_FILE");
  // The session value joins the stored names with a colon. In each name the space or colon has
  // become an underscore, so "c:d.txt" cannot be read as two files. The leading digits differ
  // between runs, hence the pattern.
  EXPECT_TRUE(RE2::FullMatch(names, "[0-9]+_a_b\\.txt:[0-9]+_c_d\\.txt")) << names;

  Response again = Submit({{"PAGE", "23"}}, cookie);
  ASSERT_EQ(again.status, 200) << again.body;
  // string_agg over no rows gives null, which reads back as an empty text. The value is
  // overwritten, not left over from the first submission.
  EXPECT_EQ(Value(cookie, "P23_SEEN"), "") << "no rows of the earlier submission";

  // APP_USER holds the name of the signed-in user. A file part must not write a session value of
  // that name, and the answer is 401, not the 500 of a bad checksum.
  Response refused = Submit({{"PAGE", "23"}}, cookie, {{"APP_USER", "x.txt", "admin"}});
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_NE(refused.body.find("Session state protection violation"), std::string::npos) << refused.body;
}

// A process that commits leaves the files to the request's later
// processes; the request's end removes them from the connection, by its
// commit or after its rollback, so that the next request there finds none.
TEST_F(ProcessPageTest, UploadsOutliveAProcessCommit) {
  struct Case {
    const char* name;
    // With "y" the second process computes 1 / (length('y') - 1), which is 1 / 0, and the database
    // raises an error. With an empty text it takes the else arm and returns the file names.
    std::string fail;  // P25_FAIL
    int status;
  } cases[] = {
      {"the request commits", "", 200},
      {"a later process fails", "y", 500},
  };
  for (const Case& c : cases) {
    const std::string cookie = Visit();
    Response resp = Submit({{"PAGE", "25"}, {"P25_FAIL", c.fail}}, cookie, {{"P25_FILE", "a.txt", "one"}});
    ASSERT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    // Stays empty for the failing case, which switches off the comparison of connections below.
    std::string pid;
    if (c.status == 200) {
      EXPECT_EQ(Value(cookie, "P25_FIRST"), "a.txt") << c.name << ": before the commit";
      EXPECT_EQ(Value(cookie, "P25_SECOND"), "a.txt") << c.name << ": after the commit";
      pid = Value(cookie, "P25_PID");
    }

    // Sends neither a file nor P25_FAIL, so both processes run through and report what the
    // temporary table still holds.
    Response later = Submit({{"PAGE", "25"}}, cookie);
    ASSERT_EQ(later.status, 200) << c.name << ": " << later.body;
    EXPECT_EQ(Value(cookie, "P25_FIRST"), "") << c.name << ": the next request finds no file";
    EXPECT_EQ(Value(cookie, "P25_SECOND"), "") << c.name;
    if (!pid.empty()) {
      // Temporary tables belong to one connection, so finding no file proves something only if the
      // same backend served both requests. P25_PID comes from pg_backend_pid() and shows that it
      // did.
      EXPECT_EQ(Value(cookie, "P25_PID"), pid) << c.name << ": on the same connection";
    }
  }
}

TEST_F(ProcessPageTest, CustomLogin) {
  struct Case {
    const char* name;
    std::string user, pass;
    std::string remembered;  // AFTER_LOGIN_URL before the login
    int status;
    std::string body_has;
  } cases[] = {
      {"refused", "demo", "no", "", 401, R"({"code":401,"errors":[{"title":"Invalid user name or password."}]})"},
      {"to the home page", "demo", "pw", "", 200, R"("redirect":{"link":"/content/2","type":"page")"},
      {"to the remembered page", "demo", "pw", "/muro/showPage?page=10&cs=ab&x=1&a=2", 200,
       R"("redirect":{"link":"/content/10?a=2\u0026x=1","type":"page")"},
  };
  for (const Case& c : cases) {
    const std::string cookie = Visit();
    // An empty text means that no row is inserted at all.
    if (!c.remembered.empty()) {
      Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'AFTER_LOGIN_URL', $2)",
            {SessionId(cookie), c.remembered});
    }
    // Empties t, so that the check below sees this login's row and not those of earlier cases. The
    // delete is wrapped in a select because ValueIn reads a value back.
    InDs("with d as (delete from t returning 1) select count(*) from d");
    Response resp = Submit({{"PAGE", "1"}, {"P1_USER", c.user}, {"P1_PASS", c.pass}}, cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body_has), std::string::npos) << c.name << ": " << resp.body;
    // Read through the cookie from before the login, in the refused case and the successful ones
    // alike.
    EXPECT_EQ(Value(cookie, "P1_USER"), c.user) << c.name << ": the submitted values are saved";
    // Looks for the typed password by value in the whole table, whatever the item or session.
    EXPECT_EQ(Query("select count(*) from app.t_session_values where item_value = $1", {c.pass}).value(0, 0), "0")
        << c.name << ": no password in the repository";
    // This holds for the refused login too: its 401 does not roll back what the login code wrote,
    // so a developer's code can count failed attempts.
    EXPECT_EQ(InDs("select string_agg(v, ',') from t"), "tried demo") << c.name << ": the login's work commits";
    // A successful login answers with a new cookie, and the signed-in user belongs to that
    // session; a refusal sets none.
    const std::string fresh = CookieOf(resp);
    if (c.status != 200) {
      EXPECT_EQ(fresh, "") << c.name;
      continue;
    }
    ASSERT_NE(fresh, "") << c.name;
    EXPECT_EQ(Value(fresh, "APP_USER"), "demo") << c.name;
    if (!c.remembered.empty()) {
      EXPECT_EQ(Value(cookie, "AFTER_LOGIN_URL"), "") << c.name;
    }
  }
}

// The login page's passwords stay out of the repository on every road of
// its submission, for every authentication of the page: the directory
// login that never runs as much as the custom one.
TEST_F(ProcessPageTest, LoginSecretsOnEveryRoad) {
  // Sets up page 1 so that REQUEST picks the road: GOHOME fires the branch, LOGIN lets the custom
  // login run, another word does neither. The directory login has the condition NEVER, yet its
  // password item P1_DIR_PASS must be withheld all the same. P1_AGE "x" fails the validation, and
  // the user "boom" makes the process divide by length('boom') - 4, which is 0.
  Exec(R"(
update app.t_authentications set condition_type = 'REQUEST_EQUALS', condition_first = 'LOGIN';
insert into item.t_page_items (id, id_page, name, type, seq, id_source) values
  ('20000000-0000-4000-8000-0000000000b1', '00000000-0000-4000-8000-000000000001', 'P1_USER', 'TEXT', 1, )" +
       std::to_string(source_) + R"(),
  ('20000000-0000-4000-8000-0000000000b2', '00000000-0000-4000-8000-000000000001', 'P1_DIR_PASS', 'PASSWORD', 2, )" +
       std::to_string(source_) + R"();
insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, ldap_user_item, ldap_pass_item,
                                   id_source, condition_type)
values ('00000000-0000-4000-8000-000000000001', 0, 'directory', 'LDAP', '20000000-0000-4000-8000-0000000000b1',
        '20000000-0000-4000-8000-0000000000b2', )" + std::to_string(source_) + R"(, 'NEVER');
insert into page.t_page_branches (id_page, branch_point, request_name, branch_seq, branch_type, branch_action,
                                  id_source)
values ('00000000-0000-4000-8000-000000000001', 'PROCESS', 'GOHOME', 1, 'REDIRECT_URL', '/content/2', )" +
       std::to_string(source_) + R"();
insert into page.t_page_validations (id_page, validation_sequence, validation_type, validation_first, error_message,
                                     id_source)
values ('00000000-0000-4000-8000-000000000001', 1, 'ITEM_IS_NUMERIC', 'P1_AGE', 'no number', )" +
       std::to_string(source_) + R"();
insert into page.t_page_processing (id_page, process_name, process_point, process_seq, process_code,
                                    input_parameters, output_parameters, id_source)
values ('00000000-0000-4000-8000-000000000001', 'fail', 'PROCESS', 1,
        'select case when $1 = ''boom'' then 1 / (length($1) - 4) end', '{P1_USER}', '{}', )" + std::to_string(source_) + ")");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    // On a road that saves, the user name is kept while the passwords are not, which shows that
    // they were left out on purpose. On the others the request keeps nothing.
    bool saved;  // the road saves the session's values
  } cases[] = {
      {"a branch fires", {{"REQUEST", "GOHOME"}, {"P1_USER", "demo"}}, 200, true},
      {"no authentication's condition holds", {{"REQUEST", "OTHER"}, {"P1_USER", "demo"}}, 200, true},
      {"the custom login refuses", {{"REQUEST", "LOGIN"}, {"P1_USER", "demo"}}, 401, true},
      {"the custom login signs in", {{"REQUEST", "LOGIN"}, {"P1_USER", "demo"}, {"P1_PASS", "pw"}}, 200, true},
      {"a validation fails", {{"REQUEST", "LOGIN"}, {"P1_USER", "demo"}, {"P1_AGE", "x"}}, 400, false},
      {"a process fails", {{"REQUEST", "GOHOME"}, {"P1_USER", "boom"}}, 500, false},
  };
  // Numbers the passwords, "typed-1" with "dir-typed-1" and so on, so that a match found in the
  // table can be traced to its case.
  int n = 0;
  for (const Case& c : cases) {
    const std::string pass = fmt::format("typed-{}", ++n);
    const std::string dir_pass = fmt::format("dir-typed-{}", n);
    std::vector<std::pair<std::string, std::string>> fields = {{"PAGE", "1"}, {"P1_DIR_PASS", dir_pass}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    // The case that signs in brings "pw", the one password the login code accepts. Adding a second
    // P1_PASS to that form would make its value ambiguous.
    if (std::none_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "P1_PASS"; })) {
      fields.push_back({"P1_PASS", pass});
    }
    const std::string cookie = Visit();
    Response resp = Submit(fields, cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_EQ(Query("select count(*) from app.t_session_values where item_value in ($1, $2)", {pass, dir_pass})
                  .value(0, 0),
              "0")
        << c.name << ": no password in the repository";
    // A case that saves must list P1_USER, because the iterator is dereferenced below without a
    // comparison with end().
    const auto user = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "P1_USER"; });
    EXPECT_EQ(Value(cookie, "P1_USER"), c.saved ? user->second : "<none>") << c.name << ": the user name";
  }
}

// The session cookie opens the session, so it never rests in the
// repository: not after a page view, a submission or a login, and a row
// that an older runtime stored goes with the next save. The value SESSION
// still holds the request's cookie for the developers' code.
TEST_F(ProcessPageTest, TheCookieStaysOutOfTheRepository) {
  auto page_view = [&](const std::string& cookie) { return Serve("GET", "/muro/showPage?page=10", cookie); };
  auto submission = [&](const std::string& cookie) { return Submit({{"PAGE", "24"}}, cookie); };
  auto login = [&](const std::string& cookie) {
    return Submit({{"PAGE", "1"}, {"P1_USER", "demo"}, {"P1_PASS", "pw"}}, cookie);
  };
  struct Case {
    const char* name;
    std::function<Response(const std::string&)> request;
  } cases[] = {
      {"a page view", page_view},
      {"a submission", submission},
      {"a login", login},
  };
  // Counts rows named SESSION as well as rows that hold the cookie under another name, in all
  // sessions.
  auto stored = [&](const std::string& cookie) {
    return Query("select count(*) from app.t_session_values where item_name = 'SESSION' or item_value = $1", {cookie})
        .value(0, 0);
  };
  for (const Case& c : cases) {
    const std::string cookie = Visit();
    EXPECT_EQ(stored(cookie), "0") << c.name << ": after the first page view";
    // Stands in for the row left by an older runtime. It has to be put in after the first check,
    // which expects none.
    Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'SESSION', 'stale')",
          {SessionId(cookie)});
    Response resp = c.request(cookie);
    ASSERT_EQ(resp.status, 200) << c.name << ": " << resp.body;
    EXPECT_EQ(stored(cookie), "0") << c.name;
    EXPECT_EQ(Query("select count(*) from app.t_session_values where item_name = 'SESSION'").value(0, 0), "0")
        << c.name << ": the stale row went with the save";
    // A login moves to a new cookie, which must stay out of the table like the old one. Answers
    // that set no cookie have nothing more to check.
    if (const std::string fresh = CookieOf(resp); !fresh.empty()) {
      EXPECT_EQ(stored(fresh), "0") << c.name;
    }
  }
  const std::string cookie = Visit();
  ASSERT_EQ(submission(cookie).status, 200);
  // Page 24 stores the SHA-256 of the value SESSION in hexadecimal. Equality with the fingerprint
  // proves that the process was given the real cookie, without the cookie itself being written to
  // the repository.
  EXPECT_EQ(Value(cookie, "P24_SEEN"), session::CookieFingerprint(cookie)) << "the code reads the request's cookie";
}

// What the page does with the outcomes that only the plugged-in
// authenticators give: the Negotiate challenge and the start of an OpenID
// Connect sign-in.
TEST_F(ProcessPageTest, PluggedInAuthenticatorOutcomes) {
  // Plays both authenticators and tells them apart by auth_type, so no identity provider or
  // Kerberos setup is needed.
  class Fake : public auth::Authenticator {
   public:
    common::Status Authenticate(const RequestScope&, auth::Auth& a, common::pg::Executor&,
                                session::Session& current) override {
      if (a.auth_type == "KERBEROS_SSO") return common::Err(auth::ErrNoNegotiateHeader());
      // Put into the session before the redirect, as OpenID Connect compares the state when the
      // browser returns; the test checks that it was saved.
      current.Put("OIDC_STATE", "s1");
      // Success with a redirect_url means that the sign-in has only begun: the page answers with
      // this address.
      a.redirect_url = "https://idp.example/auth?state=s1";
      return common::Ok();
    }
  };
  runtime_.authenticators = std::make_shared<auth::Plugins>();
  for (const char* type : {"KERBEROS_SSO", "OIDC"}) {
    // Registers a factory, which makes a new Fake for each call, under the type's name that the
    // rows below carry.
    runtime_.authenticators->Set(type, [](const auth::Auth&, Request&, Response&) {
      return common::Result<std::unique_ptr<auth::Authenticator>>(std::make_unique<Fake>());
    });
  }
  struct Case {
    const char* type;
    int status;
    std::string body;
    std::string www_authenticate;
    std::string state;  // OIDC_STATE saved with the session
  } cases[] = {
      {"KERBEROS_SSO", 401, "client did not provide a negotiation authorization header\n", "Negotiate", "<none>"},
      {"OIDC", 200,
       R"({"code":200,"data":{"message":"","redirect":{"link":"https://idp.example/auth?state=s1","type":"url",)"
       R"("width":null},"acceptModal":false}})",
       "", "s1"},
  };
  for (const Case& c : cases) {
    // Removes the custom login from kRows and the row of the case before, so that page 1 has a
    // single authentication.
    Exec("delete from app.t_authentications");
    Query("insert into app.t_authentications (id_page, auth_seq, auth_name, auth_type, id_source) "
          "values ('00000000-0000-4000-8000-000000000001', 1, 'sso', $1, $2)",
          {c.type, std::to_string(source_)});
    const std::string cookie = Visit();
    Response resp = Submit({{"PAGE", "1"}, {"P1_USER", "demo"}}, cookie);
    EXPECT_EQ(resp.status, c.status) << c.type << ": " << resp.body;
    // The challenge is a plain text with a line break at its end, not the JSON of the other
    // answers, so whole bodies are compared.
    EXPECT_EQ(resp.body, c.body) << c.type;
    EXPECT_EQ(resp.headers.Get("WWW-Authenticate"), c.www_authenticate) << c.type;
    EXPECT_EQ(Value(cookie, "OIDC_STATE"), c.state) << c.type;
    // The challenge saves nothing, while the start of the OpenID Connect sign-in keeps the
    // submitted values along with the state.
    EXPECT_EQ(Value(cookie, "P1_USER"), c.status == 200 ? "demo" : "<none>") << c.type;
  }
}

// Signs in the same user twice, each time from a new anonymous session. With "Y" the second login
// ends the first session; a lower-case "y" does not count as on, and both sessions live.
TEST_F(ProcessPageTest, PreventMultipleSessions) {
  for (const char* setting : {"y", "Y"}) {
    Query("update app.t_settings set value = $1 where key = 'PREVENT_MSESSIONS'", {setting});
    Response first = Submit({{"PAGE", "1"}, {"P1_USER", "demo"}, {"P1_PASS", "pw"}}, Visit());
    ASSERT_EQ(first.status, 200) << first.body;
    Response second = Submit({{"PAGE", "1"}, {"P1_USER", "demo"}, {"P1_PASS", "pw"}}, Visit());
    ASSERT_EQ(second.status, 200) << second.body;
    // An empty SessionId means that the first login's session is gone, which must be so exactly
    // when the setting is "Y".
    EXPECT_EQ(SessionId(CookieOf(first)).empty(), std::string(setting) == "Y") << setting;
    EXPECT_NE(SessionId(CookieOf(second)), "") << setting;
    // The sessions of the "y" round must not reach into the "Y" round.
    Exec("delete from app.t_sessions where user_name = 'demo'");
  }
}

// A link sets a protected item only when it is signed.
TEST_F(ProcessPageTest, LinksSetProtectedItemsOnlySigned) {
  const std::string cookie = Visit();
  // The link opens page 10 while the item belongs to page 20: protection goes with the item, not
  // with the page shown.
  Response unsigned_link = Serve("GET", "/muro/showPage?page=10&P20_ID=5", cookie);
  EXPECT_EQ(unsigned_link.status, 500) << unsigned_link.body;
  EXPECT_NE(unsigned_link.body.find("Session state protection violation"), std::string::npos) << unsigned_link.body;
  EXPECT_EQ(Value(cookie, "P20_ID"), "<none>");

  // The checksum covers the text "P20_ID=5", without page and cs, and is made with the salt of the
  // session that follows the link.
  const std::string signed_link =
      "/muro/showPage?page=12&P20_ID=5&cs=" + cs::ComputeHex("P20_ID=5", Salt(cookie));
  Response ok = Serve("GET", signed_link, cookie);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Value(cookie, "P20_ID"), "5");
  EXPECT_EQ(Serve("GET", "/muro/showPage?page=10&P20_NAME=x", cookie).status, 200) << "plain items stay free";
}

// "%zz" is no valid percent escape, as z is no hexadecimal digit, so the path cannot be decoded
// and the function returns an error in place of a branch.
TEST(AfterLoginRedirectTest, BadAddressIsAnError) {
  session::Session s;
  RequestScope rq;
  // An executor that never runs its callback and always fails, which lets the test go without a
  // database.
  struct NoDb : common::pg::Executor {
    common::Status WithConn(const common::Context&, const std::function<common::Status(common::pg::Conn&)>&) override {
      return common::Err("no database");
    }
  } db;
  EXPECT_FALSE(GetAfterLoginRedirect(rq, "/muro/%zz?page=1", s, db));
}

}  // namespace
}  // namespace muro::service
