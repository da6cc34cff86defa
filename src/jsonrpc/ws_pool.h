#pragma once

// The front-end connections that receive broadcasts. A broadcast never waits for a slow
// front end: one whose outbound queue is full is dropped instead.
//
// It lives on the io thread like its connections, so its map needs no lock. Closing a
// connection takes it out of the map, so Push closes the connections it could not reach
// only after it has walked the map. Destroy the pool before the io_context.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "common/status.h"
#include "jsonrpc/ws_server_conn.h"

namespace quelta::jsonrpc {

class WsPool {
 public:
  explicit WsPool(std::string pool_id) : pool_id_(std::move(pool_id)) {}

  // Adds the connection under its identifier; an identifier already pooled keeps its
  // entry and is logged and refused with "this connection is already exist".
  Status Join(std::shared_ptr<WsServerConn> conn);
  // Removes the entry under the connection's identifier, or fails with
  // "this connection not in pool".
  Status Leave(const WsServerConn& conn);
  // Queues msg on every pooled connection; those that cannot take it are closed and
  // removed. Every connection gets the same bytes.
  void Push(std::string msg);

  std::size_t Size() const { return pool_.size(); }

 private:
  std::string pool_id_;
  std::map<std::string, std::shared_ptr<WsServerConn>> pool_;
};

}  // namespace quelta::jsonrpc
