/*
 * Checks label lookup, encoding and its errors with tables of cases, each walked by one loop that
 * prints which row failed. Text goes in through EncodeTo, so a row covers the lookup, the single
 * Add and the Finish together. Expected bytes are spelled out as escapes where the result is not
 * readable text.
 */
#include "common/charset/charset.h"

#include <gtest/gtest.h>

namespace common::charset {
namespace {

// Besides plain hits, the rows cover blanks around a label, upper case, aliases that lead to
// another encoding's name, and texts that must find nothing.
TEST(LookupTest, LabelsAsBrowsersReadThem) {
  struct Case {
    const char* label;
    const char* want;  // "" for no encoding
  } cases[] = {
      {"windows-1251", "windows-1251"},
      {" CP1251\t", "windows-1251"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf8", "UTF-8"},
      {"utf-16", "UTF-16LE"},
      {"gb2312", "GBK"},
      {"koi8-ru", "KOI8-U"},
      {"iso-2022-kr", "replacement"},
      {"", ""},
      {"utf-7", ""},
      {"windows 1251", ""},
      {"cp1251\v", ""},  // only the standard's ASCII blanks are trimmed
  };
  for (const Case& c : cases) {
    std::optional<Encoding> e = Lookup(c.label);
    // A missing encoding becomes an empty string, so one comparison serves both outcomes.
    EXPECT_EQ(e ? std::string(e->name) : "", c.want) << '"' << c.label << '"';
  }
}

TEST(EncodeTest, IntoTheLabelledEncoding) {
  struct Case {
    const char* name;
    const char* label;
    std::string text;
    // A std::string with an explicit length where needed: "Aя" in UTF-16LE is 41 00 4F 04, and a C
    // string would end at the zero byte.
    std::string want;
  } cases[] = {
      {"Cyrillic in windows-1251", "windows-1251", "Имя;€", "\xC8\xEC\xFF;\x88"},
      {"latin1 is windows-1252: the euro sign exists", "latin1", "€é", "\x80\xE9"},
      {"UTF-8 unchanged, no byte-order mark", "utf-8", "Имя", "Имя"},
      {"UTF-16LE without byte-order mark", "utf-16le", "Aя", std::string("A\0\x4F\x04", 4)},
      {"KOI8-R", "koi8-r", "Я", "\xF1"},
      {"Shift_JIS", "shift_jis", "日本", "\x93\xFA\x96\x7B"},
      {"ISO-2022-JP returns to ASCII at the end", "iso-2022-jp", "日", "\x1B$BF|\x1B(B"},
      {"x-user-defined", "x-user-defined", "a\uF780", "a\x80"},
      {"empty text", "windows-1251", "", ""},
  };
  for (const Case& c : cases) {
    auto got = EncodeTo(c.text, c.label);
    // Stops the test at the first failure, because the next line reads the value, which exists
    // only on success.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Compares whole messages, so a change of wording in the encoder shows up here. The emoji row
// checks that a surrogate pair is reported as one code point, and the invalid byte is counted from
// 0, after the "a".
TEST(EncodeTest, Errors) {
  struct Case {
    const char* name;
    const char* label;
    std::string text;
    const char* want;
  } cases[] = {
      {"a character the code page lacks", "windows-1251", "Имя ü", "windows-1251 cannot encode U+00FC"},
      {"outside the basic plane", "windows-1252", "a😀", "windows-1252 cannot encode U+1F600"},
      {"no label", "utf-7", "a", "unknown encoding label \"utf-7\""},
      {"replacement has no encoder", "iso-2022-kr", "a", "the encoding replacement has no encoder"},
      {"invalid UTF-8", "windows-1251", "a\xff", "invalid UTF-8 at byte 1"},
      {"x-user-defined beyond its range", "x-user-defined", "é", "x-user-defined cannot encode U+00E9"},
  };
  for (const Case& c : cases) {
    auto got = EncodeTo(c.text, c.label);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
  }
}

// Every encoding of the table has a converter in the ICU data, but the
// two that have none by design.
TEST(EncodeTest, EveryConverterOpens) {
  const char* labels[] = {"utf-8", "ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                          "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
                          "iso-8859-15", "koi8-r", "koi8-u", "macintosh", "windows-874", "windows-1250",
                          "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
                          "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk", "gb18030", "big5",
                          "euc-jp", "iso-2022-jp", "shift_jis", "euc-kr", "utf-16be", "utf-16le", "x-user-defined"};
  for (const char* label : labels) {
    auto got = EncodeTo("abc", label);
    ASSERT_TRUE(got) << label << ": " << got.error().text();
    // Here each letter takes two bytes, so the output differs from "abc"; success alone is
    // checked.
    if (std::string_view(label).starts_with("utf-16")) continue;
    EXPECT_EQ(*got, "abc") << label;
  }
  // Expects the opening to fail, so ICU data that includes this converter would break the test.
  // Only the encoding's name is looked for, not ICU's own error name.
  auto missing = EncodeTo("abc", "iso-8859-16");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("ISO-8859-16"), std::string::npos);
}

}  // namespace
}  // namespace common::charset
