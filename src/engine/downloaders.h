#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>

#include "common/event.h"
#include "engine/downloader.h"

namespace quelta::engine {

// The engine registry: filled during start-up, only read afterwards.
class Downloaders {
 public:
  // Replaces an earlier engine of the same name.
  void Register(std::string name, std::shared_ptr<Downloader> engine);
  // The engine registered under name, or nullptr.
  Downloader* GetEngine(const std::string& name) const;
  // Starts every registered engine, one after another.
  boost::asio::awaitable<void> InitDownloadCores(Event& ctx);
  // After ctx fired: waits until every engine has stopped.
  boost::asio::awaitable<void> WaitStopped();

 private:
  std::map<std::string, std::shared_ptr<Downloader>> engines_;
};

}  // namespace quelta::engine
