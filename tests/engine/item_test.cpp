/*
 * Checks that WriteItemList renders items as one JSON array whose members are all strings in a
 * fixed key order, with a createdAt that holds the zero time even when the item sets none.
 */
#include <gtest/gtest.h>

#include "engine/downloader.h"

namespace quelta::engine {
namespace {

TEST(Item, JsonHasEveryKeyInOrderAndTheZeroCreationTime) {
  Item full{"g1", "g1", "a b.iso", "default", "http://h/a%20b.iso", "wait", "3", "/d",
            "100", "50", "200", "4", "1048576"};
  std::string out;
  // A default Item comes out with an empty string for each member rather than leaving members out.
  WriteItemList(out, {full, Item{}});
  EXPECT_EQ(out,
            R"([{"id":"g1","extendId":"g1","title":"a b.iso","engine":"default",)"
            R"("url":"http://h/a%20b.iso","status":"wait","connections":"3","dir":"/d",)"
            R"("downloadSpeed":"100","completedLength":"50","totalLength":"200",)"
            R"("numPieces":"4","pieceLength":"1048576","createdAt":"0001-01-01T00:00:00Z"},)"
            R"({"id":"","extendId":"","title":"","engine":"","url":"","status":"",)"
            R"("connections":"","dir":"","downloadSpeed":"","completedLength":"",)"
            R"("totalLength":"","numPieces":"","pieceLength":"","createdAt":"0001-01-01T00:00:00Z"}])");
}

}  // namespace
}  // namespace quelta::engine
