// The one text form of database values in the runtime: what is stored as a
// session value and shown in the page model, list entries, chart and calendar
// data and exports.
//
// Values reach the runtime as the database's own text output together with
// the database type name of their column (common/datasource). The type name
// decides which kind of value the text stands for, and the kind decides the
// text form:
//
// | type names                                   | kind         | text form                          |
// |----------------------------------------------|--------------|------------------------------------|
// | (any, value NULL)                            | nothing      | empty text                         |
// | INT2 INT4 INT8 OID XID CID                   | integer      | decimal as sent ("-42")            |
// | FLOAT4 BINARY_FLOAT                          | 32-bit float | widened to 64 bits, then as below  |
// | FLOAT8 NUMERIC NUMBER FLOAT BINARY_DOUBLE    | 64-bit float | fixed, exactly two decimals        |
// | BOOL BOOLEAN                                 | truth value  | "true" / "false"                   |
// | DATE, TIMESTAMP, TIMESTAMPTZ and every name  | point in     | dd.mm.yyyy of the date as sent     |
// |   starting with TIMESTAMP (Oracle's          | time         |                                    |
// |   "TIMESTAMP WITH TIME ZONE" ...)            |              |                                    |
// | BYTEA                                        | byte string  | the raw bytes ("\x..." decoded)    |
// | JSON JSONB                                   | decoded JSON | see below                          |
// | arrays (names starting with "_", as _INT4),  | driver's own | "Unrecognized type"                |
// |   INTERVAL TIME TIMETZ INET CIDR BIT VARBIT  | record       |                                    |
// |   POINT LINE LSEG BOX PATH POLYGON CIRCLE    |              |                                    |
// |   TID, ranges (…RANGE, …MULTIRANGE)          |              |                                    |
// | every other name: TEXT VARCHAR BPCHAR NAME   | text         | unchanged                          |
// |   UUID XML, enums, domains, hstore, Oracle's |              |                                    |
// |   VARCHAR2 NVARCHAR2 CHAR NCHAR CLOB NCLOB   |              |                                    |
// |   LONG ROWID RAW BLOB ...                    |              |                                    |
//
// Details:
// - Numbers: "C" notation, no exponent, rounded to nearest on the exact binary
//   value with ties to even: 2.5 → "2.50", 0.125 → "0.12", -0.001 → "-0.00",
//   1e21 → "1000000000000000000000.00"; NaN → "NaN", infinities "+Inf" and
//   "-Inf". NUMERIC (and Oracle's NUMBER) are decimal types: their text is
//   read as the nearest 64-bit double first, as a driver that hands decimals
//   over as float64 does, so "42" gives "42.00" and digits beyond a double's
//   precision are lost. Integer types keep every digit.
// - Truth values: PostgreSQL sends "t"/"f"; "t", "true", "1" (any case for
//   the words) are true, anything else false.
// - Points in time: the date part of the text as the database sent it, in the
//   value's own time zone (no conversion); the time of day is dropped. ISO
//   dates ("2024-03-05", "2024-03-05 23:59:00+01") give "05.03.2024"; a year
//   "BC" is written as the astronomical year with a sign ("0044-03-15 BC" →
//   "15.03.-0043"); texts in another form ("infinity") are returned as sent.
// - BYTEA: the hex output ("\x48690a") and the older escape output are
//   decoded; the bytes are the text, unchanged. Oracle byte columns arrive
//   from their driver already as the bytes.
// - JSON: the document is decoded as a Go-style driver decodes it, and the
//   decoded value gets its text form by this table: an object is written
//   back as compact JSON with its keys in byte order and "<", ">", "&" as
//   \u003c \u003e \u0026 (common/json writer); a string is its text without
//   quotes; a number as a 64-bit float above; true/false; null the empty
//   text; an array is a list, which has no text form: "Unrecognized type".
//   A document that cannot be read gives the empty text.
// - Type names are compared exactly; the data-source layer delivers them in
//   upper case.
//
// Thread-safe: no state.
//
//   ToString("3.14159", "FLOAT8");            // "3.14"
//   ToString("2024-03-05 23:59:00", "TIMESTAMP");  // "05.03.2024"
//   ToString(std::nullopt, "TEXT");          // ""
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/datasource/datasource.h"

namespace muro::utils {

using common::datasource::Text;

// One value of a query result: the database's text (std::nullopt for NULL)
// and the database type name of its column.
struct Value {
  Text text;
  std::string type_name;

  friend bool operator==(const Value&, const Value&) = default;
};

// The kind of value a database type name stands for (the table above).
enum class Kind {
  kInteger,
  kFloat32,
  kFloat64,
  kBool,
  kTime,
  kBytes,
  kJson,
  kText,
  kUnrecognized,
};

Kind KindOf(std::string_view type_name);

// The text form of a value of a column of the given type. Never fails.
std::string ToString(const Text& text, std::string_view type_name);
inline std::string ToString(const Value& v) { return ToString(v.text, v.type_name); }

// The text form of a 64-bit float: two decimals, as the table says.
std::string FormatFloat(double v);

// The bytes of PostgreSQL's bytea output (hex "\x..." or the escape form).
// A text in neither form is returned unchanged.
std::string DecodeBytea(std::string_view text);

// The canonical UUID text of 16 bytes: lower-case hexadecimal of bytes 0-3,
// 4-5, 6-7, 8-9 and 10-15 joined by "-" (36 characters). Never fails.
std::string EncodeUUID(std::span<const uint8_t, 16> bytes);

}  // namespace muro::utils
