// Small text helpers both servers share: hexadecimal digits, UTF-8 code
// points, trimming and replacing, ASCII case and decimal integers.
//
// Thread-safety: every function is pure; the views they return point into
// the argument and live as long as it does.
//
//   HexDecode("4d75");                 // "Mu"
//   HexEncode("Mu");                   // "4d75"
//   Utf8Char c = DecodeUtf8("\xC3\xA9", 0);  // {U+00E9, 2, valid}
//   Trim(" a b\t");                    // "a b"
//   AsciiUpper("p1_Name");             // "P1_NAME"
//   ParseInt64("-42");                 // -42; " 42", "+42", "4x": nullopt
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common::strings {

// --- Hexadecimal ---

enum class HexCase { kLower, kUpper };

// The value (0 to 15) of a hexadecimal digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes that `hex` spells, two digits of either case a byte; nullopt
// when its length is odd or it holds anything but digits.
std::optional<std::string> HexDecode(std::string_view hex);

// Appends the two digits of `byte`, high nibble first.
void AppendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::kLower);

// Two lower-case digits a byte.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(std::span<const unsigned char> bytes);

// --- UTF-8 ---

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One decoded character.
struct Utf8Char {
  char32_t code_point;  // kReplacementChar when !valid
  size_t length;        // bytes taken: 1 to 4, and 1 when !valid
  bool valid;
};

// Decodes the character that starts at s[i] (i < s.size()). Only
// well-formed sequences are valid: a stray continuation byte, a lead byte
// that begins none (C0, C1, F5 to FF), an overlong form, an encoded
// surrogate, a code point above U+10FFFF and a truncated sequence each make
// the single byte s[i] invalid, so that the caller goes on at s[i + 1].
Utf8Char DecodeUtf8(std::string_view s, size_t i);

// Appends the UTF-8 form of `c` (at most U+10FFFF; surrogates are not
// refused).
void AppendUtf8(std::string& out, char32_t c);

// --- Trimming and replacing ---

// The blanks of the C locale's isspace.
inline constexpr std::string_view kWhitespace = " \t\n\r\f\v";
// Whether c is one of kWhitespace.
constexpr bool IsWhitespace(char c) { return kWhitespace.find(c) != std::string_view::npos; }
// The blanks HTTP allows around header elements.
inline constexpr std::string_view kSpaceOrTab = " \t";

// `s` without the leading and trailing characters that are in `blanks`.
std::string_view Trim(std::string_view s, std::string_view blanks = kWhitespace);
// `s` without the trailing characters that are in `blanks`.
std::string_view TrimRight(std::string_view s, std::string_view blanks = kWhitespace);

// Replaces, left to right, every occurrence of `from` in `text` by `to`;
// what was put in is not searched again. An empty `from` changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// --- ASCII case ---
//
// Only the letters A to Z and a to z change; every other byte (digits,
// punctuation, the bytes of UTF-8 sequences) stays as it is, whatever the
// process's locale.

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// --- Decimal integers ---
//
// The integer that the whole of `text` spells: an optional '-' and at least
// one decimal digit, nothing else (no '+', no blanks, no other base);
// nullopt otherwise and when the value does not fit the type.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<int64_t> ParseInt64(std::string_view text);

}  // namespace common::strings
