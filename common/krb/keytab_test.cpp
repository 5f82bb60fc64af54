/*
 * Tests the keytab reader and writer on byte strings built by hand. Record makes one well-formed
 * 0x0502 record, and the tests put it behind the two version bytes, add holes, end marks or a key
 * version, or cut it short. The round trip feeds MarshalKeytab's bytes back to ParseKeytab. The
 * 0x0501 test writes its numbers low byte first, so it holds on little-endian machines only.
 */
#include "common/krb/keytab.h"

#include <string>

#include <gtest/gtest.h>

#include "common/testing/status_matchers.h"

namespace common::krb {
namespace {

using namespace std::string_literals;

// One 0x0502 record of HTTP/localhost@EXAMPLE.TEST with kvno 2 and `tail`
// after the key (the 32-bit kvno, as a rule).
std::string Record(std::string_view tail) {
  // The s suffix keeps the zero bytes, and the split literals stop a hex escape from swallowing
  // the letter after it, as the E after \x0c.
  std::string r = "\x00\x02"s                                   // components
                  "\x00\x0c" "EXAMPLE.TEST"s                    // realm
                  "\x00\x04" "HTTP" "\x00\x09" "localhost"s     // components
                  "\x00\x00\x00\x01"s                           // name type
                  "\x5f\x00\x00\x00"s                           // timestamp
                  "\x02"s                                       // kvno
                  "\x00\x12" "\x00\x04" "k3y!"s;                // enctype 18, key
  r += tail;
  // The size has one variable byte, so a record must stay below 256 bytes; it is 50 without a tail
  // and 54 with a 32-bit kvno.
  std::string size = "\x00\x00\x00"s;
  size += static_cast<char>(r.size());
  return size + r;
}

TEST(Keytab, Parses) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t entries;
    uint32_t kvno;  // of the last entry
  };
  // 0x00000102 is 258. The hole's size 0xfffffffd is -3, so "abc" is passed over, and the record
  // after it must still parse.
  const Case cases[] = {
      {"8-bit kvno", "\x05\x02"s + Record(""), 1, 2},
      {"32-bit kvno", "\x05\x02"s + Record("\x00\x00\x01\x02"s), 1, 258},
      {"zero 32-bit kvno keeps the 8-bit one", "\x05\x02"s + Record("\x00\x00\x00\x00"s), 1, 2},
      {"a hole between records", "\x05\x02"s + Record("") + "\xff\xff\xff\xfd" "abc"s + Record("\x00\x00\x00\x07"s), 2,
       7},
      {"ends at a zero size", "\x05\x02"s + Record("") + "\x00\x00\x00\x00" "junk"s, 1, 2},
      {"no records", "\x05\x02"s, 0, 0},
  };
  for (const Case& c : cases) {
    auto kt = ParseKeytab(c.bytes);
    ASSERT_OK(kt) << c.name;
    ASSERT_EQ(kt->entries().size(), c.entries) << c.name;
    // Calling back() on an empty vector is undefined.
    if (c.entries == 0) continue;
    const KeytabEntry& e = kt->entries().back();
    EXPECT_EQ(e.kvno, c.kvno) << c.name;
    EXPECT_EQ(e.realm, "EXAMPLE.TEST") << c.name;
    EXPECT_EQ(e.components, (std::vector<std::string>{"HTTP", "localhost"})) << c.name;
    EXPECT_EQ(e.enctype, 18) << c.name;
    EXPECT_EQ(e.key, "k3y!") << c.name;
  }
}

TEST(Keytab, VersionOneIsInNativeOrderAndCountsTheRealm) {
  // x86-64: little-endian sizes; three "components" with the realm; no
  // name type.
  const std::string record = "\x03\x00" "\x01\x00" "R" "\x01\x00" "a" "\x01\x00" "b"s
                             "\x00\x00\x00\x00" "\x05" "\x11\x00" "\x02\x00" "kk"s;
  std::string bytes = "\x05\x01"s;
  // The record has 22 bytes, so its size is written as 16 00 00 00.
  bytes += static_cast<char>(record.size());
  bytes += "\x00\x00\x00"s + record;
  auto kt = ParseKeytab(bytes);
  ASSERT_OK(kt);
  ASSERT_EQ(kt->entries().size(), 1u);
  EXPECT_EQ(kt->entries()[0].components, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kt->entries()[0].realm, "R");
  EXPECT_EQ(kt->entries()[0].enctype, 17);
  EXPECT_EQ(kt->entries()[0].kvno, 5u);
}

TEST(Keytab, RefusesMalformedFiles) {
  // 56 bytes: 2 of version, 4 of size and 50 of record; without its last byte the record has 49 of
  // the 50 its size claims.
  const std::string good = "\x05\x02"s + Record("");
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "not a keytab: unknown file format version"},
      {"other version", "\x05\x03"s, "not a keytab: unknown file format version"},
      {"record size past the end", good.substr(0, good.size() - 1), "keytab record truncated"},
      {"hole past the end", "\x05\x02\xff\xff\xff\x00"s, "keytab record truncated"},
      {"half a size", "\x05\x02\x00\x00"s, "keytab record truncated"},
      // The record's own size cuts the key short.
      {"key past its record", "\x05\x02\x00\x00\x00\x24"s + good.substr(6, 0x24), "keytab record truncated"},
      {"huge component count", "\x05\x02\x00\x00\x00\x04\xff\xff\x00\x00"s, "keytab record truncated"},
  };
  for (const Case& c : cases) EXPECT_ERROR_TEXT(ParseKeytab(c.bytes), c.error) << c.name;
}

TEST(Keytab, MarshalRoundTrips) {
  auto kt = ParseKeytab("\x05\x02"s + Record("\x00\x00\x01\x02"s));
  ASSERT_OK(kt);
  auto again = ParseKeytab(MarshalKeytab(*kt));
  ASSERT_OK(again);
  ASSERT_EQ(again->entries().size(), 1u);
  // The 8-bit field carries just 2 of 258, so this shows that the 32-bit field was written and
  // read.
  EXPECT_EQ(again->entries()[0].kvno, 258u);
  EXPECT_EQ(again->entries()[0].key, "k3y!");
}

}  // namespace
}  // namespace common::krb
