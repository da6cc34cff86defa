#pragma once

// The engine monitor, one for the life of the service: prints the engine's output, and
// answers an error exit with a restart on a back-off and a fresh RPC connection.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/event.h"
#include "engine/thread.h"

namespace quelta::engine {

// Restart delays: first, doubling up to max; back to first once a launch answered or ran
// reset_after. Failed reconnections to a running engine are retried on the same delays.
struct RestartBackoff {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds max{60000};
  std::chrono::milliseconds reset_after{60000};
};

class EngineMonitor : public std::enable_shared_from_this<EngineMonitor> {
 public:
  // One connection attempt series to the engine; true when connected.
  using Connect = std::function<boost::asio::awaitable<bool>()>;
  // Where the engine's output and exit lines go; standard output in the service.
  using Print = std::function<void(std::string_view)>;
  static void PrintToStdout(std::string_view text);

  EngineMonitor(std::shared_ptr<Thread> thread, Event& ctx, Connect connect,
                RestartBackoff backoff = {}, Print print = PrintToStdout);

  // Starts relaying output, launches the engine and makes the first connection attempt;
  // returns after it. From then on the monitor runs in the background until ctx fired
  // and the engine has ended.
  boost::asio::awaitable<void> Start();
  // After ctx fired: completes once the engine has ended and the monitor is done.
  boost::asio::awaitable<void> WaitStopped();

 private:
  boost::asio::awaitable<void> printOutput(bool errors);
  boost::asio::awaitable<void> lifecycle(bool connected);
  boost::asio::awaitable<void> keepConnecting(bool connected);
  boost::asio::awaitable<void> closeWhenStopped();
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds d);
  std::chrono::milliseconds nextDelay();

  std::shared_ptr<Thread> thread_;
  Event& ctx_;
  Connect connect_;
  RestartBackoff backoff_;
  Print print_;
  std::chrono::milliseconds delay_;
  int tasks_ = 0;
  Event stopped_;
};

}  // namespace quelta::engine
