#include "common/sql/lexer.h"

#include <algorithm>
#include <iterator>

namespace common::sql {

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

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
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Lexer::kEndOfScan, 1};
  }
  if (s.size() - i < n) return {Lexer::kEndOfScan, 1};
  if (byte(i + 1) < lo || byte(i + 1) > hi) return {Lexer::kEndOfScan, 1};
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return {Lexer::kEndOfScan, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, n};
}

}  // namespace

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z');
  // The first range whose upper end is not below r.
  const Range* it = std::lower_bound(std::begin(kLetters), std::end(kLetters), r,
                                     [](const Range& range, char32_t c) { return range.hi < c; });
  return it != std::end(kLetters) && it->lo <= r;
}

Lexer::Lexer(std::string_view src, State raw) : src_(src), state_(raw), raw_(raw) {}

void Lexer::Parse() {
  while (state_) state_ = state_.fn(*this);
}

char32_t Lexer::Next() {
  const Decoded d = Decode(src_, pos_);
  pos_ += d.width;
  width_ = d.width;
  return d.rune;
}

char32_t Lexer::Peek() const { return Decode(src_, pos_).rune; }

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
      std::optional<std::string_view> tag = lx.ReadDollarQuoteTag();
      if (tag && *tag == lx.tag_) return lx.raw_;
    }
  }
}

}  // namespace common::sql
