#pragma once

// The real service binary as a child process, on the production port, with the real
// engine linked under the source tree and the caller's temporary profile. Hold an
// EngineLock, then a PortLock, while it runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../common/temp_profile.h"
#include "../common/test_files.h"

extern char** environ;

namespace quelta::testing {

// Starting includes the engine's start-up wait; stopping includes its session save.
inline constexpr auto kProcessWait = std::chrono::seconds(30);

inline constexpr unsigned short kPort = 20919;

// Polls cond every 20 ms up to kProcessWait.
template <class Cond>
inline bool eventually(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Holds the port's lock, shared by every test that binds it, for its lifetime.
class PortLock {
 public:
  PortLock() : fd_(::open("/tmp/quelta-port-20919.lock", O_CREAT | O_RDWR, 0666)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~PortLock() { ::close(fd_); }

 private:
  int fd_;
};

// The service as a child process, its output in files under the temporary root.
class ServiceProcess {
 public:
  explicit ServiceProcess(const TempProfile& home)
      : out_(home.path() + "/stdout"), err_(home.path() + "/stderr"),
        log_(home.path() + "/roaming/.Quelta/log") {
    EXPECT_EQ(std::system(QUELTA_SOURCE_DIR "/scripts/link-engine"), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The engine is bin/linux/QueltaDefault under the working directory.
    posix_spawn_file_actions_addchdir_np(&files, QUELTA_SOURCE_DIR);
    char* argv[] = {const_cast<char*>(QUELTA_SERVICE_BINARY), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, QUELTA_SERVICE_BINARY, &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  bool Running() {
    if (exited_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit status, or -1 when the process does not end within the bound.
  int Wait() { return eventually([&] { return !Running(); }) ? status_ : -1; }
  bool Serving() {
    return eventually([&] {
      if (!Running()) return true;
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect({boost::asio::ip::make_address("127.0.0.1"), kPort}, ec);
      return !ec;
    }) && Running();
  }

  std::string Log() const { return ReadFile(log_); }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_, err_, log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace quelta::testing
