/*
 * Tests DecodeRequestParam, which reads id, action and param from a request body, and the JSON
 * that ResultData writes for replies. Decoding fills the RequestParam even when it fails, so the
 * cases check every member in all cases.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/request_param.h"
#include "api/result_data.h"

namespace quelta::api {
namespace {

struct DecodeCase {
  std::string body;
  bool ok;
  std::string id, action;
  std::optional<std::string> param;
};

TEST(RequestParamTest, DecodesTheEnvelope) {
  // Member names match in any case. A repeated key keeps its last value, and only the first JSON
  // value of the body is read. A body of null, or a member set to null, leaves the defaults, with
  // param as nullopt.
  const DecodeCase cases[] = {
      {R"({"id":"7","action":"pause","param":{"ids":["a"]}})", true, "7", "pause",
       R"({"ids":["a"]})"},
      // The param's text is kept byte for byte, blanks included.
      {R"({"param": { "b" : [1, 2.50] } ,"id":"1"})", true, "1", "", R"({ "b" : [1, 2.50] })"},
      {R"({"id":"1","action":"x","param":null})", true, "1", "x", std::nullopt},
      {R"({"param":"text"})", true, "", "", R"("text")"},
      {R"({"ID":"8","Action":"getList","PARAM":[]})", true, "8", "getList", "[]"},
      {R"({"id":"1","id":"2"})", true, "2", "", std::nullopt},
      {R"({"id":"1","action":"a"} {"id":"2"} trailing)", true, "1", "a", std::nullopt},
      {"null", true, "", "", std::nullopt},
      {R"({"id":"1","action":null})", true, "1", "", std::nullopt},
      // A wrong kind fails, with the other members still read.
      {R"({"id":7,"action":"pause"})", false, "", "pause", std::nullopt},
      {R"({"id":"7","action":["pause"]})", false, "7", "", std::nullopt},
      {"", false, "", "", std::nullopt},
      {"hello", false, "", "", std::nullopt},
      {"[1]", false, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Fresh for each case, so leftover members from a previous case cannot hide a missing one.
    RequestParam req;
    Status s = DecodeRequestParam(c.body, &req);
    EXPECT_EQ(s.ok(), c.ok) << s.text();
    if (!c.ok) {
      EXPECT_FALSE(s.text().empty());
    }
    EXPECT_EQ(req.Id, c.id);
    EXPECT_EQ(req.Action, c.action);
    EXPECT_EQ(req.Param, c.param);
  }
}

// Members are always written in the order id, action, code, msg, data. Data is null when no data
// text was given.
TEST(ResultDataTest, WritesFiveMembersInOrder) {
  ResultData r = ResultSuccess();
  r.Id = "1";
  r.Action = "pause";
  EXPECT_EQ(r.ToJson(), R"({"id":"1","action":"pause","code":0,"msg":"success","data":null})");

  r = Result(3001, "<bad> & \"worse\"", R"({ "b": [1, 2] })");
  EXPECT_EQ(r.ToJson(),
            R"({"id":"","action":"","code":3001,"msg":"\u003cbad\u003e \u0026 \"worse\"",)"
            R"("data":{"b":[1,2]}})");
  EXPECT_EQ(ResultError(2001, "params error").ToJson(),
            R"({"id":"","action":"","code":2001,"msg":"params error","data":null})");
}

}  // namespace
}  // namespace quelta::api
