/*
 * Drives the getAppConfig and setAppConfig actions through a running test service over POST /http,
 * with a temporary profile whose settings file is read back after each call. Each test gets a
 * fresh profile and a service that has only the app-config actions. The cases cover the
 * first-start default, whole-file replacement, rejected keys and values, values of other JSON
 * kinds, a deleted file and a missing parameter.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "../common/temp_profile.h"
#include "../common/test_files.h"
#include "../host/test_service.h"
#include "api/app_config.h"
#include "common/settings_file.h"

namespace quelta::testing {
namespace {

api::ApiMap appConfigActions() {
  api::ApiMap map;
  api::AddAppConfigActions(map);
  return map;
}

class AppConfigTest : public ::testing::Test {
 protected:
  // The body runs after every member is built, so the settings file is written once the temporary
  // profile exists.
  AppConfigTest() { api::InitAppConfig(); }

  boost::json::object call(const std::string& action, const std::string& param_member) {
    // param_member is empty or starts with a comma: ",\"param\":{}" gives
    // {"id":"3","action":"setAppConfig","param":{}}.
    std::string body = R"({"id":"3","action":")" + action + "\"" + param_member + "}";
    Response res = Fetch(svc_.Port(), MakeRequest(http::verb::post, "/http", body));
    EXPECT_EQ(res.result_int(), 200u) << body;
    // A non-200 answer yields an empty object rather than parsing an error body.
    if (res.result_int() != 200u) return {};
    return boost::json::parse(res.body()).as_object();
  }

  TempProfile home_;
  // Declared after home_, so the path is taken once the temporary profile exists.
  const std::string file_ = settings::GetAppConfigPath();
  TestService svc_{appConfigActions()};
};

TEST_F(AppConfigTest, FirstStartWritesDownloadsFolderAndLaterStartsKeepTheFile) {
  std::string downloads = home_.path() + "/home/Downloads";
  EXPECT_EQ(ReadFile(file_), "dir=" + downloads + " \n");

  // getAppConfig gives the same reply whether param is absent, an object or a string.
  for (std::string param : {"", R"(,"param":{"x":1})", R"(,"param":"any")"}) {
    SCOPED_TRACE(param);
    auto reply = call("getAppConfig", param);
    EXPECT_EQ(reply["code"], 0);
    EXPECT_EQ(reply["msg"], "success");
    EXPECT_EQ(reply["data"], (boost::json::object{{"dir", downloads}}));
  }

  // An existing file is kept as it is, whatever its entries.
  WriteFile(file_, "max=5 \n");
  api::InitAppConfig();
  EXPECT_EQ(ReadFile(file_), "max=5 \n");
}

struct SetCase {
  std::string param;
  std::int64_t code;
  std::string msg_part;
  std::string file;  // afterwards; "" = left as it was
};

TEST_F(AppConfigTest, SetReplacesTheWholeFileOrLeavesItUntouched) {
  const std::string before = "dir=" + home_.path() + "/home/Downloads \n";
  const SetCase cases[] = {
      {R"({"Options":{"dir":"/data/dl"}})", 0, "success", "dir=/data/dl \n"},
      {R"({"options":{"dir":"/data/dl","split":"4"}})", 0, "success", "dir=/data/dl \nsplit=4 \n"},
      {R"({})", 0, "success", "<empty>"},
      {R"({"Options":null})", 0, "success", "<empty>"},
      {R"({"Options":"dir"})", 2001, "params error", ""},
      {R"([{"Options":{}}])", 2001, "params error", ""},
      // Keys the engine would run as commands, and entries the file cannot hold.
      {R"({"Options":{"dir":"/d","on-download-complete":"/bin/sh"}})", 2001,
       "on-download-complete", ""},
      {R"({"Options":{" ON-bt-download-complete":"x"}})", 2001, "ON-bt-download-complete", ""},
      {R"({"Options":{"a=b":"x"}})", 2001, "a=b", ""},
      {R"({"Options":{"dir":"/d\nall-proxy=x"}})", 2001, "dir", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    // Each case starts from the same file, so an earlier success cannot carry over.
    WriteFile(file_, before);
    auto reply = call("setAppConfig", R"(,"param":)" + c.param);
    EXPECT_EQ(reply["id"], "3");
    EXPECT_EQ(reply["action"], "setAppConfig");
    EXPECT_EQ(reply["code"], c.code);
    EXPECT_NE(std::string(reply["msg"].as_string()).find(c.msg_part), std::string::npos)
        << reply["msg"];
    // data is null whether the set succeeded or was refused.
    EXPECT_EQ(reply["data"], nullptr);
    // An empty c.file means unchanged, "<empty>" means an empty file, anything else is the exact
    // contents.
    std::string expected = c.file.empty() ? before : c.file == "<empty>" ? "" : c.file;
    EXPECT_EQ(ReadFile(file_), expected);
  }
}

TEST_F(AppConfigTest, ValuesOfAnyKindReadBackAsText) {
  auto reply = call("setAppConfig", R"(,"param":{"Options":{"max":5,"on":true}})");
  EXPECT_EQ(reply["code"], 0);
  reply = call("getAppConfig", "");
  EXPECT_EQ(reply["data"], (boost::json::object{{"max", "5"}, {"on", "true"}}));

  // An empty param empties the file, and an empty config reads back as null data.
  call("setAppConfig", R"(,"param":{})");
  reply = call("getAppConfig", "");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"], nullptr);
}

TEST_F(AppConfigTest, FileDeletedUnderTheRunningService) {
  std::filesystem::remove(file_);
  auto reply = call("getAppConfig", "");
  EXPECT_EQ(reply["code"], 3001);
  EXPECT_FALSE(reply["msg"].as_string().empty());
  EXPECT_EQ(reply["data"], nullptr);

  // setAppConfig writes the file anew although it was missing.
  reply = call("setAppConfig", R"(,"param":{"Options":{"dir":"/x"}})");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(ReadFile(file_), "dir=/x \n");
}

TEST_F(AppConfigTest, SetWithoutParamHasNoHandler) {
  // With param absent or null no handler runs, and the service answers 500 instead of a coded
  // reply.
  for (std::string param : {"", R"(,"param":null)"}) {
    Response res = Fetch(svc_.Port(), MakeRequest(http::verb::post, "/http",
                                                  R"({"id":"1","action":"setAppConfig")" + param + "}"));
    EXPECT_EQ(res.result_int(), 500u);
  }
}

}  // namespace
}  // namespace quelta::testing
