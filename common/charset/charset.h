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

#include <cstddef>
#include <memory>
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

// A text that comes in parts, in `encoding`: the parts' bytes joined are
// what Encode gives for the parts' texts joined (an encoding with a state,
// such as ISO-2022-JP, keeps it from one part to the next). Each part holds
// whole characters. Errors as Encode's, a byte's place counted from the
// start of the first part; after an error the encoder is not used again.
//
//   charset::Encoder e(*charset::Lookup("cp1251"));
//   for (const std::string& part : parts) RETURN_IF_ERROR(e.Add(part, out));
//   RETURN_IF_ERROR(e.Finish(out));
class Encoder {
 public:
  explicit Encoder(const Encoding& encoding);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Appends `utf8` in the encoding to `out`.
  Status Add(std::string_view utf8, std::string& out);
  // Appends what the encoding writes at the end of a text.
  Status Finish(std::string& out);

 private:
  struct Converter;
  Status Convert(const char16_t* begin, const char16_t* end, bool flush, std::string& out);

  Encoding encoding_;
  std::unique_ptr<Converter> converter_;  // opened with the first part that needs it
  size_t consumed_ = 0;                   // the bytes of the parts so far
};

// `utf8` in the encoding of `label`; "unknown encoding label "LABEL"" for
// a text that is no label.
Result<std::string> EncodeTo(std::string_view utf8, std::string_view label);

}  // namespace common::charset
