#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quelta::testing {

// Launching the engine ends leftover engines by name, so tests that start one run one at
// a time, across test processes. Tests that also bind the service port take this lock
// first, then the port's.
class EngineLock {
 public:
  EngineLock() : fd_(::open("/tmp/quelta-engine-tests.lock", O_CREAT | O_RDWR, 0666)) {
    using namespace std::chrono_literals;
    auto deadline = std::chrono::steady_clock::now() + 10min;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }
  ~EngineLock() { ::close(fd_); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  int fd_;
};

}  // namespace quelta::testing
