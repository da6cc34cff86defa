#pragma once

// A Downloader that records its calls and answers from tables the test fills.

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/event.h"
#include "engine/downloader.h"

namespace quelta::testing {

class FakeDownloader : public engine::Downloader {
 public:
  // Calls in order, as "Op arg1,arg2" ("Add" also shows its options).
  std::vector<std::string> calls;
  // Failures by call text; every other call succeeds.
  std::map<std::string, Status> failures;
  // List answers by status; missing ones are empty lists.
  std::map<std::string, quelta::Result<engine::ItemList>> lists;
  // Detail answers by id; missing ones fail with an engine error.
  std::map<std::string, engine::Item> details;
  // When set, Pause waits until it fires.
  Event* pause_gate = nullptr;
  // What Watch was given, once per call.
  std::vector<std::shared_ptr<engine::ResponseChannel>> watchers;

  boost::asio::awaitable<Status> Add(std::vector<std::string> urls,
                                     std::optional<engine::DownloadOptions> options) override {
    co_return record("Add", urls, options ? " " + json::ToJson(*options) : "");
  }
  boost::asio::awaitable<quelta::Result<engine::Item>> Detail(std::string id) override {
    calls.push_back("Detail " + id);
    auto it = details.find(id);
    if (it == details.end()) co_return Status::Engine("1", "GID " + id + " is not found");
    co_return it->second;
  }
  boost::asio::awaitable<quelta::Result<engine::Config>> GetConfig(std::string) override {
    co_return engine::Config{};
  }
  boost::asio::awaitable<quelta::Result<engine::ItemList>> List(
      engine::TaskStatus status, std::array<std::int64_t, 2> offset) override {
    calls.push_back("List " + status + " " + std::to_string(offset[0]) + "," +
                    std::to_string(offset[1]));
    auto it = lists.find(status);
    if (it == lists.end()) co_return engine::ItemList{};
    co_return it->second;
  }
  boost::asio::awaitable<Status> Pause(std::vector<std::string> ids) override {
    if (pause_gate != nullptr) co_await pause_gate->Wait();
    co_return record("Pause", ids);
  }
  boost::asio::awaitable<Status> Remove(std::vector<std::string> ids) override {
    co_return record("Remove", ids);
  }
  boost::asio::awaitable<Status> RemoveResult(std::vector<std::string> ids) override {
    co_return record("RemoveResult", ids);
  }
  boost::asio::awaitable<Status> SetConfig(engine::Config) override { co_return Status(); }
  boost::asio::awaitable<void> Start(Event&) override { co_return; }
  boost::asio::awaitable<Status> Unpause(std::vector<std::string> ids) override {
    co_return record("Unpause", ids);
  }
  void Watch(std::shared_ptr<engine::ResponseChannel> out) override {
    watchers.push_back(std::move(out));
  }
  boost::asio::awaitable<void> WaitStopped() override { co_return; }

 private:
  Status record(std::string op, const std::vector<std::string>& args, std::string extra = "") {
    op += ' ';
    for (std::size_t i = 0; i < args.size(); ++i) op += (i ? "," : "") + args[i];
    op += extra;
    calls.push_back(op);
    auto it = failures.find(op);
    return it == failures.end() ? Status() : it->second;
  }
};

}  // namespace quelta::testing
