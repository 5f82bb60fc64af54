/*
 * Pins down how Encode and Decode treat C++ records that describe themselves through a kJsonFields
 * tuple of Field and Embed entries. The small records are fixtures: some model a nested
 * configuration, others isolate one rule such as null output, omission or key matching. Encode
 * tests compare output text, so key order, spacing and escapes are part of the contract. Decode
 * tests read into an object that may already hold values, then check its members or the error
 * text. The round trip joins both directions by decoding, encoding and decoding again.
 */
#include "common/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/testing/status_matchers.h"

namespace common::json {
namespace {

// A configuration shaped like config.json.
struct App {
  std::string port;
  // The initializer of a static member sees just the members declared above it, so the tuple has
  // to follow the fields whose addresses it takes.
  static constexpr auto kJsonFields = std::tuple{Field("port", &App::port)};
};

struct DBSettings {
  std::string name;
  std::string db_type;
  int port = 0;
  int min_cons = 0;
  std::map<std::string, std::string> run_time;
  static constexpr auto kJsonFields = std::tuple{
      Field("name", &DBSettings::name),
      Field("dbType", &DBSettings::db_type),
      Field("port", &DBSettings::port),
      Field("minCons", &DBSettings::min_cons),
      Field("runtimeOptions", &DBSettings::run_time),
  };
  // Memberwise equality lets the tests compare whole settings, and lists of them, in one
  // expectation. A member added later takes part without further edits.
  friend bool operator==(const DBSettings&, const DBSettings&) = default;
};

struct Conf {
  App app;
  std::vector<DBSettings> datasources;
  DBSettings dorv;
  static constexpr auto kJsonFields = std::tuple{
      Field("app", &Conf::app),
      Field("datasources", &Conf::datasources),
      Field("DORV", &Conf::dorv),
  };
};

// One field of each kind, for type errors and null handling.
struct Kinds {
  bool flag = false;
  // The narrow types give the range checks exact edges: -32768 is accepted here and -32769 is
  // refused.
  int16_t small = 0;
  uint16_t unsigned_small = 0;
  int64_t big = 0;
  double real = 0;
  std::string text;
  // Type errors for this field name the inner type, int, and do not mention the optional.
  std::optional<int> maybe;
  std::vector<std::string> names;
  // Takes a value of whatever JSON kind and keeps it as a tree; reading null makes it a null
  // Value.
  Value any;
  // Holds JSON as text. After reading null the text is the four letters "null", not an empty
  // string.
  RawJson raw;
  static constexpr auto kJsonFields = std::tuple{
      Field("flag", &Kinds::flag),   Field("small", &Kinds::small), Field("unsignedSmall", &Kinds::unsigned_small),
      Field("big", &Kinds::big),     Field("real", &Kinds::real),   Field("text", &Kinds::text),
      Field("maybe", &Kinds::maybe), Field("names", &Kinds::names), Field("any", &Kinds::any),
      Field("raw", &Kinds::raw),
  };
};

// Two fields whose keys differ only in letter case.
struct TwoCases {
  // Listed first in the tuple, so a key such as "Id", which matches neither field exactly, lands
  // here.
  std::string lower;
  std::string upper;
  static constexpr auto kJsonFields = std::tuple{Field("id", &TwoCases::lower), Field("ID", &TwoCases::upper)};
};

TEST(EncodeTest, FieldsInDeclarationOrderAndNested) {
  Conf conf;
  conf.app.port = "8080";
  conf.dorv = {.name = "", .db_type = "", .port = 5432, .min_cons = 1, .run_time = {{"search_path", "app"}}};
  // The empty run_time is expected as {}, not null, because its Field carries no kNullIfEmpty.
  conf.datasources = {{.name = "main", .db_type = "postgresql", .port = 1, .min_cons = 0, .run_time = {}}};
  Result<std::string> text = Encode(conf);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"app":{"port":"8080"},"datasources":[{"name":"main","dbType":"postgresql","port":1,"minCons":0,)"
            R"("runtimeOptions":{}}],"DORV":{"name":"","dbType":"","port":5432,"minCons":1,)"
            R"("runtimeOptions":{"search_path":"app"}}})");
}

TEST(EncodeTest, MapKeysInByteOrder) {
  // The order wanted is that of the bytes: the empty key, then B (0x42), _ (0x5F), a (0x61), ab, b
  // (0x62), and last the two-byte key starting with 0xC3. A locale-aware or case-blind sort would
  // fail here.
  const std::vector<std::pair<std::string, int>> entries = {
      {"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}, {"_", 5}, {"ab", 6}, {"", 7}};
  // Raw literals do not interpret escapes, so the \x bytes stand in an ordinary literal between
  // two raw ones.
  const std::string sorted = R"({"":7,"B":3,"_":5,"a":2,"ab":6,"b":1,")" "\xC3\xA9" R"(":4})";
  std::map<std::string, int> ordered(entries.begin(), entries.end());
  // An unordered_map iterates in no specified order, so equal output for both maps shows that the
  // encoder sorts the keys itself.
  std::unordered_map<std::string, int> hashed(entries.begin(), entries.end());
  EXPECT_EQ(Encode(ordered).value(), sorted);
  EXPECT_EQ(Encode(hashed).value(), sorted);
}

// Null and omit rules.
struct Nullable {
  std::optional<std::string> text;
  std::optional<int64_t> number;
  std::optional<bool> flag;
  // Same type as nil_list but without the flag: when empty, this one is written [] and the other
  // null.
  std::vector<int> list;
  std::vector<int> nil_list;
  std::map<std::string, std::string> nil_map;
  Value any;
  RawJson raw;
  // The unique_ptr makes the record move-only, so encoding it must not need a copy.
  std::unique_ptr<App> pointer;
  Encodable payload;
  static constexpr auto kJsonFields = std::tuple{
      Field("text", &Nullable::text),
      Field("number", &Nullable::number),
      Field("flag", &Nullable::flag),
      Field("list", &Nullable::list),
      Field("nilList", &Nullable::nil_list, kNullIfEmpty),
      Field("nilMap", &Nullable::nil_map, kNullIfEmpty),
      Field("any", &Nullable::any),
      Field("raw", &Nullable::raw),
      Field("pointer", &Nullable::pointer),
      Field("payload", &Nullable::payload),
  };
};

struct Omitted {
  // Plain values count as empty at zero, false or zero length, while optionals, pointers and
  // payloads count as empty just when they are unset.
  std::string text;
  int number = 0;
  double real = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::map<std::string, int> map;
  std::optional<std::string> maybe;
  Value any;
  RawJson raw;
  std::shared_ptr<App> pointer;
  Encodable payload;
  App always;  // a record is never empty
  static constexpr auto kJsonFields = std::tuple{
      Field("text", &Omitted::text, kOmitEmpty),       Field("number", &Omitted::number, kOmitEmpty),
      Field("real", &Omitted::real, kOmitEmpty),       Field("flag", &Omitted::flag, kOmitEmpty),
      Field("list", &Omitted::list, kOmitEmpty),       Field("map", &Omitted::map, kOmitEmpty),
      Field("maybe", &Omitted::maybe, kOmitEmpty),     Field("any", &Omitted::any, kOmitEmpty),
      Field("raw", &Omitted::raw, kOmitEmpty),         Field("pointer", &Omitted::pointer, kOmitEmpty),
      Field("payload", &Omitted::payload, kOmitEmpty), Field("always", &Omitted::always),
  };
};

TEST(EncodeTest, NullAndOmitRules) {
  // With everything at its default, an absent optional, a null pointer and an unset payload are
  // still written, as null, because none of these fields asks to be omitted.
  Nullable absent;
  EXPECT_EQ(Encode(absent).value(),
            R"({"text":null,"number":null,"flag":null,"list":[],"nilList":null,"nilMap":null,"any":null,)"
            R"("raw":null,"pointer":null,"payload":null})");

  Nullable present;
  // The values "", 0 and false are chosen because they equal the type's default: an optional is
  // written as null for being absent, not for holding a zero.
  present.text = "";
  present.number = 0;
  present.flag = false;
  present.list = {1};
  present.nil_list = {2};
  present.nil_map = {{"k", "v"}};
  present.any = Value(Value::Array{});
  // The space inside the brackets has to survive, which tells copied raw text from text that was
  // parsed and written again.
  present.raw = RawJson{"[ ]"};
  present.pointer = std::make_unique<App>(App{"1"});
  present.payload = Encodable(Value());  // a null payload that is set
  EXPECT_EQ(Encode(present).value(),
            R"({"text":"","number":0,"flag":false,"list":[1],"nilList":[2],"nilMap":{"k":"v"},"any":[],)"
            R"("raw":[ ],"pointer":{"port":"1"},"payload":null})");

  // A default record loses each field marked kOmitEmpty, which leaves just the nested record.
  EXPECT_EQ(Encode(Omitted{}).value(), R"({"always":{"port":""}})");

  Omitted full;
  full.text = "t";
  full.number = -1;
  full.real = 0.5;
  full.flag = true;
  // One element is enough to keep the list, even though that element is itself an empty string.
  // The map below is kept in the same way with a value of 0.
  full.list = {""};
  full.map = {{"a", 0}};
  full.maybe = "";  // present, though empty
  // A Value holding false is not null and stays, whereas a plain bool field that is false would be
  // dropped.
  full.any = Value(false);
  full.raw = RawJson{"0"};
  full.pointer = std::make_shared<App>();
  // The payload is set, so it is written as [] although the vector inside is empty.
  full.payload = Encodable(std::vector<int>{});
  EXPECT_EQ(Encode(full).value(),
            R"({"text":"t","number":-1,"real":0.5,"flag":true,"list":[""],"map":{"a":0},"maybe":"","any":false,)"
            R"("raw":0,"pointer":{"port":""},"payload":[],"always":{"port":""}})");
}

struct WithSettings {
  std::string id;
  // The optional decides whether the key appears: nullopt drops "settings" altogether instead of
  // writing null.
  std::optional<RawJson> settings;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &WithSettings::id),
      Field("settings", &WithSettings::settings, kOmitEmpty),
  };
};

TEST(EncodeTest, RawJsonIsCopiedVerbatim) {
  // The odd spacing, the line break, 2.0, b before a, and the unescaped <&> would each change if
  // the text were parsed and written again.
  WithSettings region{"r1", RawJson{"{ \"b\" : [1, 2.0],\n \"a\":\"<&>\" }"}};
  EXPECT_EQ(Encode(region).value(), "{\"id\":\"r1\",\"settings\":{ \"b\" : [1, 2.0],\n \"a\":\"<&>\" }}");
  EXPECT_EQ(Encode(WithSettings{"r2", std::nullopt}).value(), R"({"id":"r2"})");

  // Raw text is copied as it stands but still has to be valid JSON. This one ends after 5 bytes,
  // hence offset 5, and the failure reaches the caller as the error of the whole Encode.
  Result<std::string> broken = Encode(WithSettings{"r3", RawJson{"{\"a\":"}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text().starts_with("json: invalid raw JSON value: json: syntax error at offset 5"))
      << broken.error().text();
}

// A list written ahead element by element is the list written whole, in
// the document where it is spliced, and its writing's failure fails the
// document.
struct WithRows {
  std::string id;
  // Holds a list that has already been turned into JSON, so encoding the record splices it in
  // after "rows".
  Written rows;
  static constexpr auto kJsonFields = std::tuple{Field("id", &WithRows::id), Field("rows", &WithRows::rows)};
};

TEST(EncodeTest, WrittenListsAreTheListsWrittenWhole) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
    unsigned flags;
    const char* want;  // the document, or the start of its error
  } cases[] = {
      {"elements as the writer writes them", {{1, 0.5}, {}, {1e21}}, 0, R"({"id":"r","rows":[[1,0.5],[],[1e+21]]})"},
      {"no element: an empty list", {}, 0, R"({"id":"r","rows":[]})"},
      {"no element: null when asked", {}, kNullIfEmpty, R"({"id":"r","rows":null})"},
      {"an element that cannot be written fails the document", {{1}, {std::nan("")}}, 0,
       "json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    ListWriter list;
    // Add reports nothing here. A row that cannot be written, such as the one with NaN, shows up
    // when the finished list is encoded.
    for (const std::vector<double>& row : c.rows) list.Add(row);
    // Read before Finish, which consumes the writer. The count includes a row that failed, so the
    // NaN case still expects 2.
    EXPECT_EQ(list.size(), c.rows.size()) << c.name;
    Result<std::string> text = Encode(WithRows{"r", std::move(list).Finish(c.flags)});
    EXPECT_EQ(text ? *text : text.error().text(), c.want) << c.name;
  }
  // A default Written differs from a list finished with no elements: that one gives [] unless
  // kNullIfEmpty is passed.
  EXPECT_EQ(Encode(WithRows{"r", Written{}}).value(), R"({"id":"r","rows":null})") << "nothing written is null";
}

// Go's embedded struct: the fields of `options` sit beside `values`.
struct FetchOptions {
  int first_row = 0;
  bool more_data = false;
  static constexpr auto kJsonFields = std::tuple{
      Field("firstRow", &FetchOptions::first_row, kOmitEmpty),
      Field("moreData", &FetchOptions::more_data),
  };
};

struct GridData {
  std::vector<std::vector<Value>> values;
  // Embedded without a key of its own, so its fields are written into, and read from, the
  // enclosing object.
  FetchOptions options;
  static constexpr auto kJsonFields = std::tuple{
      Field("values", &GridData::values, kNullIfEmpty),
      Embed(&GridData::options),
  };
};

TEST(EncodeTest, EmbeddedRecordsShareTheLevel) {
  GridData data;
  // first_row is 0 and omitted, while more_data has no omit flag and is written even when false.
  EXPECT_EQ(Encode(data).value(), R"({"values":null,"moreData":false})");
  data.values = {{Value(1), Value("a")}};
  data.options.first_row = 11;
  data.options.more_data = true;
  EXPECT_EQ(Encode(data).value(), R"({"values":[[1,"a"]],"firstRow":11,"moreData":true})");

  GridData read;
  // Matching without regard to case also reaches embedded fields, and the keys may come in an
  // order other than that of the tuple.
  ASSERT_TRUE(Decode(R"({"FIRSTROW":3,"moreData":true,"values":[[null]]})", read).has_value());
  EXPECT_EQ(read.options.first_row, 3);
  EXPECT_TRUE(read.options.more_data);
  ASSERT_EQ(read.values.size(), 1u);
  EXPECT_TRUE(read.values[0][0].is_null());

  // The error names GridData, the enclosing record, and not FetchOptions. A record nested under
  // its own key is reported by its own type name instead.
  Status wrong = Decode(R"({"firstRow":"3"})", read);
  EXPECT_ERROR_TEXT(wrong, "json: cannot unmarshal string into field GridData.firstRow of type int");
}

// A polymorphic member written through its own WriteJson.
struct Renderer {
  // Region owns its renderer through a base pointer, so deleting it needs a virtual destructor.
  virtual ~Renderer() = default;
  virtual void WriteJson(Writer& w) const = 0;
};

struct TextRegion : Renderer {
  std::string html;
  static constexpr auto kJsonFields = std::tuple{Field("html", &TextRegion::html)};
  // Here *this has the static type TextRegion, so Write can find its kJsonFields. Through the base
  // pointer just Renderer is known, which lists no fields; each renderer therefore needs such an
  // override.
  void WriteJson(Writer& w) const override { Write(w, *this); }
};

struct Region {
  std::string id;
  std::unique_ptr<Renderer> data;
  static constexpr auto kJsonFields = std::tuple{
      Field("id", &Region::id),
      Field("data", &Region::data, kOmitEmpty),
  };
};

// An envelope holding any payload.
struct Envelope {
  int code = 0;
  // Left unset, the key is omitted. Set to a null Value, the key is written with null, so the two
  // states stay distinct.
  Encodable data;
  static constexpr auto kJsonFields = std::tuple{
      Field("code", &Envelope::code),
      Field("data", &Envelope::data, kOmitEmpty),
  };
};

TEST(EncodeTest, CustomWritersAndPayloads) {
  Region region{"r", nullptr};
  EXPECT_EQ(Encode(region).value(), R"({"id":"r"})");
  auto text = std::make_unique<TextRegion>();
  text->html = "<p>";
  region.data = std::move(text);
  EXPECT_EQ(Encode(region).value(), R"({"id":"r","data":{"html":"\u003cp\u003e"}})");

  EXPECT_EQ(Encode(Envelope{200, {}}).value(), R"({"code":200})");
  // Region holds a unique_ptr and cannot be copied, so it is moved into the payload; region must
  // not be relied on after this line.
  EXPECT_EQ(Encode(Envelope{200, Encodable(std::move(region))}).value(),
            R"({"code":200,"data":{"id":"r","data":{"html":"\u003cp\u003e"}}})");
  EXPECT_EQ(Encode(Envelope{200, Encodable(Value())}).value(), R"({"code":200,"data":null})");

  // JSON has no NaN. Wrapping it in a payload succeeds, and the error comes from Encode.
  Result<std::string> failed = Encode(Envelope{500, Encodable(std::nan(""))});
  EXPECT_ERROR_TEXT(failed, "json: unsupported value: NaN");
}

TEST(DecodeTest, KeysMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* text;
    // For keys missing from the text the expected values are the defaults of DBSettings, 0 and "".
    int port;
    std::string db_type;
  } cases[] = {
      {"exact keys", R"({"port":1,"dbType":"oracle"})", 1, "oracle"},
      {"other letter case", R"({"PORT":2,"dbtype":"x"})", 2, "x"},
      // the exact key wins over a case variant, wherever it stands
      {"exact key after variant", R"({"Port":3,"port":4})", 4, ""},
      {"exact key before variant", R"({"port":4,"PORT":3,"pORT":5})", 4, ""},
      // unknown keys are ignored, whatever their value
      {"unknown keys", R"({"x":{"port":"bad"},"portx":9,"port":6})", 6, ""},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, since Decode leaves unmentioned fields alone and old values
    // would leak into the next case.
    DBSettings db;
    Status s = Decode(c.text, db);
    ASSERT_OK(s) << c.name;
    EXPECT_EQ(db.port, c.port) << c.name;
    EXPECT_EQ(db.db_type, c.db_type) << c.name;
  }
}

// An exact match with one field beats a case-blind match with an earlier one: "ID" goes to upper
// although "id" is listed first and would match as well.
TEST(DecodeTest, KeysDifferingOnlyInCaseGoToTheirOwnFields) {
  struct Case {
    const char* name;
    const char* text;
    std::string lower;
    std::string upper;
  } cases[] = {
      {"each exact", R"({"id":"a","ID":"b"})", "a", "b"},
      {"upper only", R"({"ID":"b"})", "", "b"},
      // a variant goes to the first field that matches it
      {"mixed variant", R"({"Id":"c"})", "c", ""},
  };
  for (const Case& c : cases) {
    TwoCases v;
    ASSERT_TRUE(Decode(c.text, v).has_value()) << c.name;
    EXPECT_EQ(v.lower, c.lower) << c.name;
    EXPECT_EQ(v.upper, c.upper) << c.name;
  }
}

TEST(DecodeTest, MissingKeysAndNullKeepOrEmptyFields) {
  // Seeded with values other than the defaults, so that a field left alone can be told from one
  // that was reset.
  Kinds k;
  k.flag = true;
  k.small = 5;
  k.text = "kept";
  k.maybe = 1;
  k.names = {"a"};
  k.any = Value("x");
  ASSERT_TRUE(Decode("{}", k).has_value());
  EXPECT_TRUE(k.flag);
  EXPECT_EQ(k.small, 5);
  EXPECT_EQ(k.names.size(), 1u);

  // null leaves scalars alone, empties optionals and lists, nulls a Value
  ASSERT_TRUE(Decode(R"({"flag":null,"small":null,"text":null,"maybe":null,"names":null,"any":null,"raw":null})", k)
                  .has_value());
  EXPECT_TRUE(k.flag);
  EXPECT_EQ(k.small, 5);
  EXPECT_EQ(k.text, "kept");
  EXPECT_EQ(k.maybe, std::nullopt);
  EXPECT_TRUE(k.names.empty());
  EXPECT_TRUE(k.any.is_null());
  EXPECT_EQ(k.raw.text, "null");

  // a top-level null changes nothing
  ASSERT_TRUE(Decode("null", k).has_value());
  EXPECT_EQ(k.text, "kept");
}

TEST(DecodeTest, ValuesOfEveryKind) {
  Kinds k;
  // Uses the limits of the integer types: -32768, 65535 and the lowest int64. The 20.0 is accepted
  // for an int because it has no fractional part; 1.5 is refused in the mismatch test.
  Status s = Decode(R"({"flag":true,"small":-32768,"unsignedSmall":65535,"big":-9223372036854775808,)"
                    R"("real":2,"text":"a\u003cb","maybe":20.0,"names":["x","y"],)"
                    R"("any":{"b":[1,"2"],"a":null},"raw":{"z":1, "a" : [ true ]}})",
                    k);
  ASSERT_OK(s);
  EXPECT_TRUE(k.flag);
  EXPECT_EQ(k.small, -32768);
  EXPECT_EQ(k.unsigned_small, 65535);
  EXPECT_EQ(k.big, INT64_MIN);
  EXPECT_EQ(k.real, 2.0);
  EXPECT_EQ(k.text, "a<b");
  EXPECT_EQ(k.maybe, 20);
  EXPECT_EQ(k.names, (std::vector<std::string>{"x", "y"}));
  // The input had b before a, so this shows that objects held in a Value are written with sorted
  // keys.
  EXPECT_EQ(Encode(k.any).value(), R"({"a":null,"b":[1,"2"]})");
  // a raw field gets the compact text of the value, keys sorted
  EXPECT_EQ(k.raw.text, R"({"a":[true],"z":1})");
}

TEST(DecodeTest, TypeMismatchesNameFieldAndTypes) {
  struct Case {
    const char* name;
    const char* text;
    // The full message. A value of the wrong kind is named by kind alone, as in "number into
    // field"; a number that does not fit is quoted, as 3000000000 is for an int that ends at
    // 2147483647. A bad map entry or list element is reported under the field holding the
    // container, with the element's type. Syntax offsets count the bytes read: in {"app":} the
    // stray brace is the 8th.
    const char* error;
  } cases[] = {
      {"string for integer", R"({"DORV":{"port":"5432"}})",
       "json: cannot unmarshal string into field DBSettings.port of type int"},
      {"number for string", R"({"DORV":{"name":5}})",
       "json: cannot unmarshal number into field DBSettings.name of type string"},
      {"fraction for integer", R"({"DORV":{"port":1.5}})",
       "json: cannot unmarshal number 1.5 into field DBSettings.port of type int"},
      {"integer out of range", R"({"DORV":{"port":3000000000}})",
       "json: cannot unmarshal number 3000000000 into field DBSettings.port of type int"},
      {"number in string map", R"({"DORV":{"runtimeOptions":{"a":1}}})",
       "json: cannot unmarshal number into field DBSettings.runtimeOptions of type string"},
      {"array for map", R"({"DORV":{"runtimeOptions":[]}})",
       "json: cannot unmarshal array into field DBSettings.runtimeOptions of type map[string]string"},
      {"object for list", R"({"datasources":{}})",
       "json: cannot unmarshal object into field Conf.datasources of type []DBSettings"},
      {"string for record", R"({"DORV":"x"})", "json: cannot unmarshal string into field Conf.DORV of type DBSettings"},
      // an element of a list reports the field of its own record
      {"inside a list element", R"({"datasources":[{"name":"a"},{"port":true}]})",
       "json: cannot unmarshal bool into field DBSettings.port of type int"},
      {"top level", "[1]", "json: cannot unmarshal array into value of type Conf"},
      {"syntax error passes through", R"({"app":})",
       "json: syntax error at offset 8: unexpected '}'; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    Conf conf;
    Status s = Decode(c.text, conf);
    EXPECT_ERROR_TEXT(s, c.error) << c.name;
  }

  // Each number sits just outside its type or well past it: -32769 for int16, -1 for uint16, 1e19
  // for an int64 that ends near 9.22e18. The exponent form is printed as plain digits in the
  // error.
  Case kinds[] = {
      {"string for bool", R"({"flag":"true"})", "json: cannot unmarshal string into field Kinds.flag of type bool"},
      {"below int16", R"({"small":-32769})", "json: cannot unmarshal number -32769 into field Kinds.small of type int16"},
      {"negative unsigned", R"({"unsignedSmall":-1})",
       "json: cannot unmarshal number -1 into field Kinds.unsignedSmall of type uint16"},
      {"string for double", R"({"real":"1"})", "json: cannot unmarshal string into field Kinds.real of type float64"},
      {"object for optional", R"({"maybe":{}})", "json: cannot unmarshal object into field Kinds.maybe of type int"},
      {"number in string list", R"({"names":["a",2]})",
       "json: cannot unmarshal number into field Kinds.names of type string"},
      {"exponent beyond int64", R"({"big":1e19})",
       "json: cannot unmarshal number 10000000000000000000 into field Kinds.big of type int64"},
  };
  for (const Case& c : kinds) {
    Kinds k;
    Status s = Decode(c.text, k);
    EXPECT_ERROR_TEXT(s, c.error) << c.name;
  }
}

TEST(DecodeTest, ConfigurationRoundTrip) {
  // Includes keys that no record lists (host, login, git), which are dropped on reading, and
  // upper-case variants, which are matched. The text written later therefore differs from this
  // one.
  const char* file = R"({
    "app": {"port": "8080"},
    "DORV": {"host": "db", "port": 5432, "login": "dorv", "runtimeOptions": {"application_name": "x"}},
    "datasources": [
      {"name": "main", "dbType": "postgresql", "port": 5433, "minCons": 2},
      {"NAME": "ora", "DBTYPE": "oracle", "port": 1521, "runtimeOptions": {"NLS_LANGUAGE": "AMERICAN"}}
    ],
    "git": {"login": "ignored"}
  })";
  Conf conf;
  ASSERT_TRUE(Decode(file, conf).has_value());
  EXPECT_EQ(conf.app.port, "8080");
  EXPECT_EQ(conf.dorv.port, 5432);
  ASSERT_EQ(conf.datasources.size(), 2u);
  EXPECT_EQ(conf.datasources[1].name, "ora");
  EXPECT_EQ(conf.datasources[1].run_time.at("NLS_LANGUAGE"), "AMERICAN");

  Result<std::string> text = Encode(conf);
  ASSERT_TRUE(text.has_value());
  Conf again;
  ASSERT_TRUE(Decode(*text, again).has_value());
  // App and Conf define no operator==, so the comparison goes member by member.
  EXPECT_EQ(again.app.port, conf.app.port);
  EXPECT_EQ(again.dorv, conf.dorv);
  EXPECT_EQ(again.datasources, conf.datasources);
  // Encoding what was read back gives the same text, so one pass through Encode already reaches a
  // stable form.
  EXPECT_EQ(Encode(again).value(), *text);
}

TEST(DecodeTest, ReadingIntoExistingValues) {
  // records and maps are read into, lists are read anew
  Conf conf;
  conf.dorv.name = "keep";
  conf.dorv.run_time = {{"a", "1"}};
  // Two old elements against one in the input: the list must shrink to 1, and the new element must
  // not inherit the name "old".
  conf.datasources.resize(2);
  conf.datasources[0].name = "old";
  conf.datasources[1].name = "older";
  ASSERT_TRUE(Decode(R"({"DORV":{"port":1,"runtimeOptions":{"b":"2","c":null}},"datasources":[{"port":2}]})", conf)
                  .has_value());
  EXPECT_EQ(conf.dorv.name, "keep");
  EXPECT_EQ(conf.dorv.port, 1);
  // Entry a survives because the map is merged into, b is added, and c is created with an empty
  // string, since null leaves a fresh string as it is.
  EXPECT_EQ(conf.dorv.run_time, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", ""}}));
  ASSERT_EQ(conf.datasources.size(), 1u);
  EXPECT_EQ(conf.datasources[0].name, "");
  EXPECT_EQ(conf.datasources[0].port, 2);

  // a top-level list, as auth_config.json holds
  std::vector<DBSettings> list;
  ASSERT_TRUE(Decode(R"([{"name":"a"},null])", list).has_value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  // A null element still takes a place in the list and stays a default record.
  EXPECT_EQ(list[1], DBSettings{});
}

}  // namespace
}  // namespace common::json
