/*
 * Checks how aria2 task records become front-end items. getFileName names a file from its path or
 * else its first URI, ToItem maps engine states to front-end states, and DecodeLists reads engine
 * JSON into Lists that ToItemList turns into items.
 */
#include "engine/aria2_list.h"

#include <gtest/gtest.h>

namespace quelta::engine::aria2 {
namespace {

// An empty path makes the name come from the URI, which is added only when non-empty.
File WithPath(std::string path, std::string uri = "") {
  File f;
  f.Path = std::move(path);
  if (!uri.empty()) f.Uris.push_back({"used", std::move(uri)});
  return f;
}

TEST(Aria2List, FileNames) {
  struct Case {
    File file;
    std::string want;
  };
  // Names are percent-decoded with "+" read as a space, so a literal plus needs %2B. A URI's query
  // is dropped. A trailing "/" is skipped for a path but leaves a URI unnamed. Any decoding or URL
  // failure gives an empty name.
  const Case cases[] = {
      {WithPath("/down/a%20b+c.iso"), "a b c.iso"},
      {WithPath("/down/dir/"), "dir"},
      {WithPath("C:\\down\\x.iso"), "C:\\down\\x.iso"},  // split at "/" only
      {WithPath("/down/100%.iso"), ""},                  // a bad escape gives no name
      {WithPath("", "http://h/p/file%20name+1.zip?x=1"), "file name 1.zip"},
      {WithPath("", "http://h/p/file%20name%2B1.zip"), "file name+1.zip"},
      {WithPath("", "http://h/p/"), ""},
      {WithPath("", "http://h/p/a%zz"), ""},
      {WithPath("", "http://[bad/"), ""},
      {WithPath(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.Path + " " + (c.file.Uris.empty() ? "" : c.file.Uris[0].URI));
    EXPECT_EQ(getFileName(c.file), c.want);
  }
}

TEST(Aria2List, StatusMapping) {
  // Only four engine states have front-end states, with paused shown as wait.
  const std::pair<std::string, std::string> cases[] = {
      {"active", "active"}, {"paused", "wait"}, {"complete", "complete"}, {"stop", "stop"},
      {"waiting", ""},      {"error", ""},      {"removed", ""},
  };
  for (const auto& [engine, shown] : cases) {
    List task;
    task.Status = engine;
    EXPECT_EQ(ToItem(task).Status, shown) << engine;
  }
}

TEST(Aria2List, DecodesTasksIntoItems) {
  // The first task fills every item field and has an unknown member that must be ignored; the
  // others leave fields missing.
  auto v = json::ParseOnly(R"([{"gid":"2089b05ecca3d829","status":"paused","dir":"/d",
      "totalLength":"10","completedLength":"5","downloadSpeed":"7","connections":"2",
      "numPieces":"1","pieceLength":"1048576","unknown":{"x":1},
      "files":[{"path":"/d/f.bin","uris":[{"status":"used","uri":"http://h/f.bin"}]}]},
      {"gid":"2"},{"gid":"3","files":[{"index":"1"},{"path":"/d/g"}]}])");
  ASSERT_TRUE(v.ok());
  Lists tasks;
  ASSERT_TRUE(DecodeLists(*v, &tasks).ok());
  ItemList items = ToItemList(tasks);
  ASSERT_EQ(items.size(), 3u);
  std::string out;
  items[0].WriteJson(out);
  // The title is the base name of the first file's path and the URL is that file's first URI.
  EXPECT_EQ(out,
            R"({"id":"2089b05ecca3d829","extendId":"2089b05ecca3d829","title":"f.bin",)"
            R"("engine":"default","url":"http://h/f.bin","status":"wait","connections":"2",)"
            R"("dir":"/d","downloadSpeed":"7","completedLength":"5","totalLength":"10",)"
            R"("numPieces":"1","pieceLength":"1048576","createdAt":"0001-01-01T00:00:00Z"})");
  // A task without files has no title and no URL, and nothing of the task before it.
  out.clear();
  items[1].WriteJson(out);
  EXPECT_EQ(out,
            R"({"id":"2","extendId":"2","title":"","engine":"default","url":"","status":"",)"
            R"("connections":"","dir":"","downloadSpeed":"","completedLength":"","totalLength":"",)"
            R"("numPieces":"","pieceLength":"","createdAt":"0001-01-01T00:00:00Z"})");
  // Nor does a file take anything from the file before it.
  ASSERT_EQ(tasks[2].Files.size(), 2u);
  EXPECT_EQ(tasks[2].Files[0].Index, "1");
  EXPECT_EQ(tasks[2].Files[1].Index, "");
  EXPECT_EQ(tasks[2].Files[1].Path, "/d/g");
  EXPECT_EQ(tasks[2].Files[0].Path, "");

  Lists none;
  EXPECT_TRUE(DecodeLists(json::Value(nullptr), &none).ok());
  EXPECT_TRUE(none.empty());
  // A value of the wrong kind fails, the rest still read.
  List task;
  // Decoding goes on past a bad field, so gid is set even though the numeric status makes it fail.
  Status s = DecodeList(*json::ParseOnly(R"({"gid":"g","status":5})"), &task);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(task.Id, "g");
}

}  // namespace
}  // namespace quelta::engine::aria2
