/*
 * Decodes the engine's task-status JSON into List, File and Uris records, and maps them to
 * front-end Items. Each decoder is a RecordDecoder chain bound to fields of one output record.
 * arrayOf handles nested arrays by decoding every element into one shared scratch record and
 * moving it into the vector. getFileName derives a display name from the file path or the first
 * URI. ToItem copies the fields the front end shows.
 */
#include "engine/aria2_list.h"

#include <boost/url/parse.hpp>

#include <memory>
#include <optional>

namespace quelta::engine::aria2 {
namespace {

// Gives -1 for any character that is not a hex digit, which makes queryUnescape fail.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every %XX becomes its byte and every + a blank; a % without two hex digits fails.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      // A % needs two more characters: in "a%4", i is 1 and the size is 3, so i + 2 == 3 fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

// Decodes an array member element by element. The element decoder is built once, bound to
// a scratch element that each element is decoded into and then moved out of: a list of a
// thousand tasks does not build a thousand decoders.
template <class T>
json::RecordDecoder::Setter arrayOf(std::string_view name, std::vector<T>* out,
                                    json::RecordDecoder (*decoder_for)(T*)) {
  // scratch and decoder sit in shared_ptrs so each copy of the returned setter refers to the same
  // live objects.
  auto scratch = std::make_shared<T>();
  auto decoder = std::make_shared<const json::RecordDecoder>(decoder_for(scratch.get()));
  return [name = std::string(name), out, scratch, decoder](const json::Value& v, std::string_view) {
    if (!v.is_array()) return json::WrongKind(name, v, "array");
    // Clearing first means decoding into a reused vector replaces its contents instead of
    // appending.
    out->clear();
    out->reserve(v.get_array().size());
    Status failure;
    for (const auto& element : v.get_array()) {
      *scratch = T();
      // Only the first failure is kept. Later elements are still decoded, and every element is
      // pushed, the failing one included.
      if (Status s = decoder->Decode(element); !s.ok() && failure.ok()) failure = s;
      out->push_back(std::move(*scratch));
    }
    return failure;
  };
}

json::RecordDecoder urisDecoder(Uris* out) {
  return json::RecordDecoder().Text("status", &out->Status).Text("uri", &out->URI);
}

json::RecordDecoder fileDecoder(File* out) {
  return json::RecordDecoder()
      .Text("completedLength", &out->CompletedLength)
      .Text("index", &out->Index)
      .Text("length", &out->Length)
      .Text("path", &out->Path)
      .Text("selected", &out->Selected)
      .Custom("uris", arrayOf("uris", &out->Uris, urisDecoder));
}

json::RecordDecoder listDecoder(List* out) {
  return json::RecordDecoder()
      .Text("bitfield", &out->Bitfield)
      .Text("completedLength", &out->CompletedLength)
      .Text("connections", &out->Connections)
      .Text("dir", &out->Dir)
      .Text("downloadSpeed", &out->DownloadSpeed)
      .Custom("files", arrayOf("files", &out->Files, fileDecoder))
      .Text("gid", &out->Id)
      .Text("numPieces", &out->NumPieces)
      .Text("pieceLength", &out->PieceLength)
      .Text("status", &out->Status)
      .Text("totalLength", &out->TotalLength)
      .Text("uploadLength", &out->UploadLength)
      .Text("uploadSpeed", &out->UploadSpeed);
}

}  // namespace

// The key list sent with list calls; DecodeList reads only the keys listDecoder names, a subset of
// these.
const std::vector<std::string> kStatusKeys = {
    "gid",         "dir",           "files",       "numPieces",
    "pieceLength", "totalLength",   "completedLength", "uploadSpeed",
    "downloadSpeed", "connections", "numSeeders",  "seeder",
    "status",      "errorCode",     "verifiedLength",  "verifyIntegrityPending",
};

Status DecodeList(const json::Value& v, List* out) { return listDecoder(out).Decode(v); }

Status DecodeLists(const json::Value& v, Lists* out) {
  out->clear();
  // A null result is a successful empty list; any other non-array fails with the name "result".
  if (v.is_null()) return Status();
  return arrayOf("result", out, listDecoder)(v, {});
}

std::string getFileName(const File& file) {
  std::string_view name;
  std::string url_path;
  if (!file.Path.empty()) {
    std::string_view path = file.Path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    name = slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
  } else {
    if (file.Uris.empty()) return "";
    auto url = boost::urls::parse_uri_reference(file.Uris.front().URI);
    if (!url) return "";
    url_path = url->encoded_path();
    name = std::string_view(url_path).substr(url_path.rfind('/') + 1);
  }
  // A malformed escape such as "%zz" makes the whole name empty, not partly decoded.
  return queryUnescape(name).value_or("");
}

Item ToItem(List task) {
  Item item;
  item.Id = task.Id;
  item.ExtendId = task.Id;
  // Every item is labelled "default", not "aria2".
  item.Engine = "default";
  if (!task.Files.empty()) {
    item.Title = getFileName(task.Files.front());
    // The first URI is moved out, which is why task is taken by value.
    if (!task.Files.front().Uris.empty()) item.URL = std::move(task.Files.front().Uris.front().URI);
  }
  // Any status not matched here leaves item.Status as default-constructed.
  if (task.Status == "active" || task.Status == "complete" || task.Status == "stop") {
    item.Status = task.Status;
  } else if (task.Status == "paused") {
    item.Status = "wait";
  }
  item.Connections = std::move(task.Connections);
  item.Dir = std::move(task.Dir);
  item.DownloadSpeed = std::move(task.DownloadSpeed);
  item.CompletedLength = std::move(task.CompletedLength);
  item.TotalLength = std::move(task.TotalLength);
  item.NumPieces = std::move(task.NumPieces);
  item.PieceLength = std::move(task.PieceLength);
  return item;
}

ItemList ToItemList(Lists tasks) {
  ItemList items;
  items.reserve(tasks.size());
  for (auto& t : tasks) items.push_back(ToItem(std::move(t)));
  return items;
}

}  // namespace quelta::engine::aria2
