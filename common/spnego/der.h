// A small DER reader and writer (ITU-T X.690) for the handful of types that
// single sign-on tokens use: SEQUENCE, explicit context and application
// tags, OBJECT IDENTIFIER, INTEGER, ENUMERATED, BIT STRING and OCTET STRING.
//
// The reader works on bytes held in a std::string_view and never copies or
// reads past them: every length is checked against what is left, only the
// definite, minimal length forms of DER are taken, and an element's content
// is a view into the caller's buffer (valid while that buffer is). Nothing
// recurses: callers walk the fixed structure of their records one level at
// a time.
//
// Thread-safety: free functions without state.
//
//   ASSIGN_OR_RETURN(der::Element e, der::ReadOne(bytes));
//   if (!e.Is(der::Class::kContext, 0)) return Err("not [0]");
//   ASSIGN_OR_RETURN(std::vector<der::Element> fields, der::Children(e));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace common::spnego::der {

enum class Class : uint8_t { kUniversal = 0, kApplication = 1, kContext = 2, kPrivate = 3 };

// Universal tag numbers used here.
inline constexpr uint32_t kTagInteger = 2;
inline constexpr uint32_t kTagBitString = 3;
inline constexpr uint32_t kTagOctetString = 4;
inline constexpr uint32_t kTagOid = 6;
inline constexpr uint32_t kTagEnumerated = 10;
inline constexpr uint32_t kTagSequence = 16;

// One element: identifier, content and the whole encoding (identifier,
// length and content), both views into the read buffer.
struct Element {
  Class cls = Class::kUniversal;
  bool constructed = false;
  uint32_t tag = 0;
  std::string_view content;
  std::string_view whole;

  bool Is(Class c, uint32_t t) const { return cls == c && tag == t; }
};

// Reads the element at the start of `in`; `rest` (when not null) receives
// the bytes after it.
Result<Element> Read(std::string_view in, std::string_view* rest = nullptr);
// Reads `in` as exactly one element; trailing bytes are an error.
Result<Element> ReadOne(std::string_view in);
// The elements inside a constructed element, in order (at most 64).
Result<std::vector<Element>> Children(const Element& e);
// The one element inside an explicit tag.
Result<Element> Explicit(const Element& e);

// The value of an INTEGER or ENUMERATED of at most four content bytes.
Result<int32_t> Int32(const Element& e);
// The dotted form of an OBJECT IDENTIFIER ("1.3.6.1.5.5.2").
Result<std::string> OidText(const Element& e);

// Writer: one element with `content`.
std::string Encode(Class cls, bool constructed, uint32_t tag, std::string_view content);
// The OBJECT IDENTIFIER element of a dotted OID; empty for a malformed one.
std::string EncodeOid(std::string_view dotted);
// An INTEGER (or, with `tag`, another universal type of the same encoding
// such as ENUMERATED).
std::string EncodeInt(int32_t value, uint32_t tag = kTagInteger);

}  // namespace common::spnego::der
