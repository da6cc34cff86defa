/*
 * Keeps a map from connection identifier to connection and broadcasts one shared string to all of
 * them. Join and Leave maintain the map, and Push queues on each connection without waiting, then
 * closes and removes every connection whose queue refused the message.
 */
#include "jsonrpc/ws_pool.h"

#include <vector>

#include "common/log.h"

namespace quelta::jsonrpc {

Status WsPool::Join(std::shared_ptr<WsServerConn> conn) {
  std::string id = conn->ConnId();
  if (!pool_.try_emplace(std::move(id), std::move(conn)).second) {
    Status s = Status::Failed("this connection is already exist");
    log::Error(s);
    return s;
  }
  return Status();
}

Status WsPool::Leave(const WsServerConn& conn) {
  if (pool_.erase(conn.ConnId()) == 0) return Status::Failed("this connection not in pool");
  return Status();
}

void WsPool::Push(std::string msg) {
  auto shared = std::make_shared<const std::string>(std::move(msg));
  // Closing a connection erases it from pool_, which would invalidate this loop's iterator, so
  // refusals are gathered first.
  std::vector<std::shared_ptr<WsServerConn>> failed;
  for (const auto& [id, conn] : pool_) {
    if (!conn->Write(shared).ok()) failed.push_back(conn);
  }
  for (const auto& conn : failed) {
    conn->Close();
    // Also removes a connection that closed before it joined.
    Leave(*conn);
  }
}

}  // namespace quelta::jsonrpc
