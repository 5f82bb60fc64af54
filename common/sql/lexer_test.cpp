/*
 * Exercises the shared lexer states through a tiny raw state whose placeholder is "@". Where an
 * "@" ends up tells the result: as a part of its own it was seen by the raw state, inside a text
 * part it was passed over by a quote, comment or dollar body. Scan runs a whole text and flattens
 * the parts into strings for the table tests, while the later tests use a Lexer directly to check
 * repeated parsing and the position after a tag reading.
 */
#include "common/sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace common::sql {
namespace {

// A minimal lexer over the shared states: "@" is its placeholder (an arg part
// of its own), "$" followed by a letter, "_" or "$" may open a dollar quote.
// An "@" that ends up inside a text part was hidden by a quote or comment.
Lexer::State MarkerRawState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == Lexer::kEndOfScan) return lx.Finish();
    if (Lexer::State s = lx.OpenQuoteOrComment(r)) return s;
    if (r == U'@') {
      // "@" is one byte, so pos() - 1 is its offset. For "a @ b" it is read at offset 2: the text
      // part is [0, 2), the arg part [2, 3), and start moves to 3, from where Finish later adds "
      // b". An "@" with nothing before it adds an empty text part here.
      lx.AddPart(Lexer::Part::Kind::kText, lx.pos() - 1);
      lx.set_start(lx.pos() - 1);
      lx.AddPart(Lexer::Part::Kind::kArg, lx.pos());
      lx.set_start(lx.pos());
    } else if (r == U'$') {
      const char32_t n = lx.Peek();
      // Looks ahead without reading, so a "$" before a digit, as in "$1", stays plain text and no
      // tag reading consumes what follows.
      if (IsLetter(n) || n == U'_' || n == U'$') {
        // When no tag is found the loop goes on after the characters already consumed. They stay
        // in the current text part because start has not moved.
        if (Lexer::State s = lx.OpenDollarQuote()) return s;
      }
    }
  }
}

// Parts as texts, arg parts in angle brackets; empty text parts dropped.
std::vector<std::string> Scan(std::string_view src) {
  Lexer lx(src, Lexer::State{MarkerRawState});
  lx.Parse();
  std::vector<std::string> out;
  for (const Lexer::Part& p : lx.parts()) {
    // The brackets keep an arg part distinguishable from a text part with the same content.
    if (p.kind == Lexer::Part::Kind::kArg) {
      out.push_back("<" + std::string(p.text) + ">");
    } else if (!p.text.empty()) {
      out.emplace_back(p.text);
    }
  }
  return out;
}

using Parts = std::vector<std::string>;

// Most rows put a second "@" after the closed text: it must come out as a marker, which proves
// that the state closed at the right place and returned to the raw state.
TEST(LexerTest, SharedStatesHideTheirContent) {
  struct Case {
    const char* name;
    std::string_view src;
    Parts want;
  } cases[] = {
      {"plain marker", "a @ b", {"a ", "<@>", " b"}},
      {"empty text", "", {}},
      {"single quote", "'a@b' @", {"'a@b' ", "<@>"}},
      {"doubled single quote", "'it''s @' @", {"'it''s @' ", "<@>"}},
      {"quote closes before next char", "'x'@", {"'x'", "<@>"}},
      {"double quote", "\"a@\"\"b\" @", {"\"a@\"\"b\" ", "<@>"}},
      {"escape string", "E'a\\'@' @", {"E'a\\'@' ", "<@>"}},
      {"escape string lower e, doubled quote", "e'x''@' @", {"e'x''@' ", "<@>"}},
      // Any E before a quote opens one, also at the end of a word.
      {"escape string after a word", "LIKE'x\\'@' @", {"LIKE'x\\'@' ", "<@>"}},
      {"plain quote has no backslash escape", "'x\\'@", {"'x\\'", "<@>"}},
      {"line comment to line feed", "-- @\n@", {"-- @\n", "<@>"}},
      {"line comment to carriage return", "-- @\r@", {"-- @\r", "<@>"}},
      {"line comment carried over by backslash", "-- a\\\n@\n@", {"-- a\\\n@\n", "<@>"}},
      {"single hyphen is text", "a-@", {"a-", "<@>"}},
      {"block comment", "/* @ */@", {"/* @ */", "<@>"}},
      {"nested block comment ends at second close", "/* a /* b */ @ */@", {"/* a /* b */ @ */", "<@>"}},
      {"slash alone is text", "/@", {"/", "<@>"}},
      {"close outside a comment is text", "*/@", {"*/", "<@>"}},
      {"dollar quote", "$$ @ $$@", {"$$ @ $$", "<@>"}},
      {"tagged dollar quote ignores other tags", "$fn$ @ $$ @ $x$ $fn$@", {"$fn$ @ $$ @ $x$ $fn$", "<@>"}},
      {"tag with digits and underscore", "$a1_$@$a1_$@", {"$a1_$@$a1_$", "<@>"}},
      {"tag of Cyrillic letters", "$тег$ @ $тег$@", {"$тег$ @ $тег$", "<@>"}},
      // The "$" of "$$a$" starts a tag reading that finds "$$" and consumes it.
      {"closing tag swallowed by a shorter one", "$a$ $$a$ @", {"$a$ $$a$ @"}},
      {"no tag: characters read stay read", "$a @", {"$a ", "<@>"}},
      // The tag reading consumed the quote, so no quoted text opens.
      {"no tag: quote consumed", "$a'@'", {"$a'", "<@>", "'"}},
      {"UTF-8 text passes", "имя @ 名前", {"имя ", "<@>", " 名前"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src), c.want) << c.name;
}

// Every row must come back whole as one text part, with no marker found. The dollar rows end
// inside a possible closing tag, so the tag reading meets the end first and the body state then
// finishes the scan.
TEST(LexerTest, UnclosedTextsRunToTheEnd) {
  struct Case {
    const char* name;
    std::string_view src;
  } cases[] = {
      {"single quote", "x = 'abc @"},
      {"double quote", "\"abc @"},
      {"escape string", "E'abc\\' @"},
      {"line comment", "-- abc @"},
      {"block comment", "/* abc @"},
      {"nested block comment", "/* /* */ @"},
      {"dollar quote", "$$ @ $"},
      {"tagged dollar quote", "$t$ @ $t"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src), Parts{std::string(c.src)}) << c.name;
}

// The offending character is kept and everything after it is dropped. An ill-formed sequence
// contributes just its first byte, so "a\xE2\x82" yields "a\xE2", while U+FFFD is well formed and
// keeps all three of its bytes.
TEST(LexerTest, InvalidUtf8EndsTheScan) {
  struct Case {
    const char* name;
    std::string_view src;
    Parts want;
  } cases[] = {
      {"invalid byte", "ab\xff@cd", {"ab\xff"}},
      {"U+FFFD", "ab\xEF\xBF\xBD@cd", {"ab\xEF\xBF\xBD"}},
      {"stray continuation byte", "@\x80@", {"<@>", "\x80"}},
      {"overlong form", "a\xC0\x80@", {"a\xC0"}},
      {"encoded surrogate", "a\xED\xA0\x80@", {"a\xED"}},
      {"truncated sequence at the end", "a\xE2\x82", {"a\xE2"}},
      {"inside a quote", "'a\xff' @", {"'a\xff"}},
      {"inside a comment", "/* \xff */ @", {"/* \xff"}},
      {"inside a dollar quote", "$$\xff$$@", {"$$\xff"}},
      // The character after a backslash and the tag reading are read without
      // the end check, so there the byte is stepped over.
      {"after backslash in escape string", "E'\\\xff' @", {"E'\\\xff' ", "<@>"}},
      {"after backslash in line comment", "--\\\xff\n@", {"--\\\xff\n", "<@>"}},
      {"in a tag reading", "$a\xff@", {"$a\xff", "<@>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src), c.want) << c.name;
}

// The text ends in an open quote, so the scan is finished by a shared state rather than the raw
// one. Finish returned no next state, so the second Parse has nothing to run.
TEST(LexerTest, ParseAfterTheEndDoesNothing) {
  Lexer lx("a @ 'b", Lexer::State{MarkerRawState});
  lx.Parse();
  // A copy, since parts() returns a reference to the lexer's own vector and would otherwise be
  // compared with itself.
  const std::vector<Lexer::Part> first = lx.parts();
  lx.Parse();
  EXPECT_EQ(lx.parts(), first);
}

TEST(LexerTest, ReadDollarQuoteTag) {
  struct Case {
    const char* name;
    std::string_view src;  // starts with the "$" already read
    std::optional<std::string_view> want;
    // Checked on failure too, because the characters read are not given back: "$ab cd$" stops
    // after the blank, at 4, and "$a-b$" after the hyphen, at 3.
    size_t pos_after;
  } cases[] = {
      {"empty tag", "$$x", "$$", 2},
      {"named tag", "$body$x", "$body$", 6},
      {"blank ends without tag", "$ab cd$", std::nullopt, 4},
      {"end of text", "$ab", std::nullopt, 3},
      {"hyphen is no tag character", "$a-b$", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    Lexer lx(c.src, Lexer::State{MarkerRawState});
    // Reads the "$" first, as a raw state would have done. ReadDollarQuoteTag takes the tag to
    // begin one byte before the current position, so it must not be called at offset 0.
    lx.Next();
    EXPECT_EQ(lx.ReadDollarQuoteTag(), c.want) << c.name;
    EXPECT_EQ(lx.pos(), c.pos_after) << c.name;
  }
}

// Covers the ASCII shortcut and the range table, including code points in gaps between letters and
// one far up in the supplementary planes. The replacement character must not be a letter, since a
// tag reading relies on that to stop at the end of the scan.
TEST(LexerTest, IsLetter) {
  struct Case {
    const char* name;
    char32_t r;
    bool want;
  } cases[] = {
      {"ASCII lower", U'q', true},
      {"ASCII upper", U'Q', true},
      {"digit", U'7', false},
      {"underscore", U'_', false},
      {"dollar", U'$', false},
      {"Cyrillic", U'я', true},
      {"sharp s", U'ß', true},
      {"CJK (Lo)", U'中', true},
      {"titlecase (Lt)", U'\u01C5', true},
      {"modifier (Lm)", U'\u02B0', true},
      {"feminine ordinal (Lo in Latin-1)", U'\u00AA', true},
      {"Arabic-Indic digit (Nd)", U'\u0663', false},
      {"multiplication sign between letters", U'\u00D7', false},
      {"replacement character", U'\uFFFD', false},
      {"last CJK extension H letter", U'\U000323AF', true},
      {"emoji", U'\U0001F600', false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLetter(c.r), c.want) << c.name;
}

}  // namespace
}  // namespace common::sql
