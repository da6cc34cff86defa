#include "jsonrpc/records.h"

#include <gtest/gtest.h>

#include <set>

namespace quelta::jsonrpc {
namespace {

// Leaves IsString at its default, so Num(5) and Text("5") must compare unequal.
ID Num(std::uint64_t n) {
  ID id;
  id.Num = n;
  return id;
}

ID Text(std::string s) {
  ID id;
  id.Str = std::move(s);
  id.IsString = true;
  return id;
}

TEST(JsonRpcId, UnmarshalMarshalAndString) {
  struct Case {
    std::string_view json;
    ID want;
    std::string_view marshal;
    std::string_view text;
  };
  // null reads as number 0, the whole uint64 range is accepted, and marshalling escapes < and &
  // while String keeps them.
  const Case cases[] = {
      {"5", Num(5), "5", "5"},
      {R"("5")", Text("5"), R"("5")", R"("5")"},
      {"0", Num(0), "0", "0"},
      {"null", Num(0), "0", "0"},
      {"18446744073709551615", Num(18446744073709551615u), "18446744073709551615",
       "18446744073709551615"},
      {"1765939475123456789", Num(1765939475123456789u), "1765939475123456789", "1765939475123456789"},
      {R"("")", Text(""), R"("")", R"("")"},
      {R"("a<b&\"c\\")", Text("a<b&\"c\\"), R"("a\u003cb\u0026\"c\\")", R"("a<b&\"c\\")"},
  };
  for (const Case& c : cases) {
    // Starting from a text ID shows that parsing a number clears IsString and Str.
    ID id = Text("before");  // every field is overwritten, null included
    Status s = id.UnmarshalJSON(c.json);
    EXPECT_TRUE(s.ok()) << c.json << ": " << s.text();
    EXPECT_EQ(id, c.want) << c.json;
    EXPECT_EQ(id.MarshalJSON(), c.marshal) << c.json;
    EXPECT_EQ(id.String(), c.text) << c.json;
  }
}

TEST(JsonRpcId, RejectsWhatIsNeitherUnsignedNorText) {
  // Negatives, fractions, exponents, 2^64, non-scalars, empty input and trailing junk are all
  // refused.
  for (std::string_view json :
       {"-1", "1.5", "5.0", "1e3", "18446744073709551616", "true", "[5]", R"({"id":5})", "", "5x"}) {
    ID id = Num(7);
    EXPECT_FALSE(id.UnmarshalJSON(json).ok()) << json;
    // A failed parse must leave the ID as it was.
    EXPECT_EQ(id, Num(7)) << json << " changed the identifier";
  }
}

TEST(JsonRpcId, NumberAndTextOfTheSameDigitsDiffer) {
  EXPECT_NE(Num(5), Text("5"));
  EXPECT_NE(Num(0), Text(""));
  EXPECT_EQ(Text("5"), Text("5"));
}

TEST(JsonRpcId, TextFormQuotesLikeAGoLiteral) {
  struct Case {
    std::string_view str;
    std::string_view text;
  };
  const Case cases[] = {
      {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"é € 😀 日本", "\"é € 😀 日本\""},
      {"\u00a0\u00ad\u200b\u2028\ufeff", R"("\u00a0\u00ad\u200b\u2028\ufeff")"},
      {"\u0085", R"("\u0085")"},
      {"\U000e0001\U000f0000", R"("\U000e0001\U000f0000")"},
      {"a\xff" "b\xc3", R"("a\xffb\xc3")"},
      {"\xc0\x80\xed\xa0\x80", R"("\xc0\x80\xed\xa0\x80")"},  // overlong form, surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(std::string(c.str)).String(), c.text);
  }
}

TEST(JsonRpcId, CreateIdNeverRepeats) {
  std::set<std::uint64_t> seen;
  std::uint64_t last = 0;
  // 10000 strictly increasing values are also distinct; the set checks that once more.
  for (int i = 0; i < 10000; ++i) {
    ID id = CreateID();
    EXPECT_FALSE(id.IsString);
    EXPECT_GT(id.Num, last);
    last = id.Num;
    seen.insert(id.Num);
  }
  EXPECT_EQ(seen.size(), 10000u);
  EXPECT_EQ(std::to_string(last).size(), 19u);  // nanoseconds since 1970, for present-day clocks
}

TEST(JsonRpcRequest, Encoding) {
  // NewRequest fills in a fresh id, so the expected text reuses that id's own marshalled form.
  Request fresh = NewRequest();
  fresh.Method = "aria2.tellActive";
  // Unset params encode as null; members come in the order jsonrpc, id, method, params.
  EXPECT_EQ(fresh.Encode(), R"({"jsonrpc":"2.0","id":)" + fresh.Id.MarshalJSON() +
                                R"(,"method":"aria2.tellActive","params":null})");

  Request r;
  r.Id = Text("x<1>");
  r.Method = "aria2.addUri";
  // Notify leaves no trace in the encoding: the id is still written.
  r.Notify = true;
  // SetParams keeps the value but the encoding compacts it, dropping whitespace and escaping &.
  r.SetParams(R"([ "token:s" , ["http://h/a&b"], {"dir" : "/tmp"} ])");
  EXPECT_EQ(r.Encode(),
            R"({"jsonrpc":"2.0","id":"x\u003c1\u003e","method":"aria2.addUri",)"
            R"("params":["token:s",["http://h/a\u0026b"],{"dir":"/tmp"}]})");

  r.Params.reset();
  // meta appears after params only when set, and is compacted like params.
  r.Meta = R"({"k": 1})";
  EXPECT_EQ(r.Encode(),
            R"({"jsonrpc":"2.0","id":"x\u003c1\u003e","method":"aria2.addUri","params":null,"meta":{"k":1}})");
}

TEST(JsonRpcResponse, Decoding) {
  Result<Response> r = ParseResponse(
      R"({"jsonrpc":"2.0","ID":"7","result":{"gid" : "a"},"error":null,"params":[1]} trailing)");
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(r->Jsonrpc, "2.0");
  EXPECT_EQ(r->Id, Text("7"));
  EXPECT_EQ(r->Result, R"({"gid" : "a"})");  // raw members keep their bytes
  // An error member of null counts as no error.
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->Params, "[1]");

  // A notification without an id, or with a null id, parses with id 0.
  for (std::string_view msg : {R"({"method":"aria2.onDownloadStart"})", R"({"id":null,"method":"m"})"}) {
    Result<Response> n = ParseResponse(msg);
    ASSERT_TRUE(n.ok()) << msg;
    EXPECT_EQ(n->Id, Num(0)) << msg;
  }

  // A bad id fails the parse, yet the method read earlier is kept in the partial response.
  for (std::string_view msg : {R"({"method":"m","id":-1})", R"({"method":"m","id":1.5})", R"({"method":"m","id":true})"}) {
    Response partial;
    EXPECT_FALSE(ParseResponse(msg, &partial).ok()) << msg;
    EXPECT_EQ(partial.Method, "m") << msg;
  }
  EXPECT_FALSE(ParseResponse("not json").ok());
  EXPECT_FALSE(ParseResponse("[]").ok());
}

TEST(JsonRpcResponse, CheckError) {
  struct Case {
    std::string_view msg;
    bool failed;
    std::string_view text;
  };
  // Only an absent or null error passes; any other value fails. The code is shown only when it is
  // a string, and message is matched regardless of case.
  const Case cases[] = {
      {R"({"id":1,"result":"OK"})", false, ""},
      {R"({"id":1,"error":null})", false, ""},
      {R"({"id":1,"error":{}})", true, "download core error, code: , message: "},
      {R"({"id":1,"error":{"code":"E1","message":"bad uri"}})", true,
       "download core error, code: E1, message: bad uri"},
      {R"({"id":1,"error":{"code":1,"message":"Unauthorized"}})", true,
       "download core error, code: , message: Unauthorized"},
      {R"({"id":1,"error":{"Message":"case","code":null,"data":[1]}})", true,
       "download core error, code: , message: case"},
      {R"({"id":1,"error":"oops"})", true, "download core error, code: , message: "},
  };
  for (const Case& c : cases) {
    Result<Response> r = ParseResponse(c.msg);
    ASSERT_TRUE(r.ok()) << c.msg;
    Status s = r->CheckError();
    EXPECT_EQ(!s.ok(), c.failed) << c.msg;
    EXPECT_EQ(s.text(), c.text) << c.msg;
    if (c.failed) {
      // Every failure is reported as an engine error.
      EXPECT_EQ(s.kind(), Status::Kind::kEngine) << c.msg;
    }
  }
}

}  // namespace
}  // namespace quelta::jsonrpc
