#pragma once

// One started child process with its standard output and standard error on pipes and its
// end observable on the io thread. Standard input is the null device.

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace quelta::engine {

class ChildProcess {
 public:
  // Starts cmd with args in the service's working directory and environment.
  static Result<std::unique_ptr<ChildProcess>> Spawn(boost::asio::any_io_executor ex,
                                                     const std::string& cmd,
                                                     const std::vector<std::string>& args);
  // A process still running is killed and reaped, so none outlives its record.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  boost::asio::readable_pipe& Out() { return out_; }
  boost::asio::readable_pipe& Err() { return err_; }

  // Waits for the end and reaps the process: ok for exit status 0, otherwise
  // "exit status N" or "signal: <name>". Call once.
  boost::asio::awaitable<Status> Wait();
  // Sends sig; fails with "process already finished" once the process was reaped.
  Status Signal(int sig);

 private:
  ChildProcess(boost::asio::any_io_executor ex, pid_t pid, int pidfd, int out_fd, int err_fd);

  pid_t pid_;
  bool reaped_ = false;
  // Readable once the process has ended.
  boost::asio::posix::stream_descriptor pidfd_;
  boost::asio::readable_pipe out_;
  boost::asio::readable_pipe err_;
};

}  // namespace quelta::engine
