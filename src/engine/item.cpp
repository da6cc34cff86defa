/*
 * Writes a task as a JSON object whose values are all strings, in a fixed key order, and writes a
 * task list as a JSON array of those objects.
 */
#include "engine/downloader.h"

namespace quelta::engine {

void Item::WriteJson(std::string& out) const {
  json::ObjectWriter o(out);
  json::WriteString(o.Key("id"), Id);
  json::WriteString(o.Key("extendId"), ExtendId);
  json::WriteString(o.Key("title"), Title);
  json::WriteString(o.Key("engine"), Engine);
  json::WriteString(o.Key("url"), URL);
  json::WriteString(o.Key("status"), Status);
  json::WriteString(o.Key("connections"), Connections);
  json::WriteString(o.Key("dir"), Dir);
  json::WriteString(o.Key("downloadSpeed"), DownloadSpeed);
  json::WriteString(o.Key("completedLength"), CompletedLength);
  json::WriteString(o.Key("totalLength"), TotalLength);
  json::WriteString(o.Key("numPieces"), NumPieces);
  json::WriteString(o.Key("pieceLength"), PieceLength);
  // Nothing sets the creation time, so every task carries the zero instant.
  json::WriteString(o.Key("createdAt"), "0001-01-01T00:00:00Z");
  o.End();
}

// An empty list is written as []; a comma goes only between items, never after the last.
void WriteItemList(std::string& out, const ItemList& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    items[i].WriteJson(out);
  }
  out += ']';
}

}  // namespace quelta::engine
