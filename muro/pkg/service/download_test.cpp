// GET /muro/download through the router, on the pages of
// testing/testdata/show_page.sql.

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>

#include "muro/pkg/request/request.h"
#include "muro/testing/handler_test.h"

namespace muro::service {
namespace {

// Serves both as the owner of the download definitions and as the PAGE_ID value that a download of
// PAGE=10 leaves in the session.
constexpr const char* kPage10 = "00000000-0000-4000-8000-000000000010";

class DownloadRouteTest : public muro::testing::HandlerTest {
 protected:
  // A download definition GET_FILE of page 10 over `sql`.
  void Define(const std::string& sql, const char* disposition = "attachment") {
    // Deleting first lets a loop call this once per case with a single definition left on the
    // page. The query is put between $q$ marks so that it can hold single quotes; it must not
    // contain that mark itself. The doubled braces come out as {P10_ID}, the item bound to $1.
    Exec(fmt::format("delete from page.t_page_downloads where id_page = '{0}';"
                     "insert into page.t_page_downloads (id_page, request_name, source, source_input, "
                     "file_name_column, file_content_column, mime_type_column, content_disposition, id_source) "
                     "values ('{0}', 'GET_FILE', $q${1}$q$, '{{P10_ID}}', 'NAME', 'CONTENT', 'MIME', '{2}', {3})",
                     kPage10, sql, disposition, source_));
  }
};

TEST_F(DownloadRouteTest, StoredFiles) {
  // On status 200 body is the whole file, otherwise a part of the error text, and type and
  // disposition are not looked at. The queries all use $1, since the definition binds one value.
  // Without a MIME or NAME column the answer falls back to application/octet-stream and a bare
  // "attachment". In the file name with a line break, the break is dropped, the quote is escaped,
  // and "ö" becomes "_" in the plain form but %C3%B6 in the encoded one.
  struct Case {
    const char* name;
    std::string sql;
    int status;
    std::string type;
    std::string disposition;
    std::string body;
  } cases[] = {
      {"first of several rows; the request value bound",
       R"(select convert_to('id ' || $1, 'UTF8') as "CONTENT", 'a.txt' as "NAME", 'text/plain' as "MIME"
          union all select convert_to('second', 'UTF8'), 'b.txt', 'text/plain')",
       200, "text/plain", R"(attachment; filename="a.txt"; filename*=UTF-8''a.txt)", "id 7"},
      // The second row would divide by zero: only the first is read.
      {"the first row only",
       R"(select convert_to('file ' || 10 / (2 - g) || ' of ' || $1, 'UTF8') as "CONTENT"
          from generate_series(1, 2) g)",
       200, "application/octet-stream", "attachment", "file 10 of 7"},
      {"name with quotes, CR/LF and non-ASCII letters; a bad MIME type",
       "select $1::text as \"P\", '\\x00ff'::bytea as \"CONTENT\", E'q\"\\r\\nö.bin' as \"NAME\", 'text/html\\r\\nX: y' as \"MIME\"",
       200, "application/octet-stream", R"(attachment; filename="q\"_.bin"; filename*=UTF-8''q%22%C3%B6.bin)",
       std::string("\0\xff", 2)},
      {"no row", "select null::bytea as \"CONTENT\" where $1::text is null", 500, "", "", "File not found"},
      {"null content", "select null::bytea as \"CONTENT\", $1::text as \"NAME\"", 500, "", "", "No content to download"},
      {"content that is no byte string", "select $1::text as \"CONTENT\"", 500, "", "", "does not hold bytes"},
  };
  std::string cookie = Visit();
  for (const Case& c : cases) {
    Define(c.sql);
    Response resp = Serve("GET", "/muro/download?PAGE=10&REQUEST=GET_FILE&P10_ID=7", cookie);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    // A failed download answers with an error text, so the file headers below do not apply to it.
    if (c.status != 200) {
      EXPECT_NE(resp.body.find(c.body), std::string::npos) << c.name << ": " << resp.body;
      continue;
    }
    EXPECT_EQ(resp.headers.Get("Content-Type"), c.type) << c.name;
    EXPECT_EQ(resp.headers.Get("Content-Disposition"), c.disposition) << c.name;
    EXPECT_EQ(resp.headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
  // The download saves the request's values into the session. The later cases fail and are rolled
  // back, so this value was committed by the ones that succeeded.
  EXPECT_EQ(Value(cookie, "REQUEST"), "GET_FILE");
  // The query names the page only by number; the id is added when the page is opened and saved
  // with the rest.
  EXPECT_EQ(Value(cookie, "PAGE_ID"), kPage10);
}

TEST_F(DownloadRouteTest, Refusals) {
  std::string cookie = Visit();
  // The cases stop at different steps: the session, the page's access check, the page lookup, and
  // for the last two the export itself, after page 10 has been opened.
  struct Case {
    const char* name;
    std::string target;
    bool with_cookie;
    int status;
    const char* body;
  } cases[] = {
      {"no cookie", "/muro/download?PAGE=10&REQUEST=GET_FILE", false, 401, ""},
      {"anonymous on a page that is not public", "/muro/download?PAGE=11&REQUEST=GET_FILE", true, 401,
       "Not Authorized"},
      {"no such page", "/muro/download?PAGE=99&REQUEST=GET_FILE", true, 500, ""},
      {"report export without a format suffix", "/muro/download?process=REPORT_DOWNLOAD&PAGE=10&REQUEST=EMP", true,
       500, "Wrong request"},
      {"report export of a region that is not there",
       "/muro/download?process=REPORT_DOWNLOAD&PAGE=10&REQUEST=NOPE_CSV", true, 500, ""},
  };
  for (const Case& c : cases) {
    Response resp = Serve("GET", c.target, c.with_cookie ? cookie : "");
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find(c.body), std::string::npos) << c.name << ": " << resp.body;
  }
}

// A download link carries no checksum: a protected item comes back only
// with the value the session holds, as in an AJAX action, and a refused
// download changes nothing of the session.
TEST_F(DownloadRouteTest, ProtectedItems) {
  // Page 10 needs a protected item for these cases; it is added here so that the other tests keep
  // the page without it.
  Exec(fmt::format("insert into item.t_page_items (id, id_page, name, type, protected, seq, id_source) values "
                   "('20000000-0000-4000-8000-0000000000a1', '{}', 'P10_PROT', 'HIDDEN', true, 2, {})",
                   kPage10, source_));
  Define("select convert_to($1, 'UTF8') as \"CONTENT\", 'a.txt' as \"NAME\", 'text/plain' as \"MIME\"");
  // What counts is a change against the stored value. Emptying "good" is a change and refused,
  // while an empty value where nothing is held is none and passes.
  struct Case {
    const char* name;
    const char* stored;  // P10_PROT before the download; null: none
    std::string query;
    bool passes;
    const char* after;  // P10_PROT stored afterwards
  } cases[] = {
      {"a protected value set", "good", "P10_PROT=evil", false, "good"},
      {"a protected value set where none is held", nullptr, "P10_PROT=evil", false, "<none>"},
      {"the name in lower case", "good", "p10_prot=evil", false, "good"},
      {"a protected value emptied", "good", "P10_PROT=", false, "good"},
      {"the held value sent back", "good", "P10_PROT=good", true, "good"},
      {"an empty value where none is held", nullptr, "P10_PROT=", true, ""},
      {"no protected value", "good", "P10_NOTE=x", true, "good"},
  };
  for (const Case& c : cases) {
    // A new session per case keeps the P10_PROT stored for one from deciding the next.
    const std::string cookie = Visit();
    if (c.stored != nullptr) {
      Query("insert into app.t_session_values (id_session, item_name, item_value) values ($1, 'P10_PROT', $2)",
            {SessionId(cookie), c.stored});
    }
    // P10_ID goes along as a plain value, to show whether a refusal also holds back the parameters
    // that were allowed.
    Response resp = Serve("GET", "/muro/download?PAGE=10&REQUEST=GET_FILE&P10_ID=7&" + c.query, cookie);
    // Checked before the outcomes part, because the stored value matters in both: a refused
    // request must leave it as it was.
    EXPECT_EQ(Value(cookie, "P10_PROT"), c.after) << c.name;
    if (c.passes) {
      EXPECT_EQ(resp.status, 200) << c.name << ": " << resp.body;
      EXPECT_EQ(Value(cookie, "P10_ID"), "7") << c.name;
      continue;
    }
    EXPECT_EQ(resp.status, 500) << c.name << ": " << resp.body;
    EXPECT_NE(resp.body.find("Session state protection violation"), std::string::npos) << c.name << ": " << resp.body;
    // The protected items are checked before any value of the request is set, so a refusal leaves
    // no part of the query behind.
    EXPECT_EQ(Value(cookie, "P10_ID"), "<none>") << c.name << ": nothing of the request saved";
    EXPECT_EQ(Value(cookie, "REQUEST"), "<none>") << c.name;
  }
}

}  // namespace
}  // namespace muro::service
