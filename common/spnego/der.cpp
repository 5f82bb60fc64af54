#include "common/spnego/der.h"

#include <charconv>

namespace common::spnego::der {
namespace {

inline uint8_t Byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The number of children a constructed element may hold; the records read
// here have at most a handful, and a list of mechanisms a few more.
constexpr size_t kMaxChildren = 64;

}  // namespace

Result<Element> Read(std::string_view in, std::string_view* rest) {
  if (in.empty()) return Err("asn1: no element: input is empty");
  Element e;
  const uint8_t id = Byte(in, 0);
  e.cls = static_cast<Class>(id >> 6);
  e.constructed = (id & 0x20) != 0;
  size_t pos = 1;
  if ((id & 0x1f) != 0x1f) {
    e.tag = id & 0x1f;
  } else {
    // High tag number: base 128, at most four bytes, no leading zero digit.
    uint32_t tag = 0;
    for (int n = 0;; ++n) {
      if (pos >= in.size()) return Err("asn1: truncated tag");
      if (n == 4) return Err("asn1: tag number too large");
      const uint8_t b = Byte(in, pos++);
      if (n == 0 && b == 0x80) return Err("asn1: non-minimal tag");
      tag = tag << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (tag < 0x1f) return Err("asn1: non-minimal tag");
    e.tag = tag;
  }
  if (pos >= in.size()) return Err("asn1: truncated length");
  const uint8_t first = Byte(in, pos++);
  size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    const size_t n = first & 0x7f;
    if (n == 0) return Err("asn1: indefinite length found (not DER)");
    if (n > 4) return Err("asn1: length too large");
    if (in.size() - pos < n) return Err("asn1: truncated length");
    for (size_t i = 0; i < n; ++i) length = length << 8 | Byte(in, pos + i);
    if (Byte(in, pos) == 0) return Err("asn1: non-minimal length");
    if (length < 0x80) return Err("asn1: non-minimal length");
    pos += n;
  }
  if (length > in.size() - pos) return Err("asn1: data truncated");
  e.content = in.substr(pos, length);
  e.whole = in.substr(0, pos + length);
  if (rest != nullptr) *rest = in.substr(pos + length);
  return e;
}

Result<Element> ReadOne(std::string_view in) {
  std::string_view rest;
  ASSIGN_OR_RETURN(Element e, Read(in, &rest));
  if (!rest.empty()) return Err("asn1: trailing data");
  return e;
}

Result<std::vector<Element>> Children(const Element& e) {
  if (!e.constructed) return Err("asn1: structure error: element is not constructed");
  std::vector<Element> out;
  std::string_view rest = e.content;
  while (!rest.empty()) {
    if (out.size() == kMaxChildren) return Err("asn1: structure error: too many elements");
    ASSIGN_OR_RETURN(Element child, Read(rest, &rest));
    out.push_back(child);
  }
  return out;
}

Result<Element> Explicit(const Element& e) {
  if (!e.constructed) return Err("asn1: structure error: explicit tag is not constructed");
  return ReadOne(e.content);
}

Result<int32_t> Int32(const Element& e) {
  if (e.cls != Class::kUniversal || (e.tag != kTagInteger && e.tag != kTagEnumerated) || e.constructed) {
    return Err("asn1: structure error: not an integer");
  }
  const std::string_view c = e.content;
  if (c.empty()) return Err("asn1: structure error: empty integer");
  if (c.size() > 4) return Err("asn1: structure error: integer too large");
  if (c.size() > 1 &&
      ((Byte(c, 0) == 0 && (Byte(c, 1) & 0x80) == 0) || (Byte(c, 0) == 0xff && (Byte(c, 1) & 0x80) != 0))) {
    return Err("asn1: structure error: integer not minimally-encoded");
  }
  uint32_t v = (Byte(c, 0) & 0x80) != 0 ? 0xffffffffu : 0;
  for (size_t i = 0; i < c.size(); ++i) v = v << 8 | Byte(c, i);
  return static_cast<int32_t>(v);
}

Result<std::string> OidText(const Element& e) {
  if (!e.Is(Class::kUniversal, kTagOid) || e.constructed) return Err("asn1: structure error: not an object identifier");
  const std::string_view c = e.content;
  if (c.empty()) return Err("asn1: structure error: empty object identifier");
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < c.size()) {
    uint64_t v = 0;
    if (Byte(c, pos) == 0x80) return Err("asn1: structure error: object identifier not minimally-encoded");
    for (;;) {
      if (pos >= c.size()) return Err("asn1: structure error: truncated object identifier");
      if (v >> 56 != 0) return Err("asn1: structure error: object identifier arc too large");
      const uint8_t b = Byte(c, pos++);
      v = v << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (first) {
      const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
      out.append(std::to_string(top)).append(".").append(std::to_string(v - 40 * top));
      first = false;
    } else {
      out.append(".").append(std::to_string(v));
    }
  }
  return out;
}

std::string Encode(Class cls, bool constructed, uint32_t tag, std::string_view content) {
  std::string out;
  const uint8_t id = static_cast<uint8_t>(static_cast<uint8_t>(cls) << 6 | (constructed ? 0x20 : 0));
  if (tag < 0x1f) {
    out += static_cast<char>(id | tag);
  } else {
    out += static_cast<char>(id | 0x1f);
    std::string digits;
    for (uint32_t t = tag; t != 0; t >>= 7) digits.insert(digits.begin(), static_cast<char>(t & 0x7f));
    for (size_t i = 0; i + 1 < digits.size(); ++i) digits[i] = static_cast<char>(digits[i] | 0x80);
    out += digits;
  }
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (size_t l = n; l != 0; l >>= 8) len.insert(len.begin(), static_cast<char>(l & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  out += content;
  return out;
}

std::string EncodeOid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  while (!dotted.empty()) {
    const size_t dot = dotted.find('.');
    const std::string_view part = dotted.substr(0, dot);
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size() || part.empty()) return {};
    arcs.push_back(v);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return {};
  std::string content;
  auto put = [&content](uint64_t v) {
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>(v & 0x7f));
      v >>= 7;
    } while (v != 0);
    for (size_t i = 0; i + 1 < digits.size(); ++i) digits[i] = static_cast<char>(digits[i] | 0x80);
    content += digits;
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return Encode(Class::kUniversal, false, kTagOid, content);
}

std::string EncodeInt(int32_t value, uint32_t tag) {
  std::string content;
  const uint32_t u = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) content += static_cast<char>(u >> shift & 0xff);
  // Drop leading bytes that only repeat the sign.
  while (content.size() > 1 &&
         ((content[0] == 0 && (static_cast<uint8_t>(content[1]) & 0x80) == 0) ||
          (static_cast<uint8_t>(content[0]) == 0xff && (static_cast<uint8_t>(content[1]) & 0x80) != 0))) {
    content.erase(0, 1);
  }
  return Encode(Class::kUniversal, false, tag, content);
}

}  // namespace common::spnego::der
