/*
 * Drives the form parser with hand-built bodies and checks the fields and files that come out, or
 * the exact error text. Small builders assemble multipart text around one fixed boundary, and a
 * fixture gives each multipart test its own temporary directory, so counting directory entries
 * shows which uploads went to disk and whether they are gone again. Forms are therefore made
 * inside inner scopes where removal matters: the count is taken once while the form lives and once
 * after it is destroyed. A separate table covers media type parsing, which needs no directory.
 */
#include "common/http/multipart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/testing/status_matchers.h"

namespace common::http {
namespace {

namespace fs = std::filesystem;

// The boundary here has to equal the "XyZ" written out in Field, File, kEnd and the literal bodies
// below; change one and the others must follow.
constexpr char kType[] = "multipart/form-data; boundary=XyZ";

// The name goes in unescaped, so a caller can pass a\"b with its backslash to test quoting. The
// final CRLF belongs to the delimiter that follows, not to the value, which is why every body has
// to go on with another part or kEnd.
std::string Field(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The Content-Type line is written even for an empty type, so passing "" tests a header with an
// empty value rather than a part that has no such header.
std::string File(const std::string& name, const std::string& filename, const std::string& type,
                 const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

const std::string kEnd = "--XyZ--\r\n";

// A test's own directory for spilled files.
class MultipartTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string, and dir_ can be
  // taken from it only after the call.
  void SetUp() override {
    std::string pattern = (DefaultTempDir() / "http-multipart-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts direct entries only, which is enough because spilled files are expected right under
  // dir_.
  std::size_t FilesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // The Body is destroyed on return, so tests that come through here also require the Form to own
  // its contents.
  Result<Form> Parse(const std::string& body, std::uint64_t max_memory = kDefaultFormMemory) {
    Body b(body);
    return ParseForm(b, kType, max_memory, dir_);
  }

  fs::path dir_;
};

TEST_F(MultipartTest, FieldsAndFilesInMemory) {
  // The value "Ann\r\nLee" holds a line break that starts no delimiter and must survive. The
  // second file's content starts with a NUL byte, so its length is given explicitly; without it
  // the string would end up empty.
  std::string body = "preamble to ignore\r\n" + Field("PAGE", "12") + Field("P1_NAME", "Ann\r\nLee") +
                     File("P1_FILES", "a b:c.txt", "text/plain", "first") +
                     File("P1_FILES", "second.bin", "application/octet-stream", std::string("\0\1", 2)) +
                     Field("PAGE", "13") + kEnd + "epilogue to ignore";
  auto form = Parse(body);
  ASSERT_OK(form);
  EXPECT_EQ(form->values.GetAll("PAGE"), (std::vector<std::string>{"12", "13"}));
  EXPECT_EQ(form->values.Get("P1_NAME"), "Ann\r\nLee");
  // PAGE arrives both before and after P1_NAME, yet is listed once, at the place of its first
  // arrival.
  EXPECT_EQ(form->values.Keys(), (std::vector<std::string>{"PAGE", "P1_NAME"}));
  ASSERT_EQ(form->files.size(), 1u);
  const auto& files = form->files.at("P1_FILES");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "a b:c.txt");
  EXPECT_EQ(files[0].content_type(), "text/plain");
  EXPECT_FALSE(files[0].spilled());
  EXPECT_EQ(files[0].ReadAll().value(), "first");
  EXPECT_EQ(files[1].content_type(), "application/octet-stream");
  EXPECT_EQ(files[1].ReadAll().value(), std::string("\0\1", 2));
  EXPECT_EQ(files[1].size(), 2u);
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(MultipartTest, OddButValidBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string want_a;  // value of field "a"
    // Needed beside want_a because an absent field also reads as "": the row without parts expects
    // 0 values, the row with an empty file name expects 1.
    std::size_t want_values;
  };
  const Case cases[] = {
      {"no parts at all", kEnd, "", 0},
      {"blanks after a delimiter",
       "--XyZ  \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--XyZ--", "v", 1},
      // Boundary text not followed by a line end or "--" is content.
      {"boundary-like content", Field("a", "x\r\n--XyZabc\r\n--XyZ y") + kEnd, "x\r\n--XyZabc\r\n--XyZ y", 1},
      {"part without a name skipped",
       "--XyZ\r\nContent-Disposition: form-data\r\n\r\nlost\r\n" + Field("a", "kept") + kEnd, "kept", 1},
      {"part without headers skipped", "--XyZ\r\n\r\nlost\r\n" + Field("a", "kept") + kEnd, "kept", 1},
      {"not form-data skipped",
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nlost\r\n" + kEnd, "", 0},
      // A file input left empty sends filename="": that is a field.
      {"empty filename is a field", File("a", "", "application/octet-stream", "") + kEnd, "", 1},
      {"header names in any case",
       "--XyZ\r\ncontent-disposition: form-data; NAME=a\r\n\r\nv\r\n" + kEnd, "v", 1},
      {"escaped quote in name", Field("a\\\"b", "1") + Field("a", "2") + kEnd, "2", 2},
  };
  for (const Case& c : cases) {
    auto form = Parse(c.body);
    ASSERT_OK(form) << c.name;
    EXPECT_EQ(form->values.Get("a"), c.want_a) << c.name;
    EXPECT_EQ(form->values.size(), c.want_values) << c.name;
    EXPECT_TRUE(form->files.empty()) << c.name;
  }
}

TEST_F(MultipartTest, MalformedBodies) {
  struct Case {
    const char* name;
    // Several rows vary the type itself, so this test calls ParseForm directly instead of the
    // Parse helper, which fixes it to kType.
    std::string content_type;
    std::string body;
    std::uint64_t max_memory;
    const char* want;
  };
  // Field("a", "1") is 54 characters: 7 for the delimiter line, 40 for the header, 4 for the two
  // line ends, 1 for the value and 2 for the last CRLF. Cutting it at 50 stops one character short
  // of the end of the headers, while the uncut field in the next row has its value but no closing
  // delimiter.
  const Case cases[] = {
      {"no opening boundary", kType, "just text", kDefaultFormMemory, "multipart: no opening boundary"},
      {"other boundary", kType, "--Other\r\n\r\n--Other--", kDefaultFormMemory,
       "multipart: no opening boundary"},
      {"unterminated part", kType, Field("a", "1").substr(0, 50), kDefaultFormMemory,
       "multipart: unexpected end of body"},
      {"closing delimiter missing", kType, Field("a", "1"), kDefaultFormMemory,
       "multipart: unexpected end of body"},
      {"headers never end", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"", kDefaultFormMemory,
       "multipart: unexpected end of body"},
      {"header without colon", kType, "--XyZ\r\nbroken\r\n\r\nv\r\n--XyZ--", kDefaultFormMemory,
       "multipart: malformed part header"},
      {"fields beyond the memory limit", kType, Field("a", std::string(40, 'x')) + kEnd, 32,
       "multipart: message too large"},
      {"no boundary parameter", "multipart/form-data", kEnd, kDefaultFormMemory,
       "no multipart boundary param in Content-Type"},
      {"other content type", "text/plain", "a=1", kDefaultFormMemory,
       "request Content-Type isn't multipart/form-data or application/x-www-form-urlencoded"},
      {"no content type", "", "a=1", kDefaultFormMemory,
       "request Content-Type isn't multipart/form-data or application/x-www-form-urlencoded"},
      {"bad escape in a urlencoded body", "application/x-www-form-urlencoded", "a=%zz", kDefaultFormMemory,
       "invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    Body body(c.body);
    auto form = ParseForm(body, c.content_type, c.max_memory, dir_);
    EXPECT_ERROR_TEXT(form, c.want) << c.name;
  }
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(MultipartTest, FilesBeyondTheMemoryLimitSpillAndAreRemoved) {
  // Budget 100 bytes: the field (10) and the small file (50) stay in
  // memory, the big file (200) does not fit and goes to disk; the last small
  // file (30) still fits.
  std::string big(200, 'B');
  // Running total against the budget of 100: 10 + 50 = 60, then 200 more would make 260, so that
  // file spills and adds nothing; 60 + 30 = 90 still fits. If spilled bytes counted, the tail
  // would go to disk too.
  std::string body = Field("PAGE", std::string(10, 'p')) + File("f", "small.txt", "text/plain", std::string(50, 's')) +
                     File("f", "big.txt", "text/plain", big) + File("g", "tail.txt", "", std::string(30, 't')) +
                     kEnd;
  {
    // The inner scope ends the Form's life before the last count, which must find the directory
    // empty.
    auto form = Parse(body, 100);
    ASSERT_OK(form);
    const auto& f = form->files.at("f");
    EXPECT_FALSE(f[0].spilled());
    ASSERT_TRUE(f[1].spilled());
    EXPECT_EQ(f[1].file_path().parent_path(), dir_);
    EXPECT_TRUE(fs::exists(f[1].file_path()));
    EXPECT_EQ(f[1].ReadAll().value(), big);
    EXPECT_EQ(f[1].size(), 200u);
    EXPECT_FALSE(form->files.at("g")[0].spilled());
    EXPECT_EQ(form->files.at("g")[0].content_type(), "");
    EXPECT_EQ(FilesInDir(), 1u);
  }
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(MultipartTest, SpilledBodyParsedAcrossReadChunks) {
  // Content with many near-delimiters, larger than the parser's 64 KiB reads,
  // from a body that itself lives in a file.
  std::string content;
  // Each round leaves two false starts: "--XyZ-" lacks the second dash of a closing delimiter, and
  // "\r\n-" breaks off after one dash. The content also ends in "\r\n-", so the real delimiter
  // follows directly on a partial one.
  for (int i = 0; content.size() < 300 * 1024; ++i) content += "line " + std::to_string(i) + "\r\n--XyZ-\r\n-";
  std::string text = Field("a", "1") + File("f", "big.dat", "application/octet-stream", content) + kEnd;
  Body body;
  // The threshold is set before the first Append, so the body moves to disk while it is being
  // filled.
  body.SpillAfter(1024, dir_);
  // Pieces of 7000 bytes do not divide 64 KiB evenly, so writes and parser reads end at different
  // places. substr shortens the last piece.
  for (std::size_t i = 0; i < text.size(); i += 7000) ASSERT_TRUE(body.Append(text.substr(i, 7000)).has_value());
  ASSERT_TRUE(body.spilled());
  EXPECT_EQ(body.size(), text.size());
  EXPECT_EQ(body.ReadAll().value(), text);

  // A limit of 1024 makes the uploaded file spill as well, so content is copied from one file to
  // another and must come out byte for byte the same.
  auto form = ParseForm(body, kType, 1024, dir_);
  ASSERT_OK(form);
  EXPECT_EQ(form->values.Get("a"), "1");
  const FilePart& f = form->files.at("f")[0];
  EXPECT_TRUE(f.spilled());
  EXPECT_EQ(f.ReadAll().value(), content);
}

TEST_F(MultipartTest, UrlencodedBody) {
  Body body("PAGE=12&x=a+b&x=%2F");
  auto form = ParseForm(body, "application/x-www-form-urlencoded; charset=UTF-8", kDefaultFormMemory, dir_);
  ASSERT_OK(form);
  EXPECT_EQ(form->values.Get("PAGE"), "12");
  // "+" decodes to a blank and "%2F" to a slash, and both values of the repeated name are kept in
  // order.
  EXPECT_EQ(form->values.GetAll("x"), (std::vector<std::string>{"a b", "/"}));
  EXPECT_TRUE(form->files.empty());
}

TEST_F(MultipartTest, RequestKeepsItsFormAndRemovesFilesAtTheEnd) {
  std::string body = File("f", "big.txt", "text/plain", std::string(500, 'x')) + kEnd;
  {
    Request req;
    req.headers.Add("content-type", kType);
    req.body = Body(body);
    req.temp_dir = dir_;
    auto first = req.ParseForm(100);
    ASSERT_OK(first);
    auto again = req.ParseForm(100);
    ASSERT_TRUE(again.has_value());
    // The results are handles to a Form, and their equality shows that the second call returns the
    // form already made. The single file counted below agrees: the upload was not written twice.
    EXPECT_EQ(*first, *again);
    EXPECT_TRUE((*first)->files.at("f")[0].spilled());
    EXPECT_EQ(FilesInDir(), 1u);
  }
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST(MediaTypeTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* type;
    const char* param;  // "name=value" of one parameter to check, or ""
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX", true, "multipart/form-data",
       "boundary=----WebKitFormBoundaryX"},
      {"Multipart/Form-Data; BOUNDARY=\"a b\"", true, "multipart/form-data", "boundary=a b"},
      {"form-data; name=\"x\"; filename=\"C:\\\\dir\\\\f.txt\"", true, "form-data", "filename=C:\\dir\\f.txt"},
      {"text/plain", true, "text/plain", ""},
      {"", false, "", ""},
      {"a/b; =x", false, "", ""},
      {"a/b; k=\"unterminated", false, "", ""},
      {"a/b; k=v junk", false, "", ""},
  };
  for (const Case& c : cases) {
    auto mt = ParseMediaType(c.text);
    ASSERT_EQ(mt.has_value(), c.ok) << c.text;
    // A rejected text has no value, so the row has to end before mt is dereferenced.
    if (!c.ok) continue;
    EXPECT_EQ(mt->type, c.type) << c.text;
    std::string param = c.param;
    if (param.empty()) continue;
    std::size_t eq = param.find('=');
    // Splitting at the first "=" leaves any later one in the value. Indexing params adds an empty
    // entry for a missing name, so a lost parameter shows up as a mismatch instead of an
    // exception.
    EXPECT_EQ(mt->params[param.substr(0, eq)], param.substr(eq + 1)) << c.text;
  }
}

}  // namespace
}  // namespace common::http
