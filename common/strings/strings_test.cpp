/*
 * Checks the text helpers mostly through tables: a row names its case and holds the input and the
 * wanted result, and one loop runs the rows and prints the name of a row that fails. The checks
 * are EXPECT macros, so a failing row does not hide those after it. Many rows sit just inside or
 * just outside a limit, where a wrong comparison would show. Encoders are also run back through
 * their decoders.
 */
#include "common/strings/strings.h"

#include <array>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace common::strings {
namespace {

TEST(HexTest, Decode) {
  struct Case {
    const char* name;
    std::string_view hex;
    // The optional tells success with no bytes from failure: empty input wants an empty string,
    // not nullopt.
    std::optional<std::string> want;
  };
  // The characters / : @ ` and g are direct neighbours of the digit ranges in ASCII, so a range
  // that is one too wide accepts one of them.
  const Case cases[] = {
      {"empty", "", std::string()},
      {"lower case", "4d75ff", std::string("Mu\xFF")},
      {"upper case", "4D75FF", std::string("Mu\xFF")},
      {"mixed case", "aBcD", std::string("\xAB\xCD")},
      {"zero byte", "00", std::string(1, '\0')},
      {"odd length", "4d7", std::nullopt},
      {"letter after f", "4g", std::nullopt},
      {"blank", "4d 75", std::nullopt},
      {"sign", "+1", std::nullopt},
      {"digit below zero", "/0", std::nullopt},
      {"digit above nine", ":0", std::nullopt},
      {"letter before a", "`0", std::nullopt},
      {"letter before A", "@0", std::nullopt},
      {"high byte", "\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDecode(c.hex), c.want) << c.name;
  }
}

TEST(HexTest, EncodeIsLowerCaseAndRoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = HexEncode(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Bytes from 0x80 up are negative where char is signed; this end of the text shows that they
  // still pick the right digits.
  EXPECT_EQ(hex.substr(hex.size() - 8), "fcfdfeff");
  EXPECT_EQ(hex.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(HexDecode(hex), all);

  // An array of unsigned char converts to the span overload, not to the string_view one. 0x0A also
  // shows that a leading zero digit is kept.
  const std::array<unsigned char, 3> bytes = {0x0A, 0xB0, 0x7F};
  EXPECT_EQ(HexEncode(bytes), "0ab07f");

  std::string upper;
  // Two calls on one string show that AppendHex adds to what is there.
  AppendHex(upper, 0xAB, HexCase::kUpper);
  AppendHex(upper, 0x0C, HexCase::kUpper);
  EXPECT_EQ(upper, "AB0C");
}

TEST(Utf8Test, Decode) {
  struct Case {
    const char* name;
    std::string_view text;
    char32_t want;  // kReplacementChar with length 1 when invalid
    size_t length;
    // The flag is needed next to the code point: a well-formed EF BF BD also decodes to
    // kReplacementChar, but with length 3 and valid set.
    bool valid;
  };
  constexpr char32_t kBad = kReplacementChar;
  // The valid rows take the first and last code point of each length and the neighbours of the
  // surrogates. Most invalid rows are one step beyond: E0 A0 80 is 0x800 and valid, while E0 9F BF
  // would be 0x7FF in too many bytes. The NUL row gives its length because a plain literal would
  // end at the zero byte.
  const Case cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"NUL", std::string_view("\0", 1), 0, 1, true},
      {"last ASCII", "\x7F", 0x7F, 1, true},
      {"first of two bytes", "\xC2\x80", 0x80, 2, true},
      {"last of two bytes", "\xDF\xBF", 0x7FF, 2, true},
      {"first of three bytes", "\xE0\xA0\x80", 0x800, 3, true},
      {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"the replacement character itself", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"last of three bytes", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"first of four bytes", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"emoji", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"only the first character counts", "\xC3\xA9z", 0xE9, 2, true},
      {"stray continuation byte", "\x80", kBad, 1, false},
      {"overlong two bytes (C0)", "\xC0\xAF", kBad, 1, false},
      {"overlong two bytes (C1)", "\xC1\xBF", kBad, 1, false},
      {"overlong three bytes", "\xE0\x9F\xBF", kBad, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kBad, 1, false},
      {"first surrogate", "\xED\xA0\x80", kBad, 1, false},
      {"last surrogate", "\xED\xBF\xBF", kBad, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kBad, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", kBad, 1, false},
      {"lead byte FF", "\xFF", kBad, 1, false},
      {"truncated two bytes", "\xC3", kBad, 1, false},
      {"truncated three bytes", "\xE2\x82", kBad, 1, false},
      {"truncated four bytes", "\xF0\x9F\x98", kBad, 1, false},
      {"ASCII where a continuation belongs", "\xE2\x82z", kBad, 1, false},
      {"lead byte where a continuation belongs", "\xC3\xC3\xA9", kBad, 1, false},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.code_point, c.want) << c.name;
    // An invalid row wants length 1 even when several of its bytes look right, as in a truncated
    // E2 82, so that decoding resumes at the very next byte.
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.valid, c.valid) << c.name;
  }
}

TEST(Utf8Test, DecodeAtAnOffsetStopsAtTheEnd) {
  // The truncated sequence is at the end: its bytes after s[i] must not be
  // read past the view even when the storage goes on.
  const std::string storage = "a\xE2\x82\xAC";
  // The view ends after E2 82. From offset 1 two bytes are left where the lead byte asks for
  // three, although AC follows in the storage.
  const std::string_view s = std::string_view(storage).substr(0, 3);
  EXPECT_FALSE(DecodeUtf8(s, 1).valid);
  // With the last byte in view the same offset decodes: 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6
  // | 0x2C = 0x20AC.
  EXPECT_EQ(DecodeUtf8(storage, 1).code_point, 0x20AC);
}

TEST(Utf8Test, AppendRoundTripsAtTheLengthBoundaries) {
  struct Case {
    const char* name;
    char32_t c;
    std::string_view want;
  };
  // The lengths change at 0x80, 0x800 and 0x10000, so each row is the last value of one length or
  // the first of the next, up to the end of Unicode.
  const Case cases[] = {
      {"one byte", 0x7F, "\x7F"},
      {"two bytes, first", 0x80, "\xC2\x80"},
      {"two bytes, last", 0x7FF, "\xDF\xBF"},
      {"three bytes, first", 0x800, "\xE0\xA0\x80"},
      {"three bytes, last", 0xFFFF, "\xEF\xBF\xBF"},
      {"four bytes, first", 0x10000, "\xF0\x90\x80\x80"},
      {"four bytes, last", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // The leading x shows that AppendUtf8 keeps what the string held, and makes the decoding below
    // start at an offset other than 0.
    std::string out = "x";
    AppendUtf8(out, c.c);
    EXPECT_EQ(out.substr(1), c.want) << c.name;
    const Utf8Char back = DecodeUtf8(out, 1);
    EXPECT_TRUE(back.valid) << c.name;
    EXPECT_EQ(back.code_point, c.c) << c.name;
    EXPECT_EQ(back.length, c.want.size()) << c.name;
  }
}

TEST(TrimTest, Blanks) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view blanks;
    std::string_view want;
    // What TrimRight gives for the same row: the leading blanks are still there.
    std::string_view want_right;
  };
  // The rows with a zero byte pass an explicit length, since a view made from a plain literal
  // would stop at that byte. The no-break space is the two bytes C2 A0, neither of which is in
  // kWhitespace.
  const Case cases[] = {
      {"empty", "", kWhitespace, "", ""},
      {"only blanks", " \t\n\r\f\v", kWhitespace, "", ""},
      {"both ends", "\t a b \n", kWhitespace, "a b", "\t a b"},
      {"inner blanks stay", "a \t b", kWhitespace, "a \t b", "a \t b"},
      {"NUL is no blank", std::string_view(" \0 ", 3), kWhitespace, std::string_view("\0", 1),
       std::string_view(" \0", 2)},
      {"no-break space is no blank", "\xC2\xA0x\xC2\xA0", kWhitespace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"space or tab keeps line ends", "\r\n \tv\t \r\n", kSpaceOrTab, "\r\n \tv\t \r\n", "\r\n \tv\t \r\n"},
      {"space or tab", " \tv w\t ", kSpaceOrTab, "v w", " \tv w"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.blanks), c.want) << c.name;
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.want_right) << c.name;
  }
}

TEST(ReplaceAllTest, InPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view from;
    std::string_view to;
    std::string_view want;
  };
  // In "aaa" the match at 0 becomes b and the search goes on at 1, where a single a is left, hence
  // "ba". In the row on what was put in, the new backslash and the old u0026 together spell the
  // pattern again, and that must stay.
  const Case cases[] = {
      {"none", "abc", "x", "y", "abc"},
      {"every one", "a&amp;b&amp;", "&amp;", "&", "a&b&"},
      {"longer replacement", "a&b", "&", "&amp;", "a&amp;b"},
      {"replacement holds the pattern", "aa", "a", "aa", "aaaa"},
      {"not overlapping, left first", "aaa", "aa", "b", "ba"},
      {"what was put in is not searched", "\\u0026u0026", "\\u0026", "\\", "\\u0026"},
      {"to empty", "a-b-c", "-", "", "abc"},
      {"empty from changes nothing", "abc", "", "x", "abc"},
  };
  for (const Case& c : cases) {
    // ReplaceAll changes its argument and the row is const, so it works on a copy.
    std::string text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(AsciiCaseTest, OnlyAsciiLettersChange) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  // The characters @ [ ` { stand directly before and after the two letter ranges in ASCII.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"letters", "p1_Name", "p1_name", "P1_NAME"},
      {"neighbours of the letters", "@[`{", "@[`{", "@[`{"},
      {"UTF-8 stays", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},
      {"Latin-1 byte stays", "\xC9", "\xC9", "\xC9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.name;
    EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.name;
    // The lower and upper forms of a row differ only in ASCII letters, so they must compare equal.
    EXPECT_TRUE(EqualsIgnoreCase(c.lower, c.upper)) << c.name;
  }
  EXPECT_FALSE(EqualsIgnoreCase("ab", "abc"));
  // These are the small and capital e with acute accent. Their last bytes differ by 0x20, as ASCII
  // cases do, but they are not ASCII letters.
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\xA9", "\xC3\x89"));
  // 0x40 and 0x60 also differ by 0x20 alone, so a comparison that merely ignored that bit would
  // call them equal.
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));
}

TEST(ParseIntTest, WholeTextInRange) {
  struct Case {
    const char* name;
    std::string_view text;
    // Both widths are wanted from one text: 2147483648 is one more than an int32 holds, so it
    // parses as 64 bits and gives nullopt as 32.
    std::optional<int64_t> want64;
    std::optional<int32_t> want32;
  };
  const Case cases[] = {
      {"zero", "0", 0, 0},
      {"negative", "-42", -42, -42},
      {"leading zeros", "007", 7, 7},
      {"int32 bounds", "-2147483648", -2147483648LL, INT32_MIN},
      {"above int32", "2147483648", 2147483648LL, std::nullopt},
      {"int64 bounds", "9223372036854775807", INT64_MAX, std::nullopt},
      {"above int64", "9223372036854775808", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"plus sign", "+1", std::nullopt, std::nullopt},
      {"sign alone", "-", std::nullopt, std::nullopt},
      {"leading blank", " 1", std::nullopt, std::nullopt},
      {"trailing blank", "1 ", std::nullopt, std::nullopt},
      {"trailing letter", "12x", std::nullopt, std::nullopt},
      {"hexadecimal", "0x1A", std::nullopt, std::nullopt},
      {"decimal point", "1.0", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt64(c.text), c.want64) << c.name;
    EXPECT_EQ(ParseInt32(c.text), c.want32) << c.name;
  }
}

}  // namespace
}  // namespace common::strings
