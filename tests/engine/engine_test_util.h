#pragma once

// Shared by the engine tests: running a coroutine to its end with a bound, waiting for a
// condition with a bound, and temporary folders.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace quelta::engine::testing {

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

// Polls pred until it holds or limit passed; returns whether it holds.
inline asio::awaitable<bool> WaitUntil(std::function<bool()> pred,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

inline asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// A fresh folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Points APPDATA and HOME at fresh folders for the scope, so the settings folder and the
// download folder are the test's own.
class TempHome {
 public:
  TempHome() : appdata_("APPDATA", root_ / "appdata"), home_("HOME", root_ / "home") {
    std::filesystem::create_directories(root_ / "appdata");
    std::filesystem::create_directories(root_ / "home");
  }
  std::string AppData() const { return root_ / "appdata"; }
  std::string Home() const { return root_ / "home"; }
  std::string SettingsFolder() const { return AppData() + "/.Quelta/default"; }

 private:
  class Var {
   public:
    Var(const char* name, const std::string& value) : name_(name) {
      if (const char* old = std::getenv(name)) old_ = old;
      ::setenv(name, value.c_str(), 1);
    }
    ~Var() {
      if (old_) {
        ::setenv(name_, old_->c_str(), 1);
      } else {
        ::unsetenv(name_);
      }
    }

   private:
    const char* name_;
    std::optional<std::string> old_;
  };

  TempDir root_;
  Var appdata_;
  Var home_;
};

}  // namespace quelta::engine::testing
