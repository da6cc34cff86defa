// The real service binary, on the production port, with its own APPDATA and HOME.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "../common/temp_profile.h"
#include "../common/test_files.h"
#include "common/settings_file.h"
#include "../engine/engine_lock.h"
#include "service_process.h"
#include "test_service.h"
#include "common/platform.h"

namespace quelta::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ServiceBinaryTest : public ::testing::Test {
 protected:
  EngineLock engine_lock_;
  PortLock port_lock_;
  TempProfile home_;
};

TEST_F(ServiceBinaryTest, FirstStartWritesSettingsBeforeTheLogHasALine) {
  ServiceProcess service(home_);
  ASSERT_TRUE(service.Serving()) << service.Err();
  EXPECT_EQ(ReadFile(settings::GetAppConfigPath()), "dir=" + home_.path() + "/home/Downloads \n");
  // The settings were saved while lines still went to standard error only; the log's
  // one such line is the engine's options file, saved after the outputs were attached.
  EXPECT_NE(service.Err().find("save app config file to:"), std::string::npos) << service.Err();
  service.Signal(SIGINT);
  EXPECT_EQ(service.Wait(), 0);
  auto count = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("save app config file to:", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count(service.Log()), 1u) << service.Log();
  EXPECT_EQ(count(service.Out()), 1u) << service.Out();
}

TEST_F(ServiceBinaryTest, StopSignalsAreLoggedByNameAndEndWithStatus0) {
  const std::pair<int, std::string> cases[] = {
      {SIGINT, "interrupt"}, {SIGTERM, "terminated"}, {SIGHUP, "hangup"}, {SIGQUIT, "quit"}};
  for (const auto& [sig, name] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(home_.path() + "/roaming/.Quelta/log");
    ServiceProcess service(home_);
    ASSERT_TRUE(service.Serving()) << service.Err();
    service.Signal(sig);
    EXPECT_EQ(service.Wait(), 0) << service.Out() << service.Err();
    std::string log = service.Log();
    std::size_t stop = log.find("msg=\"退出信号为：" + name + "\"");
    EXPECT_NE(stop, std::string::npos) << log;
    EXPECT_NE(log.find("msg=\"service exiting\"", stop), std::string::npos) << log;
  }
}

TEST_F(ServiceBinaryTest, PortTakenIsFatalNamingTheAddress) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), kPort});
  ServiceProcess service(home_);
  EXPECT_EQ(service.Wait(), 1);
  std::string log = service.Log();
  EXPECT_NE(log.find("level=fatal"), std::string::npos) << log;
  EXPECT_NE(log.find("listen: listen tcp 127.0.0.1:20919: bind: "), std::string::npos) << log;
  // A fatal exit leaves the engine running; the next launch would end it, but it must not
  // outlive this test's lock.
  platform::KillIfExist("QueltaDefault");
}

// A request whose body is still on its way when the stop signal comes: the service
// answers it before it exits. Expect: 100-continue tells the client that the service
// has read the header and so holds the request in progress.
TEST_F(ServiceBinaryTest, RequestInProgressDelaysTheEndOfTheShutdown) {
  ServiceProcess service(home_);
  ASSERT_TRUE(service.Serving()) << service.Err();
  Client client(kPort);
  std::string body = R"({"id":"5","action":"getAppConfig"})";
  client.WriteRaw("POST /http HTTP/1.1\r\nHost: 127.0.0.1:20919\r\nExpect: 100-continue\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(client.Read().result_int(), 100u);

  service.Signal(SIGINT);
  EXPECT_TRUE(eventually([&] { return service.Log().find("退出信号为：") != std::string::npos; }));
  EXPECT_TRUE(service.Running());
  EXPECT_EQ(service.Log().find("service exiting"), std::string::npos);

  client.WriteRaw(body);
  Response res = client.Read();
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(Member(res.body(), "id"), "\"5\"");
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_NE(service.Log().find("service exiting"), std::string::npos);
}

}  // namespace
}  // namespace quelta::testing
