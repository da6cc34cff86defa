#pragma once

// The engine's task events, relayed to every pooled front end with the task's current
// record. A completed download is renamed to its display name before its push, so a
// front end that reacts to the push finds the file under that name.

#include <boost/asio/any_io_executor.hpp>

#include <set>
#include <string>
#include <string_view>

#include "common/status.h"
#include "engine/downloaders.h"
#include "jsonrpc/ws_pool.h"

namespace quelta::api {

class EventRelay {
 public:
  // engines and pool must outlive the relays.
  EventRelay(boost::asio::any_io_executor ex, const engine::Downloaders& engines,
             jsonrpc::WsPool& pool)
      : ex_(std::move(ex)), engines_(engines), pool_(pool) {}

  // Starts the one watcher and relay of the named engine, for the life of the service;
  // later calls for the same engine do nothing. One relay keeps the pushes in the
  // engine's order and drains the engine's notifications even while no front end is
  // connected.
  Status Notify(const std::string& engine);

 private:
  boost::asio::any_io_executor ex_;
  const engine::Downloaders& engines_;
  jsonrpc::WsPool& pool_;
  std::set<std::string> started_;
};

// On "aria2.onDownloadComplete": renames the entries of dir whose names, decoded as URL
// query components, equal filename. It never harms the user's files: a filename that is
// not a plain file name is refused, an entry whose name does not decode is skipped, and
// an existing entry named filename is never replaced (that rename is skipped and logged).
Status DownLoadAfterHandleFile(std::string_view event, const std::string& dir,
                               const std::string& filename);

}  // namespace quelta::api
