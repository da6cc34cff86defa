/*
 * Checks two things. First, how a finished download's escaped file name is turned back into its
 * title inside its folder. Second, how engine notifications reach connected websocket front ends.
 * The first test calls DownLoadAfterHandleFile directly over a table of folder contents and
 * compares the whole folder afterwards. The fixture tests register a relay with Notify, feed
 * JSON-RPC notifications into the fake downloader's first watcher channel through announce, and
 * read what each connected client receives. announce only works after Notify has run, because
 * Notify is what hands the fake its watcher.
 */
#include "api/event_relay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../common/scoped_env.h"
#include "../common/test_files.h"
#include "ws_endpoint_fixture.h"

namespace quelta::api {
namespace {

using namespace quelta::testing;
namespace fs = std::filesystem;

// Entry name to content.
std::map<std::string, std::string> listing(const fs::path& dir) {
  // Keyed by file name, so comparing two listings also catches any extra or missing entry, not
  // only changed content.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = ReadFile(e.path());
  }
  return out;
}

// The only event that leads to a rename; the "other events" case shows that a start event leaves
// the folder as it was.
const std::string kComplete = "aria2.onDownloadComplete";

TEST(DownLoadAfterHandleFile, RenamesOnlyWhatIsSafe) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    std::string event;
    Files before;
    std::string title;
    bool ok;
    Files after;  // the folder afterwards
  };
  // In the "undecodable" case, "50% off.pdf" has a percent sign not followed by two hex digits, so
  // that entry is passed over and "a%20b.txt" is still renamed. When the decoded name already
  // exists, both files stay untouched and the call still succeeds.
  const Case cases[] = {
      {"escaped name", kComplete, {{"a%20b.txt", "1"}, {"other", "2"}}, "a b.txt", true,
       {{"a b.txt", "1"}, {"other", "2"}}},
      {"plus is a space", kComplete, {{"a+b.txt", "1"}}, "a b.txt", true, {{"a b.txt", "1"}}},
      {"other events leave the folder", "aria2.onDownloadStart", {{"a%20b.txt", "1"}},
       "a b.txt", true, {{"a%20b.txt", "1"}}},
      {"undecodable entry skipped, scan goes on", kComplete,
       {{"50% off.pdf", "1"}, {"a%20b.txt", "2"}}, "a b.txt", true,
       {{"50% off.pdf", "1"}, {"a b.txt", "2"}}},
      {"existing target kept", kComplete, {{"a b.txt", "mine"}, {"a%20b.txt", "new"}},
       "a b.txt", true, {{"a b.txt", "mine"}, {"a%20b.txt", "new"}}},
      {"traversal name refused", kComplete, {{"..%2Fx", "1"}}, "../x", false,
       {{"..%2Fx", "1"}}},
      {"parent name refused", kComplete, {{"%2E%2E", "1"}}, "..", false, {{"%2E%2E", "1"}}},
      {"backslash refused", kComplete, {{"a%5Cb", "1"}}, "a\\b", false, {{"a%5Cb", "1"}}},
      {"empty name refused", kComplete, {{"x", "1"}}, "", false, {{"x", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder under test is nested in a parent so the check below can see whether anything was
    // written beside it.
    TempDir parent;
    fs::path dir = fs::path(parent.path()) / "d";
    fs::create_directory(dir);
    for (const auto& [name, content] : c.before) WriteFile(dir / name, content);
    Status s = DownLoadAfterHandleFile(c.event, dir.string(), c.title);
    EXPECT_EQ(s.ok(), c.ok) << s.text();
    EXPECT_EQ(listing(dir), c.after);
    // A size of 1 means the parent holds only "d", so a refused traversal name such as "../x"
    // created nothing one level up.
    EXPECT_EQ(listing(parent.path()).size(), 1u);  // nothing escaped the folder
  }
  // A folder that cannot be listed makes the call fail instead of counting as nothing to rename.
  EXPECT_FALSE(DownLoadAfterHandleFile(kComplete, "/nonexistent/quelta", "a").ok());
}

// Id and ExtendId get the same value. Dir points at the test folder so a completion event renames
// files there.
engine::Item itemIn(const std::string& id, const fs::path& dir, const std::string& title) {
  engine::Item item;
  item.Id = item.ExtendId = id;
  item.Title = title;
  item.Engine = "default";
  item.Dir = dir.string();
  return item;
}

// Reparses and reserializes, so expected and received data compare without regard to spacing.
// Unparsable input turns into a marker text that shows up in the failure message.
std::string normalized(std::string_view json_text) {
  quelta::Result<json::Value> v = json::ParseOnly(json_text);
  return v.ok() ? json::ToJson(*v) : "<bad JSON: " + std::string(json_text) + ">";
}

class EventRelayTest : public WsEndpointTest {
 protected:
  // A Response with no params stands for a reply to a call, not a notification; the relay is
  // expected to push nothing for it. at(0) throws if Notify has not yet given the fake its
  // watcher.
  asio::awaitable<void> announce(std::string method, std::optional<std::string> params) {
    jsonrpc::Response r;
    r.Jsonrpc = "2.0";
    r.Method = std::move(method);
    r.Params = std::move(params);
    co_await fake_->watchers.at(0)->async_send(boost::system::error_code(), std::move(r),
                                               asio::use_awaitable);
  }

  fs::path tmp() const { return tmp_.path(); }

  TempDir tmp_;
  // Declared after tmp_ and built from the base fixture's executor, engines and pool, so those
  // must exist before the relay does.
  EventRelay relay_{io_.get_executor(), engines_, pool_};
};

TEST_F(EventRelayTest, EachEventReachesEveryFrontEndOnceInOrder) {
  engine::Item g1 = itemIn("g1", tmp(), "t");
  fake_->details.emplace("g1", g1);
  std::string g1_json;
  g1.WriteJson(g1_json);

  EXPECT_TRUE(relay_.Notify("aria2").ok());
  EXPECT_TRUE(relay_.Notify("aria2").ok());
  // Notifying the same service a second time still succeeds but does not add a second watcher;
  // "default" is refused.
  EXPECT_EQ(fake_->watchers.size(), 1u);  // one watcher and relay for the service
  EXPECT_FALSE(relay_.Notify("default").ok());

  struct Push {
    std::string msg;
    std::string data;
  };
  // One notification listing two gids yields two pushes in list order; g2 has no detail in the
  // fake, so its detail is null. In "other.onX.more" the event name is the part between the first
  // and second dot, and the engine comes out empty.
  const Push expected[] = {
      {"onDownloadStart",
       R"({"id":"g1","engine":"default","event":"onDownloadStart","detail":)" + g1_json + "}"},
      {"onDownloadStart",
       R"({"id":"g2","engine":"default","event":"onDownloadStart","detail":null})"},
      {"onX", R"({"id":"g1","engine":"","event":"onX","detail":)" + g1_json + "}"},
  };
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    auto b = co_await connect();
    co_await announce("aria2.onDownloadStart", R"([{"gid":"g1"},{"gid":"g2"}])");
    co_await announce("aria2.onDownloadStart", std::nullopt);       // a reply: no push
    co_await announce("aria2.onDownloadStart", R"({"gid":"g1"})");  // not a list: no push
    co_await announce("other.onX.more", R"([{"gid":"g1"}])");
    // Both clients must see all three pushes in the same order, so one event is not split between
    // front ends.
    for (WsClient* c : {a.get(), b.get()}) {
      for (const Push& p : expected) {
        std::string push = co_await ReadText(*c);
        SCOPED_TRACE(push);
        EXPECT_EQ(MemberJson(push, "action"), R"("Notify")");
        EXPECT_EQ(MemberJson(push, "code"), "0");
        EXPECT_EQ(MemberJson(push, "msg"), "\"" + p.msg + "\"");
        EXPECT_EQ(MemberJson(push, "data"), normalized(p.data));
        std::string id = MemberJson(push, "id");
        // The id must be a JSON string of at least one digit. For "\"42\"", the first non-digit
        // after index 0 is the closing quote at size-1.
        EXPECT_TRUE(id.size() > 2 && id.find_first_not_of("0123456789", 1) == id.size() - 1)
            << id;
      }
    }
  });
}

TEST_F(EventRelayTest, CompletedDownloadIsRenamedBeforeItsPushEvenWithoutFrontEnds) {
  WriteFile(tmp() / "a%20b.txt", "1");
  WriteFile(tmp() / "c%20d.txt", "2");
  fake_->details.emplace("g1", itemIn("g1", tmp(), "a b.txt"));
  fake_->details.emplace("g2", itemIn("g2", tmp(), "c d.txt"));
  ASSERT_TRUE(relay_.Notify("aria2").ok());

  RunBounded(io_, [&]() -> asio::awaitable<void> {
    // No front end is connected, yet the rename must still happen.
    co_await announce(kComplete, R"([{"gid":"g1"}])");
    // Taken only once the relay has finished with the one before.
    co_await announce("aria2.onDownloadPause", R"([{"gid":"none"}])");
    // The send of the previous announce only completes once the relay has taken it. The rename for
    // g1 must therefore be finished by this point.
    EXPECT_TRUE(fs::exists(tmp() / "a b.txt"));

    auto a = co_await connect();
    co_await announce(kComplete, R"([{"gid":"g2"}])");
    // The file checks below run after the push is read, so the rename has to come before the push.
    std::string push = co_await ReadText(*a);
    EXPECT_EQ(MemberJson(push, "msg"), R"("onDownloadComplete")");
    EXPECT_TRUE(fs::exists(tmp() / "c d.txt"));
    EXPECT_FALSE(fs::exists(tmp() / "c%20d.txt"));
  });
}

}  // namespace
}  // namespace quelta::api
