/*
 * Checks the exact text a Writer gives for one record, the separators New turns down, and how
 * FirstCodePoint takes a character off the front of a text. Each case makes its own Writer, so the
 * expected text is one whole record with its line feed.
 */
#include "common/csv/csv.h"

#include <gtest/gtest.h>

namespace common::csv {
namespace {

TEST(WriterTest, QuotesWhatAReaderWouldSplitOrTrim) {
  struct Case {
    const char* name;
    char32_t separator;
    std::vector<std::string> fields;
    std::string want;
  } cases[] = {
      {"plain fields", U',', {"a", "b c", ""}, "a,b c,\n"},
      {"empty field never quoted", U',', {"", ""}, ",\n"},
      {"separator inside", U',', {"a,b"}, "\"a,b\"\n"},
      {"quote doubled", U',', {"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {"line breaks kept inside quotes", U',', {"a\nb", "c\r\nd"}, "\"a\nb\",\"c\r\nd\"\n"},
      {"leading blank", U',', {" a", "a "}, "\" a\",a \n"},
      {"leading tab", U',', {"\ta"}, "\"\ta\"\n"},
      {"leading no-break space", U',', {"\u00A0a"}, "\"\u00A0a\"\n"},
      {"leading ideographic space", U',', {"\u3000a"}, "\"\u3000a\"\n"},
      {"copy end mark", U',', {"\\.", "\\.x"}, "\"\\.\",\\.x\n"},
      {"semicolon: comma stays bare", U';', {"a;b", "c,d"}, "\"a;b\";c,d\n"},
      {"separator beyond ASCII", U'\u00A6', {"a\u00A6b", "c"}, "\"a\u00A6b\"\u00A6c\n"},
      {"no fields: an empty line", U',', {}, "\n"},
  };
  for (const Case& c : cases) {
    auto w = Writer::New(c.separator);
    // Stops the test when New fails, as the next line needs a Writer to call.
    ASSERT_TRUE(w) << c.name;
    w->Write(c.fields);
    EXPECT_EQ(w->text(), c.want) << c.name;
  }
}

TEST(WriterTest, RefusesSeparatorsThatCannotSeparate) {
  // 0xD800 and 0x110000 are given as numbers because a character literal cannot name a surrogate
  // or a value above U+10FFFF.
  for (char32_t sep : {U'\0', U'"', U'\r', U'\n', char32_t{0xD800}, U'\uFFFD', char32_t{0x110000}}) {
    auto w = Writer::New(sep);
    ASSERT_FALSE(w) << static_cast<uint32_t>(sep);
    EXPECT_NE(w.error().text().find("invalid CSV separator"), std::string::npos);
  }
  EXPECT_EQ(Writer::New(U'"').error().text(), "invalid CSV separator U+0022");
}

TEST(FirstCodePointTest, TakesOneWholeCharacter) {
  EXPECT_EQ(*FirstCodePoint("|;"), U'|');
  EXPECT_EQ(*FirstCodePoint(";;"), U';');
  // U+00A6 is two bytes in UTF-8 (C2 A6), so taking only the first byte would fail here.
  EXPECT_EQ(*FirstCodePoint("\u00A6x"), U'\u00A6');
  EXPECT_FALSE(FirstCodePoint(""));
  // The byte FF never occurs in UTF-8, so the valid semicolon after it does not help.
  EXPECT_FALSE(FirstCodePoint("\xff;"));
}

}  // namespace
}  // namespace common::csv
