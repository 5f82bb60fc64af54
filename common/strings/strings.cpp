/*
 * Converts text one byte or one code point at a time and keeps no state between calls: only locals
 * and the strings passed by reference change. Both hexadecimal encoders write through AppendHex,
 * Trim leaves the trailing end to TrimRight, and the two integer parsers are instances of one
 * template. Input that cannot be read is reported through the return value, as nullopt or an
 * invalid Utf8Char.
 */
#include "common/strings/strings.h"

#include <charconv>
#include <system_error>

namespace common::strings {

std::optional<std::string> HexDecode(std::string_view hex) {
  // An even length also keeps hex[i + 1] inside the view in the loop below.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Both digits are 0 to 15 here: "4d" gives 4 << 4 | 13 = 77, the letter M.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

void AppendHex(std::string& out, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
  return out;
}

std::string HexEncode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) AppendHex(out, b);
  return out;
}

Utf8Char DecodeUtf8(std::string_view s, size_t i) {
  constexpr Utf8Char kInvalid{kReplacementChar, 1, false};
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n;
  char32_t c;
  // The allowed range of the second byte narrows where the shortest form,
  // the surrogates and the end of Unicode would otherwise be crossed.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only spell code points below 0x80, which take one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    // E0 9F BF would spell 0x7FF, which fits in two bytes, so after E0 the second byte starts at
    // A0.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // This must come before any look at byte(i + 1). As i < s.size(), the subtraction cannot wrap.
  if (s.size() - i < n) return kInvalid;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return kInvalid;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if (b < 0x80 || b > 0xBF) return kInvalid;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 << 6 | 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  return {c, n, true};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view Trim(std::string_view s, std::string_view blanks) {
  while (!s.empty() && blanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return TrimRight(s, blanks);
}

std::string_view TrimRight(std::string_view s, std::string_view blanks) {
  while (!s.empty() && blanks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, the end included, so the loop would not finish.
  if (from.empty()) return;
  // Going on behind the inserted text makes the loop end even when `to` holds `from`: "aa" with
  // "a" to "aa" matches at 0 and 2 and stops at "aaaa".
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

namespace {

template <class Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  Int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops without an error at the first character it cannot use, so "12x" is refused by
  // stop != end; empty text and overflow are refused by ec.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) { return ParseDecimal<int32_t>(text); }
std::optional<int64_t> ParseInt64(std::string_view text) { return ParseDecimal<int64_t>(text); }

}  // namespace common::strings
