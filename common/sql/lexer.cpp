/*
 * Runs the scan as a loop over state functions that share one read position. start_ marks where
 * the current part began and pos_ where reading stands; the quote and comment states move pos_
 * alone, so opener, content and closer join the surrounding text in one part. Spans become views
 * of the source in AddPart, which a raw state calls around placeholders and Finish calls at the
 * end.
 */
#include "common/sql/lexer.h"

#include <algorithm>
#include <iterator>

#include "common/strings/strings.h"

namespace common::sql {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t lo;
  char32_t hi;
};

// Must stay sorted and free of overlaps, because IsLetter searches it by bisection.
constexpr Range kLetters[] = {
#include "common/sql/internal/unicode_letters.inc"
};

struct Decoded {
  char32_t rune;
  size_t width;
};

// Decodes the character at s[i]. The end of the text decodes to kEndOfScan
// of width 0, a byte that begins no well-formed sequence (a stray
// continuation byte, an overlong form, an encoded surrogate, a truncated
// sequence) to kEndOfScan of width 1.
Decoded Decode(std::string_view s, size_t i) {
  if (i >= s.size()) return {Lexer::kEndOfScan, 0};
  const strings::Utf8Char c = strings::DecodeUtf8(s, i);
  // A genuine U+FFFD is valid and gives the same rune with its full width of three bytes, so the
  // rune alone does not tell it from an invalid byte.
  return {c.valid ? c.code_point : Lexer::kEndOfScan, c.length};
}

}  // namespace

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z');
  // The first range whose upper end is not below r.
  const Range* it = std::lower_bound(std::begin(kLetters), std::end(kLetters), r,
                                     [](const Range& range, char32_t c) { return range.hi < c; });
  // The search only ensures that r is not above the range. U+00D7 lies in a gap between letters:
  // it finds the next range, whose lower end is above it, and fails here.
  return it != std::end(kLetters) && it->lo <= r;
}

Lexer::Lexer(std::string_view src, State raw) : src_(src), state_(raw), raw_(raw) {}

void Lexer::Parse() {
  while (state_) state_ = state_.fn(*this);
}

char32_t Lexer::Next() {
  const Decoded d = Decode(src_, pos_);
  pos_ += d.width;
  // At the end of the text this is 0, so a Backup there moves nothing.
  width_ = d.width;
  return d.rune;
}

char32_t Lexer::Peek() const { return Decode(src_, pos_).rune; }

// Leaves start_ alone, so the caller must move it before the next part. `end` must not be below
// start_, or the unsigned length wraps and the part runs to the end of the text.
void Lexer::AddPart(Part::Kind kind, size_t end) {
  parts_.push_back(Part{kind, src_.substr(start_, end - start_)});
}

Lexer::State Lexer::Finish() {
  if (pos_ > start_) {
    AddPart(Part::Kind::kText, pos_);
    start_ = pos_;
  }
  return State{};
}

Lexer::State Lexer::OpenQuoteOrComment(char32_t r) {
  switch (r) {
    case U'"':
      return State{DoubleQuoteState};
    case U'\'':
      return State{SingleQuoteState};
    case U'-':
      // Peeking first leaves the following character unread when this is a lone hyphen, so the raw
      // state still sees a placeholder in "a-@".
      if (Peek() == U'-') {
        Next();
        return State{OneLineCommentState};
      }
      break;
    case U'/':
      if (Peek() == U'*') {
        Next();
        return State{MultilineCommentState};
      }
      break;
    case U'E':
    case U'e':
      if (Peek() == U'\'') {
        Next();
        return State{EscapeStringState};
      }
      break;
    default:
      break;
  }
  return State{};
}

Lexer::State Lexer::OpenDollarQuote() {
  std::optional<std::string_view> tag = ReadDollarQuoteTag();
  if (!tag) return State{};
  tag_ = *tag;
  return State{DollarQuoteState};
}

std::optional<std::string_view> Lexer::ReadDollarQuoteTag() {
  const size_t dollar = pos_ - 1;  // the "$" just read is one byte
  for (;;) {
    const char32_t r = Next();
    if (r == U'$') return src_.substr(dollar, pos_ - dollar);
    // The end of the scan needs no check of its own: kEndOfScan is not a letter, digit or
    // underscore.
    if (!IsLetter(r) && !IsDigit(r) && r != U'_') return std::nullopt;
  }
}

Lexer::State Lexer::SingleQuoteState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'\'') {
      if (lx.Peek() != U'\'') return lx.raw_;
      lx.Next();
    }
  }
}

Lexer::State Lexer::DoubleQuoteState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'"') {
      if (lx.Peek() != U'"') return lx.raw_;
      lx.Next();
    }
  }
}

Lexer::State Lexer::EscapeStringState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'\\') {
      lx.Next();  // the escaped character, whatever it is
    } else if (r == U'\'') {
      if (lx.Peek() != U'\'') return lx.raw_;
      lx.Next();
    }
  }
}

Lexer::State Lexer::OneLineCommentState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'\\') {
      // The result is ignored. At the end of the text the next round meets the end again, while an
      // invalid byte is stepped over and the scan goes on.
      lx.Next();
    } else if (r == U'\n' || r == U'\r') {
      return lx.raw_;
    }
  }
}

Lexer::State Lexer::MultilineCommentState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'*' && lx.Peek() == U'/') {
      lx.Next();
      if (lx.nested_ == 0) return lx.raw_;
      --lx.nested_;
    } else if (r == U'/' && lx.Peek() == U'*') {
      lx.Next();
      ++lx.nested_;
    }
  }
}

Lexer::State Lexer::DollarQuoteState(Lexer& lx) {
  for (;;) {
    const char32_t r = lx.Next();
    if (r == kEndOfScan) return lx.Finish();
    if (r == U'$') {
      // Characters read for a tag that does not match are not given back, so its final "$" cannot
      // also begin the real closing tag.
      std::optional<std::string_view> tag = lx.ReadDollarQuoteTag();
      if (tag && *tag == lx.tag_) return lx.raw_;
    }
  }
}

}  // namespace common::sql
