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
#include "test_service.h"

extern char** environ;

namespace quelta::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr unsigned short kPort = 20919;

// Polls cond every 20 ms up to the bound.
template <class Cond>
bool eventually(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Holds the port's lock, shared by every test that binds it, for its lifetime.
class PortLock {
 public:
  PortLock() : fd_(::open("/tmp/quelta-port-20919.lock", O_CREAT | O_RDWR, 0666)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~PortLock() { ::close(fd_); }

 private:
  int fd_;
};

// The service as a child process, its output in files under the temporary root.
class ServiceProcess {
 public:
  explicit ServiceProcess(const TempProfile& home)
      : out_(home.path() + "/stdout"), err_(home.path() + "/stderr"),
        log_(home.path() + "/roaming/.Quelta/log") {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(QUELTA_SERVICE_BINARY), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, QUELTA_SERVICE_BINARY, &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  bool Running() {
    if (exited_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit status, or -1 when the process does not end within the bound.
  int Wait() { return eventually([&] { return !Running(); }) ? status_ : -1; }
  bool Serving() {
    return eventually([&] {
      if (!Running()) return true;
      asio::io_context io;
      asio::ip::tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect({asio::ip::make_address("127.0.0.1"), kPort}, ec);
      return !ec;
    }) && Running();
  }

  std::string Log() const { return ReadFile(log_); }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_, err_, log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

class ServiceBinaryTest : public ::testing::Test {
 protected:
  PortLock lock_;
  TempProfile home_;
};

TEST_F(ServiceBinaryTest, FirstStartWritesSettingsBeforeTheLogHasALine) {
  ServiceProcess service(home_);
  ASSERT_TRUE(service.Serving()) << service.Err();
  EXPECT_EQ(ReadFile(settings::GetAppConfigPath()), "dir=" + home_.path() + "/home/Downloads \n");
  // The settings were saved while lines still went to standard error only.
  EXPECT_NE(service.Err().find("save app config file to:"), std::string::npos) << service.Err();
  service.Signal(SIGINT);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_EQ(service.Log().find("save app config file to:"), std::string::npos) << service.Log();
  EXPECT_EQ(service.Out().find("save app config file to:"), std::string::npos) << service.Out();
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
