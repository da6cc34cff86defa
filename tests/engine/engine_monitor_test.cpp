#include "engine/engine_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "engine/thread.h"
#include "../common/scoped_env.h"
#include "../common/test_files.h"
#include "engine_test_util.h"

namespace quelta::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RunIo;
using testing::Sleep;
using testing::TempDir;
using testing::WaitUntil;

// The engine stand-in: a shell script that notes each start in a file beside it.
struct Helper {
  TempDir dir;
  std::string path = dir.path() + "/engine.sh";

  explicit Helper(const std::string& body) {
    testing::WriteFile(path, "#!/bin/sh\necho run >> '" + dir.path() + "/runs'\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
  }
  int Runs() const {
    std::string runs = testing::ReadFile(dir.path() + "/runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
};

// A monitor over a helper program, with short delays and a recorded connection series.
struct Rig {
  Event ctx;
  std::string printed;
  std::vector<std::chrono::steady_clock::time_point> connects;
  int refuse_connects = 0;  // the first attempts that fail
  std::shared_ptr<Thread> thread;
  std::shared_ptr<EngineMonitor> monitor;

  Rig(asio::any_io_executor ex, std::string cmd, RestartBackoff backoff)
      : ctx(ex),
        thread(std::make_shared<Thread>(ex, std::move(cmd), std::vector<std::string>{"--a=1"},
                                        Thread::Options{"quelta-no-such-image", 300ms})),
        monitor(std::make_shared<EngineMonitor>(
            thread, ctx,
            [this]() -> asio::awaitable<bool> {
              connects.push_back(std::chrono::steady_clock::now());
              co_return static_cast<int>(connects.size()) > refuse_connects;
            },
            backoff, [this](std::string_view s) { printed += s; })) {}

  bool Printed(std::string_view s) const { return printed.find(s) != std::string::npos; }

  asio::awaitable<void> Stop() {
    ctx.Fire();
    co_await monitor->WaitStopped();
  }
};

constexpr RestartBackoff kFast{20ms, 80ms, 60s};
// Runs like an engine, but for 20 s at most, so a crashed test leaves nothing behind.
const std::string kIdle = "i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done";

TEST(EngineMonitor, RelaysOutputWithPrefixesAndDoesNotRestartAfterCleanExit) {
  Helper helper("printf 'line one\\nline two\\n'; sleep 0.1; echo oops >&2; sleep 0.1; exit 0");
  RunIo([&]() -> asio::awaitable<void> {
    Rig rig(co_await asio::this_coro::executor, helper.path, kFast);
    co_await rig.monitor->Start();
    EXPECT_TRUE(co_await WaitUntil([&] { return rig.Printed("exit signal"); }));
    co_await Sleep(300ms);  // many restart delays
    co_await rig.Stop();

    // A chunk ending in a line feed is followed by an empty line.
    EXPECT_EQ(rig.printed,
              "line one\nline two\n\n"
              "receiver for core engine\uFF1A oops\n\n"
              "core engine exit signal\uFF1A <nil>\n");
    EXPECT_EQ(helper.Runs(), 1);
    EXPECT_EQ(rig.connects.size(), 1u);
  });
}

TEST(EngineMonitor, RestartsAfterErrorExitOnGrowingDelays) {
  struct Case {
    std::string name;
    bool missing;  // the executable is not there at all
    std::string report;
  };
  const Case cases[] = {
      {"error exit", false, "core engine exit signal\uFF1A exit status 3\n"},
      {"missing executable", true, "core engine exit signal\uFF1A fork/exec "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Helper helper("exit 3");
    std::string cmd = c.missing ? helper.dir.path() + "/absent" : helper.path;
    RunIo([&]() -> asio::awaitable<void> {
      Rig rig(co_await asio::this_coro::executor, cmd, kFast);
      rig.refuse_connects = 1000;  // an engine that answers starts the delays afresh
      co_await rig.monitor->Start();
      EXPECT_TRUE(co_await WaitUntil([&] { return rig.connects.size() >= 5; }));
      co_await rig.Stop();

      EXPECT_TRUE(rig.Printed(c.report)) << rig.printed;
      if (!c.missing) {
        EXPECT_GE(helper.Runs(), 4);  // the last may have been stopped before its first line
      }
      // Each restart waits at least its delay: 20, 40, 80, then 80 ms (the cap).
      const std::chrono::milliseconds least[] = {20ms, 40ms, 80ms, 80ms};
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GE(rig.connects[i + 1] - rig.connects[i], least[i]) << "restart " << i + 1;
    });
  }
}

TEST(EngineMonitor, KeepsConnectingToARunningEngine) {
  Helper helper(kIdle);
  RunIo([&]() -> asio::awaitable<void> {
    Rig rig(co_await asio::this_coro::executor, helper.path, kFast);
    rig.refuse_connects = 3;
    co_await rig.monitor->Start();
    EXPECT_TRUE(co_await WaitUntil([&] { return rig.connects.size() >= 4; }));
    co_await Sleep(300ms);  // connected: no further attempts
    EXPECT_EQ(rig.connects.size(), 4u);
    EXPECT_EQ(helper.Runs(), 1);
    co_await rig.Stop();
  });
}

TEST(EngineMonitor, ServiceEndStopsTheEngine) {
  struct Case {
    std::string name;
    std::string body;
    std::string exit;  // the last exit report
    std::string output;
  };
  const Case cases[] = {
      // The engine saves its session on SIGTERM and exits by itself.
      {"asked to exit", "trap 'echo saving; exit 0' TERM; " + kIdle,
       "core engine exit signal\uFF1A <nil>\n", "saving\n"},
      // One that ignores the request is killed after the grace period.
      {"killed", "trap '' TERM; " + kIdle,
       "core engine exit signal\uFF1A signal: killed\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Helper helper(c.body);
    RunIo([&]() -> asio::awaitable<void> {
      Rig rig(co_await asio::this_coro::executor, helper.path, kFast);
      co_await rig.monitor->Start();
      co_await Sleep(200ms);  // the trap is set
      co_await rig.Stop();
      EXPECT_FALSE(rig.thread->Running());
      EXPECT_TRUE(rig.Printed(c.exit)) << rig.printed;
      EXPECT_TRUE(rig.Printed(c.output)) << rig.printed;
      EXPECT_EQ(helper.Runs(), 1);
    });
  }
}

TEST(EngineMonitor, GetOsCmdIsUnderTheWorkingDirectory) {
  std::string wd = std::filesystem::current_path().string();
  EXPECT_EQ(GetOsCmd("QueltaDefault"), wd + "/bin/linux/QueltaDefault");
}

}  // namespace
}  // namespace quelta::engine
