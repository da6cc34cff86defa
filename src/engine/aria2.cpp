/*
 * Starts the engine process under an EngineMonitor, keeps one current RPC connection in c_, and
 * streams the engine's messages to watchers. The monitor calls connect after each engine start,
 * and replaceConnection swaps c_, closes the old connection and fires replaced_. A watch loop that
 * saw the old connection then wakes and reads c_ again. Start sets ctx_, the secret and the
 * address before the monitor runs. Watch may come first: it creates replaced_, and its loop waits
 * on that event until a connection exists.
 */
#include "engine/aria2.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/aria2_config.h"

namespace quelta::engine::aria2 {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Passed to NewClient as the queue size for every connection made.
constexpr std::size_t kQueueSize = 50;
constexpr std::string_view kPath = "/jsonrpc";

}  // namespace

void Register(Downloaders& registry, Options options) {
  registry.Register("aria2", std::make_shared<Aria2>(std::move(options)));
}

// Start keeps a replaced_ made by an earlier Watch, so watchers already waiting on that event are
// still woken by the first connection.
asio::awaitable<void> Aria2::Start(Event& ctx) {
  auto ex = co_await asio::this_coro::executor;
  ctx_ = &ctx;
  if (!replaced_) replaced_ = std::make_shared<Event>(ex);
  // The secret must exist before PrepareOptions, which writes it into the engine's options; the
  // same value later prefixes every call's params.
  secret_ = NewSecret();
  LaunchOptions launch = PrepareOptions(secret_);
  // The port comes from the merged options, so a port set in the user's settings is the one
  // dialled.
  addr_ = "127.0.0.1:" + launch.port;
  std::string cmd = options_.cmd.empty() ? GetOsCmd(kEngineImageName) : options_.cmd;
  thread_ = std::make_shared<Thread>(ex, std::move(cmd), std::move(launch.args), options_.process);
  // The monitor must not keep the adapter alive: the adapter owns it.
  std::weak_ptr<Aria2> weak = weak_from_this();
  // connect receives an empty pointer once the adapter is destroyed and then reports false without
  // dialling.
  monitor_ = std::make_shared<EngineMonitor>(
      thread_, ctx, [weak] { return connect(weak.lock()); }, options_.backoff);
  co_await monitor_->Start();
}

asio::awaitable<void> Aria2::WaitStopped() {
  if (monitor_) co_await monitor_->WaitStopped();
}

// Reports whether a connection was made; on failure c_ and replaced_ stay as they were.
asio::awaitable<bool> Aria2::connect(std::shared_ptr<Aria2> self) {
  if (!self) co_return false;
  auto c = co_await jsonrpc::WsConn::NewClient(self->addr_, std::string(kPath), kQueueSize,
                                               self->options_.client);
  if (!c.ok()) co_return false;
  self->replaceConnection(std::move(*c), co_await asio::this_coro::executor);
  co_return true;
}

void Aria2::replaceConnection(std::shared_ptr<jsonrpc::WsConn> c,
                              const asio::any_io_executor& ex) {
  // Closing the old connection wakes any watch loop blocked on its Closed() event.
  if (c_) c_->Close();
  c_ = std::move(c);
  // The fresh event is installed before the old one fires, so a woken watcher that reads replaced_
  // gets an unfired event to wait on next.
  std::exchange(replaced_, std::make_shared<Event>(ex))->Fire();
}

void Aria2::Watch(std::shared_ptr<ResponseChannel> out) {
  auto ex = out->get_executor();
  if (!replaced_) replaced_ = std::make_shared<Event>(ex);
  // The coroutine holds the adapter through shared_from_this, so the adapter lives as long as any
  // watcher.
  asio::co_spawn(ex, watch(shared_from_this(), std::move(out)), asio::detached);
}

// Follows the current connection across restarts; ends with the service, or when the
// receiver is gone.
asio::awaitable<void> Aria2::watch(std::shared_ptr<Aria2> self,
                                   std::shared_ptr<ResponseChannel> out) {
  for (;;) {
    auto c = self->c_;
    auto replaced = self->replaced_;
    // Before Start, ctx_ is null and only a new connection can wake the loop; after Start, a fired
    // ctx_ also ends it.
    if (!c || c->Closed().fired()) {
      if (!self->ctx_) {
        co_await replaced->Wait();
        continue;
      }
      if (self->ctx_->fired()) break;
      co_await (replaced->Wait() || self->ctx_->Wait());
      continue;
    }
    auto next = co_await (c->InChan().async_receive(asio::as_tuple(asio::use_awaitable)) ||
                          c->Closed().Wait());
    // Index 1 means the connection closed first; the loop then reads c_ again.
    if (next.index() != 0) continue;
    auto [ec, msg] = std::get<0>(std::move(next));
    if (ec) {
      // Nothing more can come from this connection.
      c->Close();
      continue;
    }
    jsonrpc::Response record;
    // A message that does not parse is still forwarded, as a default Response.
    if (auto r = jsonrpc::ParseResponse(msg, &record); r.ok()) record = std::move(*r);
    auto [gone] = co_await out->async_send({}, std::move(record),
                                           asio::as_tuple(asio::use_awaitable));
    if (gone) break;
  }
}

}  // namespace quelta::engine::aria2
