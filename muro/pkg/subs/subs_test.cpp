/*
 * Tests the replacement of session values in texts and the signing of links to protected pages,
 * against a database that holds one open page, one protected page and one with no setting. The
 * tables run texts through Sub, which passes the fixture's request, session and open transaction
 * to Substitute. Two tests count page reads through the debug log, to show that a page is looked
 * up once per text or once per request. The last test closes the circle: Verify reads a signed
 * query as the receiving request would, and must accept it as sent and refuse it once changed.
 */
#include "muro/pkg/subs/subs.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pg/test_fixture.h"
#include "common/pg/tx.h"
#include "common/testing/status_matchers.h"
#include "muro/pkg/cs/cs.h"
#include "muro/pkg/diag/diag.h"
#include "muro/pkg/session/session.h"

namespace muro::subs {
namespace {


// The show-page request's check of a protected page's parameters: the raw
// query cut at every "&", `page` and `debug` passed over, the last `cs`
// taken, every other part unescaped and the parts joined by "&".
bool Verify(std::string_view raw_query, const std::string& salt) {
  std::vector<std::string> kept;
  std::string checksum;
  size_t start = 0;
  // With <= an empty part after a trailing "&" is taken too: start then equals the size, which
  // find and substr both accept.
  while (start <= raw_query.size()) {
    size_t amp = raw_query.find('&', start);
    std::string_view part = raw_query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    std::string_view key = part.substr(0, part.find('='));
    if (key == "cs") {
      // The 3 is the length of "cs=". Each later checksum overwrites the one before, which suits
      // the signer: it appends its own after any `cs` the link already had.
      checksum = part.size() > 3 ? std::string(part.substr(3)) : "";
    } else if (key != "page" && key != "debug") {
      // The part is unescaped as a whole, key and "=" included, which gives the same "k=v" text
      // that the signer joined from its separate pieces.
      std::string text;
      for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '+') {
          text += ' ';
        } else if (part[i] == '%') {
          // An escape needs two characters after the "%". In "%4" at the end there is one, so the
          // query is refused.
          if (i + 2 >= part.size()) return false;
          // Gives one byte, not one character: "ß" arrives as "%C3%9F" and is put together from
          // two rounds of the loop.
          text += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
          // Skips the two digits; the loop's own step then moves past the "%".
          i += 2;
        } else {
          text += part[i];
        }
      }
      kept.push_back(text);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Nothing but `page`, `debug` and `cs` was sent, so there is no text to compare.
  if (kept.empty()) return true;
  std::string joined;
  for (const std::string& k : kept) joined += (joined.empty() ? "" : "&") + k;
  auto ok = cs::CheckHexEncoded(joined, checksum, salt);
  // An error from the check counts as a failed check, the same as a wrong checksum.
  return ok && *ok;
}

class SubstituteTest : public common::pg::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // The base may have skipped or failed the test; an ASSERT there leaves its own function but
    // not this one, so it has to be asked before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // One page for each state of the protection column. Page 3 shows that NULL is treated as open.
    Exec(R"(
        insert into page.t_pages (page_num, page_name, page_mode, page_protection)
        values (1, 'Open', 'SIDEBAR', false),
               (2, 'Protected', 'SIDEBAR', true),
               (3, 'Unset', 'SIDEBAR', null);)");
    conn_ = Connect();
    ASSERT_NE(conn_, nullptr);
    auto tx = conn_->Begin(ctx_);
    ASSERT_OK(tx);
    tx_ = std::make_unique<common::pg::Tx>(std::move(*tx));
    session_.id = 1;
    // Must pass cs::CheckKey: with a salt it refuses, Sign would leave links to page 2 unsigned
    // and the cases that expect a checksum would fail.
    session_.salt = std::string(32, 'k');
  }

  // The checksum a link to a protected page gets for its signing text.
  std::string Cs(std::string_view signing_text) const { return cs::ComputeHex(signing_text, session_.salt); }

  std::string Sub(std::string_view text, std::string_view mode) {
    return Substitute(rq_, text, mode, session_, *tx_);
  }

  // The transaction is still usable: no failed statement was sent.
  void ExpectTransactionUsable() {
    // PostgreSQL rejects further statements in a transaction after one has failed, so a plain
    // select succeeds only if none did.
    auto r = tx_->QueryRow(ctx_, "select 1");
    EXPECT_OK(r);
  }

  // The request's DEBUG lines go to debug.t_log: a page read writes one.
  void LogDebugLines() {
    debug_pool_ = OpenPool({});
    // This leaves the helper but not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(debug_pool_, nullptr);
    debug_ = std::make_unique<diag::Diagnostic>(debug_pool_.get());
    debug_->SetDebug("DEBUG");
    rq_.diag = debug_.get();
  }

  // How often each page was read since the log was last emptied:
  // "number=reads", by number as text.
  std::string PageReads() {
    // Counts equal messages, then cuts the fixed words away so that the page number remains: two
    // reads of page 2 give "2=2". The words must match the logged message exactly, or they would
    // stay in the result.
    auto r = Query(
        "select string_agg(replace(message, 'Getting page parameters for requested page: ', '') || '=' || n, ' '"
        " order by message) from (select message, count(*) as n from debug.t_log group by message) m");
    return r.rows() == 1 ? r.value(0, 0) : "";
  }

  // Declared before debug_, which holds a pointer to it: members are destroyed in reverse order,
  // so the pool goes last.
  std::unique_ptr<common::pg::Pool> debug_pool_;
  std::unique_ptr<diag::Diagnostic> debug_;
  RequestScope rq_{ctx_};
  session::Session session_;
  // Declared before tx_, so that the transaction is destroyed while its connection still exists.
  std::unique_ptr<common::pg::Conn> conn_;
  std::unique_ptr<common::pg::Tx> tx_;
};

// Covers which texts count as names and how each mode puts values in. In "&A&B." the first
// candidate runs to the full stop and is "A&B", which is no name, so that "&" stays and the scan
// finds "&B." next, giving "&Abee".
TEST_F(SubstituteTest, SubstitutionStrings) {
  session_.Put("P1_NAME", R"(<b>"Tom" & 'Jerry'</b>)");
  session_.Put("P1_A-B_C", "dash");
  session_.Put("B", "bee");
  // A value that is set but empty must give the same result as P2_NONE, which is never set.
  session_.Put("EMPTY", "");
  struct Case {
    const char* name;
    const char* text;
    // Mode names are matched exactly: "html" in lower case is unknown and falls back to raw.
    const char* mode;
    std::string want;
  } cases[] = {
      {"empty text", "", kHtml, ""},
      {"raw value unchanged", "Hi &P1_NAME.!", kRaw, R"(Hi <b>"Tom" & 'Jerry'</b>!)"},
      {"html escapes five characters", "Hi &P1_NAME.!", kHtml,
       "Hi &lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;!"},
      {"html attr escapes too", "&P1_NAME.", kHtmlAttr,
       "&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;"},
      {"href escapes too", "x&P1_NAME.", kHref, "x&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;"},
      {"unknown mode is raw", "&P1_NAME.", "html", R"(<b>"Tom" & 'Jerry'</b>)"},
      {"name with dash and underscore", "[&P1_A-B_C.]", kRaw, "[dash]"},
      {"no value gives empty text", "[&P2_NONE.]", kHtml, "[]"},
      {"empty value", "[&EMPTY.]", kHtml, "[]"},
      {"same name twice", "&B.-&B.", kRaw, "bee-bee"},
      {"lower-case name stays", "&b.", kRaw, "&b."},
      {"name with a blank stays", "&P1 NAME.", kRaw, "&P1 NAME."},
      {"no closing full stop", "&B and more", kRaw, "&B and more"},
      {"empty name stays", "&.", kRaw, "&."},
      {"second of two candidates", "&A&B.", kRaw, "&Abee"},
      {"value not scanned again", "&P1_VAL.", kRaw, "&B."},
  };
  // The value looks like a substitution string itself, and B has a value, so a second scan would
  // turn the wanted "&B." into "bee".
  session_.Put("P1_VAL", "&B.");
  for (const Case& c : cases) EXPECT_EQ(Sub(c.text, c.mode), c.want) << c.name;
}

TEST_F(SubstituteTest, LinkSigning) {
  // Names are replaced before links are looked for, so a link that comes out of a session value is
  // signed like a written one.
  session_.Put("P1_LINK", "/content/2?a=1");
  // Links to known pages are rewritten even when no checksum is added. In "a=x&y&b=c d" the first
  // "&" has no "=" before the next one, so it belongs to the value "x&y" and returns as "%26". In
  // "x%zz" the escape is broken, so the text is kept and its "%" becomes "%25".
  struct Case {
    const char* name;
    const char* text;
    const char* mode;
    std::string want;
  } cases[] = {
      {"href: protected page gets cs", "/content/2?a=1", kHref, "/content/2?a=1&cs=" + Cs("a=1")},
      {"href: trailing slash of the path kept", "/content/2/?a=1", kHref, "/content/2/?a=1&cs=" + Cs("a=1")},
      {"href: open page keeps its pair", "/content/1?a=1", kHref, "/content/1?a=1"},
      {"href: protection NULL is open", "/content/3?a=1", kHref, "/content/3?a=1"},
      {"href: no query", "/content/2", kHref, "/content/2"},
      {"href: link inside other text", "go /content/2?a=1", kHref, "go /content/2?a=1"},
      {"href: javascript with a quoted link", "javascript:go('/content/2?a=1')", kHref,
       "javascript:go('/content/2?a=1&cs=" + Cs("a=1") + "')"},
      {"href: javascript with an unquoted link", "javascript:go(/content/2?a=1)", kHref,
       "javascript:go(/content/2?a=1)"},
      {"href: hash route", "/#/content/2?a=1", kHref, "/#/content/2?a=1&cs=" + Cs("a=1")},
      {"href: fragment kept", "/content/2?a=1#top", kHref, "/content/2?a=1&cs=" + Cs("a=1") + "#top"},
      {"href: page that does not exist", "/content/99?a=1", kHref, "/content/99?a=1"},
      {"href: empty page number", "/content/?a=1", kHref, "/content/?a=1"},
      {"href: page number out of range", "/content/99999999999?a=1", kHref, "/content/99999999999?a=1"},
      {"href: page, debug and cs are not signed", "/content/2?page=2&a=1&debug=info&cs=x", kHref,
       "/content/2?page=2&a=1&debug=info&cs=x&cs=" + Cs("a=1")},
      {"pairs: & without a key stays in the value", "/content/1?a=x&y&b=c d", kHref,
       "/content/1?a=x%26y&b=c+d"},
      {"pairs: a pair without =", "/content/1?flag", kHref, "/content/1?flag="},
      {"pairs: escapes written again", "/content/1?a=%41+b&c=x%zz", kHref, "/content/1?a=A+b&c=x%25zz"},
      {"raw: links untouched", "\"/content/2?a=1\"", kRaw, "\"/content/2?a=1\""},
      {"html attr: links untouched", "<a href=\"/content/2?a=1\">", kHtmlAttr, "<a href=\"/content/2?a=1\">"},
      {"html: quoted link", "<a href=\"/content/2?a=1\">x</a>", kHtml,
       "<a href=\"/content/2?a=1&cs=" + Cs("a=1") + "\">x</a>"},
      {"html: single quotes", "<a href='/content/2?a=1'>", kHtml, "<a href='/content/2?a=1&cs=" + Cs("a=1") + "'>"},
      {"html: quoted hash route", "<a href=\"/#/content/2?a=1\">", kHtml,
       "<a href=\"/#/content/2?a=1&cs=" + Cs("a=1") + "\">"},
      {"html: link from a substitution", "<a href=\"&P1_LINK.\">", kHtml,
       "<a href=\"/content/2?a=1&cs=" + Cs("a=1") + "\">"},
      {"html: link after a blank", "<p> /content/2?a=1 </p>", kHtml, "<p> /content/2?a=1 </p>"},
      {"html: link at the very beginning", "/content/2?a=1", kHtml, "/content/2?a=1"},
      {"html: quote not closed", "<a href=\"/content/2?a=1>", kHtml, "<a href=\"/content/2?a=1>"},
      {"html: &amp; separators read as &", "<a href=\"/content/2?a=1&amp;b=2\">", kHtml,
       "<a href=\"/content/2?a=1&amp;b=2&amp;cs=" + Cs("a=1&b=2") + "\">"},
      {"html: two links to one page, one signed", "<a href=\"/content/2?a=1\"></a><a href=\"/content/2?a=1\">",
       kHtml,
       "<a href=\"/content/2?a=1&cs=" + Cs("a=1") + "\"></a><a href=\"/content/2?a=1&cs=" + Cs("a=1") + "\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sub(c.text, c.mode), c.want) << c.name;
  // Page numbers such as an empty one or 99999999999 fit no page; looking them up must not send a
  // statement that fails.
  ExpectTransactionUsable();
}

TEST_F(SubstituteTest, EachPageIsReadOncePerText) {
  ASSERT_NO_FATAL_FAILURE(LogDebugLines());
  // Three links lead to page 2 and two to page 77, which does not exist. They differ in query or
  // quotes, so the saving has to come from remembering the page and not from meeting the same link
  // again.
  std::string got = Sub("<a href=\"/content/2?a=1\"></a><a href=\"/content/2?b=2\"></a>"
                        "<a href='/content/2?a=1'></a><a href=\"/content/77?c=3\"></a><a href=\"/content/77?d\">",
                        kHtml);
  EXPECT_EQ(got, "<a href=\"/content/2?a=1&cs=" + Cs("a=1") + "\"></a><a href=\"/content/2?b=2&cs=" + Cs("b=2") +
                     "\"></a><a href='/content/2?a=1&cs=" + Cs("a=1") +
                     "'></a><a href=\"/content/77?c=3\"></a><a href=\"/content/77?d\">");
  // The failed lookup of page 77 is remembered as well, otherwise its second link would make this
  // "77=2".
  EXPECT_EQ(PageReads(), "2=1 77=1");
}

// A request that keeps what the signing read (a page request, whose
// regions sign a link per row) reads each page once over all its texts, a
// page that cannot be read too; without, each text reads it again.
TEST_F(SubstituteTest, EachPageIsReadOncePerRequestThatKeepsThem) {
  ASSERT_NO_FATAL_FAILURE(LogDebugLines());
  const struct {
    const char* name;
    bool kept;
    const char* reads;
  } cases[] = {{"kept by the request", true, "2=1 77=1"}, {"once per text", false, "2=3 77=3"}};
  for (const auto& c : cases) {
    // Empties the counts of the case before, which would otherwise be added to this one.
    Exec("delete from debug.t_log");
    LinkPageCache pages;
    // Without a cache in the request each Sub call keeps its own and drops it at the end, so three
    // texts mean three reads of each page.
    rq_.link_pages = c.kept ? &pages : nullptr;
    for (const std::string id : {"1", "2", "3"}) {
      EXPECT_EQ(Sub("/content/2?id=" + id, kHref), "/content/2?id=" + id + "&cs=" + Cs("id=" + id)) << c.name;
      EXPECT_EQ(Sub("/content/77?id=" + id, kHref), "/content/77?id=" + id) << c.name;
    }
    EXPECT_EQ(PageReads(), c.reads) << c.name;
  }
  // The cache is a local of the loop body, so the request must not keep a pointer to it, whichever
  // case runs last.
  rq_.link_pages = nullptr;
  ExpectTransactionUsable();
}

// A link signed for the page passes the show-page check as the browser
// sends it, with `page` (and perhaps `debug`) added; any change fails.
TEST_F(SubstituteTest, SignedLinksPassTheCheckAndTamperedOnesFail) {
  session_.Put("P1_V", "R&D = 50% + ß");
  // Done in two steps because the link mode would HTML-escape the value. Raw mode puts its "&",
  // "=", "%" and "+" straight into the query, so the "&" in "R&D" starts a new parameter and the
  // signer has to cope with the rest.
  std::string link = Sub("/content/2?x=&P1_V.&y=a b&z=Ωμέγα&w=%20&q=1+1", kRaw);
  link = Sub(link, kHref);
  ASSERT_NE(link.find("&cs="), std::string::npos) << link;
  std::string query = link.substr(link.find('?') + 1);

  EXPECT_TRUE(Verify("page=2&" + query, session_.salt)) << query;
  EXPECT_TRUE(Verify("page=2&debug=info&" + query, session_.salt)) << query;
  std::string reencoded = query;
  // A blank may be sent as "+" or "%20" and both must verify. A literal plus is already "%2B" in
  // the signed query, so it is not touched, and the loop ends because the replacement contains no
  // "+".
  for (size_t at; (at = reencoded.find('+')) != std::string::npos;) reencoded.replace(at, 1, "%20");
  EXPECT_TRUE(Verify("page=2&" + reencoded, session_.salt)) << reencoded;

  // Each row changes one thing about a query that passed above. The last leaves the query alone;
  // its name makes the loop below choose a different salt.
  struct Case {
    const char* name;
    std::string query;
  } tampered[] = {
      {"value changed", "page=2&" + std::string(query).replace(query.find("y=a"), 3, "y=b")},
      {"parameter added", "page=2&extra=1&" + query},
      {"parameter dropped", "page=2&" + query.substr(query.find('&') + 1)},
      {"checksum dropped", "page=2&" + query.substr(0, query.rfind("&cs="))},
      {"other salt", "page=2&" + query},
  };
  for (const Case& c : tampered) {
    std::string salt = std::string(c.name) == "other salt" ? std::string(32, 'o') : session_.salt;
    EXPECT_FALSE(Verify(c.query, salt)) << c.name;
  }

  // In HTML the signed link carries &amp; and passes once the browser reads
  // the attribute.
  std::string html = Sub("<a href=\"/content/2?x=1&amp;y=a b\">", kHtml);
  // Cuts the query out of the attribute, from after the "?" to the closing quote, which cannot
  // occur inside it because values are escaped.
  std::string href = html.substr(html.find("?") + 1);
  href = href.substr(0, href.find('"'));
  std::string decoded;
  // Turns each "&amp;" back into "&" as a browser does; the 5 is its length. After the last one
  // the rest is added and the loop ends before another "&" is written.
  for (size_t at = 0, prev = 0;; prev = at + 5) {
    at = href.find("&amp;", prev);
    decoded += href.substr(prev, at == std::string::npos ? at : at - prev);
    if (at == std::string::npos) break;
    decoded += "&";
  }
  EXPECT_TRUE(Verify("page=2&" + decoded, session_.salt)) << html;
}

}  // namespace
}  // namespace muro::subs
