#pragma once

// Shared by the engine tests: running a coroutine to its end with a bound, waiting for a
// condition with a bound.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>

// ASSERT_TRUE for coroutine bodies: records the failure and leaves the coroutine.
#define CO_ASSERT_TRUE(cond)              \
  if (!(cond)) {                          \
    ADD_FAILURE() << "Failed: " << #cond; \
    co_return;                            \
  } else                                  \
    (void)0

namespace quelta::testing {

namespace asio = boost::asio;

// Runs body on a fresh io_context until it and every task it left behind have ended.
// Fails the test when that takes longer than limit.
inline void RunIo(std::function<asio::awaitable<void>()> body,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::io_context ioc;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(ioc, body(), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  ioc.run_for(limit);
  ASSERT_TRUE(done) << "the test body did not finish in time";
  EXPECT_TRUE(ioc.stopped()) << "tasks were left running";
  if (failure) std::rethrow_exception(failure);
}

inline asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls pred until it holds or limit passed; returns whether it holds.
inline asio::awaitable<bool> WaitUntil(std::function<bool()> pred,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred() && std::chrono::steady_clock::now() < deadline)
    co_await Sleep(std::chrono::milliseconds(10));
  co_return pred();
}

}  // namespace quelta::testing
