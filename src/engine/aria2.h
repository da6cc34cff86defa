#pragma once

// The aria2 engine adapter, registered as "aria2": starts the engine with its options,
// keeps it connected across restarts, and turns contract operations into RPC calls.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/event.h"
#include "engine/downloader.h"
#include "engine/downloaders.h"
#include "engine/engine_monitor.h"
#include "engine/thread.h"
#include "jsonrpc/ws_conn.h"

namespace quelta::engine::aria2 {

struct Options {
  std::string cmd;  // the engine executable; empty for GetOsCmd("QueltaDefault")
  RestartBackoff backoff;
  jsonrpc::ClientOptions client;
  Thread::Options process;
};

class Aria2 : public Downloader, public std::enable_shared_from_this<Aria2> {
 public:
  explicit Aria2(Options options = {}) : options_(std::move(options)) {}

  boost::asio::awaitable<Status> Add(std::vector<std::string> urls,
                                     std::optional<DownloadOptions> options) override;
  boost::asio::awaitable<Result<Item>> Detail(std::string id) override;
  boost::asio::awaitable<Result<Config>> GetConfig(std::string item) override;
  boost::asio::awaitable<Result<ItemList>> List(TaskStatus status,
                                                std::array<std::int64_t, 2> offset) override;
  boost::asio::awaitable<Status> Pause(std::vector<std::string> ids) override;
  boost::asio::awaitable<Status> Remove(std::vector<std::string> ids) override;
  boost::asio::awaitable<Status> RemoveResult(std::vector<std::string> ids) override;
  boost::asio::awaitable<Status> SetConfig(Config config) override;
  boost::asio::awaitable<void> Start(Event& ctx) override;
  boost::asio::awaitable<Status> Unpause(std::vector<std::string> ids) override;
  void Watch(std::shared_ptr<ResponseChannel> out) override;
  boost::asio::awaitable<void> WaitStopped() override;

 private:
  // What an operation makes of a call that did not go through. A pause, resume or
  // option change that never reached the engine is a failure too, not a success.
  enum class OnCallFailure { kReturn, kReturnQuietly };

  static boost::asio::awaitable<bool> connect(std::shared_ptr<Aria2> self);
  // The params array: the secret's token, then the given JSON values.
  std::string params(const std::vector<std::string>& values) const;
  std::string idParams(const std::vector<std::string>& ids) const;
  // One call, its failures logged (see OnCallFailure) and the engine's error checked.
  boost::asio::awaitable<Result<jsonrpc::Response>> call(std::string method,
                                                         std::optional<std::string> params,
                                                         OnCallFailure on_failure);
  boost::asio::awaitable<Status> callIds(std::string method, const std::vector<std::string>& ids,
                                         OnCallFailure on_failure);
  static boost::asio::awaitable<void> watch(std::shared_ptr<Aria2> self,
                                            std::shared_ptr<ResponseChannel> out);
  void replaceConnection(std::shared_ptr<jsonrpc::WsConn> c,
                         const boost::asio::any_io_executor& ex);

  Options options_;
  std::string secret_;
  std::string addr_;
  Event* ctx_ = nullptr;
  std::shared_ptr<Thread> thread_;
  std::shared_ptr<EngineMonitor> monitor_;
  // Every task of the service runs on the one io thread, so reading c_ and replacing it
  // never interleave: a reader sees the old or the new connection, as if atomic.
  std::shared_ptr<jsonrpc::WsConn> c_;
  // Fired (and renewed) whenever c_ is replaced, to wake the watchers.
  std::shared_ptr<Event> replaced_;
};

// Registers one aria2 adapter under "aria2".
void Register(Downloaders& registry, Options options = {});

}  // namespace quelta::engine::aria2
