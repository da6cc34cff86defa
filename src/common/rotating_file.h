#pragma once

// The log file on disk. It is opened with the first line. Before a line would take it
// past the size limit it moves aside as a backup named after the moment in UTC
// ("log-2024-05-01T02-20-30.123"), and a new file starts. A background thread then
// gzips the backups and keeps only the 3 newest of the last 7 days; other files in the
// folder are never touched.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"

namespace quelta::log {

// Not thread-safe by itself: the logger serialises its writes. The cleanup thread only
// ever touches backups.
class RotatingFile : public Output {
 public:
  static constexpr std::size_t kMaxBackups = 3;
  static constexpr std::chrono::hours kMaxAge{7 * 24};

  RotatingFile(std::string path, std::int64_t max_size_bytes);
  // Finishes a cleanup pass still asked for, then joins its thread.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  Status Write(std::string_view line) override;

 private:
  using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

  Status OpenExistingOrNew(std::int64_t write_len);
  Status OpenNew();
  Status Rotate();
  void Close();

  // A pass is asked for without waiting; one asked while another waits is dropped.
  void RequestCleanup();
  void CleanupLoop();
  void Cleanup() const;

  const std::filesystem::path path_;
  const std::int64_t max_size_;
  std::FILE* file_ = nullptr;
  std::int64_t size_ = 0;
  Millis last_stamp_{};

  std::mutex cleanup_mu_;
  std::condition_variable cleanup_cv_;
  bool cleanup_pending_ = false;
  bool stopping_ = false;
  std::thread cleanup_thread_;
};

}  // namespace quelta::log
