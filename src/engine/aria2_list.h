#pragma once

// The aria2 engine's task status records, as its RPC replies carry them, and their
// conversion into the Item records that front ends see.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/status.h"
#include "engine/downloader.h"

namespace quelta::engine::aria2 {

// One URI of a file.
struct Uris {
  std::string Status;
  std::string URI;
};

// One file of a task.
struct File {
  std::string CompletedLength;
  std::string Index;
  std::string Length;
  std::string Path;
  std::string Selected;
  std::vector<aria2::Uris> Uris;
};

// One task. Every value is a string; missing keys leave empty strings or lists.
struct List {
  std::string Bitfield;
  std::string CompletedLength;
  std::string Connections;
  std::string Dir;
  std::string DownloadSpeed;
  std::vector<File> Files;
  std::string Id;  // "gid"
  std::string NumPieces;
  std::string PieceLength;
  std::string Status;
  std::string TotalLength;
  std::string UploadLength;
  std::string UploadSpeed;
};
using Lists = std::vector<List>;

// The status keys asked for with every task list, in the order the engine is sent them.
extern const std::vector<std::string> kStatusKeys;

// Decodes one task object; fails on a value of the wrong kind, the rest still filled.
Status DecodeList(const json::Value& v, List* out);
// Decodes an array of task objects; null gives an empty list.
Status DecodeLists(const json::Value& v, Lists* out);

// The display name of a file: the last element of its path, or of its first URI's path
// while the path is still empty, query-unescaped; empty when that fails.
std::string getFileName(const File& file);
// The front end's record of a task; a "paused" task is shown as "wait".
Item ToItem(List task);
ItemList ToItemList(Lists tasks);

}  // namespace quelta::engine::aria2
