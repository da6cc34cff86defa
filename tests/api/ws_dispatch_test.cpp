/*
 * Tests the WebSocket dispatch route in two ways. ParseMsg is checked alone for how it splits a
 * text frame into an optional request and a failure status. The live endpoint is checked through
 * WsEndpointTest for its replies, per-connection ordering, event broadcast, handshake refusals and
 * message-size limit. Each endpoint test runs inside RunBounded on the fixture's io_context and
 * opens clients with connect(), which waits until the pool has grown by one. pool_.Size() then
 * shows which connections are still pooled. Most tests send their messages before reading any
 * reply, so the checks rely on replies coming back in send order.
 */
#include "api/ws_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ws_endpoint_fixture.h"

namespace quelta::api {
namespace {

using namespace quelta::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The getList parameter shared by several cases: an engine the fixture registers with the fake
// double, and a list type.
const std::string kList = R"({"engine":"aria2","listType":["stop"]})";

// Request and failure are independent results. "hello" gives a failure without a request, and
// "null" gives neither. A numeric id gives both: a request whose action is kept but whose id stays
// empty, plus a failure. Text after the first object is ignored.
TEST(ParseMsg, RequestFailureBothOrNeither) {
  struct Case {
    std::string msg;
    bool request;
    bool failure;
    std::string id;
    std::string action;
  };
  const Case cases[] = {
      {"hello", false, true, "", ""},
      {"", false, true, "", ""},
      {"null", false, false, "", ""},
      {R"({"id":"1","action":"pause"} trailing)", true, false, "1", "pause"},
      {R"({"id":5,"action":"pause"})", true, true, "", "pause"},
      {R"([1,2])", true, true, "", ""},
      {R"("text")", true, true, "", ""},
  };
  for (const Case& c : cases) {
    ParsedMsg p = ParseMsg(c.msg);
    EXPECT_EQ(p.request.has_value(), c.request) << c.msg;
    // A status that is not ok() means a failure was recorded; each expectation streams the input
    // so a failing row names it.
    EXPECT_EQ(!p.failure.ok(), c.failure) << c.msg;
    if (p.request) {
      EXPECT_EQ(p.request->Id, c.id) << c.msg;
      EXPECT_EQ(p.request->Action, c.action) << c.msg;
    }
  }
}

// All ten messages go out before any read. One reply per case is then expected, in send order,
// except for "null", which gets none. A good getList gives code 0 and "success", and every other
// case gives "2001". For {"id":5,...} getList still runs, but the reply id is "" because the
// numeric id was not decoded.
TEST_F(WsEndpointTest, EveryMessageButNullIsAnsweredInOrder) {
  struct Case {
    std::string msg;
    std::string id;  // expected reply members, as JSON text
    std::string action;
    std::string code;
    std::string msg_part;  // part of the reply's "msg"
  };
  // Upper-case "ID" and "Action" are accepted. An unknown action is echoed in msg, a missing param
  // reports "params is missing", and the engine "default" shows up in the failure text.
  const Case cases[] = {
      {"hello", R"("")", R"("")", "2001", ""},
      {R"({"id":5,"action":"getList","param":)" + kList + "}", R"("")", R"("getList")", "0",
       "success"},
      {R"({"ID":"c","Action":"getList","param":)" + kList + "} more", R"("c")", R"("getList")", "0",
       "success"},
      {"null", "", "", "", ""},  // no reply
      {R"({"id":"u","action":"nope"})", R"("u")", R"("nope")", "2001", "nope"},
      {R"({"id":"e"})", R"("e")", R"("")", "2001", ""},
      {R"({"id":"m","action":"pause"})", R"("m")", R"("pause")", "2001", "params is missing"},
      {R"({"id":"d","action":"pause","param":{"engine":"default"}})", R"("d")", R"("pause")",
       "2001", "default"},
      {"[1,2]", R"("")", R"("")", "2001", ""},
      {R"({"id":"last","action":"getList","param":)" + kList + "}", R"("last")", R"("getList")",
       "0", "success"},
  };
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    for (const Case& c : cases) co_await SendText(*a, c.msg);
    for (const Case& c : cases) {
      // An empty expected id marks the case that gets no reply, so no read is made for it.
      if (c.id.empty()) continue;
      std::string reply = co_await ReadText(*a);
      SCOPED_TRACE(c.msg + " -> " + reply);
      EXPECT_EQ(MemberJson(reply, "id"), c.id);
      EXPECT_EQ(MemberJson(reply, "action"), c.action);
      EXPECT_EQ(MemberJson(reply, "code"), c.code);
      EXPECT_THAT(MemberJson(reply, "msg"), HasSubstr(c.msg_part));
      // Rows with an empty msg_part still require a non-empty message.
      EXPECT_NE(MemberJson(reply, "msg"), R"("")");
    }
    // No failing message closed the connection: the single client is still pooled.
    EXPECT_EQ(pool_.Size(), 1u);
  });
}

// The fake engine's pause blocks until gate fires. That holds back client a's later getList, while
// b's getList is answered at once. After the fire, a's replies arrive as 1 then 2.
TEST_F(WsEndpointTest, EngineWaitHoldsOnlyItsOwnConnection) {
  Event gate(io_.get_executor());
  fake_->pause_gate = &gate;
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    auto b = co_await connect();
    co_await SendText(*a, R"({"id":"1","action":"pause","param":{"engine":"aria2"}})");
    co_await SendText(*a, R"({"id":"2","action":"getList","param":)" + kList + "}");
    co_await SendText(*b, R"({"id":"3","action":"getList","param":)" + kList + "}");
    // b is read before the gate fires; if the pending pause blocked other connections, this read
    // would not complete.
    EXPECT_EQ(MemberJson(co_await ReadText(*b), "id"), R"("3")");
    gate.Fire();
    EXPECT_EQ(MemberJson(co_await ReadText(*a), "id"), R"("1")");
    EXPECT_EQ(MemberJson(co_await ReadText(*a), "id"), R"("2")");
  });
}

// An event's param reaches every pooled front end exactly as sent, with spaces, 2.50 and the raw é
// kept. The sender gets the forwarded text before its own success reply, whose data is null.
TEST_F(WsEndpointTest, EventReachesEveryFrontEndByteForByteSenderFirst) {
  const std::string param = R"({"x" : [1, 2.50], "s":"<é>"})";
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    auto b = co_await connect();
    co_await SendText(*a, R"({"id":"e","action":"event","param": )" + param + " }");
    // Byte equality shows the forwarded text is the param as sent, not re-serialized, and that the
    // space before the closing brace is not part of it.
    EXPECT_EQ(co_await ReadText(*a), param);
    EXPECT_EQ(co_await ReadText(*a),
              R"({"id":"e","action":"event","code":0,"msg":"success","data":null})");
    EXPECT_EQ(co_await ReadText(*b), param);
  });
}

TEST_F(WsEndpointTest, HandshakeRefusals) {
  struct Case {
    std::string name;
    std::string host;  // empty: the loopback address with the port
    std::optional<std::string> origin;
    bool upgrade;
    http::status status;
  };
  const Case cases[] = {
      {"cross-site origin", "", "http://evil.example", true, http::status::forbidden},
      {"opaque origin", "", "null", true, http::status::forbidden},
      {"foreign host", "evil.example:20919", std::nullopt, true, http::status::forbidden},
      {"plain GET", "", std::nullopt, false, http::status::bad_request},
      {"no origin", "", std::nullopt, true, http::status::switching_protocols},
      {"loopback origin", "", "http://localhost:5173", true, http::status::switching_protocols},
      {"file origin", "", "file://", true, http::status::switching_protocols},
  };
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    // Streams stay open until the end so the upgraded connections remain pooled for the final
    // count.
    std::vector<std::unique_ptr<beast::tcp_stream>> open;  // keeps the accepted ones pooled
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      beast::tcp_stream& s = *open.emplace_back(
          std::make_unique<beast::tcp_stream>(co_await asio::this_coro::executor));
      co_await s.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()),
                               asio::use_awaitable);
      http::request<http::empty_body> req(http::verb::get, "/ws", 11);
      req.set(http::field::host, c.host.empty() ? "127.0.0.1:" + std::to_string(port()) : c.host);
      if (c.origin) req.set(http::field::origin, *c.origin);
      if (c.upgrade) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
      }
      co_await http::async_write(s, req, asio::use_awaitable);
      beast::flat_buffer buf;
      http::response_parser<http::string_body> parser;
      // After a 101 no HTTP body follows, since the stream turns into WebSocket, so the body is
      // skipped and only the header is read.
      parser.skip(c.status == http::status::switching_protocols);
      co_await http::async_read_header(s, buf, parser, asio::use_awaitable);
      if (!parser.is_header_done() || c.status == http::status::switching_protocols) {
        EXPECT_EQ(parser.get().result(), c.status);
        continue;
      }
      co_await http::async_read(s, buf, parser, asio::use_awaitable);
      const auto& res = parser.get();
      EXPECT_EQ(res.result(), c.status);
      std::string status_text(http::obsolete_reason(c.status));
      // A refusal body is the reason phrase, a newline, then a JSON object whose code is the
      // status number as a string. For 403 it begins Forbidden\n{"code":"403","msg":".
      EXPECT_THAT(res.body(),
                  StartsWith(status_text + "\n{\"code\":\"" +
                             std::to_string(static_cast<int>(c.status)) + "\",\"msg\":\""));
      // The JSON part starts after the reason phrase and its newline, hence the + 1.
      EXPECT_NE(MemberJson(res.body().substr(status_text.size() + 1), "msg"), R"("")");
      if (c.status == http::status::bad_request) {
        // A 400 refusal advertises WebSocket version 13.
        EXPECT_EQ(res[http::field::sec_websocket_version], "13");
      }
    }
    // Three of the cases upgraded, so the pool must reach three.
    co_await WaitUntil([&] { return pool_.Size() == 3; });  // the refused ones never joined
  });
}

// A message of exactly 1 << 20 bytes (1048576) is accepted and answered with 2001, since it is not
// JSON. One byte more closes the connection with close code too_big and drops it from the pool.
TEST_F(WsEndpointTest, MessageOverOneMebibyteClosesWith1009) {
  RunBounded(io_, [&]() -> asio::awaitable<void> {
    auto a = co_await connect();
    const std::string largest(1 << 20, 'x');
    co_await SendText(*a, largest);
    EXPECT_EQ(MemberJson(co_await ReadText(*a), "code"), "2001");

    const std::string too_large = largest + 'x';
    // The send runs on its own coroutine with errors ignored, because the service may close before
    // the write finishes; the read below waits for the close.
    asio::co_spawn(co_await asio::this_coro::executor, SendText(*a, too_large),
                   [](std::exception_ptr) {});  // the service may stop reading it midway
    beast::flat_buffer buf;
    // as_tuple hands back the error instead of throwing, so the closed error and close reason can
    // be checked.
    auto [ec, n] = co_await a->async_read(buf, asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(a->reason().code, websocket::close_code::too_big);
    co_await WaitUntil([&] { return pool_.Size() == 0; });
  });
}

}  // namespace
}  // namespace quelta::api
