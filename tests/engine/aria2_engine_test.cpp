// The aria2 adapter against the real engine (aria2c linked as bin/linux/QueltaDefault).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <thread>

#include "common/platform.h"
#include "engine/aria2.h"
#include "../common/free_port.h"
#include "../common/temp_profile.h"
#include "../common/test_files.h"
#include "common/settings_file.h"
#include "engine_lock.h"
#include "engine_test_util.h"

namespace quelta::engine::aria2 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using testing::EngineLock;
using testing::FreePort;
using testing::TempProfile;
using testing::WaitUntil;

// Braced lists of strings cannot be built inside coroutines with this compiler; these
// build them outside.
std::vector<std::string> One(std::string s) { return {std::move(s)}; }
DownloadOptions Paused() { return {{"pause", json::Value("true")}}; }
Config OneOption(std::string key, std::string value) { return {{std::move(key), json::Value(value)}}; }

// An HTTP server that takes connections and never answers, so downloads stay active.
class SilentServer {
 public:
  explicit SilentServer(asio::any_io_executor ex) : state_(std::make_shared<State>(ex)) {
    asio::co_spawn(ex, accept(state_), asio::detached);
  }
  ~SilentServer() {
    state_->acceptor.close();
    for (auto& s : state_->held) s.close();
  }
  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + file;
  }

 private:
  struct State {
    explicit State(asio::any_io_executor ex)
        : acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0}),
          port(acceptor.local_endpoint().port()) {}
    tcp::acceptor acceptor;
    std::uint16_t port;
    std::vector<tcp::socket> held;
  };
  static asio::awaitable<void> accept(std::shared_ptr<State> state) {
    for (;;) {
      auto [ec, s] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      state->held.push_back(std::move(s));
    }
  }
  std::shared_ptr<State> state_;
};

// Watches the engine's notifications for the scope.
class Notifications {
 public:
  Notifications(asio::any_io_executor ex, Aria2& engine)
      : out_(std::make_shared<ResponseChannel>(ex, 0)),
        events_(std::make_shared<std::vector<jsonrpc::Response>>()) {
    engine.Watch(out_);
    asio::co_spawn(ex, collect(out_, events_), asio::detached);
  }
  ~Notifications() { out_->close(); }
  const std::vector<jsonrpc::Response>& Events() const { return *events_; }

 private:
  static asio::awaitable<void> collect(std::shared_ptr<ResponseChannel> out,
                                       std::shared_ptr<std::vector<jsonrpc::Response>> events) {
    for (;;) {
      auto [ec, r] = co_await out->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      events->push_back(std::move(r));
    }
  }
  std::shared_ptr<ResponseChannel> out_;
  std::shared_ptr<std::vector<jsonrpc::Response>> events_;
};

class Aria2Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(QUELTA_SOURCE_DIR "/scripts/link-engine"), 0);
    port_ = std::to_string(FreePort());
    downloads_ = profile_.path() + "/downloads";
    std::filesystem::create_directories(settings::SettingsFolder());
    testing::WriteFile(settings::SettingsFolder() + "/AppConfig.conf",
                       "rpc-listen-port=" + port_ + " \ndir=" + downloads_ + " \n");
    options_.cmd = QUELTA_SOURCE_DIR "/bin/linux/QueltaDefault";
    options_.backoff = {100ms, 400ms, 60s};
    options_.client.initial_wait = 300ms;
  }

  // Runs body with a started engine; ends the service and waits for the engine after it.
  void WithEngine(std::function<asio::awaitable<void>(Aria2&)> body) {
    testing::RunIo([&]() -> asio::awaitable<void> {
      Event ctx(co_await asio::this_coro::executor);
      auto engine = std::make_shared<Aria2>(options_);
      co_await engine->Start(ctx);
      EXPECT_TRUE(co_await Connected(*engine));
      co_await body(*engine);
      ctx.Fire();
      co_await engine->WaitStopped();
    });
  }

  // Waits until an engine call goes through.
  static asio::awaitable<bool> Connected(Aria2& engine) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((co_await engine.List("active", {0, 1000})).ok()) co_return true;
      co_await testing::Sleep(50ms);
    }
    co_return false;
  }

  // The task once it shows in the list, which the engine may take a moment to update.
  static asio::awaitable<Result<Item>> Eventually(Aria2& engine, const TaskStatus& list,
                                                  const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      auto items = co_await engine.List(list, {0, 1000});
      if (!items.ok()) co_return items.status();
      for (auto& item : *items)
        if (item.Id == id) co_return item;
      co_await testing::Sleep(50ms);
    }
    co_return Status::Failed("not in the list");
  }

  // The id of the only task in the list.
  static asio::awaitable<std::string> OnlyTask(Aria2& engine, const TaskStatus& list) {
    auto items = co_await engine.List(list, {0, 1000});
    EXPECT_TRUE(items.ok()) << items.status().text();
    if (!items.ok() || items->size() != 1) co_return "";
    co_return items->front().Id;
  }

  EngineLock lock_;
  TempProfile profile_;
  std::string port_;
  std::string downloads_;
  Options options_;
};

TEST_F(Aria2Engine, Operations) {
  WithEngine([&](Aria2& engine) -> asio::awaitable<void> {
    SilentServer server(co_await asio::this_coro::executor);

    // Added paused, the task is shown as waiting.
    Status added = co_await engine.Add(One(server.Url("a%20b+c.iso")),
                                       Paused());
    CO_ASSERT_TRUE(added.ok());
    std::string id = co_await OnlyTask(engine, "wait");
    auto item = co_await engine.Detail(id);
    CO_ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->Id, id);
    EXPECT_EQ(item->ExtendId, id);
    EXPECT_EQ(item->Status, "wait");
    EXPECT_EQ(item->Engine, "default");
    EXPECT_EQ(item->Title, "a b c.iso");  // named after its URL until the file has a path
    EXPECT_EQ(item->URL, server.Url("a%20b+c.iso"));
    EXPECT_EQ(item->Dir, downloads_);

    // Unpaused it becomes active (the server never answers), paused it waits again.
    EXPECT_TRUE((co_await engine.Unpause(One(id))).ok());
    auto active = co_await Eventually(engine, "active", id);
    CO_ASSERT_TRUE(active.ok());
    EXPECT_EQ(active->Status, "active");
    EXPECT_TRUE((co_await engine.Pause(One(id))).ok());
    auto waiting = co_await Eventually(engine, "wait", id);
    CO_ASSERT_TRUE(waiting.ok());
    EXPECT_EQ(waiting->Status, "wait");

    // Removed once started, its result stays in the stopped list until that is removed too.
    EXPECT_TRUE((co_await engine.Unpause(One(id))).ok());
    CO_ASSERT_TRUE((co_await Eventually(engine, "active", id)).ok());
    EXPECT_TRUE((co_await engine.Remove(One(id))).ok());
    auto stopped = co_await Eventually(engine, "stop", id);

    CO_ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped->Status, "");  // "removed" has no front-end state
    EXPECT_TRUE((co_await engine.RemoveResult(One(id))).ok());
    auto results = co_await engine.List("stop", {0, 1000});
    EXPECT_TRUE(results.ok() && results->empty());

    // Without options the task goes to the home folder's Downloads.
    CO_ASSERT_TRUE((co_await engine.Add(One(server.Url("x")), std::nullopt)).ok());
    std::string plain = co_await OnlyTask(engine, "active");
    auto plain_item = co_await engine.Detail(plain);
    CO_ASSERT_TRUE(plain_item.ok());
    EXPECT_EQ(plain_item->Dir, profile_.path() + "/home/Downloads");

    // Engine-wide options; the secret is never handed out.
    EXPECT_TRUE((co_await engine.SetConfig(OneOption("max-concurrent-downloads", "3"))).ok());
    auto conf = co_await engine.GetConfig("dir");
    CO_ASSERT_TRUE(conf.ok());
    EXPECT_EQ((*conf)["max-concurrent-downloads"], json::Value("3"));
    EXPECT_EQ((*conf)["dir"], json::Value(downloads_));
    EXPECT_EQ((*conf)["rpc-listen-port"], json::Value(port_));
    EXPECT_EQ(conf->count("rpc-secret"), 0u);

    // The engine's refusals come back as engine errors.
    auto unknown = co_await engine.Detail("00000000000000ff");
    EXPECT_EQ(unknown.status().kind(), Status::Kind::kEngine);
    EXPECT_NE(unknown.status().text().find("is not found"), std::string::npos)
        << unknown.status().text();
    auto complete = co_await engine.List("complete", {0, 1000});
    EXPECT_EQ(complete.status().kind(), Status::Kind::kEngine);
  });
}

TEST_F(Aria2Engine, NotificationsAreDrainedSoCallsNeverStall) {
  WithEngine([&](Aria2& engine) -> asio::awaitable<void> {
    Notifications notes(co_await asio::this_coro::executor, engine);
    const auto& events = notes.Events();

    // Each download to a closed port starts and fails: two notifications each, well over
    // the connection's queue of 50.
    std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/f";
    for (int i = 0; i < 40; ++i)
      CO_ASSERT_TRUE((co_await engine.Add(One(closed + std::to_string(i)), std::nullopt)).ok());
    EXPECT_TRUE(co_await WaitUntil([&] { return events.size() >= 80; }));
    auto stopped = co_await engine.List("stop", {0, 1000});
    CO_ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped->size(), 40u);
    auto start = std::find_if(events.begin(), events.end(), [](const jsonrpc::Response& r) {
      return r.Method == "aria2.onDownloadStart";
    });
    CO_ASSERT_TRUE(start != events.end());
    EXPECT_TRUE(start->Params && start->Params->find("\"gid\"") != std::string::npos);
  });
}

TEST_F(Aria2Engine, KilledEngineIsRestartedAndReconnected) {
  WithEngine([&](Aria2& engine) -> asio::awaitable<void> {
    Notifications notes(co_await asio::this_coro::executor, engine);

    auto killed = platform::KillIfExist("QueltaDefault");  // SIGKILL
    CO_ASSERT_TRUE(killed.ok() && *killed);
    // Once the connection is gone, calls fail at once until the new engine answers.
    for (int i = 0; i < 200 && (co_await engine.List("active", {0, 1000})).ok(); ++i)
      co_await testing::Sleep(10ms);
    auto meanwhile = co_await engine.List("active", {0, 1000});
    EXPECT_EQ(meanwhile.status().kind(), Status::Kind::kClosed);
    EXPECT_TRUE(co_await Connected(engine));
    // The watcher follows the new connection.
    std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/f";
    CO_ASSERT_TRUE((co_await engine.Add(One(closed), std::nullopt)).ok());
    EXPECT_TRUE(co_await WaitUntil([&] { return !notes.Events().empty(); }));
  });
}

TEST_F(Aria2Engine, TasksSurviveAServiceRestart) {
  std::string url = "http://127.0.0.1:" + std::to_string(FreePort()) + "/kept.iso";
  WithEngine([&](Aria2& engine) -> asio::awaitable<void> {
    EXPECT_TRUE((co_await engine.Add(One(url), Paused())).ok());
  });
  // The engine saved its session when the service ended.
  WithEngine([&](Aria2& engine) -> asio::awaitable<void> {
    auto items = co_await engine.List("wait", {0, 1000});
    CO_ASSERT_TRUE(items.ok());
    CO_ASSERT_TRUE(items->size() == 1u);
    EXPECT_EQ(items->front().URL, url);
  });
}

}  // namespace
}  // namespace quelta::engine::aria2
