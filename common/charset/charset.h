// Text in the character sets that the WHATWG Encoding standard names:
// its table from labels ("latin1", "cp1251", "utf8", ...) to encodings, and
// an encoder from UTF-8 into each encoding over ICU's converters.
//
// Labels are matched as the standard says: without leading and trailing
// ASCII blanks, ASCII letters in any case. So "latin1", "iso-8859-1",
// "ascii" and "us-ascii" mean windows-1252, as in browsers.
//
// Encoding stops at a character the encoding cannot hold (no replacement
// and no transliteration); UTF-8 is written without a byte-order mark, and
// so are UTF-16LE and UTF-16BE. The encoding "replacement" has no encoder,
// and ISO-8859-16 has no converter in the ICU data this server is built
// with: both are errors.
//
// Thread-safety: the table is constant; each Encode opens its own
// converter.
//
//   ASSIGN_OR_RETURN(std::string bytes, charset::EncodeTo(text, "windows-1251"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::charset {

struct Encoding {
  std::string_view name;       // the standard's name: "windows-1251"
  std::string_view converter;  // ICU's converter; empty: none
};

// The encoding of a label; nullopt when it is none of the standard's labels.
std::optional<Encoding> Lookup(std::string_view label);

// `utf8` in `encoding`. Errors: "invalid UTF-8 at byte N", "ENCODING cannot
// encode U+XXXX", "the encoding ENCODING has no encoder", ICU's error when
// the converter does not open.
Result<std::string> Encode(std::string_view utf8, const Encoding& encoding);

// `utf8` in the encoding of `label`; "unknown encoding label "LABEL"" for
// a text that is no label.
Result<std::string> EncodeTo(std::string_view utf8, std::string_view label);

}  // namespace common::charset
