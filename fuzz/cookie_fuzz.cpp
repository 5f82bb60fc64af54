// The Cookie header reader, over one header value and over the input's lines
// as several values.
//
// Properties: every cookie read has a valid name and a value of cookie bytes
// only; reading several values gives the cookies of each in turn; a cookie
// read and written back as Set-Cookie reads again as itself.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/cookie.h"
#include "fuzz/check.h"

using namespace common::http;

namespace {

bool NameByte(unsigned char c) {
  return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
                                      std::string_view::npos;
}

bool ValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text = fuzz::Text(data, size);

  const std::vector<Cookie> one = ParseCookies(text);
  for (const Cookie& c : one) {
    FUZZ_CHECK(!c.name.empty());
    for (char b : c.name) FUZZ_CHECK(NameByte(static_cast<unsigned char>(b)));
    for (char b : c.value) FUZZ_CHECK(ValueByte(static_cast<unsigned char>(b)));
    FUZZ_CHECK(c.path.empty() && !c.expires && c.max_age == 0 && !c.http_only && !c.secure);

    const std::string written = FormatSetCookie(Cookie{.name = c.name, .value = c.value});
    const std::vector<Cookie> again = ParseCookies(written);
    FUZZ_CHECK(again.size() == 1);
    FUZZ_CHECK(again[0].name == c.name && again[0].value == c.value);
  }

  std::vector<std::string> lines;
  std::vector<Cookie> each;
  for (std::string_view rest = text;;) {
    fuzz::Split s = fuzz::SplitLine(rest);
    lines.emplace_back(s.head);
    for (Cookie& c : ParseCookies(s.head)) each.push_back(std::move(c));
    if (s.rest.data() == nullptr || s.rest.empty()) break;
    rest = s.rest;
  }
  const std::vector<Cookie> many = ParseCookies(lines);
  FUZZ_CHECK(many.size() == each.size());
  for (std::size_t i = 0; i < many.size(); ++i) {
    FUZZ_CHECK(many[i].name == each[i].name && many[i].value == each[i].value);
  }
  return 0;
}
