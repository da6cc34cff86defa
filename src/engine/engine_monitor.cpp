/*
 * Supervises the engine through the shared Thread record: two printers drain its output queues, a
 * lifecycle task takes each exit report and relaunches after error exits, and a closer handles
 * shutdown. After ctx fires, the closer waits until the Thread has no live launch and then closes
 * the queues. That ends the printers and the lifecycle task, and the last of those three fires
 * stopped_.
 */
#include "engine/engine_monitor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

namespace quelta::engine {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Both labels end in a full-width colon.
constexpr std::string_view kErrLabel = "receiver for core engine\xEF\xBC\x9A ";
constexpr std::string_view kExitLabel = "core engine exit signal\xEF\xBC\x9A ";

}  // namespace

void EngineMonitor::PrintToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

EngineMonitor::EngineMonitor(std::shared_ptr<Thread> thread, Event& ctx, Connect connect,
                             RestartBackoff backoff, Print print)
    : thread_(std::move(thread)),
      ctx_(ctx),
      connect_(std::move(connect)),
      backoff_(backoff),
      print_(std::move(print)),
      delay_(backoff.first),
      stopped_(thread_->IsExitChan.get_executor()) {}

asio::awaitable<void> EngineMonitor::Start() {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  // The monitor is done once its three tasks have ended.
  tasks_ = 3;
  // Runs when a counted task ends, whether or not it threw; the closer is not counted.
  auto done = [self](std::exception_ptr) {
    if (--self->tasks_ == 0) self->stopped_.Fire();
  };
  // The printers start before the first launch, so the engine's output is drained from the start.
  asio::co_spawn(ex, printOutput(false), done);
  asio::co_spawn(ex, printOutput(true), done);
  asio::co_spawn(ex, closeWhenStopped(), asio::detached);
  thread_->Fork(ctx_);
  bool connected = co_await connect_();
  // The lifecycle task starts only after the first attempt. An exit in the meantime loses nothing,
  // since its report waits on the unbuffered channel until it is taken.
  asio::co_spawn(ex, lifecycle(connected), done);
}

asio::awaitable<void> EngineMonitor::WaitStopped() { co_await stopped_.Wait(); }

asio::awaitable<void> EngineMonitor::printOutput(bool errors) {
  auto self = shared_from_this();
  auto& queue = errors ? thread_->StdErrChan : thread_->StdOutChan;
  for (;;) {
    auto [ec, chunk] = co_await queue.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::string line = errors ? std::string(kErrLabel) : std::string();
    line += chunk;
    // A chunk is one pipe read rather than one line, so a printed line may hold only part of an
    // engine line.
    line += '\n';
    print_(line);
  }
}

asio::awaitable<void> EngineMonitor::lifecycle(bool connected) {
  auto self = shared_from_this();
  co_await keepConnecting(connected);
  for (;;) {
    auto [ec, outcome] =
        co_await thread_->IsExitChan.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    print_(std::string(kExitLabel) + (outcome.ok() ? "<nil>" : outcome.text()) + "\n");
    // Clean exits and exits after shutdown are not restarted, but reading goes on: each launch's
    // report must be taken before the Thread counts that launch as stopped.
    if (outcome.ok() || ctx_.fired()) continue;

    // A launch that ran at least reset_after since it was attempted starts the delays over.
    if (std::chrono::steady_clock::now() - thread_->LaunchedAt() >= backoff_.reset_after)
      delay_ = backoff_.first;
    co_await sleep(nextDelay());
    // The sleep ends early when ctx fires, so shutdown is checked again before relaunching.
    if (ctx_.fired()) continue;
    thread_->Fork(ctx_);
    co_await keepConnecting(co_await connect_());
  }
}

// An engine that runs but did not answer is tried again until it does or ends; its end
// is reported next, and answered with a restart. One that answered started well, so a
// later crash or kill is restarted after the first delay again: only launches that never
// answer back off further.
asio::awaitable<void> EngineMonitor::keepConnecting(bool connected) {
  while (!connected && !ctx_.fired() && thread_->Running()) {
    co_await sleep(nextDelay());
    if (!ctx_.fired() && thread_->Running()) connected = co_await connect_();
  }
  if (connected) delay_ = backoff_.first;
}

asio::awaitable<void> EngineMonitor::closeWhenStopped() {
  auto self = shared_from_this();
  co_await ctx_.Wait();
  co_await thread_->WaitStopped();
  thread_->CloseChannels();
}

asio::awaitable<void> EngineMonitor::sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await (timer.async_wait(asio::use_awaitable) || ctx_.Wait());
}

// Returns the current delay and doubles the next one, capped at max: with the defaults this gives
// 1000, 2000, 4000 ... 32000, then 60000 from there on.
std::chrono::milliseconds EngineMonitor::nextDelay() {
  auto d = delay_;
  delay_ = std::min(delay_ * 2, backoff_.max);
  return d;
}

}  // namespace quelta::engine
