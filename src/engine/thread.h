#pragma once

// The engine's child-process record, one per service and reused by every launch and
// restart: it ends leftover engines, starts the engine, relays its output into two
// queues, reports its exit, and asks it to stop when the service context ends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/event.h"
#include "common/status.h"

namespace quelta::engine {

// Chunks of the engine's output, copied out of the read buffer.
using ChunkChannel =
    boost::asio::experimental::channel<void(boost::system::error_code, std::string)>;
// Exit reports: ok for a clean exit, otherwise why the process ended or did not start.
using ExitChannel = boost::asio::experimental::channel<void(boost::system::error_code, Status)>;

inline constexpr std::string_view kEngineImageName = "QueltaDefault";

// <working directory>/bin/<platform folder>/<cmd_file><executable suffix>
std::string GetOsCmd(std::string_view cmd_file);

class Thread : public std::enable_shared_from_this<Thread> {
 public:
  struct Options {
    // Leftover processes of this name are ended before every launch.
    std::string image_name{kEngineImageName};
    // How long the engine may take to save its session and exit before it is killed.
    std::chrono::milliseconds stop_grace{5000};
  };

  Thread(boost::asio::any_io_executor ex, std::string cmd, std::vector<std::string> opt,
         Options options);
  Thread(boost::asio::any_io_executor ex, std::string cmd, std::vector<std::string> opt)
      : Thread(std::move(ex), std::move(cmd), std::move(opt), Options()) {}

  const std::string Cmd;
  const std::vector<std::string> Opt;
  ChunkChannel StdOutChan;  // 10 chunks
  ChunkChannel StdErrChan;  // 10 chunks
  ExitChannel IsExitChan;   // no buffer: a report waits until it is taken

  // Ends leftover engines and starts one launch; does not wait for the process.
  void Fork(Event& ctx);
  // Whether the process of the last launch is running.
  bool Running() const;
  // When the last launch was attempted.
  std::chrono::steady_clock::time_point LaunchedAt() const { return launched_at_; }
  // After ctx fired: completes once every launched process has ended and its exit was
  // reported.
  boost::asio::awaitable<void> WaitStopped();
  // Ends the three queues, so their readers stop.
  void CloseChannels();

 private:
  struct Launch;
  boost::asio::awaitable<void> supervise(Event& ctx, std::shared_ptr<Launch> launch);
  boost::asio::awaitable<void> relay(std::shared_ptr<Launch> launch, bool errors);
  boost::asio::awaitable<void> waitExit(std::shared_ptr<Launch> launch);
  boost::asio::awaitable<Status> stop(Launch& launch);
  boost::asio::awaitable<void> report(Status outcome);

  boost::asio::any_io_executor ex_;
  Options options_;
  std::shared_ptr<Launch> current_;
  std::chrono::steady_clock::time_point launched_at_;
  // Launches whose supervisor has not finished, and the event that fires when none is left.
  int live_ = 0;
  std::shared_ptr<Event> none_live_;
};

}  // namespace quelta::engine
