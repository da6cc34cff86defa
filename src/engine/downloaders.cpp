/*
 * Holds the engines by name in an ordered map, so start-up and shutdown go over them in name
 * order, and each engine's Start or WaitStopped finishes before the next one begins.
 */
#include "engine/downloaders.h"

namespace quelta::engine {

void Downloaders::Register(std::string name, std::shared_ptr<Downloader> engine) {
  engines_[std::move(name)] = std::move(engine);
}

Downloader* Downloaders::GetEngine(const std::string& name) const {
  auto it = engines_.find(name);
  return it == engines_.end() ? nullptr : it->second.get();
}

boost::asio::awaitable<void> Downloaders::InitDownloadCores(Event& ctx) {
  for (auto& [name, engine] : engines_) co_await engine->Start(ctx);
}

boost::asio::awaitable<void> Downloaders::WaitStopped() {
  for (auto& [name, engine] : engines_) co_await engine->WaitStopped();
}

}  // namespace quelta::engine
