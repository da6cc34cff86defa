/*
 * Tests the json helpers. The writers cover strings, doubles, whole values, maps, string lists,
 * ObjectWriter records and raw text; the readers are ParseFirst and ParseOnly; RecordDecoder binds
 * object members to fields. Written output is compact, escapes <, >, &, control bytes and the line
 * and paragraph separators, and in the cases shown replaces each byte of invalid UTF-8 with
 * U+FFFD. Decoding tests go through Record: its Decoder binds every field kind, and its Json
 * writes all fields back so one string states a case's whole outcome.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace quelta::json {
namespace {

// Parses with ParseOnly and records a test failure without aborting, returning a null Value so the
// test can go on.
Value parse(std::string_view text) {
  Result<Value> v = ParseOnly(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.status().text();
  return v.ok() ? *v : Value();
}

// ---- Writing ----

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // the separators' neighbours stay as they are
      {"é € 😀 \U0010ffff", "\"é € 😀 \U0010ffff\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\x80", R"("\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                // overlong /
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},      // overlong /
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},      // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf5\x80", R"("\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                // cut off at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},              // cut off before ASCII
      {"\xe2\x80<", R"("\ufffd\ufffd\u003c")"},
  };
  for (const Case& c : cases) {
    std::string out;
    WriteString(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

// Doubles use the shortest digits that read back. Plain notation covers magnitudes from 1e-6 up to
// below 1e21, and exponent form is used outside that, so 1e21 gives 1e+21 and 1e-7 gives 1e-7.
// 2^64 prints 18446744073709552000, with zeros padding the shortest digits. NaN and both
// infinities become null.
TEST(JsonWrite, DoublesShortestPlainOrExponent) {
  struct Case {
    double in;
    std::string_view out;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {-123.456, "-123.456"},
      {100, "100"},
      {1.5e20, "150000000000000000000"},
      {999999999999999868928.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e25, "1.2345e+25"},
      {1e100, "1e+100"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    WriteDouble(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Every finite double, written and parsed back, keeps the same bits, including -0 and the smallest
// subnormal.
TEST(JsonWrite, DoublesReadBackToTheSameBits) {
  std::vector<double> values = {-0.0, 5e-324, 1.7976931348623157e308, 1e21, 999999999999999868928.0};
  // Any bit pattern, and as many drawn around the switch between plain and exponent form.
  std::mt19937_64 random(20919);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < 10000; ++i) {
    // Raw 64-bit patterns include NaNs and infinities, which the loop below skips.
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(unit(random) * std::pow(10.0, i % 32 - 8));
  }
  for (double d : values) {
    if (!std::isfinite(d)) continue;
    std::string out;
    WriteDouble(out, d);
    Result<Value> back = ParseOnly(out);
    ASSERT_TRUE(back.ok()) << out;
    double read = back->to_number<double>();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(d)) << out;
  }
}

// Object keys sort by raw bytes: "" first, upper case before lower case, and the two-byte é after
// every ASCII key. Integers keep their full 64-bit range, and a double with an integral value
// prints without a fraction.
TEST(JsonWrite, ValuesSortKeysByBytesAndKeepNumberKinds) {
  struct Case {
    Value in;
    std::string_view out;
  };
  boost::json::object unordered;
  unordered["b"] = 1;
  unordered["a"] = boost::json::object{{"d", true}, {"c", nullptr}};
  unordered["B"] = boost::json::array{1.5, "x"};
  unordered["\xc3\xa9"] = 2;  // é sorts after every ASCII key
  unordered["z"] = 3;
  unordered[""] = 4;
  const Case cases[] = {
      {unordered, R"({"":4,"B":[1.5,"x"],"a":{"c":null,"d":true},"b":1,"z":3,"é":2})"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(2.0), "2"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {boost::json::array{}, "[]"},
      {boost::json::object{}, "{}"},
      {Value("<\n>"), R"("\u003c\n\u003e")"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToJson(c.in), c.out);
}

TEST(JsonWrite, MapsListsAndRecords) {
  AnyMap map{{"zeta", Value(1.5)}, {"Alpha", Value("x")}, {"alpha", Value()}};
  // Byte order puts "Alpha" before "alpha".
  EXPECT_EQ(ToJson(map), R"({"Alpha":"x","alpha":null,"zeta":1.5})");
  EXPECT_EQ(ToJson(AnyMap{}), "{}");

  std::string list;
  // Both lists append to the same buffer with no separator, giving "[]" straight followed by the
  // second list.
  WriteStringList(list, {});
  WriteStringList(list, {"a", "<b>"});
  EXPECT_EQ(list, R"([]["a","\u003cb\u003e"])");

  // Members come out in the order they are written, not sorted.
  std::string record;
  ObjectWriter o(record);
  WriteString(o.Key("id"), "7");
  WriteInt(o.Key("code"), -3);
  WriteBool(o.Key("ok"), false);
  // An absent optional raw value writes null.
  WriteRaw(o.Key("data"), std::optional<std::string>());
  WriteMap(o.Key("a&b"), map);
  // Key adds the separator and name and returns the buffer for the value writer; End closes the
  // object.
  o.End();
  EXPECT_EQ(record,
            R"({"id":"7","code":-3,"ok":false,"data":null,"a\u0026b":{"Alpha":"x","alpha":null,"zeta":1.5}})");
}

// WriteRaw drops whitespace outside strings and keeps numbers as spelled. It keeps escapes already
// present, escapes the same characters WriteString does, and writes null for empty or blank input.
TEST(JsonWrite, RawIsCompactedWithStringsEscaped) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" { \"a\" : [ 1 , 2 ] ,\n\t\"b\" : \" x  y \" } ", R"({"a":[1,2],"b":" x  y "})"},
      {R"(["a\"b \\", "\n", "\u00e9"])", R"(["a\"b \\","\n","\u00e9"])"},
      {R"(  "s\\"  )", R"("s\\")"},
      {"12.50e+1", "12.50e+1"},  // numbers keep their spelling
      {"[\"<&>\", \"\u2028\", \"\xff\"]", R"(["\u003c\u0026\u003e","\u2028","\ufffd"])"},
      {"", "null"},
      {" \n ", "null"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    WriteRaw(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
  std::string out;
  // The optional overload compacts a present value the same way.
  WriteRaw(out, std::optional<std::string>(" [ true ] "));
  EXPECT_EQ(out, "[true]");
}

// A value with escapes, extreme numbers and empty containers survives ToJson and parse unchanged.
TEST(JsonWrite, WrittenValuesReadBackEqual) {
  const Value v = parse(R"({"s":"<\u2028>\n\u0001\"\\","n":[0,-1,1.5,1e300,-2e-300,18446744073709551615],
                          "o":{"":null,"t":true,"f":false,"e":{},"a":[]}})");
  EXPECT_EQ(parse(ToJson(v)), v);
}

// ---- Reading ----

TEST(JsonParse, FirstValueOnly) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view value;  // written back, or a part of the failure text
    std::size_t end = 0;
  };
  // ParseFirst reads one value and reports end, the offset just past it, ignoring what follows:
  // "0123" stops after 0 at 1, and "nullx" stops at 4. A 30-digit integer becomes a double.
  // Truncated input fails with the end-of-input text, and other bad input names the bad byte's
  // offset, such as 5 for the 1 in {"a" 1}.
  const Case cases[] = {
      {"1", true, "1", 1},
      {"1 2", true, "1", 1},
      {"  [1] \n", true, "[1]", 5},
      {R"({"a":1}xx)", true, R"({"a":1})", 7},
      {"nullx", true, "null", 4},
      {"0123", true, "0", 1},
      {"-0", true, "-0", 2},
      {"\"\xff\"", true, R"("\ufffd")", 3},
      {"123456789012345678901234567890", true, "1.2345678901234568e+29", 30},
      {"", false, "unexpected end of JSON input"},
      {" \t\r\n", false, "unexpected end of JSON input"},
      {"[1,", false, "unexpected end of JSON input"},
      {"\"abc", false, "unexpected end of JSON input"},
      {R"({"a" 1})", false, "at offset 5"},
      {"x", false, "at offset 0"},
      {"[1,]", false, "at offset 3"},
  };
  for (const Case& c : cases) {
    Result<FirstValue> r = ParseFirst(c.in);
    ASSERT_EQ(r.ok(), c.ok) << "input: " << c.in << " " << r.status().text();
    if (c.ok) {
      EXPECT_EQ(ToJson(r->value), c.value) << "input: " << c.in;
      EXPECT_EQ(r->end, c.end) << "input: " << c.in;
    } else {
      EXPECT_NE(r.status().text().find(c.value), std::string::npos) << r.status().text();
    }
  }
}

// A depth of 1000 is accepted and written back unchanged; 1001 fails.
TEST(JsonParse, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseFirst(nested(1000)).ok());
  EXPECT_FALSE(ParseFirst(nested(1001)).ok());
  EXPECT_EQ(ToJson(*ParseOnly(nested(1000))), nested(1000));
}

// ParseOnly allows only whitespace after the value. Anything else fails with "text after the JSON
// value", and empty input gives the same end-of-input text as ParseFirst.
TEST(JsonParse, OnlyOneValue) {
  EXPECT_TRUE(ParseOnly(" {\"a\":1} \n\t\r").ok());
  for (std::string_view text : {"{} x", "{}{}", "1 2", "[] ,"}) {
    Result<Value> r = ParseOnly(text);
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_NE(r.status().text().find("text after the JSON value"), std::string::npos);
  }
  EXPECT_EQ(ParseOnly("").status().text(), "unexpected end of JSON input");
}

// Every number at any depth becomes a double while strings stay strings. The max uint64 becomes
// 18446744073709552000, and integral doubles still print without a fraction.
TEST(JsonParse, NumbersAsDoublesInDepth) {
  Value v = NumbersAsDoubles(parse(R"({"i":1,"u":18446744073709551615,"a":[-2,{"x":3}],"s":"4"})"));
  EXPECT_TRUE(v.at("i").is_double());
  EXPECT_TRUE(v.at("u").is_double());
  EXPECT_TRUE(v.at("a").at(0).is_double());
  EXPECT_TRUE(v.at("a").at(1).at("x").is_double());
  EXPECT_TRUE(v.at("s").is_string());
  EXPECT_EQ(ToJson(v), R"({"a":[-2,{"x":3}],"i":1,"s":"4","u":18446744073709552000})");
}

// A record with one field of every kind, written out so a case can state all of it at once.
struct Record {
  std::string id;
  std::string action;
  std::optional<std::string> param;
  bool flag = false;
  std::vector<std::string> ids;
  std::optional<AnyMap> options;

  // The decoder holds pointers to this Record's fields, so it must not outlive the Record.
  RecordDecoder Decoder() {
    return RecordDecoder()
        .Text("id", &id)
        .Text("action", &action)
        .Raw("param", &param)
        .Bool("flag", &flag)
        .TextList("ids", &ids)
        .Map("options", &options);
  }

  // An absent param is written as "[absent]" and absent options as null, so both states show in
  // the compared string.
  std::string Json() const {
    std::string out;
    ObjectWriter o(out);
    WriteString(o.Key("id"), id);
    WriteString(o.Key("action"), action);
    WriteString(o.Key("param"), param.value_or("[absent]"));
    WriteBool(o.Key("flag"), flag);
    WriteStringList(o.Key("ids"), ids);
    if (options) {
      WriteMap(o.Key("options"), *options);
    } else {
      WriteNull(o.Key("options"));
    }
    o.End();
    return out;
  }
};

// A fresh Record written out: the expected result whenever decoding sets nothing.
constexpr std::string_view kEmpty =
    R"({"id":"","action":"","param":"[absent]","flag":false,"ids":[],"options":null})";

struct DecodeCase {
  std::string_view in;
  std::string_view failure;  // a part of the failure text; empty when the decoding succeeds
  std::string_view record;   // the record afterwards, failed or not
};

// The member pointer lets one check serve both DecodeFirst and DecodeOnly. The record is compared
// even after a failure, because members decoded around a bad one stay filled.
void checkDecoding(const DecodeCase& c, Status (RecordDecoder::*decode)(std::string_view) const) {
  Record r;
  Status s = (r.Decoder().*decode)(c.in);
  if (c.failure.empty()) {
    EXPECT_TRUE(s.ok()) << "input: " << c.in << ": " << s.text();
  } else {
    EXPECT_FALSE(s.ok()) << "input: " << c.in;
    EXPECT_NE(s.text().find(c.failure), std::string::npos) << "input: " << c.in << ": " << s.text();
  }
  EXPECT_EQ(r.Json(), c.record) << "input: " << c.in;
}

TEST(JsonDecode, FirstValueTable) {
  const DecodeCase cases[] = {
      // Only the first value counts.
      {R"({"id":"1","action":"pause"} trailing {"id":"2"})", "",
       R"({"id":"1","action":"pause","param":"[absent]","flag":false,"ids":[],"options":null})"},
      // Names in other letter case, unknown members, escapes in names.
      {R"({"ID":"1","Action":"x","FLAG":true,"other":[{"id":"}"}],"\u0069ds":["a"]})", "",
       R"({"id":"1","action":"x","param":"[absent]","flag":true,"ids":["a"],"options":null})"},
      // The last occurrence wins, whatever its letter case, but null leaves the field.
      {R"({"id":"a","id":"b","action":"a","ACTION":"b","flag":true,"flag":null})", "",
       R"({"id":"b","action":"b","param":"[absent]","flag":true,"ids":[],"options":null})"},
      {R"({"ACTION":"b","action":"a","param":1,"param":null})", "",
       R"({"id":"","action":"a","param":"1","flag":false,"ids":[],"options":null})"},
      // Raw members keep their bytes, blanks inside and number spelling included.
      {R"({"param": { "a" : [1, 2.50] } ,"id":"k"})", "",
       R"({"id":"k","action":"","param":"{ \"a\" : [1, 2.50] }","flag":false,"ids":[],"options":null})"},
      {R"({"param":{"s":"}]\"{\\","t":[]},"id":"k"})", "",
       R"({"id":"k","action":"","param":"{\"s\":\"}]\\\"{\\\\\",\"t\":[]}","flag":false,"ids":[],"options":null})"},
      {R"({"param":"s\"q<\u00e9>"})", "",
       R"({"id":"","action":"","param":"\"s\\\"q\u003c\\u00e9\u003e\"","flag":false,"ids":[],"options":null})"},
      {"{\"param\":[\"\xff\"]}", "",
       "{\"id\":\"\",\"action\":\"\",\"param\":\"[\\\"\\ufffd\\\"]\",\"flag\":false,\"ids\":[],\"options\":null}"},
      {R"({"param":null,"id":null,"ids":null,"options":null})", "", kEmpty},
      {R"({"ids":["a",null,"b"],"options":{"n":1,"l":[2,{"x":"y"}]}})", "",
       R"({"id":"","action":"","param":"[absent]","flag":false,"ids":["a","","b"],"options":{"l":[2,{"x":"y"}],"n":1}})"},
      {"null", "", kEmpty},
      {"{}", "", kEmpty},
      // A wrong kind fails the decoding; every other member is still filled.
      {R"({"id":7,"action":"x","flag":true})", R"(cannot decode number into field "id" of type string)",
       R"({"id":"","action":"x","param":"[absent]","flag":true,"ids":[],"options":null})"},
      {R"({"id":7,"id":"x"})", R"(field "id")",
       R"({"id":"x","action":"","param":"[absent]","flag":false,"ids":[],"options":null})"},
      {R"({"flag":"true","id":"x"})", R"(cannot decode string into field "flag" of type bool)",
       R"({"id":"x","action":"","param":"[absent]","flag":false,"ids":[],"options":null})"},
      {R"({"flag":1})", R"(cannot decode number into field "flag" of type bool)", kEmpty},
      {R"({"ids":"a","id":"x"})", R"(cannot decode string into field "ids" of type array of strings)",
       R"({"id":"x","action":"","param":"[absent]","flag":false,"ids":[],"options":null})"},
      {R"({"ids":["a",1]})", R"(cannot decode number into field "ids[1]" of type string)", kEmpty},
      {R"({"options":[1]})", R"(cannot decode array into field "options" of type object)", kEmpty},
      {R"({"options":{"big":1e400}})", R"(number out of range in field "options")", kEmpty},
      // Only the first failure is told.
      {R"({"id":{},"action":[]})", R"(cannot decode object into field "id")", kEmpty},
      // Values that are not objects, and no value at all.
      {"[1]", "cannot decode array into an object", kEmpty},
      {R"("x")", "cannot decode string into an object", kEmpty},
      {"7", "cannot decode number into an object", kEmpty},
      {"true", "cannot decode bool into an object", kEmpty},
      {"", "unexpected end of JSON input", kEmpty},
      {"  ", "unexpected end of JSON input", kEmpty},
      {R"({"id":"1")", "unexpected end of JSON input", kEmpty},
      {R"({"id":"1",})", "syntax error", kEmpty},
  };
  // DecodeFirst stops after the first JSON value, so trailing text never fails a row here.
  for (const DecodeCase& c : cases) checkDecoding(c, &RecordDecoder::DecodeFirst);
}

// DecodeOnly fails on trailing non-whitespace and names its offset, such as 11 for the x in
// {"id":"1"} x. On that failure no field is set, unlike a wrong-kind failure.
TEST(JsonDecode, OnlyValueTable) {
  const DecodeCase cases[] = {
      {" {\"id\":\"1\"} \r\n\t", "",
       R"({"id":"1","action":"","param":"[absent]","flag":false,"ids":[],"options":null})"},
      {R"({"id":"1"} x)", "text after the JSON value at offset 11", kEmpty},
      {R"({"id":"1"}{})", "text after the JSON value at offset 10", kEmpty},
      {R"({"param" :  [ 1 ] })", "",
       R"({"id":"","action":"","param":"[ 1 ]","flag":false,"ids":[],"options":null})"},
      {"", "unexpected end of JSON input", kEmpty},
  };
  for (const DecodeCase& c : cases) checkDecoding(c, &RecordDecoder::DecodeOnly);
}

// Null members and a top-level null both leave every previously decoded field unchanged.
TEST(JsonDecode, NullLeavesEveryFieldAsItWas) {
  Record r;
  ASSERT_TRUE(r.Decoder()
                  .DecodeFirst(R"({"id":"i","action":"a","param":[1],"flag":true,"ids":["x"],"options":{"k":1}})")
                  .ok());
  const std::string before = r.Json();
  ASSERT_TRUE(r.Decoder()
                  .DecodeFirst(R"({"id":null,"action":null,"param":null,"flag":null,"ids":null,"options":null})")
                  .ok());
  EXPECT_EQ(r.Json(), before);
  ASSERT_TRUE(r.Decoder().DecodeFirst("null").ok());
  EXPECT_EQ(r.Json(), before);
}

// An exact name match takes the member. Without one, a case-insensitive match goes to the first
// bound field, so "NAME" fills the field bound as "name".
TEST(JsonDecode, ExactNameBeforeLetterCase) {
  struct Case {
    std::string_view in;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {R"({"Name":"x"})", "", "x"},
      {R"({"name":"x"})", "x", ""},
      {R"({"NAME":"x"})", "x", ""},  // neither exact: the first bound field
      {R"({"NAME":"x","Name":"y"})", "x", "y"},
  };
  for (const Case& c : cases) {
    std::string lower, upper;
    ASSERT_TRUE(RecordDecoder().Text("name", &lower).Text("Name", &upper).DecodeFirst(c.in).ok());
    EXPECT_EQ(lower, c.lower) << c.in;
    EXPECT_EQ(upper, c.upper) << c.in;
  }
}

// Map decoding turns numbers at every depth into doubles, including the max uint64, while booleans
// stay booleans.
TEST(JsonDecode, MapNumbersAreDoubles) {
  Record r;
  ASSERT_TRUE(r.Decoder().DecodeFirst(R"({"options":{"n":1,"u":18446744073709551615,"l":[2,{"x":3}],"b":true}})").ok());
  ASSERT_TRUE(r.options);
  EXPECT_TRUE(r.options->at("n").is_double());
  EXPECT_TRUE(r.options->at("u").is_double());
  EXPECT_TRUE(r.options->at("l").at(0).is_double());
  EXPECT_TRUE(r.options->at("l").at(1).at("x").is_double());
  EXPECT_TRUE(r.options->at("b").is_bool());
}

// A custom setter gets both the parsed value and the member's source text, trimmed, such as "5".
// Null never reaches it, while the differently cased "Id" does. The setter's failure status
// becomes the decoding result, and other members are still set.
TEST(JsonDecode, CustomFieldsSeeValueAndSourceText) {
  std::vector<std::string> seen;
  std::string other;
  auto decoder = RecordDecoder()
                     .Custom("id",
                             [&](const Value& v, std::string_view raw) {
                               seen.emplace_back(raw);
                               return v.is_uint64() || v.is_int64() ? Status() : WrongKind("id", v, "number");
                             })
                     .Text("other", &other);
  Status s = decoder.DecodeFirst(R"({"id": 5 ,"id":null,"other":"o","Id":"5"})");
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "\"5\""}));  // null never reaches the setter
  EXPECT_EQ(s.text(), R"(cannot decode string into field "id" of type number)");
  EXPECT_EQ(other, "o");
}

// Decode on an already parsed value has no source text, so the raw param is rewritten from the
// value: keys sorted, spacing removed and < escaped.
TEST(JsonDecode, ParsedValueWithoutSourceText) {
  Record r;
  ASSERT_TRUE(r.Decoder().Decode(parse(R"({"param": {"b": 1, "a": "<"}, "ID": "x"})")).ok());
  EXPECT_EQ(r.Json(),
            R"({"id":"x","action":"","param":"{\"a\":\"\\u003c\",\"b\":1}","flag":false,"ids":[],"options":null})");
}

}  // namespace
}  // namespace quelta::json
