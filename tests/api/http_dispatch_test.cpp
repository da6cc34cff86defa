/*
 * Sends requests to the "/http" endpoint of a running TestService and checks the reply envelope.
 * Any body, decodable or not, gets a 200 JSON reply with five members. An action with no handler
 * gets an empty 500, a recovery log entry and no access log line. The fixture maps "echo" and
 * "fail" and counts how often echo runs through an atomic it owns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>

#include "../host/test_service.h"
#include "api/result_data.h"
#include "common/json.h"

namespace quelta::testing {
namespace {

// "echo" answers with the raw param it was given as a JSON string, or data null when it
// got none; "fail" answers with a failure code.
class HttpDispatchTest : public ::testing::Test {
 protected:
  // Takes a pointer to the fixture's counter so each test can see how many times echo actually
  // ran.
  static api::ApiMap actions(std::atomic<int>* runs) {
    api::ApiMap m;
    m.Add("echo", [runs](std::optional<std::string> param) -> boost::asio::awaitable<api::Reply> {
      ++*runs;
      // An absent or null param gives data null.
      if (!param) co_return api::ResultSuccess();
      std::string text;
      // The raw param text is quoted as a JSON string, so param "x" comes back as data holding the
      // three characters "x" with its quotes.
      json::WriteString(text, *param);
      co_return api::ResultSuccess(text);
    });
    m.Add("fail", [](std::optional<std::string>) -> boost::asio::awaitable<api::Reply> {
      co_return api::ResultError(api::kCodeFailed, "it broke");
    });
    return m;
  }

  std::atomic<int> runs_{0};
  // Built after runs_, so the pointer handed to actions refers to an already constructed counter.
  TestService svc_{actions(&runs_)};
};

struct EnvelopeCase {
  std::string body;
  std::string id, action;
  std::int64_t code;
  boost::json::value data;  // expected "data"; a string for echo's param text
  int runs;                 // how often echo ran
};

TEST_F(HttpDispatchTest, AnswersEveryEnvelopeWith200) {
  using boost::json::value;
  // Member names match in any letter case, text after the first JSON value is ignored, and a param
  // of null counts as none. A numeric id cannot be decoded: the reply is 2001 with empty id and
  // action, and echo does not run.
  const EnvelopeCase cases[] = {
      {R"({"id":"7","action":"echo"})", "7", "echo", 0, nullptr, 1},
      {R"({"id":"7","action":"fail"})", "7", "fail", 3001, nullptr, 0},
      {R"({"ID":"7","Action":"echo"})", "7", "echo", 0, nullptr, 1},
      {R"({"id":"1","action":"echo"} and then some text)", "1", "echo", 0, nullptr, 1},
      {R"({"id":"1","action":"echo","param":null})", "1", "echo", 0, nullptr, 1},
      {R"({"id":"1","action":"echo","param":"x"})", "1", "echo", 0, value("\"x\""), 1},
      {R"({"id":"1","action":"echo","param": { "a" : [1, 2.50] } })", "1", "echo", 0,
       value(R"({ "a" : [1, 2.50] })"), 1},
      // Envelopes that cannot be decoded: 2001, no id or action, nothing run.
      {"", "", "", 2001, nullptr, 0},
      {"hello", "", "", 2001, nullptr, 0},
      {R"({"id":7,"action":"echo"})", "", "", 2001, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    int before = runs_;
    Response res = Fetch(svc_.Port(), MakeRequest(http::verb::post, "/http", c.body));
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res[http::field::content_type], "application/json; charset=utf-8");
    ASSERT_FALSE(res.body().empty());
    // The body ends right after the JSON, with no newline.
    EXPECT_NE(res.body().back(), '\n');
    auto reply = boost::json::parse(res.body()).as_object();
    // Exactly id, action, code, msg and data.
    EXPECT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply.at("id"), c.id.c_str());
    EXPECT_EQ(reply.at("action"), c.action.c_str());
    EXPECT_EQ(reply.at("code").as_int64(), c.code);
    EXPECT_EQ(reply.at("data"), c.data);
    if (c.code == 2001) {
      EXPECT_FALSE(reply.at("msg").as_string().empty());
    }
    // Counts the difference from before, so one case's runs are not charged to the next.
    EXPECT_EQ(runs_ - before, c.runs);
  }
}

TEST_F(HttpDispatchTest, RequestWithoutHandlerIs500WithoutAccessLogLine) {
  // Handler lookup matches the action name exactly, so "Echo" finds nothing, although member names
  // are matched in any case. A missing action and a body of null both decode to an empty action.
  for (std::string body : {R"({"id":"1","action":"Echo"})", R"({"id":"1","action":"nope"})",
                           R"({"id":"1"})", "null"}) {
    SCOPED_TRACE(body);
    std::string log_before = svc_.access_log.Text();
    Response res = Fetch(svc_.Port(), MakeRequest(http::verb::post, "/http", body));
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(svc_.access_log.Text(), log_before);
  }
  EXPECT_EQ(runs_, 0);
  // The recovery log records the failed lookup for the first body; the access log above stays
  // unchanged for every body.
  EXPECT_NE(svc_.recovery.Text().find(" panic recovered:\nno handler for action \"Echo\"\n"),
            std::string::npos);
  // The service goes on serving.
  Response res = Fetch(svc_.Port(), MakeRequest(http::verb::post, "/http",
                                                R"({"id":"2","action":"echo"})"));
  // After four failing requests a normal request still succeeds.
  EXPECT_EQ(res.result_int(), 200u);
}

}  // namespace
}  // namespace quelta::testing
