/*
 * Checks the DER reader and writer against each other and against hand-written bytes. Accepted
 * input is read and then written again or compared by value, while refused input is matched by its
 * error text. Elements are views, so the encoded string stays in a named variable while its
 * element is inspected.
 */
#include "common/spnego/der.h"

#include <string>

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace common::spnego::der {
namespace {

using namespace std::string_literals;

TEST(Der, ReadsOnlyWithinItsBuffer) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: reads
  };
  // The s suffix keeps embedded zero bytes; a plain literal converted to std::string would end at
  // the first one, cutting the indefinite length case from four bytes to two.
  const Case cases[] = {
      {"short form", "\x04\x02hi"s, nullptr},
      {"long form", "\x04\x81\x80"s + std::string(128, 'x'), nullptr},
      {"empty", "", "asn1: no element: input is empty"},
      {"length past the end", "\x04\x05hi"s, "asn1: data truncated"},
      {"huge long length", "\x04\x84\xff\xff\xff\xff"s, "asn1: data truncated"},
      {"length bytes past the end", "\x04\x82\x01"s, "asn1: truncated length"},
      {"no length", "\x04"s, "asn1: truncated length"},
      {"indefinite length", "\x30\x80\x00\x00"s, "asn1: indefinite length found (not DER)"},
      {"five length bytes", "\x04\x85\x00\x00\x00\x00\x01"s, "asn1: length too large"},
      // DER takes the shortest length form only.
      {"long form for a short length", "\x04\x81\x02hi"s, "asn1: non-minimal length"},
      {"leading zero length byte", "\x04\x82\x00\x80"s + std::string(128, 'x'), "asn1: non-minimal length"},
      {"high tag truncated", "\x5f\x81"s, "asn1: truncated tag"},
      {"high tag too long", "\x5f\x81\x81\x81\x81\x01\x00"s, "asn1: tag number too large"},
      {"high tag for a low number", "\x5f\x05\x00"s, "asn1: non-minimal tag"},
  };
  for (const Case& c : cases) {
    std::string_view rest;
    auto e = Read(c.bytes, &rest);
    if (c.error == nullptr) {
      ASSERT_OK(e) << c.name;
      // DER has one encoding per value, so writing the fields again must give back the input; the
      // 128-byte case makes Encode choose the long length form 81 80.
      EXPECT_EQ(e->whole.size(), c.bytes.size()) << c.name;
      EXPECT_TRUE(rest.empty()) << c.name;
      EXPECT_EQ(Encode(e->cls, e->constructed, e->tag, e->content), c.bytes) << c.name;
    } else {
      EXPECT_ERROR_TEXT(e, c.error) << c.name;
    }
  }
}

TEST(Der, ReadOneRefusesTrailingBytes) {
  EXPECT_ERROR_TEXT(ReadOne("\x04\x00\x00"s), "asn1: trailing data");
}

TEST(Der, HighTagNumbersRoundTrip) {
  // 300 is too large for the identifier byte, which holds numbers up to 30, so it follows in base
  // 128: 2 * 128 + 44 gives 82 2c.
  const std::string bytes = Encode(Class::kApplication, true, 300, "ab");
  auto e_or = ReadOne(bytes);
    ASSERT_OK(e_or);
    const Element e = *e_or;
  EXPECT_TRUE(e.Is(Class::kApplication, 300));
  EXPECT_TRUE(e.constructed);
  EXPECT_EQ(e.content, "ab");
}

TEST(Der, ObjectIdentifiers) {
  struct Case {
    const char* name;
    std::string dotted;
    std::string hex_content;  // the encoded arcs
  };
  // The first two arcs share one number, 40 * first + second: 1.3 becomes 43 (2b), and 2.999
  // becomes 1079 = 8 * 128 + 55, written 88 37.
  const Case cases[] = {
      {"SPNEGO", "1.3.6.1.5.5.2", "\x2b\x06\x01\x05\x05\x02"s},
      {"Kerberos 5", "1.2.840.113554.1.2.2", "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"s},
      {"Microsoft Kerberos 5", "1.2.840.48018.1.2.2", "\x2a\x86\x48\x82\xf7\x12\x01\x02\x02"s},
      {"top arc 2", "2.999.3", "\x88\x37\x03"s},
  };
  for (const Case& c : cases) {
    const std::string bytes = EncodeOid(c.dotted);
    EXPECT_EQ(bytes, Encode(Class::kUniversal, false, kTagOid, c.hex_content)) << c.name;
    auto e_or = ReadOne(bytes);
    ASSERT_OK(e_or);
    const Element e = *e_or;
    EXPECT_EQ(OidText(e).value_or("?"), c.dotted) << c.name;
  }
  struct Bad {
    const char* name;
    std::string content;
    const char* error;
  };
  const Bad bad[] = {
      {"empty", "", "asn1: structure error: empty object identifier"},
      {"last arc unfinished", "\x2b\x86"s, "asn1: structure error: truncated object identifier"},
      {"padded arc", "\x2b\x80\x01"s, "asn1: structure error: object identifier not minimally-encoded"},
      {"arc over 64 bits", "\x2b"s + std::string(10, '\xff') + "\x01"s,
       "asn1: structure error: object identifier arc too large"},
  };
  for (const Bad& b : bad) {
    // Built by hand so that OidText gets the malformed content directly; the view points into
    // b.content.
    Element e{Class::kUniversal, false, kTagOid, b.content, {}};
    EXPECT_ERROR_TEXT(OidText(e), b.error) << b.name;
  }
}

TEST(Der, Integers) {
  // 127 fits one byte, 128 needs 00 80 because 80 alone reads as -128, and -129 needs ff 7f. The
  // minimum is a subtraction because 2147483648 doesn't fit an int and the list needs one element
  // type.
  for (int32_t v : {0, 1, 127, 128, 255, 256, -1, -128, -129, 2147483647, -2147483647 - 1}) {
    const std::string bytes = EncodeInt(v);
    auto e_or = ReadOne(bytes);
    ASSERT_OK(e_or);
    const Element e = *e_or;
    EXPECT_EQ(Int32(e).value_or(12345), v) << v;
  }
  struct Bad {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Bad bad[] = {
      {"empty", "\x02\x00"s, "asn1: structure error: empty integer"},
      {"five bytes", "\x02\x05\x01\x00\x00\x00\x00"s, "asn1: structure error: integer too large"},
      {"padded", "\x02\x02\x00\x05"s, "asn1: structure error: integer not minimally-encoded"},
      {"not an integer", "\x04\x01\x05"s, "asn1: structure error: not an integer"},
  };
  for (const Bad& b : bad) {
    auto e_or = ReadOne(b.bytes);
    ASSERT_OK(e_or);
    const Element e = *e_or;
    EXPECT_ERROR_TEXT(Int32(e), b.error) << b.name;
  }
}

TEST(Der, ChildrenAreBounded) {
  std::string many;
  // Every 05 00 is a complete element without content, so 65 of them are one over the limit.
  for (int i = 0; i < 65; ++i) many += "\x05\x00"s;
  const std::string seq = Encode(Class::kUniversal, true, kTagSequence, many);
  auto e_or = ReadOne(seq);
    ASSERT_OK(e_or);
    const Element e = *e_or;
  EXPECT_ERROR_TEXT(Children(e), "asn1: structure error: too many elements");
  // The outer length of 3 matches, so ReadOne succeeds; the inner element claims 5 bytes where one
  // is left, which shows only when Children reads it.
  const std::string truncated = "\x30\x03\x04\x05x"s;
  auto bad_or = ReadOne(truncated);
    ASSERT_OK(bad_or);
    const Element bad = *bad_or;
  EXPECT_ERROR_TEXT(Children(bad), "asn1: data truncated");
}

}  // namespace
}  // namespace common::spnego::der
