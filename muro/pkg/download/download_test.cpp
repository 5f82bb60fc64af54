/*
 * Checks the header values built for a file and the query parameters that GetDownloader takes out,
 * comparing whole strings. A downloader is only constructed here and Download is not called, so
 * the tests need no session, database or plugged-in exports.
 */
#include "muro/pkg/download/download.h"

#include <gtest/gtest.h>

#include "common/http/url.h"

namespace muro::download {
namespace {

// In "Grüße.pdf" the letters ü and ß are two bytes each in UTF-8. The plain name gets one
// underscore per character, "Gr__e", while filename* encodes every byte, %C3%BC%C3%9F.
TEST(ContentDispositionTest, NamesAreQuotedAndEncoded) {
  struct Case {
    const char* name;
    std::string disposition;
    std::string file_name;
    std::string want;
  } cases[] = {
      {"no name", "attachment", "", "attachment"},
      {"plain name", "attachment", "report.csv", R"(attachment; filename="report.csv"; filename*=UTF-8''report.csv)"},
      {"quote and backslash escaped", "inline", R"(a"b\c.txt)",
       R"(inline; filename="a\"b\\c.txt"; filename*=UTF-8''a%22b%5Cc.txt)"},
      {"CR and LF leave the name", "attachment", "a\r\nSet-Cookie: x.txt",
       R"(attachment; filename="aSet-Cookie: x.txt"; filename*=UTF-8''aSet-Cookie%3A%20x.txt)"},
      {"non-ASCII only in filename*", "attachment", "Grüße.pdf",
       R"(attachment; filename="Gr__e.pdf"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf)"},
      {"disposition that is no token", "attachment; filename=x", "a",
       R"(attachment; filename="a"; filename*=UTF-8''a)"},
      {"name of control characters only", "attachment", "\r\n", "attachment"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentDisposition(c.disposition, c.file_name), c.want) << c.name;
}

TEST(ContentTypeTest, OnlyTypeSlashSubtype) {
  struct Case {
    const char* mime;
    const char* want;
  } cases[] = {
      {"", "application/octet-stream"},
      {"image/png", "image/png"},
      {kXlsxMime, kXlsxMime},
      {"text/html; charset=utf-8", "application/octet-stream"},
      {"png", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"text/html\r\nX-A: b", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentType(c.mime), c.want) << c.mime;
}

TEST(GetDownloaderTest, TakesItsOwnParameters) {
  common::http::Values q = common::http::ParseQuery(
      "process=GRID_DOWNLOAD&cs=sig&format=XLSX&regionID=r&reportID=p&ajaxColumns=a&PAGE=3&P3_X=1");
  EXPECT_NE(GetDownloader(q), nullptr);
  // The expected text is in key order, not query order: "3" sorts before "A", so P3_X precedes
  // PAGE.
  EXPECT_EQ(q.Encode(), "P3_X=1&PAGE=3");

  q = common::http::ParseQuery("process=REPORT_DOWNLOAD&cs=kept&PAGE=3");
  EXPECT_NE(GetDownloader(q), nullptr);
  // A report download gives up only "process"; "cs" belongs to the grid download and stays.
  EXPECT_EQ(q.Encode(), "PAGE=3&cs=kept");

  q = common::http::ParseQuery("PAGE=3&REQUEST=GET_FILE");
  EXPECT_NE(GetDownloader(q), nullptr);
  // Without "process" nothing is removed.
  EXPECT_EQ(q.Encode(), "PAGE=3&REQUEST=GET_FILE");
}

}  // namespace
}  // namespace muro::download
