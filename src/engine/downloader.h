#pragma once

// The engine-neutral face of a download engine: the Downloader interface and the task
// record that front ends see.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/json.h"
#include "common/status.h"
#include "jsonrpc/records.h"

namespace quelta::engine {

// A task state or task list: "active", "wait", "stop", "complete" or empty.
using TaskStatus = std::string;
// Engine-wide options.
using Config = json::AnyMap;
// The options of one new download.
using DownloadOptions = json::AnyMap;

// One download task. Written with exactly these keys, in this order.
struct Item {
  std::string Id;
  std::string ExtendId;
  std::string Title;
  std::string Engine;
  std::string URL;
  TaskStatus Status;
  std::string Connections;
  std::string Dir;
  std::string DownloadSpeed;
  std::string CompletedLength;
  std::string TotalLength;
  std::string NumPieces;
  std::string PieceLength;
  // Never set: always written as the zero instant "0001-01-01T00:00:00Z".

  void WriteJson(std::string& out) const;
};
using ItemList = std::vector<Item>;
void WriteItemList(std::string& out, const ItemList& items);

// Hands each engine notification to the event relay; no buffer.
using ResponseChannel =
    boost::asio::experimental::channel<void(boost::system::error_code, jsonrpc::Response)>;

class Downloader {
 public:
  virtual ~Downloader() = default;

  virtual boost::asio::awaitable<Status> Add(std::vector<std::string> urls,
                                             std::optional<DownloadOptions> options) = 0;
  virtual boost::asio::awaitable<Result<Item>> Detail(std::string id) = 0;
  virtual boost::asio::awaitable<Result<Config>> GetConfig(std::string item) = 0;
  // offset: first index and count.
  virtual boost::asio::awaitable<Result<ItemList>> List(
      TaskStatus status, std::array<std::int64_t, 2> offset) = 0;
  virtual boost::asio::awaitable<Status> Pause(std::vector<std::string> ids) = 0;
  virtual boost::asio::awaitable<Status> Remove(std::vector<std::string> ids) = 0;
  virtual boost::asio::awaitable<Status> RemoveResult(std::vector<std::string> ids) = 0;
  virtual boost::asio::awaitable<Status> SetConfig(Config config) = 0;
  // Launches and connects the engine; returns when the first connection attempt has
  // finished. When ctx fires the engine is asked to save its session and exit.
  virtual boost::asio::awaitable<void> Start(Event& ctx) = 0;
  virtual boost::asio::awaitable<Status> Unpause(std::vector<std::string> ids) = 0;
  // Starts one task that hands every engine notification to out; returns at once.
  virtual void Watch(std::shared_ptr<ResponseChannel> out) = 0;
  // After ctx fired: completes once the engine process has ended.
  virtual boost::asio::awaitable<void> WaitStopped() = 0;
};

}  // namespace quelta::engine
