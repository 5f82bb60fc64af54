/*
 * Turns UTF-8 text into the bytes of another encoding. A label goes through two constant tables,
 * first to an encoding's name and then to the name of its ICU converter. An Encoder checks the
 * UTF-8 of a part, turns it into UTF-16 and sends that through one ICU converter, opened on first
 * need and kept for the later parts. UTF-8 and x-user-defined do not reach ICU: the first is
 * appended as it came, the second has a small encoder here. Parts go to Add in text order and
 * Finish comes once after them; the one-shot functions run that same sequence over a single part.
 */
#include "common/charset/charset.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "common/strings/strings.h"

namespace common::charset {
namespace {

// One row of the label table. `name` must be spelled exactly as in kEncodings, since Lookup joins
// the two tables by comparing these strings; a name without a match there makes its label unknown.
struct Label {
  std::string_view label;
  std::string_view name;
};

// The encodings by name, with ICU's converter for each.
constexpr std::array<Encoding, 40> kEncodings{{
    {"UTF-8", "UTF-8"},
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ibm-912_P100-1995"},
    {"ISO-8859-3", "ibm-913_P100-2000"},
    {"ISO-8859-4", "ibm-914_P100-1995"},
    {"ISO-8859-5", "ibm-915_P100-1995"},
    {"ISO-8859-6", "ibm-1089_P100-1995"},
    {"ISO-8859-7", "ibm-9005_X110-2007"},
    {"ISO-8859-8", "ibm-5012_P100-1999"},
    {"ISO-8859-8-I", "ibm-5012_P100-1999"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ibm-921_P100-1995"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ibm-923_P100-1998"},
    {"ISO-8859-16", "iso-8859_16-2001"},
    {"KOI8-R", "ibm-878_P100-1996"},
    {"KOI8-U", "ibm-1168_P100-2002"},
    {"macintosh", "macos-0_2-10.2"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "ibm-5346_P100-1998"},
    {"windows-1251", "ibm-5347_P100-1998"},
    {"windows-1252", "ibm-5348_P100-1997"},
    {"windows-1253", "ibm-5349_P100-1998"},
    {"windows-1254", "ibm-5350_P100-1998"},
    {"windows-1255", "ibm-9447_P100-2002"},
    {"windows-1256", "ibm-9448_X100-2005"},
    {"windows-1257", "ibm-9449_P100-2002"},
    {"windows-1258", "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"GBK", "windows-936-2000"},
    {"gb18030", "gb18030"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
    {"replacement", ""},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
    {"x-user-defined", ""},
}};

// Every label of the standard, in lower case.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// Names, for an error message, the character that ICU refused, given as `n` UTF-16 units. A
// surrogate pair is joined first, so D83D DE00 gives U+1F600; a single unit is padded to four
// digits, so FC gives U+00FC. With no units the general phrase is returned and units[0] is not
// read.
std::string CodePointText(const UChar* units, int32_t n) {
  if (n <= 0) return "a character";
  UChar32 c = units[0];
  // The length test comes first so that units[1] is read only when it was filled in.
  if (n >= 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) c = U16_GET_SUPPLEMENTARY(units[0], units[1]);
  return fmt::format("U+{:04X}", static_cast<uint32_t>(c));
}

// The encoder of x-user-defined: ASCII as it is, U+F780 to U+F7FF as the
// bytes 0x80 to 0xFF. `base` is the place of `utf8` in the whole text.
Status EncodeUserDefined(std::string_view utf8, size_t base, std::string& out) {
  // An upper bound: ASCII takes one byte in and one out, and a character from U+F780 to U+F7FF
  // takes three bytes in and one out.
  out.reserve(out.size() + utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    strings::Utf8Char ch = strings::DecodeUtf8(utf8, i);
    // Validity is checked character by character here, so on either error the bytes of the
    // characters before the bad one are already in `out`.
    if (!ch.valid) return Errf("invalid UTF-8 at byte {}", base + i);
    if (ch.code_point < 0x80) {
      out += static_cast<char>(ch.code_point);
    } else if (ch.code_point >= 0xF780 && ch.code_point <= 0xF7FF) {
      // U+F7A0, for example, is 0x20 above the start of the range and becomes 0x20 + 0x80 = 0xA0.
      out += static_cast<char>(ch.code_point - 0xF780 + 0x80);
    } else {
      return Errf("x-user-defined cannot encode U+{:04X}", static_cast<uint32_t>(ch.code_point));
    }
    i += ch.length;
  }
  return Ok();
}

}  // namespace

// Walks the labels for an exact match, then the encodings for that label's name. The Encoding
// returned holds views of string literals, so it stays valid after `label` is gone.
std::optional<Encoding> Lookup(std::string_view label) {
  // The table is compared byte for byte, so its labels must be in lower case and without blanks at
  // the ends. Only the ends are trimmed: "windows 1251" keeps its blank and finds no row, and
  // neither does an empty label.
  const std::string key = strings::AsciiLower(strings::Trim(label, "\t\n\f\r "));
  for (const Label& l : kLabels) {
    if (l.label != key) continue;
    for (const Encoding& e : kEncodings) {
      if (e.name == l.name) return e;
    }
  }
  return std::nullopt;
}

// The closer is Converter's own, not a file-local type: Converter is named
// in the header, and g++ warns of a member of a file-local type where a
// unity unit includes this source (-Wsubobject-linkage).
struct Encoder::Converter {
  // Lets unique_ptr close the ICU handle on every way out, including a failed setup in Add.
  // unique_ptr does not call it for a null handle, which is what a failed ucnv_open leaves.
  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  std::unique_ptr<UConverter, Closer> conv;
};

// Opens nothing, so an encoding without a converter is reported by Add and not here. The copy of
// `encoding` still consists of views: the strings behind a hand-made Encoding must outlive the
// encoder.
Encoder::Encoder(const Encoding& encoding) : encoding_(encoding) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Converter to
// delete it, and the header only declares that type.
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

// Except for x-user-defined, the whole part is checked as UTF-8 before any of it is written, so a
// bad byte leaves `out` as it was. A character the encoding lacks shows up only during conversion,
// when the bytes before it have been appended. A character split between two parts counts as
// invalid UTF-8.
Status Encoder::Add(std::string_view utf8, std::string& out) {
  // `base` gets the old total while consumed_ moves past this part. After a first part of 5 bytes,
  // a bad byte at place 1 of the second is reported as byte 6.
  const size_t base = std::exchange(consumed_, consumed_ + utf8.size());
  // Must come before the test for an empty converter name: x-user-defined has an empty one in the
  // table too and would be refused as having no encoder.
  if (encoding_.name == "x-user-defined") return EncodeUserDefined(utf8, base, out);
  if (encoding_.converter.empty()) return Errf("the encoding {} has no encoder", encoding_.name);
  // This pass finds the place of a bad byte for the message. It also guards the UTF-8 branch
  // below, which copies the bytes without looking at them.
  for (size_t i = 0; i < utf8.size();) {
    strings::Utf8Char ch = strings::DecodeUtf8(utf8, i);
    if (!ch.valid) return Errf("invalid UTF-8 at byte {}", base + i);
    i += ch.length;
  }
  // No converter is opened on this path, so Finish has nothing to add later.
  if (encoding_.name == "UTF-8") {
    out.append(utf8);
    return Ok();
  }

  UErrorCode err = U_ZERO_ERROR;
  // Opened once and then reused: the shift state of an encoding such as ISO-2022-JP lives in the
  // converter, and a new one for each part would start again from the initial state.
  if (converter_ == nullptr) {
    // Built in a local and moved into the member only after both steps succeed, so converter_ is
    // either null or fully set up. On failure `made` closes whatever was opened.
    auto made = std::make_unique<Converter>();
    // ucnv_open wants a zero-terminated name, which a string_view does not promise, hence the
    // temporary string.
    made->conv.reset(ucnv_open(std::string(encoding_.converter).c_str(), &err));
    if (U_FAILURE(err)) return Errf("open the encoder of {}: {}", encoding_.name, u_errorName(err));
    // ICU by default writes a substitution character for what the encoding lacks. The stop
    // callback turns that into an error, on which Convert relies.
    ucnv_setFromUCallBack(made->conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return Errf("set up the encoder of {}: {}", encoding_.name, u_errorName(err));
    converter_ = std::move(made);
  }

  // The first call has no buffer and only counts the UTF-16 units: "€é" is 5 bytes of UTF-8 and 2
  // units. ICU reports an overflow for this, which is the expected outcome; an empty part gives
  // none.
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return Errf("read UTF-8: {}", u_errorName(err));
  // ICU functions return at once when the code they are given is already a failure, so a leftover
  // overflow would make the second call do nothing.
  err = U_ZERO_ERROR;
  // One unit more than counted, for the zero ICU writes after the text. `units` leaves that zero
  // out, so it is not passed on to Convert.
  std::vector<UChar> text(static_cast<size_t>(units) + 1);
  u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &units, utf8.data(),
                static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) return Errf("read UTF-8: {}", u_errorName(err));
  // Without a flush the converter knows that more text may follow and keeps its state open.
  return Convert(text.data(), text.data() + units, /*flush=*/false, out);
}

// Flushes the converter with no further input. For ISO-2022-JP text that ends in Japanese, this is
// where the escape sequence back to ASCII is written.
Status Encoder::Finish(std::string& out) {
  // Null when no part needed ICU, which covers UTF-8, x-user-defined and a text to which nothing
  // was added. Convert would dereference it.
  if (converter_ == nullptr) return Ok();
  // Begin and end are the same address, which is an empty input; the unit in the array is not read
  // as text.
  const UChar none[1] = {0};
  return Convert(none, none, /*flush=*/true, out);
}

// converter_ must be set on entry: Add opens it first and Finish returns early without it.
Status Encoder::Convert(const char16_t* begin, const char16_t* end, bool flush, std::string& out) {
  // Block by block through the converter, which keeps the encoding's
  // state between parts; a character it cannot hold stops it with
  // U_INVALID_CHAR_FOUND.
  UConverter* conv = converter_->conv.get();
  char block[4096];
  // Declared outside the loop because ICU moves it past the units it has read, and the next round
  // goes on from there. `dst` and `err`, in contrast, must start afresh in each round.
  const UChar* src = begin;
  for (;;) {
    char* dst = block;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(conv, &dst, block + sizeof block, &src, end, nullptr, flush, &err);
    // Done before `err` is looked at, since a full block and a stop at a bad character both leave
    // finished bytes in the block.
    out.append(block, dst);
    // The block is full, which is no failure. A text of 10000 Cyrillic letters into windows-1251
    // takes three rounds, of 4096, 4096 and 1808 bytes.
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND) {
      UChar bad[8];
      // Goes in as the capacity of `bad`, 8 units, and comes back as the number of units filled
      // in.
      int8_t n = sizeof bad / sizeof bad[0];
      // A second code, as `err` already holds a failure and ICU would refuse to work with it. If
      // the query fails, a count of 0 selects the general phrase.
      UErrorCode e2 = U_ZERO_ERROR;
      ucnv_getInvalidUChars(conv, bad, &n, &e2);
      return Errf("{} cannot encode {}", encoding_.name, CodePointText(bad, U_SUCCESS(e2) ? n : 0));
    }
    if (U_FAILURE(err)) return Errf("encode into {}: {}", encoding_.name, u_errorName(err));
    return Ok();
  }
}

// The bytes gather in a local string, so on an error the caller gets the error alone and no
// partial output.
Result<std::string> Encode(std::string_view utf8, const Encoding& encoding) {
  Encoder encoder(encoding);
  std::string out;
  RETURN_IF_ERROR(encoder.Add(utf8, out));
  // Needed even for a single part, because Add does not flush.
  RETURN_IF_ERROR(encoder.Finish(out));
  return out;
}

// An unknown label is quoted in the error as the caller gave it, before trimming and lowering.
Result<std::string> EncodeTo(std::string_view utf8, std::string_view label) {
  std::optional<Encoding> e = Lookup(label);
  if (!e) return Errf("unknown encoding label \"{}\"", label);
  return Encode(utf8, *e);
}

}  // namespace common::charset
